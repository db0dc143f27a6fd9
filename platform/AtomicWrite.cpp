#include "platform/AtomicWrite.h"

#include "platform/Os.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace twk::platform {
namespace {

bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

AtomicWriteStatus writeFileReplacing(const std::filesystem::path& target, const std::filesystem::path& temp,
                                     std::string_view bytes) {
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return AtomicWriteStatus::cannotOpen;
    // fsync before close: a full disk may only show when the data is really written.
    bool ok = writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    ok = ::close(fd.release()) == 0 && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        return AtomicWriteStatus::writeFailed;
    }
    std::string error;
    if (!replaceFile(temp, target, error)) {
        ::unlink(temp.c_str());
        return AtomicWriteStatus::cannotReplace;
    }
    return AtomicWriteStatus::ok;
}

} // namespace twk::platform
