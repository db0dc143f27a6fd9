#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "platform/Memory.h"

namespace twk::platform {
namespace {

TEST(Memory, HugePageHintLeavesBuffersAsTheyAre) {
    // Fresh and already written buffers, aligned or not, big or small: the hint
    // changes no byte and accepts any range, null included.
    std::vector<std::uint32_t> big(6u << 20);
    std::iota(big.begin(), big.end(), 7u);
    preferHugePages(big.data() + 1, (big.size() - 1) * sizeof(std::uint32_t));
    for (std::size_t i = 0; i < big.size(); i += 4099) ASSERT_EQ(big[i], 7u + i);
    EXPECT_EQ(big.back(), 7u + big.size() - 1);

    std::vector<std::uint8_t> fresh;
    fresh.reserve(40u << 20);
    preferHugePages(fresh.data(), fresh.capacity());
    fresh.resize(fresh.capacity(), 3);
    EXPECT_EQ(fresh[12345], 3);

    // A lower threshold for an array of a few MiB: still only a hint.
    std::vector<float> array;
    array.reserve(3u << 18); // 3 MiB
    preferHugePages(array.data(), array.capacity() * sizeof(float), std::size_t{2} << 20);
    array.assign(array.capacity(), 0.5f);
    EXPECT_EQ(array[123457], 0.5f);

    std::uint8_t small[16] = {1, 2, 3};
    preferHugePages(small, sizeof small);
    preferHugePages(nullptr, 1u << 30);
    EXPECT_EQ(small[2], 3);
}

} // namespace
} // namespace twk::platform
