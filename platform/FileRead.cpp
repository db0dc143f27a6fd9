/*
 * Opens files by path, refuses what is not a regular file or exceeds a byte limit, and reads them
 * as a stream, at an offset or whole. Both ways of opening end in checkedRegularFile, which judges
 * the opened descriptor, so a path swapped afterwards changes nothing. RegularFileReader adds a
 * running byte count, because a file can grow after that check. Whole-file reads drive such a
 * reader through readWhole, with a small store type adapting each kind of destination. Failures
 * come back as an empty descriptor, -1 or false.
 */
#include "platform/FileRead.h"

#include "platform/Memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace twk::platform {

namespace {

void setStatus(ReadStatus* status, ReadStatus value) {
    if (status != nullptr) *status = value;
}

std::string tooLargeText(std::uint64_t maxBytes) {
    return "file is larger than " + std::to_string(maxBytes) + " bytes";
}

constexpr std::size_t kHugeStorageBytes = 4 * kHugePageBytes; // from here on, storage of whole huge pages

// Where a whole-file read puts its bytes. start() sizes the storage for the expected
// bytes, grow() enlarges it keeping the first `kept` bytes, finish() cuts it to what
// was read, clear() gives everything back after a failure.
struct StringStore {
    // A reference, so a store passed by value to readWhole still fills the caller's object.
    std::string& bytes;
    void start(std::size_t n) {
        bytes.clear();
        bytes.resize(n);
    }
    // resize keeps the old content by itself, so the count of kept bytes is not needed here.
    void grow(std::size_t, std::size_t n) { bytes.resize(n); }
    std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(bytes.data()); }
    void finish(std::size_t n) { bytes.resize(n); }
    // Assigning a fresh string lets go of the capacity too, which bytes.clear() need not do.
    void clear() { bytes = std::string(); }
};

struct VectorStore {
    std::vector<std::uint8_t>& bytes;
    void start(std::size_t n) {
        bytes.clear();
        bytes.reserve(n + 1); // room for a terminating zero
        bytes.resize(n);
    }
    void grow(std::size_t, std::size_t n) {
        bytes.reserve(n + 1);
        bytes.resize(n);
    }
    std::uint8_t* data() { return bytes.data(); }
    // Shrinking leaves the capacity alone, so the spare byte reserved earlier is still there for
    // the caller.
    void finish(std::size_t n) { bytes.resize(n); }
    void clear() { bytes = std::vector<std::uint8_t>(); }
};

struct FileBytesStore {
    FileBytes& bytes;
    void start(std::size_t n) {
        // Drops this object's hold on the old storage before allocating, so that old and new need
        // not both fit in memory.
        bytes = FileBytes();
        bytes = FileBytes::allocate(n);
    }
    void grow(std::size_t kept, std::size_t n) {
        FileBytes larger = FileBytes::allocate(n);
        // Only the bytes read so far are copied; the rest of the old storage was never filled.
        if (kept != 0) std::memcpy(larger.data(), bytes.data(), kept);
        bytes = std::move(larger);
    }
    std::uint8_t* data() { return bytes.data(); }
    void finish(std::size_t n) { bytes.truncate(n); }
    void clear() { bytes = FileBytes(); }
};

