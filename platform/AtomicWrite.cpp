#include "platform/AtomicWrite.h"

#include "platform/AtomicWriteInternal.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <stdio.h> // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <string>

namespace twk::platform {
namespace {

constexpr std::size_t kBufferBytes = 256 * 1024;
// Room for the pieces added around the target's name within the usual 255-byte limit.
constexpr std::size_t kNameBytesInTemp = 200;

// ".<name>.<pid>-<counter>-<clock>.tmp": hidden, unique within this process, and
// O_EXCL (or link's EEXIST) makes a clash with anything already there a retry
// instead of an overwrite.
std::filesystem::path tempNameFor(const std::filesystem::path& target, unsigned attempt) {
    static std::atomic<unsigned long> counter{0};
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::string name = target.filename().string().substr(0, kNameBytesInTemp);
    std::string temp = "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) +
                       "-" + std::to_string(static_cast<unsigned long long>(ticks) % 1000000007ull + attempt) + ".tmp";
    return target.parent_path() / temp;
}

// The rename itself is only durable once the folder holding it is flushed; a failure
// there leaves the new file in place, so it is not reported.
void syncFolderOf(const std::filesystem::path& file) {
    std::filesystem::path dir = file.parent_path();
    if (dir.empty()) dir = ".";
    UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd) ::fsync(dirFd.get());
}

bool entryExists(const std::filesystem::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The system's own limit on links followed in one lookup.
constexpr int kMostLinksFollowed = 40;

// The text of the link at `link`; false with errno set.
bool readLinkText(const std::filesystem::path& link, std::string& text) {
    for (std::size_t room = 256;; room *= 2) {
        text.resize(room);
        const ssize_t n = ::readlink(link.c_str(), text.data(), room);
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < room) {
            text.resize(static_cast<std::size_t>(n));
            return true;
        }
        if (room >= (1u << 20)) {
            errno = ENAMETOOLONG;
            return false;
        }
    }
}

// `target` with its final symbolic link (and a chain of them) followed to the name the
// chain ends at, which need not exist. Folders on the way are left to the system. 0, or
// the errno that refuses the link: ELOOP past the limit, EACCES for a link in a sticky
// folder that others may write whose owner is neither this user nor the folder's owner
// (the rule of fs.protected_symlinks: someone else's link in /tmp is never followed), with
// `why` then saying so.
int followFinalLink(const std::filesystem::path& target, std::filesystem::path& out, std::string& why) {
    std::filesystem::path at = target;
    for (int followed = 0;; ++followed) {
        struct stat st;
        // Anything but a link (or nothing there, or a name that cannot be looked at) ends
        // the walk; opening the temporary file reports what matters.
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            out = at;
            return 0;
        }
        if (followed == kMostLinksFollowed) return ELOOP;
        const std::filesystem::path folder = at.has_parent_path() ? at.parent_path() : ".";
        struct stat dir;
        if (::stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH) &&
            st.st_uid != ::geteuid() && st.st_uid != dir.st_uid) {
            why = at.string() + " is a link owned by another user in a shared folder; not followed";
            return EACCES;
        }
        std::string text;
        if (!readLinkText(at, text)) return errno;
        const std::filesystem::path next(text);
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
}

} // namespace

