/*
 * Checks that twk::entryExistsAt reports a path as taken whenever something has that name, even a
 * link that leads nowhere.
 */
#include "export/OutputFiles.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(OutputFiles, AnyEntryCountsADanglingLinkIncluded) {
    twk::test::ScratchDir d;
    twk::test::writeFile(d / "file", "x");
    twk::test::makeDirs(d / "folder");
    fs::create_symlink(d / "gone", d / "dangling");
    EXPECT_TRUE(twk::entryExistsAt(d / "file"));
    EXPECT_TRUE(twk::entryExistsAt(d / "folder"));
    EXPECT_TRUE(twk::entryExistsAt(d / "dangling"));
    EXPECT_FALSE(twk::entryExistsAt(d / "missing"));
    // The path runs through a regular file, so the lookup fails with an error other than plain
    // absence.
    EXPECT_FALSE(twk::entryExistsAt(d / "file" / "below")); // cannot be examined: free
}

} // namespace
