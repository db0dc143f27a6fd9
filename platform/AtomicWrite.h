#pragma once
// Replacing a file so that readers see either the old or the complete new content.
// Every output file of the programs is written through here: bytes go to a new,
// uniquely named temporary file in the target's folder and are renamed over the
// target only when all of them reached the disk. On any failure the temporary file
// is removed and the target keeps its old bytes (or stays absent).

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace twk::platform {

enum class AtomicWriteStatus {
    ok,
    cannotOpen,    // the temporary file could not be created
    writeFailed,   // writing, flushing to disk or closing the temporary file failed
    cannotReplace, // the target may not be written by this user, or the rename failed
    exists,        // a group that keeps existing files met one at a target
};

// "cannot write <label>: <reason>", or "cannot replace <label>: <reason>" for
// cannotReplace: the one wording of every failed output file. For exists, "output
// exists: <label>" (callers that refuse to overwrite say it in their own words).
std::string replacingFailureText(AtomicWriteStatus status, const std::string& label, const std::string& reason);

// The `mode` argument below. kDefaultFileMode: a new file gets 0666 less the umask, a
// replaced file the permission bits of the target. Any other value (0 to 07777) is set
// on the temporary file as soon as it exists (fchmod, so neither the umask nor the old
// target passes its bits on) and is the mode the target ends with.
inline constexpr int kDefaultFileMode = -1;

// How a target that is a symbolic link is written.
enum class LinkRule {
    // The name at the end of the link (and of a chain of links, at most 40) is replaced
    // and the link stays, as an editor saving through it would; what that name holds is
    // checked as any target is, and a name that does not exist yet is created. A link in
    // a sticky folder others may write (/tmp) that belongs neither to this user nor to
    // the folder's owner is refused, as the system refuses to follow it there.
    follow,
    // The link itself is replaced as an entry; the file it names is never written.
    replace,
};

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

    // Creates the temporary file (O_CREAT|O_EXCL, mode 0666 before umask) in the folder
    // of target (of the name a link leads to, see LinkRule), which must exist. An existing
    // target that this user may not write, or that is a folder or no regular file, is
    // refused with cannotReplace before anything is created, and so is a link that
    // cannot be followed ("Too many levels of symbolic links", "LINK is a link owned by
    // another user in a shared folder; not followed").
    // reason() says why.
    AtomicWriteStatus open(const std::filesystem::path& target, int mode = kDefaultFileMode,
                           LinkRule links = LinkRule::follow);

    // Appends bytes (buffered). False once any write failed; later writes do nothing
    // and commit() reports the failure.
    bool write(std::string_view bytes);

    // Flushes, fsyncs and closes the temporary file, gives it the permission bits of
    // the target it replaces, and renames it over the target. After a failure the
    // temporary file is gone and the target unchanged.
    AtomicWriteStatus commit();

    // Removes the temporary file unless commit() succeeded. Safe to call twice.
    void abandon();

    bool isOpen() const { return fd_ >= 0; }
    bool failed() const { return failed_; }
    // The name the file goes in place of: open()'s target, or where its link leads.
    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& tempPath() const { return temp_; }
    // The system's text for the last failure ("No space left on device", ...).
    const std::string& reason() const { return reason_; }

private:
    friend class ReplacingFileGroup;

    bool flushBuffer();
    // The two halves of commit(): the temporary file complete on disk and closed,
    // then renamed over the target. A group flushes each folder once after its last
    // rename instead of after every one.
    AtomicWriteStatus finish();
    // keepExisting: put in place only where no entry of the target's name is, the test
    // made by the rename itself (exists otherwise).
    AtomicWriteStatus install(bool syncFolder = true, bool keepExisting = false);
    void fail(const char* what = nullptr);

    std::filesystem::path target_, temp_;
    std::string buffer_, reason_;
    int fd_ = -1;
    int mode_ = kDefaultFileMode;
    bool failed_ = false;
};

// ---- Groups of files --------------------------------------------------------

// The files that together make one output (an OBJ with its MTL, a glTF with its
// buffer and textures, an export). Every file is written to its temporary file
// first; commit() completes all of them on disk and only then renames them over
// their targets. A failure anywhere, or a group destroyed before commit(), leaves
// every target as it was: files the group would have created are absent, files it
// was to replace keep their old bytes (a target already renamed over gets its old
// file back from a hard link kept meanwhile), and the folders it made are removed
// again when they are empty. Not copyable; one thread at a time.
class ReplacingFileGroup {
public:
    ReplacingFileGroup() = default;
    ~ReplacingFileGroup() { abandon(); }
    ReplacingFileGroup(const ReplacingFileGroup&) = delete;
    ReplacingFileGroup& operator=(const ReplacingFileGroup&) = delete;

