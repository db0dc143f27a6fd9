#pragma once
// Waiting for a child process of a test to be gone.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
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

} // namespace twk::test
