#pragma once
// Helpers for the glTF tests: byte packing, base64 and GLB containers. Scratch
// folders and whole files come from tests/support.

#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace twk::test {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t u32At(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
inline float f32At(const Bytes& b, std::size_t at) {
    float f;
    std::memcpy(&f, b.data() + at, 4);
    return f;
}

// Appends values as the little-endian host stores them.
template <class T>
void put(Bytes& out, std::initializer_list<T> values) {
    for (T v : values) {
        const std::size_t at = out.size();
        out.resize(at + sizeof(T));
        std::memcpy(out.data() + at, &v, sizeof(T));
    }
}
inline void putU32(Bytes& out, std::uint32_t v) { put<std::uint32_t>(out, {v}); }

inline std::string base64(const Bytes& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        for (int k = 3; k >= 0; --k) out.push_back(alphabet[(v >> (6 * k)) & 63]);
    }
    if (i + 1 == bytes.size()) {
        const std::uint32_t v = bytes[i] << 16;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

// `size` bytes that start as a PNG file does, which is all the glTF reader looks at of an image.
inline Bytes pngBytes(std::size_t size, std::uint8_t fill) {
    Bytes b(size, fill);
    const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::memcpy(b.data(), signature, std::min<std::size_t>(size, 8));
    return b;
}

inline std::string dataUri(const Bytes& bytes) { return "data:application/octet-stream;base64," + base64(bytes); }

// A GLB container of the given chunks (type, data), each padded to 4 with
// `pad`. totalLength 0 writes the true length.
struct Chunk {
    std::uint32_t type;
    Bytes data;
};
constexpr std::uint32_t kJson = 0x4E4F534A;
constexpr std::uint32_t kBin = 0x004E4942;
inline Bytes glb(const std::vector<Chunk>& chunks, std::uint32_t version = 2, std::uint32_t totalLength = 0,
                 std::uint8_t pad = 0) {
    Bytes out;
    putU32(out, 0x46546C67);
    putU32(out, version);
    putU32(out, 0);
    for (const Chunk& c : chunks) {
        putU32(out, static_cast<std::uint32_t>(c.data.size()));
        putU32(out, c.type);
        out.insert(out.end(), c.data.begin(), c.data.end());
        while (out.size() % 4 != 0) out.push_back(pad);
    }
    const std::uint32_t total = totalLength != 0 ? totalLength : static_cast<std::uint32_t>(out.size());
    std::memcpy(out.data() + 8, &total, 4);
    return out;
}
inline Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

} // namespace twk::test
