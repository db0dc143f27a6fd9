#pragma once
// Executors of the nodes that generate building parts: walls, a gable roof, doors, windows,
// stairs and a whole building from a preset. Each outputs one "geometry" list of new meshes
// standing on y = 0 with the front toward +z; a count out of range fails before anything is
// built. Every other number passes to the primitives as it is, after the floors noted here.

namespace twk::graph {

struct EvalCtx;

// Four "wall"-material boxes around a floor plan centred on the origin: "wall_front" and
// "wall_back" span the width, "wall_left" and "wall_right" fit between them (L - 2T long).
// Width, length and height are raised to 0.5; the thickness is capped at a quarter of the
// shorter side first, and only otherwise raised to 0.02.
bool execWalls(EvalCtx& ctx);

// One "roof"/"roofing" gable whose ridge runs along z, eaves at height "y" (not clamped).
// Overhang and rise are raised to 0, width and length to 0.5.
bool execRoof(EvalCtx& ctx);

// "count" (0..64, "count must be 0..64") "door"/"door" boxes of width x height x 0.08 centred in
// equal slots across x over the span (raised to 0.5), in the plane z.
bool execDoors(EvalCtx& ctx);

// "count" (0..128, "count must be 0..128") "window"/"glass" boxes of 0.08 x height x width centred
// in equal slots along z over the span (raised to 0.5), at (x, y).
bool execWindows(EvalCtx& ctx);

// "steps" (1..200, "steps must be 1..200") solid "step"/"concrete" blocks climbing toward +z from
// the origin: block k is (k + 1) rises tall and one run deep.
bool execStairs(EvalCtx& ctx);

// The part meshes of the building generator for the preset (index truncated and clamped to the
// list) with the node's width, length and height and a seed raised to 0; no collision or LODs.
bool execBuilding(EvalCtx& ctx);

} // namespace twk::graph
