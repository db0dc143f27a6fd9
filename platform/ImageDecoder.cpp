/*
 * Matches a file's first eight bytes against known signatures and moves the open input into the
 * matching decoder; failures and unknown signatures return the default `notDecodable`.
 */
#include "platform/ImageDecoder.h"

#include "platform/image/ImageFormats.h"

#include <cstring>

namespace twk::platform {

namespace {

// `n` is explicit because some signatures contain NUL bytes; a file shorter than the signature
// never matches.
bool startsWith(const std::uint8_t* head, std::size_t got, const char* magic, std::size_t n) {
    return got >= n && std::memcmp(head, magic, n) == 0;
}

} // namespace

ImageOpenResult openImageFrame(const std::filesystem::path& path) {
    using namespace image;
    ImageInput in;
    if (!in.open(path)) return {};
    std::uint8_t head[8] = {};
    const std::size_t got = in.read(head, sizeof head);
    // Undoes the read above, so the decoder receives the input at byte 0.
    if (!in.seek(0)) return {};

    if (startsWith(head, got, "\x89PNG\r\n\x1a\n", 8)) return openPng(std::move(in));
    if (startsWith(head, got, "\xff\xd8\xff", 3)) return openJpeg(std::move(in));
    if (startsWith(head, got, "GIF87a", 6) || startsWith(head, got, "GIF89a", 6)) return openGif(std::move(in));
    // Both byte orders, each as classic TIFF (42, '*') and BigTIFF (43, '+').
    if (startsWith(head, got, "II*\0", 4) || startsWith(head, got, "MM\0*", 4) || startsWith(head, got, "II+\0", 4) ||
        startsWith(head, got, "MM\0+", 4))
        return openTiff(std::move(in));
    if (startsWith(head, got, "BM", 2)) return openBmp(std::move(in));
    if (startsWith(head, got, "\0\0\1\0", 4)) return openIco(std::move(in));
    return {};
}

} // namespace twk::platform
