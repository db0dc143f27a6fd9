/*
 * Checks the text helpers with byte strings written out in hex. Malformed UTF-8 is replaced and
 * not rejected: by U+FFFD in utf8ToWide and toValidUtf8, by a question mark in terminalSafe. The
 * two cutting helpers, terminalSafe with a limit in characters and copyToTextBuffer with one in
 * bytes, must not split a character.
 */
#include "core/TextUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>

// The bytes C3 84 lie outside ASCII and stay as they are. The literal is split because B and C
// would otherwise be read as more digits of the hex escape.
TEST(TextUtil, ToLowerFoldsAsciiOnly) {
    EXPECT_EQ(twk::toLower("\xC3\x84"
                           "BC-Z"),
              "\xC3\x84"
              "bc-z");
    // The characters @ and [ stand just outside A to Z, ` and { just outside a to z, so a range
    // that is one too wide shows up.
    EXPECT_EQ(twk::toLower("Model.OBJ @[`{"), "model.obj @[`{");
    EXPECT_EQ(twk::toLower(""), "");
}

TEST(TextUtil, GetEnvUnsetIsEmpty) {
    unsetenv("TWK_TEXTUTIL_UNSET");
    EXPECT_EQ(twk::getEnv("TWK_TEXTUTIL_UNSET"), "");
    setenv("TWK_TEXTUTIL_SET", "caf\xC3\xA9", 1);
    EXPECT_EQ(twk::getEnv("TWK_TEXTUTIL_SET"), "caf\xC3\xA9");
    unsetenv("TWK_TEXTUTIL_SET");
    // An empty name, or one with '=' in it, cannot name a variable and reads as unset.
    EXPECT_EQ(twk::getEnv(""), "");
    EXPECT_EQ(twk::getEnv("A=B"), "");
}

TEST(TextUtil, Utf8ToWideConvertsAndReplacesMalformed) {
    struct Case {
        const char* in;
        std::u16string out;
    };
    // A sequence cut short after a valid start yields one U+FFFD, while bytes that fit nowhere
    // yield one apiece: E2 82 gives one, but E0 80 AF gives three, as 80 is not allowed after E0.
    // U+1F600 comes out as a surrogate pair, two UTF-16 units.
    const Case cases[] = {
        {"", u""},
        {"\xFF", u"\uFFFD"},
        {"abc", u"abc"},
        {"\xC3\x84", u"\u00C4"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"a\x80"
         "b",
         u"a\uFFFDb"},           // stray continuation byte
        {"\xE2\x82", u"\uFFFD"}, // truncated: one sequence, one U+FFFD
        {"\xE2\x82"
         "x",
         u"\uFFFDx"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                     // overlong lead is invalid on its own
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},           // overlong three-byte form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},           // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\xF0\x9F\x98", u"\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(twk::utf8ToWide(c.in), c.out) << c.in;
    // The explicit length carries the zero byte through, where the table's plain C strings would
    // end at it.
    EXPECT_EQ(twk::utf8ToWide(std::string_view("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(TextUtil, ToValidUtf8KeepsValidTextAndReplacesMalformedSequences) {
    struct Case {
        const char* in;
        const char* out;
    };
    // EF BF BD is U+FFFD in UTF-8; the number of replacements matches the utf8ToWide cases.
    const Case cases[] = {
        {"", ""},
        {"plain \xC3\x84 \xE2\x82\xAC \xF0\x9F\x98\x80", "plain \xC3\x84 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) EXPECT_EQ(twk::toValidUtf8(c.in), c.out) << c.in;
}

TEST(TextUtil, TerminalSafeShowsControlsAsQuestionMarksAndCutsLongText) {
    struct Case {
        std::string in;
        std::string out;
    };
    // One control character becomes one question mark, even U+009B with its two bytes. Ill-formed
    // input counts by the byte here, so E2 82 gives two marks where the conversions above give one
    // U+FFFD.
    const Case cases[] = {
        {"plain \xC3\xA9", "plain \xC3\xA9"},
        {"\x1B]0;TITLE\x07\x1B[2J", "?]0;TITLE??[2J"},
        {"a\r\nb\tc\x7F", "a??b?c?"},
        {"c1 \xC2\x9B"
         "31m",
         "c1 ?31m"}, // U+009B, the one-character CSI
        {std::string("n\0l", 3), "n?l"},
        {"bad \xFF\xE2\x82", "bad ???"}, // each ill-formed byte
    };
    for (const Case& c : cases) EXPECT_EQ(twk::terminalSafe(c.in), c.out) << c.in;

    const std::string longText = "\x1B]0;" + std::string(300000, 'A');
    const std::string shown = twk::terminalSafe(longText);
    // The four characters ?]0; and 496 A's make up the default limit of 500; the ellipsis comes on
    // top of it.
    EXPECT_EQ(shown, "?]0;" + std::string(496, 'A') + "\xE2\x80\xA6");
    EXPECT_EQ(twk::terminalSafe(std::string(500, 'x')), std::string(500, 'x')); // exactly the limit: no cut
    EXPECT_EQ(twk::terminalSafe("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9\xE2\x80\xA6"); // counts characters
}

TEST(TextUtil, CopyToTextBufferCutsAtTheLastWholeCharacterAndTerminates) {
    struct Case {
        std::string in;
        std::size_t size;
        std::string kept;
    };
    const std::string e = "\xC3\xA9";        // é, two bytes
    const std::string euro = "\xE2\x82\xAC"; // €, three bytes
    // The size includes the terminator, so at most size - 1 bytes of text fit: two euro signs need
    // 6 bytes, a buffer of 6 has room for 5, and one sign is kept.
    const Case cases[] = {
        {std::string(300, 'a'), 260, std::string(259, 'a')},
        {std::string(70, 'n'), 64, std::string(63, 'n')},
        {"a/" + e + e, 5, "a/" + e},     // 4 bytes fit, the second é would not
        {"a/" + e + e, 6, "a/" + e},     // 5 bytes fit: still not half an é
        {"a/" + e + e, 7, "a/" + e + e}, // exactly fits
        {euro + euro, 6, euro},          // a three-byte character is kept whole or not at all
        {"x" + euro, 3, "x"},
        {"\xFF\xFF\xFF", 3, "\xFF\xFF"}, // ill-formed bytes count one each
        {"", 4, ""},
        {"abc", 1, ""},
    };
    for (const Case& c : cases) {
        // Four guard bytes follow the stated size and must still be # after the copy.
        std::string buffer(c.size + 4, '#');
        twk::copyToTextBuffer(buffer.data(), c.size, c.in);
        EXPECT_EQ(std::string(buffer.c_str()), c.kept) << c.in.size() << " into " << c.size;
        EXPECT_EQ(buffer[c.kept.size()], '\0');
        EXPECT_EQ(buffer.substr(c.size), "####") << "nothing written past the buffer";
        EXPECT_TRUE(twk::isValidUtf8(twk::utf8Prefix(c.in, c.size - 1)) || !twk::isValidUtf8(c.in));
    }
    // 150 two-byte characters after "a/" (302 bytes) into 260 keep 258 bytes of valid UTF-8.
    std::string folder = "a/";
    for (int i = 0; i < 150; ++i) folder += e;
    std::string field(260, '\0');
    twk::copyToTextBuffer(field.data(), field.size(), folder);
    // There is room for 259 bytes: the a/ and 128 characters take 258, and one more character
    // would need 260.
    EXPECT_EQ(std::string(field.c_str()).size(), 258u);
    EXPECT_TRUE(twk::isValidUtf8(field.c_str()));
}
