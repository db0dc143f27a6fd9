#pragma once
// Plain value types of the asset model: vectors, boxes, triangle meshes, RGBA images.
// Units are metres, +Y is up, triangles wind counter-clockwise seen from the front.

#include <cstdint>
#include <string>
#include <vector>

namespace twk {

struct Vec2 {
    float u = 0.0f;
    float v = 0.0f;
};

struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

struct Bounds {
    Vec3 min;
    Vec3 max;
};

// One named triangle mesh. Generated meshes keep normals and uvs at one per
// position; meshes read from files may leave either array empty.
struct Mesh {
    std::string name;
    std::string material;
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    std::vector<Vec2> uvs;
    std::vector<std::uint32_t> indices;

    // Appends other's arrays as they are and offsets its indices by this mesh's
    // vertex count before the call. Name and material stay. other may be *this.
    void append(const Mesh& other);

    // Component-wise extremes of the positions. Without positions: min = +FLT_MAX,
    // max = -FLT_MAX on every axis. NaN coordinates never replace an extreme.
    Bounds bounds() const;

    // One planar quad, corners counter-clockwise seen from the front. Normal from
    // (p1-p0)x(p3-p0), (0,1,0) when its length is at most 1e-12. Uvs run from
    // (0,0) to uvSize.
    void addQuad(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3, Vec2 uvSize);

    // One triangle with its face normal ((p1-p0)x(p2-p0), same fallback).
    void addTriangle(const Vec3& p0, const Vec3& p1, const Vec3& p2, Vec2 uv0, Vec2 uv1, Vec2 uv2);

    // Moves every position by offset; normals, uvs and indices are untouched.
    void translate(const Vec3& offset);
};

// Replaces the normals with one per position: each complete triangle, in index
// order, assigns its unit face normal ((0, 1, 0) when twice its area is at most
// 1e-20) to its three vertices, so a shared vertex keeps the last one; unused
// vertices get (0, 1, 0). Every index must be below the position count.
void computeVertexNormals(Mesh& mesh);

// 8-bit RGBA, rows top first, no padding: pixel (x, y) starts at byte (y*width+x)*4.
// Valid when width > 0, height > 0 and pixels.size() == width*height*4.
struct Image {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

} // namespace twk
