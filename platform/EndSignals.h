#pragma once
// What a program ended by a signal must not leave behind: the trees of its running outside
// tools and the private temporary folders it registered. Each tool started with a tree guard
// (Process.h) is ended by its guard, also when this program dies of SIGKILL; SIGINT, SIGTERM
// and SIGHUP are caught here so that the guards are waited for and the folders removed before
// the program ends with the signal's own status. Everything a handler touches is a fixed table
// of atomics and raw system calls, so it is safe inside a signal handler and a forked guard.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace twk::platform {

// ---- Handlers ---------------------------------------------------------------

// Installs handlers of SIGINT, SIGTERM and SIGHUP, each only where it is not ignored (a program
// started under nohup or in the background of a script keeps that). A handler asks every
// running tool guard to end its tree, waits up to 5 s for the guards, removes every registered
// folder and then ends the program by the same signal, so its parent sees that status. Call
// once, early in main; later calls do nothing.
void installEndSignalCleanup();

// ---- Registered folders -------------------------------------------------------

// Registers `folder` (an absolute path) for removal with everything in it when a handler above
// ends the program or a tool guard outlives it; the registration ends with the object. At most
// 64 folders are registered at once and a path must be shorter than PATH_MAX: past either, the
// folder is not registered and only its owner removes it. Safe from any thread.
class RemovedOnEndSignal {
public:
    explicit RemovedOnEndSignal(const std::filesystem::path& folder);
    ~RemovedOnEndSignal();
    RemovedOnEndSignal(const RemovedOnEndSignal&) = delete;
    RemovedOnEndSignal& operator=(const RemovedOnEndSignal&) = delete;

private:
    int slot_ = -1;
};

// ---- For the tree guards of Process.cpp -------------------------------------------
namespace detail {

// Notes a running guard, so that the handlers end its tree; forgets it again. Call
// forgetToolGuard before the guard is reaped, so that no reused pid is ever signalled.
void noteToolGuard(pid_t guard);
void forgetToolGuard(pid_t guard);

// Removes every registered folder. Async-signal-safe.
void removeRegisteredFolders();

// The folders registered now, for a tool guard to remove should this program die before
// it (a folder whose registration changes meanwhile is left out). Not for signal handlers.
std::vector<std::string> registeredFolders();

// Removes `path` and everything below it without following links (at most 32 folders deep);
// a missing path is no error. True when nothing is left. Async-signal-safe.
bool removeTreeSignalSafe(const char* path);

} // namespace detail
} // namespace twk::platform
