// Index of this file
// The OBJ reader has one set of reference rules and several fast paths that must
// give their results bit for bit; each fast path hands a line it cannot take back.
//   Reference rules
//     ObjParser::statement     a line by the keyword rules: blanks, v vt vn f g o usemtl
//     readFloats / readFloat   numbers: sign, from_chars, the nearest float when out of range
//     ObjParser::tokenCorners  face corners by the token rules (readIndex, v/t/n slashes)
//     ObjParser::checkedFace   corners checked in order, the first fault reported; addFan
//   Fast paths, from the line loop in readObjFile down
//     LineFeeds                line ends 64 bytes at a time
//     ObjParser::line          v, vt, vn and f told apart by their first two bytes
//     lineFloats, maskedFloats a whole number line through bit masks (classifyNumbers)
//     shortFloat, fastFloat    one number without from_chars, inside readFloat
//     ObjParser::face          vtnCorners<std::uint64_t>: lines below 64 bytes, checked by vtnFace
//     ObjParser::otherFace     vtnCorners<WideMask> (64-127 bytes), maskedCorners, then tokenCorners
//     shortCorner              one short corner token, inside tokenCorners
//     ObjParser::fillCurrent   the pending corners copied into the mesh (copy16, faceNormal)
//   Vector code is guarded by core/Simd.h (TWK_SSE2, TWK_INT128) with a plain fallback beside it.
//   After a change: tests/io/ObjReaderPathsTest.cpp (each fast path against the reference
//   rules), tests/io/ObjReaderTest.cpp, the io tests of a TWK_NO_SIMD=1 build, and
//   twk_bench --benchmark_filter='obj_read' before and after on the same build.

#include "io/ObjReader.h"

#include "core/Simd.h"
#include "core/VecMath.h"
#include "io/FileRead.h"
#include "platform/FileRead.h"
#include "platform/Memory.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

