#include "platform/UniqueFd.h"

#include <unistd.h>

#include <cerrno>

namespace twk::platform {

void closeHandle(int fd) {
    // Never retry close on EINTR: on Linux the descriptor is gone either way.
    if (fd >= 0) ::close(fd);
}

bool writeAllTo(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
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
