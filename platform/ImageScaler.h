#pragma once
// Resamples a decoded frame while its rows arrive, in place of the Windows
// Imaging Component's Fant scaler: every output pixel is the exact area-weighted
// mean of the source pixels under its footprint, per straight RGBA channel.

#include "platform/ImageDecoder.h"

#include <cstdint>
#include <vector>

namespace twk::platform {

class AreaScaler final : public ImagePixelSink {
public:
    // Prepares a reduction (or enlargement) of a srcW x srcH frame to dstW x dstH.
    // False when a size is 0, the output is wider or taller than 65,536, the
    // source has more than 2^48 pixels, or memory for the sums cannot be had.
    bool init(std::uint32_t srcW, std::uint32_t srcH, std::uint32_t dstW, std::uint32_t dstH);

    // Adds source pixels; runs outside the source frame are clipped away. Any
    // row order; each source pixel should arrive once.
    void pixels(std::uint32_t y, std::uint32_t x, std::uint32_t step, std::uint32_t count,
                const std::uint8_t* rgba) override;

    // The dstW x dstH result, 4 bytes a pixel, rows top first; each channel the
    // mean rounded to nearest. Pixels that never arrived count as (0, 0, 0, 0).
    std::vector<std::uint8_t> result() const;

private:
    std::uint32_t sw_ = 0, sh_ = 0, dw_ = 0, dh_ = 0;
    std::vector<std::uint32_t> firstColumn_; // first output column each source column reaches
    std::vector<std::uint64_t> sums_;        // dh x dw x 4 weighted sums
    std::vector<std::uint64_t> rowPart_;     // one source run reduced across, dw x 4
};

} // namespace twk::platform