namespace twk {
namespace {

// Read size; a line longer than this grows the buffer to hold it whole.
constexpr std::size_t kChunk = std::size_t{1} << 20;
// Bytes kept readable after the data, so that a short line can be classified in
// whole 16-byte pieces and eight bytes loaded at any position of it. The byte
// right after the data is always a line feed.
constexpr std::size_t kPad = 160;

// A face whose doubled area is at most this takes the up axis as its normal,
// as generated faces do.
constexpr float kShortestFaceNormal = 1e-12f;

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10u; }

inline const char* skipBlanks(const char* p, const char* e) {
    while (p < e && isBlank(*p)) ++p;
    return p;
}

inline const char* tokenEnd(const char* p, const char* e) {
    while (p < e && !isBlank(*p)) ++p;
    return p;
}

// The position of the lowest set bit of m != 0: one bit-scan instruction,
// without std::countr_zero's handling of an empty word.
inline int lowestBit(std::uint64_t m) { return __builtin_ctzll(m); }

// Powers of ten that a float holds exactly.
constexpr float kPow10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr std::uint64_t kPow10Int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// The value of the n digits at p (1 <= n <= 8; 8 bytes at p readable).
inline std::uint64_t digitsValue(const char* p, int n) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    // Digit values, the first digit in the lowest byte; shifting the n digits to
    // the top bytes makes the bytes below them leading zeros.
    x = (x & 0x0F0F0F0F0F0F0F0Full) << (8 * (8 - n));
    x = x * 10 + (x >> 8);
    return (((x & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
            (((x >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
           32;
}

// The number of decimal digits (0 to 8) that start at p and their value, from
// one 8-byte load instead of a loop and a hard-to-predict exit per digit. The
// eight bytes at p must be readable; bytes after the first non-digit do not
// matter (a carry only runs towards later bytes).
inline int leadingDigits(const char* p, std::uint64_t& value) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull;
    constexpr std::uint64_t kThree = 0x3030303030303030ull;
    const std::uint64_t notDigit = ((x & kHigh) ^ kThree) | (((x + 0x0606060606060606ull) & kHigh) ^ kThree);
    const int n = notDigit == 0 ? 8 : std::countr_zero(notDigit) >> 3;
    value = n == 0 ? 0 : digitsValue(p, n);
    return n;
}

// The common short numbers without the general parser: when the digits form an
// integer w <= 2^24 and the decimal exponent lies within +-10, both w and the
// power of ten are exact floats and one IEEE multiply or divide rounds
// correctly, so the result is bit-identical to from_chars. Returns null when the
// text needs the general parser.
const char* fastFloat(const char* p, const char* e, float& out) {
    const bool negative = *p == '-';
    if (negative) ++p;
    // Leading zeros keep w at 0, so every digit may be taken; 19 digits cannot
    // overflow 64 bits.
    std::uint64_t w = 0;
    const char* first = p;
    for (; p < e && isDigit(*p); ++p) w = w * 10 + static_cast<unsigned>(*p - '0');
    std::ptrdiff_t digits = p - first;
    int exponent = 0; // decimal exponent of w's last digit
    if (p < e && *p == '.') {
        const char* fraction = ++p;
        for (; p < e && isDigit(*p); ++p) w = w * 10 + static_cast<unsigned>(*p - '0');
        exponent = -static_cast<int>(p - fraction);
        digits += p - fraction;
    }
    if (digits == 0 || digits > 19) return nullptr;
    if (p < e && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        bool expNegative = false;
        if (q < e && (*q == '+' || *q == '-')) expNegative = *q++ == '-';
        if (q < e && isDigit(*q)) { // otherwise the 'e' is not part of the number
            int value = 0;
            for (; q < e && isDigit(*q); ++q) {
                if (value > 1000) return nullptr;
                value = value * 10 + (*q - '0');
            }
            exponent += expNegative ? -value : value;
            p = q;
        }
    }
    if (w > (std::uint64_t{1} << 24)) return nullptr;
    float value = static_cast<float>(w);
    if (w != 0) {
        if (exponent < -10 || exponent > 10) return nullptr;
        value = exponent < 0 ? value / kPow10[-exponent] : value * kPow10[exponent];
    }
    out = negative ? -value : value;
    return p;
}

// The usual fixed-point text, [-]digits[.digits] with at most seven digits on
// either side and no exponent, by the same rule as fastFloat (so with the same
// results). p may stand at the end of the line. Null when the text needs more.
inline const char* shortFloat(const char* p, float& out) {
    const bool negative = *p == '-';
    p += negative ? 1 : 0;
    std::uint64_t w = 0;
    const int whole = leadingDigits(p, w);
    if (whole == 8) return nullptr;
    p += whole;
    int fraction = 0;
    if (*p == '.') {
        std::uint64_t f = 0;
        fraction = leadingDigits(p + 1, f);
        if (fraction == 8) return nullptr;
        w = w * kPow10Int[fraction] + f;
        p += 1 + fraction;
    }
    if (whole + fraction == 0 || *p == 'e' || *p == 'E' || w > (std::uint64_t{1} << 24)) return nullptr;
    float value = static_cast<float>(w);
    if (w != 0) value = value / kPow10[fraction];
    out = negative ? -value : value;
    return p;
}

// One decimal number (optional sign, digits, fraction, exponent) after blanks.
// False when it is missing or not a number; words like "inf" are not numbers.
bool readFloat(const char*& p, const char* e, float& out) {
    p = skipBlanks(p, e);
    const char* start = p;
    const char* body = p;
    if (body < e && *body == '+')
        start = ++body; // from_chars takes no '+'
    else if (body < e && *body == '-')
        ++body;
    if (body >= e || !(isDigit(*body) || *body == '.')) return false;
    if (const char* end = shortFloat(start, out)) {
        p = end;
        return true;
    }
    if (const char* end = fastFloat(start, e, out)) {
        p = end;
        return true;
    }
    auto res = std::from_chars(start, e, out, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Too large or too small for a float: take the nearest float of the value.
        double wide = 0.0;
        auto wres = std::from_chars(start, e, wide, std::chars_format::general);
        if (wres.ec != std::errc()) return false;
        out = static_cast<float>(wide);
        p = wres.ptr;
        return true;
    }
    if (res.ec != std::errc()) return false;
    p = res.ptr;
    return true;
}

// Up to count numbers; the first that cannot be read and all after it are 0.
[[gnu::noinline]] void readFloats(const char* p, const char* e, float* values, int count) {
    int i = 0;
    for (; i < count; ++i) {
        if (!readFloat(p, e, values[i])) break;
    }
    for (; i < count; ++i) values[i] = 0.0f;
}

// Entries of the statement lists: the numbers as read, laid out as Vec3 and
// Vec2, into which they are copied byte for byte.
using Floats3 = std::array<float, 3>;
using Floats2 = std::array<float, 2>;
static_assert(sizeof(Floats3) == sizeof(Vec3) && sizeof(Floats2) == sizeof(Vec2));

inline Vec3 vec3(const Floats3& f) { return {f[0], f[1], f[2]}; }

// A face corner as indices into the statement lists.
struct Corner {
    std::int32_t position;
    std::int32_t uv;     // -1 when absent
    std::int32_t normal; // -1 when absent
};

// ---- Digits read from the end ----
// Bytes kept readable before the data, so that the eight bytes (and one more)
// that end at any number can be loaded.
constexpr std::size_t kFrontPad = 16;

// kTopBytes[n]: the top n bytes of a word set; kTopDigits[n]: their low nibbles.
constexpr std::uint64_t kTopBytes[] = {0,
                                       0xFF00000000000000ull,
                                       0xFFFF000000000000ull,
                                       0xFFFFFF0000000000ull,
                                       0xFFFFFFFF00000000ull,
                                       0xFFFFFFFFFF000000ull,
                                       0xFFFFFFFFFFFF0000ull,
                                       0xFFFFFFFFFFFFFF00ull,
                                       0xFFFFFFFFFFFFFFFFull};
constexpr std::uint64_t kTopDigits[] = {0,
                                        0x0F00000000000000ull,
                                        0x0F0F000000000000ull,
                                        0x0F0F0F0000000000ull,
                                        0x0F0F0F0F00000000ull,
                                        0x0F0F0F0F0F000000ull,
                                        0x0F0F0F0F0F0F0000ull,
                                        0x0F0F0F0F0F0F0F00ull,
                                        0x0F0F0F0F0F0F0F0Full};

// The value of up to eight decimal digits in the top bytes of x, the bytes
// below them zero (each byte a digit's value, the first digit lowest).
inline std::uint64_t combineDigits(std::uint64_t x) {
    x = x * 10 + (x >> 8);
    return (((x & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
            (((x >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
           32;
}

// The word of the n digits that end right before end, as combineDigits takes
// it (0 <= n <= 8; the eight bytes before end readable): one load of the word
// that ends there and a mask from a table, without a shift by a varying count;
// n = 0 gives 0.
inline std::uint64_t digitsWordBefore(const char* end, int n) {
    std::uint64_t x;
    std::memcpy(&x, end - 8, 8);
    return x & kTopDigits[n];
}

#if TWK_SSE2
// combineDigits on the two 64-bit lanes of x at once, with the same steps:
// pairs of digits, then pairs of those, then the two halves.
inline __m128i combineDigits2(__m128i x) {
    const __m128i tens = _mm_mullo_epi16(_mm_and_si128(x, _mm_set1_epi16(0x00FF)), _mm_set1_epi16(10));
    const __m128i pairs = _mm_add_epi16(tens, _mm_srli_epi16(x, 8));
    const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064)); // 100 * first pair + second
    return _mm_add_epi64(_mm_mul_epu32(quads, _mm_set1_epi64x(10000)), _mm_srli_epi64(quads, 32));
}
#endif

// A corner's three numbers from the words of their digits, each number k as
// k - 1. Sixteen bytes are written at out: the corner and four after it.
inline void storeCorner(Corner* out, std::uint64_t v, std::uint64_t t, std::uint64_t n) {
#if TWK_SSE2
    const __m128i vt = combineDigits2(_mm_set_epi64x(static_cast<long long>(t), static_cast<long long>(v)));
    const __m128i nn = combineDigits2(_mm_set_epi64x(0, static_cast<long long>(n)));
    // The low halves of the lanes (each value < 10^8) as v, t, n, 0.
    const __m128i packed =
        _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(vt), _mm_castsi128_ps(nn), _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_sub_epi32(packed, _mm_set1_epi32(1)));
#else
    out->position = static_cast<std::int32_t>(combineDigits(v)) - 1;
    out->uv = static_cast<std::int32_t>(combineDigits(t)) - 1;
    out->normal = static_cast<std::int32_t>(combineDigits(n)) - 1;
#endif
}

// ---- Number lines read through bit masks ----
// A v, vt or vn line as writers print it ("v -0.509119 0.834069 0") is short
// and holds only digits, points, minus signs and spaces. One pass of 16-byte
// compares over it gives a bit per byte of each class; every number's sign,
// point and digit counts then come from bit scans, all numbers at once,
// instead of a chain of loads where each waits for the previous number's length.

struct NumberMasks {
    std::uint64_t point;
    std::uint64_t minus;
    std::uint64_t blank; // spaces and tabs, and every position at or past the end
    std::uint64_t known; // digits, points, minus signs, spaces and tabs
};

#if TWK_SSE2
// 0xFF for each decimal digit of v: unsigned v - '0' < 10, as the signed
// compare v - '0' - 128 < 10 - 128.
[[gnu::always_inline]] inline __m128i digitBytes(__m128i v) {
    return _mm_cmplt_epi8(_mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>('0' + 0x80))),
                          _mm_set1_epi8(static_cast<char>(10 - 0x80)));
}

// The classes of the len bytes at p (len <= 16 * chunks <= 64; 16 * chunks
// bytes at p readable).
template <int chunks>
inline NumberMasks classifyNumbers(const char* p, int len) {
    NumberMasks m{0, 0, 0, 0};
    for (int c = 0; c < chunks; ++c) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * c));
        const __m128i digit = digitBytes(v);
        const __m128i blank =
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
        const __m128i point = _mm_cmpeq_epi8(v, _mm_set1_epi8('.'));
        const __m128i minus = _mm_cmpeq_epi8(v, _mm_set1_epi8('-'));
        const __m128i known = _mm_or_si128(_mm_or_si128(digit, blank), _mm_or_si128(point, minus));
        const int shift = 16 * c;
        m.point |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(point))) << shift;
        m.minus |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(minus))) << shift;
        m.blank |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(blank))) << shift;
        m.known |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(known))) << shift;
    }
    const std::uint64_t inLine = len == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << len) - 1;
    m.point &= inLine;
    m.minus &= inLine;
    m.blank |= ~inLine;
    m.known |= ~inLine;
    return m;
}
#else
template <int chunks>
inline NumberMasks classifyNumbers(const char* p, int len) {
    NumberMasks m{0, 0, 0, 0};
    for (int i = 0; i < 64; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        const char ch = p[i];
        if (i >= len || ch == ' ' || ch == '\t')
            m.blank |= bit;
        else if (ch == '.')
            m.point |= bit;
        else if (ch == '-')
            m.minus |= bit;
        else if (!isDigit(ch))
            continue;
        m.known |= bit;
    }
    return m;
}
#endif

