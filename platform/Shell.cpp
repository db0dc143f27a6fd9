/*
 * Starts an external opener program on an address or path and, for addresses, turns its exit or
 * its age into a verdict. start() sets the clock against which poll() and wait() measure the
 * patience, and openUrl() repeats wait() until the state is settled. openPath() starts the same
 * program but lets it go at once. The patience is one process-wide atomic that the test seam
 * replaces for a while.
 */
#include "platform/Shell.h"

#include "platform/Os.h"
#include "platform/ShellInternal.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

namespace twk::platform {
namespace {

using Clock = std::chrono::steady_clock;

// kOpenerPatienceMs, or a test's value; negative: no patience limit.
std::atomic<int>& patienceMs() {
    static std::atomic<int> ms{kOpenerPatienceMs};
    return ms;
}

// $TWK_OPENER when it names an absolute path, else xdg-open from $PATH; "" for none.
std::string openerProgram() {
    // A relative or empty TWK_OPENER is ignored, not an error: the search of $PATH follows.
    const char* opener = std::getenv("TWK_OPENER");
    if (opener != nullptr && opener[0] == '/') return opener;
    const char* path = std::getenv("PATH");
    return searchPath("xdg-open", path ? path : "").string();
}

// Starts the opener with `argument`; the child is empty when none started.
ChildProcess startOpener(std::string_view argument) {
    ChildProcess child;
    const std::string exe = openerProgram();
    if (exe.empty()) return child;
    SpawnOptions options;
    options.exe = exe;
    options.args = {std::string(argument)};
    options.env = environmentEntries();
    options.discardOutput = true;
    child.spawn(options);
    return child;
}

} // namespace

namespace detail {

ScopedOpenerPatience::ScopedOpenerPatience(int ms) { patienceMs() = ms; }
ScopedOpenerPatience::~ScopedOpenerPatience() { patienceMs() = kOpenerPatienceMs; }

} // namespace detail

// ---- UrlOpener ----------------------------------------------------------------

UrlOpener::~UrlOpener() {
    // Never the group kill of close(): a browser that xdg-open started in the
    // background shares its group.
    child_.detach();
}

bool UrlOpener::start(std::string_view url) {
    // Lets go of the opener of an earlier start(); its verdict is lost.
    child_.detach();
    child_ = startOpener(url);
    started_ = Clock::now();
    state_ = child_.started() ? State::running : State::failed;
    return state_ == State::running;
}

UrlOpener::State UrlOpener::poll() {
    if (state_ != State::running) return state_;
    const ExitStatus st = child_.status();
    if (st.ended) {
        // An end whose status is not known counts as failed, like a signal or a non-zero code.
        state_ = st.known && st.signal == 0 && st.code == 0 ? State::opened : State::failed;
    } else if (const int patience = patienceMs().load();
               patience >= 0 && Clock::now() - started_ >= std::chrono::milliseconds(patience)) {
        state_ = State::opened;
    } else {
        return state_;
    }
    // Reached only with a settled state, which later calls return without asking the child again.
    child_.detach();
    return state_;
}

UrlOpener::State UrlOpener::wait(int ms) {
    if (state_ == State::running) {
        // A negative `ms` counts as 0. With a patience of 30000 and 29500 ms already run,
        // wait(2000) passes 500 to waitExit; once the patience is used up it passes 0, and poll()
        // settles the state.
        long long limit = std::max(ms, 0);
        if (const int patience = patienceMs().load(); patience >= 0) {
            const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
            limit = std::min<long long>(limit, std::max<long long>(0, patience - ran));
        }
        child_.waitExit(static_cast<int>(limit));
    }
    return poll();
}

// ---- Opening ------------------------------------------------------------------

bool openUrl(std::string_view url) {
    UrlOpener opener;
    if (!opener.start(url)) return false;
    UrlOpener::State state = UrlOpener::State::running;
    // With a negative patience no time limit ends this loop: it goes on until the opener itself
    // ends.
    while ((state = opener.wait(kOpenerPatienceMs)) == UrlOpener::State::running) {}
    return state == UrlOpener::State::opened;
}

bool openPath(std::string_view target) {
    if (target.empty() || target.front() == '-') return false;
    ChildProcess child = startOpener(target);
    if (!child.started()) return false;
    // Detached without a look at its exit, so true means only that the opener started, not that it
    // opened the target.
    child.detach();
    return true;
}

} // namespace twk::platform
