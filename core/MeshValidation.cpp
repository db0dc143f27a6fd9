#include "core/MeshValidation.h"

#include "core/VecMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace twk {

void addIssue(std::vector<ValidationIssue>& issues, std::string message) { issues.push_back({1, std::move(message)}); }

bool positionsAreFinite(const Mesh& mesh) {
    for (const Vec3& p : mesh.positions)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    return true;
}

std::vector<ValidationIssue> validateMesh(const Mesh& mesh) { return validateMeshes(std::span<const Mesh>(&mesh, 1)); }

namespace {

// The findings that follow from the totals, in check order.
void addCountIssues(std::vector<ValidationIssue>& issues, std::size_t V, std::size_t I, std::size_t normals,
                    std::size_t uvs, bool finitePositions) {
    if (V == 0) addIssue(issues, "mesh has no vertices");
    if (I % 3 != 0) addIssue(issues, "index count is not a multiple of 3");
    if (normals != V) addIssue(issues, "normal count != vertex count");
    if (uvs != V) addIssue(issues, "uv count != vertex count");
    if (!finitePositions) addIssue(issues, "non-finite vertex position");
}

// Twice the area below 1e-6 square metres; a NaN compares false and is not counted.
bool degenerate(const Vec3& a, const Vec3& b, const Vec3& c) { return lengthSquared(triangleCross(a, b, c)) < 1e-12f; }

void addDegenerateWarning(std::vector<ValidationIssue>& issues, std::size_t count) {
    if (count > 0) issues.push_back({0, std::to_string(count) + " degenerate triangle(s)"});
}

} // namespace

MeshCheck checkMesh(const Mesh& mesh) {
    MeshCheck c;
    c.vertices = mesh.positions.size();
    c.indices = mesh.indices.size();
    c.normals = mesh.normals.size();
    c.uvs = mesh.uvs.size();
    c.finite = positionsAreFinite(mesh);
    c.selfContained = c.indices % 3 == 0 && std::all_of(mesh.indices.begin(), mesh.indices.end(),
                                                        [&](std::uint32_t i) { return i < c.vertices; });
    if (!c.selfContained) return c;
    const std::vector<Vec3>& p = mesh.positions;
    for (std::size_t t = 0; t < c.indices; t += 3)
        if (degenerate(p[mesh.indices[t]], p[mesh.indices[t + 1]], p[mesh.indices[t + 2]])) ++c.degenerate;
    return c;
}

std::vector<ValidationIssue> validateMeshes(std::span<const Mesh> meshes, std::span<const MeshCheck> checks) {
    // Self-contained meshes appended in order stay so: no triangle spans two, no index
    // reaches past the whole, and each triangle keeps its own vertices (while the
    // indices of the whole fit in 32 bits).
    if (checks.size() != meshes.size()) return validateMeshes(meshes);
    std::size_t V = 0, I = 0, normals = 0, uvs = 0, degenerateCount = 0;
    bool finitePositions = true, separate = true;
    for (const MeshCheck& c : checks) {
        V += c.vertices;
        I += c.indices;
        normals += c.normals;
        uvs += c.uvs;
        finitePositions = finitePositions && c.finite;
        separate = separate && c.selfContained;
        degenerateCount += c.degenerate;
    }
    if (!separate || V > std::numeric_limits<std::uint32_t>::max()) return validateMeshes(meshes);
    std::vector<ValidationIssue> issues;
    addCountIssues(issues, V, I, normals, uvs, finitePositions);
    addDegenerateWarning(issues, degenerateCount);
    return issues;
}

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
    addCountIssues(issues, V, I, normals, uvs, finitePositions);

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
    std::size_t degenerateCount = 0;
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
            if (degenerate(position(triangle[0], k), position(triangle[1], k), position(triangle[2], k)))
                ++degenerateCount;
        }
    }
    addDegenerateWarning(issues, degenerateCount);
    return issues;
}

} // namespace twk
