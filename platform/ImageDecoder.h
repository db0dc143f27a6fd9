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
    tooManyScans,      // a JPEG of more than kJpegMaxScans scans, refused when it reaches the next
    overBudget,        // more work than the file's size allows: jpegMemoryBudget, tiffDecodeBudget
};

// ---- What a file's size allows ----------------------------------------------

// A small file may declare a huge picture that its codec then makes up from almost nothing:
// arithmetic-coded JPEG blocks of zeros, a ZSTD or LZMA strip of 30,000:1. Where the reduced
// scale of a preview (ImageFrameReader::reduceTo) does not keep the work small, these bound it
// by the file's bytes, before the work starts.

// The most a deflate stream expands its bytes (a 258-byte match in two bits): a PNG must
// hold at least its raw bytes divided by this.
inline constexpr std::uint64_t kDeflateMaxRatio = 1032;

// A progressive JPEG costs a pass over every block of the picture for each of its scans, and
// encoders write at most a few dozen (libjpeg's own script 10 for colour, 18 for CMYK).
// TurboJPEG refuses more than 500 for files it cannot trust; a hostile file of 442 scans of a
// 24,609 x 13,184 picture is 8 KB and took a minute, so the limit here is lower.
inline constexpr int kJpegMaxScans = 100;

// What libjpeg may allocate for a file of `fileBytes` bytes (its max_memory_to_use): a
// multi-scan JPEG keeps every coefficient of the picture, 128 bytes for each 8 x 8 block of
// each component, and a real photograph's file holds a few bytes for each block, so the budget
// is a floor that any picture of up to about 30 Mpx fits, plus 64 times the file's bytes (a
// 100 Mpx photograph of 20 MB needs about 300 MB of its 1.3 GB). A file of a few hundred bytes
// that declares a huge picture is refused before its buffers are allocated.
inline constexpr std::uint64_t kJpegMemoryFloor = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kJpegMemoryPerFileByte = 64;
constexpr std::uint64_t jpegMemoryBudget(std::uint64_t fileBytes) {
    return kJpegMemoryFloor + kJpegMemoryPerFileByte * fileBytes;
}

// The bytes libtiff may decode for the rows delivered (those strips and tiles of a reduced
// frame that hold one, up to the row delivered for strips read by rows): a floor of 64 MiB
// plus deflate's best ratio (1032:1) times the file's bytes, so that a picture of any codec
// that compresses no better than deflate can is never refused. A 30 KB ZSTD strip that
// decodes to a GB is; a thumbnail that reads one row of every 80th strip of it is not.
inline constexpr std::uint64_t kTiffDecodeFloor = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kTiffDecodePerFileByte = kDeflateMaxRatio;
constexpr std::uint64_t tiffDecodeBudget(std::uint64_t fileBytes) {
    return kTiffDecodeFloor + kTiffDecodePerFileByte * fileBytes;
}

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

    // Lets readPixels deliver the frame reduced where the format offers that for less work,
    // so that a preview of a large picture never holds or decodes all of it: a JPEG at 1/2,
    // 1/4 or 1/8 of its size (libjpeg's DCT scaling: each pixel the mean of its block), a TIFF
    // with only one row and column of each band of n, so that only the strips or tiles holding
    // those rows are decoded and only those pixels converted. The delivered frame is never
    // smaller than minWidth x minHeight unless the frame is. `width` and `height` come in as
    // the frame's size and go out as the delivered one, which readPixels's coordinates then
    // refer to; other formats leave them as they are. At most once, before readPixels.
    virtual void reduceTo(std::uint32_t minWidth, std::uint32_t minHeight, std::uint32_t& width,
                          std::uint32_t& height) {
        (void)minWidth;
        (void)minHeight;
        (void)width;
        (void)height;
    }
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
// up to more bytes than the file has. What is left of a small file's cost is bounded
// when its pixels are read (reduceTo, kJpegMaxScans and the budgets above), so a small
// file costs time in proportion to its size, whatever size it declares. Safe on
// untrusted files and on several threads at once.
ImageOpenResult openImageFrame(const std::filesystem::path& path);

} // namespace twk::platform
