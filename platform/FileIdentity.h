#pragma once
// What stands at a path, in enough detail to tell whether an outside tool wrote it:
// a file left there by an earlier run must not pass for the output of this one.

#include <cstdint>
#include <filesystem>

namespace twk::platform {

// Device, inode, size and the modification and change times in nanoseconds of an
// entry; all zero with exists false when nothing is there.
struct FileIdentity {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the entry at `path`: a link is judged by what it leads to, a
// dangling one by the link itself. Never fails; looks at nothing but the entry.
FileIdentity fileIdentity(const std::filesystem::path& path);

// The identity of the entry itself at `path` (a link is judged as the link); exists
// false when nothing is there. Never fails.
FileIdentity entryIdentity(const std::filesystem::path& path);

// The identity of what the open descriptor `fd` refers to; exists false when it cannot
// be looked at.
FileIdentity descriptorIdentity(int fd);

// True when an entry stands at `path` now and differs from `before` (taken before
// the tool ran): it was written anew or changed since. False when nothing is there
// or the very same entry is left as it was.
bool writtenSince(const FileIdentity& before, const std::filesystem::path& path);

} // namespace twk::platform
