// The one CRC-32 of PNG chunks and ZIP entries: the check value, the wide path against
// the bit-at-a-time definition, and a stream fed in pieces.

#include "core/Crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

std::uint32_t bitwiseCrc(const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

TEST(Crc32, CheckValueWidePathAndPieces) {
    EXPECT_EQ(0xCBF43926u, twk::crc32("123456789", 9));
    EXPECT_EQ(0u, twk::crc32(nullptr, 0));

    std::string bytes;
    std::uint32_t x = 12345;
    for (int i = 0; i < 5000; ++i) {
        x = x * 1103515245u + 12345u;
        bytes.push_back(static_cast<char>(x >> 24));
    }
    // Every length up to 40 crosses the eight-byte steps at each alignment.
    for (std::size_t n = 0; n <= 40; ++n)
        EXPECT_EQ(bitwiseCrc(bytes.substr(3, n)), twk::crc32(bytes.data() + 3, n)) << n;
    const std::uint32_t whole = twk::crc32(bytes.data(), bytes.size());
    EXPECT_EQ(bitwiseCrc(bytes), whole);
    std::uint32_t running = twk::kCrc32Start;
    for (std::size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 3 % 97 + 1)
        running = twk::crc32Update(running, bytes.data() + at, std::min(step, bytes.size() - at));
    EXPECT_EQ(whole, running ^ 0xFFFFFFFFu);
}

} // namespace
