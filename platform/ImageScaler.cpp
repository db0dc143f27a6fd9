#include "platform/ImageScaler.h"

#include <algorithm>
#include <new>

namespace twk::platform {

// Coordinates are scaled so both grids are integral: a source pixel is dw_
// units wide and an output pixel sw_ units (likewise dh_ and sh_ in height).
// Overlaps are then exact integers and an output pixel's weights sum to sw_*sh_.

bool AreaScaler::init(std::uint32_t srcW, std::uint32_t srcH, std::uint32_t dstW, std::uint32_t dstH) {
    if (srcW == 0 || srcH == 0 || dstW == 0 || dstH == 0 || dstW > 65536 || dstH > 65536 ||
        std::uint64_t(srcW) * srcH > (std::uint64_t(1) << 48))
        return false;
    sw_ = srcW;
    sh_ = srcH;
    dw_ = dstW;
    dh_ = dstH;
    try {
        firstColumn_.resize(srcW);
        sums_.assign(std::size_t(dstW) * dstH * 4, 0);
        rowPart_.assign(std::size_t(dstW) * 4, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::uint32_t x = 0; x < srcW; ++x) firstColumn_[x] = std::uint32_t(std::uint64_t(x) * dw_ / sw_);
    return true;
}

void AreaScaler::pixels(std::uint32_t y, std::uint32_t x, std::uint32_t step, std::uint32_t count,
                        const std::uint8_t* rgba) {
    if (y >= sh_ || x >= sw_ || step == 0 || count == 0 || !rgba) return;
    count = std::uint32_t(std::min<std::uint64_t>(count, (sw_ - 1 - x) / step + 1));

    // Across: the run's share of each output column it reaches.
    const std::uint32_t lastX = x + (count - 1) * step;
    const std::uint32_t lo = firstColumn_[x];
    const std::uint32_t hi =
        std::uint32_t(std::min<std::uint64_t>((std::uint64_t(lastX + 1) * dw_ - 1) / sw_, dw_ - 1));
    std::fill(rowPart_.begin() + std::ptrdiff_t(lo) * 4, rowPart_.begin() + std::ptrdiff_t(hi + 1) * 4, 0);
    for (std::uint32_t i = 0; i < count; ++i, rgba += 4) {
        const std::uint32_t sx = x + i * step;
        const std::uint64_t start = std::uint64_t(sx) * dw_;
        const std::uint64_t end = start + dw_;
        for (std::uint32_t X = firstColumn_[sx]; X < dw_ && std::uint64_t(X) * sw_ < end; ++X) {
            const std::uint64_t w = std::min(end, std::uint64_t(X + 1) * sw_) - std::max(start, std::uint64_t(X) * sw_);
            std::uint64_t* p = &rowPart_[std::size_t(X) * 4];
            p[0] += rgba[0] * w;
            p[1] += rgba[1] * w;
            p[2] += rgba[2] * w;
            p[3] += rgba[3] * w;
        }
    }

    // Down: the row's share of each output row it reaches.
    const std::uint64_t top = std::uint64_t(y) * dh_;
    const std::uint64_t bottom = top + dh_;
    for (std::uint32_t Y = std::uint32_t(top / sh_); Y < dh_ && std::uint64_t(Y) * sh_ < bottom; ++Y) {
        const std::uint64_t w = std::min(bottom, std::uint64_t(Y + 1) * sh_) - std::max(top, std::uint64_t(Y) * sh_);
        std::uint64_t* dst = &sums_[(std::size_t(Y) * dw_ + lo) * 4];
        const std::uint64_t* src = &rowPart_[std::size_t(lo) * 4];
        for (std::size_t k = 0, n = std::size_t(hi - lo + 1) * 4; k < n; ++k) dst[k] += src[k] * w;
    }
}

std::vector<std::uint8_t> AreaScaler::result() const {
    std::vector<std::uint8_t> out(sums_.size());
    const std::uint64_t area = std::uint64_t(sw_) * sh_;
    for (std::size_t i = 0; i < sums_.size(); ++i)
        out[i] = std::uint8_t(std::min<std::uint64_t>((2 * sums_[i] + area) / (2 * area), 255));
    return out;
}

} // namespace twk::platform
