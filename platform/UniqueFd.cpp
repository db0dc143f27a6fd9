#include "platform/UniqueFd.h"

#include <unistd.h>

namespace twk::platform {

void closeHandle(int fd) {
    // Never retry close on EINTR: on Linux the descriptor is gone either way.
    if (fd >= 0) ::close(fd);
}

} // namespace twk::platform
