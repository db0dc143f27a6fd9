/*
 * Checks that a file is read whole into memory up to a 256 MB limit, and that the mesh readers
 * pass on the same error texts. The tests create real directories, pipes, links and sparse files,
 * because the outcome depends on what the file system reports. A successful read ends with one
 * extra zero byte, which the expected sizes and contents count.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/FileRead.h"
#include "io/PlyReader.h"
#include "io/StlReader.h"
#include "tests/support/Files.h"
#include "tests/support/Processes.h"
#include "tests/support/ScratchDir.h"

namespace {

using twk::test::ScratchDir;
using twk::test::writeFile;

// On Linux ru_maxrss is the peak resident size in KiB. It does not fall when memory is freed, so
// the difference of two calls shows even a buffer that has already been released.
long maxRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(ReadFileLimited, ContentPlusZeroAndEmptyFiles) {
    ScratchDir dir;
    // The length 4 is needed: without it the string would end at the embedded zero, and the test
    // could not show that such bytes are kept.
    writeFile(dir / "a.bin", std::string("ab\0c", 4));
    writeFile(dir / "empty", "");
    std::filesystem::create_symlink(dir / "a.bin", dir / "link");
    std::vector<std::uint8_t> bytes;
    std::string error = "untouched";
    ASSERT_TRUE(twk::readFileLimited(dir / "link", bytes, error));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'a', 'b', 0, 'c', 0}));
    EXPECT_EQ(error, "untouched");
    bytes.clear();
    ASSERT_TRUE(twk::readFileLimited(dir / "empty", bytes, error));
    EXPECT_EQ(bytes, std::vector<std::uint8_t>{0});
}

TEST(ReadFileLimited, NotAFile) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "d.stl");
    // Opening a pipe that has no writer normally blocks, so a reader that opened the path before
    // checking its type would hang here.
    ASSERT_EQ(::mkfifo((dir / "pipe.ply").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir / "gone", dir / "dangling.ply");
    for (const char* name : {"d.stl", "pipe.ply", "dangling.ply", "missing.ply"}) {
        SCOPED_TRACE(name);
        std::vector<std::uint8_t> bytes;
        std::string error;
        EXPECT_FALSE(twk::readFileLimited(dir / name, bytes, error));
        EXPECT_EQ(error, "not a file: " + (dir / name).string());
        std::vector<twk::Mesh> meshes;
        EXPECT_FALSE(twk::readStl(dir / name, meshes, error)); // the readers pass it on
        EXPECT_EQ(error, "not a file: " + (dir / name).string());
    }
}

TEST(ReadFileLimited, OversizedFileIsRefusedWithoutReadingIt) {
    ScratchDir dir;
    writeFile(dir / "huge.ply", "ply\nformat ascii 1.0\nend_header\n");
    // 256 * 1024 * 1024 + 1, the smallest size that must be refused.
    ASSERT_EQ(::truncate((dir / "huge.ply").c_str(), 268435457), 0); // sparse: takes no disk
    const long before = maxRssKiB();
    std::vector<std::uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(twk::readFileLimited(dir / "huge.ply", bytes, error));
    EXPECT_EQ(error, "file is larger than 256 MB");
    std::vector<twk::Mesh> meshes;
    EXPECT_FALSE(twk::readPly(dir / "huge.ply", meshes, error));
    EXPECT_EQ(error, "file is larger than 256 MB");
    EXPECT_LT(maxRssKiB() - before, 64 * 1024) << "the file's bytes were taken into memory";
}

TEST(ReadFileLimited, ExactlyTheLimitIsRead) {
    ScratchDir dir;
    writeFile(dir / "limit.bin", "x");
    ASSERT_EQ(::truncate((dir / "limit.bin").c_str(), 268435456), 0);
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(twk::readFileLimited(dir / "limit.bin", bytes, error)) << error;
    // The limit applies to the file's own 268435456 bytes; the added zero comes on top.
    EXPECT_EQ(bytes.size(), 268435457u);
    EXPECT_EQ(bytes[0], 'x');
    EXPECT_EQ(bytes.back(), 0);
}

TEST(ReadFileLimited, UnreadableFileCannotBeOpened) {
    ScratchDir dir;
    writeFile(dir / "secret.ply", "ply\n");
    writeFile(dir / "open.ply", "ply\n");
    ASSERT_EQ(::chmod((dir / "secret.ply").c_str(), 0), 0);
    ASSERT_EQ(::chmod((dir / "open.ply").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0); // an ordinary user reaches the files
    // Root opens any file: the reads run as an ordinary user. Its neighbour reads, so only
    // the file's own permission stops it.
    EXPECT_TRUE(twk::test::inChildAsUser([&] {
        std::vector<std::uint8_t> bytes;
        std::string error;
        // Five bytes are the four of "ply\n" and the added zero.
        const bool neighbourRead = twk::readFileLimited(dir / "open.ply", bytes, error) && bytes.size() == 5;
        // Emptied so that the bytes.empty() check below speaks for the refused read alone.
        bytes.clear();
        return neighbourRead && !twk::readFileLimited(dir / "secret.ply", bytes, error) &&
               error == "cannot open the file" && bytes.empty();
    }));
}

} // namespace
