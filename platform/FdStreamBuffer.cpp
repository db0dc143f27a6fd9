/*
 * Gathers stream output in a fixed buffer and writes it to a descriptor when a piece no longer
 * fits, on sync and on destruction. All these paths go through drain(), which latches the first
 * failure. A failure in the destructor can no longer be asked about, so flush before checking
 * failed().
 */
#include "platform/FdStreamBuffer.h"

#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstring>

namespace twk::platform {

FdStreamBuffer::FdStreamBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }

FdStreamBuffer::~FdStreamBuffer() { drain(); }

bool FdStreamBuffer::drain() {
    const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
    // Emptied even after a failure, so pending bytes are dropped, not retried; setp moves only
    // pointers, and the write below still finds the bytes.
    setp(buffer_, buffer_ + sizeof buffer_);
    if (failed_) return false;
    if (pending > 0 && !writeAllTo(fd_, buffer_, pending)) {
        failed_ = true;
        reason_ = std::strerror(errno);
    }
    return !failed_;
}

FdStreamBuffer::int_type FdStreamBuffer::overflow(int_type ch) {
    if (!drain()) return traits_type::eof();
    // An eof argument asks for a flush alone.
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

std::streamsize FdStreamBuffer::xsputn(const char* data, std::streamsize count) {
    if (failed_) return 0;
    if (count <= epptr() - pptr()) {
        std::memcpy(pptr(), data, static_cast<std::size_t>(count));
        pbump(static_cast<int>(count));
        return count;
    }
    // A piece larger than the room left goes out directly after what is buffered.
    if (!drain()) return 0;
    if (!writeAllTo(fd_, data, static_cast<std::size_t>(count))) {
        failed_ = true;
        reason_ = std::strerror(errno);
        return 0;
    }
    return count;
}

int FdStreamBuffer::sync() { return drain() ? 0 : -1; }

} // namespace twk::platform
