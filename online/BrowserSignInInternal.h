#pragma once
// Seam of the browser sign-in for tests: the random source of its verifier and state.

#include <cstddef>

namespace twk::detail {

using RandomSource = bool (*)(void* data, std::size_t size);

// While it lives, the sign-in draws its random bytes from `source` instead of
// platform::randomBytes. Not nested; not for use while a sign-in runs elsewhere.
class ScopedSignInRandom {
public:
    explicit ScopedSignInRandom(RandomSource source);
    ~ScopedSignInRandom();
    ScopedSignInRandom(const ScopedSignInRandom&) = delete;
    ScopedSignInRandom& operator=(const ScopedSignInRandom&) = delete;
};

} // namespace twk::detail
