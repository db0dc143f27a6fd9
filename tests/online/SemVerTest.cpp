// Version parsing and precedence, and the splitter under both.

#include "online/SemVer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using twk::parseSemVer;
using twk::SemVer;

// A version text may be at most 64 characters. Each of its three numbers has at most six digits
// and no leading zero, so 999999 passes while 1234567 and 01 do not.
TEST(SemVer, ParsesOnlyThreeNumbersWithOptionalPrereleaseAndBuild) {
    struct Valid {
        const char* text;
        int major, minor, patch;
        const char* prerelease;
    };
    // Build metadata is accepted but does not reach the prerelease: in 1.2.3+build-7.x the hyphen
    // comes after the plus, so the prerelease stays empty.
    for (const Valid& c : {Valid{"1.2.3", 1, 2, 3, ""},
                           {"0.4.0", 0, 4, 0, ""},
                           {"1.2.3+build.7", 1, 2, 3, ""},
                           {"1.2.3+build-7.x", 1, 2, 3, ""},
                           {"1.0.0-alpha-1", 1, 0, 0, "alpha-1"},
                           {"1.0.0-rc.1+exp.sha.5114f85", 1, 0, 0, "rc.1"},
                           {"999999.0.10", 999999, 0, 10, ""}}) {
        const SemVer v = parseSemVer(c.text);
        EXPECT_TRUE(v.valid) << c.text;
        EXPECT_EQ(c.major, v.major) << c.text;
        EXPECT_EQ(c.minor, v.minor) << c.text;
        EXPECT_EQ(c.patch, v.patch) << c.text;
        EXPECT_EQ(c.prerelease, v.prerelease) << c.text;
    }

    // The six characters of "1.2.3-" and 58 letters make exactly 64. The same text with a "b"
    // added is refused below.
    const std::string longest = "1.2.3-" + std::string(58, 'a');
    ASSERT_EQ(64u, longest.size());
    EXPECT_TRUE(parseSemVer(longest).valid);
    for (const std::string& text :
         {std::string("01.2.3"), std::string("1.2"), std::string("1.2.3.4"), std::string("1.2.3-"),
          std::string("1.2.3-a..b"), std::string("1.2.3-a."), std::string("1.2.3-a_b"), std::string("1234567.0.0"),
          std::string("v1.2.3"), std::string(""), longest + "b", std::string(" 1.2.3"), std::string("1.2.3 "),
          std::string("1.-2.3"), std::string("+1.2.3"),
          // Build metadata ends up in headlines: no control or non-ASCII bytes.
          std::string("1.2.3+a\nb"), std::string("1.2.3+\xC3\xA9")}) {
        const SemVer v = parseSemVer(text);
        EXPECT_FALSE(v.valid) << "[" << text << "]";
        // A refused text gives no partial result: 1.2.3-a..b reads well up to the hyphen and still
        // reports zeros.
        EXPECT_EQ(0, v.major + v.minor + v.patch) << text;
        EXPECT_EQ("", v.prerelease) << text;
    }

    // 42 is a marker: a failed parse has to leave the caller's number as it was.
    std::int32_t n = 42;
    EXPECT_FALSE(twk::parseVersionNumber("1234567", n));
    EXPECT_FALSE(twk::parseVersionNumber("00", n));
    EXPECT_EQ(42, n);
    EXPECT_TRUE(twk::parseVersionNumber("0", n));
    EXPECT_EQ(0, n);
}

// Numeric prerelease parts compare by value, so 2 is below 10, and they rank below words. The
// values around 2147483647 leave the signed 32-bit range and must still be ordered. A prerelease
// ranks below its release.
TEST(SemVer, PrecedenceFollowsSemanticVersioning) {
    // Strictly rising: every pair compares in both directions.
    const std::vector<std::string> rising = twk::splitString(
        "0.9.99 1.0.0-2 1.0.0-10 1.0.0-2147483647 1.0.0-2147483648 1.0.0-99999999999 1.0.0-alpha 1.0.0-alpha.1 "
        "1.0.0-alpha.beta 1.0.0-beta 1.0.0-beta.2 1.0.0-beta.11 1.0.0-rc.1 1.0.0-rc.1.1 1.0.0 1.0.1 1.1.0 2.0.0-0 "
        "2.0.0 10.0.0",
        ' ');
    for (size_t i = 0; i < rising.size(); ++i) {
        const SemVer a = parseSemVer(rising[i]);
        ASSERT_TRUE(a.valid) << rising[i];
        EXPECT_EQ(0, a.compare(a)) << rising[i];
        for (size_t j = i + 1; j < rising.size(); ++j) {
            const SemVer b = parseSemVer(rising[j]);
            EXPECT_EQ(-1, a.compare(b)) << rising[i] << " < " << rising[j];
            EXPECT_EQ(1, b.compare(a)) << rising[j] << " > " << rising[i];
        }
    }
    struct Same {
        const char* a;
        const char* b;
    };
    // Leading zeros are tolerated in prerelease numbers, unlike in the three main ones, and do not
    // count: 007 equals 7. Differing build metadata also compares equal.
    for (const Same& c :
         {Same{"1.0.0-007", "1.0.0-7"}, {"1.0.0-0", "1.0.0-000"}, {"1.2.3+a", "1.2.3+b"}, {"1.0.0-x.01", "1.0.0-x.1"}})
        EXPECT_EQ(0, parseSemVer(c.a).compare(parseSemVer(c.b))) << c.a << " = " << c.b;
}

// There is one piece more than there are separators, so an empty text gives one empty piece. That
// keeps a..b distinguishable from a.b.
TEST(SemVer, SplitStringKeepsEmptyPieces) {
    using V = std::vector<std::string>;
    EXPECT_EQ((V{"1", "", "2"}), twk::splitString("1..2", '.'));
    EXPECT_EQ((V{"a", ""}), twk::splitString("a.", '.'));
    EXPECT_EQ((V{""}), twk::splitString("", '.'));
    EXPECT_EQ((V{"", "x"}), twk::splitString(",x", ','));
    EXPECT_EQ((V{"abc"}), twk::splitString("abc", '.'));
}

} // namespace
