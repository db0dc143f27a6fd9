#pragma once
// Ownership of one POSIX file descriptor, and writing to one.

#include <cstddef>

namespace twk::platform {

// Writes all `size` bytes at `data` to `fd`, going on after short writes and EINTR.
// False at the first failed write, with errno telling why.
bool writeAllTo(int fd, const void* data, std::size_t size);

// Closes `fd` unless it is negative (the "no descriptor" value). Safe to call with -1.
void closeHandle(int fd);

// Owns one descriptor and closes it when it goes out of scope. Moves hand the
// descriptor over; a moved-from or empty object holds -1.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { closeHandle(fd_); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the held descriptor and takes `fd` instead.
    void reset(int fd = -1) {
        if (fd_ != fd) closeHandle(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

} // namespace twk::platform
