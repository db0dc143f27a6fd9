#include <gtest/gtest.h>

#include "io/SafePath.h"

namespace twk {
namespace {

TEST(SafeRelativePath, OnlyEmptyAndDotDotElementsAreUnsafe) {
    struct Case {
        const char* path;
        bool safe;
    } cases[] = {
        {"", false},
        {"..", false},
        {"a/..", false},
        {"a\\..\\b", false},
        {"a/b/..", false},
        {"../a", false},
        {"a//..//b", false},
        {"C:..", false},
        {"C:\\..\\x", false},
        {"\\\\srv\\..\\x", false},
        {"out", true},
        {"...", true},
        {".. x", true},
        {"..a", true},
        {"a/b/", true},
        {"a\\b\\", true},
        {".", true},
        {"./a", true},
        {"C:\\out", true},
        {"\\\\srv\\share\\x", true},
        {"//srv/share/x", true},
        {"/abs/path", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isSafeRelativePath(c.path), c.safe) << '"' << c.path << '"';
    }
}

} // namespace
} // namespace twk
