#include "core/Png.h"

#include "core/Crc32.h"
#include "platform/AtomicWrite.h"

#include <algorithm>
#include <array>

namespace twk {

namespace {

constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFFu;
constexpr std::size_t kMaxStoredBlock = 65535;

// Adler-32 state (RFC 1950). The modulo is taken once per 5552 bytes, the
// longest run for which the sums cannot overflow 32 bits; the result equals
// taking it after every byte.
struct Adler32 {
    std::uint32_t a = 1;
    std::uint32_t b = 0;

    void update(const std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            std::size_t k = n < 5552 ? n : 5552;
            n -= k;
            while (k >= 8) {
                a += p[0];
                b += a;
                a += p[1];
                b += a;
                a += p[2];
                b += a;
                a += p[3];
                b += a;
                a += p[4];
                b += a;
                a += p[5];
                b += a;
                a += p[6];
                b += a;
                a += p[7];
                b += a;
                p += 8;
                k -= 8;
            }
            while (k--) {
                a += *p++;
                b += a;
            }
            a %= 65521;
            b %= 65521;
        }
    }

    std::uint32_t value() const { return (b << 16) | a; }
};

void putBigEndian32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

std::uint64_t scanlineBytes(std::int32_t width, std::int32_t height) {
    return std::uint64_t(height) * (1 + 4 * std::uint64_t(width));
}

} // namespace

// ---- Chunk helpers ----

void appendBigEndian32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    std::uint8_t b[4];
    putBigEndian32(b, value);
    bytes.insert(bytes.end(), b, b + 4);
}

void appendPngChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    appendBigEndian32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const std::uint32_t crc = crc32Update(kCrc32Start, out.data() + typeAt, out.size() - typeAt) ^ 0xFFFFFFFFu;
    appendBigEndian32(out, crc);
}

// ---- Encoding ----

std::uint64_t pngIdatLength(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    const std::uint64_t s = scanlineBytes(width, height);
    return 2 + s + 5 * ((s + kMaxStoredBlock - 1) / kMaxStoredBlock) + 4;
}

namespace {

// The whole PNG of `image`, handed to `put(data, size)` in pieces of at most one stored block
// and its header, in order; false when the image cannot be encoded or `put` refused a piece.
// The scanlines (a 0 filter byte, then the row) are cut into stored blocks as they are copied
// from the image into a block buffer, and both checksums run over each block while it is still
// in cache.
template <typename Put>
bool encodePngTo(const Image& image, Put&& put) {
    const std::int32_t w = image.width, h = image.height;
    if (w <= 0 || h <= 0) return false;
    const std::uint64_t rowBytes = 4 * std::uint64_t(w);
    if (std::uint64_t(image.pixels.size()) != rowBytes * std::uint64_t(h)) return false;
    // A chunk length is a 31-bit number; a larger stream would make a corrupt file.
    const std::uint64_t idatLength = pngIdatLength(w, h);
    if (idatLength > kMaxChunkLength) return false;

    std::vector<std::uint8_t> head;
    static const std::uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    head.insert(head.end(), signature, signature + 8);
    std::vector<std::uint8_t> ihdr;
    appendBigEndian32(ihdr, static_cast<std::uint32_t>(w));
    appendBigEndian32(ihdr, static_cast<std::uint32_t>(h));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    appendPngChunk(head, "IHDR", ihdr);
    appendBigEndian32(head, static_cast<std::uint32_t>(idatLength));
    const std::size_t typeAt = head.size();
    head.insert(head.end(), {'I', 'D', 'A', 'T', 0x78, 0x01});
    std::uint32_t crc = crc32Update(kCrc32Start, head.data() + typeAt, 6);
    if (!put(head.data(), head.size())) return false;
    Adler32 adler;

    std::vector<std::uint8_t> block(5 + kMaxStoredBlock);
    const std::uint64_t total = scanlineBytes(w, h);
    const std::uint8_t* pixels = image.pixels.data();
    std::uint64_t row = 0;   // row of the next scanline byte
    std::uint64_t inRow = 0; // 0: its filter byte, else 1 + offset into the row
    std::uint64_t done = 0;
    while (done < total) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kMaxStoredBlock, total - done));
        std::uint8_t* at = block.data();
        *at++ = static_cast<std::uint8_t>(done + n == total ? 1 : 0);
        *at++ = static_cast<std::uint8_t>(n & 0xFF);
        *at++ = static_cast<std::uint8_t>(n >> 8);
        *at++ = static_cast<std::uint8_t>(~n & 0xFF);
        *at++ = static_cast<std::uint8_t>((~n >> 8) & 0xFF);
        std::size_t left = n;
        while (left > 0) {
            if (inRow == 0) {
                *at++ = 0;
                inRow = 1;
                --left;
                continue;
            }
            const std::uint64_t offset = inRow - 1;
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, rowBytes - offset));
            std::copy_n(pixels + row * rowBytes + offset, take, at);
            at += take;
            left -= take;
            inRow += take;
            if (inRow == rowBytes + 1) {
                inRow = 0;
                ++row;
            }
        }
        adler.update(block.data() + 5, n);
        crc = crc32Update(crc, block.data(), 5 + n);
        if (!put(block.data(), 5 + n)) return false;
        done += n;
    }
    std::vector<std::uint8_t> tail;
    appendBigEndian32(tail, adler.value());
    crc = crc32Update(crc, tail.data(), 4) ^ 0xFFFFFFFFu;
    appendBigEndian32(tail, crc);
    appendPngChunk(tail, "IEND", {});
    return put(tail.data(), tail.size());
}

} // namespace

std::vector<std::uint8_t> encodePng(const Image& image) {
    std::vector<std::uint8_t> out;
    const std::uint64_t idatLength = pngIdatLength(image.width, image.height);
    if (idatLength <= kMaxChunkLength) out.reserve(static_cast<std::size_t>(57 + idatLength));
    const bool encoded = encodePngTo(image, [&out](const std::uint8_t* data, std::size_t size) {
        out.insert(out.end(), data, data + size);
        return true;
    });
    if (!encoded) return {};
    return out;
}

bool writePngTo(platform::ReplacingFile& file, const Image& image) {
    return encodePngTo(image, [&file](const std::uint8_t* data, std::size_t size) {
        return file.write(std::string_view(reinterpret_cast<const char*>(data), size));
    });
}

// ---- Files ----

bool writePng(const std::string& path, const Image& image) {
    const std::vector<std::uint8_t> bytes = encodePng(image);
    if (bytes.empty()) return false;
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return platform::writeFileReplacingStatus(path, content) == platform::AtomicWriteStatus::ok;
}

} // namespace twk
