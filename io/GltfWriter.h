#pragma once
// Writes an export scene as one .glb file, or as a .gltf with its .bin and
// textures/*.png beside it. The files of one call appear together or not at all
// (platform/AtomicWrite.h): a failure part-way leaves every old file as it was.

#include "io/ExportScene.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace twk {
namespace platform {
class ReplacingFileGroup;
}

// ---- Files ----

// Writes `scene` as a GLB (images embedded, compact JSON chunk, a BIN chunk
// unless the buffer holds no bytes). Returns true when written; false with
// `error` set to the build message, "scene too large for GLB" (nothing created),
// a "cannot create ..." message or "cannot write <path>: <reason>" / "cannot
// replace <path>: <reason>".
bool writeGlb(const ExportScene& scene, const std::filesystem::path& path, std::string& error);

// Writes `scene` as path (a .gltf, JSON with indent 2), stem + ".bin" beside it
// (unless the buffer holds no bytes) and "textures/<material>_albedo.png" /
// "_normal.png". Returns true when all are written; false with `error` set
// ("cannot write " + the .gltf path, the .bin file name alone or the texture's
// relative path, then ": " and the reason).
bool writeGltf(const ExportScene& scene, const std::filesystem::path& path, std::string& error);

// The same files as part of a larger output: written into `group`'s temporary
// files, they appear only when the caller commits the group. False with the
// messages above when a file cannot be set up; a write that fails later is
// reported by the group's commit.
bool writeGlb(const ExportScene& scene, const std::filesystem::path& path, platform::ReplacingFileGroup& group,
              std::string& error);
bool writeGltf(const ExportScene& scene, const std::filesystem::path& path, platform::ReplacingFileGroup& group,
               std::string& error);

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