namespace detail {

int renameWithoutReplacing(const char* from, const char* to, bool useRename) {
    if (useRename) {
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    }
    if (::link(from, to) == 0) {
        ::unlink(from);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return errno;
    // No hard links here either (FAT, some network shares): the best left is to look first.
    struct stat st;
    if (::lstat(to, &st) == 0) return EEXIST;
    return ::rename(from, to) == 0 ? 0 : errno;
}

} // namespace detail

std::string replacingFailureText(AtomicWriteStatus status, const std::string& label, const std::string& reason) {
    if (status == AtomicWriteStatus::exists) return "output exists: " + label;
    const char* verb = status == AtomicWriteStatus::cannotReplace ? "cannot replace " : "cannot write ";
    return verb + label + ": " + reason;
}

// ---- ReplacingFile ----------------------------------------------------------

AtomicWriteStatus ReplacingFile::open(const std::filesystem::path& target, int mode, LinkRule links) {
    abandon();
    target_ = target;
    mode_ = mode;
    failed_ = false;
    reason_.clear();
    buffer_.clear();
    if (links == LinkRule::follow) {
        std::string why;
        if (const int code = followFinalLink(target, target_, why); code != 0) {
            reason_ = why.empty() ? std::strerror(code) : why;
            return AtomicWriteStatus::cannotReplace;
        }
    }
    struct stat st;
    if (::lstat(target_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        // rename(2) would replace a folder that is empty, or a device node, and it
        // ignores the target's own permissions: refuse all of them.
        if (S_ISDIR(st.st_mode)) {
            reason_ = "is a folder";
            return AtomicWriteStatus::cannotReplace;
        }
        if (!S_ISREG(st.st_mode)) {
            reason_ = "not a regular file";
            return AtomicWriteStatus::cannotReplace;
        }
        if (::access(target_.c_str(), W_OK) != 0) {
            reason_ = std::strerror(errno);
            return AtomicWriteStatus::cannotReplace;
        }
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path temp = tempNameFor(target_, attempt);
        // With a mode of its own the file is never more open than 0600 before the fchmod.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_ >= 0 ? 0600 : 0666);
        if (fd >= 0) {
            fd_ = fd;
            temp_ = temp;
            if (mode_ >= 0 && ::fchmod(fd, static_cast<mode_t>(mode_ & 07777)) != 0) {
                reason_ = std::strerror(errno);
                abandon();
                return AtomicWriteStatus::cannotOpen;
            }
            return AtomicWriteStatus::ok;
        }
        if (errno != EEXIST) break;
    }
    reason_ = std::strerror(errno);
    return AtomicWriteStatus::cannotOpen;
}

void ReplacingFile::fail(const char* what) {
    if (!failed_) reason_ = what ? what : std::strerror(errno);
    failed_ = true;
}

bool ReplacingFile::flushBuffer() {
    if (failed_ || fd_ < 0) return false;
    if (!writeAllTo(fd_, buffer_.data(), buffer_.size())) fail();
    buffer_.clear();
    return !failed_;
}

bool ReplacingFile::write(std::string_view bytes) {
    if (failed_ || fd_ < 0) return false;
    if (buffer_.size() + bytes.size() <= kBufferBytes) {
        buffer_.append(bytes);
        return true;
    }
    if (!flushBuffer()) return false;
    if (bytes.size() >= kBufferBytes) {
        if (!writeAllTo(fd_, bytes.data(), bytes.size())) fail();
        return !failed_;
    }
    buffer_.append(bytes);
    return true;
}

AtomicWriteStatus ReplacingFile::finish() {
    if (fd_ < 0) {
        if (reason_.empty()) reason_ = "not open";
        return failed_ ? AtomicWriteStatus::writeFailed : AtomicWriteStatus::cannotOpen;
    }
    // fsync before close: a full disk may only show when the data is really written.
    bool ok = flushBuffer();
    if (ok && ::fsync(fd_) != 0) {
        fail();
        ok = false;
    }
    // A replaced file keeps its permission bits (a new one gets 0666 minus the umask).
    struct stat st;
    if (ok && mode_ < 0 && ::lstat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd_, st.st_mode & 0777);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && ok) {
        fail();
        ok = false;
    }
    if (!ok) {
        ::unlink(temp_.c_str());
        temp_.clear();
        return AtomicWriteStatus::writeFailed;
    }
    return AtomicWriteStatus::ok;
}

AtomicWriteStatus ReplacingFile::install(bool syncFolder, bool keepExisting) {
    const int code = keepExisting ? detail::renameWithoutReplacing(temp_.c_str(), target_.c_str())
                                  : (::rename(temp_.c_str(), target_.c_str()) == 0 ? 0 : errno);
    if (code != 0) {
        reason_ = std::strerror(code);
        ::unlink(temp_.c_str());
        temp_.clear();
        return code == EEXIST && keepExisting ? AtomicWriteStatus::exists : AtomicWriteStatus::cannotReplace;
    }
    temp_.clear();
    if (syncFolder) syncFolderOf(target_);
    return AtomicWriteStatus::ok;
}

AtomicWriteStatus ReplacingFile::commit() {
    const AtomicWriteStatus status = finish();
    return status == AtomicWriteStatus::ok ? install() : status;
}

void ReplacingFile::abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
    buffer_.clear();
}

