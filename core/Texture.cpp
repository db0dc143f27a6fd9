// Index of this file
// Textures and normal maps on the CPU. The reference rules are the per-pixel
// formulas: texmath::fbm and texmath::texturePixel (core/compute/TextureMath.h,
// which the CUDA kernels and fbmValueNoise use) and bench/References.cpp's
// referenceTexture and referenceNormalMap. The fast paths here give their bytes:
//   RowNoise, textureRowsCpu   whole rows, column and row terms computed once, the
//                              lattice values once per run of pixels in a cell
//   normalMapFromHeight        luminance computed once per row (three rows and the
//                              first one held), the wrapping columns apart from the
//                              ones between
// The dx12 and CUDA backends must match these bytes as well.
//   After a change: tests/core/TextureTest.cpp (ExactPixels, RowRangesCompose,
//   NormalMap.ExactPixelsOfTextures, DefaultConcreteAndNormalMapDigests),
//   Dx12.TexturesAndNormalMapsMatchTheCpu, CudaHostMath.TexturesAndNormalMapsMatchTheCpu,
//   Bench.TinyRun (ours against the references), and
//   twk_bench --benchmark_filter='texture_concrete|normal_map' before and after.

#include "core/Texture.h"

#include "core/compute/ComputeBackend.h"
#include "core/compute/TextureMath.h"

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

std::int32_t wrapCoord(std::int32_t v, std::int32_t p) { return texmath::wrapi(v, p); }

// span is hi - lo, taken once per palette: the same float for every pixel.
std::uint8_t colourByte(float lo, float span, float t) {
    float c = span * t + lo;
    c = c < 0.0f ? 0.0f : std::min(1.0f, c);
    return static_cast<std::uint8_t>(c * 255.0f + 0.5f);
}

std::uint8_t unitToByte(float v) { return static_cast<std::uint8_t>((v * 0.5f + 0.5f) * 255.0f + 0.5f); }

// fbmValueNoise for whole rows of a res x res image, value for value. What
// depends only on the column (u, the cell xi and its weight sx, per octave) is
// computed once per call, what depends only on the row once per row, and the
// four lattice values of a cell once per run of pixels in that cell, instead of
// for every pixel. Each pixel still goes through the same float operations in
// the same order: b - a of a cell is the same float for every pixel of it, and
// the octaves add up per pixel in octave order.
class RowNoise {
public:
    RowNoise(std::int32_t res, std::int32_t period, std::int32_t octaves, std::uint32_t seed)
        : res_(res), octaves_(octaves), seed_(seed), u_(static_cast<std::size_t>(res)),
          cell_(static_cast<std::size_t>(res) * static_cast<std::size_t>(octaves)), weight_(cell_.size()),
          period_(static_cast<std::size_t>(octaves)), amp_(period_.size()) {
        const float r = static_cast<float>(res);
        for (std::int32_t x = 0; x < res; ++x) u_[static_cast<std::size_t>(x)] = static_cast<float>(x) / r;
        float amp = 0.5f;
        float norm = 0.0f;
        std::int32_t p = period;
        for (std::int32_t o = 0; o < octaves; ++o) {
            period_[static_cast<std::size_t>(o)] = p;
            amp_[static_cast<std::size_t>(o)] = amp;
            for (std::int32_t x = 0; x < res; ++x) {
                const float xf = static_cast<float>(p) * u_[static_cast<std::size_t>(x)];
                const std::int32_t xi = static_cast<std::int32_t>(std::floor(xf));
                const float fx = xf - static_cast<float>(xi);
                const std::size_t k =
                    static_cast<std::size_t>(o) * static_cast<std::size_t>(res) + static_cast<std::size_t>(x);
                cell_[k] = xi;
                weight_[k] = (3.0f - 2.0f * fx) * (fx * fx);
            }
            norm = norm + amp;
            amp = amp * 0.5f;
            p = p * 2;
        }
        norm_ = norm;
    }

    float u(std::int32_t x) const { return u_[static_cast<std::size_t>(x)]; }

    // The noise of every pixel of the row at v, into out[0, res).
    void row(float v, float* out) const {
        for (std::int32_t x = 0; x < res_; ++x) out[x] = 0.0f;
        for (std::int32_t o = 0; o < octaves_; ++o) {
            const std::int32_t p = period_[static_cast<std::size_t>(o)];
            const float amp = amp_[static_cast<std::size_t>(o)];
            const float yf = static_cast<float>(p) * v;
            const std::int32_t yi = static_cast<std::int32_t>(std::floor(yf));
            const float fy = yf - static_cast<float>(yi);
            const float sy = (3.0f - 2.0f * fy) * (fy * fy);
            const std::int32_t ya = wrapCoord(yi, p);
            const std::int32_t yb = wrapCoord(yi + 1, p);
            const std::uint32_t s = seed_ + static_cast<std::uint32_t>(o);
            const std::int32_t* cells = cell_.data() + static_cast<std::size_t>(o) * static_cast<std::size_t>(res_);
            const float* weights = weight_.data() + static_cast<std::size_t>(o) * static_cast<std::size_t>(res_);
            std::int32_t x = 0;
            while (x < res_) {
                // One run of columns in the same cell shares its lattice values.
                const std::int32_t xi = cells[x];
                const std::int32_t xa = wrapCoord(xi, p);
                const std::int32_t xb = wrapCoord(xi + 1, p);
                const float a = noise::latticeValue(xa, ya, s);
                const float b = noise::latticeValue(xb, ya, s);
                const float c = noise::latticeValue(xa, yb, s);
                const float d = noise::latticeValue(xb, yb, s);
                const float ba = b - a;
                const float dc = d - c;
                std::int32_t end = x + 1;
                while (end < res_ && cells[end] == xi) ++end;
                for (; x < end; ++x) {
                    const float sx = weights[x];
                    const float top = ba * sx + a;
                    const float bottom = dc * sx + c;
                    const float n = (bottom - top) * sy + top;
                    out[x] = out[x] + n * amp;
                }
            }
        }
        for (std::int32_t x = 0; x < res_; ++x) out[x] = out[x] / norm_;
    }

private:
    std::int32_t res_;
    std::int32_t octaves_;
    std::uint32_t seed_;
    std::vector<float> u_;           // x / res per column
    std::vector<std::int32_t> cell_; // floor(period * u), per octave and column
    std::vector<float> weight_;      // the smoothstep weight sx, per octave and column
    std::vector<std::int32_t> period_;
    std::vector<float> amp_;
    float norm_ = 0.0f;
};

} // namespace

