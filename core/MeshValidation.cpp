#include "core/MeshValidation.h"

#include "core/VecMath.h"

#include <cmath>
#include <utility>

namespace twk {

void addIssue(std::vector<ValidationIssue>& issues, std::string message) { issues.push_back({1, std::move(message)}); }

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
        const Vec3 n = triangleCross(mesh.positions[ia], mesh.positions[ib], mesh.positions[ic]);
        // Twice the area below 1e-6 square metres; a NaN compares false and is not counted.
        if (lengthSquared(n) < 1e-12f) ++degenerate;
    }
    if (degenerate > 0) issues.push_back({0, std::to_string(degenerate) + " degenerate triangle(s)"});
    return issues;
}

} // namespace twk
