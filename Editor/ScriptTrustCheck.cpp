/*
 * Answers two questions about a script: does it hold something the editor would not show as Python
 * reads it, and does the file still hold the shown bytes and have approval. The first is a scan
 * over the bytes that returns a ready sentence, or an empty string. The second is asked every
 * frame, so check() keeps its last verdict along with what it saw of the script, the trust list
 * and the list's folder. While these stay the same it returns the kept verdict; otherwise judge(),
 * or the function given in its place, answers afresh.
 */
#include "Editor/ScriptTrustCheck.h"

#include "Editor/ScriptDocument.h"
#include "core/Sha256.h"
#include "graph/ScriptTrust.h"
#include "platform/FileRead.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

namespace twkui {
namespace {

// What a character that hides or moves text is called in the hint, or null for every other one.
const char* hiddenName(std::string_view bytes, std::size_t at, bool lineSoFarBlank) {
    switch (bytes[at]) {
    case '\0': return "a NUL character";
    // A CR that belongs to a CR LF is an ordinary line end; a lone one is reported.
    case '\r': return at + 1 < bytes.size() && bytes[at + 1] == '\n' ? nullptr : "a carriage return";
    // Form feeds and vertical tabs pass while the line holds nothing but blanks, and are reported
    // once text has come before them.
    case '\f': return lineSoFarBlank ? nullptr : "a form feed";
    case '\v': return lineSoFarBlank ? nullptr : "a vertical tab";
    case '\xE2': break;
    default: return nullptr;
    }
    // U+2028 to U+202E are E2 80 A8..AE, U+2066 to U+2069 are E2 81 A6..A9.
    if (at + 2 >= bytes.size()) return nullptr;
    // Indexed by the third byte minus 0xA8, so the order must follow the code points. E2 80 AE
    // gives 6, the right-to-left override (U+202E).
    static constexpr const char* kGeneral[] = {"a line separator (U+2028)",
                                               "a paragraph separator (U+2029)",
                                               "a left-to-right embedding (U+202A)",
                                               "a right-to-left embedding (U+202B)",
                                               "a pop directional formatting (U+202C)",
                                               "a left-to-right override (U+202D)",
                                               "a right-to-left override (U+202E)"};
    static constexpr const char* kIsolates[] = {"a left-to-right isolate (U+2066)", "a right-to-left isolate (U+2067)",
                                                "a first strong isolate (U+2068)",
                                                "a pop directional isolate (U+2069)"};
    // Plain char may be signed, and a negative value would never equal 0x80 or 0x81.
    const auto second = static_cast<unsigned char>(bytes[at + 1]), third = static_cast<unsigned char>(bytes[at + 2]);
    if (second == 0x80 && third >= 0xA8 && third <= 0xAE) return kGeneral[third - 0xA8];
    if (second == 0x81 && third >= 0xA6 && third <= 0xA9) return kIsolates[third - 0xA6];
    return nullptr;
}

// The encoding that a declaration on `line` names, as Python finds it ("#", then "coding:" or
// "coding=", then the name), lowered with "_" as "-"; empty when the line declares none.
std::string declaredEncoding(std::string_view line) {
    const std::size_t at = line.find_first_not_of(" \t\f");
    if (at == std::string_view::npos || line[at] != '#') return {};
    // Tries each "coding" in the comment, so "encoding" and "fileencoding" count too. In "# -*-
    // coding: latin-1 -*-" the word is at 6, the colon at 12 and the name starts at 14; the blank
    // after it ends the name, giving "latin-1".
    for (std::size_t found = line.find("coding", at); found != std::string_view::npos;
         found = line.find("coding", found + 1)) {
        std::size_t i = found + 6;
        if (i >= line.size() || (line[i] != ':' && line[i] != '=')) continue;
        // Gives npos when only blanks follow; the loop then does not run, and the empty name sends
        // the search on.
        i = line.find_first_not_of(" \t", i + 1);
        std::string name;
        for (; i != std::string_view::npos && i < line.size(); ++i) {
            const char c = line[i];
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') break;
            // "UTF_8" becomes "utf-8", so the comparison needs one spelling for both.
            name += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (!name.empty()) return name;
    }
    return {};
}

// True for the encodings that decode what the editor shows as the editor decodes it.
bool readsAsTheEditorShows(const std::string& encoding) {
    // The rfind from position 0 tests for a prefix, which lets "utf-8-sig" through. ASCII is
    // accepted because its bytes mean the same in UTF-8.
    return encoding == "utf-8" || encoding == "utf8" || encoding.rfind("utf-8-", 0) == 0 || encoding == "ascii" ||
           encoding == "us-ascii";
}

} // namespace

std::string hiddenCharacterHint(std::string_view bytes) {
    constexpr std::string_view kOff = "; trust is off for this file";
    // Python decodes by a declaration on the first or second line; the editor always as UTF-8.
    std::size_t start = 0;
    // Looks at the second line whatever the first one holds. Without a line feed, end is the size
    // and start ends up one past it, which stops the loop; an empty text passes through once with
    // an empty line.
    for (int line = 1; line <= 2 && start <= bytes.size(); ++line) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        const std::string encoding = declaredEncoding(bytes.substr(start, end - start));
        if (!encoding.empty() && !readsAsTheEditorShows(encoding))
            return "line " + std::to_string(line) + " declares the encoding " + encoding +
                   ", which the editor does not read" + std::string(kOff);
        start = end + 1;
    }
    std::size_t line = 1;
    bool blank = true; // nothing but blanks, tabs, form feeds and vertical tabs so far on the line
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // Tested before `blank` takes in this character, so it tells of the line up to here. The
        // first find is the one reported.
        if (const char* name = hiddenName(bytes, i, blank))
            return "line " + std::to_string(line) + " holds " + name + " the editor does not show" + std::string(kOff);
        if (c == '\n') {
            ++line;
            blank = true;
        } else if (c != ' ' && c != '\t' && c != '\f' && c != '\v' && c != '\r') {
            blank = false;
        }
    }
    return {};
}

