// Device-independent bitmaps, ours: BMP files and the DIB images inside icons.
// Core, info, V4 and V5 headers; 1, 4, 8, 16, 24 and 32 bits; BI_RGB,
// BI_BITFIELDS, BI_ALPHABITFIELDS, RLE4 and RLE8; bottom-up and top-down.
// Rows are read one at a time, whichever way up the file stores them.

#include "platform/image/ImageFormats.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

namespace twk::platform::image {

namespace {

constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6;

// One colour channel of a packed pixel: its mask, shifted down and widened to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    unsigned shift = 0;
    std::uint64_t max = 0;

    explicit Channel(std::uint32_t m = 0) : mask(m) {
        if (m) {
            shift = unsigned(std::countr_zero(m));
            max = (std::uint64_t(1) << (32 - std::countl_zero(m >> shift))) - 1;
        }
    }
    std::uint8_t operator()(std::uint32_t px) const {
        if (!mask) return 0;
        const std::uint64_t v = (px & mask) >> shift;
        return std::uint8_t((v * 255 + max / 2) / max);
    }
};

struct Dib {
    std::uint32_t width = 0;
    std::uint32_t height = 0; // the image's own rows (half the header's for an icon)
    bool bottomUp = true;
    std::uint16_t bits = 0;
    std::uint32_t compression = kBiRgb;
    Channel red, green, blue, alpha;
    bool hasAlphaMask = false;
    std::vector<std::array<std::uint8_t, 3>> palette; // R, G, B
    std::uint64_t pixelOffset = 0;                    // within the window
    std::uint64_t rleLength = 0;                      // bytes of RLE data, 0 = up to the window's end
    bool icon = false;
};

// Buffered byte reader for the RLE stream, with the reader's cancel flag (may be null).
class ByteStream {
public:
    ByteStream(ImageInput& in, std::uint64_t limit, const std::atomic<bool>* cancel = nullptr)
        : in_(in), left_(limit), cancel_(cancel) {}
    bool stopped() const { return cancelled(cancel_); }
    bool next(std::uint8_t& b) {
        if (pos_ == len_) {
            if (left_ == 0) return false;
            len_ = in_.read(buf_, std::size_t(std::min<std::uint64_t>(sizeof buf_, left_)));
            left_ -= len_;
            pos_ = 0;
            if (len_ == 0) {
                left_ = 0;
                return false;
            }
        }
        b = buf_[pos_++];
        return true;
    }

private:
    ImageInput& in_;
    std::uint64_t left_;
    const std::atomic<bool>* cancel_;
    std::uint8_t buf_[16384];
    std::size_t len_ = 0;
    std::size_t pos_ = 0;
};

// The bytes of one stored row: whole 32-bit words.
std::uint64_t rowStride(std::uint32_t width, std::uint16_t bits) {
    return ((std::uint64_t(width) * bits + 31) / 32) * 4;
}

// How a run-length stream ended.
enum class RleEnd {
    rows,        // every row ended
    endOfBitmap, // an end-of-bitmap code, on the row walkRle leaves in `row`
    dataEnd,     // the bytes ran out first
};

// Walks the commands of an RLE8 or RLE4 stream from row `row` on: put(index) for each pixel,
// moveRight(dx) for a delta's step across, and endRow(lineEnd) for each row ended, by a line
// end (true: the next row starts at column 0) or a delta's step down (false: the column
// stays). Absolute runs end on a 16-bit boundary. The stream's cancel flag, looked at before
// each command, ends the walk as the end of its bytes would.
template <typename Put, typename MoveRight, typename EndRow>
RleEnd walkRle(ByteStream& s, bool four, std::uint32_t height, std::uint32_t& row, Put put, MoveRight moveRight,
               EndRow endRow) {
    const auto nextRow = [&](bool lineEnd) {
        endRow(lineEnd);
        ++row;
    };
    while (row < height) {
        std::uint8_t n = 0, c = 0;
        if (s.stopped() || !s.next(n) || !s.next(c)) return RleEnd::dataEnd;
        if (n > 0) {
            for (unsigned i = 0; i < n; ++i) put(four ? ((i & 1) ? c & 0x0f : c >> 4) : c);
        } else if (c == 0) {
            nextRow(true);
        } else if (c == 1) {
            return RleEnd::endOfBitmap;
        } else if (c == 2) {
            std::uint8_t dx = 0, dy = 0;
            if (!s.next(dx) || !s.next(dy)) return RleEnd::dataEnd;
            moveRight(dx);
            for (unsigned i = 0; i < dy && row < height; ++i) nextRow(false);
        } else {
            const unsigned bytes = four ? (c + 1u) / 2u : c;
            std::uint8_t b = 0;
            for (unsigned i = 0; i < bytes; ++i) {
                if (!s.next(b)) return RleEnd::dataEnd;
                if (four) {
                    put(b >> 4);
                    if (2 * i + 1 < c) put(b & 0x0f);
                } else {
                    put(b);
                }
            }
            if ((bytes & 1u) && !s.next(b)) return RleEnd::dataEnd;
        }
    }
    return RleEnd::rows;
}

// The bytes of the RLE stream: up to the file's end, or biSizeImage when it says less.
std::uint64_t rleBytes(const ImageInput& in, std::uint64_t pixelOffset, std::uint64_t rleLength) {
    const std::uint64_t rest = in.size() - pixelOffset;
    return rleLength ? std::min(rleLength, rest) : rest;
}

// True when the stream describes every row of the picture within the bytes the file holds:
// it ends each row, or ends the bitmap on its last row. Reads the stream, makes no pixel.
bool rleStreamComplete(ImageInput& in, std::uint64_t pixelOffset, std::uint64_t rleLength, bool four,
                       std::uint32_t height) {
    if (height == 0) return true;
    if (!in.seek(pixelOffset)) return false;
    ByteStream s(in, rleBytes(in, pixelOffset, rleLength));
    std::uint32_t row = 0;
    const RleEnd end = walkRle(
        s, four, height, row, [](std::uint32_t) {}, [](std::uint32_t) {}, [](bool) {});
    return end == RleEnd::rows || (end == RleEnd::endOfBitmap && row + 1 >= height);
}

class DibReader final : public ImageFrameReader {
public:
    DibReader(ImageInput&& in, Dib dib) : in_(std::move(in)), d_(std::move(dib)) {}

