/*
 * Reduces a list of meshes to totals and an extent, or rasterises them in software into a small
 * RGBA image. Both public functions take their bounds from finiteBounds, so the reported size and
 * the fitted view rest on the same points. The renderer turns each triangle into sample
 * coordinates, shades it with one flat colour and tests it against a depth buffer at twice the
 * output resolution. A last pass averages the samples into pixels, and when no finite point exists
 * it averages plain background.
 */
#include "io/MeshPreview.h"

#include "core/VecMath.h"

#include <algorithm>
#include <cmath>

namespace twk {

namespace {

// Seeds the maxima of the bounds and the depth buffer, where a larger z is nearer, so an untouched
// sample counts as farthest.
constexpr float kLowest = -3.4028235e38f;
constexpr float kHighest = 3.4028235e38f;
constexpr std::uint8_t kBackground[3] = {26, 31, 39};

bool isFinite(const Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Bounds of the finite positions; false when there is none.
bool finiteBounds(const std::vector<Mesh>& meshes, Vec3& lo, Vec3& hi) {
    // Starts inverted so that the first finite point replaces both ends. Without one, lo stays
    // above hi, so callers must test the result before using them.
    lo = {kHighest, kHighest, kHighest};
    hi = {kLowest, kLowest, kLowest};
    bool any = false;
    for (const Mesh& mesh : meshes) {
        for (const Vec3& p : mesh.positions) {
            if (!isFinite(p)) continue;
            any = true;
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
    }
    return any;
}

Vec3 normalised(const Vec3& v) { return normalizedOrUp(v, 1e-20f); }

// Clamping comes before the cast because converting an out-of-range float to an 8-bit integer is
// undefined. The fraction is dropped: 66.88 gives 66.
std::uint8_t channel(float v) { return std::uint8_t(std::clamp(v, 0.0f, 255.0f)); }

} // namespace

MeshSummary summarizeMeshes(const std::vector<Mesh>& meshes) {
    MeshSummary s;
    s.meshCount = meshes.size();
    for (const Mesh& mesh : meshes) {
        s.vertexCount += mesh.positions.size();
        // Leftover indices are dropped per mesh: 7 indices count as 2 triangles.
        s.triangleCount += mesh.indices.size() / 3;
    }
    Vec3 lo, hi;
    s.hasPoints = finiteBounds(meshes, lo, hi);
    if (s.hasPoints) s.size = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
    return s;
}

Image renderMeshPreview(const std::vector<Mesh>& meshes, std::int32_t size) {
    const std::int32_t e = std::min(std::max(size, std::int32_t(16)), std::int32_t(1024));
    const std::int32_t S = 2 * e;
    const float half = float(S) * 0.5f;
    const std::size_t samples = std::size_t(S) * std::size_t(S);
    std::vector<float> depth(samples, kLowest);
    std::vector<std::uint8_t> colour(samples * 3);
    for (std::size_t i = 0; i < samples; ++i) std::copy(kBackground, kBackground + 3, &colour[i * 3]);

    Vec3 lo, hi;
    if (finiteBounds(meshes, lo, hi)) {
        const Vec3 m{(hi.x + lo.x) * 0.5f, (hi.y + lo.y) * 0.5f, (hi.z + lo.z) * 0.5f};
        const Vec3 d{hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
        const float r = 0.5f * length(d);
        // The box's half diagonal r maps to 0.46 of the width, so no rotation can push the box out
        // of the picture. With e = 256, S is 512 and the radius 235.5 samples around centre 256.
        // The floor keeps a single point from dividing by zero.
        const float k = float(S) * 0.46f / std::max(r, 1e-6f);
        const float ca = std::cos(0.62f), sa = std::sin(0.62f);
        const float cb = std::cos(0.45f), sb = std::sin(0.45f);
        const Vec3 key = normalised({0.4f, 0.7f, 0.6f});
        const Vec3 fill = normalised({-0.6f, 0.1f, 0.5f});

        for (const Mesh& mesh : meshes) {
            const std::size_t n = mesh.positions.size();
            // Written as t + 3 <= size because size - 3 would wrap around for a mesh with fewer
            // than three indices.
            for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) {
                const std::uint32_t idx[3] = {mesh.indices[t], mesh.indices[t + 1], mesh.indices[t + 2]};
                if (idx[0] >= n || idx[1] >= n || idx[2] >= n) continue;
                float x[3], y[3], z[3];
                for (int c = 0; c < 3; ++c) {
                    const Vec3& p = mesh.positions[idx[c]];
                    const float dx = p.x - m.x, dy = p.y - m.y, dz = p.z - m.z;
                    const float xr = ca * dx + sa * dz;
                    const float zr = ca * dz - sa * dx;
                    x[c] = half + k * xr;
                    y[c] = half - k * (cb * dy - sb * zr);
                    z[c] = sb * dy + cb * zr; // model units: depth is not scaled by k
                }
                // One NaN or infinity among the nine values makes the sum non-finite, so a single
                // test covers them all.
                if (!std::isfinite(x[0] + x[1] + x[2] + y[0] + y[1] + y[2] + z[0] + z[1] + z[2])) continue;

                // Screen y runs down, so it is negated to keep the normal right-handed.
                const Vec3 e1{x[1] - x[0], -(y[1] - y[0]), z[1] - z[0]};
                const Vec3 e2{x[2] - x[0], -(y[2] - y[0]), z[2] - z[0]};
                Vec3 nrm = normalised(cross(e1, e2));
                if (nrm.z < 0.0f) nrm = {-nrm.x, -nrm.y, -nrm.z}; // lit from whichever side faces the viewer
                const float s = std::clamp(
                    0.28f + 0.62f * std::max(dot(nrm, key), 0.0f) + 0.25f * std::max(dot(nrm, fill), 0.0f), 0.0f, 1.0f);
                const std::uint8_t rgb[3] = {channel(12.0f + 196.0f * s), channel(12.0f + 206.0f * s),
                                             channel(14.0f + 222.0f * s)};

                // Twice the signed area. Its sign follows the winding, and dividing by it below
                // makes inside weights positive for both windings.
                const float area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
                if (std::fabs(area) < 1e-8f) continue;
                // Clamp in float first: a far-off corner must not overflow an int.
                const float c0 = std::max(0.0f, std::floor(std::min({x[0], x[1], x[2]})));
                const float c1 = std::min(float(S - 1), std::ceil(std::max({x[0], x[1], x[2]})));
                const float r0 = std::max(0.0f, std::floor(std::min({y[0], y[1], y[2]})));
                const float r1 = std::min(float(S - 1), std::ceil(std::max({y[0], y[1], y[2]})));
                // Passing this puts all four limits within 0 to S - 1, which the integer casts and
                // buffer indices below depend on.
                if (c0 > c1 || r0 > r1) continue;
                for (auto j = std::int32_t(r0); j <= std::int32_t(r1); ++j) {
                    const float py = float(j) + 0.5f;
                    for (auto i = std::int32_t(c0); i <= std::int32_t(c1); ++i) {
                        const float px = float(i) + 0.5f;
                        // Barycentric weights at the sample centre. Corners (0,0), (4,0), (0,4)
                        // have area 16, and centre (0.5, 0.5) gets 0.75, 0.125 and 0.125.
                        const float w0 = ((x[1] - px) * (y[2] - py) - (x[2] - px) * (y[1] - py)) / area;
                        const float w1 = ((x[2] - px) * (y[0] - py) - (x[0] - px) * (y[2] - py)) / area;
                        const float w2 = 1.0f - w0 - w1;
                        // The small tolerance keeps rounding from leaving pinholes along edges
                        // shared by two triangles.
                        if (w0 < -1e-4f || w1 < -1e-4f || w2 < -1e-4f) continue;
                        const float zs = w0 * z[0] + w1 * z[1] + w2 * z[2];
                        const std::size_t at = std::size_t(j) * std::size_t(S) + std::size_t(i);
                        if (depth[at] >= zs) continue; // nearer or equal: the earlier triangle stays
                        depth[at] = zs;
                        std::copy(rgb, rgb + 3, &colour[at * 3]);
                    }
                }
            }
        }
    }

    Image out;
    out.width = e;
    out.height = e;
    out.pixels.resize(std::size_t(e) * std::size_t(e) * 4);
    for (std::int32_t y = 0; y < e; ++y) {
        for (std::int32_t x = 0; x < e; ++x) {
            // Offsets of the 2 x 2 block's upper and lower left samples. With S = 32, pixel (3, 1)
            // has a = (2 * 32 + 6) * 3 = 210 and b = 306.
            const std::size_t a = (std::size_t(2 * y) * std::size_t(S) + std::size_t(2 * x)) * 3;
            const std::size_t b = a + std::size_t(S) * 3;
            std::uint8_t* o = &out.pixels[(std::size_t(y) * std::size_t(e) + std::size_t(x)) * 4];
            for (int c = 0; c < 3; ++c)
                o[c] = std::uint8_t((colour[a + c] + colour[a + 3 + c] + colour[b + c] + colour[b + 3 + c]) >> 2);
            o[3] = 255;
        }
    }
    return out;
}

} // namespace twk
