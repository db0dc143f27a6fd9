#include "platform/AtomicWrite.h"

#include "platform/Os.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace twk::platform {
namespace {

constexpr std::size_t kBufferBytes = 256 * 1024;

bool writeAll(int fd, const char* p, std::size_t left) {
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// ".<name>.<pid>-<counter>-<clock>.tmp": hidden, unique within this process, and
// O_EXCL makes a clash with anything already there a retry instead of an overwrite.
std::filesystem::path tempNameFor(const std::filesystem::path& target, unsigned attempt) {
    static std::atomic<unsigned long> counter{0};
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string name = "." + target.filename().string() + "." + std::to_string(::getpid()) + "-" +
                       std::to_string(counter.fetch_add(1)) + "-" +
                       std::to_string(static_cast<unsigned long long>(ticks) % 1000000007ull + attempt) + ".tmp";
    return target.parent_path() / name;
}

} // namespace

AtomicWriteStatus ReplacingFile::open(const std::filesystem::path& target, int mode) {
    abandon();
    target_ = target;
    mode_ = mode;
    failed_ = false;
    reason_.clear();
    buffer_.clear();
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            reason_ = "is a folder";
            return AtomicWriteStatus::cannotReplace;
        }
        // rename(2) ignores the target's own permissions: refuse what the user protected.
        if (::access(target.c_str(), W_OK) != 0) {
            reason_ = std::strerror(errno);
            return AtomicWriteStatus::cannotReplace;
        }
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path temp = tempNameFor(target, attempt);
        // With a mode of its own the file is never more open than 0600 before the fchmod.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_ >= 0 ? 0600 : 0666);
        if (fd >= 0) {
            fd_ = fd;
            temp_ = temp;
            if (mode_ >= 0 && ::fchmod(fd, static_cast<mode_t>(mode_ & 07777)) != 0) {
                reason_ = std::strerror(errno);
                abandon();
                return AtomicWriteStatus::cannotOpen;
            }
            return AtomicWriteStatus::ok;
        }
        if (errno != EEXIST) break;
    }
    reason_ = std::strerror(errno);
    return AtomicWriteStatus::cannotOpen;
}

bool ReplacingFile::flushBuffer() {
    if (failed_ || fd_ < 0) return false;
    if (!writeAll(fd_, buffer_.data(), buffer_.size())) {
        reason_ = std::strerror(errno);
        failed_ = true;
    }
    buffer_.clear();
    return !failed_;
}

bool ReplacingFile::write(std::string_view bytes) {
    if (failed_ || fd_ < 0) return false;
    if (buffer_.size() + bytes.size() <= kBufferBytes) {
        buffer_.append(bytes);
        return true;
    }
    if (!flushBuffer()) return false;
    if (bytes.size() >= kBufferBytes) {
        if (!writeAll(fd_, bytes.data(), bytes.size())) {
            reason_ = std::strerror(errno);
            failed_ = true;
            return false;
        }
        return true;
    }
    buffer_.append(bytes);
    return true;
}

AtomicWriteStatus ReplacingFile::commit() {
    if (fd_ < 0) {
        if (reason_.empty()) reason_ = "not open";
        return AtomicWriteStatus::cannotOpen;
    }
    // fsync before close: a full disk may only show when the data is really written.
    bool ok = flushBuffer();
    if (ok && ::fsync(fd_) != 0) {
        reason_ = std::strerror(errno);
        ok = false;
    }
    // A replaced file keeps its permission bits (a new one gets 0666 minus the umask).
    struct stat st;
    if (ok && mode_ < 0 && ::stat(target_.c_str(), &st) == 0) ::fchmod(fd_, st.st_mode & 07777);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && ok) {
        reason_ = std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        ::unlink(temp_.c_str());
        temp_.clear();
        return AtomicWriteStatus::writeFailed;
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        reason_ = std::strerror(errno);
        ::unlink(temp_.c_str());
        temp_.clear();
        return AtomicWriteStatus::cannotReplace;
    }
    temp_.clear();
    // The rename itself is only durable once the folder holding it is flushed; a
    // failure there leaves the new file in place, so it is not reported.
    std::filesystem::path dir = target_.parent_path();
    if (dir.empty()) dir = ".";
    UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd) ::fsync(dirFd.get());
    return AtomicWriteStatus::ok;
}

void ReplacingFile::abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
    buffer_.clear();
}

AtomicWriteStatus writeFileReplacingStatus(const std::filesystem::path& target, std::string_view bytes,
                                           std::string* reason, int mode) {
    ReplacingFile file;
    AtomicWriteStatus status = file.open(target, mode);
    if (status == AtomicWriteStatus::ok) {
        file.write(bytes);
        status = file.commit();
    }
    if (reason) *reason = file.reason();
    return status;
}

bool writeFileReplacing(const std::filesystem::path& target, std::string_view bytes, std::string& error, int mode) {
    std::string reason;
    switch (writeFileReplacingStatus(target, bytes, &reason, mode)) {
    case AtomicWriteStatus::ok:
        return true;
    case AtomicWriteStatus::cannotReplace:
        error = "cannot replace " + target.string() + ": " + reason;
        return false;
    case AtomicWriteStatus::cannotOpen:
    case AtomicWriteStatus::writeFailed:
        break;
    }
    error = "cannot write " + target.string() + ": " + reason;
    return false;
}

} // namespace twk::platform
