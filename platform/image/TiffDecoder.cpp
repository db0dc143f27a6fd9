// TIFF through libtiff: the first directory, read by scanline, strip or tile
// so that memory stays at one row, strip or tile. Grey, palette, RGB and CMYK
// samples of 1 to 16 bits are converted here; other layouts go through
// libtiff's own RGBA conversion one strip or tile at a time.

#include "platform/image/ImageFormats.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

namespace twk::platform::image {

namespace {

// Largest single buffer libtiff may allocate (TIFFOpenOptionsSetMaxSingleMemAlloc, libtiff
// 4.5), and largest strip or tile buffer of ours: bounds what a hostile file can make either
// side allocate. libtiff reads a strip of 10 MB or more in pieces when it is read by rows.
constexpr std::uint64_t kMaxBuffer = 64ull * 1024 * 1024;
constexpr tmsize_t kMaxLibraryAlloc = tmsize_t(kMaxBuffer);

// ---- Client I/O over ImageInput, errors kept quiet -------------------------

ImageInput* inputOf(thandle_t h) { return static_cast<ImageInput*>(h); }

tmsize_t tiffRead(thandle_t h, void* buf, tmsize_t n) {
    return n <= 0 ? 0 : tmsize_t(inputOf(h)->read(buf, std::size_t(n)));
}
tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
    ImageInput* in = inputOf(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = in->tell();
    else if (whence == SEEK_END)
        base = in->size();
    else if (whence != SEEK_SET)
        return toff_t(-1);
    if (off > UINT64_MAX - base || !in->seek(base + off)) return toff_t(-1);
    return in->tell();
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return inputOf(h)->size(); }
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}

// Returning 1 stops libtiff from calling its process-wide handlers, which print.
int tiffQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// ---- Sample layouts converted here ----------------------------------------

enum class Colour { grey, greyInverted, rgb, palette, cmyk };

struct Layout {
    Colour colour = Colour::grey;
    std::uint16_t bits = 8;
    std::uint16_t samples = 1;  // per pixel
    std::uint16_t channels = 1; // colour samples, before any alpha
    int alpha = -1;             // sample index of alpha, -1 without
    bool premultiplied = false;
    bool separate = false; // one plane per sample
    const std::uint16_t* map[3] = {nullptr, nullptr, nullptr};
    int mapShift = 8; // 0 for colour maps written with 8-bit values
};

std::uint32_t rawSample(const Layout& l, const std::uint8_t* const* planes, std::uint32_t pixel, int s) {
    const std::uint8_t* row = l.separate ? planes[s] : planes[0];
    const std::uint64_t idx = l.separate ? pixel : std::uint64_t(pixel) * l.samples + std::uint64_t(s);
    if (l.bits == 8) return row[idx];
    if (l.bits == 16) {
        std::uint16_t v;
        std::memcpy(&v, row + idx * 2, 2);
        return v;
    }
    const std::uint64_t bit = idx * l.bits;
    const unsigned shift = 8u - l.bits - unsigned(bit & 7u);
    return (row[bit >> 3] >> shift) & ((1u << l.bits) - 1u);
}

std::uint8_t to8(const Layout& l, std::uint32_t v) {
    if (l.bits == 8) return std::uint8_t(v);
    if (l.bits == 16) return std::uint8_t((v * 255u + 32767u) / 65535u);
    return std::uint8_t(v * 255u / ((1u << l.bits) - 1u));
}

// n pixels of the row's planes from pixel `first` on, every step-th.
void convertRun(const Layout& l, const std::uint8_t* const* planes, std::uint32_t first, std::uint32_t step,
                std::uint32_t n, std::uint8_t* out) {
    for (std::uint32_t i = 0; i < n; ++i, out += 4) {
        const std::uint32_t px = first + i * step;
        switch (l.colour) {
        case Colour::grey:
        case Colour::greyInverted: {
            std::uint8_t v = to8(l, rawSample(l, planes, px, 0));
            if (l.colour == Colour::greyInverted) v = std::uint8_t(255 - v);
            out[0] = out[1] = out[2] = v;
            break;
        }
        case Colour::rgb:
            for (int c = 0; c < 3; ++c) out[c] = to8(l, rawSample(l, planes, px, c));
            break;
        case Colour::palette: {
            const std::uint32_t idx = rawSample(l, planes, px, 0);
            for (int c = 0; c < 3; ++c)
                out[c] = std::uint8_t(std::min<std::uint32_t>(l.map[c][idx] >> l.mapShift, 255u));
            break;
        }
        case Colour::cmyk: {
            const unsigned k = 255u - to8(l, rawSample(l, planes, px, 3));
            for (int c = 0; c < 3; ++c)
                out[c] = std::uint8_t(((255u - to8(l, rawSample(l, planes, px, c))) * k + 127u) / 255u);
            break;
        }
        }
        out[3] = l.alpha < 0 ? 255 : to8(l, rawSample(l, planes, px, l.alpha));
        if (l.premultiplied && out[3] < 255) {
            const unsigned a = out[3];
            for (int c = 0; c < 3; ++c) out[c] = a == 0 ? 0 : std::uint8_t(std::min(255u, (out[c] * 255u + a / 2) / a));
        }
    }
}

// Works out whether the directory's samples are a layout of ours. False sends
// the frame to libtiff's RGBA conversion.
bool describeLayout(TIFF* tif, Layout& l) {
    std::uint16_t photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    std::uint16_t compression = COMPRESSION_NONE;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID) return false;
    l.separate = planar == PLANARCONFIG_SEPARATE;

    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        l.colour = photometric == PHOTOMETRIC_MINISWHITE ? Colour::greyInverted : Colour::grey;
        l.channels = 1;
        if (l.bits != 1 && l.bits != 2 && l.bits != 4 && l.bits != 8 && l.bits != 16) return false;
        break;
    case PHOTOMETRIC_PALETTE: {
        l.colour = Colour::palette;
        l.channels = 1;
        if (l.bits != 1 && l.bits != 2 && l.bits != 4 && l.bits != 8) return false;
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) return false;
        l.map[0] = r;
        l.map[1] = g;
        l.map[2] = b;
        // Some writers store 8-bit values in the 16-bit map.
        bool eightBit = true;
        for (std::uint32_t i = 0; i < (1u << l.bits) && eightBit; ++i)
            eightBit = r[i] < 256 && g[i] < 256 && b[i] < 256;
        l.mapShift = eightBit ? 0 : 8;
        break;
    }
    case PHOTOMETRIC_YCBCR:
        // JPEG-compressed YCbCr is turned into RGB by the codec itself.
        if (compression != COMPRESSION_JPEG || l.separate ||
            !TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
            return false;
        [[fallthrough]];
    case PHOTOMETRIC_RGB:
        l.colour = Colour::rgb;
        l.channels = 3;
        if (l.bits != 8 && l.bits != 16) return false;
        break;
    case PHOTOMETRIC_SEPARATED: {
        std::uint16_t inkset = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
        if (inkset != INKSET_CMYK) return false;
        l.colour = Colour::cmyk;
        l.channels = 4;
        if (l.bits != 8 && l.bits != 16) return false;
        break;
    }
    default: return false;
    }
    if (l.samples < l.channels) return false;
    if (l.samples > l.channels) {
        std::uint16_t count = 0;
        std::uint16_t* types = nullptr;
        if (TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &count, &types) && count > 0 && types &&
            (types[0] == EXTRASAMPLE_ASSOCALPHA || types[0] == EXTRASAMPLE_UNASSALPHA)) {
            l.alpha = l.channels;
            l.premultiplied = types[0] == EXTRASAMPLE_ASSOCALPHA;
        }
    }
    return true;
}

