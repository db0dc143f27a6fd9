#pragma once
// The basic shapes all generated geometry is made of. Each returns a fresh mesh
// named after its kind ("box", "cone", "cylinder", "roof", "plane", "sphere")
// with an empty material, flat-shaded faces (the sphere is smooth) and metric uvs.

#include "core/Mesh.h"

namespace twk {

// ---- Primitives --------------------------------------------------------------
// None of these fails and none clamps a length: a negative size or radius mirrors
// the shape and turns its faces inside out, so callers clamp sizes first. Only
// counts are raised: segments to at least 3, rings to at least 2.

// Axis-aligned box around centre with full extents size: 24 vertices, 36 indices,
// faces in the order +Z, -Z, +X, -X, +Y, -Y.
Mesh makeBox(Vec3 centre, Vec3 size);

// Cone standing on y = 0 around the Y axis, apex at (0, height, 0), with a base
// cap facing -Y: 6 vertices and 2 triangles a segment.
Mesh makeCone(float radius, float height, int segments);

// Closed cylinder from y = 0 to y = height around the Y axis: a side quad (uvs
// 1 x height), a top and a bottom triangle per segment, 10 vertices a segment.
Mesh makeCylinder(float radius, float height, int segments);

// Open gable roof: eaves on y = 0 at x = +-(width/2 + overhang), ridge along Z at
// y = height, reaching length/2 + overhang either way. Every face points out: the
// slopes along (-height, m, 0) and (height, m, 0) for m = width/2 + overhang, the two
// gable triangles along +Z and -Z. Open underneath: 14 vertices, 18 indices.
Mesh makeGableRoof(float width, float length, float height, float overhang);

// One quad on y = 0 centred on the origin, normal +Y, uvs width x length.
Mesh makePlane(float width, float length);

// UV sphere around the origin with smooth normals, top pole first:
// (rings+1)*(segments+1) vertices, segments*(2*rings-2) triangles.
Mesh makeSphere(float radius, int rings, int segments);

} // namespace twk
