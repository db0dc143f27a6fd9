// Index of this file
// The glTF reader walks the node tree (visitGltfNode) and turns each triangle
// primitive into one world-space mesh (addPrimitive). Its arrays are filled by
// per-element reference rules and by vector loops that must give the same bits.
//   Reference rules (any component type, through forEachAccessorElement)
//     transformPoints          points into world space, folded into the bounds
//     transformNormals         normals by the upper 3x3, normalizedOr with 1e-8
//     flipUvs (its last loop)  v becomes 1 - v
//     fillIndices (last case)  indices through the float step, gltfFloatIndex
//     countDegenerate (last loop)  lengthSquared(triangleCross(...)) < 1e-18
//   Fast paths, taken for float data as stored (isStoredFloat) and packed indices
//     transformStoredFloatPoints, transformStoredFloatNormals, flipUvs: four at a time (TWK_SSE2)
//     fillIndices: uint32, uint16 and uint8 indices copied; countDegenerate: four triangles at a time
//     appendInBlocks, appendIndices: the staging blocks every path fills
//   Vector code is guarded by core/Simd.h with a plain fallback beside it.
//   After a change: GltfRead.VectorLoopsGiveThePerElementResults in tests/io/GltfReadTest.cpp,
//   the rest of that file and GltfLoadTest.cpp, the io tests of a TWK_NO_SIMD=1 build, and
//   twk_bench --benchmark_filter='glb_read' before and after on the same build.

#include "io/GltfReader.h"

#include "core/Simd.h"
#include "core/VecMath.h"
#include "io/GltfDocument.h"
#include "io/JsonNumbers.h"
#include "platform/Memory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace twk {

namespace {

using gltf::kOutOfMemory;

// Column-major: element 4 * column + row; 12, 13, 14 hold the translation.
struct Mat4 {
    float m[16];
};

constexpr Mat4 kIdentity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

using gltf::decimal;

// An element used as an index: truncated; anything but a number counts as 0.
std::int32_t indexOf(const JsonValue& value) { return value.kind == JsonKind::Number ? gltfIndex(value.number) : 0; }

bool isString(const JsonValue* value) { return value != nullptr && value->kind == JsonKind::String; }

// Bytes of a string member, 0 for anything else.
std::uint64_t textSize(const JsonValue* value) { return isString(value) ? value->text.size() : 0; }

float floatOf(const JsonValue& value) { return value.kind == JsonKind::Number ? jsonToFloat(value.number) : 0.0f; }

bool inRange(std::int32_t index, const JsonValue* array) {
    return array != nullptr && index >= 0 && static_cast<std::size_t>(index) < array->items.size();
}

Mat4 localMatrix(const JsonValue& node) {
    Mat4 l{};
    const JsonValue* matrix = findArray(node, "matrix");
    if (matrix != nullptr && matrix->items.size() == 16) {
        for (int i = 0; i < 16; ++i) l.m[i] = floatOf(matrix->items[static_cast<std::size_t>(i)]);
        return l;
    }
    float t[3] = {0.0f, 0.0f, 0.0f};
    float q[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float s[3] = {1.0f, 1.0f, 1.0f};
    if (const JsonValue* a = findArray(node, "translation"); a != nullptr && a->items.size() == 3)
        for (int i = 0; i < 3; ++i) t[i] = floatOf(a->items[static_cast<std::size_t>(i)]);
    if (const JsonValue* a = findArray(node, "rotation"); a != nullptr && a->items.size() == 4)
        for (int i = 0; i < 4; ++i) q[i] = floatOf(a->items[static_cast<std::size_t>(i)]);
    if (const JsonValue* a = findArray(node, "scale"); a != nullptr && a->items.size() == 3)
        for (int i = 0; i < 3; ++i) s[i] = floatOf(a->items[static_cast<std::size_t>(i)]);
    // The quaternion is used as stored, not normalised.
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    l.m[0] = (1.0f - 2.0f * (y * y + z * z)) * s[0];
    l.m[1] = 2.0f * (x * y + z * w) * s[0];
    l.m[2] = 2.0f * (x * z - y * w) * s[0];
    l.m[3] = 0.0f;
    l.m[4] = 2.0f * (x * y - z * w) * s[1];
    l.m[5] = (1.0f - 2.0f * (x * x + z * z)) * s[1];
    l.m[6] = 2.0f * (y * z + x * w) * s[1];
    l.m[7] = 0.0f;
    l.m[8] = 2.0f * (x * z + y * w) * s[2];
    l.m[9] = 2.0f * (y * z - x * w) * s[2];
    l.m[10] = (1.0f - 2.0f * (x * x + y * y)) * s[2];
    l.m[11] = 0.0f;
    l.m[12] = t[0];
    l.m[13] = t[1];
    l.m[14] = t[2];
    l.m[15] = 1.0f;
    return l;
}

Mat4 multiply(const Mat4& p, const Mat4& l) {
    Mat4 w{};
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            w.m[c * 4 + r] = p.m[r] * l.m[c * 4] + p.m[4 + r] * l.m[c * 4 + 1] + p.m[8 + r] * l.m[c * 4 + 2] +
                             p.m[12 + r] * l.m[c * 4 + 3];
        }
    }
    return w;
}

struct Walk {
    GltfDocument& doc;
    GltfReport& report;
    std::vector<Mesh>& out;
    const JsonValue* nodes = nullptr;
    const JsonValue* meshes = nullptr;
    const JsonValue* materials = nullptr;
    std::vector<std::uint8_t> onPath; // nodes from the root down to the current one
    std::uint64_t work = 0;           // node visits and primitive instances so far
    std::uint64_t meshBytes = 0;      // meshes produced so far
    std::uint64_t nameBytes = 0;      // node names listed in the report so far (messages: doc)
    bool stopped = false;             // a limit was hit: nothing more is visited
};

void stopWith(Walk& w, const std::string& message) {
    w.doc.addError(message);
    w.stopped = true;
}

