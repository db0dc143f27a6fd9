#pragma once
// What a glTF read found: problems, counts and world-space bounds.

#include "core/Mesh.h"

#include <cstdint>
#include <string>
#include <vector>

namespace twk {

struct GltfReport {
    std::vector<std::string> errors;   // in the order found
    std::vector<std::string> warnings; // in the order found
    std::uint64_t nodes = 0;           // entries of the document's arrays ...
    std::uint64_t meshes = 0;
    std::uint64_t primitives = 0; // primitives met by the walk, skipped ones included
    std::uint64_t materials = 0;
    std::uint64_t textures = 0;
    std::uint64_t vertices = 0; // ... and of the meshes produced
    std::uint64_t triangles = 0;
    Vec3 boundsMin;
    Vec3 boundsMax;
    bool hasBounds = false;             // true once a vertex went into the bounds
    std::vector<std::string> nodeNames; // every node visited, in visit order
};

} // namespace twk
