#pragma once
// Seams of the browser sign-in for tests: the random source of its verifier and state,
// and the limits of its token and profile requests.

#include <cstddef>
#include <cstdint>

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

// While it lives, a token request (exchangeToken) has `tokenMs` for its whole exchange
// instead of 20,000 ms, and a profile request (downloadProfile) `profileMs` instead of
// 15,000 ms. Not nested.
class ScopedSignInRequestLimits {
public:
    ScopedSignInRequestLimits(std::int32_t tokenMs, std::int32_t profileMs);
    ~ScopedSignInRequestLimits();
    ScopedSignInRequestLimits(const ScopedSignInRequestLimits&) = delete;
    ScopedSignInRequestLimits& operator=(const ScopedSignInRequestLimits&) = delete;
};

// The limits in force, for the files that send those requests.
std::int32_t tokenRequestLimitMs();
std::int32_t profileRequestLimitMs();

} // namespace twk::detail
