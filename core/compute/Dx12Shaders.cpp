/*
 * Holds the GPU side of the texture and normal-map work as two HLSL texts and hands them out
 * through two accessors. The bake step in core/compute/bake/ShaderBake.cpp passes each text to the
 * shader compiler with the entry point "main", so that name has to stay in both. An edit here
 * reaches the backend only once the baked word arrays are written again.
 */
#include "core/compute/Dx12Shaders.h"

namespace twk {

namespace {

// A dispatch draws one band: v uses y0_ + yy, the row in the whole texture, while Store uses yy
// alone, so the band starts at byte 0 of the buffer. Threads come in blocks of 16 x 16, hence the
// early return: with n_ = 100, seven groups span 112 columns, and x = 100 would otherwise land on
// the next row's first pixel. valueNoise wraps its lattice at p, so the texture tiles. The
// constants are read by position: y0_ is the twelfth word, at byte 44, and reordering the struct
// changes what the caller's words mean.
const char* const kTextureShader = R"hlsl(
struct RootConstants {
    float lo0; float lo1; float lo2;
    float hi0; float hi1; float hi2;
    int base_; int octaves_; int wood_;
    int n_; uint seed_; int y0_; int rows_;
};
// The root constants of register b0, as push constants.
[[vk::push_constant]] ConstantBuffer<RootConstants> rc;
[[vk::binding(0, 0)]] RWByteAddressBuffer outBuf : register(u0);

uint hash2(int x, int y, uint s) {
    uint h = uint(x) * 374761393u + uint(y) * 668265263u + s * 2246822519u;
    h = h ^ (h >> 13);
    h = h * 1274126177u;
    h = h ^ (h >> 16);
    return h;
}

float rnd(int x, int y, uint s) {
    return float(hash2(x, y, s) & 0xFFFFFFu) / 16777215.0;
}

float sm(float f) {
    return (3.0 - 2.0 * f) * (f * f);
}

int wrapi(int v, int p) {
    return ((v % p) + p) % p;
}

float valueNoise(float u, float v, int p, uint s) {
    float x = float(p) * u;
    float y = float(p) * v;
    int xi = int(floor(x));
    int yi = int(floor(y));
    float sx = sm(x - float(xi));
    float sy = sm(y - float(yi));
    int x0 = wrapi(xi, p);
    int x1 = wrapi(xi + 1, p);
    int y0 = wrapi(yi, p);
    int y1 = wrapi(yi + 1, p);
    float a = rnd(x0, y0, s);
    float b = rnd(x1, y0, s);
    float c = rnd(x0, y1, s);
    float d = rnd(x1, y1, s);
    float top = a + (b - a) * sx;
    float bottom = c + (d - c) * sx;
    return top + (bottom - top) * sy;
}

float fbm(float u, float v, int period, int octaves, uint seed) {
    float sum = 0.0;
    float norm = 0.0;
    float amp = 0.5;
    int p = period;
    for (int o = 0; o < octaves; ++o) {
        sum = sum + valueNoise(u, v, p, seed + uint(o)) * amp;
        norm = norm + amp;
        amp = amp * 0.5;
        p = p * 2;
    }
    return sum / norm;
}

uint toByte(float lo, float hi, float t) {
    float c = lo + (hi - lo) * t;
    c = c < 0.0 ? 0.0 : min(1.0, c);
    return uint(c * 255.0 + 0.5);
}

[numthreads(16, 16, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    int x = int(id.x);
    int yy = int(id.y);
    if (x >= rc.n_ || yy >= rc.rows_) return;
    float res = float(rc.n_);
    float u = float(x) / res;
    float v = float(rc.y0_ + yy) / res;
    float t;
    if (rc.wood_ != 0) {
        t = sin((fbm(u, v, 4, 3, rc.seed_) * 2.5 + u * 8.0) * 6.2831855) * 0.5 + 0.5;
    } else {
        t = fbm(u, v, rc.base_, rc.octaves_, rc.seed_);
    }
    uint word = toByte(rc.lo0, rc.hi0, t) | (toByte(rc.lo1, rc.hi1, t) << 8) |
                (toByte(rc.lo2, rc.hi2, t) << 16) | 0xFF000000u;
    outBuf.Store(uint(yy * rc.n_ + x) * 4u, word);
}
)hlsl";

// Adding w or h before the remainder keeps the neighbours of column and row 0 in range, so
// opposite edges meet without a seam. The vector is divided by its length, which is at least 1, so
// each component lies in -1..1 and toUnitByte needs no clamp. A flat area gives 0, 0, 1, stored as
// bytes 128, 128, 255.
const char* const kNormalShader = R"hlsl(
struct RootConstants {
    int w_; int h_; float strength_;
};
// The root constants of register b0, as push constants.
[[vk::push_constant]] ConstantBuffer<RootConstants> rc;
[[vk::binding(0, 0)]] ByteAddressBuffer src : register(t0);
[[vk::binding(1, 0)]] RWByteAddressBuffer dst : register(u0);

float lum(int x, int y) {
    uint p = src.Load(uint(y * rc.w_ + x) * 4u);
    float r = float(p & 0xFFu);
    float g = float((p >> 8) & 0xFFu);
    float b = float((p >> 16) & 0xFFu);
    return (0.299 * r + 0.587 * g + 0.114 * b) / 255.0;
}

uint toUnitByte(float v) {
    return uint((v * 0.5 + 0.5) * 255.0 + 0.5);
}

[numthreads(16, 16, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    int x = int(id.x);
    int y = int(id.y);
    int w = rc.w_;
    int h = rc.h_;
    if (x >= w || y >= h) return;
    int xm = (x - 1 + w) % w;
    int xp = (x + 1) % w;
    int ym = (y - 1 + h) % h;
    int yp = (y + 1) % h;
    float left = lum(xm, ym) + 2.0 * lum(xm, y) + lum(xm, yp);
    float right = lum(xp, ym) + 2.0 * lum(xp, y) + lum(xp, yp);
    float top = lum(xm, ym) + 2.0 * lum(x, ym) + lum(xp, ym);
    float bottom = lum(xm, yp) + 2.0 * lum(x, yp) + lum(xp, yp);
    float dx = -(right - left) * rc.strength_;
    float dy = -(bottom - top) * rc.strength_;
    float len = sqrt(dx * dx + dy * dy + 1.0);
    uint r = toUnitByte(dx / len);
    uint g = toUnitByte(dy / len);
    uint b = uint((1.0 / len * 0.5 + 0.5) * 255.0 + 0.5);
    dst.Store(uint(y * w + x) * 4u, r | (g << 8) | (b << 16) | 0xFF000000u);
}
)hlsl";

} // namespace

const char* textureShaderHlsl() { return kTextureShader; }

const char* normalShaderHlsl() { return kNormalShader; }

} // namespace twk
