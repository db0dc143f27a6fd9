#pragma once
// A piece of a test run in a forked child that a signal then ends, as a closed
// terminal (SIGHUP) or a kill ends the desktop program: the child installs the
// program's end-signal cleanup and runs a body that does not return on its own, and
// the test sends the signal once the body shows that it got where it should be.

#include "platform/EndSignals.h"
#include "tests/support/Wait.h"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>

namespace twk::test {

// Runs `body` in a forked child, sends it `sig` once `started()` holds and returns
// true when the child died of that signal. False when the child ended before
// `started()` held, or outlived the hang ceiling either way (then it is killed). The
// child must not use the test framework's assertions.
inline bool endedBySignalDuring(int sig, const std::function<void()>& body, const std::function<bool()>& started) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
        twk::platform::installEndSignalCleanup();
        body();
        ::_exit(0);
    }
    int status = 0;
    bool reaped = false;
    const auto reap = [&] {
        pid_t r = 0;
        while ((r = ::waitpid(child, &status, WNOHANG)) < 0 && errno == EINTR) {}
        reaped = r == child;
        return reaped;
    };
    const bool ready = waitUntil([&] { return reap() || started(); }) && !reaped;
    if (ready) {
        ::kill(child, sig);
        waitUntil(reap);
    }
    if (!reaped) {
        ::kill(child, SIGKILL);
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
        return false;
    }
    return ready && WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

} // namespace twk::test
