#pragma once
// Hints to the virtual-memory system about large buffers.

#include <cstddef>

namespace twk::platform {

// ---- Large buffers ----------------------------------------------------------

// Asks the kernel to back the 2 MiB-aligned interior of [data, data + bytes) with
// huge pages when it is next touched, which makes filling a fresh buffer of tens of
// MiB several times cheaper in page faults. Only a hint: the memory, its contents
// and its owner are unchanged, and nothing happens for small or null ranges or when
// the kernel declines. Call it right after allocating, before writing.
void preferHugePages(void* data, std::size_t bytes);

} // namespace twk::platform
