/*
 * Wraps the socket calls for serving one local client at a time. The listener never blocks, so
 * waitReadable does the waiting before acceptConnection. The accepted socket does block, so
 * setReceiveTimeout has to come before receiveSome to bound its wait.
 */
#include "platform/Net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace twk::platform {

UniqueFd listenOnLoopback(int backlog, std::uint16_t& port) {
    port = 0;
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
    if (!fd) return {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    if (::listen(fd.get(), backlog) != 0) return {};
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    // The kernel picked the port at bind, so it is read back here; `port` stays 0 on every
    // failure.
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0 || bound.sin_port == 0) return {};
    port = ntohs(bound.sin_port);
    return fd;
}

bool waitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, ms);
    // An error or hang-up counts as ready, so the caller's next call on `fd` meets it; an
    // interrupted poll gives false, like a time-out.
    return rc > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
}

UniqueFd acceptConnection(int listenFd) {
    int fd;
    do fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

bool setReceiveTimeout(int fd, int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    // 1500 ms becomes 1 s and 500000 µs; 0 ms means no time-out at all.
    tv.tv_usec = (ms % 1000) * 1000;
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

std::size_t receiveSome(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size, 0);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        return 0;
    }
}

long sendOnce(int fd, std::string_view bytes) {
    return static_cast<long>(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
}

} // namespace twk::platform
