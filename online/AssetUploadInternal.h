#pragma once
// Seam of the upload for tests: the random source of the multipart boundary.

#include "online/BrowserSignInInternal.h"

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

} // namespace twk::detail
