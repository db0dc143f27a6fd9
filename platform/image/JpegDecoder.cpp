// JPEG through libjpeg-turbo, one scanline at a time. Grey and YCbCr come out
// of the library as RGBA; CMYK and YCCK come out as CMYK and are turned into
// RGB here, inverted first when an Adobe marker says the inks are stored so.

#include "platform/image/ImageFormats.h"

#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <vector>

namespace twk::platform::image {

namespace {

constexpr std::size_t kInputBuffer = 64 * 1024;

// Why a decode ended early, for the status readPixels reports.
enum class Stop { none, cancelled, tooManyScans };

// The decompressor and all it points at, trivially destructible: libjpeg
// reports errors by longjmp into the C-style functions below.
struct JpegState {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    jpeg_source_mgr src;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    ImageInput* in;
    JOCTET* buffer;
    bool created;
    const std::atomic<bool>* cancel; // set while the pixels are read
    Stop stop;                       // what ended the decode from the progress monitor
    int errorCode;                   // libjpeg's message code of the error that ended it
};

JpegState* stateOf(j_common_ptr cinfo) { return static_cast<JpegState*>(cinfo->client_data); }

[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) {
    stateOf(cinfo)->errorCode = cinfo->err->msg_code;
    std::longjmp(stateOf(cinfo)->jump, 1);
}
void jpegEmit(j_common_ptr, int) {}
void jpegOutput(j_common_ptr) {}

// Called for every scanline read and, in a file of several scans, every row of blocks that
// jpeg_start_decompress takes in: where a cancel ends the decode.
void jpegProgress(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    JpegState* s = stateOf(cinfo);
    if (cancelled(s->cancel))
        s->stop = Stop::cancelled;
    else if (d->input_scan_number > kJpegMaxScans)
        s->stop = Stop::tooManyScans;
    // Any error code: it only needs to stop.
    if (s->stop != Stop::none) ERREXIT(cinfo, JERR_NOT_COMPILED);
}

void srcInit(j_decompress_ptr) {}
void srcTerm(j_decompress_ptr) {}

boolean srcFill(j_decompress_ptr cinfo) {
    JpegState* s = stateOf(reinterpret_cast<j_common_ptr>(cinfo));
    const std::size_t got = s->in->read(s->buffer, kInputBuffer);
    if (got == 0) ERREXIT(cinfo, JERR_INPUT_EOF); // a truncated file is an error, not grey rows
    s->src.next_input_byte = s->buffer;
    s->src.bytes_in_buffer = got;
    return TRUE;
}

void srcSkip(j_decompress_ptr cinfo, long n) {
    JpegState* s = stateOf(reinterpret_cast<j_common_ptr>(cinfo));
    if (n <= 0) return;
    while (std::size_t(n) > s->src.bytes_in_buffer) {
        n -= long(s->src.bytes_in_buffer);
        srcFill(cinfo);
    }
    s->src.next_input_byte += n;
    s->src.bytes_in_buffer -= std::size_t(n);
}

// 1 with the header read, 2 when the file holds tables only, 0 on error. Whole-picture
// buffers (every coefficient of a multi-scan file) beyond the file's budget fail with
// JERR_NO_BACKING_STORE when jpeg_start_decompress sets them up, before they are allocated.
int jpegReadHeader(JpegState* s, std::uint64_t fileBytes) {
    if (setjmp(s->jump)) return 0;
    s->cinfo.err = jpeg_std_error(&s->err);
    s->err.error_exit = jpegErrorExit;
    s->err.emit_message = jpegEmit;
    s->err.output_message = jpegOutput;
    s->cinfo.client_data = s;
    jpeg_create_decompress(&s->cinfo);
    s->created = true;
    s->cinfo.client_data = s; // jpeg_create_decompress clears the struct
    s->cinfo.mem->max_memory_to_use = long(jpegMemoryBudget(fileBytes));
    s->progress.progress_monitor = jpegProgress;
    s->cinfo.progress = &s->progress;
    s->src.init_source = srcInit;
    s->src.fill_input_buffer = srcFill;
    s->src.skip_input_data = srcSkip;
    s->src.resync_to_restart = jpeg_resync_to_restart;
    s->src.term_source = srcTerm;
    s->src.next_input_byte = nullptr;
    s->src.bytes_in_buffer = 0;
    s->cinfo.src = &s->src;
    return jpeg_read_header(&s->cinfo, FALSE) == JPEG_HEADER_OK ? 1 : 2;
}

// Decodes every scanline into row (output width * 4 bytes) and hands it on.
int jpegReadRows(JpegState* s, JSAMPLE* row, ImagePixelSink* sink) {
    if (setjmp(s->jump)) return 0;
    j_decompress_ptr c = &s->cinfo;
    jpeg_start_decompress(c);
    if (c->output_components != 4) return 0;
    const bool cmyk = c->out_color_space == JCS_CMYK;
    const bool inverted = cmyk && c->saw_Adobe_marker;
    const JDIMENSION w = c->output_width;
    while (c->output_scanline < c->output_height) {
        const JDIMENSION y = c->output_scanline;
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(c, rows, 1) != 1) return 0;
        if (cmyk) {
            for (JDIMENSION x = 0; x < w; ++x) {
                JSAMPLE* p = row + std::size_t(x) * 4;
                unsigned cc = p[0], m = p[1], yy = p[2], k = p[3];
                if (!inverted) {
                    cc = 255 - cc;
                    m = 255 - m;
                    yy = 255 - yy;
                    k = 255 - k;
                }
                // Now 255 means no ink: each channel is its ink's and black's coverage.
                p[0] = JSAMPLE((cc * k + 127) / 255);
                p[1] = JSAMPLE((m * k + 127) / 255);
                p[2] = JSAMPLE((yy * k + 127) / 255);
                p[3] = 255;
            }
        }
        for (JDIMENSION x = 0; x < w; x += kRunPixels) {
            const JDIMENSION n = w - x < kRunPixels ? w - x : kRunPixels;
            sink->pixels(y, x, 1, n, row + std::size_t(x) * 4);
        }
    }
    return 1;
}

class JpegReader final : public ImageFrameReader {
public:
    explicit JpegReader(ImageInput&& in) : in_(std::move(in)), buffer_(kInputBuffer) {
        state_ = {};
        state_.in = &in_;
        state_.buffer = buffer_.data();
    }
    ~JpegReader() override {
        if (state_.created) jpeg_destroy_decompress(&state_.cinfo);
    }
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    // The header, and the output's settings for any scale.
    int readHeader() {
        const int header = jpegReadHeader(&state_, in_.size());
        if (header == 1) {
            jpeg_decompress_struct& c = state_.cinfo;
            const bool cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
            c.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
            c.dct_method = JDCT_ISLOW;
        }
        return header;
    }
    std::uint32_t width() const { return state_.cinfo.image_width; }
    std::uint32_t height() const { return state_.cinfo.image_height; }

