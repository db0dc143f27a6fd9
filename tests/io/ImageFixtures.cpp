/*
 * Turns in-memory pictures into the bytes of several image formats. The PNG, JPEG, GIF and TIFF
 * functions write straight to a path, while the BMP and icon builders return bytes for the caller
 * to store. The result of iconDib can go to icoBytes as its resource. Pictures hold their rows top
 * first, so the bottom-up formats are flipped while being written. The functions share no state
 * beyond the small byte and error helpers, and a failed check surfaces as an exception.
 */
#include "ImageFixtures.h"

#include "core/Png.h"

#include <cstdio>
#include <gif_lib.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <map>
#include <stdexcept>
#include <tuple>

namespace twk::test {

namespace {

// Low byte first, and bits above the sixteenth are dropped by the casts.
void put16(std::vector<std::uint8_t>& v, std::uint32_t x) {
    v.push_back(std::uint8_t(x));
    v.push_back(std::uint8_t(x >> 8));
}
// Low half first gives little-endian order: 0x12345678 becomes 78 56 34 12.
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    put16(v, x & 0xffff);
    put16(v, x >> 16);
}
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

} // namespace

Picture Picture::filled(std::uint32_t w, std::uint32_t h, Rgba c) {
    Picture p;
    p.width = w;
    p.height = h;
    // Widening w before the product keeps large sizes from wrapping in 32 bits.
    p.px.assign(std::size_t(w) * h, c);
    return p;
}

void writePng(const std::filesystem::path& path, const Picture& pic) {
    Image img;
    img.width = std::int32_t(pic.width);
    img.height = std::int32_t(pic.height);
    // Appending in px order keeps the rows top first and the bytes interleaved as RGBA.
    for (const Rgba& p : pic.px) img.pixels.insert(img.pixels.end(), {p.r, p.g, p.b, p.a});
    check(twk::writePng(path.string(), img), "png write");
}

// The size is only recorded in the header and no pixels are allocated, so even huge dimensions
// give a tiny file.
void writePngWithoutData(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> ihdr;
    appendBigEndian32(ihdr, w);
    appendBigEndian32(ihdr, h);
    // These five bytes complete the 13-byte IHDR: depth 8, colour type 6, then compression, filter
    // and interlace, all 0.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    appendPngChunk(out, "IHDR", ihdr);
    appendPngChunk(out, "IEND", {});
    writeFile(path, out);
}