// ---- ReplacingFileGroup -----------------------------------------------------

bool ReplacingFileGroup::createFolders(const std::filesystem::path& folder, std::string& error) {
    if (folder.empty()) return true;
    // Missing folders from the deepest up; the first one that exists (or cannot be
    // looked at) ends the walk.
    std::vector<std::filesystem::path> missing;
    struct stat st;
    for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
        if (::lstat(p.c_str(), &st) == 0 || errno != ENOENT) break;
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0777) == 0) {
            madeFolders_.push_back(*it);
        } else if (errno != EEXIST) {
            error = "cannot create " + folder.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    int code = 0;
    if (::stat(folder.c_str(), &st) != 0) {
        code = errno;
    } else if (!S_ISDIR(st.st_mode)) {
        code = ENOTDIR;
    }
    if (code != 0) error = "cannot create " + folder.string() + ": " + std::strerror(code);
    return code == 0;
}

void ReplacingFileGroup::noteFailure(AtomicWriteStatus status, const Entry& entry) {
    if (!message_.empty()) return;
    message_ = replacingFailureText(status, entry.label, entry.file->reason());
    failedLabel_ = entry.label;
    failedTarget_ = entry.target;
    failure_ = status;
}

void ReplacingFileGroup::keepExisting(const std::vector<std::filesystem::path>& targets) {
    for (const std::filesystem::path& target : targets) keptTargets_.push_back(target.lexically_normal());
}

ReplacingFile* ReplacingFileGroup::add(const std::filesystem::path& target, std::string label) {
    Entry entry;
    entry.file = std::make_unique<ReplacingFile>();
    entry.label = label.empty() ? target.string() : std::move(label);
    entry.target = target;
    entry.keep = keepAll_ || (!keptTargets_.empty() && std::find(keptTargets_.begin(), keptTargets_.end(),
                                                                 target.lexically_normal()) != keptTargets_.end());
    // Found early saves writing a file that could not go in place; the rename decides.
    // A kept target is taken as named: a link that appears there is an entry in the way.
    const AtomicWriteStatus status =
        entry.keep && entryExists(target)
            ? AtomicWriteStatus::exists
            : entry.file->open(target, kDefaultFileMode, entry.keep ? LinkRule::replace : links_);
    if (status != AtomicWriteStatus::ok) {
        noteFailure(status, entry);
        return nullptr;
    }
    entries_.push_back(std::move(entry));
    return entries_.back().file.get();
}

bool ReplacingFileGroup::addFile(const std::filesystem::path& target, std::string_view bytes, std::string label) {
    ReplacingFile* file = add(target, std::move(label));
    if (file != nullptr) file->write(bytes);
    return file != nullptr;
}

