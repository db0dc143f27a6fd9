#pragma once
// Waiting for a child process of a test to be gone, and running a piece of a test in a
// child process under limits the test itself must not take on.

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace twk::test {

// True once the process no longer exists or is a zombie, within half a second. A killed
// process may linger as a zombie until its new parent reaps it, and SIGKILL takes effect
// when the process is next scheduled; both count as gone. When it outlives the wait it is
// killed, so that a failing test leaves nothing behind, and the answer is false.
inline bool processGone(pid_t pid) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(500);
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        if (!stat) return true;
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs `body` in a forked child whose files may grow to at most `maxFileBytes` (writes
// beyond fail with EFBIG; SIGXFSZ is ignored) and returns what it returned. The child
// must not use the test framework's assertions: it reports through its result only.
inline bool inChildWithFileSizeLimit(rlim_t maxFileBytes, const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {maxFileBytes, maxFileBytes};
        const bool ok = ::setrlimit(RLIMIT_FSIZE, &limit) == 0 && body();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `body` in a forked child that has given up root for the user "nobody" (when the
// test runs as root; root may replace any file, so rules about permissions are tested
// as a user) and returns what it returned. Same rule for assertions as above.
// False when there is no such user to become.
inline bool inChildAsUser(const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        bool ok = true;
        if (::geteuid() == 0) {
            const struct passwd* nobody = ::getpwnam("nobody");
            ok = nobody != nullptr && ::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 &&
                 ::setuid(nobody->pw_uid) == 0 && ::geteuid() != 0;
        }
        ::_exit(ok && body() ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace twk::test