void writeJpeg(const std::filesystem::path& path, const Picture& pic, JpegColour colour) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr, "jpeg open");
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = pic.width;
    c.image_height = pic.height;
    c.input_components = colour == JpegColour::grey ? 1 : colour == JpegColour::rgb ? 3 : 4;
    c.in_color_space = colour == JpegColour::grey ? JCS_GRAYSCALE : colour == JpegColour::rgb ? JCS_RGB : JCS_CMYK;
    // The defaults are derived from in_color_space, so that must be set first. Quality comes
    // after, since this call would reset it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    // Sized for the widest case of four samples per pixel; grey and RGB use only the front of it.
    std::vector<JSAMPLE> row(std::size_t(pic.width) * 4);
    for (std::uint32_t y = 0; y < pic.height; ++y) {
        for (std::uint32_t x = 0; x < pic.width; ++x) {
            const Rgba p = pic.at(x, y);
            if (colour == JpegColour::grey) {
                row[x] = p.r;
            } else if (colour == JpegColour::rgb) {
                row[x * 3] = p.r;
                row[x * 3 + 1] = p.g;
                row[x * 3 + 2] = p.b;
            } else {
                // Inverted inks: 255 is no ink. Black is left out (k stored as 255).
                row[x * 4] = p.r;
                row[x * 4 + 1] = p.g;
                row[x * 4 + 2] = p.b;
                // A decoder that multiplies each ink by black gets the colour back, as r * 255 /
                // 255 = r. Pure red is stored as 255, 0, 0, 255.
                row[x * 4 + 3] = 255;
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    // Finishing flushes the last compressed bytes to f, so it must come before fclose.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

// Needs at least one frame, because the first one sets the screen size.
void writeGif(const std::filesystem::path& path, const std::vector<Picture>& frames) {
    // One palette for all frames; index 0 is reserved for transparency.
    std::map<std::tuple<int, int, int>, int> index;
    // Slot 0 is filled up front, so the first opaque colour gets index 1. A colour seen before
    // fails to emplace and adds no entry, which keeps map and palette in step.
    std::vector<GifColorType> colours(1, GifColorType{0, 0, 0});
    for (const Picture& f : frames)
        for (const Rgba& p : f.px)
            if (p.a != 0 && index.emplace(std::make_tuple(p.r, p.g, p.b), int(colours.size())).second)
                colours.push_back(GifColorType{p.r, p.g, p.b});
    // With slot 0 taken, at most 255 distinct opaque colours fit across all frames.
    check(colours.size() <= 256, "gif colours");
    // giflib wants a colour count that is a power of two, so the palette is padded to the full
    // 256.
    colours.resize(256, GifColorType{0, 0, 0});
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    int err = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
    check(gif != nullptr, "gif open");
    // Selects GIF89a, the version that defines the graphics control extension written before each
    // frame.
    EGifSetGifVersion(gif, true);
    check(EGifPutScreenDesc(gif, int(frames[0].width), int(frames[0].height), 8, 0, map) == GIF_OK, "gif screen");
    for (const Picture& f : frames) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.DelayTime = 10;
        gcb.TransparentColor = 0;
        GifByteType ext[4];
        const size_t len = EGifGCBToExtension(&gcb, ext);
        check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(len), ext) == GIF_OK, "gif gcb");
        // The null colour map makes the frame use the shared screen palette, which the indices
        // refer to.
        check(EGifPutImageDesc(gif, 0, 0, int(f.width), int(f.height), false, nullptr) == GIF_OK, "gif desc");
        std::vector<GifPixelType> line(f.width);
        for (std::uint32_t y = 0; y < f.height; ++y) {
            for (std::uint32_t x = 0; x < f.width; ++x) {
                const Rgba p = f.at(x, y);
                line[x] = GifPixelType(p.a == 0 ? 0 : index.at(std::make_tuple(p.r, p.g, p.b)));
            }
            check(EGifPutLine(gif, line.data(), int(f.width)) == GIF_OK, "gif line");
        }
    }
    check(EGifCloseFile(gif, &err) == GIF_OK, "gif close");
    GifFreeMapObject(map);
}

void writeTiff(const std::filesystem::path& path, const std::vector<Picture>& pages) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    check(tif != nullptr, "tiff open");
    // Tags belong to one directory, so the whole set is repeated for each page.
    for (const Picture& p : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        // Pages taller than 4 rows span several strips: 10 rows give strips of 4, 4 and 2.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
        const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        if (pages.size() > 1) {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        }
        for (std::uint32_t y = 0; y < p.height; ++y) {
            // TIFFWriteScanline takes a non-const buffer, so each row is copied and the picture
            // stays untouched.
            std::vector<Rgba> row(p.px.begin() + std::ptrdiff_t(y) * p.width,
                                  p.px.begin() + std::ptrdiff_t(y + 1) * p.width);
            check(TIFFWriteScanline(tif, row.data(), y, 0) >= 0, "tiff row");
        }
        // Closes the current page; the next round's tags then start a new directory.
        check(TIFFWriteDirectory(tif) != 0, "tiff directory");
    }
    TIFFClose(tif);
}

