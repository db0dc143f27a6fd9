// GIF through giflib: the first image of the file, one line of colour indices
// at a time, its graphic control extension's transparent index as alpha 0.

#include "platform/image/ImageFormats.h"

#include <gif_lib.h>

#include <cstring>
#include <memory>
#include <vector>

namespace twk::platform::image {

namespace {

// Decodes the first image of a GIF into RGBA rows. openGif has giflib parse records up to the
// first image descriptor, noting the transparent index on the way, and hands input and handle to
// the reader. readPixels carries on from that stream position without rewinding, so it can deliver
// the picture once per open. giflib pulls its bytes through the callback here, which returns a
// short count at the window's end.
int gifRead(GifFileType* gif, GifByteType* dst, int n) {
    auto* in = static_cast<ImageInput*>(gif->UserData);
    return n <= 0 ? 0 : int(in->read(dst, std::size_t(n)));
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int err = 0;
        DGifCloseFile(gif, &err);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

class GifReader final : public ImageFrameReader {
public:
    GifReader(std::unique_ptr<ImageInput> in, GifHandle gif, int transparent)
        : in_(std::move(in)), gif_(std::move(gif)), transparent_(transparent) {}

    ImagePixelsStatus readPixels(ImagePixelSink& sink, const std::atomic<bool>* cancel) override {
        GifFileType* gif = gif_.get();
        // The image's own colour map takes precedence over the file-wide one.
        const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
        if (!map || !map->Colors || map->ColorCount <= 0) return ImagePixelsStatus::readFailed;
        const int w = gif->Image.Width;
        const int h = gif->Image.Height;

        // Indices to colours once, so a line costs one lookup per pixel.
        std::uint8_t lut[256][4];
        // All 256 entries are filled, so a pixel index beyond a short map gives black rather than
        // a read past its end.
        for (int i = 0; i < 256; ++i) {
            if (i < map->ColorCount) {
                lut[i][0] = map->Colors[i].Red;
                lut[i][1] = map->Colors[i].Green;
                lut[i][2] = map->Colors[i].Blue;
            } else {
                lut[i][0] = lut[i][1] = lut[i][2] = 0;
            }
            lut[i][3] = i == transparent_ ? 0 : 255;
        }

        std::vector<GifPixelType> line(static_cast<std::size_t>(w));
        std::vector<std::uint8_t> rgba(std::size_t(w) * 4);
        // Interlaced lines are stored pass by pass, so y only says where the next line belongs.
        // With h = 10 the passes deliver rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        static constexpr int kStart[4] = {0, 4, 2, 1};
        static constexpr int kStep[4] = {8, 8, 4, 2};
        const int passes = gif->Image.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int start = gif->Image.Interlace ? kStart[pass] : 0;
            const int step = gif->Image.Interlace ? kStep[pass] : 1;
            for (int y = start; y < h; y += step) {
                if (cancelled(cancel)) return ImagePixelsStatus::cancelled;
                if (DGifGetLine(gif, line.data(), w) != GIF_OK) return ImagePixelsStatus::readFailed;
                for (int x = 0; x < w; ++x) std::memcpy(&rgba[std::size_t(x) * 4], lut[line[std::size_t(x)]], 4);
                sink.pixels(std::uint32_t(y), 0, 1, std::uint32_t(w), rgba.data());
            }
        }
        return ImagePixelsStatus::ok;
    }

private:
    std::unique_ptr<ImageInput> in_; // giflib keeps a pointer to it
    // Declared after in_ so that it is destroyed first, while the input giflib points to still
    // exists.
    GifHandle gif_;
    int transparent_;
};

} // namespace

ImageOpenResult openGif(ImageInput&& file) {
    // On the heap, so the address given to giflib stays the same when ownership moves to the
    // reader.
    auto in = std::make_unique<ImageInput>(std::move(file));
    int err = 0;
    GifHandle gif(DGifOpen(in.get(), gifRead, &err));
    if (!gif) return {};

    ImageOpenResult noFrame;
    noFrame.status = ImageOpenStatus::noFrame;
    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return noFrame;
        if (type == IMAGE_DESC_RECORD_TYPE) break;
        if (type == TERMINATE_RECORD_TYPE) return noFrame;
        if (type != EXTENSION_RECORD_TYPE) return noFrame;
        int code = 0;
        GifByteType* ext = nullptr;
        if (DGifGetExtension(gif.get(), &code, &ext) != GIF_OK) return noFrame;
        // ext[0] is the sub-block's length and its data starts at ext + 1; a graphic control block
        // needs 4 bytes.
        if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
            GraphicsControlBlock gcb{};
            // The last such block before the image wins; giflib sets -1 when its transparency flag
            // is off, which matches no index.
            if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
        }
        // The remaining sub-blocks must be consumed up to the terminator, where ext becomes null,
        // before the next record type can be read.
        while (ext) {
            if (DGifGetExtensionNext(gif.get(), &ext) != GIF_OK) return noFrame;
        }
    }
    if (DGifGetImageDesc(gif.get()) != GIF_OK) return noFrame;

    ImageOpenResult r;
    r.status = ImageOpenStatus::ok;
    r.width = std::uint32_t(gif->Image.Width < 0 ? 0 : gif->Image.Width);
    r.height = std::uint32_t(gif->Image.Height < 0 ? 0 : gif->Image.Height);
    r.reader = std::make_unique<GifReader>(std::move(in), std::move(gif), transparent);
    return r;
}

} // namespace twk::platform::image