// ---- Reading ---------------------------------------------------------------

class TiffReader final : public ImageFrameReader {
public:
    TiffReader(std::unique_ptr<ImageInput> in, TiffHandle tif, std::uint32_t w, std::uint32_t h)
        : in_(std::move(in)), tif_(std::move(tif)), w_(w), h_(h) {}

    // One row of each band of h / minHeight rows: the first row of a strip where one starts
    // inside the band (the one nearest its middle), since a strip is decoded from its first
    // row on, else the band's middle row. Strips and tiles without a chosen row are skipped.
    // Of each row, the first column of each band of w / minWidth columns is converted.
    void reduceTo(std::uint32_t minWidth, std::uint32_t minHeight, std::uint32_t& width,
                  std::uint32_t& height) override {
        colStep_ = std::max<std::uint32_t>(1, w_ / std::max<std::uint32_t>(1, minWidth));
        width = std::uint32_t((std::uint64_t(w_) + colStep_ - 1) / colStep_);
        const std::uint32_t step = h_ / std::max<std::uint32_t>(1, minHeight);
        if (step <= 1) return;
        const std::uint32_t unit = TIFFIsTiled(tif_.get()) ? 1 : stripRows();
        for (std::uint64_t b0 = 0; b0 < h_; b0 += step) {
            const std::uint64_t b1 = std::min<std::uint64_t>(b0 + step, h_);
            const std::uint64_t mid = std::min<std::uint64_t>(b0 + step / 2, h_ - 1);
            std::uint64_t pick = mid;
            const std::uint64_t below = mid - mid % unit, above = below + unit;
            if (below >= b0 && (above >= b1 || mid - below <= above - mid))
                pick = below;
            else if (above < b1)
                pick = above;
            rows_.push_back(std::uint32_t(pick));
        }
        height = std::uint32_t(rows_.size());
    }

