#pragma once
// Opening an address in the user's web browser, or a file or folder in the program the
// desktop picks for it, through xdg-open (xdg-utils), or the one that $BROWSER names
// on a machine without a desktop. $TWK_OPENER, when set to an absolute path, names a
// program that stands in for xdg-open in both (a test aid).

#include "platform/Process.h"

#include <chrono>
#include <string_view>

namespace twk::platform {

// How long an opener that has not ended yet may run before it counts as having opened
// the address: xdg-open returns once the browser has it, but waits for a browser that
// it starts in the foreground.
inline constexpr int kOpenerPatienceMs = 30000;

// An opener started for one address and judged by its own exit. Destroying it lets a
// still running opener run on (reaped in the background), never killed: a browser that
// it started may share its process group. One thread at a time.
class UrlOpener {
public:
    enum class State {
        running, // started, not ended, not yet kOpenerPatienceMs old
        opened,  // exited 0, or still running after kOpenerPatienceMs
        failed,  // none started, or it exited non-zero or by a signal
    };

    UrlOpener() = default;
    ~UrlOpener();
    UrlOpener(const UrlOpener&) = delete;
    UrlOpener& operator=(const UrlOpener&) = delete;

    // Starts the opener (xdg-open found on $PATH, or $TWK_OPENER) with `url` as its one
    // argument (an argument vector, never a shell), in its own process group, the output
    // discarded. False (state failed) when no opener is found or it cannot be started.
    bool start(std::string_view url);

    // The state now, without blocking. Once it is opened or failed it stays so.
    State poll();

    // Waits up to `ms` milliseconds (never past the patience) for the opener to end,
    // then returns poll().
    State wait(int ms);

private:
    ChildProcess child_;
    std::chrono::steady_clock::time_point started_;
    State state_ = State::failed;
};

// Starts the opener for `url` as UrlOpener does and waits for its verdict: true when it
// exits 0, or is still running after kOpenerPatienceMs (it is then left to run); false
// when no opener is found, it cannot be started, or it exits non-zero or by a signal,
// as soon as it does. Blocks for up to 30 s: for task threads, never the UI thread.
bool openUrl(std::string_view url);

// Starts the opener with `target` (a file, a folder, a link or an address) as its one
// argument, the same way, and returns once the child runs: it is reaped in the
// background and never waited for, so a slow opener never holds the caller. False only
// when no opener is found or none starts, or when `target` is empty or begins with '-'
// (the opener would read it as an option; pass absolute paths). For the UI thread.
bool openPath(std::string_view target);

} // namespace twk::platform