// kPointKeep[k]: with k = 0 for a token without a point, else k = f + 1 for f
// digits after it, the bytes of the word ending with the token that need not
// move when the point is taken out; kPointScale[k]: 10^f.
constexpr std::uint64_t kPointKeep[] = {~std::uint64_t{0}, kTopBytes[0], kTopBytes[1], kTopBytes[2], kTopBytes[3],
                                        kTopBytes[4],      kTopBytes[5], kTopBytes[6], kTopBytes[7], kTopBytes[8]};
constexpr float kPointScale[] = {1e0f, 1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f};

// The first `count` numbers of the len bytes at p (len <= 16 * chunks < 64;
// 64 bytes at p and kFrontPad before it readable), as readFloats reads them,
// when every token of the line is [-]digits[.[digits]] or [-].digits with at
// most eight digits (a lone 0 before the point not counted) and the digits form
// an integer w <= 2^24. Then readFloats takes each token whole as one number,
// and w and the power of ten 10^f (f <= 8 fraction digits) are exact floats,
// so the one IEEE division w / 10^f rounds correctly: the result is
// bit-identical to from_chars, and to shortFloat and fastFloat, which use the
// same division. Missing numbers are 0, tokens after the count-th are not read.
// False (out unspecified) for a line of any other shape.
template <int chunks>
[[gnu::always_inline]] inline bool maskedFloats(const char* p, int len, float* out, int count) {
    const NumberMasks m = classifyNumbers<chunks>(p, len);
    if (~m.known != 0) return false; // '+', 'e', letters, ...
    const std::uint64_t word = ~m.blank;
    std::uint64_t starts = word & ~(word << 1);
    std::uint64_t ends = ~word & (word << 1); // never empty: positions past the end are blank
    // The shape of all tokens at once. Adding a bit at the start of a run of
    // set bits carries through the run to the byte after it: from each point
    // through the digits and signs after it, the next point or blank must be
    // a blank; from each token's start through its points and signs, a digit
    // must come before the token's end.
    const std::uint64_t pointOrSign = m.point | m.minus;
    const std::uint64_t digitOrSign = word & ~m.point;
    const std::uint64_t afterPoint = (digitOrSign + (m.point << 1)) & ~digitOrSign;
    const std::uint64_t firstDigit = (pointOrSign + starts) & ~pointOrSign;
    if (((m.minus & ~starts) | (afterPoint & m.point) | (firstDigit & ends)) != 0) return false;
    int i = 0;
    for (; i < count && starts != 0; ++i) {
        const int s = lowestBit(starts);
        const int e = lowestBit(ends);
        starts &= starts - 1;
        ends &= ends - 1;
        const std::uint64_t endBit = std::uint64_t{1} << e;
        const std::uint64_t points = m.point & (endBit - (std::uint64_t{1} << s));
        const int negative = static_cast<int>((m.minus >> s) & 1u);
        // Arithmetic, not branches, for the shapes that vary from number to
        // number: without a point, the point counts as standing at the end.
        const int pointCode = e - lowestBit(points | endBit); // 0 without a point, else digits after it + 1
        int digits = e - s - negative - static_cast<int>(points != 0);
        if (digits > 8) {
            // A lone 0 before the point adds nothing to w: "0.00974773" has the
            // eight digits of its fraction to read.
            if (digits != 9 || pointCode != 9 || p[s + negative] != '0') return false;
            digits = 8;
        }
        // The word that ends with the token, its point taken out: the bytes
        // before the point move up one place and the byte before the word
        // comes in at the bottom, so the top `digits` bytes are the digits.
        std::uint64_t x;
        std::memcpy(&x, p + e - 8, 8);
        const std::uint64_t keep = kPointKeep[pointCode];
        const std::uint64_t below = (x << 8) | static_cast<unsigned char>(p[e - 9]);
        const std::uint64_t w = combineDigits(((x & keep) | (below & ~keep)) & kTopDigits[digits]);
        if (w > (std::uint64_t{1} << 24)) return false;
        // The sign as a bit, not a branch: signs vary from number to number.
        const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(w) / kPointScale[pointCode]);
        out[i] = std::bit_cast<float>(bits | static_cast<std::uint32_t>(negative) << 31);
    }
    for (; i < count; ++i) out[i] = 0.0f;
    return true;
}

// readFloats on the line [p, e), the usual short lines through maskedFloats.
[[gnu::always_inline]] inline void lineFloats(const char* p, const char* e, float* values, int count) {
    const std::ptrdiff_t len = e - p;
    if (len <= 32) {
        if (maskedFloats<2>(p, static_cast<int>(len), values, count)) return;
    } else if (len < 64) {
        if (maskedFloats<4>(p, static_cast<int>(len), values, count)) return;
    }
    readFloats(p, e, values, count);
}

