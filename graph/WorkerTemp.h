#pragma once
// The temporary files through which the Python and Blender nodes hand geometry to and
// from their outside tools: a private folder for each node run, names that no two calls
// share, and a guard that removes a run's files on every way out.

#include "platform/TempDir.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace twk {

// A new private folder for one node run (platform::TempDir "twk_worker-XXXXXX", mode
// 0700, under $TMPDIR when it is absolute, else /tmp), removed with its contents when
// the owner goes, and also when a signal ends the program. Null with `error` = TempDir's
// text ("cannot create a temporary folder in <base>: <reason>") when it cannot be made.
std::unique_ptr<platform::TempDir> workerTempDir(std::string& error);

// "<steady clock ns>_<counter>_<thread hash>": the monotonic clock's reading in
// nanoseconds, the previous value of a process-wide counter that every call raises,
// and fnv1a64 of the four bytes of gettid() (lowest first) mod 100000. Safe from any
// thread; no two calls of one process return the same text.
std::string uniqueToken();

// Removes both files when it goes out of scope, ignoring every error (an empty or
// missing path included).
class TempFilesGuard {
public:
    TempFilesGuard(std::filesystem::path first, std::filesystem::path second)
        : first_(std::move(first)), second_(std::move(second)) {}
    ~TempFilesGuard();
    TempFilesGuard(const TempFilesGuard&) = delete;
    TempFilesGuard& operator=(const TempFilesGuard&) = delete;

private:
    std::filesystem::path first_, second_;
};

} // namespace twk
