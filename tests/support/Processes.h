#pragma once
// Waiting for a child process of a test to be gone, and running a piece of a test in a
// child process under limits the test itself must not take on.

#include "tests/support/Wait.h"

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
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace twk::test {

// True once the process no longer exists or is a zombie. A killed process may linger as a
// zombie until its new parent reaps it, and SIGKILL takes effect when the process is next
// scheduled, which on a busy machine can take long; both count as gone. The wait ends at
// `ceiling` (the hang ceiling), so the processes watched must outlive it on their own (the
// stand-in tools sleep 300 s). When the process outlives the wait it is killed, so that a
// failing test leaves nothing behind, and the answer is false.
inline bool processGone(pid_t pid, std::chrono::milliseconds ceiling = hangCeiling()) {
    const bool gone = waitUntil(
        [pid] {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            if (!stat) return true;
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
        },
        ceiling);
    if (!gone) ::kill(pid, SIGKILL);
    return gone;
}

// A process as a test saw it: its pid and start time (field 22 of /proc/<pid>/stat), so that
// a pid the kernel has meanwhile given to another process never counts as the one seen.
struct SeenProcess {
    pid_t pid = 0;
    unsigned long long start = 0;
};

// The state letter and start time of `pid`, false when there is no such process.
inline bool processStat(pid_t pid, char& state, unsigned long long& start) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!in || !std::getline(in, line)) return false;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    rest >> state;
    for (int i = 4; i < 22 && rest >> field; ++i) {}
    return static_cast<bool>(rest >> start);
}

// The process now, or pid 0 when there is none.
inline SeenProcess seeProcess(pid_t pid) {
    char state = 0;
    unsigned long long start = 0;
    return processStat(pid, state, start) ? SeenProcess{pid, start} : SeenProcess{};
}

// True while the process seen is there and not a zombie. Never signals anything.
inline bool stillRunning(const SeenProcess& seen) {
    char state = 0;
    unsigned long long start = 0;
    return seen.pid > 0 && processStat(seen.pid, state, start) && start == seen.start && state != 'Z' && state != 'X';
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

// The processes, zombies aside, whose environment holds the entry `entry` ("NAME=value")
// exactly: what is left of the trees of tools a test marked so.
inline std::vector<pid_t> processesHolding(const std::string& entry) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        std::ifstream in(e.path() / "environ", std::ios::binary);
        std::string item;
        bool holds = false;
        while (!holds && std::getline(in, item, '\0')) holds = item == entry;
        char state = 0;
        unsigned long long start = 0;
        if (holds && processStat(pid, state, start) && state != 'Z' && state != 'X') out.push_back(pid);
    }
    return out;
}

// What a child process cost, from the resource usage the kernel reports at its end.
struct ChildCost {
    bool exited = false;         // it ended by exiting, not by a signal
    int code = -1;               // its exit code
    double cpuSeconds = 0;       // user and system time
    std::uint64_t peakBytes = 0; // largest resident size, the pages it began with from the test included
};

// How many times the CPU time of the plain build the same work takes in this one: the
// sanitizer build checks every access of our code (built at -O0 and -O1 there), so a bound
// that says how much work a child did is this much looser under it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr double kCpuTimeScale = 8;
#else
inline constexpr double kCpuTimeScale = 1;
#endif

// Runs `body` in a forked child that exits with what body returns, and returns its cost.
// CPU time, not the clock, says how much work it did, so a busy machine cannot fail a test
// of it; past `cpuSeconds` of it the child is ended (SIGXCPU), as a child that loops would
// be. The child must not use the test framework's assertions: it reports through its code.
inline ChildCost costInChild(const std::function<int()>& body, rlim_t cpuSeconds = 60) {
    ChildCost cost;
    const pid_t child = ::fork();
    if (child < 0) return cost;
    if (child == 0) {
        const struct rlimit cpu = {cpuSeconds, cpuSeconds + 1};
        ::setrlimit(RLIMIT_CPU, &cpu);
        ::_exit(body());
    }
    int status = 0;
    struct rusage usage {};
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {}
    cost.exited = WIFEXITED(status);
    cost.code = cost.exited ? WEXITSTATUS(status) : -1;
    cost.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    cost.peakBytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    return cost;
}

// "TWK_TEST_RUN=<id>" of the test run this test belongs to, or "" outside one. A test that
// gives a child an environment of its own adds it, so that scripts/test.sh still sees that
// child (and what it starts) if it outlives the tests.
inline std::string testRunMark() {
    const char* run = std::getenv("TWK_TEST_RUN");
    return run && *run ? std::string("TWK_TEST_RUN=") + run : std::string();
}

} // namespace twk::test
