/*
 * Keeps one account of reserved GPU bytes behind a single mutex; it only counts and allocates
 * nothing itself. Each function takes the lock for its whole body, so none may call another.
 */
#include "core/compute/VramBudget.h"

#include <mutex>

namespace twk {

namespace {

constexpr std::uint64_t kMiB = 1048576;

std::mutex gBudgetMutex;
VramBudget gBudget;

} // namespace

std::uint64_t vramBudgetLimit() {
    std::lock_guard<std::mutex> lock(gBudgetMutex);
    return gBudget.limitBytes;
}

void setVramBudgetLimit(std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(gBudgetMutex);
    gBudget.limitBytes = bytes;
}

bool reserveVram(std::uint64_t bytes, std::string& error) {
    // Test and addition share one lock, so two threads cannot both take the last bytes. The first
    // comparison covers a cap lowered below what is in use, where the subtraction would wrap.
    std::lock_guard<std::mutex> lock(gBudgetMutex);
    // Compared as "limit - inUse < bytes" so a huge request cannot wrap the sum.
    const bool over = gBudget.limitBytes != 0 &&
                      (gBudget.limitBytes < gBudget.inUseBytes || gBudget.limitBytes - gBudget.inUseBytes < bytes);
    if (over) {
        ++gBudget.refused;
        error = "GPU memory budget exceeded: need " + std::to_string(bytes / kMiB) + " MB, " +
                std::to_string(gBudget.inUseBytes / kMiB) + " of " + std::to_string(gBudget.limitBytes / kMiB) +
                " MB already in use";
        return false;
    }
    gBudget.inUseBytes += bytes;
    if (gBudget.inUseBytes > gBudget.peakBytes) gBudget.peakBytes = gBudget.inUseBytes;
    ++gBudget.reservations;
    return true;
}

void releaseVram(std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(gBudgetMutex);
    // Stops at 0, because a wrapped count would make every later reservation under a cap fail.
    gBudget.inUseBytes = bytes > gBudget.inUseBytes ? 0 : gBudget.inUseBytes - bytes;
}

VramBudget vramBudgetSnapshot() {
    std::lock_guard<std::mutex> lock(gBudgetMutex);
    return gBudget;
}

} // namespace twk
