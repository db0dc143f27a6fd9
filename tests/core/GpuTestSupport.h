#pragma once
// GPU tests run on lavapipe, Mesa's software Vulkan driver: the loader is told
// to load only its ICD, so results do not depend on the machine's GPU. Images to
// fill and compare, and the process-wide VRAM budget put back after a test.

#include "core/Mesh.h"
#include "core/compute/VramBudget.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

namespace twk::test {

inline constexpr std::uint64_t kMiB = 1048576;

// Makes lavapipe the only Vulkan driver of this process.
inline void useLavapipe() { setenv("VK_DRIVER_FILES", TWK_LAVAPIPE_ICD, 1); }

// Leaves the process-wide VRAM budget without a cap whatever the test did.
struct VramLimitGuard {
    ~VramLimitGuard() { twk::setVramBudgetLimit(0); }
};

// An n x n RGBA image with every byte `fill`.
inline twk::Image sizedImage(std::int32_t n, std::uint8_t fill) {
    twk::Image image;
    image.width = n;
    image.height = n;
    image.pixels.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * 4u, fill);
    return image;
}

// Largest difference of any byte in [from, to) between two images of the same size.
inline int maxDifference(const twk::Image& a, const twk::Image& b, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    EXPECT_EQ(a.pixels.size(), b.pixels.size());
    int worst = 0;
    const std::size_t end = std::min({to, a.pixels.size(), b.pixels.size()});
    for (std::size_t i = from; i < end; ++i) worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return worst;
}

} // namespace twk::test
