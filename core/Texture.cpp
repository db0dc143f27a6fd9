#include "core/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace twk {

namespace {

struct PresetRow {
    const char* name;
    noise::Palette palette;
};

// Table order is the order the preset list is shown in.
const PresetRow kPresets[] = {
    {"concrete", {{0.45f, 0.45f, 0.44f}, {0.65f, 0.65f, 0.63f}, 8, 5, 0}},
    {"asphalt", {{0.10f, 0.10f, 0.11f}, {0.24f, 0.24f, 0.25f}, 32, 4, 0}},
    {"wood", {{0.35f, 0.21f, 0.10f}, {0.60f, 0.40f, 0.20f}, 4, 4, 1}},
    {"rust", {{0.30f, 0.13f, 0.06f}, {0.65f, 0.30f, 0.10f}, 8, 6, 0}},
    {"metal", {{0.55f, 0.57f, 0.60f}, {0.75f, 0.77f, 0.80f}, 16, 3, 0}},
    {"dirt", {{0.25f, 0.17f, 0.10f}, {0.45f, 0.32f, 0.20f}, 8, 6, 0}},
    {"gravel", {{0.35f, 0.34f, 0.32f}, {0.62f, 0.60f, 0.57f}, 32, 3, 0}},
};

constexpr std::int32_t kMinResolution = 4;
constexpr std::int32_t kMaxResolution = 16384;

std::int32_t wrapCoord(std::int32_t v, std::int32_t p) {
    return ((v % p) + p) % p;
}

std::uint8_t colourByte(float lo, float hi, float t) {
    float c = (hi - lo) * t + lo;
    c = c < 0.0f ? 0.0f : std::min(1.0f, c);
    return static_cast<std::uint8_t>(c * 255.0f + 0.5f);
}

std::uint8_t unitToByte(float v) {
    return static_cast<std::uint8_t>((v * 0.5f + 0.5f) * 255.0f + 0.5f);
}

} // namespace

namespace noise {

std::uint32_t latticeHash(std::int32_t x, std::int32_t y, std::uint32_t s) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u +
                      static_cast<std::uint32_t>(y) * 668265263u + s * 2246822519u;
    h = h ^ (h >> 13);
    h = h * 1274126177u;
    h = h ^ (h >> 16);
    return h;
}

float latticeValue(std::int32_t x, std::int32_t y, std::uint32_t s) {
    return static_cast<float>(latticeHash(x, y, s) & 0xFFFFFFu) / 16777215.0f;
}

} // namespace noise

bool paletteForPreset(const std::string& name, noise::Palette& palette) {
    for (const PresetRow& row : kPresets) {
        if (name == row.name) {
            palette = row.palette;
            return true;
        }
    }
    return false;
}

bool TextureParams::isValid(noise::Palette& palette) const {
    const bool known = paletteForPreset(preset, palette);
    return known && resolution >= kMinResolution && resolution <= kMaxResolution;
}

std::vector<std::string> texturePresetNames() {
    std::vector<std::string> names;
    for (const PresetRow& row : kPresets) names.emplace_back(row.name);
    return names;
}

float fbmValueNoise(float u, float v, std::int32_t period, std::int32_t octaves, std::uint32_t seed) {
    float sum = 0.0f;
    float norm = 0.0f;
    float amp = 0.5f;
    std::int32_t p = period;
    for (std::int32_t o = 0; o < octaves; ++o) {
        const float x = static_cast<float>(p) * u;
        const float y = static_cast<float>(p) * v;
        const std::int32_t xi = static_cast<std::int32_t>(std::floor(x));
        const std::int32_t yi = static_cast<std::int32_t>(std::floor(y));
        const float fx = x - static_cast<float>(xi);
        const float fy = y - static_cast<float>(yi);
        const float sx = (3.0f - 2.0f * fx) * (fx * fx);
        const float sy = (3.0f - 2.0f * fy) * (fy * fy);
        const std::int32_t x0 = wrapCoord(xi, p);
        const std::int32_t x1 = wrapCoord(xi + 1, p);
        const std::int32_t y0 = wrapCoord(yi, p);
        const std::int32_t y1 = wrapCoord(yi + 1, p);
        const std::uint32_t s = seed + static_cast<std::uint32_t>(o);
        const float a = noise::latticeValue(x0, y0, s);
        const float b = noise::latticeValue(x1, y0, s);
        const float c = noise::latticeValue(x0, y1, s);
        const float d = noise::latticeValue(x1, y1, s);
        const float top = (b - a) * sx + a;
        const float bottom = (d - c) * sx + c;
        const float n = (bottom - top) * sy + top;
        sum = sum + n * amp;
        norm = norm + amp;
        amp = amp * 0.5f;
        p = p * 2;
    }
    return sum / norm;
}