    // The smallest of 1/8, 1/4 and 1/2 whose output (each side rounded up) covers the
    // minimum, libjpeg's own sizes at that scale.
    void reduceTo(std::uint32_t minWidth, std::uint32_t minHeight, std::uint32_t& w, std::uint32_t& h) override {
        jpeg_decompress_struct& c = state_.cinfo;
        for (unsigned denom = 8; denom > 1; denom /= 2) {
            const std::uint64_t ow = (std::uint64_t(c.image_width) + denom - 1) / denom;
            const std::uint64_t oh = (std::uint64_t(c.image_height) + denom - 1) / denom;
            if (ow < minWidth || oh < minHeight) continue;
            c.scale_num = 1;
            c.scale_denom = denom;
            w = std::uint32_t(ow);
            h = std::uint32_t(oh);
            return;
        }
    }

    // True when the file is shorter than its blocks can be coded in: a Huffman code takes at
    // least one bit, and every block of every component has a DC code of its own in some scan
    // (libjpeg would make up grey rows for the rest). Arithmetic coding has no such floor.
    bool tooShortForItsBlocks() const {
        const jpeg_decompress_struct& c = state_.cinfo;
        if (c.arith_code || c.num_components < 1 || !c.comp_info) return false;
        std::uint64_t fewest = UINT64_MAX;
        for (int i = 0; i < c.num_components; ++i)
            fewest = std::min(fewest, std::uint64_t(c.comp_info[i].width_in_blocks) * c.comp_info[i].height_in_blocks);
        return in_.size() < fewest / 8;
    }

    ImagePixelsStatus readPixels(ImagePixelSink& sink, const std::atomic<bool>* cancel) override {
        std::vector<JSAMPLE> row(std::size_t(width()) * 4); // the widest output, at full scale
        state_.cancel = cancel;
        if (jpegReadRows(&state_, row.data(), &sink)) return ImagePixelsStatus::ok;
        if (state_.stop == Stop::cancelled) return ImagePixelsStatus::cancelled;
        if (state_.stop == Stop::tooManyScans) return ImagePixelsStatus::tooManyScans;
        if (state_.errorCode == JERR_NO_BACKING_STORE || state_.errorCode == JERR_OUT_OF_MEMORY)
            return ImagePixelsStatus::overBudget;
        return ImagePixelsStatus::readFailed;
    }

private:
    ImageInput in_;
    std::vector<JOCTET> buffer_;
    JpegState state_;
};

} // namespace

ImageOpenResult openJpeg(ImageInput&& in) {
    auto reader = std::make_unique<JpegReader>(std::move(in));
    const int header = reader->readHeader();
    if (header == 0) return {};
    ImageOpenResult r;
    if (header == 2) {
        r.status = ImageOpenStatus::noFrame;
        return r;
    }
    if (reader->tooShortForItsBlocks()) return truncatedFrame(reader->width(), reader->height());
    r.status = ImageOpenStatus::ok;
    r.width = reader->width();
    r.height = reader->height();
    r.reader = std::move(reader);
    return r;
}

} // namespace twk::platform::image