// The leading decimal integer of [p, e), optional sign, 0 when there is none.
// Saturates at the int32 limits so that huge numbers stay out of range instead
// of wrapping onto a valid index.
std::int32_t readIndex(const char* p, const char* e) {
    bool negative = false;
    if (p < e && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    std::int64_t value = 0;
    for (; p < e && isDigit(*p); ++p) {
        if (value <= INT32_MAX) value = value * 10 + (*p - '0');
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

// A written number to a zero-based index: k > 0 is k - 1, k < 0 counts back from
// the end, 0 is absent (-1). Resolving in 64 bits keeps every result exact.
inline std::int64_t resolveIndex(std::int32_t k, std::size_t count) {
    if (k > 0) return static_cast<std::int64_t>(k) - 1;
    if (k < 0) return static_cast<std::int64_t>(k) + static_cast<std::int64_t>(count);
    return -1;
}

// ---- Face lines read through bit masks ----
// Most face lines are short and regular: "f 1/1/1 2/2/2 3/3/3". For a line of
// fewer than 128 bytes one pass of 16-byte compares gives a bit per byte for
// digits, slashes and blanks; the numbers are then found by bit scans instead of
// a loop and a hard-to-predict exit per character. A line of any other shape is
// left to the general token rules, so the results are always theirs.

constexpr int kMaskBytes = 128;

// Bit i of a set stands for byte i of the line (word i / 64, bit i % 64).
struct LineMasks {
    std::uint64_t digit[2];
    std::uint64_t slash[2];
    std::uint64_t blank[2]; // blanks, and every position at or past the end
    std::uint64_t other[2]; // anything else before the end
};

inline bool bitAt(const std::uint64_t* m, int i) { return ((m[i >> 6] >> (i & 63)) & 1u) != 0; }

// Set bits of m in [0, end).
inline std::uint64_t below(std::uint64_t m, int end) {
    return end >= 64 ? m : (end <= 0 ? 0 : m & ((std::uint64_t{1} << end) - 1));
}

struct WordMasks {
    std::uint64_t digit, slash, blank;
};

#if TWK_SSE2
[[gnu::always_inline]] inline std::uint64_t bits16(__m128i v) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v)));
}

// The classes of the 64 bytes at p, built in registers.
[[gnu::always_inline]] inline WordMasks classify64(const char* p) {
    WordMasks w{0, 0, 0};
    for (int c = 0; c < 4; ++c) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * c));
        const __m128i isDigit = digitBytes(v);
        // Space, or \t \n \v \f \r (a line holds no \n).
        const __m128i control = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>('\t' + 0x80)));
        const __m128i isBlank = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                             _mm_cmplt_epi8(control, _mm_set1_epi8(static_cast<char>(5 - 0x80))));
        const int shift = 16 * c;
        w.digit |= bits16(isDigit) << shift;
        w.blank |= bits16(isBlank) << shift;
        w.slash |= bits16(_mm_cmpeq_epi8(v, _mm_set1_epi8('/'))) << shift;
    }
    return w;
}
#else
inline WordMasks classify64(const char* p) {
    WordMasks w{0, 0, 0};
    for (int i = 0; i < 64; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        const char ch = p[i];
        if (isDigit(ch))
            w.digit |= bit;
        else if (ch == '/')
            w.slash |= bit;
        else if (isBlank(ch) || ch == '\n')
            w.blank |= bit;
    }
    return w;
}
#endif

// Classes of the len bytes at p (len < kMaskBytes); kMaskBytes bytes at p must be
// readable.
inline void classify(const char* p, int len, LineMasks& m) {
    const WordMasks w0 = classify64(p);
    const WordMasks w1 = len > 64 ? classify64(p + 64) : WordMasks{0, 0, 0};
    const WordMasks* w[2] = {&w0, &w1};
    for (int i = 0; i < 2; ++i) {
        const int end = len - 64 * i;
        m.digit[i] = below(w[i]->digit, end);
        m.slash[i] = below(w[i]->slash, end);
        m.blank[i] = below(w[i]->blank, end) | ~below(~std::uint64_t{0}, end);
        m.other[i] = ~(m.digit[i] | m.slash[i] | m.blank[i]);
    }
}

// Starts and ends (one past the last byte) of the runs of set bits of m.
inline void runEdges(const std::uint64_t* m, std::uint64_t* starts, std::uint64_t* ends) {
    const std::uint64_t before0 = m[0] << 1;
    const std::uint64_t before1 = (m[1] << 1) | (m[0] >> 63);
    starts[0] = m[0] & ~before0;
    starts[1] = m[1] & ~before1;
    ends[0] = ~m[0] & before0;
    ends[1] = ~m[1] & before1;
}

// Removes and returns the lowest set bit of a two-word set; kMaskBytes when empty.
inline int popLowest(std::uint64_t* m) {
    // Without branches: where the first word runs out differs from line to line.
    const bool low = m[0] != 0;
    const std::uint64_t w = low ? m[0] : m[1];
    const int i = std::countr_zero(w) + (low ? 0 : 64); // both empty: 64 + 64
    const std::uint64_t rest = w & (w - 1);
    m[0] = low ? rest : m[0];
    m[1] = low ? m[1] : rest;
    return i;
}

// The corner numbers of a face line whose every token has the form v, v/t, v//n
// or v/t/n with numbers of one to eight digits and no sign; the general token
// rules read exactly these numbers from such a line. False for any other line
// (then raw holds nothing of use).
bool maskedCorners(const char* p, int len, const LineMasks& m, std::vector<std::array<std::int32_t, 3>>& raw) {
    std::uint64_t starts[2], ends[2];
    runEdges(m.digit, starts, ends);
    raw.clear();
    // Separate scalars, not an array indexed by field: a store at a varying index
    // and a wide read of the same bytes would stall store forwarding.
    std::int32_t vk = 0;
    std::int32_t tk = 0;
    std::int32_t nk = 0;
    int field = 0;                     // which number of the corner the next run is
    int expected = -1;                 // where that run must start, inside a token
    std::uint64_t slashes[2] = {0, 0}; // the slashes inside corner tokens
    for (;;) {
        const int s = popLowest(starts);
        if (s >= len) break;
        const int e = popLowest(ends);
        if (field == 0) {
            if (s < 1 || !bitAt(m.blank, s - 1)) return false; // a token starting with '/'
        } else if (s != expected) {
            return false;
        }
        if (e - s > 8) return false;
        const auto value = static_cast<std::int32_t>(digitsValue(p + s, e - s));
        if (field == 0)
            vk = value;
        else if (field == 1)
            tk = value;
        else
            nk = value;
        if (bitAt(m.blank, e)) {
            raw.push_back({vk, tk, nk});
            vk = tk = nk = 0;
            field = 0;
            continue;
        }
        // A slash follows: "//" after the first number skips the texture number.
        slashes[e >> 6] |= std::uint64_t{1} << (e & 63);
        if (field == 0 && bitAt(m.slash, e + 1)) {
            slashes[(e + 1) >> 6] |= std::uint64_t{1} << ((e + 1) & 63);
            field = 2;
            expected = e + 2;
        } else if (field < 2) {
            ++field;
            expected = e + 1;
        } else {
            return false; // a fourth number
        }
    }
    if (field != 0) return false; // a token ending in '/'
    return slashes[0] == m.slash[0] && slashes[1] == m.slash[1];
}

