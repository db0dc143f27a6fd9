#pragma once
// Small JPEG and TIFF files whose headers declare a 24,609 x 13,184 picture, written with
// the codecs' own libraries: a picture of a few blocks or strips is coded for real and its
// header then names the large size (a JPEG), or one coded strip of zeros is stored for
// every strip of the large picture (a TIFF). What a decoder does with each of them is what
// it would do with a file an attacker wrote.

#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace twk::test {

inline constexpr std::uint32_t kHugeWidth = 24609;
inline constexpr std::uint32_t kHugeHeight = 13184;

// A grey `w` x `h` JPEG of zeros, arithmetic-coded, in memory: in one scan for `scans` 1,
// progressive by libjpeg's own script for 0, else progressive in exactly `scans` scans (the
// DC, then coefficient after coefficient in up to seven steps of successive approximation).
inline std::vector<std::uint8_t> arithmeticJpeg(std::uint32_t w, std::uint32_t h, int scans) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    c.arith_code = TRUE;
    std::vector<jpeg_scan_info> script;
    if (scans == 0) {
        jpeg_simple_progression(&c);
    } else if (scans > 1) {
        script.push_back({1, {0}, 0, 0, 0, 0});
        for (int k = 1; k < 64 && int(script.size()) < scans; ++k) {
            const int steps = std::min(7, scans - int(script.size()));
            script.push_back({1, {0}, k, k, 0, steps - 1});
            for (int bit = steps - 1; bit > 0; --bit) script.push_back({1, {0}, k, k, bit, bit - 1});
        }
        c.scan_info = script.data();
        c.num_scans = int(script.size());
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(w, 0);
    while (c.next_scanline < h) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<std::uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

// The JPEG above coded for 16 x 16 pixels, its frame header then declaring the huge size:
// the decoder runs out of coded data after the first blocks of each scan and takes every
// block after them as zero, which arithmetic coding allows without a warning. 126 bytes in
// one scan, 202 by libjpeg's script, 7,621 in 442 scans.
inline std::vector<std::uint8_t> hugeJpeg(int scans) {
    std::vector<std::uint8_t> bytes = arithmeticJpeg(16, 16, scans);
    for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
        const std::uint8_t m = bytes[i + 1];
        if (bytes[i] != 0xFF || m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC) continue;
        bytes[i + 5] = std::uint8_t(kHugeHeight >> 8);
        bytes[i + 6] = std::uint8_t(kHugeHeight);
        bytes[i + 7] = std::uint8_t(kHugeWidth >> 8);
        bytes[i + 8] = std::uint8_t(kHugeWidth);
        return bytes;
    }
    throw std::runtime_error("no frame header in the coded JPEG");
}

// A TIFF opened for writing at `path`, kHugeWidth wide and `height` high, of 8-bit grey or
// RGB pixels in strips of `rowsPerStrip` rows coded with `compression`.
inline TIFF* openHugeTiff(const std::filesystem::path& path, std::uint32_t height, std::uint16_t compression,
                          std::uint16_t samples, std::uint32_t rowsPerStrip) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) throw std::runtime_error("cannot write " + path.string());
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kHugeWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    return tif;
}

// The coded bytes of one strip of `rows` rows of zeros, `samples` 8-bit samples a pixel,
// as libtiff's codec `compression` writes it.
inline std::vector<std::uint8_t> codedTiffStrip(const std::filesystem::path& scratch, std::uint16_t compression,
                                                std::uint16_t samples, std::uint32_t rows) {
    TIFF* tif = openHugeTiff(scratch, rows, compression, samples, rows);
    std::vector<std::uint8_t> zeros(std::size_t(kHugeWidth) * samples * rows, 0);
    TIFFWriteEncodedStrip(tif, 0, zeros.data(), tmsize_t(zeros.size()));
    TIFFClose(tif);
    tif = TIFFOpen(scratch.c_str(), "r");
    if (!tif) throw std::runtime_error("cannot read " + scratch.string());
    std::vector<std::uint8_t> coded(std::size_t(TIFFGetStrileByteCount(tif, 0)));
    const tmsize_t got = TIFFReadRawStrip(tif, 0, coded.data(), tmsize_t(coded.size()));
    TIFFClose(tif);
    std::filesystem::remove(scratch);
    if (got != tmsize_t(coded.size()) || coded.empty()) throw std::runtime_error("no coded strip");
    return coded;
}

// A TIFF of the huge size in strips of `rowsPerStrip` rows, each of them its own copy of one
// strip of zeros coded with `compression` (ZSTD, LZMA, ...), `samples` samples a pixel. A
// strip of more than 16 rows holds only its first 16 (a GB of zeros takes the LZMA encoder
// seconds), which is all a decoder that refuses it before decoding ever sees.
inline void writeHugeTiff(const std::filesystem::path& path, std::uint16_t compression, std::uint16_t samples,
                          std::uint32_t rowsPerStrip) {
    const std::vector<std::uint8_t> strip =
        codedTiffStrip(path.string() + ".strip", compression, samples, std::min<std::uint32_t>(rowsPerStrip, 16));
    TIFF* tif = openHugeTiff(path, kHugeHeight, compression, samples, rowsPerStrip);
    const std::uint32_t strips = (kHugeHeight + rowsPerStrip - 1) / rowsPerStrip;
    for (std::uint32_t s = 0; s < strips; ++s)
        TIFFWriteRawStrip(tif, s, const_cast<std::uint8_t*>(strip.data()), tmsize_t(strip.size()));
    TIFFClose(tif);
}

} // namespace twk::test