    ImagePixelsStatus readPixels(ImagePixelSink& sink, const std::atomic<bool>* cancel) override {
        cancel_ = cancel;
        rgba_.assign(std::size_t(d_.width) * 4, 0);
        const bool rle = d_.compression == kBiRle8 || d_.compression == kBiRle4;
        if (rle ? readRle(sink) : readPlain(sink)) return ImagePixelsStatus::ok;
        return cancelled(cancel_) ? ImagePixelsStatus::cancelled : ImagePixelsStatus::readFailed;
    }

private:
    std::uint32_t imageRow(std::uint32_t fileRow) const { return d_.bottomUp ? d_.height - 1 - fileRow : fileRow; }

    void colourOf(std::uint32_t index, std::uint8_t* out) const {
        if (index < d_.palette.size()) {
            out[0] = d_.palette[index][0];
            out[1] = d_.palette[index][1];
            out[2] = d_.palette[index][2];
        } else {
            out[0] = out[1] = out[2] = 0;
        }
        out[3] = 255;
    }

    // Columns from..to-1 of the row in rgba_.
    void emit(std::uint32_t fileRow, ImagePixelSink& sink, std::uint32_t from, std::uint32_t to) {
        const std::uint32_t y = imageRow(fileRow);
        for (std::uint32_t x = from; x < to; x += kRunPixels)
            sink.pixels(y, x, 1, std::min(kRunPixels, to - x), rgba_.data() + std::size_t(x) * 4);
    }
    void emit(std::uint32_t fileRow, ImagePixelSink& sink) { emit(fileRow, sink, 0, d_.width); }

    void convertRow(const std::uint8_t* row, bool useAlpha) {
        std::uint8_t* out = rgba_.data();
        for (std::uint32_t x = 0; x < d_.width; ++x, out += 4) {
            switch (d_.bits) {
            case 1:
            case 2:
            case 4:
            case 8: {
                const std::uint64_t bit = std::uint64_t(x) * d_.bits;
                const unsigned shift = 8u - d_.bits - unsigned(bit & 7u);
                colourOf((row[bit >> 3] >> shift) & ((1u << d_.bits) - 1u), out);
                break;
            }
            case 24:
                out[0] = row[x * 3 + 2];
                out[1] = row[x * 3 + 1];
                out[2] = row[x * 3];
                out[3] = 255;
                break;
            default: {
                const std::uint32_t px = d_.bits == 16 ? le16(row + x * 2) : le32(row + std::size_t(x) * 4);
                out[0] = d_.red(px);
                out[1] = d_.green(px);
                out[2] = d_.blue(px);
                out[3] = useAlpha ? d_.alpha(px) : 255;
            }
            }
        }
    }

