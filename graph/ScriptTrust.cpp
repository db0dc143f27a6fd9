#include "graph/ScriptTrust.h"

#include "core/Sha256.h"
#include "core/TextUtil.h"
#include "core/ToolDiscovery.h"
#include "platform/FileRead.h"
#include "platform/KnownFolders.h"
#include "platform/Os.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace twk {
namespace {

namespace fs = std::filesystem;

// A trust file beyond this is refused rather than read (about 400,000 approvals).
constexpr std::uint64_t kTrustFileLimit = 64ull * 1024 * 1024;

// Appends "<digest> <note>\n" for `script` to the trust file under `appData`.
bool appendApproval(const std::string& digest, const std::string& script, const fs::path& appData, std::string& error);

std::mutex& trustFileMutex() {
    static std::mutex m;
    return m;
}

// True when a line of `text` has `digest` as its key. Linear in the text.
bool listsDigest(std::string_view text, std::string_view digest) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        const std::size_t space = line.find(' ');
        if (space != std::string_view::npos && line.substr(0, space) == digest) return true;
        start = end + 1;
    }
    return false;
}

// Why the entry at `path` may not be relied on, or "" when it may: it must belong to this
// user (or root) and be writable by nobody else. A missing entry passes (there is nothing
// in it to trust). `what` names it in the answer ("it", "its folder").
std::string notPrivate(const std::string& path, const char* what) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return {};
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return std::string(what) + " belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return std::string(what) + " can be written by other users";
    return {};
}

// Why the trust file cannot be relied on (its folder first), or "".
std::string trustFileNotPrivate(const std::string& file) {
    std::string why = notPrivate(fs::path(file).parent_path().string(), "its folder");
    return why.empty() ? notPrivate(file, "it") : why;
}

// As ssh does with its keys: the list is ignored while others could add to it, said once.
void warnIgnoredOnce(const std::string& file, const std::string& why) {
    static std::atomic<bool> warned{false};
    if (warned.exchange(true)) return;
    std::cerr << "warning: the trust list " << terminalSafe(file) << " is ignored: " << why
              << " (the folder must be mode 700 and the file 600)\n"
              << std::flush;
}

// Makes `folder` and its missing parents private to this user (0700, whatever the umask).
void makePrivateFolders(const fs::path& folder) {
    fs::path at;
    for (const fs::path& part : folder) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return; // shows as the open's failure
    }
}

// Appends `line` with one write(2), so that another program's append cannot land inside it.
bool appendLine(const std::string& file, const std::string& line) {
    // O_NONBLOCK: a FIFO planted at the name must not hold the program up; it is refused below.
    platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!fd) return false;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    ssize_t n;
    do n = ::write(fd.get(), line.data(), line.size());
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(line.size());
}

// True when a line of the trust file under `appData` has `digest` as its key; false without a
// file, or when the file or its folder is not private (with the warning).
bool digestApproved(const std::string& digest, const fs::path& appData) {
    if (digest.empty()) return false;
    std::lock_guard<std::mutex> lock(trustFileMutex());
    const std::string file = detail::trustFilePathIn(appData);
    if (file.empty()) return false;
    if (const std::string why = trustFileNotPrivate(file); !why.empty()) {
        warnIgnoredOnce(file, why);
        return false;
    }
    std::string text, error;
    if (!platform::readRegularFile(file, kTrustFileLimit, text, error)) return false;
    return listsDigest(text, digest);
}

// True when the normalised `path` lies below the normalised `folder`: byte for byte (paths
// here are case-sensitive, and "\\" is part of a name, not a separator), "/" right after it.
bool liesBelow(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::string builtinFolder(const std::string& scriptsDir) {
    return normaliseScriptPath((fs::path(scriptsDir) / "builtin").string());
}

// True when the file open as `fd` holds exactly `bytes`, no more and no less.
bool holdsExactly(int fd, std::string_view bytes) {
    char buffer[64 * 1024];
    std::size_t at = 0;
    for (;;) {
        const std::size_t want = std::min(sizeof buffer, bytes.size() - at + 1); // one more: the end must come
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return at == bytes.size();
        const auto got = static_cast<std::size_t>(n);
        if (got > bytes.size() - at || bytes.compare(at, got, buffer, got) != 0) return false;
        at += got;
    }
}

// True when `source` is byte for byte the shipped file that `script` names below the
// "builtin" folder. The path only says which shipped file to compare with: that file is
// opened below the folder without following a link at any part, so a link that is swapped
// between a shipped script and another file never lends the other file the shipped trust.
// The folder and the file must be as private as the scripts folder (isPrivateEntry): one
// that others may write to holds what anyone put there, which the trust list then judges.
bool isShippedSource(const std::string& script, std::string_view source, const std::string& scriptsDir) {
    if (scriptsDir.empty()) return false;
    const std::string folder = builtinFolder(scriptsDir);
    const std::string path = normaliseScriptPath(script);
    if (!liesBelow(path, folder)) return false;
    const platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || !platform::isPrivateEntry(dir.get())) return false;
    std::uint64_t size = 0;
    std::string error;
    const platform::UniqueFd file =
        platform::openRegularFileBelow(dir.get(), path.substr(folder.size() + 1), source.size(), size, error);
    return file && size == source.size() && platform::isPrivateEntry(file.get()) && holdsExactly(file.get(), source);
}

} // namespace

