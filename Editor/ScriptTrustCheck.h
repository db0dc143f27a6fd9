#pragma once
// The Script Editor's question "is this saved script approved?", asked on every frame
// the trust button shows. Approval follows the script's bytes, and hashing a script
// of up to 4 MiB on every frame would cost the frame, so the answer is kept while the
// script, the trust list and the list's folder stand on disk as they did when it was
// given: the same path, device, inode, size, times and permissions. A second write
// within the same tick of the file system's clock leaves a file's times as they were,
// so an answer given while the script or the list was less than kSettleSeconds old is
// given once more when that time has passed. UI thread only.

#include "platform/FileIdentity.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace twkui {

class ScriptTrustCheck {
public:
    // The question itself: twk::isScriptTrusted unless a test counts the calls.
    using Ask = std::function<bool(const std::string& script)>;
    // Nanoseconds since the epoch on the clock file times come from (the system clock
    // unless a test moves it on).
    using Clock = std::function<std::int64_t()>;

    static constexpr double kSettleSeconds = 3.0;

    explicit ScriptTrustCheck(Ask ask = {}, Clock clock = {});

    // The answer for `script` (a path), from the last one while nothing it depends on
    // changed; the trust list is twk::trustFilePath() at the time of the call.
    bool trusted(const std::string& script);

private:
    // What stands at one path.
    struct Entry {
        twk::platform::FileIdentity id;
        std::filesystem::perms perms = std::filesystem::perms::unknown;
        bool operator==(const Entry&) const = default;
    };
    struct Seen {
        std::string script, list;
        Entry scriptEntry, listEntry, folderEntry;
        bool operator==(const Seen&) const = default;
    };
    static Entry entryAt(const std::filesystem::path& path);

    Ask ask_;
    Clock clock_;
    Seen kept_;
    bool haveKept_ = false;
    bool verdict_ = false;
    std::int64_t askAgainAtNs_ = 0; // 0: not before something changes
};

} // namespace twkui
