/*
 * Checks the rules for paths and file names with tables of inputs and expected answers.
 * isSafeRelativePath looks only for an empty path and for ".." elements, while isPlainFileName
 * judges a single name byte by byte, including its UTF-8. withPlainCharacters repairs what the
 * second refuses, and the last test ties the two together by passing its output back to
 * isPlainFileName.
 */
#include <gtest/gtest.h>

#include "io/SafePath.h"

#include <string>

namespace twk {
namespace {

// Both slashes separate elements, and a drive prefix does too, so "C:.." is refused. Only a whole
// element ".." counts: "..a" and "..." pass. Absolute paths, drive paths and trailing slashes pass
// as well, so callers needing a relative path must check that separately.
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
    // std::string with a length keeps the bytes after the NUL in the 17-byte name. The limit is
    // 255 bytes, not characters. Some literals are split before "b" because a hex escape would
    // swallow that letter as another digit.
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
        {"caf\xe9", false},       // Latin-1, not UTF-8
        {"a\xC0\xAF", false},     // an overlong "/"
        {"\xED\xA0\x80x", false}, // a surrogate
        {"n\xEF\xBF\xBF"
         "b",
         false}, // U+FFFF
        {"n\xEF\xBF\xBE"
         "b",
         false}, // U+FFFE
        {"n\xEF\xBF\xBD"
         "b",
         true}, // U+FFFD is a character like any other
        {"\xF0\x9F\x9A\x9C", true},
    };
    for (const Case& c : cases) EXPECT_EQ(isPlainFileName(c.name), c.plain) << '"' << c.name << '"';
    // The second argument lowers the limit: four bytes do not fit in three.
    EXPECT_FALSE(isPlainFileName("abcd", 3));
}

TEST(SafePath, TheReplacingFormGivesEachUnplainCharacterOneUnderscore) {
    EXPECT_EQ(withPlainCharacters("caf\xe9 b\xC3\xA4r", " "), "caf__b\xC3\xA4r");
    EXPECT_EQ(withPlainCharacters("n\xEF\xBF\xBF"
                                  "b\xEF\xBF\xBE",
                                  ""),
              "n_b_");
    // The length 6 keeps the embedded NUL. The cut-off sequence E2 82 gives one underscore, not
    // two.
    EXPECT_EQ(withPlainCharacters(std::string("a\0b\nc\x7F", 6) + "\xE2\x82", "/"), "a_b_c__");
    EXPECT_EQ(withPlainCharacters("a/b:c", "/:"), "a_b_c");
    for (const std::string& text : {std::string("caf\xe9"), std::string("n\xEF\xBF\xBEx\xC0\xAF")}) {
        EXPECT_FALSE(isFileNameText(text));
        EXPECT_TRUE(isPlainFileName(withPlainCharacters(text, ""))) << text;
    }
}

} // namespace
} // namespace twk
