#include "Editor/ScriptTrustCheck.h"

#include "Editor/ScriptDocument.h"
#include "core/Sha256.h"
#include "graph/ScriptTrust.h"
#include "platform/FileRead.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace twkui {

ScriptTrustCheck::ScriptTrustCheck(Ask ask, Clock clock) : ask_(std::move(ask)), clock_(std::move(clock)) {
    if (!ask_) ask_ = judge;
    if (!clock_)
        clock_ = [] {
            return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
        };
}

ScriptTrustCheck::Entry ScriptTrustCheck::entryAt(const std::filesystem::path& path) {
    Entry e;
    e.id = twk::platform::fileIdentity(path);
    std::error_code ec;
    e.perms = std::filesystem::status(path, ec).permissions();
    return e;
}

ScriptTrustCheck::Verdict ScriptTrustCheck::judge(const std::string& script, const std::string& shownDigest) {
    Verdict v;
    std::string bytes, error;
    if (!twk::platform::readRegularFile(script, kScriptFileLimit, bytes, error)) return v;
    v.matches = twk::sha256Hex(bytes) == shownDigest;
    v.trusted = v.matches && twk::isScriptSourceTrusted(script, bytes);
    return v;
}

ScriptTrustCheck::Verdict ScriptTrustCheck::check(const std::string& script, const std::string& shownDigest) {
    Seen now;
    now.script = script;
    now.shownDigest = shownDigest;
    now.list = twk::trustFilePath();
    // Looked at before the question: a change while it is answered shows next time.
    now.scriptEntry = entryAt(script);
    if (!now.list.empty()) {
        now.listEntry = entryAt(now.list);
        now.folderEntry = entryAt(std::filesystem::path(now.list).parent_path());
    }
    const std::int64_t nowNs = clock_();
    if (haveKept_ && kept_ == now && (askAgainAtNs_ == 0 || nowNs < askAgainAtNs_)) return verdict_;
    verdict_ = ask_(script, shownDigest);
    constexpr auto settle = static_cast<std::int64_t>(kSettleSeconds * 1e9);
    std::int64_t newest = 0;
    for (const Entry* e : {&now.scriptEntry, &now.listEntry})
        if (e->id.exists) newest = std::max(newest, e->id.modifiedNs);
    askAgainAtNs_ = newest > nowNs - settle ? newest + settle : 0;
    kept_ = std::move(now);
    haveKept_ = true;
    return verdict_;
}

} // namespace twkui
