/*
 * Checks percent-encoding on fixed strings and as a round trip over all 256 byte values, then form
 * building.
 */
#include "online/PercentCodec.h"

#include <gtest/gtest.h>

namespace {

TEST(PercentCodec, EncodesDecodesAndBuildsForms) {
    EXPECT_EQ("%20~%2F%C3%A9", twk::percentEncode(" ~/\xC3\xA9"));
    EXPECT_EQ("AZaz09-._~%2B%00", twk::percentEncode(std::string("AZaz09-._~+\0", 12)));
    // A plus becomes a space, hex digits match in either case, and malformed escapes stay
    // unchanged.
    EXPECT_EQ("a b//%zz%4", twk::percentDecode("a+b%2f%2F%zz%4"));
    EXPECT_EQ("%", twk::percentDecode("%"));
    EXPECT_EQ("%a", twk::percentDecode("%a"));

    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(all, twk::percentDecode(twk::percentEncode(all)));

    EXPECT_EQ("", twk::formEncode({}));
    EXPECT_EQ("a%20b=c%26d&=", twk::formEncode({{"a b", "c&d"}, {"", ""}}));
}

} // namespace
