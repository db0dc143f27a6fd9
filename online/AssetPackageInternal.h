#pragma once
// Seam of the packer for tests: a hook that runs between the listing and the reads,
// where a test changes a file the way another program could. Also the block read that
// the packer and the upload share.

#include <cstddef>
#include <functional>
#include <string>

namespace twk::detail {

// Reads up to `size` bytes from `fd` into `data`, going on after short reads and EINTR;
// fewer only at the end of the file. Returns the count, or -1 when a read fails.
long readUpTo(int fd, char* data, std::size_t size);

enum class PackStep {
    listed,      // the entries are listed and sorted; the zip is not created yet (name empty)
    checksummed, // an entry's first pass is done; its bytes are copied next (its zip name)
};

using PackHook = std::function<void(PackStep step, const std::string& zipName)>;

// While it lives, packFolderZip calls `hook` at those steps. Not nested; not for use
// while a pack runs on another thread.
class ScopedPackHook {
public:
    explicit ScopedPackHook(PackHook hook);
    ~ScopedPackHook();
    ScopedPackHook(const ScopedPackHook&) = delete;
    ScopedPackHook& operator=(const ScopedPackHook&) = delete;
};

} // namespace twk::detail