AtomicWriteStatus ReplacingFileGroup::commit() {
    if (committed_) return AtomicWriteStatus::ok;
    if (!message_.empty()) {
        abandon();
        return failure_;
    }
    // Every file complete on disk before any target changes.
    for (Entry& entry : entries_) {
        const AtomicWriteStatus status = entry.file->finish();
        if (status != AtomicWriteStatus::ok) {
            noteFailure(status, entry);
            abandon();
            return status;
        }
    }
    for (Entry& entry : entries_) {
        const std::filesystem::path& target = entry.file->target();
        // A file that keeps existing ones replaces nothing, so it has nothing to bring back.
        entry.existed = !entry.keep && entryExists(target);
        if (entry.existed) {
            // The old file stays reachable under a second name until every rename
            // succeeded. Where the file system has no hard links the old file cannot
            // be brought back, and the group goes on without.
            for (unsigned attempt = 0; attempt < 100; ++attempt) {
                const std::filesystem::path backup = tempNameFor(target, attempt);
                if (::link(target.c_str(), backup.c_str()) == 0) {
                    entry.backup = backup;
                    break;
                }
                if (errno != EEXIST) break;
            }
        }
        const AtomicWriteStatus status = entry.file->install(false, entry.keep);
        if (status != AtomicWriteStatus::ok) {
            noteFailure(status, entry);
            rollBack();
            return status;
        }
        entry.installed = true;
    }
    // The renames made durable, each folder once.
    std::set<std::filesystem::path> synced;
    for (Entry& entry : entries_) {
        const std::filesystem::path& target = entry.file->target();
        if (synced.insert(target.parent_path()).second) syncFolderOf(target);
    }
    for (Entry& entry : entries_) {
        if (!entry.backup.empty()) ::unlink(entry.backup.c_str());
    }
    committed_ = true;
    entries_.clear();
    madeFolders_.clear();
    return AtomicWriteStatus::ok;
}

void ReplacingFileGroup::rollBack() {
    // Newest first, so a target named twice ends with its oldest content.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        const std::filesystem::path& target = it->file->target();
        if (it->installed) {
            if (!it->backup.empty()) {
                ::rename(it->backup.c_str(), target.c_str());
            } else if (!it->existed) {
                ::unlink(target.c_str());
            }
        } else if (!it->backup.empty()) {
            ::unlink(it->backup.c_str());
        }
        it->backup.clear();
    }
    abandon();
}

void ReplacingFileGroup::removeMadeFolders() {
    // Children before parents; a folder that holds anything stays.
    for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) ::rmdir(it->c_str());
    madeFolders_.clear();
}

void ReplacingFileGroup::abandon() {
    if (committed_) return;
    for (Entry& entry : entries_) entry.file->abandon();
    entries_.clear();
    removeMadeFolders();
}

// ---- Whole files ------------------------------------------------------------

AtomicWriteStatus writeFileReplacingStatus(const std::filesystem::path& target, std::string_view bytes,
                                           std::string* reason, int mode) {
    ReplacingFile file;
    AtomicWriteStatus status = file.open(target, mode);
    if (status == AtomicWriteStatus::ok) {
        file.write(bytes);
        status = file.commit();
    }
    if (reason) *reason = file.reason();
    return status;
}

bool writeFileReplacing(const std::filesystem::path& target, std::string_view bytes, std::string& error, int mode) {
    std::string reason;
    const AtomicWriteStatus status = writeFileReplacingStatus(target, bytes, &reason, mode);
    if (status == AtomicWriteStatus::ok) return true;
    error = replacingFailureText(status, target.string(), reason);
    return false;
}

// ---- Reports ----------------------------------------------------------------

AtomicWriteStatus writeReportStatus(const std::filesystem::path& target, std::string_view bytes, std::string* reason) {
    struct stat st;
    if (::stat(target.c_str(), &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
        return writeFileReplacingStatus(target, bytes, reason);
    // No O_CREAT or O_TRUNC: what the device or pipe is stays as it is.
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (reason) *reason = std::strerror(errno);
        return AtomicWriteStatus::cannotOpen;
    }
    if (!writeAllTo(fd.get(), bytes.data(), bytes.size())) {
        if (reason) *reason = std::strerror(errno);
        return AtomicWriteStatus::writeFailed;
    }
    if (reason) reason->clear();
    return AtomicWriteStatus::ok;
}

} // namespace twk::platform
