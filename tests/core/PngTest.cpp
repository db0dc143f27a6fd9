/*
 * Checks the PNG encoder byte by byte. Images are made in memory, encoded, and taken apart again
 * by small readers that know the fixed chunk offsets and the stored (uncompressed) deflate blocks.
 * Sizes are predictable because nothing is compressed: 57 bytes of framing plus the IDAT data.
 * Checksums are recomputed here with plain loops, so an encoder error cannot hide in shared code.
 * Further tests cover refused images, failing writes and, at the end, external PNG tools run on
 * the written files.
 */
#include "core/Png.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace twk;
using twk::test::outDir;
using twk::test::readBytes;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The colour is packed with red in the top byte, so 0xFF0000FF is opaque red and the shifts run
// 24, 16, 8, 0.
Image solid(std::int32_t w, std::int32_t h, std::uint32_t rgba) {
    Image img;
    img.width = w;
    img.height = h;
    for (std::int64_t i = 0; i < std::int64_t(w) * h; ++i)
        for (int k = 0; k < 4; ++k) img.pixels.push_back(static_cast<std::uint8_t>(rgba >> (24 - 8 * k)));
    return img;
}

// Red follows the column and green the row, so swapped or shifted rows show up. Rows 256 apart
// look alike.
Image pattern(std::int32_t w, std::int32_t h) {
    Image img;
    img.width = w;
    img.height = h;
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
            img.pixels.insert(img.pixels.end(), {std::uint8_t(x % 256), std::uint8_t(y % 256),
                                                 std::uint8_t((x + y) % 256), std::uint8_t(255 - x % 256)});
    return img;
}

std::uint32_t be32(const Bytes& b, std::size_t at) {
    // The casts matter: a byte promotes to signed int, and shifting 0x80 or more by 24 would
    // overflow it.
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           b[at + 3];
}

// The IDAT data: the file holds signature, IHDR (25 bytes), then IDAT.
Bytes idatData(const Bytes& png) {
    // 8 signature bytes and 25 of IHDR put the IDAT length at 33, its type at 37 and its data at
    // 41.
    const std::uint32_t length = be32(png, 33);
    EXPECT_EQ(std::string(png.begin() + 37, png.begin() + 41), "IDAT");
    return Bytes(png.begin() + 41, png.begin() + 41 + length);
}

// Block lengths and final flags of the stored blocks in a zlib stream.
std::vector<std::pair<std::size_t, int>> storedBlocks(const Bytes& z) {
    std::vector<std::pair<std::size_t, int>> blocks;
    // Skips the two-byte zlib header.
    std::size_t at = 2;
    for (;;) {
        // Stored blocks begin on a byte boundary, so the whole byte can be read as the header: 1
        // for the final block, 0 otherwise. The loop ends only on a 1.
        const int first = z[at];
        // The length is little-endian, unlike the PNG fields, and is followed by its complement,
        // so the two must XOR to 0xFFFF.
        const std::size_t n = z[at + 1] | (z[at + 2] << 8);
        const std::size_t nn = z[at + 3] | (z[at + 4] << 8);
        EXPECT_EQ(n ^ nn, 0xFFFFu);
        blocks.push_back({n, first});
        at += 5 + n;
        if (first == 1) break;
    }
    // What remains after the final block is the four-byte Adler-32.
    EXPECT_EQ(at + 4, z.size());
    return blocks;
}

// Status is -1 if the pipe cannot be opened, otherwise the raw value from pclose, where 0 means a
// clean exit. Only stdout is captured, so callers add 2>&1.
std::string runCapture(const std::string& cmd, int& status) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // Called after reading to the end, since a child still writing could block or be cut off.
    status = pclose(p);
    return out;
}

} // namespace

TEST(Png, OnePixelFileIsExact) {
    const Bytes png = encodePng(solid(1, 1, 0xFF0000FF));
    // 73 is 57 bytes of framing (8 signature, 25 IHDR, 12 around the IDAT data, 12 IEND) plus 16
    // of IDAT data.
    ASSERT_EQ(png.size(), 73u);
    const Bytes head = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D',
                        'R',  0,    0,    0,    1,    0,    0,    0,    1, 8, 6, 0,  0,   0};
    EXPECT_EQ(Bytes(png.begin(), png.begin() + head.size()), head);
    // Header 78 01, final block, length 5 with complement FFFA, filter byte 0, the red pixel, then
    // Adler-32. Its sums end at a = 1 + 255 + 255 = 0x1FF and b = 0x500.
    EXPECT_EQ(idatData(png),
              (Bytes{0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x05, 0x00, 0x01, 0xFF}));
    const Bytes tail = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    EXPECT_EQ(Bytes(png.end() - 12, png.end()), tail);
    // IHDR's CRC-32 for a 1 x 1 RGBA8 image, as every PNG tool computes it.
    EXPECT_EQ(be32(png, 29), 0x1F15C489u);
}

