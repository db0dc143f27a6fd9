#include "platform/Os.h"

#include "platform/FileRead.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace twk::platform {

std::filesystem::path programPath() {
    std::string buf(4096, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

std::vector<std::string> environmentEntries() {
    std::vector<std::string> out;
    if (environ == nullptr) return out;
    for (char** e = environ; *e != nullptr; ++e) out.emplace_back(*e);
    return out;
}

std::filesystem::path searchPath(std::string_view name, std::string_view pathVar) {
    if (name.empty() || name.find('/') != std::string_view::npos) return {};
    size_t pos = 0;
    while (pos <= pathVar.size()) {
        size_t end = pathVar.find(':', pos);
        if (end == std::string_view::npos) end = pathVar.size();
        std::string_view dir = pathVar.substr(pos, end - pos);
        pos = end + 1;
        if (dir.empty() || dir.front() != '/') continue;
        std::filesystem::path candidate = std::filesystem::path(dir) / name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

namespace {

// The name of group `gid`, or its number when the system has no name for it.
std::string groupName(gid_t gid) {
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr && entry.gr_name)
        return entry.gr_name;
    return std::to_string(gid);
}

// True when `gid` is the primary group of `owner` and no other user has it, neither as
// primary group nor as a listed member of the group.
bool isOwnersOwnGroup(gid_t gid, uid_t owner) {
    std::vector<char> buffer(16384);
    struct passwd user {};
    struct passwd* found = nullptr;
    if (getpwuid_r(owner, &user, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
    if (user.pw_gid != gid) return false;
    const std::string ownerName = user.pw_name != nullptr ? user.pw_name : "";

    // A group with many members needs a larger buffer; one that cannot be read counts as shared.
    std::vector<char> groupBuffer(65536);
    struct group group {};
    struct group* groupFound = nullptr;
    int rc = 0;
    while ((rc = getgrgid_r(gid, &group, groupBuffer.data(), groupBuffer.size(), &groupFound)) == ERANGE &&
           groupBuffer.size() < (std::size_t{16} << 20))
        groupBuffer.resize(groupBuffer.size() * 2);
    if (rc != 0) return false;
    if (groupFound != nullptr) {
        for (char** member = group.gr_mem; member != nullptr && *member != nullptr; ++member)
            if (ownerName != *member) return false;
    }
    // Every user, for another one whose primary group it is; a list that cannot be read
    // to its end counts as shared too.
    bool shared = false;
    setpwent();
    for (;;) {
        struct passwd other {};
        struct passwd* next = nullptr;
        rc = getpwent_r(&other, buffer.data(), buffer.size(), &next);
        if (rc == ENOENT) break;
        if (rc != 0 || next == nullptr || (other.pw_gid == gid && other.pw_uid != owner)) {
            shared = true;
            break;
        }
    }
    endpwent();
    return !shared;
}

// The owner and write rule of isPrivateFolder for an entry already looked at.
bool isPrivateStat(const struct stat& st, std::string* why) {
    auto refuse = [&](std::string reason) {
        if (why != nullptr) *why = std::move(reason);
        return false;
    };
    if (st.st_uid != geteuid() && st.st_uid != 0) return refuse("it belongs to another user");
    if ((st.st_mode & S_IWOTH) != 0) return refuse("every user may write to it");
    if ((st.st_mode & S_IWGRP) != 0 && !isOwnersOwnGroup(st.st_gid, st.st_uid))
        return refuse("its group '" + groupName(st.st_gid) + "' may write to it and is not its owner's own group");
    return true;
}

} // namespace

bool isPrivateFolder(const std::filesystem::path& folder, std::string* why) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (why != nullptr) *why = "it is not a folder";
        return false;
    }
    return isPrivateStat(st, why);
}

bool isPrivateEntry(int fd, std::string* why) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        if (why != nullptr) *why = std::strerror(errno);
        return false;
    }
    return isPrivateStat(st, why);
}

bool readWholeFile(const std::filesystem::path& path, std::string& bytes, std::uint64_t maxBytes) {
    std::string error;
    return readRegularFile(path, maxBytes, bytes, error);
}

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
    {
        UniqueFd fd(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd || ::fsync(fd.get()) != 0) {
            error = "cannot flush " + from.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = "cannot rename " + from.string() + " to " + to.string() + ": " + std::strerror(errno);
        return false;
    }
    // The rename itself is only durable once the folder holding it is flushed; a
    // failure here leaves the new file in place, so it is not reported.
    std::filesystem::path dir = to.parent_path();
    if (dir.empty()) dir = ".";
    UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd) ::fsync(dirFd.get());
    return true;
}

bool makePrivateFolders(const std::filesystem::path& folder, std::string& error) {
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0) {
            ::chmod(partial.c_str(), 0700); // the umask may have taken bits away
            continue;
        }
        const int err = errno;
        struct stat st;
        if (err == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        error = "cannot create " + folder.string() + ": " + std::strerror(err == EEXIST ? ENOTDIR : err);
        return false;
    }
    return true;
}

bool setThreadBelowNormal() {
    const auto self = static_cast<id_t>(gettid());
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, self);
    if (now == -1 && errno != 0) return false;
    return setpriority(PRIO_PROCESS, self, std::min(now + kBelowNormalNice, 19)) == 0;
}

} // namespace twk::platform
