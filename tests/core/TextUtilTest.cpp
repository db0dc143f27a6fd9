#include "core/TextUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(TextUtil, ToLowerFoldsAsciiOnly) {
    EXPECT_EQ(twk::toLower("\xC3\x84"
                           "BC-Z"),
              "\xC3\x84"
              "bc-z");
    EXPECT_EQ(twk::toLower("Model.OBJ @[`{"), "model.obj @[`{");
    EXPECT_EQ(twk::toLower(""), "");
}

TEST(TextUtil, GetEnvUnsetIsEmpty) {
    unsetenv("TWK_TEXTUTIL_UNSET");
    EXPECT_EQ(twk::getEnv("TWK_TEXTUTIL_UNSET"), "");
    setenv("TWK_TEXTUTIL_SET", "caf\xC3\xA9", 1);
    EXPECT_EQ(twk::getEnv("TWK_TEXTUTIL_SET"), "caf\xC3\xA9");
    unsetenv("TWK_TEXTUTIL_SET");
    EXPECT_EQ(twk::getEnv(""), "");
    EXPECT_EQ(twk::getEnv("A=B"), "");
}

TEST(TextUtil, Utf8ToWideConvertsAndReplacesMalformed) {
    struct Case {
        const char* in;
        std::u16string out;
    };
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
    EXPECT_EQ(twk::utf8ToWide(std::string_view("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(TextUtil, ToValidUtf8KeepsValidTextAndReplacesMalformedSequences) {
    struct Case {
        const char* in;
        const char* out;
    };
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