    bool readPlain(ImagePixelSink& sink) {
        const std::uint64_t stride = rowStride(d_.width, d_.bits);
        const std::uint64_t andStride = ((std::uint64_t(d_.width) + 31) / 32) * 4;
        const std::uint64_t andOffset = d_.pixelOffset + stride * d_.height;
        std::vector<std::uint8_t> row(stride), mask(d_.icon ? andStride : 0);

        bool useAlpha = d_.hasAlphaMask;
        if (d_.icon && d_.bits == 32) {
            // A 32-bit icon image carries alpha unless every alpha byte is 0,
            // in which case its AND mask says what is transparent.
            if (!in_.seek(d_.pixelOffset)) return false;
            for (std::uint32_t r = 0; r < d_.height && !useAlpha; ++r) {
                if (cancelled(cancel_) || !in_.readExact(row.data(), row.size())) return false;
                for (std::uint32_t x = 0; x < d_.width && !useAlpha; ++x)
                    useAlpha = (le32(row.data() + std::size_t(x) * 4) & d_.alpha.mask) != 0;
            }
        }
        const bool applyMask = d_.icon && !useAlpha;

        for (std::uint32_t r = 0; r < d_.height; ++r) {
            if (cancelled(cancel_) || !in_.seek(d_.pixelOffset + stride * r) || !in_.readExact(row.data(), row.size()))
                return false;
            convertRow(row.data(), useAlpha);
            if (applyMask) {
                // Some icons end without their mask: then nothing is transparent.
                if (in_.seek(andOffset + andStride * r) && in_.readExact(mask.data(), mask.size())) {
                    for (std::uint32_t x = 0; x < d_.width; ++x)
                        if (mask[x >> 3] & (0x80u >> (x & 7u))) rgba_[std::size_t(x) * 4 + 3] = 0;
                }
            }
            emit(r, sink);
        }
        return true;
    }

    // Pixels that the stream skips (deltas, early ends of line) stay transparent: they are never
    // delivered, so a row costs what the stream writes into it, not the picture's width.
    bool readRle(ImagePixelSink& sink) {
        if (!in_.seek(d_.pixelOffset)) return false;
        ByteStream s(in_, rleBytes(in_, d_.pixelOffset, d_.rleLength), cancel_);
        std::uint32_t x = 0, row = 0;
        std::uint32_t from = d_.width, to = 0; // the columns of the row written so far
        const auto put = [&](std::uint32_t index) {
            if (x < d_.width) {
                colourOf(index, rgba_.data() + std::size_t(x) * 4);
                from = std::min(from, x);
                to = std::max(to, x + 1);
            }
            if (x < d_.width + 65536u) ++x; // far past the row: keeps the counter from wrapping
        };
        const auto moveRight = [&](std::uint32_t dx) {
            x += dx;
            if (x > d_.width + 65536u) x = d_.width + 65536u; // far past the row: keeps the counter from wrapping
        };
        const auto endRow = [&](bool lineEnd) {
            if (from < to) {
                emit(row, sink, from, to);
                std::fill(rgba_.begin() + std::ptrdiff_t(from) * 4, rgba_.begin() + std::ptrdiff_t(to) * 4,
                          std::uint8_t(0));
            }
            from = d_.width;
            to = 0;
            if (lineEnd) x = 0;
        };
        const RleEnd end = walkRle(s, d_.compression == kBiRle4, d_.height, row, put, moveRight, endRow);
        if (end == RleEnd::dataEnd) return false;
        if (end == RleEnd::endOfBitmap) endRow(true); // the rows after it stay transparent
        return true;
    }

    ImageInput in_;
    Dib d_;
    std::vector<std::uint8_t> rgba_;
    const std::atomic<bool>* cancel_ = nullptr;
};

std::int32_t asSigned(std::uint32_t v) { return std::int32_t(v); }

} // namespace

