/*
 * Carries the edited text between disk and editor, and picks its highlighting language. Opening
 * takes off the byte-order mark and the CR of each CR LF and remembers both; saving puts them
 * back, so the editor sees LF line ends. A successful open or save also records the digest and
 * hidden-character hint of the exact file bytes, and the editor's undo position. The later checks
 * for edits and for trust rest on these records. A failed open or save returns before any of them
 * changes.
 */
#include "Editor/ScriptDocument.h"

#include "Editor/ScriptTrustCheck.h"

#include "core/Sha256.h"
#include "core/TextUtil.h"
#include "graph/ScriptTrust.h"
#include "platform/AtomicWrite.h"
#include "platform/FileRead.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace twkui {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// How many leading bytes are searched for a NUL on opening. One further in does not stop the open,
// but hiddenCharacterHint scans the whole file and reports it, which blocks trust.
constexpr std::size_t kBinaryProbe = 8192;

struct ExtensionLanguage {
    const char* extension;
    const char* language;
};

// Searched from the top by exact match after the path's extension is lowered, so entries need
// lower case and the dot, and each language must be a name languageByName knows.
constexpr ExtensionLanguage kExtensions[] = {
    {".py", "Python"}, {".lua", "Lua"},   {".json", "JSON"},   {".twkproj", "JSON"}, {".xml", "XML"},
    {".i3d", "XML"},   {".xsd", "XML"},   {".html", "XML"},    {".svg", "XML"},      {".glsl", "GLSL"},
    {".vert", "GLSL"}, {".frag", "GLSL"}, {".comp", "GLSL"},   {".hlsl", "HLSL"},    {".fx", "HLSL"},
    {".c", "C"},       {".cpp", "C++"},   {".cc", "C++"},      {".cxx", "C++"},      {".h", "C++"},
    {".hpp", "C++"},   {".cs", "C#"},     {".md", "Markdown"}, {".sql", "SQL"},
};

// The reader's "<path>: <reason>" without the path, which the caller's text names itself.
std::string readerReason(const std::string& path, const std::string& error) {
    const std::string prefix = path + ": ";
    // An error shorter than the prefix compares unequal and comes back unchanged, as does one that
    // begins differently.
    return error.compare(0, prefix.size(), prefix) == 0 ? error.substr(prefix.size()) : error;
}

} // namespace

// ---- Languages ----

const LanguageDefinition* languageByName(std::string_view name) {
    if (name == "Python") return &pythonLanguage();
    if (name == "Lua") return &luaLanguage();
    if (name == "JSON") return &jsonLanguage();
    if (name == "XML") return &xmlLanguage();
    if (name == "GLSL") return &glslLanguage();
    if (name == "HLSL") return &hlslLanguage();
    if (name == "C") return &cLanguage();
    if (name == "C++") return &cppLanguage();
    if (name == "C#") return &csharpLanguage();
    if (name == "Markdown") return &markdownLanguage();
    if (name == "SQL") return &sqlLanguage();
    return nullptr;
}

std::string languageForPath(const std::string& path) {
    std::string extension = fs::path(path).extension().string();
    // The library finds no extension in a bare ".py", so the whole path stands in for it.
    // "./notes" also lands here and matches nothing; "dir/.py" starts with "d" and stays empty.
    // Both of these give "None".
    if (extension.empty() && !path.empty() && path[0] == '.') extension = path;
    extension = twk::toLower(std::move(extension));
    for (const ExtensionLanguage& e : kExtensions)
        if (extension == e.extension) return e.language;
    return "None";
}

// ---- The document ----

ScriptDocument::ScriptDocument() {
    editor.setTabSize(4);
    editor.setTabsAsSpaces(true);
}

void ScriptDocument::newFile() {
    editor.setText("");
    path.clear();
    diskDigest.clear();
    hiddenHint.clear();
    crlf = bom = false;
    // Taken after setText, so the emptied text counts as unmodified whatever setText does to the
    // undo position.
    savedMarker = editor.undoPosition();
    setLanguage("None");
    status = "New file";
}

