#include "io/GltfWriter.h"

#include "core/Json.h"
#include "io/GltfBuilder.h"
#include "platform/AtomicWrite.h"

#include <set>
#include <string_view>
#include <system_error>

namespace twk {

namespace {

constexpr std::uint32_t kGlbMagic = 0x46546C67;  // "glTF"
constexpr std::uint32_t kChunkJson = 0x4E4F534A; // "JSON"
constexpr std::uint32_t kChunkBin = 0x004E4942;  // "BIN\0"

std::string_view bytesOf(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// One file of the group with the whole of `bytes`; false with the group's text.
bool addFile(platform::ReplacingFileGroup& group, const std::filesystem::path& path, std::string label,
             std::string_view bytes, std::string& error) {
    if (group.addFile(path, bytes, std::move(label))) return true;
    error = group.message();
    return false;
}

bool commitGroup(platform::ReplacingFileGroup& group, std::string& error) {
    if (group.commit() == platform::AtomicWriteStatus::ok) return true;
    error = group.message();
    return false;
}

// ---- Sizes ----

// Fewer bytes than the buffer of `scene` will hold: every accessor's data the builder will
// store, and with `embed` every image of the materials it writes (the first of each name).
std::uint64_t leastBufferBytes(const ExportScene& scene, bool embed) {
    std::uint64_t bytes = 0;
    if (embed) {
        std::set<std::string_view> seen;
        for (const ExportMaterial& m : scene.materials)
            if (seen.insert(m.name).second) bytes += m.albedoPng.size() + m.normalPng.size();
    }
    for (const ExportNode& node : scene.nodes) {
        for (const Mesh& mesh : node.meshes) {
            const std::uint64_t n = mesh.positions.size();
            bytes += n * sizeof(Vec3) + mesh.indices.size() * sizeof(std::uint32_t);
            if (mesh.normals.size() == n) bytes += n * sizeof(Vec3);
            if (mesh.uvs.size() == n) bytes += n * sizeof(Vec2);
        }
    }
    return bytes;
}

// False with the refusal when `bytes` pass `maxBytes` (0: no limit).
bool fitsReader(std::uint64_t bytes, std::uint64_t maxBytes, std::string& error) {
    if (maxBytes == 0 || bytes <= maxBytes) return true;
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    error = "export too large for a glTF reader (" + std::to_string(bytes / mib + (bytes % mib != 0)) + " MiB, limit " +
            std::to_string(maxBytes / mib) + " MiB)";
    return false;
}

} // namespace

// ---- Helpers ----

void appendU32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value >> 16));
    bytes.push_back(static_cast<std::uint8_t>(value >> 24));
}

bool glbTotalLength(std::uint64_t jsonLength, std::uint64_t binLength, std::uint32_t& total) {
    constexpr std::uint64_t limit = 0xFFFFFFFFull - 28;
    if (jsonLength > limit || binLength > limit - jsonLength) return false;
    total = static_cast<std::uint32_t>(28 + jsonLength + binLength);
    return true;
}

bool createOutputFolder(const std::filesystem::path& path, std::string& error) {
    const std::filesystem::path parent = path.parent_path();
    if (parent.empty()) return true;
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) {
        error = "cannot create " + parent.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// ---- Files ----

bool writeGlb(const ExportScene& scene, const std::filesystem::path& path, platform::ReplacingFileGroup& group,
              std::string& error, std::uint64_t maxBytes) {
    // Refused before the document is built (a large one takes several times its size).
    if (!fitsReader(28 + leastBufferBytes(scene, true), maxBytes, error)) return false;
    GltfOutput output;
    if (!buildGltf(scene, true, std::string(), output, error)) return false;
    std::string json = output.json.dump();
    while (json.size() % 4 != 0) json.push_back(' ');
    while (output.bin.size() % 4 != 0) output.bin.push_back(0);

    std::uint32_t total = 0;
    if (!glbTotalLength(json.size(), output.bin.size(), total)) {
        error = "scene too large for GLB";
        return false;
    }
    // A buffer of no bytes has no BIN chunk at all.
    const bool withBin = !output.bin.empty();
    if (!withBin) total -= 8;
    if (!fitsReader(total, maxBytes, error)) return false;
    // Header and chunk headers in memory; the JSON and the BIN chunk are written
    // from where they are instead of a second copy of them.
    std::vector<std::uint8_t> head;
    appendU32(head, kGlbMagic);
    appendU32(head, 2);
    appendU32(head, total);
    appendU32(head, static_cast<std::uint32_t>(json.size()));
    appendU32(head, kChunkJson);
    std::vector<std::uint8_t> binHead;
    if (withBin) {
        appendU32(binHead, static_cast<std::uint32_t>(output.bin.size()));
        appendU32(binHead, kChunkBin);
    }

    if (!group.createFolders(path.parent_path(), error)) return false;
    platform::ReplacingFile* file = group.add(path);
    if (file == nullptr) {
        error = group.message();
        return false;
    }
    for (std::string_view piece : {bytesOf(head), std::string_view(json), bytesOf(binHead), bytesOf(output.bin)})
        file->write(piece);
    return true;
}

bool writeGlb(const ExportScene& scene, const std::filesystem::path& path, std::string& error, std::uint64_t maxBytes) {
    platform::ReplacingFileGroup group;
    return writeGlb(scene, path, group, error, maxBytes) && commitGroup(group, error);
}

bool writeGltf(const ExportScene& scene, const std::filesystem::path& path, platform::ReplacingFileGroup& group,
               std::string& error, std::uint64_t maxBytes) {
    if (!fitsReader(leastBufferBytes(scene, false), maxBytes, error)) return false;
    const std::string binName = path.stem().string() + ".bin";
    GltfOutput output;
    if (!buildGltf(scene, false, binName, output, error)) return false;
    const std::string json = output.json.dump(2);
    if (!fitsReader(std::uint64_t{json.size()} + output.bin.size(), maxBytes, error)) return false;
    const std::filesystem::path folder = path.parent_path();
    if (!group.createFolders(folder, error)) return false;
    if (!addFile(group, path, {}, json, error)) return false;
    // No buffer file for a buffer of no bytes: the document then names none.
    if (!output.bin.empty() && !addFile(group, folder / binName, binName, bytesOf(output.bin), error)) return false;
    for (const GltfOutputFile& file : output.files) {
        const std::filesystem::path target = folder / file.relativePath;
        // A folder that cannot be made shows as the texture that cannot be written.
        std::string ignored;
        group.createFolders(target.parent_path(), ignored);
        if (!addFile(group, target, file.relativePath, bytesOf(file.bytes), error)) return false;
    }
    return true;
}

bool writeGltf(const ExportScene& scene, const std::filesystem::path& path, std::string& error,
               std::uint64_t maxBytes) {
    platform::ReplacingFileGroup group;
    return writeGltf(scene, path, group, error, maxBytes) && commitGroup(group, error);
}

} // namespace twk