    ImagePixelsStatus readPixels(ImagePixelSink& sink, const std::atomic<bool>* cancel) override {
        cancel_ = cancel;
        Layout l;
        const bool ours = describeLayout(tif_.get(), l);
        if (decodedBytes(ours, l) > tiffDecodeBudget(in_->size())) return ImagePixelsStatus::overBudget;
        if (!ours) return readRgba(sink);
        if (TIFFIsTiled(tif_.get())) return readTiles(l, sink);
        return l.separate ? readSeparateStrips(l, sink) : readScanlines(l, sink);
    }

private:
    std::uint32_t stripRows() const {
        std::uint32_t rps = 0;
        TIFFGetFieldDefaulted(tif_.get(), TIFFTAG_ROWSPERSTRIP, &rps);
        return std::clamp<std::uint32_t>(rps, 1, h_);
    }

    // The delivered row that shows row y, or -1 when y is left out.
    std::int64_t deliveredRow(std::uint32_t y) const {
        if (rows_.empty()) return y;
        const auto at = std::lower_bound(rows_.begin(), rows_.end(), y);
        return at != rows_.end() && *at == y ? std::int64_t(at - rows_.begin()) : -1;
    }
    // The last delivered row in [y0, y0 + rows), or -1 when there is none.
    std::int64_t lastDeliveredIn(std::uint32_t y0, std::uint32_t rows) const {
        const std::uint64_t end = std::uint64_t(y0) + rows;
        if (rows_.empty()) return std::int64_t(end) - 1;
        const auto at = std::lower_bound(rows_.begin(), rows_.end(), end);
        return at != rows_.begin() && *(at - 1) >= y0 ? std::int64_t(*(at - 1)) : -1;
    }
    bool holdsDelivered(std::uint32_t y0, std::uint32_t rows) const { return lastDeliveredIn(y0, rows) >= 0; }

    // What libtiff decodes for the rows delivered: blocks (strips, tile rows) of blockRows rows
    // at rowBytes a row that hold one of them, up to that row when rows are read in order.
    std::uint64_t neededBytes(std::uint32_t blockRows, std::uint64_t rowBytes, bool upToLastRow) const {
        std::uint64_t total = 0;
        for (std::uint64_t y0 = 0; y0 < h_; y0 += blockRows) {
            const auto rows = std::uint32_t(std::min<std::uint64_t>(blockRows, h_ - y0));
            const std::int64_t last = lastDeliveredIn(std::uint32_t(y0), rows);
            if (last < 0) continue;
            std::uint64_t decoded = upToLastRow ? std::uint64_t(last) - y0 + 1 : rows;
            if (__builtin_mul_overflow(decoded, rowBytes, &decoded) || __builtin_add_overflow(total, decoded, &total))
                return UINT64_MAX;
        }
        return total;
    }
    std::uint64_t decodedBytes(bool ours, const Layout& l) const {
        TIFF* tif = tif_.get();
        if (TIFFIsTiled(tif)) {
            std::uint32_t tw = 0, th = 0;
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
            if (tw == 0 || th == 0) return 0; // refused by the reads
            const std::uint64_t across = (std::uint64_t(w_) + tw - 1) / tw;
            const std::uint64_t planes = ours && l.separate ? l.samples : 1;
            return neededBytes(th, TIFFTileRowSize64(tif) * across * planes, false);
        }
        const std::uint64_t planes = ours && l.separate ? l.samples : 1;
        return neededBytes(stripRows(), TIFFScanlineSize64(tif) * planes, ours && !l.separate);
    }