#if TWK_INT128
// A set of 128 bits, for face lines of 64 to 127 bytes.
using WideMask = unsigned __int128;

// lowestBit for a 128-bit set.
inline int lowestBit(WideMask m) {
    const auto low = static_cast<std::uint64_t>(m);
    return low != 0 ? lowestBit(low) : 64 + lowestBit(static_cast<std::uint64_t>(m >> 64));
}
#endif

// The most corners vtnCorners finds in a line shorter than kMaskBytes: each
// takes a blank and three bytes ("1//") or more.
constexpr int kMostVtnCorners = kMaskBytes / 4;

// The corners of a face line whose every token has the form v/t/n or v//n
// (numbers of at most eight digits, no sign), in line order and each number k
// as k - 1 (an absent number as -1), not yet checked against the lists; Mask
// holds a bit per byte of the line, digit, slash and blank (blank also at and
// past the end) the only classes present. The general token rules read exactly
// these numbers from such a line. Returns the number of corners, -1 for a line
// of any other shape; out must have room for one corner more than found.
// The shape is tested on whole masks: adding a run's lowest bit to the digit
// mask carries through the run to the byte right after it, so from the runs
// that start tokens (after a blank) three additions give where each token's
// first, second and third number ends. The first two must end at slashes, the
// third at a blank, and no slash may be left over; a number between two
// adjacent slashes ("1//3") is then empty, as the general rules read it.
template <class Mask>
[[gnu::always_inline]] inline int vtnCorners(const char* p, Mask digit, Mask slash, Mask blank, Corner* out) {
    const Mask starts = digit & ~(digit << 1) & ((blank << 1) | 1);
    Mask end1 = (digit + starts) & ~digit;
    Mask end2 = (digit + (end1 << 1)) & ~digit;
    Mask end3 = (digit + (end2 << 1)) & ~digit;
    if ((end1 | end2) != slash || (end3 & ~blank) != 0) return -1;
    // Nine digits in a row: a bit where eight start, and one more after them.
    const Mask two = digit & (digit >> 1);
    const Mask four = two & (two >> 2);
    if ((four & (four >> 4) & (digit >> 8)) != 0) return -1;
    int n = 0;
    for (Mask left = starts; left != 0; left &= left - 1, ++n) {
        const int s = lowestBit(left);
        const int e1 = lowestBit(end1);
        const int e2 = lowestBit(end2);
        const int e3 = lowestBit(end3);
        end1 &= end1 - 1;
        end2 &= end2 - 1;
        end3 &= end3 - 1;
        storeCorner(&out[n], digitsWordBefore(p + e1, e1 - s), digitsWordBefore(p + e2, e2 - e1 - 1),
                    digitsWordBefore(p + e3, e3 - e2 - 1));
    }
    return n;
}

// One face number of at most seven digits after an optional sign, as readIndex
// reads it (no sign or digit gives 0). p may stand at the end of the line. Null
// for longer numbers, which the general path saturates.
inline const char* shortIndex(const char* p, std::int32_t& out) {
    const bool negative = *p == '-';
    p += (negative || *p == '+') ? 1 : 0;
    std::uint64_t value = 0;
    const int n = leadingDigits(p, value);
    if (n == 8) return nullptr;
    out = negative ? -static_cast<std::int32_t>(value) : static_cast<std::int32_t>(value);
    return p + n;
}

// The numbers of one corner token in the forms v, v/t, v//n and v/t/n (each
// number short), reading exactly what the general token rules read. Null for
// any other token, which then goes through the general rules.
inline const char* shortCorner(const char* p, const char* e, std::int32_t& vk, std::int32_t& tk, std::int32_t& nk) {
    tk = 0;
    nk = 0;
    p = shortIndex(p, vk);
    if (!p) return nullptr;
    if (p == e || isBlank(*p)) return p;
    if (*p != '/') return nullptr;
    ++p;
    if (*p == '/') { // v//n: nothing between the slashes, no texture number
        p = shortIndex(p + 1, nk);
    } else {
        p = shortIndex(p, tk);
        if (!p) return nullptr;
        if (*p == '/') p = shortIndex(p + 1, nk);
    }
    if (!p || (p < e && !isBlank(*p))) return nullptr;
    return p;
}

// A growable array of plain elements for the statement and corner lists. It
// grows by realloc, which moves a large block by remapping its pages rather than
// copying them, and hands out room to fill without a check per element. Big
// blocks ask for huge pages, as they are filled once from start to end.
template <class T>
class PodList {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PodList() = default;
    PodList(const PodList&) = delete;
    PodList& operator=(const PodList&) = delete;
    ~PodList() { std::free(data_); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T* data() const { return data_; }
    void clear() { size_ = 0; }

    // Room for n more elements at the end, counted in the size at once; the
    // caller fills them. Throws std::bad_alloc when memory runs out.
    T* append(std::size_t n) {
        if (capacity_ - size_ < n) grow(n);
        T* at = data_ + size_;
        size_ += n;
        return at;
    }

    // Room for n more elements after the last, not yet counted: commit then
    // counts the first of them that were filled. Throws std::bad_alloc when
    // memory runs out.
    T* spare(std::size_t n) {
        if (capacity_ - size_ < n) grow(n);
        return data_ + size_;
    }
    void commit(std::size_t n) { size_ += n; }

    // Capacity for at least n elements; throws std::bad_alloc when refused.
    // One element more stays allocated, so that 16 bytes can be loaded at any
    // element of 12.
    void reserve(std::size_t n) {
        if (n <= capacity_) return;
        if (n >= SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* grown = std::realloc(data_, (n + 1) * sizeof(T));
        if (grown == nullptr) throw std::bad_alloc();
        data_ = static_cast<T*>(grown);
        capacity_ = n;
        platform::preferHugePages(data_, n * sizeof(T));
    }

private:
    void grow(std::size_t more) {
        std::size_t cap = capacity_ < 1024 ? 1024 : capacity_ * 2;
        if (cap - size_ < more) cap = size_ + more;
        reserve(cap);
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Copies the 16 bytes at from to to: a Vec3 and the four bytes after it, in one
// load and one store.
inline void copy16(void* to, const void* from) {
#if TWK_SSE2
    _mm_storeu_si128(static_cast<__m128i*>(to), _mm_loadu_si128(static_cast<const __m128i*>(from)));
#else
    std::memcpy(to, from, 16);
#endif
}

// Finds the line feeds of a buffer 64 bytes at a time: one compare pass gives a
// bit per line feed, and each line end is then a bit scan, not a call per line.
class LineFeeds {
public:
    // data[0, size) is scanned; 64 bytes past any position below size are readable.
    LineFeeds(const char* data, std::size_t size) : data_(data), size_(size) { load(); }

    // The position of the next line feed, or size when there is none.
    std::size_t next() {
        while (mask_ == 0) {
            base_ += 64;
            if (base_ >= size_) return size_;
            load();
        }
        const std::size_t at = base_ + static_cast<std::size_t>(lowestBit(mask_));
        mask_ &= mask_ - 1;
        return at;
    }

private:
    void load() {
        std::uint64_t m = 0;
#if TWK_SSE2
        const __m128i lf = _mm_set1_epi8('\n');
        for (int c = 0; c < 4; ++c) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data_ + base_ + 16 * c));
            m |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf))))
                 << (16 * c);
        }
