/*
 * Clean-up here rests on destructors, the folder owner's and the guard's, and the only state that
 * calls share is the counter inside uniqueToken.
 */
#include "graph/WorkerTemp.h"

#include "core/Fnv1a.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <system_error>

#include <unistd.h>

namespace twk {

std::unique_ptr<platform::TempDir> workerTempDir(std::string& error) {
    auto dir = std::make_unique<platform::TempDir>("twk_worker-", platform::OnEndSignal::remove);
    // An empty path marks failure; the reason is copied out before the return destroys dir.
    if (dir->path().empty()) {
        error = dir->error();
        return nullptr;
    }
    return dir;
}

std::string uniqueToken() {
    static std::atomic<std::uint64_t> counter{0};
    const std::int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // The atomic step gives two threads different values even when their clock readings are equal.
    const std::uint64_t n = counter.fetch_add(1);
    const auto tid = static_cast<std::uint32_t>(::gettid());
    // Thread id 4660 (0x1234) gives the bytes 0x34, 0x12, 0, 0 on any byte order.
    const char bytes[4] = {static_cast<char>(tid & 0xffu), static_cast<char>((tid >> 8) & 0xffu),
                           static_cast<char>((tid >> 16) & 0xffu), static_cast<char>((tid >> 24) & 0xffu)};
    const std::uint64_t thread = fnv1a64(std::string_view(bytes, sizeof bytes)) % 100000u;
    return std::to_string(ns) + "_" + std::to_string(n) + "_" + std::to_string(thread);
}

TempFilesGuard::~TempFilesGuard() {
    std::error_code ec;
    // Failures land in ec instead of throwing filesystem_error, so the second removal is still
    // tried.
    if (!first_.empty()) std::filesystem::remove(first_, ec);
    if (!second_.empty()) std::filesystem::remove(second_, ec);
}

} // namespace twk
