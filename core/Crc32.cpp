/*
 * Advances a CRC-32 register over a buffer with tables computed at compile time: whole eight-byte
 * blocks go through all eight tables at once, the last zero to seven bytes through table 0 alone.
 * Presetting and complementing the register is left to the caller.
 */
#include "core/Crc32.h"

#include <cstring>

namespace twk {
namespace {

// Eight table lookups per eight bytes; the values are those of the one-table,
// byte-at-a-time form (table 0).
struct CrcTables {
    std::uint32_t t[8][256];
};

constexpr CrcTables makeCrcTables() {
    CrcTables tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables.t[0][n] = c;
    }
    // Row k carries row k - 1 on by one zero byte, so table 0 must be complete first.
    for (std::uint32_t n = 0; n < 256; ++n)
        for (int k = 1; k < 8; ++k) tables.t[k][n] = (tables.t[k - 1][n] >> 8) ^ tables.t[0][tables.t[k - 1][n] & 0xFF];
    return tables;
}

constexpr CrcTables kCrc = makeCrcTables();

} // namespace

std::uint32_t crc32Update(std::uint32_t c, const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n >= 8) {
        std::uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        lo = __builtin_bswap32(lo);
        hi = __builtin_bswap32(hi);
#endif
        // The old register overlaps only the first four bytes; the earliest has seven bytes after
        // it, hence table 7.
        lo ^= c;
        c = kCrc.t[7][lo & 0xFF] ^ kCrc.t[6][(lo >> 8) & 0xFF] ^ kCrc.t[5][(lo >> 16) & 0xFF] ^ kCrc.t[4][lo >> 24] ^
            kCrc.t[3][hi & 0xFF] ^ kCrc.t[2][(hi >> 8) & 0xFF] ^ kCrc.t[1][(hi >> 16) & 0xFF] ^ kCrc.t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) c = kCrc.t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c;
}

} // namespace twk