    // For an output that may not replace anything (no --overwrite): every file of the
    // group added from here on goes in place only where no entry of its name is yet,
    // tested by the rename itself (renameat2 with RENAME_NOREPLACE, or a hard link where
    // the file system lacks it), so a file another writer put there in the meantime is
    // never replaced. A target that exists at add() or at commit() fails the group with
    // AtomicWriteStatus::exists, and commit() then takes back what it already put in
    // place. Call before the first add().
    // (A kept target is never followed: a link there is an entry that exists.)
    void keepExisting() { keepAll_ = true; }

    // The same for these targets only (the files an output refuses to replace, compared
    // as lexically normal paths); the group's other files replace as usual.
    void keepExisting(const std::vector<std::filesystem::path>& targets);

    // For an output whose files must stay where they are named (a mod folder): a target
    // that is a symbolic link is replaced as an entry, never written through
    // (LinkRule::replace). Call before the first add().
    void replaceLinks() { links_ = LinkRule::replace; }

    // Makes `folder` and its missing parents (mode 0777 before umask), remembering the
    // ones it made. False with `error` = "cannot create <folder>: <reason>"; the group
    // itself does not fail by it. An empty path is the current folder.
    bool createFolders(const std::filesystem::path& folder, std::string& error);

    // Opens one more file of the group in place of `target` (see ReplacingFile::open);
    // `label` names it in messages, the target's path when empty. Returns the file to
    // write to, owned by the group, or null with message() set.
    ReplacingFile* add(const std::filesystem::path& target, std::string label = {});

    // add() for a file whose whole content is `bytes`. False with message() set.
    bool addFile(const std::filesystem::path& target, std::string_view bytes, std::string label = {});

    // Completes and installs every file as described above. ok when all are in place;
    // otherwise the status of the file that failed, with message() naming it. A group
    // with a failed file refuses before anything is renamed. Commit once.
    AtomicWriteStatus commit();

    // Removes every temporary file and the folders made, unless commit() succeeded.
    void abandon();

    // "cannot write <label>: <reason>" or "cannot replace <label>: <reason>" for the
    // first file that failed; empty while none did.
    const std::string& message() const { return message_; }
    // The label of the file that failed; empty while none did.
    const std::string& failedLabel() const { return failedLabel_; }
    // The status of the first failure; ok while none happened.
    AtomicWriteStatus failure() const { return failure_; }
    // The target of the file that failed; empty while none did.
    const std::filesystem::path& failedTarget() const { return failedTarget_; }

private:
    struct Entry {
        std::unique_ptr<ReplacingFile> file;
        std::string label;
        std::filesystem::path target;
        std::filesystem::path backup; // hard link to the replaced file while installing
        bool keep = false;            // put in place only where nothing is
        bool existed = false;
        bool installed = false;
    };
    void noteFailure(AtomicWriteStatus status, const Entry& entry);
    void rollBack();
    void removeMadeFolders();

    std::vector<Entry> entries_;
    std::vector<std::filesystem::path> madeFolders_; // parents before children
    std::string message_, failedLabel_;
    std::filesystem::path failedTarget_;
    AtomicWriteStatus failure_ = AtomicWriteStatus::ok;
    std::vector<std::filesystem::path> keptTargets_; // lexically normal
    bool committed_ = false;
    bool keepAll_ = false;
    LinkRule links_ = LinkRule::follow;
};

// ---- Whole files ------------------------------------------------------------

// Writes `bytes` as the whole new content of `target` (links followed, see LinkRule)
// through a ReplacingFile. On
// failure returns false with `error` = "cannot write <target>: <reason>" or, for a
// target this user may not write or that cannot be renamed over, "cannot replace
// <target>: <reason>"; the target is then unchanged and no temporary file is left.
bool writeFileReplacing(const std::filesystem::path& target, std::string_view bytes, std::string& error,
                        int mode = kDefaultFileMode);

// The same with the status, for callers whose messages name the step that failed.
// `reason` (optional) receives the system's text of the failure.
AtomicWriteStatus writeFileReplacingStatus(const std::filesystem::path& target, std::string_view bytes,
                                           std::string* reason = nullptr, int mode = kDefaultFileMode);

// ---- Reports ----------------------------------------------------------------

// Writes `bytes` where a command's report was asked to go. A character device or a
// FIFO (links followed: /dev/null, a terminal, a pipe), which standard output may be
// as well, is written straight: opened for writing without creating or truncating
// (a FIFO waits for its reader, as a shell redirection does). Every other target goes
// through writeFileReplacingStatus, whose statuses and reasons apply; a straight
// write that fails is writeFailed (cannotOpen when it cannot be opened).
AtomicWriteStatus writeReportStatus(const std::filesystem::path& target, std::string_view bytes,
                                    std::string* reason = nullptr);

} // namespace twk::platform
