#pragma once
// Counts, extent and a software-drawn thumbnail of loaded meshes, for the
// asset browser's model previews.

#include "core/Mesh.h"

#include <cstdint>
#include <vector>

namespace twk {

struct MeshSummary {
    std::uint64_t meshCount = 0;
    std::uint64_t vertexCount = 0;   // every position, finite or not
    std::uint64_t triangleCount = 0; // sum of index count / 3
    Vec3 size;                       // max - min over finite positions, 0 without any
    bool hasPoints = false;          // some position has three finite components
};

// ---- Summary and preview -----------------------------------------------------

// Measures meshes in one pass. Never fails; positions with a NaN or infinite
// component count as vertices but stay out of the extent.
MeshSummary summarizeMeshes(const std::vector<Mesh>& meshes);

// Draws meshes into an opaque E x E picture, E = size clamped to 16..1024: a
// fixed three-quarter orthographic view fitted to the finite positions' box,
// flat-shaded by two lights, both windings drawn, 2 x 2 supersampled, on
// (26, 31, 39). Never fails; bad indices and non-finite triangles are skipped.
// Pure: safe on several threads at once, memory fixed by E alone.
Image renderMeshPreview(const std::vector<Mesh>& meshes, std::int32_t size);

} // namespace twk
