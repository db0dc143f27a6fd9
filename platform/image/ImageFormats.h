#pragma once
// The decoders behind openImageFrame, one per file format. Each takes the file
// positioned at the start of its window, reads headers up to the first frame's
// size and keeps the input for the pixel pass. All are safe on untrusted input.

#include "platform/ImageDecoder.h"
#include "platform/image/ImageInput.h"

#include <atomic>
#include <cstdint>

namespace twk::platform::image {

ImageOpenResult openPng(ImageInput&& in);
ImageOpenResult openJpeg(ImageInput&& in);
ImageOpenResult openGif(ImageInput&& in);
ImageOpenResult openTiff(ImageInput&& in);
ImageOpenResult openBmp(ImageInput&& in);
ImageOpenResult openIco(ImageInput&& in);

// A device-independent bitmap whose info header starts at the window's start:
// the pixel data of a BMP file (pixelOffset from its file header) or an icon
// image (pixels right after the header and palette, height doubled, AND mask).
ImageOpenResult openDib(ImageInput&& in, bool iconImage, std::uint64_t pixelOffset);

// Pixel runs go to the sink in pieces of this many pixels at most, so that a
// decoder's conversion buffer stays small whatever the picture's width.
inline constexpr std::uint32_t kRunPixels = 4096;

// True once the caller's cancel flag (may be null) is set: a decoder looks before each row.
inline bool cancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// A frame of that size whose file cannot hold the pixel data its header promises.
inline ImageOpenResult truncatedFrame(std::uint32_t width, std::uint32_t height) {
    ImageOpenResult r;
    r.status = ImageOpenStatus::truncated;
    r.width = width;
    r.height = height;
    return r;
}

} // namespace twk::platform::image
