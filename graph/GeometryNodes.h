#pragma once
// Executors of the geometry nodes that make, move, combine, check and export mesh lists,
// and the two helpers they share. Every failure goes through EvalCtx::fail; a required
// Geometry input that carries no list fails with "input '<port>' carries no geometry".

#include "core/Mesh.h"

#include <cstdint>
#include <vector>

namespace twk::graph {

struct EvalCtx;
struct Foresight;

// The most triangles one mesh list of a graph may hold.
inline constexpr std::uint64_t kGraphTriangleLimit = 4000000;

// ---- Helpers ----------------------------------------------------------------------

// A copy of mesh scaled about the origin by s, then moved by t. A scale component below 1e-6
// in magnitude becomes +1e-6; normals are divided by s and renormalised ((0, 1, 0) when not
// longer than 1e-12); a mirroring scale (product below 0) swaps the 2nd and 3rd index of
// every triangle. UVs stay.
Mesh transformedMesh(const Mesh& mesh, Vec3 s, Vec3 t);

// The sum over the meshes of index count / 3 (whole triangles per mesh).
std::uint64_t triangleCount(const std::vector<Mesh>& meshes);

// ---- Primitives -------------------------------------------------------------------
// Sizes are raised to at least 0.001, counts clamped; each outputs a list of one mesh.

bool execCube(EvalCtx& ctx);     // "cube"/"metal", extents (sx, sy, sz) about the origin
bool execCylinder(EvalCtx& ctx); // "cylinder"/"metal", y 0..height, segments 3..256
bool execPlane(EvalCtx& ctx);    // "plane"/"concrete", width along x, depth along z, at y 0
bool execSphere(EvalCtx& ctx);   // "sphere"/"metal", rings 2..128, segments 3..256

// ---- Lists ------------------------------------------------------------------------

// Each mesh of "geometry" scaled by (sx, sy, sz), then moved by (tx, ty, tz); no clamping.
bool execTransform(EvalCtx& ctx);

// "count" copies (1..1000, "count must be 1..1000") of "geometry", copy i moved by i times
// (ox, oy, oz). Refuses a result above the triangle limit before building anything.
bool execArray(EvalCtx& ctx);

// Copies of "a", then of each of "b" to "h" that carries a list, as separate meshes. Refuses
// a result above the triangle limit ("result exceeds the triangle limit") before copying.
bool execMerge(EvalCtx& ctx);

// ---- Foresight (NodeForesight) ----------------------------------------------------
// What geo.transform, geo.array and geo.merge would make, told from their inputs' sizes.

bool foreseeTransform(const EvalCtx& ctx, Foresight& f);
bool foreseeArray(const EvalCtx& ctx, Foresight& f);
bool foreseeMerge(const EvalCtx& ctx, Foresight& f);

// ---- Checks and output ------------------------------------------------------------

// One box "collision"/"collision" around all of "geometry".
bool execCollision(EvalCtx& ctx);

// Fails on the first error-level finding of the mesh check; otherwise passes the very list on.
bool execValidate(EvalCtx& ctx);

// Writes "geometry" through the engine export into "folder" as "name" ("format", "engine",
// "overwrite", "textures"); outputs "path", the first file written. Logs warnings and a summary.
bool execExport(EvalCtx& ctx);

} // namespace twk::graph
