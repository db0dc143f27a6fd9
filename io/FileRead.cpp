#include "io/FileRead.h"

#include <cerrno>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/UniqueFd.h"

namespace twk {
namespace {

// The checks made on the path before it is opened and again on what was opened.
// `statOk` is whether stat or fstat filled `st`.
bool acceptable(bool statOk, const struct stat& st, const std::filesystem::path& path, std::string& error) {
    if (!statOk || !S_ISREG(st.st_mode)) {
        error = "not a file: " + path.string();
        return false;
    }
    if (st.st_size < 0) {
        error = "cannot read the file size";
        return false;
    }
    if (static_cast<std::uint64_t>(st.st_size) > kModelFileLimit) {
        error = "file is larger than 256 MB";
        return false;
    }
    return true;
}

} // namespace

bool readFileLimited(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    bytes.clear();
    struct stat st;
    if (!acceptable(::stat(path.c_str(), &st) == 0, st, path, error)) return false;
    // O_NONBLOCK: should the path have been swapped for a FIFO since the test above,
    // the open must not wait for a writer; regular files ignore the flag.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        error = "cannot open the file";
        return false;
    }
    // What was opened is what gets read: test it again through the descriptor.
    if (!acceptable(::fstat(fd.get(), &st) == 0, st, path, error)) return false;
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    try {
        bytes.resize(size + 1);
    } catch (const std::bad_alloc&) {
        bytes = {};
        error = "not enough memory to read the file";
        return false;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd.get(), bytes.data() + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) { // an error, or the file shrank under us
            bytes = {};
            error = "read failed";
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    bytes[size] = 0;
    return true;
}

} // namespace twk
