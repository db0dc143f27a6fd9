/*
 * Computes one output pixel per call from its coordinates and the caller's data, with no shared
 * state, so pixels can be made in any order or in parallel. texturePixel gets a tone from fbm,
 * which blends hashed lattice values, and maps it to colours through toByte. normalPixel compares
 * the luminance of the eight surrounding pixels. Both wrap at the edges, so their results tile.
 */
#pragma once
// The per-pixel texture and normal-map math of the CUDA kernels, compiled for
// the host as well so the host tests check the very code the kernels run. It
// follows core/Texture.cpp operation for operation; only the normal map's red
// and green are formed as 0.5 - d / len * 0.5, the same value rounded apart.

#include "core/Texture.h"

#include <cmath>
#include <cstdint>

#if defined(__CUDACC__)
// nvcc defines __CUDACC__ and needs both marks to build a function for host and GPU; other
// compilers see an empty macro.
#define TWK_HD __host__ __device__
#else
#define TWK_HD
#endif

namespace twk::texmath {

// The casts to unsigned come before the products because these are meant to wrap, and signed
// overflow is undefined.
TWK_HD inline std::uint32_t hash2(std::int32_t x, std::int32_t y, std::uint32_t s) {
    std::uint32_t h =
        static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u + s * 2246822519u;
    h = h ^ (h >> 13);
    h = h * 1274126177u;
    h = h ^ (h >> 16);
    return h;
}

// Keeps 24 bits, which a float holds exactly; the divisor is 2^24 - 1, so the result spans 0 to 1
// with both ends included.
TWK_HD inline float rnd(std::int32_t x, std::int32_t y, std::uint32_t s) {
    return static_cast<float>(hash2(x, y, s) & 0xFFFFFFu) / 16777215.0f;
}

// C++ remainders take the sign of v: for p = 4, v = -1 gives -1, then 3, while v = 4 gives 0. p
// must be positive.
TWK_HD inline std::int32_t wrapi(std::int32_t v, std::int32_t p) { return ((v % p) + p) % p; }

// Needs at least one octave, or norm stays 0. Three octaves weigh 0.5, 0.25 and 0.125, and
// dividing by their sum 0.875 brings the result back to 0..1. With u = 0.9 and period 4, x is 3.6:
// the cell runs from column 3 to column 4, which wraps to 0, and sx is 1.8 * 0.36 = 0.648.
TWK_HD inline float fbm(float u, float v, std::int32_t period, std::int32_t octaves, std::uint32_t seed) {
    float sum = 0.0f;
    float norm = 0.0f;
    float amp = 0.5f;
    std::int32_t p = period;
    for (std::int32_t o = 0; o < octaves; ++o) {
        const float x = static_cast<float>(p) * u;
        const float y = static_cast<float>(p) * v;
        const std::int32_t xi = static_cast<std::int32_t>(floorf(x));
        const std::int32_t yi = static_cast<std::int32_t>(floorf(y));
        const float fx = x - static_cast<float>(xi);
        const float fy = y - static_cast<float>(yi);
        const float sx = (3.0f - 2.0f * fx) * (fx * fx);
        const float sy = (3.0f - 2.0f * fy) * (fy * fy);
        const std::int32_t x0 = wrapi(xi, p);
        const std::int32_t x1 = wrapi(xi + 1, p);
        const std::int32_t y0 = wrapi(yi, p);
        const std::int32_t y1 = wrapi(yi + 1, p);
        // Each octave gets its own seed, so the same lattice point hashes differently at each
        // scale.
        const std::uint32_t s = seed + static_cast<std::uint32_t>(o);
        const float a = rnd(x0, y0, s);
        const float b = rnd(x1, y0, s);
        const float c = rnd(x0, y1, s);
        const float d = rnd(x1, y1, s);
        const float top = (b - a) * sx + a;
        const float bottom = (d - c) * sx + c;
        const float n = (bottom - top) * sy + top;
        sum = sum + n * amp;
        norm = norm + amp;
        amp = amp * 0.5f;
        // A whole doubling keeps every octave periodic over the texture; period * 2^octaves must
        // fit in an int32.
        p = p * 2;
    }
    return sum / norm;
}

TWK_HD inline std::uint8_t toByte(float lo, float hi, float t) {
    float c = (hi - lo) * t + lo;
    // Written so that a NaN fails both tests and becomes 1, since converting it to an integer
    // would be undefined.
    c = c < 0.0f ? 0.0f : (c < 1.0f ? c : 1.0f);
    return static_cast<std::uint8_t>(c * 255.0f + 0.5f);
}

// Pixel (x, y) of an n x n texture into rgba[0..3].
TWK_HD inline void texturePixel(const noise::Palette& pal, std::int32_t n, std::uint32_t seed, std::int32_t x,
                                std::int32_t y, std::uint8_t* rgba) {
    // Divides by n and not n - 1: for n = 4, u is 0, 0.25, 0.5, 0.75, and the next column would
    // repeat the first.
    const float res = static_cast<float>(n);
    const float u = static_cast<float>(x) / res;
    const float v = static_cast<float>(y) / res;
    float t;
    if (pal.wood != 0) {
        // u * 8 makes eight full sine turns across the texture, a whole number, so the rings meet
        // at the edge. pal.base and pal.octaves are not used here.
        t = sinf((fbm(u, v, 4, 3, seed) * 2.5f + u * 8.0f) * 6.2831855f) * 0.5f + 0.5f;
    } else {
        t = fbm(u, v, pal.base, pal.octaves, seed);
    }
    rgba[0] = toByte(pal.lo[0], pal.hi[0], t);
    rgba[1] = toByte(pal.lo[1], pal.hi[1], t);
    rgba[2] = toByte(pal.lo[2], pal.hi[2], t);
    rgba[3] = 255;
}

// The offset is formed in size_t, since four bytes per pixel exceed an int32 on large images.
TWK_HD inline float luminance(const std::uint8_t* pixels, std::int32_t w, std::int32_t x, std::int32_t y) {
    const std::uint8_t* p =
        pixels + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4u;
    return (0.587f * static_cast<float>(p[1]) + 0.299f * static_cast<float>(p[0]) + 0.114f * static_cast<float>(p[2])) /
           255.0f;
}

// Sobel normal of pixel (x, y) of a w x h RGBA image, neighbours wrapping, into rgba[0..3].
TWK_HD inline void normalPixel(const std::uint8_t* in, std::int32_t w, std::int32_t h, float strength, std::int32_t x,
                               std::int32_t y, std::uint8_t* rgba) {
    const std::int32_t xm = (x - 1 + w) % w;
    const std::int32_t xp = (x + 1) % w;
    const std::int32_t ym = (y - 1 + h) % h;
    const std::int32_t yp = (y + 1) % h;
    const float left = 2.0f * luminance(in, w, xm, y) + luminance(in, w, xm, ym) + luminance(in, w, xm, yp);
    const float right = 2.0f * luminance(in, w, xp, y) + luminance(in, w, xp, ym) + luminance(in, w, xp, yp);
    const float top = 2.0f * luminance(in, w, x, ym) + luminance(in, w, xm, ym) + luminance(in, w, xp, ym);
    const float bottom = 2.0f * luminance(in, w, x, yp) + luminance(in, w, xm, yp) + luminance(in, w, xp, yp);
    // No minus sign here: the subtraction from 0.5 below turns the slope round.
    const float dx = (right - left) * strength;
    const float dy = (bottom - top) * strength;
    const float len = sqrtf(dy * dy + dx * dx + 1.0f);
    // len is at least 1 and no shorter than dx or dy, so no clamp is needed. dx = 1, dy = 0 gives
    // len 1.414 and the bytes 37, 128, 218.
    rgba[0] = static_cast<std::uint8_t>((0.5f - dx / len * 0.5f) * 255.0f + 0.5f);
    rgba[1] = static_cast<std::uint8_t>((0.5f - dy / len * 0.5f) * 255.0f + 0.5f);
    rgba[2] = static_cast<std::uint8_t>((0.5f / len + 0.5f) * 255.0f + 0.5f);
    rgba[3] = 255;
}

} // namespace twk::texmath
