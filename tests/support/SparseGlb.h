#pragma once
// GLB files too large to build in memory, for the tests of what a glTF reader holds: the
// bytes that matter are written and the rest is a hole of the file, which costs no disk and
// reads as zeros.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace twk::test {

struct BinPiece {
    std::uint64_t at = 0; // offset in the BIN chunk
    std::vector<std::uint8_t> bytes;
};

// A GLB at `path` of a JSON chunk of `jsonLength` bytes (at least the text's, padded to 4)
// that starts with `json`, and a BIN chunk of `binLength` bytes of which only `pieces` are
// written (none when binLength is 0). False when the file cannot be written.
inline bool writeSparseGlb(const std::filesystem::path& path, std::string json, std::uint64_t jsonLength,
                           std::uint64_t binLength, const std::vector<BinPiece>& pieces) {
    while (json.size() % 4 != 0) json.push_back(' ');
    jsonLength = std::max<std::uint64_t>(jsonLength, json.size());
    const std::uint64_t binAt = 12 + 8 + jsonLength + 8;
    const std::uint64_t total = binLength != 0 ? binAt + binLength : binAt - 8;
    std::string head;
    const auto u32 = [&head](std::uint64_t v) {
        for (int i = 0; i < 4; ++i) head.push_back(static_cast<char>(v >> (8 * i)));
    };
    u32(0x46546C67);
    u32(2);
    u32(total);
    u32(jsonLength);
    u32(0x4E4F534A);
    head += json;
    if (binLength != 0) {
        head.resize(binAt - 8, '\0');
        u32(binLength);
        u32(0x004E4942);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    for (const BinPiece& piece : pieces) {
        out.seekp(static_cast<std::streamoff>(binAt + piece.at));
        out.write(reinterpret_cast<const char*>(piece.bytes.data()), static_cast<std::streamsize>(piece.bytes.size()));
    }
    out.close();
    if (!out) return false;
    std::error_code ec;
    std::filesystem::resize_file(path, total, ec);
    return !ec;
}

// A GLB of one triangle, mesh "Roof" on node "Barn", whose material's base colour is an
// image (mimeType image/png) of `imageBytes` bytes stored after the triangle's 48 bytes of
// geometry, of which only `imageHead` is written.
inline bool writeTexturedGlb(const std::filesystem::path& path, std::uint64_t imageBytes,
                             const std::vector<std::uint8_t>& imageHead) {
    std::vector<std::uint8_t> geometry(48, 0);
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::uint32_t indices[3] = {0, 1, 2};
    std::memcpy(geometry.data(), positions, sizeof positions);
    std::memcpy(geometry.data() + 36, indices, sizeof indices);
    const std::string n = std::to_string(imageBytes);
    const std::string json =
        R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"name":"Barn","mesh":0}],)"
        R"("meshes":[{"name":"Roof","primitives":[{"attributes":{"POSITION":0},"indices":1,"material":0}]}],)"
        R"("materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],"textures":[{"source":0}],)"
        R"("images":[{"bufferView":2,"mimeType":"image/png"}],"buffers":[{"byteLength":)" +
        std::to_string(48 + imageBytes) +
        R"(}],"bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":12},)"
        R"({"buffer":0,"byteOffset":48,"byteLength":)" +
        n +
        R"(}],"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],)"
        R"("max":[1,1,0]},{"bufferView":1,"componentType":5125,"count":3,"type":"SCALAR"}]})";
    return writeSparseGlb(path, json, 0, 48 + imageBytes, {{0, geometry}, {48, imageHead}});
}

} // namespace twk::test