    // The delivered columns [first, end) whose picture columns lie in [x, x + n).
    void deliveredColumns(std::uint32_t x, std::uint32_t n, std::uint32_t& first, std::uint32_t& end) const {
        first = std::uint32_t((std::uint64_t(x) + colStep_ - 1) / colStep_);
        end = std::uint32_t((std::uint64_t(x) + n + colStep_ - 1) / colStep_);
    }

    // One row of `n` pixels starting at column x, its planes at planes[...]; rows and columns
    // that are not delivered are left out.
    void deliver(const Layout& l, const std::uint8_t* const* planes, std::uint32_t y, std::uint32_t x, std::uint32_t n,
                 ImagePixelSink& sink) {
        const std::int64_t out = deliveredRow(y);
        if (out < 0) return;
        std::uint32_t first = 0, end = 0;
        deliveredColumns(x, n, first, end);
        for (std::uint32_t j = first; j < end; j += kRunPixels) {
            const std::uint32_t k = std::min(end - j, kRunPixels);
            convertRun(l, planes, j * colStep_ - x, colStep_, k, rgba_);
            sink.pixels(std::uint32_t(out), j, 1, k, rgba_);
        }
    }

    ImagePixelsStatus readScanlines(const Layout& l, ImagePixelSink& sink) {
        const std::uint64_t size = TIFFScanlineSize64(tif_.get());
        if (size == 0 || size > kMaxBuffer || size * 8 < std::uint64_t(w_) * l.samples * l.bits)
            return ImagePixelsStatus::readFailed;
        std::vector<std::uint8_t> line(size);
        const std::uint8_t* planes[1] = {line.data()};
        // Most codecs cannot skip rows inside a strip: a strip is read from its first row up
        // to its last delivered row, and a strip without one is never read.
        const std::uint32_t rps = stripRows();
        for (std::uint64_t y0 = 0; y0 < h_; y0 += rps) {
            const auto rows = std::uint32_t(std::min<std::uint64_t>(rps, h_ - y0));
            const std::int64_t last = lastDeliveredIn(std::uint32_t(y0), rows);
            for (std::int64_t y = std::int64_t(y0); y <= last; ++y) {
                if (cancelled(cancel_)) return ImagePixelsStatus::cancelled;
                if (TIFFReadScanline(tif_.get(), line.data(), std::uint32_t(y), 0) < 0)
                    return ImagePixelsStatus::readFailed;
                deliver(l, planes, std::uint32_t(y), 0, w_, sink);
            }
        }
        return ImagePixelsStatus::ok;
    }

    ImagePixelsStatus readSeparateStrips(const Layout& l, ImagePixelSink& sink) {
        std::uint32_t rps = 0;
        TIFFGetFieldDefaulted(tif_.get(), TIFFTAG_ROWSPERSTRIP, &rps);
        rps = std::clamp<std::uint32_t>(rps, 1, h_);
        const std::uint64_t rowSize = TIFFScanlineSize64(tif_.get());
        const std::uint64_t stripSize = rowSize * rps;
        if (rowSize == 0 || rowSize * 8 < std::uint64_t(w_) * l.bits || stripSize > kMaxBuffer ||
            stripSize * l.samples > 4 * kMaxBuffer)
            return ImagePixelsStatus::readFailed;
        std::vector<std::vector<std::uint8_t>> bufs(l.samples, std::vector<std::uint8_t>(stripSize));
        std::vector<const std::uint8_t*> planes(l.samples);
        for (std::uint64_t next = 0; next < h_; next += rps) {
            const auto y0 = std::uint32_t(next);
            const std::uint32_t rows = std::min(rps, h_ - y0);
            if (!holdsDelivered(y0, rows)) continue;
            for (std::uint16_t s = 0; s < l.samples; ++s) {
                if (cancelled(cancel_)) return ImagePixelsStatus::cancelled;
                const tmsize_t want = tmsize_t(rowSize * rows);
                if (TIFFReadEncodedStrip(tif_.get(), TIFFComputeStrip(tif_.get(), y0, s), bufs[s].data(), want) < want)
                    return ImagePixelsStatus::readFailed;
            }
            for (std::uint32_t r = 0; r < rows; ++r) {
                if (cancelled(cancel_)) return ImagePixelsStatus::cancelled;
                for (std::uint16_t s = 0; s < l.samples; ++s) planes[s] = bufs[s].data() + r * rowSize;
                deliver(l, planes.data(), y0 + r, 0, w_, sink);
            }
        }
        return ImagePixelsStatus::ok;
    }