#else
        for (int i = 0; i < 64; ++i) {
            if (data_[base_ + static_cast<std::size_t>(i)] == '\n') m |= std::uint64_t{1} << i;
        }
#endif
        const std::size_t left = size_ - base_;
        mask_ = left >= 64 ? m : m & ((std::uint64_t{1} << left) - 1);
    }

    const char* data_;
    std::size_t size_;
    std::size_t base_ = 0;
    std::uint64_t mask_ = 0;
};

class ObjParser {
public:
    ObjParser(std::vector<Mesh>& meshes, std::string& error, std::uint64_t limit)
        : meshes_(meshes), error_(error), limit_(limit) {
        current_.name = "mesh";
        current_.material = "default";
    }

    // One line without its line end; false ends the read with error_ set. The
    // usual statements are read here, inlined into the read loop; any other
    // line goes to statement().
    [[gnu::always_inline]] bool line(const char* b, const char* e) {
        ++lineNumber_;
        // The statements that fill a file, told apart by their first two bytes
        // when a space follows the keyword. Every other line, comments and blank ones included, is
        // read by statement(), which gives the same results for these four.
        constexpr auto pair = [](char first, char second) {
            return static_cast<unsigned>(static_cast<unsigned char>(first)) |
                   static_cast<unsigned>(static_cast<unsigned char>(second)) << 8;
        };
        const unsigned head = pair(b[0], b[1]);
        if (head == pair('f', ' ')) return face(b + 1, e);
        // The numbers go straight into the lists: read back from a copy on the
        // stack, floats stored one by one would be loaded as wider words, which
        // store forwarding cannot serve.
        if (head == pair('v', ' ')) {
            lineFloats(b + 1, e, positions_.append(1)->data(), 3);
            return true;
        }
        if (b[2] == ' ') { // readable, as kPad bytes follow the data
            if (head == pair('v', 'n')) {
                lineFloats(b + 2, e, normals_.append(1)->data(), 3);
                return true;
            }
            if (head == pair('v', 't')) {
                lineFloats(b + 2, e, uvs_.append(1)->data(), 2);
                return true;
            }
        }
        return statement(b, e);
    }

    void finish() { nextMesh(); }

private:
    // A line by the general keyword rules: leading blanks, tabs after the
    // keyword, groups, materials, and statements this reader skips.
    [[gnu::noinline]] bool statement(const char* b, const char* e) {
        if (b == e || *b == '#') return true;
        const char* k = skipBlanks(b, e);
        const char* kEnd = tokenEnd(k, e);
        const std::string_view keyword(k, static_cast<std::size_t>(kEnd - k));
        if (keyword == "v") {
            readFloats(kEnd, e, positions_.append(1)->data(), 3);
        } else if (keyword == "f") {
            return face(kEnd, e);
        } else if (keyword == "vt") {
            readFloats(kEnd, e, uvs_.append(1)->data(), 2);
        } else if (keyword == "vn") {
            readFloats(kEnd, e, normals_.append(1)->data(), 3);
        } else if (keyword == "g" || keyword == "o") {
            nextMesh();
            const char* n = kEnd;
            while (n < e && *n == ' ') ++n; // only spaces: a tab stays in the name
            if (n < e) current_.name.assign(n, e);
            current_.material = material_;
        } else if (keyword == "usemtl") {
            const char* m = skipBlanks(kEnd, e);
            const char* mEnd = tokenEnd(m, e);
            if (m == mEnd)
                material_ = "default";
            else
                material_.assign(m, mEnd);
            if (pending_.empty()) {
                current_.material = material_;
            } else if (material_ != current_.material) {
                std::string name = current_.name;
                nextMesh();
                current_.name = std::move(name);
                current_.material = material_;
            }
        }
        return true;
    }

public:
    // Reserves address space for the statement lists and the pending triangles of
    // a file of fileBytes bytes, at a line of 16 bytes per statement and 8 per
    // triangle corner, at most 16 Mi statements a list and the corners the limit
    // allows. Pages that are never written cost nothing, so a generous guess is
    // free, while growing these lists would copy and fault them again. A guess
    // too small only means growth later; one the system refuses, too.
    void expectFileSize(std::uint64_t fileBytes) {
        constexpr std::uint64_t kMostStatements = std::uint64_t{1} << 24;
        const std::uint64_t mostCorners = limit_ < (std::uint64_t{1} << 40) ? 3 * limit_ : std::uint64_t{1} << 42;
        const auto statements = static_cast<std::size_t>(std::min(fileBytes / 16, kMostStatements));
        const auto corners = static_cast<std::size_t>(std::min(fileBytes / 8, mostCorners));
        try {
            positions_.reserve(statements);
            uvs_.reserve(statements);
            normals_.reserve(statements);
            pending_.reserve(corners);
        } catch (const std::bad_alloc&) {}
    }

private:
    bool fail(const char* what) {
        error_ = "line " + std::to_string(lineNumber_) + what;
        return false;
    }

