#include "platform/FileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace twk::platform {

UniqueFd openRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::uint64_t& size,
                         std::string& error) {
    size = 0;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        error = path.string() + ": cannot open: " + std::strerror(errno);
        return {};
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        error = path.string() + ": not a regular file";
        return {};
    }
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        error = path.string() + ": file is larger than " + std::to_string(maxBytes) + " bytes";
        return {};
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

bool readRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::string& bytes,
                     std::string& error) {
    bytes.clear();
    std::uint64_t size = 0;
    UniqueFd fd = openRegularFile(path, maxBytes, size, error);
    if (!fd) return false;
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        bytes = {};
        error = path.string() + ": not enough memory to read the file";
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = path.string() + ": read failed: " + std::strerror(errno);
            bytes = {};
            return false;
        }
        if (got == 0) break; // the file shrank under us: what is there is what it holds
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return true;
}

} // namespace twk::platform
