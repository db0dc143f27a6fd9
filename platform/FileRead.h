#pragma once
// Reading named inputs: only regular files, never more than a stated number of bytes.
// A FIFO would block the open for ever and /dev/zero would be read until memory runs
// out, so every reader of a file that a user or another file names opens it here,
// whole or as a stream.

#include "platform/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace twk::platform {

// Largest named input that is read whole where its reader states no other limit (256 MiB).
inline constexpr std::uint64_t kInputFileLimit = std::uint64_t{256} << 20;

// Why a read did not succeed, for callers whose own messages name the file their way.
enum class ReadStatus {
    ok,
    cannotOpen,     // missing, not accessible, or the open failed
    folder,         // a folder (links followed): not a regular file either
    notRegularFile, // a FIFO, device or socket (links followed)
    tooLarge,       // more than the caller's limit
    readFailed,     // a read failed
    outOfMemory,    // the bytes could not be allocated
};

// ": not a regular file" and ": file is larger than <maxBytes> bytes", the two refusals
// that say what was wrong with the file itself, for a reader to append to its own
// "cannot open <path>"; "" for every other status, a folder included (a reader's own
// text already says that a folder cannot be opened as a file).
std::string refusalSuffix(ReadStatus status, std::uint64_t maxBytes);

// ---- Opening ----------------------------------------------------------------

// Opens `path` for reading (links followed) without waiting on a FIFO (O_NONBLOCK,
// cleared again once the descriptor is known to be a regular file) and checks what
// was opened through fstat. On success `size` holds the file's size. Returns an empty
// descriptor with `error` set to "<path>: not a regular file" (folders too), "<path>:
// file is larger than <maxBytes> bytes" or "<path>: cannot open: <reason>", and
// `status` (when given) to the matching value. Safe on untrusted paths.
UniqueFd openRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::uint64_t& size,
                         std::string& error, ReadStatus* status = nullptr);

// Opens `relative` below the folder open as `folderFd` without following a link at any
// part of it: each folder part is opened relative to the one before (O_NOFOLLOW,
// O_DIRECTORY), the file last (O_NOFOLLOW, not waiting on a FIFO), then checked as
// openRegularFile checks. `relative` must be relative, without "." or ".." parts (else
// cannotOpen). A link or a non-folder at any part gives notRegularFile; texts as
// openRegularFile's with `relative` as the path. For files listed earlier that another
// program may swap for links in the meantime. Safe on untrusted names.
UniqueFd openRegularFileBelow(int folderFd, const std::filesystem::path& relative, std::uint64_t maxBytes,
                              std::uint64_t& size, std::string& error, ReadStatus* status = nullptr);

// ---- Streams ----------------------------------------------------------------

// A regular file read front to back in pieces, with openRegularFile's checks. It never
// hands out more than maxBytes in all: a file that has grown past the limit since it was
// opened fails at that point. Not copyable; one thread at a time.
class RegularFileReader {
public:
    // Opens `path` as openRegularFile does (same texts); an open file is closed first.
    bool open(const std::filesystem::path& path, std::uint64_t maxBytes, std::string& error,
              ReadStatus* status = nullptr);

    // Reads up to `capacity` bytes into `data` and returns how many it read, 0 at the end
    // of the file. Returns -1 with `error` = "<path>: read failed: <reason>" (readFailed)
    // or, once maxBytes were handed out and the file goes on, "<path>: file is larger than
    // <maxBytes> bytes" (tooLarge). Interrupted reads are retried.
    std::ptrdiff_t read(void* data, std::size_t capacity, std::string& error, ReadStatus* status = nullptr);

    bool isOpen() const { return static_cast<bool>(fd_); }
    std::uint64_t size() const { return size_; } // the file's size when it was opened
    const std::filesystem::path& path() const { return path_; }
    void close() { fd_.reset(); }

private:
    UniqueFd fd_;
    std::filesystem::path path_;
    std::uint64_t maxBytes_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t done_ = 0;
};

// ---- Storage for large files ------------------------------------------------

// Bytes of one file or of a part of it. The storage is shared and is not zeroed when
// allocated (a file is read straight into place), and from 8 MiB on it is made of whole
// 2 MiB pages backed by huge pages where the kernel allows, which makes filling it
// several times cheaper in page faults. A view shares the storage instead of copying.
class FileBytes {
public:
    FileBytes() = default;
    // `size` bytes of unspecified content; throws std::bad_alloc.
    static FileBytes allocate(std::size_t size);
    static FileBytes copyOf(const std::vector<std::uint8_t>& bytes);
    // The bytes [offset, offset + size), sharing this storage; must lie inside.
    FileBytes view(std::size_t offset, std::size_t size) const;
    // Keeps the first `size` bytes (size <= this->size()).
    void truncate(std::size_t size);

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::vector<std::uint8_t> toVector() const { return std::vector<std::uint8_t>(data_, data_ + size_); }

private:
    std::shared_ptr<std::uint8_t[]> storage_;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// ---- Parts of a file --------------------------------------------------------

// Reads the `size` bytes at `offset` of the file open as `fd` into `data`, going on after
// short reads and EINTR. False when the file ends first or a read fails.
bool readAt(int fd, std::uint64_t offset, void* data, std::size_t size);

// The same into new FileBytes of `size` bytes (replacing what `bytes` held). False with
// `status` (when given) readFailed, or outOfMemory when they cannot be allocated; `bytes`
// is then empty.
bool readAt(int fd, std::uint64_t offset, std::size_t size, FileBytes& bytes, ReadStatus* status = nullptr);

// ---- Whole files ------------------------------------------------------------

// Reads the whole regular file at `path` into `bytes` (replacing what it held), with
// openRegularFile's checks and texts, plus "<path>: read failed: <reason>" and "<path>:
// not enough memory to read the file". A file is read to its end, also when it is longer
// than its size said (files under /proc), but nothing beyond maxBytes is ever allocated
// or read. On failure `bytes` is empty and `status` (when given) says why.
bool readRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::string& bytes, std::string& error,
                     ReadStatus* status = nullptr);

// The same into a byte vector whose capacity holds one byte more than the file, so that
// a terminating zero can be appended without a copy.
bool readRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::vector<std::uint8_t>& bytes,
                     std::string& error, ReadStatus* status = nullptr);

// The same into FileBytes, for large files that are read once and then only viewed.
bool readRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, FileBytes& bytes, std::string& error,
                     ReadStatus* status = nullptr);

} // namespace twk::platform
