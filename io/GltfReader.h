#pragma once
// Reads any glTF 2.0 file (.gltf with its buffers, or .glb) into world-space
// triangle meshes, with a report of every problem, the counts and the bounds.

#include "core/Mesh.h"
#include "io/GltfReport.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace twk {

// Limits that keep a hostile file from exhausting the stack, time or memory.
constexpr int kGltfMaxNodeDepth = 1024;               // levels below a root
constexpr std::uint64_t kGltfMaxNodeVisits = 1000000; // node visits of one walk
constexpr std::uint64_t kGltfMaxTriangles = 16000000; // triangles produced by one read
// Vertices produced by one read: 2^24 + 1, as many as indices read through a float
// tell apart (0 to 16,777,216).
constexpr std::uint64_t kGltfMaxVertices = 16777217;
// Bytes of meshes one read may produce (their arrays and names). Past it, or past
// kGltfMaxVertices, the read stops with "the file's meshes are too large to read
// (limit ...)" before allocating more.
constexpr std::uint64_t kGltfMaxOutputBytes = std::uint64_t{1} << 30;
// Bytes of the report's texts (node names, errors, warnings) one read may produce; past
// it the read stops with "the file's names and messages are too large to read (limit ...)".
constexpr std::uint64_t kGltfMaxReportBytes = std::uint64_t{64} << 20;

// Reads `path` into `meshes` (one per triangle primitive instance, walk order)
// and `report` (both reset first). True when no error was found; false with
// `error` set to the first error, or to the message that ended loading. On
// false `meshes` is not to be used. Safe on untrusted files; never throws.
// `cancel` (may be null) turning true ends the read within a few thousand JSON
// values or one node visit with "cancelled".
bool readGltf(const std::filesystem::path& path, std::vector<Mesh>& meshes, GltfReport& report, std::string& error,
              const std::atomic<bool>* cancel = nullptr);

// The report of readGltf on `path`, the meshes and error text discarded.
GltfReport validateGltf(const std::filesystem::path& path);

} // namespace twk
