/*
 * Runs the replacing writers, the report writer and the regular-file readers against real files,
 * links, pipes and devices in a temporary folder. A save has two steps: open or add prepares a
 * target, and commit puts the new content in place, so the tests look at the disk on both sides of
 * commit. Groups extend this to several targets that change together or not at all, folders
 * included. A leftover temporary file would be one more folder entry, which is why many tests end
 * by counting entries. Readers work under a byte limit and leave the caller's buffer empty when
 * they refuse.
 */
#include "platform/AtomicWrite.h"
#include "platform/AtomicWriteInternal.h"
#include "platform/FileRead.h"
#include "platform/TempDir.h"
#include "tests/support/Processes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;
using namespace twk::platform;

namespace {

// Gives an empty string for a file that cannot be opened, so a missing file and an empty one look
// alike here; where that matters the tests also ask fs::exists.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts direct entries only, hidden names included and "." and ".." left out. A folder counts as
// one whatever it holds, and a dangling link counts too.
std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

} // namespace

TEST(ReplacingFile, StreamsPiecesAndKeepsTheTargetModeAndLeavesNoTemporary) {
    TempDir dir;
    const fs::path target = dir.path() / "out.bin";
    std::ofstream(target) << "old";
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    ReplacingFile file;
    ASSERT_EQ(file.open(target), AtomicWriteStatus::ok) << file.reason();
    // The temporary file has to be in the target's own folder, because a rename cannot cross from
    // one filesystem to another.
    EXPECT_EQ(file.tempPath().parent_path(), dir.path());
    // A 614400-byte piece between two of 5 bytes: the result must be 614410 bytes in the order
    // written, however the writer splits or gathers them.
    std::string big(600 * 1024, 'x');
    EXPECT_TRUE(file.write("head "));
    EXPECT_TRUE(file.write(big));
    EXPECT_TRUE(file.write(" tail"));
    EXPECT_EQ(slurp(target), "old") << "nothing shows before commit";
    ASSERT_EQ(file.commit(), AtomicWriteStatus::ok) << file.reason();
    EXPECT_EQ(slurp(target), "head " + big + " tail");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. The
    // target is a new file by now, so 0600 must have been carried over from the old one.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(ReplacingFile, AbandonedOrDestroyedBeforeCommitKeepsTheOldFile) {
    TempDir dir;
    const fs::path target = dir.path() / "keep.txt";
    std::ofstream(target) << "good";
    {
        // The inner scope ends without a commit, which leaves it to the destructor to remove the
        // temporary file before the entries are counted.
        ReplacingFile file;
        ASSERT_EQ(file.open(target), AtomicWriteStatus::ok);
        file.write("partial");
    }
    EXPECT_EQ(slurp(target), "good");
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(ReplacingFile, FailuresSayWhyAndLeaveNothing) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(writeFileReplacing(dir.path() / "missing" / "x.txt", "x", error));
    // rfind with position 0 matches only at the start, so this is a prefix test; the system's
    // reason after the colon is left open.
    EXPECT_EQ(error.rfind("cannot write " + (dir.path() / "missing" / "x.txt").string() + ": ", 0), 0u) << error;
    EXPECT_FALSE(writeFileReplacing(dir.path(), "x", error));
    EXPECT_EQ(error.rfind("cannot replace ", 0), 0u) << error;

    if (::geteuid() != 0) { // root may write any file; the mode rule is tested as a user elsewhere
        const fs::path ro = dir.path() / "ro.txt";
        std::ofstream(ro) << "mine";
        ::chmod(ro.c_str(), 0444);
        // A rename needs write permission on the folder, not on the file it replaces, so the
        // system alone would let this through. The writer has to honour the 0444 mode itself.
        EXPECT_FALSE(writeFileReplacing(ro, "new", error));
        EXPECT_EQ(slurp(ro), "mine");
    }
    ASSERT_TRUE(writeFileReplacing(dir.path() / "new.txt", "fresh", error)) << error;
    EXPECT_EQ(slurp(dir.path() / "new.txt"), "fresh");
}

