/*
 * Checks that parseCDouble gives the same double as the C library's strtod and stops at the same
 * character. One helper runs both overloads on a string, and the test feeds it hand-picked forms,
 * random decimals, printed doubles and exact ties. The expected values come from strtod at run
 * time, so the process must be in a locale whose decimal point is a dot.
 */
#include "core/CLocaleNumbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Both forms of parseCDouble against strtod (the tests run in the C locale): the same bits
// and the same characters used, the decimal forms through the fast path and every other
// form through the fallback.
void expectAsStrtod(const std::string& text) {
    char* want = nullptr;
    const double expected = std::strtod(text.c_str(), &want);
    const char* got = nullptr;
    const double zeroEnded = twk::parseCDouble(text.c_str(), &got);
    // The bits are compared because == would treat 0 and -0 as equal and a NaN as different from
    // itself.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(zeroEnded), std::bit_cast<std::uint64_t>(expected)) << text;
    // Both end pointers point into the same buffer, so the offsets are the characters used. For
    // "1e+5x" that is 4, and for "-" it is 0.
    EXPECT_EQ(got - text.c_str(), want - text.c_str()) << text;
    // The range ends where the terminating zero stands, so both overloads see the same characters.
    // The call overwrites got from the first form.
    const double ranged = twk::parseCDouble(text.data(), text.data() + text.size(), &got);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ranged), std::bit_cast<std::uint64_t>(expected)) << text;
    EXPECT_EQ(got - text.c_str(), want - text.c_str()) << text;
}

TEST(CLocaleNumbers, ParsesAsStrtodDoes) {
    // The list mixes ordinary numbers, incomplete ones such as "1e" where just the "1" counts,
    // leading blanks and plus signs, hex, infinities and NaNs, and values beyond either end of the
    // range. 9007199254740993 is 2^53 + 1, halfway between two doubles, and must round to the even
    // one, 9007199254740992.
    const std::vector<std::string> cases = {"0",
                                            "-0",
                                            "1.5",
                                            "-1.5,",
                                            "0.29999999999999999",
                                            "2.8108166940478263 ",
                                            "1e300",
                                            "1E-300",
                                            "1e+5x",
                                            ".5",
                                            "-.5",
                                            "5.",
                                            "1.5.3",
                                            "1e",
                                            "1e+",
                                            "-",
                                            ".",
                                            "",
                                            "+1",
                                            " 1",
                                            "\t-2",
                                            "0x1p3",
                                            "-0x10",
                                            "0X1",
                                            "inf",
                                            "-inf",
                                            "Infinity",
                                            "nan",
                                            "-nan",
                                            "nan(123)",
                                            "1e999",
                                            "-1e999",
                                            "1e-999",
                                            "4.9e-324",
                                            "2.2250738585072011e-308",
                                            "9007199254740993",
                                            "123456789012345678901234567890",
                                            "0.000000000000000000000000000000000000000000001",
                                            "1" + std::string(400, '0'),
                                            "00012",
                                            "12abc",
                                            "1,5",
                                            "7e1000000000000",
                                            "-0.0e-5"};
    for (const std::string& c : cases) expectAsStrtod(c);

    // Random decimals of every length and exponent: where from_chars and strtod could round apart.
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 20000; ++i) {
        std::string s = rng() % 4 == 0 ? "-" : "";
        const int digits = 1 + static_cast<int>(rng() % 25);
        for (int d = 0; d < digits; ++d) s += static_cast<char>('0' + rng() % 10);
        // The point goes 0 to digits - 1 places from the end, so it never lands before the first
        // digit or the sign: "123" can become "123.", "12.3" or "1.23".
        if (rng() % 2) s.insert(s.size() - rng() % digits, ".");
        // Exponents from -350 to 349 pass both ends of the double range, so overflow and underflow
        // are covered too.
        if (rng() % 3 == 0) s += "e" + std::to_string(static_cast<int>(rng() % 700) - 350);
        expectAsStrtod(s);
    }
    // Exact doubles, and the halfway points between neighbours, printed in full.
    for (int i = 0; i < 2000; ++i) {
        // The mask clears the sign and the lowest exponent bit. The exponent field then can't be
        // all ones, so v is never an infinity or a NaN.
        const double v = std::bit_cast<double>(rng() & 0x7fefffffffffffffull);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", v);
        expectAsStrtod(buf);
        std::snprintf(buf, sizeof buf, "%.40e", v);
        expectAsStrtod(buf);
    }
    // Ties: the exact decimal of the point halfway to the next double (a long double holds it).
    for (int i = 0; i < 200; ++i) {
        const double v = std::bit_cast<double>(rng() & 0x7fefffffffffffffull);
        // The cast comes before the addition, so the sum is formed in long double. Added as
        // doubles, it would round to a neighbour and lose the tie.
        const long double half = (static_cast<long double>(v) + std::nextafter(v, 1e308)) / 2;
        // 1000 decimals with the leading digit, point and exponent come to just over 1000
        // characters, which fits.
        char buf[1200];
        std::snprintf(buf, sizeof buf, "%.1000Le", half);
        expectAsStrtod(buf);
    }
}

} // namespace
