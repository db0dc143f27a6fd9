#include <gtest/gtest.h>

#include "io/SafePath.h"

#include <string>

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

TEST(SafePath, PlainFileNamesAreSingleNamesWithoutControls) {
    struct Case {
        std::string name;
        bool plain;
    };
    const Case cases[] = {
        {"barn", true},
        {"barn_albedo.png", true},
        {"h\xC3\xA4us", true},
        {"a b", true},
        {"...", true},
        {"", false},
        {".", false},
        {"..", false},
        {std::string("graph_asset.obj\0x", 17), false},
        {"a\nv 9 9 9", false},
        {"tab\tname", false},
        {"esc\x1B[31m", false},
        {"del\x7F", false},
        {"a/b", false},
        {"a\\b", false},
        {"c:x", false},
        {std::string(255, 'n'), true},
        {std::string(256, 'n'), false},
        {std::string(300, 'n'), false},
    };
    for (const Case& c : cases) EXPECT_EQ(isPlainFileName(c.name), c.plain) << '"' << c.name << '"';
    EXPECT_FALSE(isPlainFileName("abcd", 3));
}

} // namespace
} // namespace twk