// What a read produces has a budget, so that a small file whose nodes all instance one
// large accessor, or meet one long name again and again, cannot grow the process
// without bound: meshes (vertices, arrays, names) and the report's texts each their own.
// Stops the walk before `bytes` more (and `vertices` more) would pass it; otherwise
// counts them.
bool spendMeshes(Walk& w, std::uint64_t bytes, std::uint64_t vertices) {
    if (bytes > kGltfMaxOutputBytes - w.meshBytes ||
        vertices > kGltfMaxVertices - std::min(w.report.vertices, kGltfMaxVertices)) {
        stopWith(w, "the file's meshes are too large to read (limit " + std::to_string(kGltfMaxVertices) +
                        " vertices or " + std::to_string(kGltfMaxOutputBytes) + " bytes)");
        return false;
    }
    w.meshBytes += bytes;
    return true;
}

bool spendReport(Walk& w, std::uint64_t bytes) {
    const std::uint64_t used = w.nameBytes + w.doc.messageBytes;
    if (used > kGltfMaxReportBytes || bytes > kGltfMaxReportBytes - used) {
        stopWith(w, "the file's names and messages are too large to read (limit " +
                        std::to_string(kGltfMaxReportBytes) + " bytes)");
        return false;
    }
    w.nameBytes += bytes;
    return true;
}

// Node visits and primitive instances share one budget, so neither a fan of
// repeated children nor a long primitive list under it can run away. The messages
// added since the last step count here too.
bool spendWork(Walk& w) {
    if (w.doc.cancel != nullptr && w.doc.cancel->load(std::memory_order_relaxed)) {
        stopWith(w, "cancelled");
        return false;
    }
    if (++w.work > kGltfMaxNodeVisits) {
        stopWith(w, "node hierarchy is too large");
        return false;
    }
    return spendReport(w, 0);
}

// ---- Mesh arrays ----
// Each array is reserved once and filled block by block through a staging
// block that stays in the first-level cache. Resizing it first would zero every
// byte in a pass of its own, only for the next pass to overwrite them.

constexpr std::size_t kVertexBlock = 1024; // points, normals or uvs per block
constexpr std::size_t kIndexBlock = 3072;  // indices per block: whole triangles

// Huge pages from one whole huge page on: the arrays are written once, at once.
template <class T>
void reserveArray(std::vector<T>& array, std::size_t count) {
    platform::reserveWithHugePages(array, count, platform::kHugePageBytes);
}

// The loops walk the file's bytes and the new arrays front to back, and ask
// for the memory they reach a little later themselves: measured here, that is
// far faster than leaving the streams to the hardware prefetcher (which stops
// at every 4 KiB page). A prefetch is only a hint; it never faults.
constexpr std::uintptr_t kPrefetchAhead = 1024;

inline void prefetch(const void* p, std::uintptr_t ahead = 0) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) + ahead));
}

// The elements [first, first + count) of an opened accessor, as an accessor of their own.
GltfAccessorView slice(const GltfAccessorView& view, std::uint64_t first, std::uint64_t count) {
    GltfAccessorView part = view;
    if (part.data != nullptr) part.data += first * view.stride;
    part.count = count;
    return part;
}

// Float components read as they are stored, which the tight loops below do.
bool isStoredFloat(const GltfAccessorView& view) { return view.componentType == gltf::kFloat && view.data != nullptr; }

// Fills a staging block for every slice of `view` with fill(part, block,
// landing), which returns how many elements it made (landing: where block[0]
// will be copied to, for prefetching); appends them to `out`, whose capacity
// must hold them all. False as soon as fill made fewer than asked (what it made
// is appended).
template <class T, class Fill>
bool appendInBlocks(const GltfAccessorView& view, std::vector<T>& out, Fill&& fill) {
    T block[kVertexBlock];
    for (std::uint64_t first = 0; first < view.count; first += kVertexBlock) {
        const std::uint64_t count = std::min<std::uint64_t>(kVertexBlock, view.count - first);
        const std::size_t made = fill(slice(view, first, count), block, out.data() + out.size());
        out.insert(out.end(), block, block + made);
        if (made < count) return false;
    }
    return true;
}

// ---- Four at a time ----
// The vector loops hold four points in three registers, x, y and z of one
// point per lane, and do in each lane the scalar code's float operations in
// the scalar code's order. A packed IEEE operation rounds every lane exactly as
// the scalar instruction rounds one value, so the results are the same bits.

#if TWK_SSE2
// The three floats at p in lanes 0-2, lane 3 zero; reads exactly 12 bytes.
inline __m128 load3(const std::uint8_t* p) {
    float z;
    std::memcpy(&z, p + 8, sizeof z);
    const __m128 xy = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    return _mm_movelh_ps(xy, _mm_set_ss(z));
}

// Lanes 0-2 of four registers, one point each, as x, y and z of four lanes.
inline void transpose(__m128 p0, __m128 p1, __m128 p2, __m128 p3, __m128& x, __m128& y, __m128& z) {
    const __m128 xy01 = _mm_unpacklo_ps(p0, p1);
    const __m128 xy23 = _mm_unpacklo_ps(p2, p3);
    const __m128 zw01 = _mm_unpackhi_ps(p0, p1);
    const __m128 zw23 = _mm_unpackhi_ps(p2, p3);
    x = _mm_movelh_ps(xy01, xy23);
    y = _mm_movehl_ps(xy23, xy01);
    z = _mm_movelh_ps(zw01, zw23);
}

// Four stored float points from `p`, `stride` bytes apart.
inline void loadPoints(const std::uint8_t* p, std::uint64_t stride, __m128& x, __m128& y, __m128& z) {
    if (stride == 12) {
        // Tightly packed: 48 bytes x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3.
        const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(p));
        const __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(p + 16));
        const __m128 c = _mm_loadu_ps(reinterpret_cast<const float*>(p + 32));
        const __m128 xy23 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 1, 3, 2));
        const __m128 yz01 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 2, 1));
        x = _mm_shuffle_ps(a, xy23, _MM_SHUFFLE(2, 0, 3, 0));
        y = _mm_shuffle_ps(yz01, xy23, _MM_SHUFFLE(3, 1, 2, 0));
        z = _mm_shuffle_ps(yz01, c, _MM_SHUFFLE(3, 0, 3, 1));
    } else {
        transpose(load3(p), load3(p + stride), load3(p + 2 * stride), load3(p + 3 * stride), x, y, z);
    }
}

