#include "core/MeshValidation.h"

#include "core/VecMath.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace twk {

void addIssue(std::vector<ValidationIssue>& issues, std::string message) { issues.push_back({1, std::move(message)}); }

bool positionsAreFinite(const Mesh& mesh) {
    for (const Vec3& p : mesh.positions)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    return true;
}

std::vector<ValidationIssue> validateMesh(const Mesh& mesh) { return validateMeshes(std::span<const Mesh>(&mesh, 1)); }

std::vector<ValidationIssue> validateMeshes(std::span<const Mesh> meshes) {
    // The appended mesh's vertex v is vertex v - starts[k] of meshes[k]; its index i of
    // meshes[k] is i + starts[k] (32 bits, as Mesh::append adds them).
    std::vector<std::size_t> starts;
    starts.reserve(meshes.size());
    std::size_t V = 0, I = 0, normals = 0, uvs = 0;
    bool finitePositions = true;
    for (const Mesh& m : meshes) {
        starts.push_back(V);
        V += m.positions.size();
        I += m.indices.size();
        normals += m.normals.size();
        uvs += m.uvs.size();
        finitePositions = finitePositions && positionsAreFinite(m);
    }
    std::vector<ValidationIssue> issues;
    if (V == 0) addIssue(issues, "mesh has no vertices");
    if (I % 3 != 0) addIssue(issues, "index count is not a multiple of 3");
    if (normals != V) addIssue(issues, "normal count != vertex count");
    if (uvs != V) addIssue(issues, "uv count != vertex count");
    if (!finitePositions) addIssue(issues, "non-finite vertex position");

    // Vertex v, found in meshes[hint] (the mesh whose indices are walked) or else in the
    // last mesh that starts at or before it.
    const auto position = [&](std::uint32_t v, std::size_t hint) -> const Vec3& {
        std::size_t k = hint;
        if (v < starts[k] || v - starts[k] >= meshes[k].positions.size())
            k = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), std::size_t{v}) -
                                         starts.begin()) -
                1;
        return meshes[k].positions[v - starts[k]];
    };
    std::size_t degenerate = 0;
    std::uint32_t triangle[3];
    int filled = 0;
    bool inRange = true;
    for (std::size_t k = 0; k < meshes.size() && inRange && I >= 3; ++k) {
        const auto base = static_cast<std::uint32_t>(starts[k]);
        for (const std::uint32_t local : meshes[k].indices) {
            triangle[filled++] = local + base;
            if (filled < 3) continue;
            filled = 0;
            if (triangle[0] >= V || triangle[1] >= V || triangle[2] >= V) {
                addIssue(issues, "index out of range");
                inRange = false;
                break;
            }
            const Vec3 n = triangleCross(position(triangle[0], k), position(triangle[1], k), position(triangle[2], k));
            // Twice the area below 1e-6 square metres; a NaN compares false and is not counted.
            if (lengthSquared(n) < 1e-12f) ++degenerate;
        }
    }
    if (degenerate > 0) issues.push_back({0, std::to_string(degenerate) + " degenerate triangle(s)"});
    return issues;
}

} // namespace twk
