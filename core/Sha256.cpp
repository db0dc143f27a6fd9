/*
 * Computes SHA-256 digests of memory and of files. Both routes feed bytes to a Sha256 object,
 * which cuts them into 64-byte blocks and passes these to a compression function chosen when the
 * object is made. There are two such functions with the same contract, one in plain C++ and one on
 * the processor's SHA instructions, and bestCompress picks between them. The object is used in one
 * order: any number of updates, then hex once.
 */
#include "core/Sha256.h"

#include "platform/FileRead.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

// TWK_NO_SIMD (see core/Simd.h) leaves the SHA instructions out as well.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(TWK_NO_SIMD)
#include <cpuid.h>
#include <immintrin.h>
#define TWK_SHA_X86 1
#endif

namespace twk {

namespace {

// The round constants. The 16-byte alignment is required by the aligned loads in compressShaNi,
// which take four at a time.
alignas(16) constexpr std::uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31; with 0 the left shift would be by 32, which is undefined.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Builds the word byte by byte, so neither the alignment of p nor the host's byte order matters.
// The casts come first because shifting a promoted int by 24 could overflow it.
inline std::uint32_t loadBigEndian32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

using CompressFn = void (*)(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks);

// Updates state in place from blocks * 64 bytes at data; zero blocks leave it as it was.
void compressPortable(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) {
    for (; blocks > 0; --blocks, data += 64) {
        std::uint32_t w[64];
        for (int t = 0; t < 16; ++t) w[t] = loadBigEndian32(data + 4 * t);
        // Expands the 16 message words to 64; each new one depends on words 2, 7, 15 and 16 places
        // back, so the order is fixed.
        for (int t = 16; t < 64; ++t) {
            const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; ++t) {
            const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[t] + w[t];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The block's result is added to the state it started from, and the sum is the input for
        // the next block.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef TWK_SHA_X86
// The same compression through the processor's SHA extensions (taken only
// when cpuid reports them); it gives the same digest, several times faster.
__attribute__((target("sha,sse4.1,ssse3"))) void compressShaNi(std::uint32_t state[8], const std::uint8_t* data,
                                                               std::size_t blocks) {
    // Reverses the bytes within each 32-bit lane, since the message words are big-endian and the
    // processor is not.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    // The round instruction wants the state as ABEF and CDGH rather than in array order. The notes
    // on the right name the lanes from highest to lowest.
    tmp = _mm_shuffle_epi32(tmp, 0xB1);               // CDAB
    state1 = _mm_shuffle_epi32(state1, 0x1B);         // EFGH
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8); // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);      // CDGH

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abefSave = state0;
        const __m128i cdghSave = state1;
        // A ring with the last 16 message words, four per vector. Group i overwrites group i - 4,
        // the oldest, which is no longer needed after that.
        __m128i w[4];
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) {
            __m128i m;
            if (i < 4) {
                m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
            } else {
                // From oldest to newest: for i = 5 these are groups 1, 2, 3 and 4.
                const __m128i w4 = w[i & 3], w3 = w[(i + 1) & 3], w2 = w[(i + 2) & 3], w1 = w[(i + 3) & 3];
                // The portable expansion for four words at once. The alignr picks the words 7
                // places back, which straddle w2 and w1; msg2 comes last because the upper two
                // words depend on the lower two it has just made.
                m = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(w4, w3), _mm_alignr_epi8(w1, w2, 4)), w1);
            }
            w[i & 3] = m;
            __m128i k = _mm_add_epi32(m, _mm_load_si128(reinterpret_cast<const __m128i*>(&kK[4 * i])));
            // Does two rounds with the low two words of k and returns the new ABEF, while the old
            // ABEF serves as the new CDGH. The two variables thus swap roles, and the second call,
            // with the high words moved down, swaps them back.
            state1 = _mm_sha256rnds2_epu32(state1, state0, k);
            k = _mm_shuffle_epi32(k, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, k);
        }
        state0 = _mm_add_epi32(state0, abefSave);
        state1 = _mm_add_epi32(state1, cdghSave);
    }