// x, y and z of four lanes as four consecutive points at `out`.
inline void storePoints(Vec3* out, __m128 x, __m128 y, __m128 z) {
    const __m128 x02y02 = _mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 y13z13 = _mm_shuffle_ps(y, z, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 z02x13 = _mm_shuffle_ps(z, x, _MM_SHUFFLE(3, 1, 2, 0));
    float* f = &out->x;
    _mm_storeu_ps(f, _mm_shuffle_ps(x02y02, z02x13, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(f + 4, _mm_shuffle_ps(y13z13, x02y02, _MM_SHUFFLE(3, 1, 2, 0)));
    _mm_storeu_ps(f + 8, _mm_shuffle_ps(z02x13, y13z13, _MM_SHUFFLE(3, 1, 3, 1)));
}
static_assert(sizeof(Vec3) == 12 && sizeof(Vec2) == 8, "mesh vectors are packed floats");

// True when no lane of x, y or z is infinite or NaN (exponent all ones).
inline bool allFinite(__m128 x, __m128 y, __m128 z) {
    const __m128i exponent = _mm_set1_epi32(0x7F800000);
    const auto special = [&](__m128 v) {
        return _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), exponent), exponent);
    };
    return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(special(x), special(y)), special(z))) == 0;
}

// a * x + b * y + c * z per lane, added left to right as the scalar
// expression is; then + d when `d` is given.
inline __m128 row(float a, float b, float c, const float* d, __m128 x, __m128 y, __m128 z) {
    const __m128 s = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(a), x), _mm_mul_ps(_mm_set1_ps(b), y)),
                                _mm_mul_ps(_mm_set1_ps(c), z));
    return d != nullptr ? _mm_add_ps(s, _mm_set1_ps(*d)) : s;
}
#endif

// ---- Positions ----

// World-space bounds folded point by point, as the report keeps them: the
// first point sets both corners; a later one replaces a corner only where it
// lies strictly beyond it (NaN never does, and of -0 and +0 the first stays).
struct BoundsFold {
    Vec3 lo;
    Vec3 hi;
    bool has = false;
};

// Transforms the points of `part` into block[0, made), folding each into
// `bounds`; stops before the first point with a non-finite coordinate.
std::size_t transformPoints(const GltfAccessorView& part, const Mat4& world, Vec3* block, BoundsFold& bounds) {
    const float* W = world.m;
    std::size_t made = 0;
    forEachAccessorElement(part, [&](std::uint64_t e, const float* v) {
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) return false;
        const Vec3 q{W[0] * v[0] + W[4] * v[1] + W[8] * v[2] + W[12], W[1] * v[0] + W[5] * v[1] + W[9] * v[2] + W[13],
                     W[2] * v[0] + W[6] * v[1] + W[10] * v[2] + W[14]};
        if (!bounds.has) {
            bounds.lo = q;
            bounds.hi = q;
            bounds.has = true;
        }
        bounds.lo.x = q.x < bounds.lo.x ? q.x : bounds.lo.x;
        bounds.lo.y = q.y < bounds.lo.y ? q.y : bounds.lo.y;
        bounds.lo.z = q.z < bounds.lo.z ? q.z : bounds.lo.z;
        bounds.hi.x = q.x > bounds.hi.x ? q.x : bounds.hi.x;
        bounds.hi.y = q.y > bounds.hi.y ? q.y : bounds.hi.y;
        bounds.hi.z = q.z > bounds.hi.z ? q.z : bounds.hi.z;
        block[e] = q;
        made = static_cast<std::size_t>(e) + 1;
        return true;
    });
    return made;
}

#if TWK_SSE2
// One corner coordinate from four lanes that each folded every fourth point
// of run[0, count), all starting from the same value. A lane keeps the first
// of its points that reached its extreme, so the extreme of the lanes is the
// fold's value; only for a zero can lanes disagree on the bits (-0 and +0
// compare equal), and then the fold kept the first zero of the run.
float mergeLanes(__m128 lanes, bool lowest, const Vec3* run, std::size_t count, float Vec3::*axis) {
    alignas(16) float lane[4];
    _mm_store_ps(lane, lanes);
    float best = lane[0];
    bool positiveZero = false;
    bool negativeZero = false;
    for (float v : lane) {
        if (lowest ? v < best : v > best) best = v;
        if (v == 0.0f) (std::signbit(v) ? negativeZero : positiveZero) = true;
    }
    if (best != 0.0f || !positiveZero || !negativeZero) return best;
    for (std::size_t i = 0; i < count; ++i)
        if (run[i].*axis == 0.0f) return run[i].*axis;
    return best;
}
#endif

