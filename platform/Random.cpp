/*
 * Draws kernel random bytes by advancing a pointer and shrinking a count until nothing is left, so
 * a size of zero succeeds without a call.
 */
#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>

namespace twk::platform {

bool randomBytes(void* data, std::size_t size) {
    auto* p = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace twk::platform
