#pragma once
// Reads STL files (binary and ASCII) from any tool into one triangle mesh whose
// vertices each carry their own triangle's unit normal.

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Mesh.h"

namespace twk {

// Appends exactly one mesh (named after the file's stem, no material, no uvs) in the
// system's frame ((x, y, z) of the Z-up file becomes (x, z, -y)); no vertex is shared
// between triangles. A file is binary when its count n at byte 80 is not 0 and
// 84 + 50n bytes fit in it, else ASCII starting with "solid". On failure returns false
// with a plain-English `error` and leaves `meshes` untouched. Safe on untrusted
// files: bounded by the 256 MiB limit, 4,000,000 binary triangles and 12,000,000
// ASCII vertices. `cancel` (may be null) turning true ends the read within 65,536
// triangles or lines with "cancelled".
bool readStl(const std::filesystem::path& path, std::vector<Mesh>& meshes, std::string& error,
             const std::atomic<bool>* cancel = nullptr);

} // namespace twk