// transformPoints for stored floats, four points at a time.
// _mm_min_ps(q, lo) is q < lo ? q : lo and _mm_max_ps(q, hi) is q > hi ? q : hi
// per lane, the fold's own rule; mergeLanes joins the lanes. A group holding a
// non-finite coordinate, and the last few points, go through transformPoints.
std::size_t transformStoredFloatPoints(const GltfAccessorView& part, const Mat4& world, Vec3* block, BoundsFold& bounds,
                                       const Vec3* landing) {
#if TWK_SSE2
    std::size_t made = 0;
    if (!bounds.has) {
        made = transformPoints(slice(part, 0, 1), world, block, bounds); // the first point sets the corners
        if (made == 0) return 0;
    }
    const float* W = world.m;
    const std::size_t start = made;
    __m128 loX = _mm_set1_ps(bounds.lo.x), loY = _mm_set1_ps(bounds.lo.y), loZ = _mm_set1_ps(bounds.lo.z);
    __m128 hiX = _mm_set1_ps(bounds.hi.x), hiY = _mm_set1_ps(bounds.hi.y), hiZ = _mm_set1_ps(bounds.hi.z);
    for (; made + 4 <= part.count; made += 4) {
        const std::uint8_t* p = part.data + made * part.stride;
        prefetch(p, kPrefetchAhead);
        prefetch(landing + made);
        __m128 x, y, z;
        loadPoints(p, part.stride, x, y, z);
        if (!allFinite(x, y, z)) break;
        const __m128 qx = row(W[0], W[4], W[8], &W[12], x, y, z);
        const __m128 qy = row(W[1], W[5], W[9], &W[13], x, y, z);
        const __m128 qz = row(W[2], W[6], W[10], &W[14], x, y, z);
        loX = _mm_min_ps(qx, loX);
        loY = _mm_min_ps(qy, loY);
        loZ = _mm_min_ps(qz, loZ);
        hiX = _mm_max_ps(qx, hiX);
        hiY = _mm_max_ps(qy, hiY);
        hiZ = _mm_max_ps(qz, hiZ);
        storePoints(block + made, qx, qy, qz);
    }
    const Vec3* run = block + start;
    const std::size_t n = made - start;
    bounds.lo = Vec3{mergeLanes(loX, true, run, n, &Vec3::x), mergeLanes(loY, true, run, n, &Vec3::y),
                     mergeLanes(loZ, true, run, n, &Vec3::z)};
    bounds.hi = Vec3{mergeLanes(hiX, false, run, n, &Vec3::x), mergeLanes(hiY, false, run, n, &Vec3::y),
                     mergeLanes(hiZ, false, run, n, &Vec3::z)};
    return made + transformPoints(slice(part, made, part.count - made), world, block + made, bounds);
#else
    (void)landing;
    return transformPoints(part, world, block, bounds);
#endif
}

// ---- Normals and uvs ----

// Normals turned by the matrix's upper 3x3 and scaled to unit length unless
// shorter than 1e-8.
std::size_t transformNormals(const GltfAccessorView& part, const Mat4& world, Vec3* block) {
    const float* W = world.m;
    forEachAccessorElement(part, [&](std::uint64_t e, const float* v) {
        const Vec3 r{W[0] * v[0] + W[4] * v[1] + W[8] * v[2], W[1] * v[0] + W[5] * v[1] + W[9] * v[2],
                     W[2] * v[0] + W[6] * v[1] + W[10] * v[2]};
        block[e] = normalizedOr(r, 1e-8f, r);
    });
    return static_cast<std::size_t>(part.count);
}

// transformNormals for stored floats, four at a time. sqrtps rounds as sqrtf
// does. A lane too short to scale is divided by 1 instead: r / 1 is r itself,
// NaN included, as r is the result of arithmetic and so never a signalling NaN.
// Which NaN an operation on two NaNs returns depends on the order the compiler
// puts the operands in. Without a NaN among the inputs every NaN here is the
// one the processor makes for an invalid operation (the matrix's too), so the
// order cannot show; a group with a NaN input goes through transformNormals.
std::size_t transformStoredFloatNormals(const GltfAccessorView& part, const Mat4& world, Vec3* block,
                                        const Vec3* landing) {
    std::size_t made = 0;
#if TWK_SSE2
    const float* W = world.m;
    const __m128 shortest = _mm_set1_ps(1e-8f);
    const __m128 one = _mm_set1_ps(1.0f);
    for (; made + 4 <= part.count; made += 4) {
        const std::uint8_t* p = part.data + made * part.stride;
        prefetch(p, kPrefetchAhead);
        prefetch(landing + made);
        __m128 x, y, z;
        loadPoints(p, part.stride, x, y, z);
        const __m128 nan = _mm_or_ps(_mm_or_ps(_mm_cmpunord_ps(x, x), _mm_cmpunord_ps(y, y)), _mm_cmpunord_ps(z, z));
        if (_mm_movemask_ps(nan) != 0) {
            transformNormals(slice(part, made, 4), world, block + made);
            continue;
        }
        const __m128 rx = row(W[0], W[4], W[8], nullptr, x, y, z);
        const __m128 ry = row(W[1], W[5], W[9], nullptr, x, y, z);
        const __m128 rz = row(W[2], W[6], W[10], nullptr, x, y, z);
        const __m128 length =
            _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(rx, rx), _mm_mul_ps(ry, ry)), _mm_mul_ps(rz, rz)));
        const __m128 scaled = _mm_cmpgt_ps(length, shortest);
        const __m128 divisor = _mm_or_ps(_mm_and_ps(scaled, length), _mm_andnot_ps(scaled, one));
        storePoints(block + made, _mm_div_ps(rx, divisor), _mm_div_ps(ry, divisor), _mm_div_ps(rz, divisor));
    }
#else
    (void)landing;
#endif
    return made + transformNormals(slice(part, made, part.count - made), world, block + made);
}

// Uvs with v flipped: glTF puts the origin top left, meshes bottom left.
std::size_t flipUvs(const GltfAccessorView& part, Vec2* block, const Vec2* landing) {
    std::size_t made = 0;
    if (!isStoredFloat(part)) {
        forEachAccessorElement(part, [&](std::uint64_t e, const float* v) { block[e] = Vec2{v[0], 1.0f - v[1]}; });
        return static_cast<std::size_t>(part.count);
    }
#if TWK_SSE2
    if (part.stride == 8) {
        // Two uvs per register: lanes u v u v. The v lanes take 1 - v, the u
        // lanes pass through bit for bit (a bit mask picks the lanes).
        const __m128 vLanes = _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, -1));
        const __m128 one = _mm_set1_ps(1.0f);
        for (; made + 4 <= part.count; made += 4) {
            const std::uint8_t* p = part.data + made * 8;
            prefetch(p, kPrefetchAhead);
            prefetch(landing + made);
            for (int half = 0; half < 2; ++half) {
                const __m128 uv = _mm_loadu_ps(reinterpret_cast<const float*>(p + 16 * half));
                const __m128 flipped = _mm_sub_ps(one, uv);
                _mm_storeu_ps(&block[made + 2 * half].u,
                              _mm_or_ps(_mm_and_ps(vLanes, flipped), _mm_andnot_ps(vLanes, uv)));
            }
        }
    }
