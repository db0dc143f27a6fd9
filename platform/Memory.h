#pragma once
// Hints to the virtual-memory system about large buffers.

#include <cstddef>

namespace twk::platform {

// ---- Large buffers ----------------------------------------------------------

// Asks the kernel to back the 2 MiB-aligned interior of [data, data + bytes) with
// huge pages when it is next touched, which makes filling a fresh buffer of tens of
// MiB several times cheaper in page faults. Only a hint: the memory, its contents
// and its owner are unchanged, and nothing happens for null ranges, ranges below
// `smallest` bytes or when the kernel declines. Call it right after allocating,
// before writing. The default leaves ranges below four huge pages alone, where the
// unaligned head and tail are most of the range; an array of a few MiB written
// once gains from a single huge page (512 fewer faults) and may pass 2 MiB.
void preferHugePages(void* data, std::size_t bytes, std::size_t smallest = std::size_t{8} << 20);

} // namespace twk::platform
