#pragma once
// TCP on the loopback interface, for the one-shot listener that a browser sign-in
// waits on. Every socket is close-on-exec, so a child process started meanwhile on
// another thread never holds the port.

#include "platform/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace twk::platform {

// ---- Listening --------------------------------------------------------------

// A non-blocking IPv4 stream socket bound to 127.0.0.1 only, on a port that the system
// chooses, listening with `backlog`. On success `port` holds that port (host order).
// Returns an empty descriptor on any failure (socket, bind, listen, getsockname).
UniqueFd listenOnLoopback(int backlog, std::uint16_t& port);

// Waits up to `ms` milliseconds (poll) until `fd` is readable; true when it is.
bool waitReadable(int fd, int ms);

// Accepts one waiting connection as a blocking, close-on-exec socket. Empty when none
// is waiting (the listener is non-blocking) or accepting failed.
UniqueFd acceptConnection(int listenFd);

// ---- One connection ---------------------------------------------------------

// Gives the socket a receive time-out (SO_RCVTIMEO); false when it cannot be set.
bool setReceiveTimeout(int fd, int ms);

// Reads at most `size` bytes. Returns the count read; 0 when the peer closed, the
// receive time-out passed or the read failed (interruptions are retried).
std::size_t receiveSome(int fd, char* buffer, std::size_t size);

// One send(2) of `bytes` with MSG_NOSIGNAL, so that a peer that already closed cannot
// end the program with SIGPIPE. Returns what send returned (bytes sent, or -1).
long sendOnce(int fd, std::string_view bytes);

} // namespace twk::platform