void textureRowsCpu(const TextureParams& params, Image& image, std::int32_t y0, std::int32_t y1) {
    noise::Palette pal;
    if (!params.isValid(pal)) return;
    const std::int32_t n = params.resolution;
    if (image.width != n || image.height != n) return;
    if (image.pixels.size() != static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * 4u) return;
    if (y0 < 0 || y0 >= y1 || y1 > n) return;

    const float res = static_cast<float>(n);
    for (std::int32_t y = y0; y < y1; ++y) {
        const float v = static_cast<float>(y) / res;
        std::uint8_t* px = image.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(n) * 4u;
        for (std::int32_t x = 0; x < n; ++x, px += 4) {
            const float u = static_cast<float>(x) / res;
            float t;
            if (pal.wood != 0) {
                t = std::sin((fbmValueNoise(u, v, 4, 3, params.seed) * 2.5f + u * 8.0f) * 6.2831855f) * 0.5f +
                    0.5f;
            } else {
                t = fbmValueNoise(u, v, pal.base, pal.octaves, params.seed);
            }
            px[0] = colourByte(pal.lo[0], pal.hi[0], t);
            px[1] = colourByte(pal.lo[1], pal.hi[1], t);
            px[2] = colourByte(pal.lo[2], pal.hi[2], t);
            px[3] = 255;
        }
    }
}

bool renderTextureCpu(const TextureParams& params, Image& image) {
    noise::Palette pal;
    if (!params.isValid(pal)) return false;
    const std::int32_t n = params.resolution;
    image.width = n;
    image.height = n;
    image.pixels.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * 4u, 255);
    textureRowsCpu(params, image, 0, n);
    return true;
}

Image normalMapFromHeight(const Image& height, float strength) {
    Image out;
    out.width = height.width;
    out.height = height.height;
    out.pixels.assign(height.pixels.size(), 255);
    const std::int32_t w = height.width;
    const std::int32_t h = height.height;
    if (w <= 0 || h <= 0) return out;
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    if (height.pixels.size() / 4u != count || height.pixels.size() % 4u != 0) return out;

    // Each pixel's luminance is read nine times; compute it once.
    std::vector<float> lum(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = height.pixels.data() + i * 4u;
        lum[i] = (0.587f * static_cast<float>(p[1]) + 0.299f * static_cast<float>(p[0]) +
                  0.114f * static_cast<float>(p[2])) /
                 255.0f;
    }
    auto L = [&](std::int32_t x, std::int32_t y) {
        return lum[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
    };

    for (std::int32_t y = 0; y < h; ++y) {
        const std::int32_t ym = (y - 1 + h) % h;
        const std::int32_t yp = (y + 1) % h;
        for (std::int32_t x = 0; x < w; ++x) {
            const std::int32_t xm = (x - 1 + w) % w;
            const std::int32_t xp = (x + 1) % w;
            const float left = 2.0f * L(xm, y) + L(xm, ym) + L(xm, yp);
            const float right = 2.0f * L(xp, y) + L(xp, ym) + L(xp, yp);
            const float top = 2.0f * L(x, ym) + L(xm, ym) + L(xp, ym);
            const float bottom = 2.0f * L(x, yp) + L(xm, yp) + L(xp, yp);
            const float dx = -(right - left) * strength;
            const float dy = -(bottom - top) * strength;
            const float len = std::sqrt(dy * dy + dx * dx + 1.0f);
            std::uint8_t* o = out.pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                                   static_cast<std::size_t>(x)) * 4u;
            o[0] = unitToByte(dx / len);
            o[1] = unitToByte(dy / len);
            o[2] = static_cast<std::uint8_t>((0.5f / len + 0.5f) * 255.0f + 0.5f);
            o[3] = 255;
        }
    }
    return out;
}

} // namespace twk