TEST(Png, StoredBlocksSplitAt65535Bytes) {
    const Bytes small = encodePng(pattern(4, 4));
    // Four rows of 1 + 16 bytes make 68 (0x44), and 57 + 2 + 5 + 68 + 4 = 136.
    EXPECT_EQ(small.size(), 136u);
    const Bytes z = idatData(small);
    EXPECT_EQ(Bytes(z.begin(), z.begin() + 7), (Bytes{0x78, 0x01, 0x01, 0x44, 0x00, 0xbb, 0xff}));

    // A one-pixel row takes 5 bytes, so 13107 rows fill one block exactly and must not be followed
    // by an empty one; one more row spills 5 bytes into a second block. For 200 x 100, 100 * 801 =
    // 80100 bytes split into 65535 + 14565.
    const struct {
        std::int32_t w, h;
        std::size_t fileSize;
        std::vector<std::pair<std::size_t, int>> blocks;
    } cases[] = {
        {200, 100, 80173, {{65535, 0}, {14565, 1}}},
        {1, 13107, 57 + 2 + 65535 + 5 + 4, {{65535, 1}}},
        {1, 13108, 57 + 2 + 65540 + 10 + 4, {{65535, 0}, {5, 1}}},
    };
    for (const auto& c : cases) {
        const Bytes png = encodePng(pattern(c.w, c.h));
        EXPECT_EQ(png.size(), c.fileSize) << c.w << "x" << c.h;
        EXPECT_EQ(png.size(), 57 + pngIdatLength(c.w, c.h));
        EXPECT_EQ(storedBlocks(idatData(png)), c.blocks) << c.w << "x" << c.h;
    }
}

TEST(Png, ScanlinesCarryFilterByteAndRowsUnchanged) {
    // Rows cut across block boundaries must still come out in order.
    const Image img = pattern(100, 400);
    const Bytes z = idatData(encodePng(img));
    Bytes s;
    std::size_t at = 2;
    for (auto [n, last] : storedBlocks(z)) {
        // Joins the block contents without their five-byte headers.
        s.insert(s.end(), z.begin() + at + 5, z.begin() + at + 5 + n);
        at += 5 + n;
    }
    ASSERT_EQ(s.size(), 400u * 401u);
    for (std::size_t y = 0; y < 400; ++y) {
        ASSERT_EQ(s[y * 401], 0);
        ASSERT_TRUE(std::equal(s.begin() + y * 401 + 1, s.begin() + (y + 1) * 401, img.pixels.begin() + y * 400));
    }
    // Adler-32 over the unsplit scanlines, filter bytes included: block headers are not part of
    // the sum.
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t v : s) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(be32(z, z.size() - 4), (b << 16) | a);
}

TEST(Png, ChunkLengthLimitRefusesHugeImages) {
    EXPECT_EQ(pngIdatLength(1, 1), 16u);
    EXPECT_EQ(pngIdatLength(0, 5), 0u);
    EXPECT_EQ(pngIdatLength(5, -1), 0u);
    // Every texture size the system makes fits into one chunk.
    EXPECT_LE(pngIdatLength(16384, 16384), 0x7FFFFFFFu);
    // The five bytes per block decide this boundary. At 23170 the scanlines alone, 2147418770
    // bytes, would still fit under 0x7FFFFFFF; 32768 block headers push the total over it.
    EXPECT_LE(pngIdatLength(23169, 23169), 0x7FFFFFFFu);
    EXPECT_GT(pngIdatLength(23170, 23170), 0x7FFFFFFFu);
    EXPECT_GT(pngIdatLength(0x7FFFFFFF, 0x7FFFFFFF), 0xFFFFFFFFu); // no 64-bit wrap either
    // The widest one-row image that still fits.
    std::int32_t lo = 1, hi = 0x7FFFFFFF;
    // Bisection keeps lo fitting and hi too large until they are neighbours. The midpoint is taken
    // from the difference because lo + hi could overflow 32 bits.
    while (hi - lo > 1) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        (pngIdatLength(mid, 1) <= 0x7FFFFFFFu ? lo : hi) = mid;
    }
    EXPECT_LE(pngIdatLength(lo, 1), 0x7FFFFFFFu);
    EXPECT_GT(pngIdatLength(lo + 1, 1), 0x7FFFFFFFu);
    // At this width the stream is 2147483645 bytes long, two below the limit. One more pixel adds
    // 4 bytes and also opens a new block, 9 in all.
    EXPECT_EQ(lo, 536829952);
}

