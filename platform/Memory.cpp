#include "platform/Memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace twk::platform {

void preferHugePages(void* data, std::size_t bytes, std::size_t smallest) {
    constexpr std::uintptr_t kHuge = kHugePageBytes;
    if (data == nullptr || bytes < smallest || bytes < kHuge) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
    if (last <= first) return;
    // Transparent huge pages in "madvise" mode serve only ranges marked like this.
    // A failure (no THP support, a kernel that refuses) leaves ordinary pages.
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

} // namespace twk::platform
