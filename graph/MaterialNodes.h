#pragma once
// Executors of the material nodes: procedural and flat images, luminance-driven maps, blends,
// normal maps, and the node that writes an image as a PNG file. Every image made here is RGBA,
// one byte a channel, with alpha 255; input images are read in place and never changed.
// A required Image input that carries no image (only a graph file can link another type into
// one) fails the node with "input '<port>' carries no image".

namespace twk::graph {

struct EvalCtx;
struct Foresight;

// ---- Sources ------------------------------------------------------------------------

// The texture generator's albedo for a preset (index truncated and clamped to the list), a
// resolution clamped to 4..8192 and a seed raised to 0, in the run's processing mode. A
// generator error is passed on unchanged.
bool execNoise(EvalCtx& ctx);

// A resolution x resolution image (4..8192) of one colour; r, g and b are clamped to 0..1.
bool execColor(EvalCtx& ctx);

// ---- Filters ------------------------------------------------------------------------

// a x (1 - f) + b x f per channel on the grid of "a", the "b" pixel taken by whole-number
// scaling (nearest lower sample); f is "factor" clamped to 0..1.
bool execBlend(EvalCtx& ctx);

// (c2 - c1) x L + c1 per channel, L the luminance of each pixel of "image"; no clamping.
bool execGradientMap(EvalCtx& ctx);

// A grey (max - min) x t + min, t the luminance of each pixel of "image" (1 - L with "invert").
bool execHeightMap(EvalCtx& ctx);

// The normal map of "height" at "strength" (not clamped): on the current GPU backend when it
// has a normal-map hook and the run's mode does not choose the CPU, else, or when the hook
// fails, on the CPU. Never fails for an image.
bool execNormalMap(EvalCtx& ctx);

// ---- Foresight (NodeForesight) ------------------------------------------------------
// What the nodes above would make, told from their parameters and their inputs' sizes.

bool foreseeSquareImage(const EvalCtx& ctx, Foresight& f); // mat.noise and mat.color
bool foreseeBlend(const EvalCtx& ctx, Foresight& f);
bool foreseeImageMap(const EvalCtx& ctx, Foresight& f); // mat.gradient and mat.map
bool foreseeNormalMap(const EvalCtx& ctx, Foresight& f);

// ---- Output -------------------------------------------------------------------------

// Writes "image" as <folder>/<name>.png, creating the folder, and outputs that path. Fails with
// "unsafe output folder" (empty or with a ".." part), "name is empty", "invalid name" (a "/",
// "\" or ":" in it), "output exists (enable 'overwrite')" or "cannot write <path>". Without
// "overwrite" the file goes in place only where no entry of its name is, tested by the rename
// itself, so a file another run wrote there meanwhile is kept.
bool execTextureOutput(EvalCtx& ctx);

} // namespace twk::graph