    // Undoes the packing, so that state is in array order again for the caller.
    tmp = _mm_shuffle_epi32(state0, 0x1B);       // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);    // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0); // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);    // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

bool cpuHasShaNi() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    // Read out before the next query, which overwrites c. Each query fails when the processor
    // lacks that leaf, and the answer is then no.
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & (1u << 29));
}
#endif

CompressFn bestCompress() {
#ifdef TWK_SHA_X86
    // The processor is queried once, on the first call; the initialisation of a local static is
    // thread-safe.
    static const CompressFn fn = cpuHasShaNi() ? compressShaNi : compressPortable;
    return fn;
#else
    return compressPortable;
#endif
}

// Streaming digest: whole blocks are compressed straight from the input, only
// the tail and the length padding are copied.
class Sha256 {
public:
    explicit Sha256(CompressFn compress) : compress_(compress) {}

    // Tops up a partial block first, then compresses whole blocks in place and keeps the rest.
    // Afterwards used_ is length_ % 64: 70 bytes leave 6, and 60 more fill the block with 58 and
    // leave 2.
    void update(const std::uint8_t* p, std::size_t n) {
        length_ += n;
        if (used_ > 0) {
            const std::size_t take = std::min(n, sizeof block_ - used_);
            std::memcpy(block_ + used_, p, take);
            used_ += take;
            p += take;
            n -= take;
            if (used_ < sizeof block_) return;
            compress_(state_, block_, 1);
            used_ = 0;
        }
        if (n >= 64) {
            compress_(state_, p, n / 64);
            p += n / 64 * 64;
            n %= 64;
        }
        if (n > 0) {
            std::memcpy(block_, p, n);
            used_ = n;
        }
    }

    // Ends the digest by feeding the padding through update, which changes the state, so it can be
    // called only once per object.
    std::string hex() {
        // Taken before the padding is added, because update counts those bytes in length_ too.
        const std::uint64_t bits = length_ * 8;
        std::uint8_t pad[72] = {0x80};
        // Pads up to 56 bytes into a block, leaving 8 for the bit count. With 3 bytes pending that
        // is 53; with 60 there is no room, so it runs on into another block with 120 - 60 = 60.
        // The largest case, 56 pending, gives 64 + 8 and fills pad exactly.
        const std::size_t padLength = (used_ < 56 ? 56 : 120) - used_;
        for (int i = 0; i < 8; ++i) pad[padLength + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        update(pad, padLength + 8);
        static const char digits[] = "0123456789abcdef";
        std::string out(64, '0');
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) out[8 * i + j] = digits[(state_[i] >> (28 - 4 * j)) & 15];
        return out;
    }

private:
    CompressFn compress_;
    std::uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::uint8_t block_[64] = {};
    // Number of pending bytes at the start of block_, below 64 between calls.
    std::size_t used_ = 0;
    std::uint64_t length_ = 0;
};

std::string digestWith(CompressFn compress, std::string_view bytes) {
    Sha256 sha(compress);
    sha.update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return sha.hex();
}

} // namespace

std::string sha256Hex(std::string_view bytes) { return digestWith(bestCompress(), bytes); }

std::string detail::sha256HexPortable(std::string_view bytes) { return digestWith(compressPortable, bytes); }

std::string sha256FileHex(const std::string& path) {
    // A FIFO or device is refused before a byte is read; any size is hashed, in
    // large pieces, so memory stays small whatever the file's size.
    platform::RegularFileReader file;
    std::string error;
    // The largest possible limit, so no file is refused for its size.
    if (!file.open(path, std::numeric_limits<std::uint64_t>::max(), error)) return {};
    Sha256 sha(bestCompress());
    // A multiple of 64, so full reads are compressed straight from the buffer; after a short read,
    // update carries the tail over.
    std::vector<std::uint8_t> buffer(std::size_t(1) << 20);
    std::uint64_t total = 0;
    for (;;) {
        const std::ptrdiff_t got = file.read(buffer.data(), buffer.size(), error);
        if (got < 0) return {};
        if (got == 0) break;
        sha.update(buffer.data(), static_cast<std::size_t>(got));
        total += static_cast<std::uint64_t>(got);
    }
    // Reading ended before the size the reader reports, so the digest would cover only part of the
    // file.
    if (total < file.size()) return {};
    return sha.hex();
}

} // namespace twk