namespace detail {

std::string trustFilePathIn(const fs::path& appData) {
    if (appData.empty()) return {};
    return (appData / "Tarnwick" / "trusted_scripts.txt").string();
}

bool isBundledScriptIn(const std::string& script, const std::string& scriptsDir) {
    if (scriptsDir.empty()) return false;
    return liesBelow(normaliseScriptPath(script), builtinFolder(scriptsDir));
}

bool isScriptTrustedIn(const std::string& script, const std::string& scriptsDir, const fs::path& appData) {
    if (isBundledScriptIn(script, scriptsDir)) {
        // Read once: the bytes compared with the shipped file are the ones whose digest counts.
        std::string source, error;
        if (!platform::readRegularFile(fs::path(script), platform::kInputFileLimit, source, error)) return false;
        return isScriptSourceTrustedIn(script, source, scriptsDir, appData);
    }
    return digestApproved(sha256FileHex(script), appData);
}

bool isScriptSourceTrustedIn(const std::string& script, std::string_view source, const std::string& scriptsDir,
                             const fs::path& appData) {
    if (isShippedSource(script, source, scriptsDir)) return true;
    return digestApproved(sha256Hex(source), appData);
}

bool trustScriptIn(const std::string& script, const fs::path& appData, std::string& error) {
    const std::string digest = sha256FileHex(script);
    if (digest.empty()) {
        error = "cannot read script";
        return false;
    }
    return appendApproval(digest, script, appData, error);
}

bool trustScriptSourceIn(const std::string& script, std::string_view source, const fs::path& appData,
                         std::string& error) {
    return appendApproval(sha256Hex(source), script, appData, error);
}

} // namespace detail

namespace {

bool appendApproval(const std::string& digest, const std::string& script, const fs::path& appData, std::string& error) {
    std::string note = normaliseScriptPath(script);
    // The path is only a note beside the digest: no byte of it may start a line of its own
    // or move a terminal's cursor when the list is shown.
    for (char& c : note)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    const std::string line = digest + " " + note + "\n";

    std::lock_guard<std::mutex> lock(trustFileMutex());
    const std::string file = detail::trustFilePathIn(appData);
    if (file.empty()) {
        error = "no trust file location";
        return false;
    }
    makePrivateFolders(fs::path(file).parent_path());
    if (const std::string why = trustFileNotPrivate(file); !why.empty()) {
        error = "cannot use the trust list " + file + ": " + why;
        return false;
    }
    if (!appendLine(file, line)) {
        error = "cannot write trust list";
        return false;
    }
    return true;
}

} // namespace

std::string trustFilePath() { return detail::trustFilePathIn(platform::appDataDir()); }

std::string normaliseScriptPath(const std::string& path) {
    std::error_code ec;
    // absolute() first: weakly_canonical leaves a relative path relative when its first part is missing.
    const fs::path absolute = fs::absolute(fs::path(path), ec);
    if (ec) return path;
    const fs::path normal = fs::weakly_canonical(absolute, ec);
    if (ec) return path;
    return normal.string();
}

bool isBundledScript(const std::string& script) { return detail::isBundledScriptIn(script, findBundledScriptsDir()); }

bool isScriptTrusted(const std::string& script) {
    return detail::isScriptTrustedIn(script, findBundledScriptsDir(), platform::appDataDir());
}

bool isScriptSourceTrusted(const std::string& script, std::string_view source) {
    return detail::isScriptSourceTrustedIn(script, source, findBundledScriptsDir(), platform::appDataDir());
}

bool trustScript(const std::string& script, std::string& error) {
    return detail::trustScriptIn(script, platform::appDataDir(), error);
}

bool trustScriptSource(const std::string& script, std::string_view source, std::string& error) {
    return detail::trustScriptSourceIn(script, source, platform::appDataDir(), error);
}

} // namespace twk