// Saving through a link replaces the file it names, beside that file, and the link
// stays; what cannot be followed, or is no regular file at the end, is refused.
TEST(ReplacingFile, LinksAreFollowedToTheFileTheyNameAndDevicesNeverReplaced) {
    TempDir dir;
    const fs::path real = dir.path() / "real", links = dir.path() / "links";
    fs::create_directories(real);
    fs::create_directories(links);
    std::ofstream(real / "doc.txt") << "old";
    ASSERT_EQ(::chmod((real / "doc.txt").c_str(), 0640), 0);
    fs::create_symlink("../real/doc.txt", links / "one"); // relative to the link's folder
    fs::create_symlink(links / "one", links / "two");     // a chain
    fs::create_symlink("../real/new.txt", links / "dangling");
    fs::create_symlink("/dev/null", links / "device");
    // Making a link does not require its target to exist, so loop_a can come before loop_b. Each
    // then names the other, and following either one never reaches a file.
    fs::create_symlink("loop_b", links / "loop_a");
    fs::create_symlink("loop_a", links / "loop_b");
    fs::create_symlink(real, links / "folder");
    const struct {
        const char* link;
        bool ok;
        std::string error; // after "cannot replace <link>: "
        fs::path written;
    } cases[] = {
        {"one", true, "", real / "doc.txt"},
        {"two", true, "", real / "doc.txt"},
        {"dangling", true, "", real / "new.txt"},
        {"device", false, "not a regular file", {}},
        {"loop_a", false, "Too many levels of symbolic links", {}},
        {"folder", false, "is a folder", {}},
    };
    // The cases share their files and run in order: "one" and then "two" both land in
    // real/doc.txt, which therefore ends up holding "new through two". The check after the link is
    // replaced as an entry relies on that.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        std::string error;
        const std::string bytes = std::string("new through ") + c.link;
        // A refusal names the link the caller passed, not the file or device it leads to.
        EXPECT_EQ(writeFileReplacing(links / c.link, bytes, error), c.ok) << error;
        EXPECT_TRUE(fs::is_symlink(links / c.link)) << "the link stays";
        if (c.ok) {
            EXPECT_EQ(slurp(c.written), bytes);
        } else {
            EXPECT_EQ(error, "cannot replace " + (links / c.link).string() + ": " + c.error);
        }
    }
    struct stat st;
    ASSERT_EQ(::stat((real / "doc.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the file keeps its mode";
    // The two are doc.txt and new.txt, the latter made by saving through the dangling link.
    EXPECT_EQ(entries(real), 2u) << "no temporary file beside the target";
    EXPECT_EQ(entries(links), 7u) << "nor beside the links";
    // A rename onto the device's name would leave a regular file there, which a run as root has
    // the permission to do.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // Replacing links as entries: the link goes, the file it named keeps its bytes.
    ReplacingFileGroup mod;
    mod.replaceLinks();
    ASSERT_TRUE(mod.addFile(links / "one", "in place of the link")) << mod.message();
    ASSERT_EQ(mod.commit(), AtomicWriteStatus::ok) << mod.message();
    // is_symlink looks at the entry itself, so this tells a replaced link from one that was
    // written through; slurp alone would read the same bytes in both cases.
    EXPECT_FALSE(fs::is_symlink(links / "one"));
    EXPECT_EQ(slurp(links / "one"), "in place of the link");
    EXPECT_EQ(slurp(real / "doc.txt"), "new through two");

    // Files that may not replace anything take a link, even a dangling one, as an entry
    // in the way and never write where it leads.
    fs::create_symlink("../real/absent.txt", links / "kept");
    ReplacingFileGroup keep;
    keep.keepExisting();
    // With existing files kept, the link counts as the existing thing although its target is
    // absent, so add refuses it at once and gives no file to write to.
    EXPECT_EQ(keep.add(links / "kept"), nullptr);
    EXPECT_EQ(keep.failure(), AtomicWriteStatus::exists);
    // symlink_status does not follow links, so this asks whether any entry at all was made under
    // that name.
    EXPECT_FALSE(fs::exists(fs::symlink_status(real / "absent.txt")));
}

TEST(ReplacingFileGroup, AllFilesAppearTogetherWithTheFoldersMadeForThem) {
    TempDir dir;
    const fs::path old = dir.path() / "old.txt";
    std::ofstream(old) << "old";
    ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
    ReplacingFileGroup group;
    std::string error;
    // The folders come first because the second file is added below them. The group remembers what
    // it made, and a failure or an abandoned group takes those folders away again.
    ASSERT_TRUE(group.createFolders(dir.path() / "a" / "b", error)) << error;
    ReplacingFile* first = group.add(old);
    // The second argument is a label that messages use in place of the full path, as the later
    // tests on "large.bin" and "b.txt" show.
    ReplacingFile* second = group.add(dir.path() / "a" / "b" / "new.txt", "new.txt");
    ASSERT_TRUE(first && second) << group.message();
    first->write("replaced");
    second->write("created");
    EXPECT_EQ(slurp(old), "old");
    EXPECT_FALSE(fs::exists(dir.path() / "a" / "b" / "new.txt"));
    ASSERT_EQ(group.commit(), AtomicWriteStatus::ok) << group.message();
    EXPECT_EQ(slurp(old), "replaced");
    EXPECT_EQ(slurp(dir.path() / "a" / "b" / "new.txt"), "created");
    struct stat st;
    ASSERT_EQ(::stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The two entries are old.txt and the folder a; new.txt lies deeper and is not counted.
    EXPECT_EQ(entries(dir.path()), 2u) << "no temporary file or old copy is left";
    group.abandon(); // after a commit this changes nothing
    EXPECT_TRUE(fs::exists(dir.path() / "a" / "b" / "new.txt"));

    // A folder that cannot be made, and a group given up before commit.
    EXPECT_FALSE(group.createFolders(old / "below", error));
    EXPECT_EQ(error, "cannot create " + (old / "below").string() + ": Not a directory");
    {
        // Both adds succeed but nothing is committed, so leaving the scope must undo the group:
        // the temporary files go, and so do both y and x, since the group made both levels.
        ReplacingFileGroup dropped;
        ASSERT_TRUE(dropped.createFolders(dir.path() / "x" / "y", error));
        ASSERT_NE(dropped.add(dir.path() / "x" / "y" / "f"), nullptr);
        ASSERT_NE(dropped.add(old), nullptr);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
    EXPECT_EQ(slurp(old), "replaced");
    EXPECT_EQ(entries(dir.path()), 2u);
}

TEST(ReplacingFileGroup, AFailureAnywhereLeavesEveryTargetAsItWas) {
    TempDir dir;
    const fs::path keep = dir.path() / "keep.txt";
    std::ofstream(keep) << "keep";

    // A write fails part-way (a file-size limit): checked in a child process, which may
    // not use the test's assertions.
    EXPECT_TRUE(twk::test::inChildWithFileSizeLimit(16, [&] {
        ReplacingFileGroup group;
        std::string error;
        if (!group.createFolders(dir.path() / "made", error)) return false;
        ReplacingFile* small = group.add(keep);
        ReplacingFile* large = group.add(dir.path() / "made" / "large.bin", "large.bin");
        if (!small || !large) return false;
        small->write("new");
        large->write(std::string(100, 'x'));
        // The results of the writes are ignored on purpose: a failed write is remembered and makes
        // commit fail, so a caller may check once at the end.
        return group.commit() == AtomicWriteStatus::writeFailed &&
               group.message() == "cannot write large.bin: File too large" && group.failedLabel() == "large.bin";
    }));
    EXPECT_EQ(slurp(keep), "keep");
    EXPECT_EQ(entries(dir.path()), 1u) << "the new file, its folder and every temporary file are gone";

    // A rename fails after others went in place: those get their old content back.
    const fs::path created = dir.path() / "created.txt", blocked = dir.path() / "blocked";
    ReplacingFileGroup group;
    ReplacingFile* a = group.add(keep);
    ReplacingFile* b = group.add(created);
    ReplacingFile* c = group.add(blocked);
    ASSERT_TRUE(a && b && c) << group.message();
    a->write("A");
    b->write("B");
    // blocked must not exist while it is being added, because add refuses a folder, as the last
    // part of this test shows. Making it only now moves the failure into commit, which then has
    // two kinds of target to undo: keep.txt gets its old content back, and created.txt, which had
    // none, is removed.
    fs::create_directories(blocked / "inside"); // a non-empty folder cannot be renamed over
    EXPECT_EQ(group.commit(), AtomicWriteStatus::cannotReplace);
    EXPECT_EQ(group.message().rfind("cannot replace " + blocked.string() + ": ", 0), 0u) << group.message();
    EXPECT_EQ(slurp(keep), "keep");
    EXPECT_FALSE(fs::exists(created));
    EXPECT_EQ(entries(dir.path()), 2u) << "keep.txt and the folder only";

    // A file that cannot be opened fails the group before anything changes.
    ReplacingFileGroup refused;
    ASSERT_NE(refused.add(keep), nullptr);
    EXPECT_EQ(refused.add(blocked), nullptr);
    EXPECT_EQ(refused.message(), "cannot replace " + blocked.string() + ": is a folder");
    // The failure sticks to the group: keep.txt was accepted, yet a caller who overlooks the null
    // pointer still cannot commit half of the files.
    EXPECT_NE(refused.commit(), AtomicWriteStatus::ok);
    EXPECT_EQ(slurp(keep), "keep");
    EXPECT_EQ(entries(dir.path()), 2u);
}

TEST(ReplacingFileGroup, KeepingExistingFilesReplacesNothingAndBacksOutWhole) {
    TempDir dir;
    const fs::path a = dir.path() / "a.txt", b = dir.path() / "b.txt";
    std::ofstream(b) << "theirs";

    // Found at add(): nothing is written.
    ReplacingFileGroup early;
    // a.txt is free and accepted, b.txt is taken and refused. One refusal is enough to stop the
    // group, so commit repeats the same status and a.txt never appears.
    early.keepExisting();
    ASSERT_NE(early.add(a), nullptr);
    EXPECT_EQ(early.add(b, "b.txt"), nullptr);
    EXPECT_EQ(early.failure(), AtomicWriteStatus::exists);
    EXPECT_EQ(early.message(), "output exists: b.txt");
    EXPECT_EQ(early.commit(), AtomicWriteStatus::exists);
    EXPECT_FALSE(fs::exists(a));

    // Put there by another writer after add(): the rename finds it, and what the group
    // already put in place goes again.
    {
        ReplacingFileGroup group;
        group.keepExisting();
        std::string error;
        ASSERT_TRUE(group.createFolders(dir.path() / "made", error));
        const fs::path c = dir.path() / "made" / "c.txt";
        // b.txt has to be out of the way for add to accept it.
        fs::remove(b);
        ReplacingFile* first = group.add(a);
        ReplacingFile* second = group.add(c);
        ReplacingFile* third = group.add(b, "b.txt");
        ASSERT_TRUE(first && second && third) << group.message();
        first->write("A");
        second->write("C");
        third->write("B");
        // Plays the other writer in the gap between add and commit. The stream is a temporary that
        // closes at the end of the statement, so the content is in the file before commit runs.
        std::ofstream(b) << "theirs";
        EXPECT_EQ(group.commit(), AtomicWriteStatus::exists);
        EXPECT_EQ(group.message(), "output exists: b.txt");
        EXPECT_FALSE(fs::exists(a));
        EXPECT_FALSE(fs::exists(dir.path() / "made")) << "the folder made for the group goes too";
        EXPECT_EQ(slurp(b), "theirs");
        // Only b.txt, the other writer's file, remains.
        EXPECT_EQ(entries(dir.path()), 1u) << "no temporary file is left";
    }

    // Kept for some targets only: the others are replaced as usual, the kept one refuses.
    {
        fs::remove(b);
        std::ofstream(a) << "old a";
        ReplacingFileGroup some;
        // Only b.txt is on the kept list, and it was just removed, so nothing stands in its way;
        // a.txt is off the list and may be replaced over "old a".
        some.keepExisting({dir.path() / "." / "b.txt"});
        ASSERT_TRUE(some.addFile(a, "A") && some.addFile(b, "B")) << some.message();
        ASSERT_EQ(some.commit(), AtomicWriteStatus::ok) << some.message();
        EXPECT_EQ(slurp(a) + slurp(b), "AB");
        ReplacingFileGroup again;
        again.keepExisting({b});
        // Both files exist by now, so the list makes the difference: a.txt is accepted although it
        // exists, and b.txt is refused and named as the failed target.
        ASSERT_NE(again.add(a), nullptr);
        EXPECT_EQ(again.add(b), nullptr);
        EXPECT_EQ(again.failedTarget(), b);
        fs::remove(a);
        fs::remove(b);
    }

    // Nothing in the way: every file goes in place.
    ReplacingFileGroup clear;
    clear.keepExisting();
    ASSERT_TRUE(clear.addFile(a, "A") && clear.addFile(b, "B")) << clear.message();
    ASSERT_EQ(clear.commit(), AtomicWriteStatus::ok) << clear.message();
    EXPECT_EQ(slurp(a) + slurp(b), "AB");
    EXPECT_EQ(entries(dir.path()), 2u);
}

TEST(ReplacingFileGroup, RenameWithoutReplacingEitherWay) {
    TempDir dir;
    // Runs the same checks for both values of the flag, since callers must see one behaviour from
    // either. Each round ends with both names gone, so the next starts from an empty folder.
    for (const bool useRename : {true, false}) {
        SCOPED_TRACE(useRename);
        const fs::path from = dir.path() / "from", to = dir.path() / "to";
        std::ofstream(from) << "new";
        std::ofstream(to) << "old";
        // The error number is the return value itself, with 0 for success; errno is not consulted.
        EXPECT_EQ(detail::renameWithoutReplacing(from.c_str(), to.c_str(), useRename), EEXIST);
        EXPECT_EQ(slurp(to), "old");
        EXPECT_EQ(slurp(from), "new");
        fs::remove(to);
        EXPECT_EQ(detail::renameWithoutReplacing(from.c_str(), to.c_str(), useRename), 0);
        EXPECT_EQ(slurp(to), "new");
        // Success has to mean a move: the old name must be gone too, not left as a second name for
        // the same content.
        EXPECT_FALSE(fs::exists(from));
        fs::remove(to);
    }
}

// Two writers that may not replace each other's files, started together again and again
// on the same pair of files: one of them wins each round whole, the other backs out whole.
TEST(ReplacingFileGroup, TwoWritersThatKeepExistingFilesNeverMix) {
    TempDir dir;
    constexpr int kRounds = 64;
    for (int round = 0; round < kRounds; ++round) {
        // A fresh folder each round, so both writers also compete to create it and no earlier
        // result is in the way.
        const fs::path folder = dir.path() / std::to_string(round);
        std::atomic<int> ready{0};
        AtomicWriteStatus status[2];
        auto writer = [&](int who) {
            ReplacingFileGroup group;
            group.keepExisting();
            std::string error;
            const std::string mark(1, static_cast<char>('0' + who));
            // Each writer puts its own digit, "0" or "1", into both files, which later shows whose
            // files they are. The chain stops at the first step that fails.
            const bool added = group.createFolders(folder, error) && group.addFile(folder / "albedo", mark) &&
                               group.addFile(folder / "normal", mark);
            // Counted even when adding failed, or the other thread would wait forever. Neither
            // goes on to commit before both have finished adding, so no target is in place yet
            // during add and the clash is left to commit.
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            // Each thread writes only its own element, and the main thread reads them after both
            // joins, so the array needs no lock.
            status[who] = added ? group.commit() : group.failure();
        };
        std::thread first(writer, 0), second(writer, 1);
        first.join();
        second.join();
        // Adds two comparisons as 0 or 1: a sum of 2 would mean that one writer replaced the
        // other's files, and 0 that both gave way.
        const int won = (status[0] == AtomicWriteStatus::ok) + (status[1] == AtomicWriteStatus::ok);
        ASSERT_EQ(won, 1) << "round " << round;
        // Picks the loser's index: 1 if writer 0 won, otherwise 0. The loser must report exists
        // and not some other failure.
        ASSERT_EQ(status[status[0] == AtomicWriteStatus::ok ? 1 : 0], AtomicWriteStatus::exists) << "round " << round;
        // Equal digits mean both files came from one writer. The loser's cleanup must also have
        // spared the folder, since the winner's files are in it.
        ASSERT_EQ(slurp(folder / "albedo"), slurp(folder / "normal")) << "round " << round;
        ASSERT_EQ(entries(folder), 2u) << "round " << round;
    }
}

TEST(WriteReport, DevicesAndPipesAreWrittenStraightAndFilesReplaced) {
    TempDir dir;
    std::string reason;
    EXPECT_EQ(writeReportStatus("/dev/null", "{}", &reason), AtomicWriteStatus::ok) << reason;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    fs::create_symlink("/dev/null", dir.path() / "null");
    // Reached through a link, the device is still written to directly, and the link is neither
    // replaced nor removed.
    EXPECT_EQ(writeReportStatus(dir.path() / "null", "{}", &reason), AtomicWriteStatus::ok) << reason;
    EXPECT_TRUE(fs::is_symlink(dir.path() / "null"));

    // A FIFO whose reader is already there.
    const fs::path fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Without O_NONBLOCK this open would wait for a writer, and the writer is only called later in
    // this same thread.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(writeReportStatus(fifo, "{\"ok\":true}", &reason), AtomicWriteStatus::ok) << reason;
    char got[32] = {};
    // The report is 11 bytes long and waits in the pipe after the writer has closed it, since the
    // reader is still open. The zeroed rest of the buffer ends the string.
    EXPECT_EQ(::read(reader, got, sizeof got), 11);
    EXPECT_STREQ(got, "{\"ok\":true}");
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));

    // Files, new or old, through the replacing writer; a folder is still refused.
    const fs::path file = dir.path() / "report.json";
    EXPECT_EQ(writeReportStatus(file, "one", &reason), AtomicWriteStatus::ok);
    EXPECT_EQ(writeReportStatus(file, "two", &reason), AtomicWriteStatus::ok);
    EXPECT_EQ(slurp(file), "two");
    EXPECT_EQ(writeReportStatus(dir.path(), "x", &reason), AtomicWriteStatus::cannotReplace);
    EXPECT_EQ(reason, "is a folder");
    // The three are the link null, the pipe and report.json.
    EXPECT_EQ(entries(dir.path()), 3u);
}

TEST(ReplacingFile, RefusesWhatTheUserMayNotWriteAndKeepsModes) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0); // the unprivileged child writes here
    const fs::path ro = dir.path() / "ro.txt", mine = dir.path() / "mine.txt";
    std::ofstream(ro) << "protected";
    std::ofstream(mine) << "mine";
    ASSERT_EQ(::chmod(ro.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(mine.c_str(), 0666), 0);
    // Permission checks hardly bind root, so the saves run in a child as an ordinary user. The
    // refused save comes first and the permitted one second, and the result is true only if both
    // behave.
    EXPECT_TRUE(twk::test::inChildAsUser([&] {
        std::string error;
        return !writeFileReplacing(ro, "new", error) &&
               error == "cannot replace " + ro.string() + ": Permission denied" &&
               writeFileReplacing(mine, "changed", error);
    }));
    EXPECT_EQ(slurp(ro), "protected");
    EXPECT_EQ(slurp(mine), "changed");
    struct stat st;
    ASSERT_EQ(::stat(ro.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    ASSERT_EQ(::stat(mine.c_str(), &st), 0);
    // The mode is compared after the file was replaced by another process, so 0666 must have been
    // set on the new file and not left to the umask.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_EQ(entries(dir.path()), 2u);

    // Through a link the file it names decides: the user's own link to a file they may not
    // write is refused like the file itself.
    EXPECT_TRUE(twk::test::inChildAsUser([&] {
        std::string error;
        const fs::path link = dir.path() / "to_ro";
        // The child makes the link itself and so owns it, which leaves the mode of ro.txt as the
        // reason for refusal. The message names the link, and the link must outlive the attempt.
        return ::symlink(ro.c_str(), link.c_str()) == 0 && !writeFileReplacing(link, "new", error) &&
               error == "cannot replace " + link.string() + ": Permission denied" && fs::is_symlink(link);
    }));
    EXPECT_EQ(slurp(ro), "protected");
}

// A link another user put into a sticky folder that everyone may write (/tmp) is not
// followed, as the system itself refuses to follow it there: nobody's link to root's
// file must not make root's save overwrite that file.
TEST(ReplacingFile, SomeoneElsesLinkInASharedStickyFolderIsNotFollowed) {
    if (::geteuid() != 0) return; // needs a second user to own the link
    TempDir dir;
    const fs::path shared = dir.path() / "shared", victim = dir.path() / "victim.txt";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    // The child needs search permission on the outer folder to reach shared; only shared itself is
    // writable for it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    std::ofstream(victim) << "root's";
    const fs::path link = shared / "out.txt";
    // Made in the child so that the link belongs to the other user, which is what the rule depends
    // on.
    ASSERT_TRUE(twk::test::inChildAsUser([&] { return ::symlink(victim.c_str(), link.c_str()) == 0; }));
    std::string error;
    EXPECT_FALSE(writeFileReplacing(link, "overwritten", error));
    // The link's path appears twice: first as the target that was asked for, then in the reason as
    // the link that was not followed.
    EXPECT_EQ(error, "cannot replace " + link.string() + ": " + link.string() +
                         " is a link owned by another user in a shared folder; not followed");
    EXPECT_EQ(slurp(victim), "root's");
    EXPECT_TRUE(fs::is_symlink(link));

    // root's own link there is followed.
    fs::remove(link);
    fs::create_symlink(victim, link);
    ASSERT_TRUE(writeFileReplacing(link, "mine", error)) << error;
    EXPECT_EQ(slurp(victim), "mine");
}

TEST(ReadRegularFile, ReadsFilesAndRefusesEverythingElse) {
    TempDir dir;
    const fs::path file = dir.path() / "a.bin";
    // The length is given because the zero byte would otherwise end the literal. Line ends and
    // zero bytes must come back unchanged.
    const std::string bytes("a\r\n\0b", 5);
    std::ofstream(file, std::ios::binary) << bytes;
    std::string read = "stale", error;
    // The limit is inclusive: 5 bytes pass with a limit of 5 and fail with 4 below. The old text
    // "stale" must be replaced, not added to.
    ASSERT_TRUE(readRegularFile(file, 5, read, error)) << error;
    EXPECT_EQ(read, bytes);

    EXPECT_FALSE(readRegularFile(file, 4, read, error));
    EXPECT_EQ(error, file.string() + ": file is larger than 4 bytes");
    EXPECT_TRUE(read.empty());

    const fs::path fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The pipe has no writer, so a plain blocking open would hang here, and /dev/zero never ends,
    // so both must be refused by type and not by reading.
    const struct { fs::path path; } refused[] = {{dir.path()}, {fifo}, {"/dev/zero"}, {"/dev/null"}};
    for (const auto& c : refused) {
        EXPECT_FALSE(readRegularFile(c.path, 1 << 20, read, error)) << c.path;
        EXPECT_EQ(error, c.path.string() + ": not a regular file");
    }
    fs::create_symlink("/dev/zero", dir.path() / "zero");
    // The type of the file at the end of the link decides, while the message keeps the path that
    // was asked for.
    EXPECT_FALSE(readRegularFile(dir.path() / "zero", 1 << 20, read, error));
    EXPECT_EQ(error, (dir.path() / "zero").string() + ": not a regular file");

    EXPECT_FALSE(readRegularFile(dir.path() / "missing", 10, read, error));
    EXPECT_EQ(error, (dir.path() / "missing").string() + ": cannot open: No such file or directory");
}

TEST(ReadRegularFile, StreamsInPiecesAndStopsWhereAGrowingFilePassesTheLimit) {
    TempDir dir;
    const fs::path file = dir.path() / "grows.txt";
    std::ofstream(file, std::ios::binary) << "12345";
    RegularFileReader in;
    std::string error;
    ReadStatus status = ReadStatus::ok;
    ASSERT_TRUE(in.open(file, 8, error, &status)) << error;
    // The size is the one seen at opening; the bytes appended below do not stop the reads from
    // going on.
    EXPECT_EQ(in.size(), 5u);
    char piece[3];
    EXPECT_EQ(in.read(piece, sizeof piece, error), 3);
    EXPECT_EQ(std::string(piece, 3), "123");
    // Written to after it was opened: the bytes past the limit are never handed out.
    std::ofstream(file, std::ios::binary | std::ios::app) << "6789abc";
    // The file now holds 12 bytes against a limit of 8. The reads hand out "123", "456" and then
    // only "78", although there is room for 3; the next one finds that more follows and fails
    // instead of reporting a normal end.
    EXPECT_EQ(in.read(piece, sizeof piece, error), 3);
    EXPECT_EQ(in.read(piece, sizeof piece, error), 2);
    EXPECT_EQ(std::string(piece, 2), "78");
    EXPECT_EQ(in.read(piece, sizeof piece, error, &status), -1);
    EXPECT_EQ(status, ReadStatus::tooLarge);
    EXPECT_EQ(error, file.string() + ": file is larger than 8 bytes");

    // The whole forms read on past the size the file had (files under /proc have none),
    // but no further than the limit.
    std::string text;
    ASSERT_TRUE(readRegularFile("/proc/self/status", 1 << 20, text, error)) << error;
    EXPECT_NE(text.find("Name:"), std::string::npos);
    std::vector<std::uint8_t> bytes;
    // Such a file reports a size of 0, so the limit can only be hit while reading. The bytes read
    // until then must not reach the caller.
    EXPECT_FALSE(readRegularFile("/proc/self/status", 16, bytes, error, &status));
    EXPECT_EQ(status, ReadStatus::tooLarge);
    EXPECT_TRUE(bytes.empty());

    // Why a read was refused, for readers that keep their own texts.
    ::mkfifo((dir.path() / "pipe").c_str(), 0600);
    // The suffix is empty for a folder and for a failed open, which leaves the wording of those
    // two to the caller. The file was left at 12 bytes by the append above, so it is over the
    // limit of 4.
    const struct {
        fs::path path;
        ReadStatus status;
        const char* suffix;
    } refused[] = {{dir.path(), ReadStatus::folder, ""},
                   {dir.path() / "pipe", ReadStatus::notRegularFile, ": not a regular file"},
                   {"/dev/zero", ReadStatus::notRegularFile, ": not a regular file"},
                   {dir.path() / "missing", ReadStatus::cannotOpen, ""},
                   {file, ReadStatus::tooLarge, ": file is larger than 4 bytes"}};
    for (const auto& c : refused) {
        FileBytes whole;
        EXPECT_FALSE(readRegularFile(c.path, 4, whole, error, &status)) << c.path;
        EXPECT_EQ(status, c.status) << c.path;
        EXPECT_EQ(refusalSuffix(status, 4), c.suffix) << c.path;
        EXPECT_TRUE(whole.empty());
    }
}
