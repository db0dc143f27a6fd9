#pragma once
// Decodes the first frame of an image file row by row, so that a caller can
// reduce a large picture without ever holding it whole. Stands where the
// Windows Imaging Component's decoders stand: libpng, libjpeg-turbo, giflib and
// libtiff, plus readers of our own for BMP and ICO.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace twk::platform {

// ---- Pixel delivery -------------------------------------------------------

// Receives one frame's pixels as 8-bit straight (not premultiplied) RGBA.
class ImagePixelSink {
public:
    // `count` pixels of row y at columns x, x + step, x + 2*step, ...; rgba holds
    // count*4 bytes. Decoders deliver every pixel of the frame once, rows in any
    // order, except those that are (0, 0, 0, 0) because the file leaves them out
    // (what a BMP run-length stream skips): a sink counts a pixel that never
    // arrived as (0, 0, 0, 0). A sink must still check the coordinates before
    // using them.
    virtual void pixels(std::uint32_t y, std::uint32_t x, std::uint32_t step, std::uint32_t count,
                        const std::uint8_t* rgba) = 0;

protected:
    ~ImagePixelSink() = default;
};

enum class ImagePixelsStatus {
    ok,
    unsupportedLayout, // the frame's sample layout has no conversion to RGBA here
    readFailed,        // corrupt or truncated pixel data, or a decoder limit hit
    cancelled,         // the cancel flag turned true before the frame was whole
};

// ---- Opening a frame ------------------------------------------------------

// One opened frame. Holds its file and decoder state until destroyed.
class ImageFrameReader {
public:
    virtual ~ImageFrameReader() = default;

    // Decodes the frame once and hands its pixels to sink. Call at most once.
    // On failure the sink may already have received part of the frame. Nothing
    // is printed and the process never ends, whatever the file holds. `cancel`
    // (may be null) is looked at before each row (each pass row, strip or tile
    // row) and during a JPEG's scans: once it is true the decode ends there with
    // `cancelled`.
    virtual ImagePixelsStatus readPixels(ImagePixelSink& sink, const std::atomic<bool>* cancel) = 0;
};

enum class ImageOpenStatus {
    ok,
    notDecodable, // no decoder accepts the file's first bytes or header
    noFrame,      // the container holds no first frame
    truncated,    // the frame's header promises more pixel data than the file can hold
};

struct ImageOpenResult {
    ImageOpenStatus status = ImageOpenStatus::notDecodable;
    std::uint32_t width = 0; // frame size from its header; either may be 0
    std::uint32_t height = 0;
    std::unique_ptr<ImageFrameReader> reader; // set exactly when status is ok
};

// Picks the decoder by the file's first bytes (PNG, JPEG, GIF, TIFF, BMP, ICO)
// and reads headers only up to the size of the first frame (first GIF image,
// first TIFF directory, ICO entry 0), so the caller can refuse a picture before
// any pixel is decoded. Before any pixel is decoded it also weighs the pixel data
// the header promises against the bytes the file holds, and a file that cannot
// hold it is `truncated` (with the frame's size): an uncompressed BMP or icon
// image shorter than its rows, a BMP run-length stream that ends before its last
// row, a PNG or a Huffman-coded JPEG shorter than its pixels could compress to
// (1032:1 for deflate, a bit a block for JPEG), a TIFF whose strips or tiles add
// up to more bytes than the file has. So a small file costs time in proportion to
// its size, whatever size it declares. Safe on untrusted files and on several
// threads at once.
ImageOpenResult openImageFrame(const std::filesystem::path& path);

} // namespace twk::platform
