// PNG through libpng. Rows, and for interlaced files each Adam7 pass row, go
// to the sink as they are decoded, so no picture-sized buffer is ever made.

#include "platform/image/ImageFormats.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace twk::platform::image {

namespace {

// Everything the decoding loop needs, trivially destructible: libpng reports
// errors by longjmp, which must not cross a frame with C++ objects in it.
struct PngJob {
    png_structp png;
    png_infop info;
    ImageInput* in;
    ImagePixelSink* sink;
    const std::atomic<bool>* cancel;
    bool stopped; // the cancel flag ended the rows
    png_bytep row;
    png_uint_32 width;
    png_uint_32 height;
};

[[noreturn]] void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep data, size_t n) {
    auto* in = static_cast<ImageInput*>(png_get_io_ptr(png));
    if (!in->readExact(data, n)) png_error(png, "unexpected end of file");
}

void deliverRow(PngJob* job, png_uint_32 y, png_uint_32 x0, png_uint_32 step, png_uint_32 count) {
    for (png_uint_32 i = 0; i < count; i += kRunPixels) {
        const png_uint_32 n = count - i < kRunPixels ? count - i : kRunPixels;
        job->sink->pixels(y, x0 + i * step, step, n, job->row + std::size_t(i) * 4);
    }
}

// The cancel flag, looked at before each row and noted so that a cancel is told from an error.
bool stop(PngJob* job) {
    job->stopped = cancelled(job->cancel);
    return job->stopped;
}

// Returns 1 when every row was delivered, 0 on any libpng error or a cancel.
int decodePngRows(PngJob* job) {
    if (setjmp(png_jmpbuf(job->png))) return 0;
    png_set_read_fn(job->png, job->in, pngRead);
    png_read_info(job->png, job->info);

    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(job->png, job->info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    if (w != job->width || h != job->height) return 0;

    const bool hasTrns = png_get_valid(job->png, job->info, PNG_INFO_tRNS) != 0;
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(job->png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(job->png);
    if (hasTrns) png_set_tRNS_to_alpha(job->png);
    if (depth == 16) png_set_scale_16(job->png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(job->png);
    if ((colour & PNG_COLOR_MASK_ALPHA) == 0 && !hasTrns) png_set_filler(job->png, 0xff, PNG_FILLER_AFTER);
    // Interlace handling stays off: each pass row is delivered where its
    // pixels belong, which needs no full-size buffer.
    png_read_update_info(job->png, job->info);
    if (png_get_rowbytes(job->png, job->info) != std::size_t(w) * 4) return 0;

    if (interlace == PNG_INTERLACE_NONE) {
        for (png_uint_32 y = 0; y < h; ++y) {
            if (stop(job)) return 0;
            png_read_row(job->png, job->row, nullptr);
            deliverRow(job, y, 0, 1, w);
        }
        return 1;
    }
    for (int pass = 0; pass < 7; ++pass) {
        const png_uint_32 cols = PNG_PASS_COLS(w, pass);
        const png_uint_32 rows = PNG_PASS_ROWS(h, pass);
        if (cols == 0 || rows == 0) continue; // libpng skips empty passes as well
        for (png_uint_32 r = 0; r < rows; ++r) {
            if (stop(job)) return 0;
            png_read_row(job->png, job->row, nullptr);
            deliverRow(job, PNG_ROW_FROM_PASS_ROW(r, pass), PNG_PASS_START_COL(pass),
                       png_uint_32(1) << PNG_PASS_COL_SHIFT(pass), cols);
        }
    }
    return 1;
}

class PngReader final : public ImageFrameReader {
public:
    PngReader(ImageInput&& in, std::uint32_t w, std::uint32_t h) : in_(std::move(in)), w_(w), h_(h) {}

    ImagePixelsStatus readPixels(ImagePixelSink& sink, const std::atomic<bool>* cancel) override {
        if (!in_.seek(0)) return ImagePixelsStatus::readFailed;
        std::vector<png_byte> row(std::size_t(w_) * 4);
        PngJob job{};
        job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
        if (!job.png) return ImagePixelsStatus::readFailed;
        job.info = png_create_info_struct(job.png);
        if (!job.info) {
            png_destroy_read_struct(&job.png, nullptr, nullptr);
            return ImagePixelsStatus::readFailed;
        }
        job.in = &in_;
        job.sink = &sink;
        job.cancel = cancel;
        job.row = row.data();
        job.width = w_;
        job.height = h_;
        const int ok = decodePngRows(&job);
        png_destroy_read_struct(&job.png, &job.info, nullptr);
        if (ok) return ImagePixelsStatus::ok;
        return job.stopped ? ImagePixelsStatus::cancelled : ImagePixelsStatus::readFailed;
    }

private:
    ImageInput in_;
    std::uint32_t w_;
    std::uint32_t h_;
};

} // namespace

ImageOpenResult openPng(ImageInput&& in) {
    // Signature, then the IHDR chunk, which must come first. Only its size is
    // read here; libpng checks the rest when the pixels are read.
    std::uint8_t head[8 + 8 + 13];
    if (!in.readExact(head, sizeof head)) return {};
    if (be32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0) return {};
    ImageOpenResult r;
    r.width = be32(head + 16);
    r.height = be32(head + 20);
    if (r.width > PNG_UINT_31_MAX || r.height > PNG_UINT_31_MAX) return {};
    // Its compressed pixels cannot be fewer than the raw ones over deflate's best ratio; the
    // file holds them and more. A colour type libpng refuses is left to it.
    static constexpr std::uint8_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4}; // by colour type
    const std::uint8_t depth = head[24], colour = head[25];
    if (colour < 7 && kChannels[colour] != 0 && depth <= 16) {
        const std::uint64_t rowBits = std::uint64_t(r.width) * depth * kChannels[colour];
        std::uint64_t bits = 0;
        if (__builtin_mul_overflow(rowBits, std::uint64_t(r.height), &bits) || in.size() < bits / 8 / kDeflateMaxRatio)
            return truncatedFrame(r.width, r.height);
    }
    r.status = ImageOpenStatus::ok;
    r.reader = std::make_unique<PngReader>(std::move(in), r.width, r.height);
    return r;
}

} // namespace twk::platform::image
