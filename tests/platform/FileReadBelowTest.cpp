// Opening a file below a folder's descriptor without following a link at any part of
// its path, for files that were listed earlier and may have been swapped since.

#include "platform/FileRead.h"
#include "platform/TempDir.h"

#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using twk::platform::openRegularFileBelow;
using twk::platform::ReadStatus;
using twk::platform::UniqueFd;

// Everything is opened relative to one descriptor of root. The links lead to outside/a.png, which
// exists and is readable, so a refusal there comes from the link itself and not from a missing
// target.
TEST(OpenRegularFileBelow, OpensPlainFilesAndRefusesLinksAtAnyPart) {
    twk::platform::TempDir dir;
    const fs::path root = dir.path() / "root";
    twk::test::writeFile(root / "sub/a.png", "abc");
    twk::test::writeFile(dir.path() / "outside/a.png", "xyz");
    fs::create_symlink(dir.path() / "outside/a.png", root / "link.png");
    fs::create_directory_symlink(dir.path() / "outside", root / "linkdir");
    twk::test::writeFile(root / "file", "f");
    ASSERT_EQ(0, ::mkfifo((root / "pipe").c_str(), 0600));
    const UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);

    std::uint64_t size = 0;
    std::string error;
    // Starts at a value other than ok, so the check below shows that the call really set it.
    ReadStatus status = ReadStatus::tooLarge;
    UniqueFd fd = openRegularFileBelow(folder.get(), "sub/a.png", 100, size, error, &status);
    ASSERT_TRUE(fd) << error;
    EXPECT_EQ(ReadStatus::ok, status);
    EXPECT_EQ(3u, size);
    // One byte longer than the file and zeroed: read asks for 4, gets 3, and the zero left over
    // ends the string for the comparison.
    char bytes[4] = {};
    EXPECT_EQ(3, ::read(fd.get(), bytes, sizeof bytes));
    EXPECT_EQ(std::string("abc"), bytes);

    struct Case {
        fs::path relative;
        ReadStatus status;
        const char* error; // after the relative path
    };
    // The loop opens these with a limit of 2, so sub/a.png, whose 3 bytes passed under the limit
    // of 100 above, is now too large. The last four paths are refused for their form: "..", ".",
    // an absolute path and an empty one, even where they would lead to a file inside root.
    const Case cases[] = {
        {"link.png", ReadStatus::notRegularFile, ": not a regular file"},
        {"linkdir/a.png", ReadStatus::notRegularFile, ": not a regular file"},
        {"file/a.png", ReadStatus::notRegularFile, ": not a regular file"},
        {"pipe", ReadStatus::notRegularFile, ": not a regular file"}, // without waiting for a writer
        {"sub", ReadStatus::folder, ": not a regular file"},
        {"sub/a.png", ReadStatus::tooLarge, ": file is larger than 2 bytes"},
        {"missing.png", ReadStatus::cannotOpen, ": cannot open: No such file or directory"},
        {"../root/sub/a.png", ReadStatus::cannotOpen, ": cannot open: not a path below the folder"},
        {"sub/./a.png", ReadStatus::cannotOpen, ": cannot open: not a path below the folder"},
        {root / "sub/a.png", ReadStatus::cannotOpen, ": cannot open: not a path below the folder"},
        {"", ReadStatus::cannotOpen, ": cannot open: not a path below the folder"},
    };
    for (const Case& c : cases) {
        // size still holds 3 from the successful open when the first case runs, so the zero
        // expected below means that a refusal resets it.
        fd = openRegularFileBelow(folder.get(), c.relative, 2, size, error, &status);
        EXPECT_FALSE(fd) << c.relative;
        EXPECT_EQ(c.status, status) << c.relative;
        EXPECT_EQ(c.relative.string() + c.error, error);
        EXPECT_EQ(0u, size) << c.relative;
    }
}

} // namespace
