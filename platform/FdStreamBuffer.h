#pragma once
// A stream buffer that writes to a file descriptor and keeps the reason of the first
// failed write: standard output through std::cout loses it, so a full disk or a
// quota could not be told apart from success.

#include <cstddef>
#include <streambuf>
#include <string>

namespace twk::platform {

// Buffers what a std::ostream puts into it and writes it to `fd` (not owned) when
// the buffer fills, on flush and on destruction. After the first failure every
// later write fails too (the stream goes bad) and reason() says why.
class FdStreamBuffer : public std::streambuf {
public:
    explicit FdStreamBuffer(int fd);
    ~FdStreamBuffer() override;
    FdStreamBuffer(const FdStreamBuffer&) = delete;
    FdStreamBuffer& operator=(const FdStreamBuffer&) = delete;

    bool failed() const { return failed_; }
    // The system's text for the first failure ("No space left on device", ...).
    const std::string& reason() const { return reason_; }

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int sync() override;

private:
    bool drain();

    int fd_;
    char buffer_[8192];
    bool failed_ = false;
    std::string reason_;
};

} // namespace twk::platform