bool ScriptDocument::openFile(const std::string& file, std::string& reason) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(file, ec))) {
        reason = "not a file: " + file;
        return false;
    }
    std::string bytes, error;
    twk::platform::ReadStatus readStatus = twk::platform::ReadStatus::ok;
    if (!twk::platform::readRegularFile(file, kScriptFileLimit, bytes, error, &readStatus)) {
        using twk::platform::ReadStatus;
        // The file can change between the check above and this read, so the reader's own finding
        // gets the same text.
        if (readStatus == ReadStatus::folder || readStatus == ReadStatus::notRegularFile)
            reason = "not a file: " + file;
        else if (readStatus == ReadStatus::tooLarge)
            reason = "file is larger than 4 MB";
        else
            reason = "could not read " + file + ": " + readerReason(file, error);
        return false;
    }
    if (std::memchr(bytes.data(), 0, std::min(bytes.size(), kBinaryProbe)) != nullptr) {
        reason = "this looks like a binary file (it contains NUL bytes)";
        return false;
    }
    // Digest and hint are taken before the mark and the CRs go, because the trust checks hash the
    // raw file.
    std::string digest = twk::sha256Hex(bytes);
    std::string hidden = hiddenCharacterHint(bytes);
    const bool hadBom = bytes.size() >= 3 && bytes.compare(0, 3, kBom) == 0;
    if (hadBom) bytes.erase(0, 3);
    const bool hadCrlf = bytes.size() >= 2 && bytes.find("\r\n") != std::string::npos;
    // One CR LF anywhere sets the flag for the whole text. A CR that no LF follows stays in: a CR
    // LF b CR c becomes a LF b CR c.
    if (hadCrlf) {
        std::string text;
        text.reserve(bytes.size());
        for (std::size_t i = 0; i < bytes.size(); ++i)
            if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) text += bytes[i];
        bytes.swap(text);
    }
    // No step from here on returns false, so the document is replaced as a whole or not at all.
    bom = hadBom;
    crlf = hadCrlf;
    path = file;
    diskDigest = std::move(digest);
    hiddenHint = std::move(hidden);
    editor.setText(bytes);
    savedMarker = editor.undoPosition();
    setLanguage(languageForPath(file));
    status = "Opened " + fileName(file);
    if (log) log("Script editor: opened " + file);
    return true;
}

bool ScriptDocument::saveFile(const std::string& file, std::string& reason) {
    const std::string text = editor.getText();
    std::string bytes;
    // Room for the mark and for one added CR per 16 bytes of text; text with shorter lines just
    // makes the string grow.
    bytes.reserve(text.size() + text.size() / 16 + 3);
    if (bom) bytes += kBom;
    for (const char c : text) {
        if (c == '\n' && crlf) bytes += '\r';
        bytes += c;
    }
    const fs::path parent = fs::path(file).parent_path();
    std::error_code ec;
    if (!parent.empty()) fs::create_directories(parent, ec); // a failure shows when the file is written

    std::string why;
    using twk::platform::AtomicWriteStatus;
    const AtomicWriteStatus result = twk::platform::writeFileReplacingStatus(file, bytes, &why);
    if (result != AtomicWriteStatus::ok) {
        reason = (result == AtomicWriteStatus::cannotReplace ? "could not replace " : "could not write ") + file +
                 ": " + why;
        return false;
    }
    path = file;
    // Hashes the bytes as written, mark and CRs included, so the next trust check finds the file
    // matching.
    diskDigest = twk::sha256Hex(bytes);
    hiddenHint = hiddenCharacterHint(bytes);
    savedMarker = editor.undoPosition();
    // A language already set stays, even when the new extension belongs to another.
    if (language == "None") setLanguage(languageForPath(file));
    status = "Saved " + fileName(file);
    if (log) log("Script editor: saved " + file);
    return true;
}

bool ScriptDocument::trustShown(std::string& reason) const {
    if (path.empty() || modified()) {
        reason = "save the file first";
        return false;
    }
    // Read once: the bytes compared with the ones shown are the bytes approved.
    std::string bytes, error;
    if (!twk::platform::readRegularFile(path, kScriptFileLimit, bytes, error) || twk::sha256Hex(bytes) != diskDigest) {
        reason = "the file changed on disk; reload it first";
        return false;
    }
    // The digest matched, so these are the bytes hiddenHint was made from. Scanning them here
    // keeps the rule for callers that do not go through the panel's disabled button.
    if (std::string hidden = hiddenCharacterHint(bytes); !hidden.empty()) {
        reason = std::move(hidden);
        return false;
    }
    return twk::trustScriptSource(path, bytes, reason);
}

void ScriptDocument::setLanguage(const std::string& name) {
    language = name;
    // A name not in the list is still kept in `language`, while the editor gets null, as for
    // "None".
    editor.setLanguage(languageByName(name));
}

std::string fileName(const std::string& path) { return fs::path(path).filename().string(); }

} // namespace twkui
