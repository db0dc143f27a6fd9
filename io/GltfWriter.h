#pragma once
// Writes an export scene as one .glb file, or as a .gltf with its .bin and
// textures/*.png beside it. Files are replaced in place; nothing is removed
// when a later file of the same call fails.

#include "io/ExportScene.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace twk {

// ---- Files ----

// Writes `scene` as a GLB (images embedded, compact JSON chunk, BIN chunk
// always present). Returns true when written; false with `error` set to the
// build message, "scene too large for GLB" (nothing created), a
// "cannot create ..." message or "cannot write " + path.
bool writeGlb(const ExportScene& scene, const std::filesystem::path& path, std::string& error);

// Writes `scene` as path (a .gltf, JSON with indent 2), stem + ".bin" beside it
// and "textures/<material>_albedo.png" / "_normal.png". Returns true when all
// are written; false with `error` set ("cannot write " + the .gltf path, the
// .bin file name alone or the texture's relative path).
bool writeGltf(const ExportScene& scene, const std::filesystem::path& path, std::string& error);

// ---- Helpers ----

// Makes sure the folder that will hold `path` exists (a bare file name needs
// none). False with "cannot create " + folder + ": " + the system's message.
bool createOutputFolder(const std::filesystem::path& path, std::string& error);

// Appends `value` as four bytes, least significant first.
void appendU32(std::vector<std::uint8_t>& bytes, std::uint32_t value);

// The GLB total length 28 + jsonLength + binLength (both already padded) into
// `total`; false when it does not fit the container's 32-bit length field.
bool glbTotalLength(std::uint64_t jsonLength, std::uint64_t binLength, std::uint32_t& total);

} // namespace twk
