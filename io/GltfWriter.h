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

// The most bytes the glTF readers here hold of a file (kModelFileLimit, 256 MiB): of a
// .gltf with its buffer file, all of them; of a .glb, its JSON chunk and its geometry, not
// the images embedded in it, which they check by their lengths and signatures without
// loading them (io/GltfDocument.h). What the writers write at most unless told otherwise,
// so that every file they write can be read back here. A scene that would pass it is
// refused before anything is written with "export too large for a glTF reader (N MiB,
// limit 256 MiB)", N the bytes held rounded up, measured before the document is built
// (measureGltf).
inline constexpr std::uint64_t kGltfReaderLimit = std::uint64_t{256} << 20;

// Writes `scene` as a GLB (images embedded, compact JSON chunk, a BIN chunk unless the
// buffer holds no bytes) whose held bytes are at most maxBytes (0: any size) and whose
// whole size is within the format's 4 GiB (glbFits). Returns true when written; false
// with `error` set to the build message, glbFits's refusals (nothing created), a
// "cannot create ..." message or "cannot write <path>: <reason>" / "cannot replace
// <path>: <reason>". The images are written from where the scene holds them.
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

// Whether a GLB of a JSON chunk of `json` bytes (before its padding) and a BIN chunk of
// `bin` bytes (padded; none when 0), `images` of which are embedded images, is written: what
// the glTF reader here holds of it, the JSON and the geometry, within maxBytes (0: any size),
// and the whole file within the GLB format's 4 GiB (gltf::kGlbFileLimit, its header's 32-bit
// length). False with "export too large for a glTF reader (N MiB, limit M MiB)" or
// "export too large for the GLB format (N MiB, limit 4095 MiB)".
bool glbFits(std::uint64_t json, std::uint64_t bin, std::uint64_t images, std::uint64_t maxBytes, std::string& error);

} // namespace twk