#else
    (void)landing;
#endif
    for (; made < part.count; ++made) {
        float uv[2];
        std::memcpy(uv, part.data + made * part.stride, sizeof uv);
        block[made] = Vec2{uv[0], 1.0f - uv[1]};
    }
    return static_cast<std::size_t>(part.count);
}

// ---- Indices ----

// The indices [first, first + count) into out: from `view`, or first, first+1,
// ... without one. Every value is what the float step gives (gltfFloatIndex of
// the component as a float), taken by shortcuts where that step is exact.
// `landing`: where out[0] will be copied to, for prefetching.
void fillIndices(const GltfAccessorView* view, std::uint64_t first, std::size_t count, std::uint32_t* out,
                 const std::uint32_t* landing) {
    if (view == nullptr) {
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint32_t>(first + i);
        return;
    }
    const GltfAccessorView part = slice(*view, first, count);
    if (part.data != nullptr && part.componentType == gltf::kUnsignedInt) {
        std::uint32_t bits = 0;
        std::size_t i = 0;
        if (part.stride == 4) {
            for (; i + 16 <= count; i += 16) { // one cache line a step
                prefetch(part.data + i * 4, kPrefetchAhead);
                prefetch(landing + i);
                std::uint32_t line[16];
                std::memcpy(line, part.data + i * 4, sizeof line);
                std::memcpy(out + i, line, sizeof line);
                for (std::uint32_t v : line) bits |= v;
            }
        }
        for (; i < count; ++i) {
            std::uint32_t v;
            std::memcpy(&v, part.data + i * part.stride, sizeof v);
            out[i] = v;
            bits |= v;
        }
        // Below 2^24 an unsigned value survives the float step unchanged.
        if (bits >= 16777216u) {
            for (std::size_t k = 0; k < count; ++k)
                if (out[k] >= 16777216u) out[k] = gltfFloatIndex(static_cast<float>(out[k]));
        }
    } else if (part.data != nullptr && !part.normalized && part.componentType == gltf::kUnsignedShort) {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint16_t v;
            std::memcpy(&v, part.data + i * part.stride, sizeof v);
            out[i] = v; // every 16-bit value is a float exactly
        }
    } else if (part.data != nullptr && !part.normalized && part.componentType == gltf::kUnsignedByte) {
        for (std::size_t i = 0; i < count; ++i) out[i] = part.data[i * part.stride];
    } else {
        forEachAccessorElement(part, [&](std::uint64_t e, const float* v) { out[e] = gltfFloatIndex(v[0]); });
    }
}

// An accessor holds fewer than 2^31 elements, so every vertex count does too.
static_assert(kGltfAccessorValueLimit < 0x80000000u);

// True when every index is below `vertices` (< 2^31). With last = vertices - 1,
// last - v wraps to a value with the top bit set exactly when v > last, for
// any v below 2^31; v's own top bit covers the rest.
bool allBelow(const std::uint32_t* indices, std::size_t count, std::uint64_t vertices) {
    if (vertices == 0) return count == 0;
    const auto last = static_cast<std::uint32_t>(vertices - 1);
    std::uint32_t over = 0;
    for (std::size_t i = 0; i < count; ++i) over |= (last - indices[i]) | indices[i];
    return (over & 0x80000000u) == 0;
}

// Triangles of (nearly) zero area among indices[0, count): squared cross
// product of two edges below 1e-18. `p` holds one readable element past the
// last point (see appendIndices).
std::uint64_t countDegenerate(const Vec3* p, const std::uint32_t* indices, std::size_t count) {
    std::uint64_t degenerate = 0;
    std::size_t t = 0;
#if TWK_SSE2
    // Four triangles at a time, each corner loaded as 16 bytes (lane 3, the
    // next point's x, goes unused). With lanes x, y, z of the edges a and b,
    // a * b.yzx - a.yzx * b holds (z, x, y) of triangleCross, each lane the
    // same two products and difference; the squares are then added as
    // lengthSquared adds them, (x² + y²) + z², four triangles to a register.
    const __m128 tiny = _mm_set1_ps(1e-18f);
    for (; t + 12 <= count; t += 12) {
        __m128 squares[4];
        for (int k = 0; k < 4; ++k) {
            const std::uint32_t* corner = indices + t + 3 * k;
            const __m128 p0 = _mm_loadu_ps(&p[corner[0]].x);
            const __m128 a = _mm_sub_ps(_mm_loadu_ps(&p[corner[1]].x), p0);
            const __m128 b = _mm_sub_ps(_mm_loadu_ps(&p[corner[2]].x), p0);
            const __m128 aYzx = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1));
            const __m128 bYzx = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1));
            const __m128 c = _mm_sub_ps(_mm_mul_ps(a, bYzx), _mm_mul_ps(aYzx, b));
            squares[k] = _mm_mul_ps(c, c);
        }
        __m128 zz, xx, yy;
        transpose(squares[0], squares[1], squares[2], squares[3], zz, xx, yy);
        const __m128 area = _mm_add_ps(_mm_add_ps(xx, yy), zz);
        const int small = _mm_movemask_ps(_mm_cmplt_ps(area, tiny));
        degenerate += static_cast<std::uint64_t>((small & 1) + (small >> 1 & 1) + (small >> 2 & 1) + (small >> 3));
    }
#endif
    for (; t + 2 < count; t += 3) {
        if (lengthSquared(triangleCross(p[indices[t]], p[indices[t + 1]], p[indices[t + 2]])) < 1e-18f) ++degenerate;
    }
    return degenerate;
}

// Appends indexCount indices (see fillIndices) to `out` (reserved), block by
// block; false at the first block holding an index >= vertices. Given all
// vertices as `points`, with capacity for one more (which countDegenerate may
// read), each block's triangles are checked for zero area while its indices
// are still in the cache.
bool appendIndices(const GltfAccessorView* view, std::uint64_t indexCount, std::uint64_t vertices, const Vec3* points,
                   std::vector<std::uint32_t>& out, std::uint64_t& degenerate) {
    std::uint32_t block[kIndexBlock];
    for (std::uint64_t first = 0; first < indexCount; first += kIndexBlock) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kIndexBlock, indexCount - first));
        fillIndices(view, first, count, block, out.data() + out.size());
        if (!allBelow(block, count, vertices)) return false;
        if (points != nullptr) degenerate += countDegenerate(points, block, count);
        out.insert(out.end(), block, block + count);
    }
    return true;
}

