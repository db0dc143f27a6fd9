#include "core/Mesh.h"

#include "core/VecMath.h"

#include <algorithm>

namespace twk {
namespace {

// Generated faces below this doubled area take the up axis as their normal.
constexpr float kShortestFaceNormal = 1e-12f;

// Room for `extra` more elements, at least doubling when the vector must grow: appending N
// meshes one by one then moves each element O(1) times on average, never O(N).
template <typename T>
void growFor(std::vector<T>& v, std::size_t extra) {
    const std::size_t needed = v.size() + extra;
    if (needed > v.capacity()) v.reserve(std::max(needed, v.capacity() * 2));
}

} // namespace

void Mesh::append(const Mesh& other) {
    if (&other == this) {
        // Inserting a vector's own range into it is undefined: append a copy.
        const Mesh copy = other;
        append(copy);
        return;
    }
    auto base = static_cast<std::uint32_t>(positions.size());
    growFor(positions, other.positions.size());
    growFor(normals, other.normals.size());
    growFor(uvs, other.uvs.size());
    growFor(indices, other.indices.size());
    positions.insert(positions.end(), other.positions.begin(), other.positions.end());
    normals.insert(normals.end(), other.normals.begin(), other.normals.end());
    uvs.insert(uvs.end(), other.uvs.begin(), other.uvs.end());
    // Copied whole, then moved past this mesh's vertices in place.
    const std::size_t first = indices.size();
    indices.insert(indices.end(), other.indices.begin(), other.indices.end());
    for (std::size_t i = first; i < indices.size(); ++i) indices[i] += base;
}

Bounds Mesh::bounds() const {
    const float big = 3.4028235e38f;
    Bounds b{{big, big, big}, {-big, -big, -big}};
    for (const Vec3& p : positions) {
        // Written as "less than" so that a NaN never wins a comparison.
        if (p.x < b.min.x) b.min.x = p.x;
        if (p.y < b.min.y) b.min.y = p.y;
        if (p.z < b.min.z) b.min.z = p.z;
        if (p.x > b.max.x) b.max.x = p.x;
        if (p.y > b.max.y) b.max.y = p.y;
        if (p.z > b.max.z) b.max.z = p.z;
    }
    return b;
}

void Mesh::addQuad(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3, Vec2 uvSize) {
    auto b = static_cast<std::uint32_t>(positions.size());
    const Vec3 n = faceNormal(p0, p1, p3, kShortestFaceNormal);
    positions.insert(positions.end(), {p0, p1, p2, p3});
    normals.insert(normals.end(), {n, n, n, n});
    uvs.insert(uvs.end(), {Vec2{0.0f, 0.0f}, Vec2{uvSize.u, 0.0f}, Vec2{uvSize.u, uvSize.v}, Vec2{0.0f, uvSize.v}});
    indices.insert(indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
}

void Mesh::addTriangle(const Vec3& p0, const Vec3& p1, const Vec3& p2, Vec2 uv0, Vec2 uv1, Vec2 uv2) {
    auto b = static_cast<std::uint32_t>(positions.size());
    const Vec3 n = faceNormal(p0, p1, p2, kShortestFaceNormal);
    positions.insert(positions.end(), {p0, p1, p2});
    normals.insert(normals.end(), {n, n, n});
    uvs.insert(uvs.end(), {uv0, uv1, uv2});
    indices.insert(indices.end(), {b, b + 1, b + 2});
}

void computeVertexNormals(Mesh& mesh) {
    mesh.normals.assign(mesh.positions.size(), Vec3{0.0f, 1.0f, 0.0f});
    const std::vector<Vec3>& P = mesh.positions;
    for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        const std::uint32_t a = mesh.indices[i], b = mesh.indices[i + 1], c = mesh.indices[i + 2];
        const Vec3 n = faceNormal(P[a], P[b], P[c], 1e-20f);
        mesh.normals[a] = n;
        mesh.normals[b] = n;
        mesh.normals[c] = n;
    }
}

void Mesh::translate(const Vec3& offset) {
    for (Vec3& p : positions) {
        p.x += offset.x;
        p.y += offset.y;
        p.z += offset.z;
    }
}

} // namespace twk
