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

// The most bytes the glTF readers here take, of a .glb or of a .gltf with its buffer
// file (kModelFileLimit, 256 MiB): what the writers write at most unless told otherwise,
// so that every file they write can be read back here. A scene that would pass it is
// refused before anything is written with "export too large for a glTF reader (N MiB,
// limit 256 MiB)", N the file's exact size rounded up, measured before the document is
// built (measureGltf).
inline constexpr std::uint64_t kGltfReaderLimit = std::uint64_t{256} << 20;

// Writes `scene` as a GLB (images embedded, compact JSON chunk, a BIN chunk
// unless the buffer holds no bytes), of at most maxBytes (0: any size). Returns
// true when written; false with `error` set to the build message, the size refusal
// above, "scene too large for GLB" (nothing created), a "cannot create ..." message
// or "cannot write <path>: <reason>" / "cannot replace <path>: <reason>".
bool writeGlb(const ExportScene& scene, const std::filesystem::path& path, std::string& error,
              std::uint64_t maxBytes = kGltfReaderLimit);

// Writes `scene` as path (a .gltf, JSON with indent 2), stem + ".bin" beside it
// (unless the buffer holds no bytes) and "textures/<material>_albedo.png" /
// "_normal.png", the .gltf and the .bin together at most maxBytes (the textures are
// files of their own, which the glTF reader does not load). Returns true when all
// are written; false with `error` set (the size refusal above, or "cannot write " +
// the .gltf path, the .bin file name alone or the texture's relative path, then ": "
// and the reason).
bool writeGltf(const ExportScene& scene, const std::filesystem::path& path, std::string& error,
               std::uint64_t maxBytes = kGltfReaderLimit);

// The same files as part of a larger output: written into `group`'s temporary
// files, they appear only when the caller commits the group. False with the
// messages above when a file cannot be set up (nothing of it is in the group then);
// a write that fails later is reported by the group's commit.
bool writeGlb(const ExportScene& scene, const std::filesystem::path& path, platform::ReplacingFileGroup& group,
              std::string& error, std::uint64_t maxBytes = kGltfReaderLimit);
bool writeGltf(const ExportScene& scene, const std::filesystem::path& path, platform::ReplacingFileGroup& group,
               std::string& error, std::uint64_t maxBytes = kGltfReaderLimit);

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
