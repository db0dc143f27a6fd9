/*
 * Turns a picture file into a square, opaque RGBA preview. The checks run from cheap to costly:
 * file type and byte size, then the frame's dimensions, and pixels are read only after those pass.
 * The reader feeds its rows straight into an area scaler, so the final loop handles just the
 * fitted picture, which it centres and blends over a checkerboard. Each refusal goes through one
 * helper that sets the message and returns false.
 */
#include "io/ImageDecode.h"

#include "platform/ImageDecoder.h"
#include "platform/ImageScaler.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <system_error>

namespace twk {

namespace {

constexpr std::uintmax_t kMaxFileBytes = 268435456;
constexpr std::uint32_t kMaxSide = 30000;
constexpr std::uint64_t kMaxPixels = 400000000;
constexpr std::uint8_t kPanel[4] = {26, 31, 39, 255};

bool fail(std::string& error, const char* message) {
    error = message;
    return false;
}

} // namespace

bool decodeImageFile(const std::filesystem::path& path, std::int32_t edge, Image& image, std::uint32_t& sourceWidth,
                     std::uint32_t& sourceHeight, std::string& error, const std::atomic<bool>* cancel,
                     const std::function<bool(std::uint32_t, std::uint32_t)>& beforePixels) {
    namespace fs = std::filesystem;
    using platform::ImageOpenStatus;
    using platform::ImagePixelsStatus;

    const std::int32_t e = std::min(std::max(edge, std::int32_t(16)), std::int32_t(1024));

    std::error_code ec;
    if (!fs::is_regular_file(fs::status(path, ec))) return fail(error, "not a file");
    const std::uintmax_t bytes = fs::file_size(path, ec);
    // A size that cannot be read is refused with the same message as one above the limit.
    if (ec || bytes > kMaxFileBytes) return fail(error, "file is too large");

    platform::ImageOpenResult frame = platform::openImageFrame(path);
    if (frame.status == ImageOpenStatus::notDecodable) return fail(error, "cannot decode this image");
    const bool truncated = frame.status == ImageOpenStatus::truncated;
    if (!truncated && (frame.status != ImageOpenStatus::ok || !frame.reader))
        return fail(error, "cannot read the image frame");
    const std::uint32_t w = frame.width;
    const std::uint32_t h = frame.height;
    if (w == 0 || h == 0) return fail(error, "bad image size");
    // The sides alone would allow 900,000,000 pixels, so the product is checked too: 30000 x 13333
    // passes, 30000 x 13334 does not.
    if (w > kMaxSide || h > kMaxSide || std::uint64_t(w) * h > kMaxPixels)
        return fail(error, "image dimensions are too large");
    sourceWidth = w;
    sourceHeight = h;
    // The source size is already stored here, so a caller can still show it for a truncated file.
    if (truncated) return fail(error, "truncated"); // before a pixel is decoded
    if (beforePixels && !beforePixels(w, h)) return fail(error, "not begun");

    // Fit inside the square, enlarging small pictures as well.
    const double s = std::min(double(e) / double(w), double(e) / double(h));
    // For 4000 x 3000 and e = 256, s is 0.064 and the fit is 256 x 192. The floor of 1 matters for
    // thin pictures: 30000 x 10 would round to a height of 0.
    const auto sw = std::int32_t(std::max(1L, std::lround(double(w) * s)));
    const auto sh = std::int32_t(std::max(1L, std::lround(double(h) * s)));

    // A picture much larger than the preview is decoded at a reduced scale where its format
    // offers one, still twice the fitted size so that the scaler averages what it shows.
    std::uint32_t dw = w, dh = h;
    // Must run before the scaler is set up, which takes its input size from dw and dh.
    frame.reader->reduceTo(std::uint32_t(sw) * 2, std::uint32_t(sh) * 2, dw, dh);
    platform::AreaScaler scaler;
    if (!scaler.init(dw, dh, std::uint32_t(sw), std::uint32_t(sh))) return fail(error, "cannot scale the image");
    const ImagePixelsStatus read = frame.reader->readPixels(scaler, cancel);
    switch (read) {
    case ImagePixelsStatus::ok: break;
    case ImagePixelsStatus::cancelled: return fail(error, "cancelled");
    case ImagePixelsStatus::unsupportedLayout: return fail(error, "cannot convert the image");
    case ImagePixelsStatus::tooManyScans: return fail(error, "too many scans");
    case ImagePixelsStatus::overBudget: return fail(error, "too large to decode for its file size");
    case ImagePixelsStatus::readFailed: return fail(error, "cannot read the pixels");
    }

    Image out;
    try {
        const std::vector<std::uint8_t> scaled = scaler.result();
        out.width = e;
        out.height = e;
        out.pixels.resize(std::size_t(e) * std::size_t(e) * 4);
        // A fit of 256 x 192 in 256 gives offY = 32, so rows 32 to 223 hold the picture; an odd
        // leftover row falls at the bottom.
        const std::int32_t offX = (e - sw) / 2;
        const std::int32_t offY = (e - sh) / 2;
        for (std::int32_t y = 0; y < e; ++y) {
            for (std::int32_t x = 0; x < e; ++x) {
                std::uint8_t* o = &out.pixels[(std::size_t(y) * std::size_t(e) + std::size_t(x)) * 4];
                if (x < offX || x >= offX + sw || y < offY || y >= offY + sh) {
                    std::copy(kPanel, kPanel + 4, o);
                    continue;
                }
                const std::uint8_t* p = &scaled[(std::size_t(y - offY) * std::size_t(sw) + std::size_t(x - offX)) * 4];
                const unsigned a = p[3];
                const unsigned grey = ((x / 8 + y / 8) % 2) ? 46u : 36u;
                // Colour weighted by alpha: 200 at alpha 128 over grey 36 gives (25600 + 4572) /
                // 255 = 118.
                for (int c = 0; c < 3; ++c) o[c] = std::uint8_t((p[c] * a + grey * (255u - a)) / 255u);
                o[3] = 255;
            }
        }
    } catch (const std::bad_alloc&) {
        return fail(error, "cannot convert the image");
    }
    // Assigned only once everything has succeeded, so a failure leaves the caller's image
    // untouched.
    image = std::move(out);
    return true;
}

} // namespace twk