TEST(Png, UnusableImagesEncodeToNothingAndTouchNoFile) {
    const std::filesystem::path dir = outDir("png-refused");
    const std::filesystem::path existing = dir / "existing.png";
    const std::filesystem::path missing = dir / "missing.png";
    // A file left by an earlier run would make the final exists check fail.
    std::filesystem::remove(missing);
    { std::ofstream(existing, std::ios::binary) << "keep"; }

    Image zeroWidth = solid(1, 1, 0);
    // Each image breaks one rule and leaves its other fields alone. The pixel array must hold
    // exactly width * height * 4 bytes: one too many is refused like one too few.
    zeroWidth.width = 0;
    Image negativeHeight = solid(1, 1, 0);
    negativeHeight.height = -1;
    Image shortPixels = solid(3, 2, 0);
    shortPixels.pixels.pop_back();
    Image longPixels = solid(3, 2, 0);
    longPixels.pixels.push_back(0);
    Image empty;
    for (const Image* img : {&zeroWidth, &negativeHeight, &shortPixels, &longPixels, &empty}) {
        EXPECT_TRUE(encodePng(*img).empty());
        EXPECT_FALSE(writePng(existing.string(), *img));
        EXPECT_FALSE(writePng(missing.string(), *img));
    }
    // The old content survives only if the image is checked before the file is opened for writing.
    const Bytes kept = readBytes(existing);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(Png, WriteFailuresAreReported) {
    const Image img = solid(2, 2, 0x11223344);
    const std::filesystem::path dir = outDir("png-write");
    EXPECT_FALSE(writePng((dir / "no such folder" / "a.png").string(), img));
    EXPECT_FALSE(std::filesystem::exists(dir / "no such folder"));
    // On Linux this device opens normally but fails writes for lack of space. The file is only 86
    // bytes, so with buffered output the error may not appear until the flush or close.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(writePng("/dev/full", img));
    }

    // A smaller image over a larger file leaves exactly the new bytes.
    const std::filesystem::path path = dir / "over.png";
    // The first file is 10118 bytes and the second 86, so stale bytes would remain if the file
    // were not truncated.
    ASSERT_TRUE(writePng(path.string(), pattern(50, 50)));
    ASSERT_TRUE(writePng(path.string(), img));
    EXPECT_EQ(readBytes(path), encodePng(img));
}

TEST(Png, AppendHelpersWriteBigEndianAndChunkCrc) {
    Bytes out;
    appendBigEndian32(out, 0x01020304u);
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4}));
    out.clear();
    // With no data the length is 0, and the CRC still covers the four type bytes.
    appendPngChunk(out, "IEND", {});
    EXPECT_EQ(out, (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
    // The CRC covers type and data only; a long chunk exercises the wide path.
    out.clear();
    Bytes data(1000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    appendPngChunk(out, "tEXt", data);
    std::uint32_t c = 0xFFFFFFFFu;
    // Starts after the length field and stops before the stored CRC. The bitwise loop is slow but
    // has no table to get wrong.
    for (std::size_t i = 4; i < out.size() - 4; ++i) {
        c ^= out[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    EXPECT_EQ(be32(out, 0), 1000u);
    EXPECT_EQ(be32(out, out.size() - 4), c ^ 0xFFFFFFFFu);
}

TEST(Png, FilesPassOutsideChecks) {
    // Needs pngcheck and python3 on the path; if either is missing, the shell's non-zero status
    // fails the test.
    const std::filesystem::path dir = outDir("png");
    const struct {
        const char* name;
        Image image;
    } files[] = {
        {"red_1x1.png", solid(1, 1, 0xFF0000FF)},
        {"pattern_200x100.png", pattern(200, 100)},
        {"pattern_1x13107.png", pattern(1, 13107)},
        {"pattern_1x13108.png", pattern(1, 13108)},
    };
    std::string names;
    for (const auto& f : files) {
        ASSERT_TRUE(writePng((dir / f.name).string(), f.image));
        EXPECT_EQ(readBytes(dir / f.name), encodePng(f.image));
        // The quotes keep a path with spaces as one argument.
        names += " '" + (dir / f.name).string() + "'";
    }
    int status = 0;
    const std::string pngcheck = runCapture("pngcheck -q" + names + " 2>&1", status);
    EXPECT_EQ(status, 0) << pngcheck;
    // With -q pngcheck prints only on problems, so any output counts as a failure.
    EXPECT_EQ(pngcheck, "");
    const std::string script = std::string(TWK_SOURCE_DIR) + "/tests/tools/png_check.py";
    const std::string check = runCapture("python3 '" + script + "'" + names + " 2>&1", status);
    EXPECT_EQ(status, 0) << check;
}