template <class Store>
bool readWhole(const std::filesystem::path& path, std::uint64_t maxBytes, Store store, std::string& error,
               ReadStatus* status) {
    RegularFileReader in;
    if (!in.open(path, maxBytes, error, status)) {
        // The caller's old content goes even when the open fails: on every failure the destination
        // ends up empty.
        store.clear();
        return false;
    }
    try {
        // open() has refused sizes above maxBytes, so the first allocation stays within the limit.
        std::size_t capacity = static_cast<std::size_t>(in.size());
        store.start(capacity);
        std::size_t have = 0;
        for (;;) {
            if (have == capacity) {
                // Full at the size the file had: one more byte shows whether it is longer.
                std::uint8_t probe = 0;
                const std::ptrdiff_t got = in.read(&probe, 1, error, status);
                if (got < 0) {
                    store.clear();
                    return false;
                }
                if (got == 0) break;
                // Doubles the room, with a floor of 65536 and maxBytes as ceiling. A file that
                // reports size 0 but has content starts with capacity 0, yields one probe byte and
                // goes on with 65536 (or maxBytes, if smaller). The result is always larger than
                // the old capacity: had that been maxBytes already, the probe read would have
                // failed as tooLarge.
                const std::uint64_t next =
                    std::min<std::uint64_t>(std::max<std::uint64_t>(std::uint64_t{capacity} * 2, 65536), maxBytes);
                capacity = static_cast<std::size_t>(next);
                store.grow(have, capacity);
                // The probe byte was taken from the file and will not be read again, so it has to
                // be stored as the next byte.
                store.data()[have++] = probe;
                continue;
            }
            const std::ptrdiff_t got = in.read(store.data() + have, capacity - have, error, status);
            if (got < 0) {
                store.clear();
                return false;
            }
            if (got == 0) break; // shorter than its size said: what is there is what it holds
            have += static_cast<std::size_t>(got);
        }
        // Cuts off the part never filled, left when the file ended before the capacity was
        // reached.
        store.finish(have);
    } catch (const std::bad_alloc&) {
        // Frees the storage first, which leaves memory for building the error text.
        store.clear();
        error = path.string() + ": not enough memory to read the file";
        setStatus(status, ReadStatus::outOfMemory);
        // string and vector throw length_error, not bad_alloc, for a size beyond their max_size().
        return false;
    } catch (const std::length_error&) {
        store.clear();
        error = path.string() + ": not enough memory to read the file";
        setStatus(status, ReadStatus::outOfMemory);
        return false;
    }
    setStatus(status, ReadStatus::ok);
    return true;
}

} // namespace

std::string refusalSuffix(ReadStatus status, std::uint64_t maxBytes) {
    switch (status) {
    case ReadStatus::notRegularFile: return ": not a regular file";
    case ReadStatus::tooLarge: return ": " + tooLargeText(maxBytes);
    default: return {};
    }
}

// ---- Opening ----------------------------------------------------------------

namespace {

// The checks of openRegularFile on a descriptor just opened as `path`.
UniqueFd checkedRegularFile(UniqueFd fd, const std::filesystem::path& path, std::uint64_t maxBytes, std::uint64_t& size,
                            std::string& error, ReadStatus* status) {
    struct stat st {};
    const bool known = ::fstat(fd.get(), &st) == 0;
    // `known` guards the mode tests: after a failed fstat the structure says nothing about the
    // file.
    if (!known || !S_ISREG(st.st_mode) || st.st_size < 0) {
        error = path.string() + ": not a regular file";
        setStatus(status, known && S_ISDIR(st.st_mode) ? ReadStatus::folder : ReadStatus::notRegularFile);
        return {};
    }
    // The limit is inclusive: a file of exactly maxBytes passes.
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        error = path.string() + ": " + tooLargeText(maxBytes);
        setStatus(status, ReadStatus::tooLarge);
        return {};
    }
    // O_NONBLOCK was needed only to get past the open; the other flags are kept as they are.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    // Set on success only; both callers zero it beforehand, so a refusal leaves 0.
    size = static_cast<std::uint64_t>(st.st_size);
    setStatus(status, ReadStatus::ok);
    return fd;
}

} // namespace

UniqueFd openRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::uint64_t& size,
                         std::string& error, ReadStatus* status) {
    size = 0;
    // O_NOCTTY keeps a terminal named by the path from becoming the controlling terminal before
    // the checks refuse it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        error = path.string() + ": cannot open: " + std::strerror(errno);
        setStatus(status, ReadStatus::cannotOpen);
        return {};
    }
    return checkedRegularFile(std::move(fd), path, maxBytes, size, error, status);
}

