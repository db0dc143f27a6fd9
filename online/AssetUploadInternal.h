#pragma once
// Seams of the upload for tests: the random source of the multipart boundary, and the
// limit of the answer once the package is sent.

#include "online/BrowserSignInInternal.h"

#include <cstdint>

namespace twk::detail {

// While it lives, the upload draws its boundary from `source` instead of
// platform::randomBytes. Not nested; not for use while an upload runs elsewhere.
class ScopedUploadRandom {
public:
    explicit ScopedUploadRandom(RandomSource source);
    ~ScopedUploadRandom();
    ScopedUploadRandom(const ScopedUploadRandom&) = delete;
    ScopedUploadRandom& operator=(const ScopedUploadRandom&) = delete;
};

// While it lives, an upload's answer must come within `ms` of the package being sent
// instead of kUploadAnswerTimeoutMs. Not nested.
class ScopedUploadAnswerLimit {
public:
    explicit ScopedUploadAnswerLimit(std::int32_t ms);
    ~ScopedUploadAnswerLimit();
    ScopedUploadAnswerLimit(const ScopedUploadAnswerLimit&) = delete;
    ScopedUploadAnswerLimit& operator=(const ScopedUploadAnswerLimit&) = delete;
};

} // namespace twk::detail
