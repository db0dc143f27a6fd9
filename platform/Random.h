#pragma once
// Random bytes for secrets (sign-in verifiers and states, nonces, keys): always the
// kernel's generator through getrandom(2), never a weaker source.

#include <cstddef>

namespace twk::platform {

// Fills `size` bytes at `data` from getrandom(2) with flags 0 (it blocks only until the
// kernel's pool is first initialised at boot), going on after interruptions and short
// reads. Returns false when the kernel refuses (no getrandom, a bad address); the
// buffer's content is then unspecified and must not be used. Safe on any thread.
bool randomBytes(void* data, std::size_t size);

} // namespace twk::platform
