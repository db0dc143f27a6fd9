#include "export/OutputFiles.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(OutputFiles, AnyEntryCountsADanglingLinkIncluded) {
    twktest::ScratchDir d;
    twktest::writeFile(d / "file", "x");
    twktest::makeDirs(d / "folder");
    fs::create_symlink(d / "gone", d / "dangling");
    EXPECT_TRUE(twk::entryExistsAt(d / "file"));
    EXPECT_TRUE(twk::entryExistsAt(d / "folder"));
    EXPECT_TRUE(twk::entryExistsAt(d / "dangling"));
    EXPECT_FALSE(twk::entryExistsAt(d / "missing"));
    EXPECT_FALSE(twk::entryExistsAt(d / "file" / "below")); // cannot be examined: free
}

TEST(OutputFiles, WholeFileReplacesTheBytesAndReportsFailure) {
    twktest::ScratchDir d;
    twktest::writeFile(d / "f", "a much longer old content");
    const std::string bytes("a\r\n\0b", 5);
    EXPECT_TRUE(twk::writeWholeFile(d / "f", bytes));
    EXPECT_EQ(twktest::readFile(d / "f"), bytes);
    EXPECT_FALSE(twk::writeWholeFile(d / "no" / "f", "x")); // makes no folder
    twktest::makeDirs(d / "folder");
    EXPECT_FALSE(twk::writeWholeFile(d / "folder", "x"));
}

} // namespace