    ImagePixelsStatus readTiles(const Layout& l, ImagePixelSink& sink) {
        std::uint32_t tw = 0, th = 0;
        TIFFGetField(tif_.get(), TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif_.get(), TIFFTAG_TILELENGTH, &th);
        const std::uint64_t tileSize = TIFFTileSize64(tif_.get());
        const std::uint64_t rowSize = TIFFTileRowSize64(tif_.get());
        const std::uint16_t planeCount = l.separate ? l.samples : 1;
        if (tw == 0 || th == 0 || tileSize == 0 || tileSize > kMaxBuffer || rowSize * th > tileSize ||
            rowSize * 8 < std::uint64_t(tw) * (l.separate ? 1 : l.samples) * l.bits ||
            tileSize * planeCount > 4 * kMaxBuffer)
            return ImagePixelsStatus::readFailed;
        std::vector<std::vector<std::uint8_t>> bufs(planeCount, std::vector<std::uint8_t>(tileSize));
        std::vector<const std::uint8_t*> planes(planeCount);
        for (std::uint64_t nextY = 0; nextY < h_; nextY += th) {
            if (!holdsDelivered(std::uint32_t(nextY), std::min<std::uint32_t>(th, h_ - std::uint32_t(nextY)))) continue;
            for (std::uint64_t nextX = 0; nextX < w_; nextX += tw) {
                const auto ty = std::uint32_t(nextY);
                const auto tx = std::uint32_t(nextX);
                for (std::uint16_t s = 0; s < planeCount; ++s) {
                    if (cancelled(cancel_)) return ImagePixelsStatus::cancelled;
                    if (TIFFReadTile(tif_.get(), bufs[s].data(), tx, ty, 0, s) < 0)
                        return ImagePixelsStatus::readFailed;
                }
                const std::uint32_t rows = std::min(th, h_ - ty);
                const std::uint32_t cols = std::min(tw, w_ - tx);
                for (std::uint32_t r = 0; r < rows; ++r) {
                    if (cancelled(cancel_)) return ImagePixelsStatus::cancelled;
                    for (std::uint16_t s = 0; s < planeCount; ++s) planes[s] = bufs[s].data() + r * rowSize;
                    deliver(l, planes.data(), ty + r, tx, cols, sink);
                }
            }
        }
        return ImagePixelsStatus::ok;
    }

