#include "io/GltfWriter.h"

#include "core/Json.h"
#include "io/FileRead.h"
#include "io/GltfBuilder.h"
#include "io/GltfConstants.h"
#include "platform/AtomicWrite.h"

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

constexpr const char* kGltfReader = "a glTF reader";
constexpr const char* kGlbFormat = "the GLB format";
constexpr int kGltfIndent = 2; // the .gltf's layout; a GLB's JSON chunk is compact

std::uint64_t padded(std::uint64_t bytes) { return (bytes + 3) / 4 * 4; }

// A GLB of a JSON chunk of `json` bytes before its padding and a BIN chunk of `bin`
// bytes (padded already; none when 0): the header, the chunks and their headers.
std::uint64_t glbBytes(std::uint64_t json, std::uint64_t bin) {
    return 12 + 8 + padded(json) + (bin != 0 ? 8 + bin : 0);
}

// The GLB, or the .gltf and its buffer file, of `scene` within what the reader holds
// (maxBytes; 0 for any) and a GLB within its format's 4 GiB: measured exactly before the
// document is built, since a large one takes several times its size in memory.
bool measuredFits(const ExportScene& scene, bool glb, const std::string& bufferUri, std::uint64_t maxBytes,
                  std::string& error) {
    if (maxBytes == 0) return true;
    GltfSizes sizes;
    if (!measureGltf(scene, glb, bufferUri, glb ? -1 : kGltfIndent, sizes, error)) return false;
    if (!glb) return fitsReaderLimit(sizes.json + sizes.bin, maxBytes, kGltfReader, error);
    return glbFits(sizes.json, sizes.bin, sizes.images, maxBytes, error);
}

} // namespace

// ---- Helpers ----

void appendU32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value >> 16));
    bytes.push_back(static_cast<std::uint8_t>(value >> 24));
}

bool glbFits(std::uint64_t json, std::uint64_t bin, std::uint64_t images, std::uint64_t maxBytes, std::string& error) {
    // What a reader holds: the JSON chunk and the geometry, not the images (but for a few
    // bytes of their padding).
    // Sizes past the format's are not summed, which could overflow.
    const std::uint64_t held = json > gltf::kGlbFileLimit ? ~0ull : padded(json) + (bin - images);
    const std::uint64_t file = json > gltf::kGlbFileLimit || bin > gltf::kGlbFileLimit ? ~0ull : glbBytes(json, bin);
    return fitsReaderLimit(held, maxBytes, kGltfReader, error) &&
           fitsReaderLimit(file, gltf::kGlbFileLimit, kGlbFormat, error);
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
    if (!measuredFits(scene, true, std::string(), maxBytes, error)) return false;
    GltfOutput output;
    if (!buildGltf(scene, true, std::string(), output, error)) return false;
    std::string json = output.json.dump();
    while (json.size() % 4 != 0) json.push_back(' ');

    if (!glbFits(json.size(), output.binBytes, output.imageBytes, maxBytes, error)) return false;
    const auto total = static_cast<std::uint32_t>(glbBytes(json.size(), output.binBytes));
    // A buffer of no bytes has no BIN chunk at all.
    const bool withBin = output.binBytes != 0;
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
        appendU32(binHead, static_cast<std::uint32_t>(output.binBytes));
        appendU32(binHead, kChunkBin);
    }

    if (!group.createFolders(path.parent_path(), error)) return false;
    platform::ReplacingFile* file = group.add(path);
    if (file == nullptr) {
        error = group.message();
        return false;
    }
    for (std::string_view piece : {bytesOf(head), std::string_view(json), bytesOf(binHead)}) file->write(piece);
    for (std::string_view piece : gltfBufferPieces(output)) file->write(piece);
    return true;
}

bool writeGlb(const ExportScene& scene, const std::filesystem::path& path, std::string& error, std::uint64_t maxBytes) {
    platform::ReplacingFileGroup group;
    return writeGlb(scene, path, group, error, maxBytes) && commitGroup(group, error);
}

bool writeGltf(const ExportScene& scene, const std::filesystem::path& path, platform::ReplacingFileGroup& group,
               std::string& error, std::uint64_t maxBytes) {
    const std::string binName = path.stem().string() + ".bin";
    if (!measuredFits(scene, false, binName, maxBytes, error)) return false;
    GltfOutput output;
    if (!buildGltf(scene, false, binName, output, error)) return false;
    const std::string json = output.json.dump(kGltfIndent);
    if (!fitsReaderLimit(std::uint64_t{json.size()} + output.binBytes, maxBytes, kGltfReader, error)) return false;
    const std::filesystem::path folder = path.parent_path();
    if (!group.createFolders(folder, error)) return false;
    if (!addFile(group, path, {}, json, error)) return false;
    // No buffer file for a buffer of no bytes: the document then names none.
    if (output.binBytes != 0 && !addFile(group, folder / binName, binName, bytesOf(output.bin), error)) return false;
    for (const GltfOutputFile& file : output.files) {
        const std::filesystem::path target = folder / file.relativePath;
        // A folder that cannot be made shows as the texture that cannot be written.
        std::string ignored;
        group.createFolders(target.parent_path(), ignored);
        if (!addFile(group, target, file.relativePath, bytesOf(*file.bytes), error)) return false;
    }
    return true;
}

bool writeGltf(const ExportScene& scene, const std::filesystem::path& path, std::string& error,
               std::uint64_t maxBytes) {
    platform::ReplacingFileGroup group;
    return writeGltf(scene, path, group, error, maxBytes) && commitGroup(group, error);
}

} // namespace twk
