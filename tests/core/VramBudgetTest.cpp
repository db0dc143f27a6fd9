/*
 * Checks the accounting of GPU memory: a reservation is granted or refused against a limit, and a
 * release gives its bytes back. The tests share one set of counters, which they read through
 * snapshots, and each gives back what it reserved so that the next can start with nothing in use.
 * Where a count or peak may already stem from an earlier test, two snapshots are compared instead
 * of fixed values.
 */
#include "core/compute/VramBudget.h"
#include "tests/core/GpuTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <thread>
#include <vector>

namespace {

using twk::test::kMiB;
using twk::test::VramLimitGuard;

TEST(VramBudget, NoLimitGrantsAnySize) {
    const VramLimitGuard guard;
    twk::setVramBudgetLimit(0);
    const twk::VramBudget before = twk::vramBudgetSnapshot();
    std::string error;
    EXPECT_TRUE(twk::reserveVram(1ull << 50, error));
    EXPECT_TRUE(error.empty());
    const twk::VramBudget during = twk::vramBudgetSnapshot();
    EXPECT_EQ(during.inUseBytes, before.inUseBytes + (1ull << 50));
    EXPECT_GE(during.peakBytes, during.inUseBytes);
    EXPECT_EQ(during.reservations, before.reservations + 1);
    twk::releaseVram(1ull << 50);
    EXPECT_EQ(twk::vramBudgetSnapshot().inUseBytes, before.inUseBytes);
}

TEST(VramBudget, ExactLimitIsGrantedAndOneByteMoreRefused) {
    const VramLimitGuard guard;
    twk::setVramBudgetLimit(256 * kMiB);
    EXPECT_EQ(twk::vramBudgetLimit(), 256 * kMiB);
    std::string error;
    ASSERT_TRUE(twk::reserveVram(256 * kMiB, error));
    const twk::VramBudget full = twk::vramBudgetSnapshot();
    // The request of one byte shows as "need 0 MB" in the text, yet it is refused, so the
    // comparison works on bytes and not on the rounded numbers.
    EXPECT_FALSE(twk::reserveVram(1, error));
    EXPECT_EQ(error, "GPU memory budget exceeded: need 0 MB, 256 of 256 MB already in use");
    const twk::VramBudget after = twk::vramBudgetSnapshot();
    // A refusal changes nothing but the refused counter.
    EXPECT_EQ(after.refused, full.refused + 1);
    EXPECT_EQ(after.inUseBytes, full.inUseBytes);
    EXPECT_EQ(after.peakBytes, full.peakBytes);
    EXPECT_EQ(after.reservations, full.reservations);
    EXPECT_EQ(after.limitBytes, full.limitBytes);
    twk::releaseVram(256 * kMiB);

    ASSERT_TRUE(twk::reserveVram(200 * kMiB, error));
    EXPECT_FALSE(twk::reserveVram(300 * kMiB, error));
    EXPECT_EQ(error, "GPU memory budget exceeded: need 300 MB, 200 of 256 MB already in use");
    // Whole MiB rounded down in the text.
    EXPECT_FALSE(twk::reserveVram(56 * kMiB + kMiB - 1 + 2, error));
    // The request is 57 MiB and one byte, which rounds down to 57.
    EXPECT_EQ(error, "GPU memory budget exceeded: need 57 MB, 200 of 256 MB already in use");
    EXPECT_TRUE(twk::reserveVram(56 * kMiB, error));
    // Gives back both grants in one call, 200 + 56 MiB; a release need not match a single
    // reservation.
    twk::releaseVram(256 * kMiB);
}

TEST(VramBudget, OverReleaseClampsAtZeroAndKeepsPeak) {
    const VramLimitGuard guard;
    std::string error;
    ASSERT_EQ(twk::vramBudgetSnapshot().inUseBytes, 0u);
    ASSERT_TRUE(twk::reserveVram(10 * kMiB, error));
    const std::uint64_t peak = twk::vramBudgetSnapshot().peakBytes;
    EXPECT_GE(peak, 10 * kMiB);
    // 15 MiB more than is held. An unsigned subtraction without the clamp would wrap round to a
    // huge amount in use.
    twk::releaseVram(25 * kMiB);
    const twk::VramBudget after = twk::vramBudgetSnapshot();
    EXPECT_EQ(after.inUseBytes, 0u);
    EXPECT_EQ(after.peakBytes, peak);
}

TEST(VramBudget, LimitBelowInUseRefusesUntilReleased) {
    const VramLimitGuard guard;
    std::string error;
    ASSERT_TRUE(twk::reserveVram(100 * kMiB, error));
    twk::setVramBudgetLimit(64 * kMiB);
    EXPECT_EQ(twk::vramBudgetSnapshot().inUseBytes, 100 * kMiB); // existing reservation kept
    EXPECT_FALSE(twk::reserveVram(1, error));
    EXPECT_EQ(error, "GPU memory budget exceeded: need 0 MB, 100 of 64 MB already in use");
    twk::releaseVram(40 * kMiB);
    EXPECT_FALSE(twk::reserveVram(5 * kMiB, error)); // 60 + 5 > 64
    EXPECT_TRUE(twk::reserveVram(4 * kMiB, error));  // 60 + 4 reaches the cap exactly
    twk::releaseVram(64 * kMiB);
    EXPECT_EQ(twk::vramBudgetSnapshot().inUseBytes, 0u);
}

TEST(VramBudget, ConcurrentReservePairsBalance) {
    const VramLimitGuard guard;
    // 1 TiB lies far above what the threads can hold together, so no refusal is expected and each
    // of the 8 x 10000 attempts counts as a reservation.
    twk::setVramBudgetLimit(1ull << 40);
    const twk::VramBudget before = twk::vramBudgetSnapshot();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            std::string error;
            for (int i = 0; i < 10000; ++i) {
                const std::uint64_t bytes = static_cast<std::uint64_t>(t + 1) * 4096u;
                if (twk::reserveVram(bytes, error)) twk::releaseVram(bytes);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    const twk::VramBudget after = twk::vramBudgetSnapshot();
    EXPECT_EQ(after.inUseBytes, before.inUseBytes);
    EXPECT_EQ(after.reservations, before.reservations + 80000);
    EXPECT_EQ(after.refused, before.refused);
    // At worst the eight threads hold their bytes at once: (1 + 2 + ... + 8) x 4096 = 36 x 4096. A
    // higher peak would mean a lost update or a reservation counted twice.
    EXPECT_LE(after.peakBytes, std::max<std::uint64_t>(before.peakBytes, 36u * 4096u));
}

} // namespace