ImageOpenResult openDib(ImageInput&& in, bool iconImage, std::uint64_t pixelOffset) {
    std::uint8_t h[124] = {};
    if (!in.readExact(h, 4)) return {};
    const std::uint32_t headerSize = le32(h);
    if (headerSize != 12 && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 &&
        headerSize != 124)
        return {};
    if (!in.readExact(h + 4, headerSize - 4)) return {};

    Dib d;
    d.icon = iconImage;
    std::int64_t width = 0, height = 0;
    std::uint32_t colours = 0;
    std::uint64_t entrySize = 4;
    if (headerSize == 12) {
        width = le16(h + 4);
        height = le16(h + 6);
        d.bits = le16(h + 10);
        entrySize = 3;
    } else {
        width = asSigned(le32(h + 4));
        height = asSigned(le32(h + 8));
        d.bits = le16(h + 14);
        d.compression = le32(h + 16);
        d.rleLength = le32(h + 20);
        colours = le32(h + 32);
    }

    const std::uint32_t c = d.compression;
    const std::uint16_t b = d.bits;
    const bool bitsOk = b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32 || (b == 2 && iconImage);
    const bool kindOk = (c == kBiRgb && bitsOk) || (c == kBiRle8 && b == 8) || (c == kBiRle4 && b == 4) ||
                        ((c == kBiBitfields || c == kBiAlphaBitfields) && (b == 16 || b == 32));
    if (!kindOk) return {};
    const bool rle = c == kBiRle8 || c == kBiRle4;
    if (width < 0 || height == INT32_MIN) return {};
    if (height < 0) {
        if (rle || iconImage) return {}; // RLE and icon images are bottom-up by definition
        d.bottomUp = false;
        height = -height;
    }
    if (iconImage) height /= 2; // colour rows, then as many AND-mask rows
    d.width = std::uint32_t(width);
    d.height = std::uint32_t(height);

    // Channel masks: in the header from V2 on, else right after a 40-byte one.
    std::uint64_t afterHeader = headerSize;
    std::uint32_t masks[4] = {0, 0, 0, 0};
    if (c == kBiBitfields || c == kBiAlphaBitfields) {
        const int count = c == kBiAlphaBitfields ? 4 : 3;
        if (headerSize == 40 && !iconImage && pixelOffset == headerSize) {
            // Pixels right after the header: the writer left the masks out, so
            // the usual ones (5-5-5 or 8-8-8) apply.
            masks[0] = b == 16 ? 0x7c00 : 0x00ff0000;
            masks[1] = b == 16 ? 0x03e0 : 0x0000ff00;
            masks[2] = b == 16 ? 0x001f : 0x000000ff;
        } else if (headerSize >= 52) {
            for (int i = 0; i < 4 && 40u + 4u * unsigned(i) + 4u <= headerSize; ++i) masks[i] = le32(h + 40 + 4 * i);
            if (c == kBiBitfields && headerSize < 56) masks[3] = 0;
        } else {
            std::uint8_t m[16];
            if (!in.readExact(m, std::size_t(count) * 4)) return {};
            for (int i = 0; i < count; ++i) masks[i] = le32(m + 4 * i);
            afterHeader += std::uint64_t(count) * 4;
        }
    } else if (b == 16) {
        masks[0] = 0x7c00;
        masks[1] = 0x03e0;
        masks[2] = 0x001f;
    } else if (b == 32) {
        masks[0] = 0x00ff0000;
        masks[1] = 0x0000ff00;
        masks[2] = 0x000000ff;
    }
    if (iconImage && b == 32 && masks[3] == 0) masks[3] = 0xff000000u; // icons: used only when not all zero
    d.red = Channel(masks[0]);
    d.green = Channel(masks[1]);
    d.blue = Channel(masks[2]);
    d.alpha = Channel(masks[3]);
    d.hasAlphaMask = masks[3] != 0 && !iconImage;

    // Palette: the stated number of entries, or all 2^bits for an indexed image.
    std::uint64_t entries = colours;
    if (entries == 0 && b <= 8) entries = std::uint64_t(1) << b;
    if (entries > 65536) return {};
    if (b <= 8) {
        const std::uint64_t kept = std::min<std::uint64_t>(entries, std::uint64_t(1) << b);
        if (!in.seek(afterHeader)) return {};
        d.palette.resize(std::size_t(kept));
        for (auto& e : d.palette) {
            std::uint8_t q[4] = {};
            if (!in.readExact(q, std::size_t(entrySize))) return {};
            e = {q[2], q[1], q[0]};
        }
    }
    const std::uint64_t afterPalette = afterHeader + entries * entrySize;
    d.pixelOffset = iconImage || pixelOffset < afterHeader ? afterPalette : pixelOffset;
    if (d.pixelOffset > in.size()) return {};

    // The pixel data the header promises must be in the file before any of it is decoded:
    // every row (an icon's AND mask may be missing), or a run-length stream that reaches
    // the last row.
    if (rle) {
        if (!rleStreamComplete(in, d.pixelOffset, d.rleLength, c == kBiRle4, d.height))
            return truncatedFrame(d.width, d.height);
    } else {
        const std::uint64_t stride = rowStride(d.width, b);
        std::uint64_t bytes = 0;
        if (__builtin_mul_overflow(stride, std::uint64_t(d.height), &bytes) || bytes > in.size() - d.pixelOffset)
            return truncatedFrame(d.width, d.height);
    }

    ImageOpenResult r;
    r.status = ImageOpenStatus::ok;
    r.width = d.width;
    r.height = d.height;
    r.reader = std::make_unique<DibReader>(std::move(in), std::move(d));
    return r;
}

ImageOpenResult openBmp(ImageInput&& in) {
    std::uint8_t fh[14];
    if (!in.readExact(fh, sizeof fh) || fh[0] != 'B' || fh[1] != 'M') return {};
    const std::uint32_t dataOffset = le32(fh + 10);
    if (!in.narrow(14, in.size() - 14)) return {};
    // A data offset inside the headers is a writer's mistake: the pixels then follow the palette.
    const std::uint64_t pixelOffset = dataOffset >= 14 ? dataOffset - 14u : 0;
    return openDib(std::move(in), false, pixelOffset);
}

} // namespace twk::platform::image
