#include "core/MeshValidation.h"

#include <cmath>
#include <utility>

namespace twk {

void addIssue(std::vector<ValidationIssue>& issues, std::string message) {
    issues.push_back({1, std::move(message)});
}

bool positionsAreFinite(const Mesh& mesh) {
    for (const Vec3& p : mesh.positions)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    return true;
}

std::vector<ValidationIssue> validateMesh(const Mesh& mesh) {
    std::vector<ValidationIssue> issues;
    const std::size_t V = mesh.positions.size();
    const std::size_t I = mesh.indices.size();
    if (V == 0) addIssue(issues, "mesh has no vertices");
    if (I % 3 != 0) addIssue(issues, "index count is not a multiple of 3");
    if (mesh.normals.size() != V) addIssue(issues, "normal count != vertex count");
    if (mesh.uvs.size() != V) addIssue(issues, "uv count != vertex count");
    if (!positionsAreFinite(mesh)) addIssue(issues, "non-finite vertex position");

    std::size_t degenerate = 0;
    for (std::size_t i = 0; I >= 3 && i + 2 < I; i += 3) {
        const std::uint32_t ia = mesh.indices[i], ib = mesh.indices[i + 1], ic = mesh.indices[i + 2];
        if (ia >= V || ib >= V || ic >= V) {
            addIssue(issues, "index out of range");
            break;
        }
        const Vec3& a = mesh.positions[ia];
        const Vec3& b = mesh.positions[ib];
        const Vec3& c = mesh.positions[ic];
        const Vec3 e1{b.x - a.x, b.y - a.y, b.z - a.z};
        const Vec3 e2{c.x - a.x, c.y - a.y, c.z - a.z};
        const float nx = e1.y * e2.z - e1.z * e2.y;
        const float ny = e1.z * e2.x - e1.x * e2.z;
        const float nz = e1.x * e2.y - e1.y * e2.x;
        // Twice the area below 1e-6 square metres; a NaN compares false and is not counted.
        if (nx * nx + ny * ny + nz * nz < 1e-12f) ++degenerate;
    }
    if (degenerate > 0) issues.push_back({0, std::to_string(degenerate) + " degenerate triangle(s)"});
    return issues;
}

} // namespace twk