UniqueFd openRegularFileBelow(int folderFd, const std::filesystem::path& relative, std::uint64_t maxBytes,
                              std::uint64_t& size, std::string& error, ReadStatus* status) {
    size = 0;
    const auto refuse = [&](ReadStatus why, const std::string& text) {
        error = relative.string() + text;
        setStatus(status, why);
        return UniqueFd();
    };
    // All parts are checked before anything is opened. "a/../b" is refused for its "..", and
    // "a/b/" as well, since the trailing slash yields an empty last part.
    std::vector<std::string> parts;
    for (const std::filesystem::path& part : relative) parts.push_back(part.string());
    if (relative.is_absolute() || parts.empty() || std::any_of(parts.begin(), parts.end(), [](const std::string& p) {
            return p.empty() || p == "." || p == "..";
        }))
        return refuse(ReadStatus::cannotOpen, ": cannot open: not a path below the folder");

    // ELOOP: a link where O_NOFOLLOW stood; ENOTDIR: a file where a folder was.
    const auto openFailed = [&](int err) {
        return err == ELOOP || err == ENOTDIR
                   ? refuse(ReadStatus::notRegularFile, ": not a regular file")
                   : refuse(ReadStatus::cannotOpen, std::string(": cannot open: ") + std::strerror(err));
    };
    UniqueFd folder;
    // folderFd is borrowed: it is where the walk starts and is not closed here.
    int at = folderFd;
    // Opens every part but the last. For "a/b/c.txt" that is `a` below folderFd, then `b` below
    // `a`; c.txt is opened after the loop. A single name skips the loop.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        UniqueFd next(::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return openFailed(errno);
        // `folder` owns the descriptor that `at` refers to, so it must outlive the next openat.
        folder = std::move(next);
        at = folder.get();
    }
    UniqueFd fd(::openat(at, parts.back().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    if (!fd) return openFailed(errno);
    return checkedRegularFile(std::move(fd), relative, maxBytes, size, error, status);
}

// ---- Streams ----------------------------------------------------------------

bool RegularFileReader::open(const std::filesystem::path& path, std::uint64_t maxBytes, std::string& error,
                             ReadStatus* status) {
    close();
    // Stored before the open is tried, so a read() after a failed open can still name the file.
    path_ = path;
    maxBytes_ = maxBytes;
    done_ = 0;
    fd_ = openRegularFile(path, maxBytes, size_, error, status);
    return static_cast<bool>(fd_);
}

std::ptrdiff_t RegularFileReader::read(void* data, std::size_t capacity, std::string& error, ReadStatus* status) {
    if (!fd_) {
        error = path_.string() + ": read failed: " + std::strerror(EBADF);
        setStatus(status, ReadStatus::readFailed);
        return -1;
    }
    // Up to the limit; there, one byte more shows whether the file goes on past it.
    const std::uint64_t room = maxBytes_ - std::min(done_, maxBytes_);
    // With maxBytes 100 and 98 bytes done, a capacity of 64 asks for 2. At 100 done, room is 0 and
    // one byte is asked for: getting none means the file ends at the limit, getting one makes
    // done_ 101 and fails below. A capacity of 0 stays 0 and returns 0, which looks like the end
    // of the file.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, room));
    if (want == 0 && capacity != 0) want = 1;
    ssize_t got = 0;
    do {
        got = ::read(fd_.get(), data, want);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        error = path_.string() + ": read failed: " + std::strerror(errno);
        setStatus(status, ReadStatus::readFailed);
        return -1;
    }
    done_ += static_cast<std::uint64_t>(got);
    // The surplus byte is already in `data`, but -1 tells the caller not to use it.
    if (done_ > maxBytes_) {
        error = path_.string() + ": " + tooLargeText(maxBytes_);
        setStatus(status, ReadStatus::tooLarge);
        return -1;
    }
    setStatus(status, ReadStatus::ok);
    return static_cast<std::ptrdiff_t>(got);
}

// ---- Storage for large files ------------------------------------------------

FileBytes FileBytes::allocate(std::size_t size) {
    FileBytes b;
    if (size >= kHugeStorageBytes) {
        // Whole 2 MiB pages, aligned, so that all of a large file lands in huge pages:
        // with 4 KiB pages the kernel's page faults cost more than the read itself.
        if (size > std::numeric_limits<std::size_t>::max() - kHugePageBytes) throw std::bad_alloc();
        // Rounds up to whole pages: 9 MiB becomes 10 MiB, five pages of 2 MiB. size_ below still
        // records the 9 MiB asked for.
        const std::size_t whole = (size + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
        auto* bytes = static_cast<std::uint8_t*>(::operator new (whole, std::align_val_t{kHugePageBytes}));
        preferHugePages(bytes, whole);
        // Memory from the aligned operator new must go back through the matching aligned delete,
        // hence the deleter of its own.
        b.storage_ = std::shared_ptr<std::uint8_t[]>(
            bytes, [](std::uint8_t* p) { ::operator delete (p, std::align_val_t{kHugePageBytes}); });
    } else {
        // new[] of a byte array leaves the bytes as they are: the read fills them.
        b.storage_ = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[size == 0 ? 1 : size]);
    }
    // Non-null even for size 0, since at least one byte is allocated.
    b.data_ = b.storage_.get();
    b.size_ = size;
    return b;
}

FileBytes FileBytes::copyOf(const std::vector<std::uint8_t>& bytes) {
    FileBytes b = allocate(bytes.size());
    // An empty vector may have a null data(), which memcpy must not be given.
    if (!bytes.empty()) std::memcpy(b.data_, bytes.data(), bytes.size());
    return b;
}

FileBytes FileBytes::view(std::size_t offset, std::size_t size) const {
    FileBytes b;
    // Sharing ownership keeps the bytes alive after the original is gone. The range is not checked
    // here, and `offset` counts from this object's own start, so a view of a view adds up:
    // view(10, 50).view(5, 20) starts at byte 15.
    b.storage_ = storage_;
    b.data_ = data_ + offset;
    b.size_ = size;
    return b;
}

void FileBytes::truncate(std::size_t size) {
    // Never enlarges and frees nothing; other objects sharing the storage keep their own size.
    if (size < size_) size_ = size;
}

// ---- Parts of a file --------------------------------------------------------

bool readAt(int fd, std::uint64_t offset, void* data, std::size_t size) {
    auto* at = static_cast<std::uint8_t*>(data);
    // A size of 0 succeeds without touching the descriptor. If 10 bytes are wanted and pread gives
    // 6, the next round asks for 4 at offset + 6.
    while (size > 0) {
        // Checked each round because offset advances; a value above off_t's maximum cannot be
        // passed on as a position.
        if (offset > std::uint64_t(std::numeric_limits<off_t>::max())) return false;
        // pread leaves the descriptor's own file position alone, so sequential reads on it are not
        // disturbed.
        const ssize_t got = ::pread(fd, at, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // 0 means the file ended before `size` bytes were there, which counts as failure here,
        // unlike in readWhole.
        if (got <= 0) return false;
        at += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool readAt(int fd, std::uint64_t offset, std::size_t size, FileBytes& bytes, ReadStatus* status) {
    bytes = FileBytes();
    try {
        bytes = FileBytes::allocate(size);
    } catch (const std::bad_alloc&) {
        setStatus(status, ReadStatus::outOfMemory);
        return false;
    }
    if (!readAt(fd, offset, bytes.data(), size)) {
        // Part of the range may have been filled; dropping it keeps a caller from taking it for
        // the whole.
        bytes = FileBytes();
        setStatus(status, ReadStatus::readFailed);
        return false;
    }
    setStatus(status, ReadStatus::ok);
    return true;
}

// ---- Whole files ------------------------------------------------------------

bool readRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::string& bytes, std::string& error,
                     ReadStatus* status) {
    return readWhole(path, maxBytes, StringStore{bytes}, error, status);
}

bool readRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::vector<std::uint8_t>& bytes,
                     std::string& error, ReadStatus* status) {
    return readWhole(path, maxBytes, VectorStore{bytes}, error, status);
}

bool readRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, FileBytes& bytes, std::string& error,
                     ReadStatus* status) {
    return readWhole(path, maxBytes, FileBytesStore{bytes}, error, status);
}

} // namespace twk::platform
