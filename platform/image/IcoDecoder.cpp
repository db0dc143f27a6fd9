// Icons: the image of directory entry 0, either an embedded PNG or a DIB
// with its AND mask.

#include "platform/image/ImageFormats.h"

#include <algorithm>
#include <cstring>

namespace twk::platform::image {

ImageOpenResult openIco(ImageInput&& in) {
    ImageOpenResult noFrame;
    noFrame.status = ImageOpenStatus::noFrame;

    std::uint8_t header[6];
    if (!in.readExact(header, sizeof header) || le16(header) != 0 || le16(header + 2) != 1) return {};
    if (le16(header + 4) == 0) return noFrame;
    std::uint8_t entry[16];
    if (!in.readExact(entry, sizeof entry)) return noFrame;
    const std::uint64_t size = le32(entry + 8);
    const std::uint64_t offset = le32(entry + 12);
    if (offset >= in.size() || size == 0) return noFrame;
    // Some writers overstate the last image's size; the file's end bounds it.
    if (!in.narrow(offset, std::min(size, in.size() - offset))) return noFrame;

    std::uint8_t sig[8] = {};
    const std::size_t got = in.read(sig, sizeof sig);
    if (!in.seek(0)) return noFrame;
    ImageOpenResult r = got == 8 && std::memcmp(sig, "\x89PNG\r\n\x1a\n", 8) == 0 ? openPng(std::move(in))
                                                                                  : openDib(std::move(in), true, 0);
    if (r.status == ImageOpenStatus::notDecodable) return noFrame; // the container is fine, its first image is not
    return r;
}

} // namespace twk::platform::image
