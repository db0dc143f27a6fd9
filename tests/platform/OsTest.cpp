/*
 * Exercises the process and file helpers against the real system: the program's own path, its
 * environment, replacing and reading files, and private temporary folders. The file tests work
 * inside a TempDir, which the last test checks in its own right. Failures count as much as
 * successes here, including what they leave in place and what the message says.
 */
#include "platform/Os.h"
#include "platform/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

TEST(Os, ProgramPathAndEnvironment) {
    const fs::path self = twk::platform::programPath();
    EXPECT_TRUE(self.is_absolute());
    // Ties the test to the name of the test executable; renaming that target means changing this
    // line.
    EXPECT_EQ(self.filename(), "twk_platform_tests");
    setenv("TWK_OS_TEST", "a=b", 1);
    auto env = twk::platform::environmentEntries();
    EXPECT_NE(std::find(env.begin(), env.end(), "TWK_OS_TEST=a=b"), env.end());
    unsetenv("TWK_OS_TEST");
}

TEST(Os, ReplaceFileMovesOverTheTarget) {
    twk::platform::TempDir dir;
    const fs::path from = dir.path() / "new.tmp", to = dir.path() / "settings.json";
    std::ofstream(to) << "old";
    std::ofstream(from) << "new";
    std::string error;
    ASSERT_TRUE(twk::platform::replaceFile(from, to, error)) << error;
    std::ifstream in(to);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
    EXPECT_FALSE(fs::exists(from));

    // The first call moved the source away, so this one fails for want of it. The target must
    // survive and the message must name the source.
    EXPECT_FALSE(twk::platform::replaceFile(from, to, error));
    EXPECT_NE(error.find("new.tmp"), std::string::npos) << error;
    EXPECT_TRUE(fs::exists(to));
}

TEST(Os, ReadWholeFileTakesEveryByteAndRefusesFolders) {
    twk::platform::TempDir dir;
    const fs::path file = dir.path() / "a.bin";
    // The explicit length keeps the zero byte and the b after it; without it the string would end
    // after 3 characters.
    const std::string bytes("a\r\n\0b", 5);
    std::ofstream(file, std::ios::binary) << bytes;
    std::string read = "stale";
    ASSERT_TRUE(twk::platform::readWholeFile(file, read));
    EXPECT_EQ(read, bytes);
    EXPECT_FALSE(twk::platform::readWholeFile(dir.path(), read));
    EXPECT_FALSE(twk::platform::readWholeFile(dir.path() / "missing", read));
}

TEST(TempDir, PrivateFreshAndRemoved) {
    fs::path kept;
    {
        twk::platform::TempDir a("twk-test-"), b("twk-test-");
        ASSERT_FALSE(a.path().empty()) << a.error();
        EXPECT_NE(a.path(), b.path());
        struct stat st;
        ASSERT_EQ(stat(a.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix.
        EXPECT_EQ(a.path().filename().string().rfind("twk-test-", 0), 0u);
        std::ofstream(a.path() / "file") << "x";
        fs::create_directories(a.path() / "sub" / "deeper");
        kept = a.path();
    }
    EXPECT_FALSE(fs::exists(kept));

    std::string error;
    EXPECT_TRUE(twk::platform::makeTempDir("a/b", error).empty());
    EXPECT_FALSE(error.empty());
}