    // The numbers of every corner token, by the general token rules.
    void tokenCorners(const char* p, const char* e) {
        raw_.clear();
        for (p = skipBlanks(p, e); p < e; p = skipBlanks(p, e)) {
            std::int32_t vk = 0;
            std::int32_t tk = 0;
            std::int32_t nk = 0;
            if (const char* end = shortCorner(p, e, vk, tk, nk)) {
                p = end;
            } else {
                const char* t = p;
                const char* tEnd = tokenEnd(t, e);
                p = tEnd;
                vk = readIndex(t, tEnd);
                tk = 0;
                nk = 0;
                const char* slash1 = static_cast<const char*>(std::memchr(t, '/', static_cast<std::size_t>(tEnd - t)));
                if (slash1) {
                    const char* after = slash1 + 1;
                    const char* slash2 =
                        static_cast<const char*>(std::memchr(after, '/', static_cast<std::size_t>(tEnd - after)));
                    if (slash2 != after) tk = readIndex(after, tEnd);
                    if (slash2) nk = readIndex(slash2 + 1, tEnd);
                }
            }
            raw_.push_back({vk, tk, nk});
        }
    }

    [[gnu::always_inline]] bool face(const char* p, const char* e) {
        const std::ptrdiff_t len = e - p;
        // The usual lines are read straight into the pending list's free room
        // and counted in once checked.
        Corner* room = pending_.spare(kMostVtnCorners + 1);
        if (len < 64) {
            const WordMasks w = classify64(p);
            const std::uint64_t inLine = (std::uint64_t{1} << len) - 1;
            const std::uint64_t blank = w.blank | ~inLine;
            if (((w.digit | w.slash | blank) & inLine) == inLine) {
                const int n = vtnCorners<std::uint64_t>(p, w.digit & inLine, w.slash & inLine, blank, room);
                if (n >= 0) return vtnFace(room, n);
            }
        }
        return otherFace(p, e, room);
    }

    // A face line of any other shape or length.
    [[gnu::noinline]] bool otherFace(const char* p, const char* e, [[maybe_unused]] Corner* room) {
        const std::ptrdiff_t len = e - p;
        if (len < kMaskBytes) {
            LineMasks m;
            classify(p, static_cast<int>(len), m);
            if ((m.other[0] | m.other[1]) == 0) { // no signs, letters, ...
#if TWK_INT128
                if (len >= 64) {
                    const auto wide = [](const std::uint64_t* w) { return WideMask{w[0]} | WideMask{w[1]} << 64; };
                    const int n = vtnCorners<WideMask>(p, wide(m.digit), wide(m.slash), wide(m.blank), room);
                    if (n >= 0) return vtnFace(room, n);
                }
#endif
                if (maskedCorners(p, static_cast<int>(len), m, raw_)) return checkedFace();
            }
        }
        tokenCorners(p, e);
        return checkedFace();
    }

    // The count corners that vtnCorners wrote to the pending list's free room:
    // checked all at once, then a triangle counted in where it lies. With any
    // fault, the general check runs over the same numbers and reports the first.
    [[gnu::always_inline]] bool vtnFace(const Corner* c, int count) {
        // A vertex index must be 0 to positions - 1 (-1, absent, is out of
        // range), a texture or normal index below their count or -1.
        const std::uint64_t positions = positions_.size();
        const auto uvs = static_cast<std::int64_t>(uvs_.size());
        const auto normals = static_cast<std::int64_t>(normals_.size());
        const auto vertexIndex = [](const Corner& k) { return static_cast<std::uint64_t>(std::int64_t{k.position}); };
        if (count == 3) {
            const std::uint64_t v = std::max({vertexIndex(c[0]), vertexIndex(c[1]), vertexIndex(c[2])});
            const std::int64_t uv = std::max({c[0].uv, c[1].uv, c[2].uv});
            const std::int64_t n = std::max({c[0].normal, c[1].normal, c[2].normal});
            if ((v < positions) & (uv < uvs) & (n < normals)) {
                if (++triangles_ > limit_) {
                    error_ = "OBJ exceeds the triangle limit";
                    return false;
                }
                pending_.commit(3);
                return true;
            }
        }
        return otherVtnFace(c, count);
    }

    // vtnFace for a polygon or a faulty line.
    [[gnu::noinline]] bool otherVtnFace(const Corner* c, int count) {
        const std::uint64_t positions = positions_.size();
        const auto uvs = static_cast<std::int64_t>(uvs_.size());
        const auto normals = static_cast<std::int64_t>(normals_.size());
        const auto vertexIndex = [](const Corner& k) { return static_cast<std::uint64_t>(std::int64_t{k.position}); };
        bool bad = false;
        for (int i = 0; i < count; ++i) {
            bad |= (vertexIndex(c[i]) >= positions) | (c[i].uv >= uvs) | (c[i].normal >= normals);
        }
        if (bad) {
            raw_.clear();
            for (int i = 0; i < count; ++i) raw_.push_back({c[i].position + 1, c[i].uv + 1, c[i].normal + 1});
            return checkedFace();
        }
        // The fan is written where the corners lie: copy them out first.
        Corner corners[kMostVtnCorners];
        std::copy(c, c + count, corners);
        return addFan(corners, static_cast<std::size_t>(count));
    }

    // The corners of raw_, checked in order, then added.
    bool checkedFace() {
        // Reading a later token never fails, so checking every corner after
        // reading them all reports the same first fault.
        corners_.clear();
        for (const std::array<std::int32_t, 3>& r : raw_) {
            const std::int32_t vk = r[0];
            const std::int32_t tk = r[1];
            const std::int32_t nk = r[2];
            const std::int64_t v = resolveIndex(vk, positions_.size());
            if (vk == 0 || v < 0 || v >= static_cast<std::int64_t>(positions_.size()))
                return fail(": vertex index out of range");
            std::int64_t uv = resolveIndex(tk, uvs_.size());
            std::int64_t n = resolveIndex(nk, normals_.size());
            if (uv >= static_cast<std::int64_t>(uvs_.size()) || n >= static_cast<std::int64_t>(normals_.size()))
                return fail(": attribute index out of range");
            if (uv < 0) uv = -1;
            if (n < 0) n = -1;
            corners_.push_back(
                {static_cast<std::int32_t>(v), static_cast<std::int32_t>(uv), static_cast<std::int32_t>(n)});
        }
        return addFan(corners_.data(), corners_.size());
    }

    // The triangles of a checked polygon of count corners, fanned from the first;
    // fewer than three corners make none.
    bool addFan(const Corner* corners, std::size_t count) {
        if (count < 3) return true;
        triangles_ += count - 2;
        if (triangles_ > limit_) {
            error_ = "OBJ exceeds the triangle limit";
            return false;
        }
        Corner* out = pending_.append(3 * (count - 2));
        for (std::size_t k = 1; k + 1 < count; ++k, out += 3) {
            out[0] = corners[0];
            out[1] = corners[k];
            out[2] = corners[k + 1];
        }
        return true;
    }

