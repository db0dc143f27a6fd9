#pragma once
// Reads Stanford PLY files (ASCII and binary little-endian) from any tool into one
// triangle mesh with smooth, area-weighted normals. Only the vertex x/y/z and the
// face index lists are used; every other property and element is read past.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Mesh.h"

namespace twk {

// ---- Header records ---------------------------------------------------------

struct PlyType {
    std::int32_t size = 0; // bytes: 1, 2, 4 or 8
    bool isFloat = false;
    bool isSigned = false;
};

struct PlyProperty {
    std::string name;
    PlyType type;      // of a scalar, or of each item of a list
    PlyType countType; // of a list's count; unused for scalars
    bool isList = false;
};

struct PlyElement {
    std::string name;
    std::uint64_t count = 0;
    std::vector<PlyProperty> properties; // header order, at most 64
};

// True and `type` filled when `name` is one of the 16 PLY type names ("char",
// "int8", "uchar", "uint8", ..., "double", "float64"; exact case); else false with
// `type` untouched.
bool parsePlyType(const std::string& name, PlyType& type);

// ---- Reading ----------------------------------------------------------------

// Appends exactly one mesh (named after the file's stem, no material, no uvs) in the
// system's frame ((x, y, z) of the Z-up file becomes (x, z, -y)), faces fanned,
// normals smooth. On failure returns false with a plain-English `error` and leaves
// `meshes` untouched. Safe on untrusted files: bounded by the 256 MiB file limit,
// 16 elements, 64 properties, 20,000,000 items, lists of 1024 and 4,000,000 triangles.
// `cancel` (may be null) turning true ends the read within 65,536 items with "cancelled".
bool readPly(const std::filesystem::path& path, std::vector<Mesh>& meshes, std::string& error,
             const std::atomic<bool>* cancel = nullptr);

} // namespace twk
