#pragma once
// Hints to the virtual-memory system about large buffers.

#include <cstddef>
#include <vector>

namespace twk::platform {

// ---- Large buffers ----------------------------------------------------------

// The size of one huge page on x86-64 and of the alignment the hints work in.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Asks the kernel to back the 2 MiB-aligned interior of [data, data + bytes) with
// huge pages when it is next touched, which makes filling a fresh buffer of tens of
// MiB several times cheaper in page faults. Only a hint: the memory, its contents
// and its owner are unchanged, and nothing happens for null ranges, ranges below
// `smallest` bytes or when the kernel declines. Call it right after allocating,
// before writing. The default leaves ranges below four huge pages alone, where the
// unaligned head and tail are most of the range; an array of a few MiB written
// once gains from a single huge page (512 fewer faults) and may pass 2 MiB.
void preferHugePages(void* data, std::size_t bytes, std::size_t smallest = 4 * kHugePageBytes);

// Reserves room for n elements in an empty array (exactly n, as reserve does
// from empty) and hints huge pages for that room, with preferHugePages' rule
// for `smallest`. Throws what reserve throws.
template <class T>
void reserveWithHugePages(std::vector<T>& array, std::size_t n, std::size_t smallest = 4 * kHugePageBytes) {
    array.reserve(n);
    preferHugePages(array.data(), array.capacity() * sizeof(T), smallest);
}

} // namespace twk::platform