namespace noise {

std::uint32_t latticeHash(std::int32_t x, std::int32_t y, std::uint32_t s) { return texmath::hash2(x, y, s); }

float latticeValue(std::int32_t x, std::int32_t y, std::uint32_t s) { return texmath::rnd(x, y, s); }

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
    // One formula for the CPU, the kernels and the tests.
    return texmath::fbm(u, v, period, octaves, seed);
}

void textureRowsCpu(const TextureParams& params, Image& image, std::int32_t y0, std::int32_t y1) {
    noise::Palette pal;
    if (!textureRowsRequestValid(params, image, y0, y1, pal) || y0 >= y1) return;
    const std::int32_t n = params.resolution;

    const bool wood = pal.wood != 0;
    const RowNoise noise(n, wood ? 4 : pal.base, wood ? 3 : pal.octaves, params.seed);
    const float res = static_cast<float>(n);
    const float span[3] = {pal.hi[0] - pal.lo[0], pal.hi[1] - pal.lo[1], pal.hi[2] - pal.lo[2]};
    std::vector<float> t(static_cast<std::size_t>(n));
    for (std::int32_t y = y0; y < y1; ++y) {
        const float v = static_cast<float>(y) / res;
        noise.row(v, t.data());
        if (wood) {
            for (std::int32_t x = 0; x < n; ++x) {
                const std::size_t i = static_cast<std::size_t>(x);
                t[i] = std::sin((t[i] * 2.5f + noise.u(x) * 8.0f) * 6.2831855f) * 0.5f + 0.5f;
            }
        }
        std::uint8_t* px = image.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(n) * 4u;
        for (std::int32_t x = 0; x < n; ++x, px += 4) {
            const float tx = t[static_cast<std::size_t>(x)];
            px[0] = colourByte(pal.lo[0], span[0], tx);
            px[1] = colourByte(pal.lo[1], span[1], tx);
            px[2] = colourByte(pal.lo[2], span[2], tx);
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

    // Each pixel's luminance is read nine times: it is computed once per row, into the rows
    // above, at and below the one being made (and the first row, where the last one's wraps
    // to), never into a plane as large as the image.
    const std::size_t wz = static_cast<std::size_t>(w);
    auto luminanceRow = [&height, wz](std::int32_t y, float* dst) {
        const std::uint8_t* p = height.pixels.data() + static_cast<std::size_t>(y) * wz * 4u;
        for (std::size_t x = 0; x < wz; ++x, p += 4)
            dst[x] = (0.587f * static_cast<float>(p[1]) + 0.299f * static_cast<float>(p[0]) +
                      0.114f * static_cast<float>(p[2])) /
                     255.0f;
    };
    // One pixel from its own and its neighbours' columns in the rows above (m),
    // at (c) and below (p); the float operations are the formula's, in its order.
    auto pixel = [strength](const float* m, const float* c, const float* p, std::size_t xm, std::size_t x,
                            std::size_t xp, std::uint8_t* o) {
        const float left = 2.0f * c[xm] + m[xm] + p[xm];
        const float right = 2.0f * c[xp] + m[xp] + p[xp];
        const float top = 2.0f * m[x] + m[xm] + m[xp];
        const float bottom = 2.0f * p[x] + p[xm] + p[xp];
        const float dx = -(right - left) * strength;
        const float dy = -(bottom - top) * strength;
        const float len = std::sqrt(dy * dy + dx * dx + 1.0f);
        o[0] = unitToByte(dx / len);
        o[1] = unitToByte(dy / len);
        o[2] = static_cast<std::uint8_t>((0.5f / len + 0.5f) * 255.0f + 0.5f);
        o[3] = 255;
    };

    std::vector<float> rows(wz * 4u);
    float* first = rows.data() + 3u * wz;
    float* m = rows.data();
    float* c = rows.data() + wz;
    float* p = rows.data() + 2u * wz;
    luminanceRow(0, first);
    luminanceRow(h - 1, m);
    std::copy(first, first + wz, c);
    for (std::int32_t y = 0; y < h; ++y) {
        const std::int32_t yp = (y + 1) % h;
        const float* below = yp == 0 ? first : p;
        if (yp != 0) luminanceRow(yp, p);
        std::uint8_t* row = out.pixels.data() + static_cast<std::size_t>(y) * wz * 4u;
        // The first and last columns wrap; the columns between need no wrapping.
        pixel(m, c, below, wz - 1, 0, wz > 1 ? 1 : 0, row);
        for (std::size_t x = 1; x + 1 < wz; ++x) pixel(m, c, below, x - 1, x, x + 1, row + x * 4u);
        if (wz > 1) pixel(m, c, below, wz - 2, wz - 1, 0, row + (wz - 1) * 4u);
        // The row below becomes the current one, the current one the row above.
        std::swap(m, c);
        std::swap(c, p);
    }
    return out;
}

} // namespace twk
