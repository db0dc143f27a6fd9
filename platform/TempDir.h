#pragma once
// Private temporary folders: each one is new, made with mkdtemp (mode 0700), so no
// other user can read it or plant files in it, and no name in it can be guessed ahead.

#include "platform/EndSignals.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace twk::platform {

// Creates a new folder named `prefix` plus six random characters below $TMPDIR (when
// it is an absolute path) or /tmp. `prefix` must not hold '/'. Returns the folder, or
// an empty path with a plain-English `error` on failure.
std::filesystem::path makeTempDir(std::string_view prefix, std::string& error);

// Whether a folder also goes when a signal ends the program (platform/EndSignals.h).
enum class OnEndSignal { keep, remove };

// A private temporary folder that is removed with everything in it when the object
// goes out of scope, and with OnEndSignal::remove also when SIGINT, SIGTERM or SIGHUP
// ends the program or a tool guard outlives it. path() is empty when the folder could
// not be made (see error()).
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "tarnwick-", OnEndSignal onEnd = OnEndSignal::keep);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    std::filesystem::path path_;
    std::string error_;
    std::unique_ptr<RemovedOnEndSignal> onEnd_;
};

} // namespace twk::platform
