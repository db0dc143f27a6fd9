#include "export/ModStaging.h"

#include "export/OutputFiles.h"
#include "platform/AtomicWrite.h"
#include "platform/FileRead.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

namespace twk {
namespace fs = std::filesystem;
namespace {

// Largest file that is staged (4 GiB): beyond what an export or the GIANTS tools write.
constexpr std::uint64_t kStagedFileLimit = 1ull << 32;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Windows rules applied by hand: a leading separator (a root, or "\\server"), or a drive
// letter followed by ":" and a separator. On Linux std::filesystem knows neither.
bool isAbsoluteText(const std::string& s) {
    if (!s.empty() && isSeparator(s[0])) return true;
    return s.size() >= 3 && isAsciiLetter(s[0]) && s[1] == ':' && isSeparator(s[2]);
}

// The first folder below `modFolder` on the way to `relative`'s parent that is a
// symbolic link, as text; empty when there is none. Folders still missing are made
// by the staging itself.
std::string linkedFolderOnTheWay(const std::string& modFolder, const fs::path& relative) {
    fs::path at(modFolder);
    for (const fs::path& part : relative.parent_path()) {
        at /= part;
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0) return {};
        if (S_ISLNK(st.st_mode)) return at.string();
    }
    return {};
}

bool isSet(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

// Streams `source` into `out`; false with "cannot copy <source>: <reason>", or with
// "cancelled" and `cancelled` true once `cancel` is set.
bool copyInto(const fs::path& source, platform::ReplacingFile& out, std::string& error, const std::atomic<bool>* cancel,
              bool& cancelled) {
    std::uint64_t size = 0;
    std::string reason;
    platform::UniqueFd in = platform::openRegularFile(source, kStagedFileLimit, size, reason);
    if (!in) {
        error = "cannot copy " + reason;
        return false;
    }
    // At most the size the file had when it was opened; a write failure shows when
    // the group is committed.
    std::vector<char> buffer(1 << 20);
    while (size > 0 && !out.failed()) {
        if (isSet(cancel)) {
            error = "cancelled";
            cancelled = true;
            return false;
        }
        const ssize_t got = ::read(in.get(), buffer.data(), std::min<std::uint64_t>(buffer.size(), size));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = "cannot copy " + source.string() + ": " + std::strerror(errno);
            return false;
        }
        if (got == 0) break; // the file shrank under us: what is there is what it holds
        out.write(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        size -= static_cast<std::uint64_t>(got);
    }
    return true;
}

// stageIntoModFolder, with what ended it in `kind` when it fails.
bool stage(const std::string& exportFolder, const std::string& itemFolder, const std::string& modFolder, bool overwrite,
           std::string& error, const std::atomic<bool>* cancel, StageFailure& kind) {
    if (itemFolder.empty() || itemFolder.find("..") != std::string::npos || isAbsoluteText(itemFolder)) {
        error = "unsafe relative folder";
        return false;
    }
    if (modFolder.empty() || modFolder.find("..") != std::string::npos) {
        error = "unsafe mod folder";
        return false;
    }
    std::error_code ec;
    if (!fs::is_directory(modFolder, ec)) {
        error = "mod folder does not exist: " + modFolder;
        return false;
    }
    // Both separators divide the item folder, as they do where the item folder text comes from.
    std::string item = itemFolder;
    std::replace(item.begin(), item.end(), '\\', '/');
    const fs::path source = fs::path(exportFolder) / item;
    const fs::path targetRoot = fs::path(modFolder) / item;
    if (!fs::is_directory(source, ec)) {
        error = "nothing staged at " + source.string();
        return false;
    }

    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(source, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        if (it->is_regular_file(typeEc)) files.push_back(it->path());
    }

    const fs::path normalSource = source.lexically_normal();
    auto relativeOf = [&](const fs::path& file) { return file.lexically_normal().lexically_relative(normalSource); };

    // Checked for every file before anything is written: a link inside the mod folder
    // would carry the copy somewhere else.
    for (const fs::path& file : files) {
        const fs::path target = targetRoot / relativeOf(file);
        if (std::string linked = linkedFolderOnTheWay(modFolder, fs::path(item) / relativeOf(file)); !linked.empty()) {
            error = linked + " is a symbolic link; refusing to stage through it";
            return false;
        }
        if (!overwrite && entryExistsAt(target)) {
            error = "would overwrite " + target.string() + " (confirm overwrite to replace it)";
            kind = StageFailure::wouldOverwrite;
            return false;
        }
    }
    // All files go in place together; a link at a target itself is replaced, never
    // written through. Without overwrite none replaces a file that another run put
    // there since the check above.
    platform::ReplacingFileGroup group;
    group.replaceLinks();
    if (!overwrite) group.keepExisting();
    auto groupError = [&group, &kind] {
        if (group.failure() != platform::AtomicWriteStatus::exists) return group.message();
        kind = StageFailure::wouldOverwrite;
        return "would overwrite " + group.failedTarget().string() + " (confirm overwrite to replace it)";
    };
    for (const fs::path& file : files) {
        const fs::path target = targetRoot / relativeOf(file);
        std::string ignored; // a folder that cannot be made shows as the file that cannot be written
        group.createFolders(target.parent_path(), ignored);
        platform::ReplacingFile* out = group.add(target);
        if (out == nullptr) {
            error = groupError();
            return false;
        }
        bool cancelled = false;
        if (!copyInto(file, *out, error, cancel, cancelled)) {
            if (cancelled) kind = StageFailure::cancelled;
            return false;
        }
    }
    if (isSet(cancel)) {
        error = "cancelled";
        kind = StageFailure::cancelled;
        return false;
    }
    if (group.commit() != platform::AtomicWriteStatus::ok) {
        error = groupError();
        return false;
    }
    return true;
}

} // namespace

bool stageIntoModFolder(const std::string& exportFolder, const std::string& itemFolder, const std::string& modFolder,
                        bool overwrite, std::string& error, const std::atomic<bool>* cancel, StageFailure* failure) {
    StageFailure kind = StageFailure::other;
    const bool staged = stage(exportFolder, itemFolder, modFolder, overwrite, error, cancel, kind);
    if (failure) *failure = staged ? StageFailure::none : kind;
    return staged;
}

} // namespace twk
