#pragma once
// The vector operations of the asset model, for every folder that turns, measures or
// lights geometry. Each is the plain single-precision formula written out once, in a
// fixed order of operations: with the build's -ffp-contract=off a caller gets the same
// bits on every machine, so readers, generators and previews that share these agree.
// A cut-off below which a vector counts as zero is an argument, as callers differ in
// it (1e-12 for generated faces and OBJ faces, 1e-20 for STL, PLY and the preview).

#include "core/Mesh.h"

#include <cmath>

namespace twk {

// ---- Differences, products and lengths ----

// Lower bound when below, upper bound when above, the value otherwise (so a NaN passes
// through and the mesh check reports it downstream).
inline float clampTo(float v, float lo, float hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// a.x * b.x + a.y * b.y + a.z * b.z, added left to right.
inline float dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Right-handed: cross({1,0,0}, {0,1,0}) = {0,0,1}.
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline float lengthSquared(const Vec3& v) { return dot(v, v); }

inline float length(const Vec3& v) { return std::sqrt(lengthSquared(v)); }

// v divided by its length when that length is above `shortest`; else `fallback`.
// A NaN length compares false and gives the fallback.
inline Vec3 normalizedOr(const Vec3& v, float shortest, const Vec3& fallback) {
    const float len = length(v);
    if (len > shortest) return {v.x / len, v.y / len, v.z / len};
    return fallback;
}

// normalizedOr with +Y, the up axis, as the fallback.
inline Vec3 normalizedOrUp(const Vec3& v, float shortest) { return normalizedOr(v, shortest, Vec3{0.0f, 1.0f, 0.0f}); }

// ---- Triangles ----

// (p1 - p0) x (p2 - p0): points to the front of a counter-clockwise triangle; its
// length is twice the triangle's area.
inline Vec3 triangleCross(const Vec3& p0, const Vec3& p1, const Vec3& p2) { return cross(sub(p1, p0), sub(p2, p0)); }

// The unit front normal of triangle p0 p1 p2, +Y when twice its area is at most
// `shortest` (or not a number).
inline Vec3 faceNormal(const Vec3& p0, const Vec3& p1, const Vec3& p2, float shortest) {
    return normalizedOrUp(triangleCross(p0, p1, p2), shortest);
}

} // namespace twk