    // The current mesh receives its pending triangles, each corner a vertex of
    // its own. Its arrays are sized once, exactly: growing them while reading
    // would copy them and fault their pages in twice. Corners are gathered a
    // block at a time into small arrays that stay in the cache, each then
    // appended whole: a tight loop without a size check per element.
    void fillCurrent() {
        const std::size_t count = pending_.size();
        if (count == 0) return;
        Mesh& m = current_;
        platform::reserveWithHugePages(m.positions, count);
        platform::reserveWithHugePages(m.normals, count);
        platform::reserveWithHugePages(m.uvs, count);
        platform::reserveWithHugePages(m.indices, count);
        constexpr std::size_t kBlock = 3 * 256;
        // One element more than a block: a Vec3 is copied as 16 bytes, the
        // last four of which the next copy overwrites.
        Vec3 positions[kBlock + 1];
        Vec3 normals[kBlock + 1];
        Vec2 uvs[kBlock];
        std::uint32_t indices[kBlock];
        const Floats3* allPositions = positions_.data();
        const Floats3* allNormals = normals_.data();
        const Floats2* allUvs = uvs_.data();
        const Corner* c = pending_.data();
        alignas(16) Floats3 fallback[2]; // the face normal, with room for a 16-byte load
        const Vec2 noUv{0.0f, 0.0f};
        for (std::size_t start = 0; start < count; start += kBlock) {
            const std::size_t size = std::min(kBlock, count - start);
            for (std::size_t i = 0; i < size; i += 3, c += 3) {
                // The pending list was written long before and is read once, in
                // order: asking for it some 4 KiB ahead hides the memory latency
                // better than the hardware's own guess here. Only a hint.
                __builtin_prefetch(c + 384);
                if (c[0].normal < 0 || c[1].normal < 0 || c[2].normal < 0) {
                    const Vec3 n = faceNormal(vec3(allPositions[c[0].position]), vec3(allPositions[c[1].position]),
                                              vec3(allPositions[c[2].position]), kShortestFaceNormal);
                    fallback[0] = {n.x, n.y, n.z};
                }
                for (std::size_t k = 0; k < 3; ++k) {
                    copy16(&positions[i + k], &allPositions[c[k].position]);
                    copy16(&normals[i + k], c[k].normal >= 0 ? &allNormals[c[k].normal] : &fallback[0]);
                    const void* uv = c[k].uv >= 0 ? static_cast<const void*>(&allUvs[c[k].uv]) : &noUv;
                    std::memcpy(&uvs[i + k], uv, sizeof(Vec2));
                    indices[i + k] = static_cast<std::uint32_t>(start + i + k);
                }
            }
            m.positions.insert(m.positions.end(), positions, positions + size);
            m.normals.insert(m.normals.end(), normals, normals + size);
            m.uvs.insert(m.uvs.end(), uvs, uvs + size);
            m.indices.insert(m.indices.end(), indices, indices + size);
        }
        pending_.clear();
    }

    void nextMesh() {
        fillCurrent();
        beginObjMesh(meshes_, current_);
    }

    std::vector<Mesh>& meshes_;
    std::string& error_;
    const std::uint64_t limit_;
    PodList<Floats3> positions_;
    PodList<Floats2> uvs_;
    PodList<Floats3> normals_;
    std::vector<std::array<std::int32_t, 3>> raw_; // a face's numbers as written; reused
    std::vector<Corner> corners_;                  // reused by every face: no allocation per line
    PodList<Corner> pending_;                      // three corners per triangle of the current mesh, not yet in it
    Mesh current_;
    std::string material_ = "default";
    std::uint64_t triangles_ = 0;
    std::int64_t lineNumber_ = 0;
};

} // namespace

void beginObjMesh(std::vector<Mesh>& meshes, Mesh& current) {
    if (!current.indices.empty()) meshes.push_back(std::move(current));
    current = Mesh{};
    current.name = "mesh";
    current.material = "default";
}

namespace {

bool readObjFile(const std::string& pathText, std::vector<Mesh>& meshes, std::string& error,
                 std::uint64_t triangleLimit, const std::atomic<bool>* cancel) {
    // A FIFO or device is refused before a byte is read, and the read stops at the
    // model file limit, so the statement lists stay bounded by it.
    platform::RegularFileReader file;
    platform::ReadStatus status = platform::ReadStatus::ok;
    std::string reason;
    if (!file.open(pathText, kModelFileLimit, reason, &status)) {
        error = "cannot open " + pathText + platform::refusalSuffix(status, kModelFileLimit);
        return false;
    }
    ObjParser parser(meshes, error, triangleLimit);
    parser.expectFileSize(file.size());

    // The file streams through one buffer; lines are parsed where they lie.
    std::vector<char> buffer(kFrontPad + kChunk + kPad);
    std::size_t have = 0;
    bool atEnd = false;
    while (true) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
            error = "cancelled";
            return false;
        }
        const std::size_t want = buffer.size() - kFrontPad - kPad - have;
        const std::ptrdiff_t read = file.read(buffer.data() + kFrontPad + have, want, reason, &status);
        if (read < 0) {
            error = "cannot open " + pathText + platform::refusalSuffix(status, kModelFileLimit);
            return false;
        }
        const std::size_t got = static_cast<std::size_t>(read);
        if (got == 0) atEnd = true;
        have += got;
        char* data = buffer.data() + kFrontPad;
        data[have] = '\n';
        std::size_t pos = 0;
        LineFeeds feeds(data, have);
        for (std::size_t lf = feeds.next(); lf < have; lf = feeds.next()) {
            std::size_t end = lf;
            if (end > pos && data[end - 1] == '\r') --end;
            if (!parser.line(data + pos, data + end)) return false;
            pos = lf + 1;
        }
        if (atEnd) {
            if (pos < have && !parser.line(data + pos, data + have)) return false; // no final line feed
            break;
        }
        std::memmove(data, data + pos, have - pos);
        have -= pos;
        const std::size_t room = buffer.size() - kFrontPad - kPad;
        if (have == room) buffer.resize(room * 2 + kFrontPad + kPad);
    }
    parser.finish();
    if (meshes.empty()) {
        error = "no geometry in " + pathText;
        return false;
    }
    return true;
}

} // namespace

bool readObj(const std::string& pathText, std::vector<Mesh>& meshes, std::string& error, std::uint64_t triangleLimit,
             const std::atomic<bool>* cancel) {
    meshes.clear();
    try {
        return readObjFile(pathText, meshes, error, triangleLimit, cancel);
    } catch (const std::bad_alloc&) {
        // A huge file of statements can outgrow memory before the triangle limit.
        meshes.clear();
        error = "not enough memory to read " + pathText;
        return false;
    }
}

} // namespace twk
