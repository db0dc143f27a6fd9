#pragma once
// Replacing a file so that readers see either the old or the complete new content.
// Every output file of the programs is written through here: bytes go to a new,
// uniquely named temporary file in the target's folder and are renamed over the
// target only when all of them reached the disk. On any failure the temporary file
// is removed and the target keeps its old bytes (or stays absent).

#include <filesystem>
#include <string>
#include <string_view>

namespace twk::platform {

enum class AtomicWriteStatus {
    ok,
    cannotOpen,    // the temporary file could not be created
    writeFailed,   // writing, flushing to disk or closing the temporary file failed
    cannotReplace, // the target may not be written by this user, or the rename failed
};

// The `mode` argument below. kDefaultFileMode: a new file gets 0666 less the umask, a
// replaced file the permission bits of the target. Any other value (0 to 07777) is set
// on the temporary file as soon as it exists (fchmod, so neither the umask nor the old
// target passes its bits on) and is the mode the target ends with.
inline constexpr int kDefaultFileMode = -1;

// ---- Streaming writer -------------------------------------------------------

// One output file being written in place of `target`. Write as many pieces as needed,
// then commit(); destroying it (or abandon()) before a successful commit removes the
// temporary file and leaves the target as it was. Not copyable; one thread at a time.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ~ReplacingFile() { abandon(); }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the temporary file (O_CREAT|O_EXCL, mode 0666 before umask) in target's
    // folder, which must exist. An existing target that this user may not write is
    // refused with cannotReplace before anything is created. reason() says why.
    AtomicWriteStatus open(const std::filesystem::path& target, int mode = kDefaultFileMode);

    // Appends bytes (buffered). False once any write failed; later writes do nothing.
    bool write(std::string_view bytes);

    // Flushes, fsyncs and closes the temporary file, gives it the permission bits of
    // the target it replaces, and renames it over the target. After a failure the
    // temporary file is gone and the target unchanged.
    AtomicWriteStatus commit();

    // Removes the temporary file unless commit() succeeded. Safe to call twice.
    void abandon();

    bool isOpen() const { return fd_ >= 0; }
    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& tempPath() const { return temp_; }
    // The system's text for the last failure ("No space left on device", ...).
    const std::string& reason() const { return reason_; }

private:
    bool flushBuffer();

    std::filesystem::path target_, temp_;
    std::string buffer_, reason_;
    int fd_ = -1;
    int mode_ = kDefaultFileMode;
    bool failed_ = false;
};

// ---- Whole files ------------------------------------------------------------

// Writes `bytes` as the whole new content of `target` through a ReplacingFile. On
// failure returns false with `error` = "cannot write <target>: <reason>" or, for a
// target this user may not write or that cannot be renamed over, "cannot replace
// <target>: <reason>"; the target is then unchanged and no temporary file is left.
bool writeFileReplacing(const std::filesystem::path& target, std::string_view bytes, std::string& error,
                        int mode = kDefaultFileMode);

// The same with the status, for callers whose messages name the step that failed.
// `reason` (optional) receives the system's text of the failure.
AtomicWriteStatus writeFileReplacingStatus(const std::filesystem::path& target, std::string_view bytes,
                                           std::string* reason = nullptr, int mode = kDefaultFileMode);

} // namespace twk::platform