std::vector<std::uint8_t> bmpBytes(const Picture& pic, int bits, bool topDown) {
    // Rows are padded to a multiple of four bytes. At width 3 and 24 bits, 72 bits round up to 96,
    // so 9 pixel bytes take 12.
    const std::uint32_t stride = ((pic.width * std::uint32_t(bits) + 31) / 32) * 4;
    std::vector<std::uint8_t> v = {'B', 'M'};
    put32(v, 54 + stride * pic.height);
    put32(v, 0);
    // Pixel data starts after the 14-byte file header and the 40-byte info header.
    put32(v, 54);
    put32(v, 40);
    put32(v, pic.width);
    // A negative height marks top-down rows: 2 is stored as 0xFFFFFFFE.
    put32(v, topDown ? std::uint32_t(-std::int32_t(pic.height)) : pic.height);
    put16(v, 1);
    put16(v, std::uint32_t(bits));
    put32(v, 0);
    put32(v, stride * pic.height);
    put32(v, 2835);
    put32(v, 2835);
    put32(v, 0);
    put32(v, 0);
    for (std::uint32_t r = 0; r < pic.height; ++r) {
        const std::uint32_t y = topDown ? r : pic.height - 1 - r;
        const std::size_t start = v.size();
        for (std::uint32_t x = 0; x < pic.width; ++x) {
            const Rgba p = pic.at(x, y);
            v.insert(v.end(), {p.b, p.g, p.r});
            if (bits == 32) v.push_back(0);
        }
        // Fills the row up to the stride with zeros; 32-bit rows already end there.
        v.resize(start + stride, 0);
    }
    return v;
}

std::vector<std::uint8_t> icoBytes(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& resource) {
    std::vector<std::uint8_t> v;
    put16(v, 0);
    put16(v, 1);
    put16(v, 1);
    // One byte cannot hold 256, so the format stores it as 0.
    v.push_back(std::uint8_t(w >= 256 ? 0 : w));
    v.push_back(std::uint8_t(h >= 256 ? 0 : h));
    v.push_back(0);
    v.push_back(0);
    put16(v, 1);
    put16(v, 32);
    put32(v, std::uint32_t(resource.size()));
    // The resource follows the 6-byte header and one 16-byte entry. A second entry would move this
    // offset.
    put32(v, 22);
    v.insert(v.end(), resource.begin(), resource.end());
    return v;
}

std::vector<std::uint8_t> iconDib(const Picture& pic, int bits, bool keepAlpha) {
    const std::uint32_t stride = ((pic.width * std::uint32_t(bits) + 31) / 32) * 4;
    const std::uint32_t maskStride = ((pic.width + 31) / 32) * 4;
    std::vector<std::uint8_t> v;
    put32(v, 40);
    put32(v, pic.width);
    // An icon DIB counts the colour rows and the mask rows together, hence twice the picture's
    // height.
    put32(v, pic.height * 2);
    put16(v, 1);
    put16(v, std::uint32_t(bits));
    put32(v, 0);
    // At 16 by 16 and 32 bits this is (64 + 4) * 16 = 1088 bytes.
    put32(v, (stride + maskStride) * pic.height);
    put32(v, 0);
    put32(v, 0);
    put32(v, 0);
    put32(v, 0);
    for (std::uint32_t r = 0; r < pic.height; ++r) {
        const std::uint32_t y = pic.height - 1 - r;
        const std::size_t start = v.size();
        for (std::uint32_t x = 0; x < pic.width; ++x) {
            const Rgba p = pic.at(x, y);
            v.insert(v.end(), {p.b, p.g, p.r});
            if (bits == 32) v.push_back(keepAlpha ? p.a : 0);
        }
        v.resize(start + stride, 0);
    }
    // The mask follows all colour rows, also bottom-up, with one bit per pixel and its own
    // four-byte padding.
    for (std::uint32_t r = 0; r < pic.height; ++r) {
        const std::uint32_t y = pic.height - 1 - r;
        std::vector<std::uint8_t> mask(maskStride, 0);
        for (std::uint32_t x = 0; x < pic.width; ++x)
            if (pic.at(x, y).a < 128) mask[x / 8] |= std::uint8_t(0x80u >> (x % 8));
        v.insert(v.end(), mask.begin(), mask.end());
    }
    return v;
}

} // namespace twk::test
