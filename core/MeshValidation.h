#pragma once
// The mesh check: a mesh against the invariants every consumer relies on.

#include "core/Mesh.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace twk {

// One finding of the mesh check. level 1 is an error (the mesh is unusable),
// 0 a warning.
struct ValidationIssue {
    std::int32_t level = 1;
    std::string message;
};

// ---- Mesh check --------------------------------------------------------------

// Runs every check on every call and lists the findings in check order: no
// vertices, index count, normal count, uv count, non-finite position (once),
// index out of range (stops the triangle walk), then a warning counting
// degenerate triangles. An empty list means valid. Safe on any mesh.
std::vector<ValidationIssue> validateMesh(const Mesh& mesh);

// validateMesh of the meshes appended in order into one (Mesh::append, as
// mergeAssetMeshes does), without building it: the same findings in the same order,
// in time and memory linear in the meshes' size. Safe on any meshes.
std::vector<ValidationIssue> validateMeshes(std::span<const Mesh> meshes);

// What validateMeshes finds of one mesh by itself, for a list that changes a few
// meshes at a time (a scene being edited): kept beside each mesh, the list's
// findings come from these alone.
struct MeshCheck {
    std::size_t vertices = 0, indices = 0, normals = 0, uvs = 0;
    bool finite = true;         // positionsAreFinite
    bool selfContained = true;  // whole triangles, each index below the mesh's own vertex count
    std::size_t degenerate = 0; // of its triangles, when selfContained
};
MeshCheck checkMesh(const Mesh& mesh);

// validateMeshes(meshes), given checks[i] = checkMesh(meshes[i]) for every mesh:
// the same findings, in time linear in the count of meshes while every mesh is
// self-contained (else validateMeshes itself runs). Safe on any meshes.
std::vector<ValidationIssue> validateMeshes(std::span<const Mesh> meshes, std::span<const MeshCheck> checks);

// True when every coordinate of every position is finite (no NaN, no infinity).
bool positionsAreFinite(const Mesh& mesh);

// Appends an error (level 1) with message.
void addIssue(std::vector<ValidationIssue>& issues, std::string message);

} // namespace twk