    // libtiff's own conversion for every other layout (subsampled YCbCr,
    // LogLuv, ...). Its output is premultiplied and bottom-up within a block.
    ImagePixelsStatus readRgba(ImagePixelSink& sink) {
        char message[1024] = {};
        if (!TIFFRGBAImageOK(tif_.get(), message)) return ImagePixelsStatus::unsupportedLayout;
        const bool tiled = TIFFIsTiled(tif_.get());
        std::uint32_t bw = w_, bh = 0;
        if (tiled) {
            TIFFGetField(tif_.get(), TIFFTAG_TILEWIDTH, &bw);
            TIFFGetField(tif_.get(), TIFFTAG_TILELENGTH, &bh);
        } else {
            TIFFGetFieldDefaulted(tif_.get(), TIFFTAG_ROWSPERSTRIP, &bh);
            bh = std::clamp<std::uint32_t>(bh, 1, h_);
        }
        if (bw == 0 || bh == 0 || std::uint64_t(bw) * bh * 4 > kMaxBuffer) return ImagePixelsStatus::readFailed;
        std::vector<std::uint32_t> raster(std::size_t(bw) * bh);
        for (std::uint64_t nextY = 0; nextY < h_; nextY += bh) {
            const auto y0 = std::uint32_t(nextY);
            const std::uint32_t rows = std::min(bh, h_ - y0);
            if (!holdsDelivered(y0, rows)) continue;
            for (std::uint64_t nextX = 0; nextX < w_; nextX += bw) {
                const auto x0 = std::uint32_t(nextX);
                const std::uint32_t cols = std::min(bw, w_ - x0);
                if (cancelled(cancel_)) return ImagePixelsStatus::cancelled;
                const int ok = tiled ? TIFFReadRGBATileExt(tif_.get(), x0, y0, raster.data(), 0)
                                     : TIFFReadRGBAStripExt(tif_.get(), y0, raster.data(), 0);
                if (!ok) return ImagePixelsStatus::readFailed;
                // A tile keeps its rows at the bottom of the block; a strip's
                // block is only as tall as the rows it has.
                const std::uint32_t blockRows = tiled ? bh : rows;
                for (std::uint32_t r = 0; r < rows; ++r) {
                    if (cancelled(cancel_)) return ImagePixelsStatus::cancelled;
                    const std::int64_t out = deliveredRow(y0 + r);
                    if (out < 0) continue;
                    const std::uint32_t* src = raster.data() + std::size_t(blockRows - 1 - r) * bw;
                    std::uint32_t first = 0, end = 0;
                    deliveredColumns(x0, cols, first, end);
                    for (std::uint32_t j = first; j < end; ++j) {
                        const std::uint32_t i = j - first;
                        const std::uint32_t p = src[j * colStep_ - x0];
                        std::uint8_t* o = rgba_ + std::size_t(i % kRunPixels) * 4;
                        const unsigned a = TIFFGetA(p);
                        const unsigned c[3] = {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)};
                        for (int k = 0; k < 3; ++k)
                            o[k] = a == 255 ? std::uint8_t(c[k])
                                   : a == 0 ? 0
                                            : std::uint8_t(std::min(255u, (c[k] * 255u + a / 2) / a));
                        o[3] = std::uint8_t(a);
                        if ((i + 1) % kRunPixels == 0 || j + 1 == end) {
                            const std::uint32_t start = i - i % kRunPixels;
                            sink.pixels(std::uint32_t(out), first + start, 1, i - start + 1, rgba_);
                        }
                    }
                }
                if (!tiled) break;
            }
        }
        return ImagePixelsStatus::ok;
    }

    std::unique_ptr<ImageInput> in_; // libtiff reads through it
    TiffHandle tif_;
    std::uint32_t w_;
    std::uint32_t h_;
    std::vector<std::uint32_t> rows_; // the rows delivered (reduceTo), ascending; empty for all
    std::uint32_t colStep_ = 1;       // of a row, every colStep_-th column is delivered
    const std::atomic<bool>* cancel_ = nullptr;
    std::uint8_t rgba_[kRunPixels * 4];
};

} // namespace

ImageOpenResult openTiff(ImageInput&& file) {
    auto in = std::make_unique<ImageInput>(std::move(file));
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) return {};
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kMaxLibraryAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiffQuiet, nullptr);
    // "m": no memory mapping, every read goes through the window above.
    TiffHandle tif(TIFFClientOpenExt("image", "rm", in.get(), tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                                     tiffMap, tiffUnmap, opts));
    TIFFOpenOptionsFree(opts);
    if (!tif) return {};
    std::uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h))
        return {};
    // The strips (tiles) as the directory lists them must fit in the file: strips that share
    // their bytes would make a small file decode into as large a picture as it declares.
    const std::uint32_t pieces = TIFFIsTiled(tif.get()) ? TIFFNumberOfTiles(tif.get()) : TIFFNumberOfStrips(tif.get());
    std::uint64_t listed = 0;
    for (std::uint32_t i = 0; i < pieces && listed <= in->size(); ++i)
        if (__builtin_add_overflow(listed, TIFFGetStrileByteCount(tif.get(), i), &listed)) listed = UINT64_MAX;
    if (listed > in->size()) return truncatedFrame(w, h);
    ImageOpenResult r;
    r.status = ImageOpenStatus::ok;
    r.width = w;
    r.height = h;
    r.reader = std::make_unique<TiffReader>(std::move(in), std::move(tif), w, h);
    return r;
}

} // namespace twk::platform::image