// ---- Primitives ----

// One triangle primitive instance into one world-space mesh.
[[gnu::noinline]] void addPrimitive(Walk& w, const JsonValue& primitive, const JsonValue& node,
                                    const JsonValue& gltfMesh, const Mat4& world) {
    GltfDocument& doc = w.doc;
    GltfReport& report = w.report;
    // Made only for a message: a mesh met a million times must not copy its name as often.
    const auto quoted = [&] { return "mesh '" + gltfMesh.getString("name") + "'"; };
    ++report.primitives;
    if (gltfIndex(primitive.getNumber("mode", gltf::kTriangles)) != gltf::kTriangles) {
        doc.addWarning(quoted() + " has a non-triangle primitive (skipped)");
        return;
    }
    const JsonValue* attributes = primitive.find("attributes");
    if (attributes == nullptr || attributes->find("POSITION") == nullptr) {
        doc.addError(quoted() + " primitive has no POSITION");
        return;
    }
    GltfAccessorView positions;
    GltfAccessorView normals;
    GltfAccessorView uvs;
    GltfAccessorView indexView;
    if (!openAccessor(doc, gltfIndex(attributes->getNumber("POSITION", 0.0)), 3, positions)) return;
    const bool hasNormals = attributes->find("NORMAL") != nullptr;
    const bool hasUvs = attributes->find("TEXCOORD_0") != nullptr;
    if (hasNormals && !openAccessor(doc, gltfIndex(attributes->getNumber("NORMAL", 0.0)), 3, normals)) return;
    if (hasUvs && !openAccessor(doc, gltfIndex(attributes->getNumber("TEXCOORD_0", 0.0)), 2, uvs)) return;
    const std::uint64_t n = positions.count;
    if (hasNormals && normals.count != n) {
        doc.addError("NORMAL count differs from POSITION");
        return;
    }
    if (hasUvs && uvs.count != n) {
        doc.addError("TEXCOORD_0 count differs from POSITION");
        return;
    }
    const bool hasIndices = primitive.find("indices") != nullptr;
    if (hasIndices && !openAccessor(doc, gltfIndex(primitive.getNumber("indices", 0.0)), 1, indexView)) return;
    const std::uint64_t indexCount = hasIndices ? indexView.count : n;
    if (indexCount % 3 != 0) {
        doc.addError(quoted() + " index count is not a multiple of 3");
        return;
    }
    if (report.triangles + indexCount / 3 > kGltfMaxTriangles) {
        stopWith(w, "document has too many triangles");
        return;
    }
    // Everything the mesh will hold, counted before any of it is allocated.
    const std::uint64_t arrayBytes = (n + 1) * sizeof(Vec3) + (hasNormals ? n * sizeof(Vec3) : 0) +
                                     (hasUvs ? n * sizeof(Vec2) : 0) + indexCount * sizeof(std::uint32_t);
    // The names it copies too; the material is only looked up here, its error comes in order below.
    const JsonValue* nodeName = node.find("name");
    const bool hasMaterial = primitive.find("material") != nullptr;
    const std::int32_t material = hasMaterial ? gltfIndex(primitive.getNumber("material", 0.0)) : -1;
    const bool materialFound = hasMaterial && inRange(material, w.materials);
    const JsonValue* materialName =
        materialFound ? w.materials->items[static_cast<std::size_t>(material)].find("name") : nullptr;
    const std::uint64_t nameBytes =
        (isString(nodeName) ? nodeName->text.size() : textSize(gltfMesh.find("name"))) + textSize(materialName);
    const std::uint64_t meshBytes = sizeof(Mesh) + arrayBytes + nameBytes;
    if (!spendMeshes(w, meshBytes, n)) return;
    // A primitive dropped below gives its share back; only kept meshes stay counted.
    struct Refund {
        std::uint64_t& spent;
        std::uint64_t bytes;
        bool kept = false;
        ~Refund() {
            if (!kept) spent -= bytes;
        }
    } refund{w.meshBytes, meshBytes};

    // The points are made before the indices, so that the triangles can be
    // checked for zero area in the pass that copies the indices. What the
    // report gets still follows the order of the checks: the index check, the
    // material, then the points (their bounds and the non-finite error), and
    // should the points not fit in memory, that shows where they are first used.
    Mesh mesh;
    reserveArray(mesh.indices, static_cast<std::size_t>(indexCount));
    bool pointsRefused = false;
    try {
        reserveArray(mesh.positions, static_cast<std::size_t>(n) + 1); // the spare: see appendIndices
    } catch (const std::bad_alloc&) {
        pointsRefused = true;
    }
    BoundsFold bounds{report.boundsMin, report.boundsMax, report.hasBounds};
    bool finite = true;
    if (!pointsRefused) {
        finite = appendInBlocks(
            positions, mesh.positions, [&](const GltfAccessorView& part, Vec3* block, const Vec3* landing) {
                return isStoredFloat(part) ? transformStoredFloatPoints(part, world, block, bounds, landing)
                                           : transformPoints(part, world, block, bounds);
            });
    }
    std::uint64_t degenerate = 0;
    const Vec3* points = !pointsRefused && finite ? mesh.positions.data() : nullptr;
    if (!appendIndices(hasIndices ? &indexView : nullptr, indexCount, n, points, mesh.indices, degenerate)) {
        doc.addError(quoted() + " has an index beyond its vertex count");
        return;
    }

    if (isString(nodeName))
        mesh.name = nodeName->text;
    else
        mesh.name = gltfMesh.getString("name");
    if (!hasMaterial) {
        mesh.material = "default";
    } else if (!materialFound) {
        doc.addError(quoted() + " references a missing material");
    } else {
        mesh.material = isString(materialName) ? materialName->text : "material" + decimal(material);
    }

    if (pointsRefused) throw std::bad_alloc();
    report.boundsMin = bounds.lo;
    report.boundsMax = bounds.hi;
    report.hasBounds = bounds.has;
    if (!finite) {
        doc.addError(quoted() + " has a non-finite position");
        return;
    }
    if (hasNormals) {
        reserveArray(mesh.normals, static_cast<std::size_t>(n));
        appendInBlocks(normals, mesh.normals, [&](const GltfAccessorView& part, Vec3* block, const Vec3* landing) {
            return isStoredFloat(part) ? transformStoredFloatNormals(part, world, block, landing)
                                       : transformNormals(part, world, block);
        });
    }
    if (hasUvs) {
        reserveArray(mesh.uvs, static_cast<std::size_t>(n));
        appendInBlocks(uvs, mesh.uvs, [&](const GltfAccessorView& part, Vec2* block, const Vec2* landing) {
            return flipUvs(part, block, landing);
        });
    }

    if (degenerate != 0) doc.addWarning(quoted() + " has " + std::to_string(degenerate) + " degenerate triangle(s)");
    report.vertices += n;
    report.triangles += indexCount / 3;
    w.out.push_back(std::move(mesh));
    refund.kept = true;
}

