/*
 * Condenses stat results into comparable values, so that a snapshot taken before a tool runs can
 * be held against the path afterwards.
 */
#include "platform/FileIdentity.h"

#include <sys/stat.h>

namespace twk::platform {
namespace {

std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000LL + static_cast<std::int64_t>(t.tv_nsec);
}

FileIdentity identityOf(const struct stat& st) {
    FileIdentity id;
    id.exists = true;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::int64_t>(st.st_size);
    id.modifiedNs = nanoseconds(st.st_mtim);
    id.changedNs = nanoseconds(st.st_ctim);
    return id;
}

} // namespace

FileIdentity fileIdentity(const std::filesystem::path& path) {
    struct stat st;
    // lstat gets its turn when stat fails, so a dangling link still counts as existing; only when
    // both fail is the result the empty identity.
    if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0) return {};
    return identityOf(st);
}

FileIdentity entryIdentity(const std::filesystem::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return {};
    return identityOf(st);
}

FileIdentity descriptorIdentity(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return {};
    return identityOf(st);
}

bool writtenSince(const FileIdentity& before, const std::filesystem::path& path) {
    const FileIdentity now = fileIdentity(path);
    // If `before` was empty, any entry found now differs through `exists` alone, so a newly
    // created file counts as written.
    return now.exists && now != before;
}

} // namespace twk::platform