ScriptTrustCheck::ScriptTrustCheck(Ask ask, Clock clock) : ask_(std::move(ask)), clock_(std::move(clock)) {
    if (!ask_) ask_ = judge;
    // check() compares this time with file modification times, so a replacement must count
    // nanoseconds from the same starting point.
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
    // The error code keeps a missing file from throwing.
    std::error_code ec;
    // Permissions are kept beside the identity so that a change to them alone also brings a new
    // question.
    e.perms = std::filesystem::status(path, ec).permissions();
    return e;
}

ScriptTrustCheck::Verdict ScriptTrustCheck::judge(const std::string& script, const std::string& shownDigest) {
    Verdict v;
    std::string bytes, error;
    if (!twk::platform::readRegularFile(script, kScriptFileLimit, bytes, error)) return v;
    // Both answers come from one read, and approval is looked up just for bytes that match, so
    // `trusted` implies `matches`.
    v.matches = twk::sha256Hex(bytes) == shownDigest;
    v.trusted = v.matches && twk::isScriptSourceTrusted(script, bytes);
    return v;
}

ScriptTrustCheck::Verdict ScriptTrustCheck::check(const std::string& script, const std::string& shownDigest) {
    Seen now;
    now.script = script;
    now.shownDigest = shownDigest;
    // The list's path is part of what is compared, so a move to another list asks again.
    now.list = twk::trustFilePath();
    // Looked at before the question: a change while it is answered shows next time.
    now.scriptEntry = entryAt(script);
    if (!now.list.empty()) {
        now.listEntry = entryAt(now.list);
        now.folderEntry = entryAt(std::filesystem::path(now.list).parent_path());
    }
    const std::int64_t nowNs = clock_();
    // A deadline of 0 means the verdict holds until something seen changes.
    if (haveKept_ && kept_ == now && (askAgainAtNs_ == 0 || nowNs < askAgainAtNs_)) return verdict_;
    verdict_ = ask_(script, shownDigest);
    constexpr auto settle = static_cast<std::int64_t>(kSettleSeconds * 1e9);
    std::int64_t newest = 0;
    for (const Entry* e : {&now.scriptEntry, &now.listEntry})
        if (e->id.exists) newest = std::max(newest, e->id.modifiedNs);
    // A file changed moments ago could change again without its time showing it, so such a verdict
    // is asked for once more later. If settling took 2 s, a file modified at 10 s and judged at 11
    // s would be due at 12 s; then 10 is no longer above 12 - 2, and the deadline becomes 0.
    askAgainAtNs_ = newest > nowNs - settle ? newest + settle : 0;
    // Moved last, because the loop above still points into `now`.
    kept_ = std::move(now);
    haveKept_ = true;
    return verdict_;
}

} // namespace twkui