void visitGltfNode(Walk& w, std::int32_t k, const Mat4& parent, int depth) {
    if (w.stopped) return;
    if (depth > kGltfMaxNodeDepth) {
        stopWith(w, "node hierarchy is too deep");
        return;
    }
    if (!spendWork(w)) return;
    if (!inRange(k, w.nodes)) {
        w.doc.addError("node " + decimal(k) + " does not exist");
        return;
    }
    const std::size_t index = static_cast<std::size_t>(k);
    if (w.onPath[index] != 0) {
        w.doc.addError("node hierarchy contains a cycle");
        return;
    }
    const JsonValue& node = w.nodes->items[index];
    if (!spendReport(w, sizeof(std::string) + textSize(node.find("name")))) return;
    w.onPath[index] = 1;
    w.report.nodeNames.push_back(node.getString("name"));
    const Mat4 world = multiply(parent, localMatrix(node));

    if (const JsonValue* meshMember = node.find("mesh"); meshMember != nullptr) {
        const std::int32_t m = indexOf(*meshMember);
        if (!inRange(m, w.meshes)) {
            w.doc.addError("node '" + node.getString("name") + "' references a missing mesh");
        } else {
            const JsonValue& gltfMesh = w.meshes->items[static_cast<std::size_t>(m)];
            if (const JsonValue* primitives = findArray(gltfMesh, "primitives")) {
                for (const JsonValue& primitive : primitives->items) {
                    if (!spendWork(w)) break;
                    addPrimitive(w, primitive, node, gltfMesh, world);
                    if (w.stopped) break;
                }
            }
        }
    }
    if (const JsonValue* children = findArray(node, "children")) {
        for (const JsonValue& child : children->items) {
            if (w.stopped) break;
            visitGltfNode(w, indexOf(child), world, depth + 1);
        }
    }
    w.onPath[index] = 0;
}

void resolveMaterialTexture(GltfDocument& doc, const JsonValue* reference, const char* slot, std::size_t material,
                            const JsonValue* textures) {
    if (reference == nullptr) return;
    const JsonValue* indexMember = reference->find("index");
    const std::int32_t t =
        indexMember != nullptr && indexMember->kind == JsonKind::Number ? gltfIndex(indexMember->number) : -1;
    if (!inRange(t, textures))
        doc.addError("material " + std::to_string(material) + " " + slot + " references a missing texture");
}

// ---- Short lookups ----
// A member is found by a scan of its object, and the walk looks up the same few keys of
// a node, mesh, primitive, accessor or material each time it meets one, up to a million
// times. An object with many members (which this reader never reads) is cut down once
// to the keys the reader does read, so that every later lookup stays short. The values
// found are the same: keys are unique, and no other key is ever looked up.

constexpr std::size_t kShortObject = 32; // members; objects up to this size are kept as they are

void keepOnly(JsonValue& object, std::initializer_list<std::string_view> keys) {
    if (object.kind != JsonKind::Object || object.members.size() <= kShortObject) return;
    std::vector<JsonMember> kept;
    for (JsonMember& m : object.members) {
        if (std::find(keys.begin(), keys.end(), std::string_view(m.key)) != keys.end()) kept.push_back(std::move(m));
    }
    object.members = std::move(kept);
}

void keepOnlyIn(JsonValue* array, std::initializer_list<std::string_view> keys) {
    if (array == nullptr || array->kind != JsonKind::Array) return;
    for (JsonValue& item : array->items) keepOnly(item, keys);
}

void shortenLookups(JsonValue& json) {
    keepOnly(json, {"asset", "buffers", "bufferViews", "accessors", "nodes", "meshes", "materials", "textures",
                    "images", "scenes", "scene", "extensionsRequired"});
    keepOnlyIn(json.find("nodes"), {"name", "matrix", "translation", "rotation", "scale", "mesh", "children"});
    keepOnlyIn(json.find("accessors"),
               {"sparse", "componentType", "type", "count", "bufferView", "byteOffset", "normalized"});
    keepOnlyIn(json.find("bufferViews"), {"buffer", "byteOffset", "byteLength", "byteStride"});
    keepOnlyIn(json.find("materials"), {"name", "pbrMetallicRoughness", "normalTexture"});
    JsonValue* meshes = json.find("meshes");
    keepOnlyIn(meshes, {"name", "primitives"});
    if (meshes == nullptr || meshes->kind != JsonKind::Array) return;
    for (JsonValue& mesh : meshes->items) {
        JsonValue* primitives = mesh.find("primitives");
        keepOnlyIn(primitives, {"mode", "attributes", "indices", "material"});
        if (primitives == nullptr || primitives->kind != JsonKind::Array) continue;
        for (JsonValue& primitive : primitives->items) {
            if (JsonValue* attributes = primitive.find("attributes"))
                keepOnly(*attributes, {"POSITION", "NORMAL", "TEXCOORD_0"});
        }
    }
}

