/*
 * Runs listFolder over scratch folders built afresh in each test and compares names, order and
 * out-parameters. Together the tests pin down which entries count as matches, how results are
 * sorted, when the limit reports truncation, what a bad path yields and how a recursive walk
 * treats links and closed folders. The permission test needs an unprivileged reader, so under root
 * it lists from a forked child and gets the names back through a pipe.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "io/FileKinds.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"

namespace twk {
namespace {

using test::ScratchDir;
using test::writeFile;
namespace fs = std::filesystem;

std::vector<std::string> names(const std::vector<FileEntry>& entries) {
    std::vector<std::string> out;
    for (const FileEntry& e : entries) out.push_back(e.name);
    return out;
}

TEST(ListFolder, ListsKnownRegularFilesSortedByBytes) {
    ScratchDir dir;
    // Two of these must not be listed: ".obj", which is all extension, and "scan.tar.gz".
    for (const char* name : {"Model.OBJ", ".obj", "scan.tar.gz", "photo.JPEG", "Barn.obj", "anvil.obj"})
        writeFile(dir / name, "12345");
    // The link and the folder both carry a matching extension, so only their type can keep them
    // out.
    fs::create_symlink(dir / "Model.OBJ", dir / "l.obj");
    fs::create_directories(dir / "sub.obj");
    // Both start at telling values: truncated has to be cleared by the call, while error has to be
    // left alone on success.
    bool truncated = true;
    std::string error = "untouched";
    std::vector<FileEntry> entries = listFolder(dir.path(), false, 100, &truncated, &error);
    // In byte order capitals precede small letters, so "Model.OBJ" comes before "anvil.obj".
    EXPECT_EQ(names(entries), (std::vector<std::string>{"Barn.obj", "Model.OBJ", "anvil.obj", "photo.JPEG"}));
    EXPECT_FALSE(truncated);
    EXPECT_EQ(error, "untouched");
    ASSERT_EQ(entries.size(), 4u);
    const FileEntry& model = entries[1];
    EXPECT_EQ(model.path, dir / "Model.OBJ");
    EXPECT_EQ(model.extension, "obj");
    EXPECT_EQ(model.description, "Wavefront OBJ");
    EXPECT_EQ(model.category, FileCategory::nativeModel);
    EXPECT_EQ(model.size, 5u);
    EXPECT_EQ(entries[3].description, "JPEG image");
    EXPECT_EQ(entries[3].category, FileCategory::image);
}

TEST(ListFolder, LimitStopsTheWalkAndTruncatedMeansAFurtherMatch) {
    ScratchDir three;
    for (const char* name : {"a.obj", "b.png", "c.stl"}) writeFile(three / name, "");
    bool truncated = false;
    EXPECT_EQ(listFolder(three.path(), false, 2, &truncated, nullptr).size(), 2u);
    EXPECT_TRUE(truncated);

    ScratchDir two;
    for (const char* name : {"a.obj", "b.png", "c.txt", "d.zip", "e"}) writeFile(two / name, "");
    // Only a.obj and b.png match, so the limit is reached exactly and nothing is cut off. The flag
    // is still true from the call before and must be reset.
    EXPECT_EQ(listFolder(two.path(), false, 2, &truncated, nullptr).size(), 2u);
    EXPECT_FALSE(truncated);
    // A limit of 0 returns nothing, yet a match exists, so this counts as truncated.
    EXPECT_TRUE(listFolder(two.path(), false, 0, &truncated, nullptr).empty());
    EXPECT_TRUE(truncated);
}

TEST(ListFolder, NotAFolder) {
    ScratchDir dir;
    writeFile(dir / "file.obj", "");
    // A regular file and a missing path must give the same message, and truncated must be cleared
    // on failure too.
    for (const fs::path& path : {dir / "file.obj", dir / "missing"}) {
        std::string error;
        bool truncated = true;
        EXPECT_TRUE(listFolder(path, true, 10, &truncated, &error).empty());
        EXPECT_EQ(error, "not a folder: " + path.string());
        EXPECT_FALSE(truncated);
    }
}

TEST(ListFolder, RecursiveWalkSkipsFolderLinks) {
    ScratchDir dir;
    fs::create_directories(dir / "a" / "b");
    writeFile(dir / "a" / "b" / "roof.obj", "");
    writeFile(dir / "a" / "roof_2.obj", "");
    writeFile(dir / "roof.obj", "");
    ScratchDir outside;
    writeFile(outside / "far.obj", "");
    // Following this link would bring in far.obj; following the next would list the files under
    // "a" twice.
    fs::create_directory_symlink(outside.path(), dir / "link");
    fs::create_directory_symlink(dir / "a", dir / "loop");

    std::vector<FileEntry> entries = listFolder(dir.path(), true, 100, nullptr, nullptr);
    ASSERT_EQ(names(entries), (std::vector<std::string>{"roof.obj", "roof.obj", "roof_2.obj"}));
    // Equal names keep a fixed order: by path.
    EXPECT_EQ(entries[0].path, dir / "a" / "b" / "roof.obj");
    // The paths differ first at "a" against "roof.obj", which puts the nested file ahead.
    EXPECT_EQ(entries[1].path, dir / "roof.obj");
    EXPECT_EQ(names(listFolder(dir.path(), false, 100, nullptr, nullptr)), (std::vector<std::string>{"roof.obj"}));
}

// Lists dir as an unprivileged user: in a child that drops to nobody when the
// tests run as root. Returns the listed names joined by ",", or why it could not.
std::string listAsNobody(const fs::path& dir, bool& ran) {
    int pipeFds[2];
    ran = false;
    if (::pipe(pipeFds) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(pipeFds[0]);
        // The user id goes last, because without root the process may no longer change its groups.
        // _exit leaves without running the exit handlers inherited from the test process.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        std::string out;
        for (const FileEntry& e : listFolder(dir, true, 100, nullptr, nullptr)) out += e.name + ",";
        // A short or failed write ends in a non-zero status, so the parent never takes a partial
        // list for a full one.
        ssize_t written = ::write(pipeFds[1], out.data(), out.size());
        ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 4);
    }
    ::close(pipeFds[1]);
    std::string out;
    char buf[256];
    // Reading ends when no write end is open, which is why the parent closes its own first.
    // Draining before waitpid keeps the child from blocking on a full pipe.
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child could not drop to uid 65534";
    ran = true;
    return out;
}

TEST(ListFolder, UnreadableSubFolderIsSkipped) {
    ScratchDir dir;
    fs::create_directories(dir / "closed");
    fs::create_directories(dir / "open");
    writeFile(dir / "closed" / "hidden.obj", "");
    writeFile(dir / "open" / "seen.obj", "");
    writeFile(dir / "top.png", "");
    // The child is neither owner nor root, so it needs read and execute for others to list and
    // enter these folders.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir / "open", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir / "closed", fs::perms::none);

    std::string listed;
    if (::geteuid() == 0) {
        // Root reads every folder: look through the eyes of an ordinary user.
        bool ran = false;
        listed = listAsNobody(dir.path(), ran);
        if (!ran) {
            // GTEST_SKIP returns from the test, so the mode has to be restored before it.
            fs::permissions(dir / "closed", fs::perms::owner_all);
            GTEST_SKIP() << listed;
        }
    } else {
        for (const FileEntry& e : listFolder(dir.path(), true, 100, nullptr, nullptr)) listed += e.name + ",";
    }
    // With no permissions even the owner cannot list or empty the folder, so they are given back
    // before the result is checked.
    fs::permissions(dir / "closed", fs::perms::owner_all);
    // hidden.obj is absent but its neighbours remain: a closed folder does not end the walk.
    EXPECT_EQ(listed, "seen.obj,top.png,");
}

} // namespace
} // namespace twk
