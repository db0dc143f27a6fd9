#pragma once
// Small pictures written to disk for the decoder tests: PNG through the
// project's own writer, JPEG, GIF and TIFF through their libraries' writers,
// BMP and ICO by hand.

#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace twk::test {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<Rgba> px; // rows top first

    static Picture filled(std::uint32_t w, std::uint32_t h, Rgba c);
    Rgba& at(std::uint32_t x, std::uint32_t y) { return px[std::size_t(y) * width + x]; }
    const Rgba& at(std::uint32_t x, std::uint32_t y) const { return px[std::size_t(y) * width + x]; }
};

// 8-bit RGBA PNG through the project's PNG writer.
void writePng(const std::filesystem::path& path, const Picture& pic);
// A PNG of signature, IHDR (8-bit RGBA, not interlaced) and IEND only.
void writePngWithoutData(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h);

enum class JpegColour { rgb, grey, adobeCmyk };
// Baseline JPEG through libjpeg; grey takes the red channel, adobeCmyk stores
// inverted inks as Adobe applications do.
void writeJpeg(const std::filesystem::path& path, const Picture& pic, JpegColour colour);

// GIF through giflib, one image per frame; alpha 0 becomes the transparent index.
void writeGif(const std::filesystem::path& path, const std::vector<Picture>& frames);

// 8-bit RGBA TIFF through libtiff, one directory per page.
void writeTiff(const std::filesystem::path& path, const std::vector<Picture>& pages);

// Uncompressed BMP of 24 or 32 bits (BI_RGB; alpha byte written as 0), rows
// bottom-up or top-down.
std::vector<std::uint8_t> bmpBytes(const Picture& pic, int bits, bool topDown);

// Icon whose one entry is the given image resource (a PNG file's bytes or a DIB).
std::vector<std::uint8_t> icoBytes(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& resource);
// An icon DIB of 24 or 32 bits, its AND mask set where alpha is below 128. A
// 32-bit one stores the picture's alpha, or 0 everywhere when keepAlpha is false.
std::vector<std::uint8_t> iconDib(const Picture& pic, int bits, bool keepAlpha);

} // namespace twk::test