const char* const kUnsupportedRequired[] = {"KHR_draco_mesh_compression", "EXT_meshopt_compression",
                                            "KHR_meshopt_compression"};

bool read(const std::filesystem::path& path, std::vector<Mesh>& meshes, GltfReport& report, std::string& error,
          const std::atomic<bool>* cancel) {
    GltfDocument doc;
    doc.report = &report;
    doc.cancel = cancel;
    GltfBinChunk bin;
    if (!loadGltfDocument(path, doc, bin, error)) return false;
    shortenLookups(doc.json);

    // Geometry kept inside a compression extension would read as zeros.
    if (const JsonValue* required = findArray(doc.json, "extensionsRequired")) {
        for (const JsonValue& name : required->items) {
            if (name.kind != JsonKind::String) continue;
            for (const char* refused : kUnsupportedRequired) {
                if (name.text == refused) {
                    error = "document requires unsupported extension '" + name.text + "'";
                    doc.addError(error);
                    return false;
                }
            }
        }
    }

    const std::filesystem::path folder = path.parent_path();
    if (!loadGltfBuffers(doc, folder, bin.present ? &bin : nullptr)) {
        error = report.errors.back();
        return false;
    }

    const JsonValue& json = doc.json;
    const JsonValue* nodes = findArray(json, "nodes");
    const JsonValue* gltfMeshes = findArray(json, "meshes");
    const JsonValue* materials = findArray(json, "materials");
    const JsonValue* textures = findArray(json, "textures");
    const JsonValue* images = findArray(json, "images");
    const JsonValue* bufferViews = findArray(json, "bufferViews");
    report.nodes = nodes != nullptr ? nodes->items.size() : 0;
    report.meshes = gltfMeshes != nullptr ? gltfMeshes->items.size() : 0;
    report.materials = materials != nullptr ? materials->items.size() : 0;
    report.textures = textures != nullptr ? textures->items.size() : 0;

    if (textures != nullptr) {
        for (std::size_t i = 0; i < textures->items.size(); ++i) {
            const JsonValue* source = textures->items[i].find("source");
            const std::int32_t image = source != nullptr ? indexOf(*source) : -1;
            if (!inRange(image, images)) doc.addError("texture " + std::to_string(i) + " references a missing image");
        }
    }
    if (images != nullptr) {
        for (std::size_t i = 0; i < images->items.size(); ++i) {
            const JsonValue& image = images->items[i];
            const std::string n = std::to_string(i);
            if (const JsonValue* view = image.find("bufferView"); view != nullptr) {
                // Its bytes stay where they are: no caller here needs an image's pixels.
                if (!inRange(indexOf(*view), bufferViews))
                    doc.addError("image " + n + " references a missing bufferView");
                else
                    checkImageView(doc, i, indexOf(*view), image.getString("mimeType") == "image/png");
                continue;
            }
            const std::string uri = image.getString("uri");
            if (uri.empty()) {
                doc.addError("image " + n + " has neither uri nor bufferView");
            } else if (uri.compare(0, 5, "data:") == 0) {
                // embedded; images are never decoded here
            } else if (!isSafeUri(uri)) {
                doc.addError("image " + n + " uses an unsafe uri");
            } else {
                std::error_code ec;
                if (!std::filesystem::exists(gltfUriPath(folder, uri), ec)) doc.addError("image file missing: " + uri);
            }
        }
    }
    if (materials != nullptr) {
        for (std::size_t m = 0; m < materials->items.size(); ++m) {
            const JsonValue& material = materials->items[m];
            if (const JsonValue* pbr = material.find("pbrMetallicRoughness"))
                resolveMaterialTexture(doc, pbr->find("baseColorTexture"), "baseColorTexture", m, textures);
            resolveMaterialTexture(doc, material.find("normalTexture"), "normalTexture", m, textures);
        }
    }

    std::vector<std::int32_t> roots;
    if (const JsonValue* scenes = findArray(json, "scenes")) {
        const std::int32_t s = gltfIndex(json.getNumber("scene", 0.0));
        if (inRange(s, scenes)) {
            if (const JsonValue* list = findArray(scenes->items[static_cast<std::size_t>(s)], "nodes")) {
                roots.reserve(list->items.size());
                for (const JsonValue& r : list->items) roots.push_back(indexOf(r));
            }
        }
    } else if (nodes != nullptr) {
        roots.reserve(nodes->items.size());
        for (std::size_t i = 0; i < nodes->items.size(); ++i) roots.push_back(static_cast<std::int32_t>(i));
    }
    if (nodes == nullptr && !roots.empty()) doc.addError("scene references nodes but the document has none");

    Walk walk{doc,
              report,
              meshes,
              nodes,
              gltfMeshes,
              materials,
              std::vector<std::uint8_t>(nodes != nullptr ? nodes->items.size() : 0, 0),
              0,
              false};
    for (std::int32_t root : roots) {
        if (walk.stopped) break;
        visitGltfNode(walk, root, kIdentity, 0);
    }

    if (report.primitives == 0 && report.errors.empty()) doc.addWarning("document contains no meshes");
    if (!report.errors.empty()) {
        error = report.errors.front();
        return false;
    }
    return true;
}

} // namespace

bool readGltf(const std::filesystem::path& path, std::vector<Mesh>& meshes, GltfReport& report, std::string& error,
              const std::atomic<bool>* cancel) {
    meshes.clear();
    report = GltfReport();
    try {
        return read(path, meshes, report, error, cancel);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {}
    // Give back what the failed read held before reporting.
    std::vector<Mesh>().swap(meshes);
    report.nodeNames = std::vector<std::string>();
    try {
        report.errors.push_back(kOutOfMemory);
        error = kOutOfMemory;
    } catch (...) {}
    return false;
}

GltfReport validateGltf(const std::filesystem::path& path) {
    GltfReport report;
    std::vector<Mesh> meshes;
    std::string error;
    readGltf(path, meshes, report, error);
    return report;
}

} // namespace twk
