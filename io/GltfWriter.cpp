#include "io/GltfWriter.h"

#include "core/Json.h"
#include "io/GltfBuilder.h"

#include <fstream>
#include <system_error>

namespace twk {

namespace {

constexpr std::uint32_t kGlbMagic = 0x46546C67;    // "glTF"
constexpr std::uint32_t kChunkJson = 0x4E4F534A;   // "JSON"
constexpr std::uint32_t kChunkBin = 0x004E4942;    // "BIN\0"

// Writes the pieces in order into a file replaced in place. The result counts
// the close too, so a full disk is a failure and not a short file called done.
bool writePieces(const std::filesystem::path& path, std::initializer_list<std::pair<const void*, std::size_t>> pieces) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (const auto& [data, size] : pieces) {
        if (size != 0) out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    out.close();
    return !out.fail();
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

bool writeGlb(const ExportScene& scene, const std::filesystem::path& path, std::string& error) {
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
    // Header and JSON chunk in memory; the BIN chunk is written from the
    // builder's buffer instead of a second copy of it.
    std::vector<std::uint8_t> head;
    head.reserve(20 + json.size() + 8);
    appendU32(head, kGlbMagic);
    appendU32(head, 2);
    appendU32(head, total);
    appendU32(head, static_cast<std::uint32_t>(json.size()));
    appendU32(head, kChunkJson);
    head.insert(head.end(), json.begin(), json.end());
    appendU32(head, static_cast<std::uint32_t>(output.bin.size()));
    appendU32(head, kChunkBin);

    if (!createOutputFolder(path, error)) return false;
    if (!writePieces(path, {{head.data(), head.size()}, {output.bin.data(), output.bin.size()}})) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

bool writeGltf(const ExportScene& scene, const std::filesystem::path& path, std::string& error) {
    const std::string binName = path.stem().string() + ".bin";
    GltfOutput output;
    if (!buildGltf(scene, false, binName, output, error)) return false;
    if (!createOutputFolder(path, error)) return false;

    const std::string text = output.json.dump(2);
    if (!writePieces(path, {{text.data(), text.size()}})) {
        error = "cannot write " + path.string();
        return false;
    }
    const std::filesystem::path folder = path.parent_path();
    if (!writePieces(folder / binName, {{output.bin.data(), output.bin.size()}})) {
        error = "cannot write " + binName;
        return false;
    }
    for (const GltfOutputFile& file : output.files) {
        const std::filesystem::path target = folder / file.relativePath;
        std::error_code ignored;
        std::filesystem::create_directories(target.parent_path(), ignored);
        if (!writePieces(target, {{file.bytes.data(), file.bytes.size()}})) {
            error = "cannot write " + file.relativePath;
            return false;
        }
    }
    return true;
}

} // namespace twk
