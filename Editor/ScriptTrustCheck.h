#pragma once
// The Script Editor's questions about the saved script it shows, asked on every frame
// the trust button shows: does the file on disk still hold the bytes the editor shows,
// and are they approved? Approval follows the script's bytes, and reading a script of
// up to 4 MiB on every frame would cost the frame, so the answer is kept while the
// script, the trust list and the list's folder stand on disk as they did when it was
// given: the same path, device, inode, size, times and permissions, and the same bytes
// shown. A second write within the same tick of the file system's clock leaves a file's
// times as they were, so an answer given while the script or the list was less than
// kSettleSeconds old is given once more when that time has passed. UI thread only.

#include "platform/FileIdentity.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace twkui {

// Why bytes may not be approved from what the text editor shows of them: the first character
// that Python reads otherwise than the editor shows it, as "line N holds <what> the editor does
// not show; trust is off for this file", N counted as the editor counts lines (one after each
// LF). The characters: a carriage return not followed by a line feed (the editor drops it,
// Python ends a line there), a form feed or vertical tab after other text on its line, NUL, the
// bidirectional controls U+202A to U+202E and U+2066 to U+2069 (they reorder what other programs
// show), and U+2028 and U+2029. Before them, an encoding declaration on line 1 or 2 that makes
// Python decode the bytes otherwise than the editor, as UTF-8 ("line N declares the encoding
// <name>, which the editor does not read; trust is off for this file"; UTF-8 and ASCII pass).
// Empty when there is none. Linear; safe on any bytes.
std::string hiddenCharacterHint(std::string_view bytes);

class ScriptTrustCheck {
public:
    struct Verdict {
        bool matches = false; // the file holds the bytes shown (their SHA-256 is the one given)
        bool trusted = false; // ... and they are approved (or shipped); false when they differ
        bool operator==(const Verdict&) const = default;
    };
    // The question itself: judge unless a test counts the calls.
    using Ask = std::function<Verdict(const std::string& script, const std::string& shownDigest)>;
    // Nanoseconds since the epoch on the clock file times come from (the system clock
    // unless a test moves it on).
    using Clock = std::function<std::int64_t()>;

    static constexpr double kSettleSeconds = 3.0;

    explicit ScriptTrustCheck(Ask ask = {}, Clock clock = {});

    // Reads `script` once (at most 4 MiB; a file that cannot be read matches nothing) and
    // judges those bytes: matches when their SHA-256 (lower-case hex) is `shownDigest`,
    // trusted when they match and twk::isScriptSourceTrusted holds for them.
    static Verdict judge(const std::string& script, const std::string& shownDigest);

    // The verdict for `script` (a path) showing the bytes of `shownDigest`, from the last
    // one while nothing it depends on changed; the trust list is twk::trustFilePath() at
    // the time of the call.
    Verdict check(const std::string& script, const std::string& shownDigest);

private:
    // What stands at one path.
    struct Entry {
        twk::platform::FileIdentity id;
        std::filesystem::perms perms = std::filesystem::perms::unknown;
        bool operator==(const Entry&) const = default;
    };
    struct Seen {
        std::string script, shownDigest, list;
        Entry scriptEntry, listEntry, folderEntry;
        bool operator==(const Seen&) const = default;
    };
    static Entry entryAt(const std::filesystem::path& path);

    Ask ask_;
    Clock clock_;
    Seen kept_;
    bool haveKept_ = false;
    Verdict verdict_;
    std::int64_t askAgainAtNs_ = 0; // 0: not before something changes
};

} // namespace twkui
