/*
 * Pins how a list of command-line words is split into options and positionals, how the getters and
 * the compute mode parser read their text, and what the output helpers print. Most tests walk a
 * table, build Args from a row's words with argsOf and compare the result exactly. The output
 * tests begin a capture before the call and fetch it after, which also ends it. The numeric locale
 * and the captured streams belong to the whole process, so each test that changes them puts them
 * back.
 */
#include "cli/Args.h"
#include "core/Json.h"
#include "core/TextureJob.h"
#include "tests/cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using twk::test::argsOf;

using Options = std::map<std::string, std::string>;
using Positional = std::vector<std::string>;

} // namespace

TEST(CliArgs, ParseTable) {
    struct Case {
        std::vector<const char*> argv;
        Options options;
        Positional positional;
    };
    // An option takes the next word as its value, even one that starts with dashes: --output
    // --json stores "--json". The flags, such as --json and --favorites, store "1" and leave the
    // next word positional; an option at the end of the list also gets "1". A repeated option
    // keeps its last value, an equals sign is part of the name, and a single dash does not make an
    // option. Names are case-sensitive, so --Json is no flag and takes "c".
    const Case cases[] = {
        {{}, {}, {}},
        {{"--output", "--json"}, {{"output", "--json"}}, {}},
        {{"--json", "word"}, {{"json", "1"}}, {"word"}},
        {{"--favorites", "text"}, {{"favorites", "1"}}, {"text"}},
        {{"--overwrite", "--textures", "--no-lods", "--no-collision", "--no-beta"},
         {{"overwrite", "1"}, {"textures", "1"}, {"no-lods", "1"}, {"no-collision", "1"}, {"no-beta", "1"}},
         {}},
        {{"--seed"}, {{"seed", "1"}}, {}},
        {{"--", "x", "y"}, {{"", "x"}}, {"y"}},
        {{"--seed", "7", "--seed", "9"}, {{"seed", "9"}}, {}},
        {{"--output=o", "a"}, {{"output=o", "a"}}, {}},
        {{"-", "-x", "a", "b", "--Json", "c"}, {{"Json", "c"}}, {"-", "-x", "a", "b"}},
        {{"building", "--preset", "garage", "extra"}, {{"preset", "garage"}}, {"building", "extra"}},
    };
    for (const Case& c : cases) {
        const twk::cli::Args args = argsOf(c.argv);
        std::string where;
        for (const char* a : c.argv) {
            where += std::string(a) + " ";
        }
        EXPECT_EQ(args.options, c.options) << where;
        EXPECT_EQ(args.positional, c.positional) << where;
    }
}

TEST(CliArgs, GettersAndDefaults) {
    const twk::cli::Args args = argsOf({"--name", "barn", "--empty", ""});
    EXPECT_TRUE(args.has("name"));
    EXPECT_TRUE(args.has("empty"));
    EXPECT_FALSE(args.has("other"));
    EXPECT_EQ(args.getString("name", "x"), "barn");
    // An option given an empty value counts as present, so the result is that empty text; the
    // fallback is for absent names.
    EXPECT_EQ(args.getString("empty", "x"), "");
    EXPECT_EQ(args.getString("other", "x"), "x");
    EXPECT_EQ(args.getInt("other", -7), -7);
    EXPECT_EQ(args.getFloat("other", 2.5f), 2.5f);
}

TEST(CliArgs, GetIntReadsLikeAtolAndSaturates) {
    // Leading whitespace and one sign are skipped, then digits are read up to the first other
    // character: "0x1A" stops at the x and gives 0, "1e3" gives 1. A value out of range is
    // clamped, so 2147483648 becomes 2147483647 and does not wrap to a negative number.
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"  \t\n-42", -42},
        {"+17", 17},
        {"- 5", 0},
        {"0x1A", 0},
        {"2147483647", 2147483647},
        {"2147483648", std::numeric_limits<std::int32_t>::max()},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"-99999999999999999999999", std::numeric_limits<std::int32_t>::min()},
        {"99999999999999999999999", std::numeric_limits<std::int32_t>::max()},
        {"32abc", 32},
        {"1e3", 1},
    };
    for (const auto& c : cases) {
        // No row expects the fallback 99, so a present option without digits must give 0 and not
        // the fallback.
        const twk::cli::Args args = argsOf({"--n", c.text});
        EXPECT_EQ(args.getInt("n", 99), c.value) << '"' << c.text << '"';
    }
}

TEST(CliArgs, GetFloatReadsLikeStrtofWhateverTheLocale) {
    // Hexadecimal floats count: "0x1p1" is 1 times 2, and "0X.8" is 8/16. An unfinished "0x" or
    // "1e" falls back to the number before the letter. "1e-60" is below the smallest float and
    // gives 0.
    const struct {
        const char* text;
        float value;
    } cases[] = {
        {"2.5x", 2.5f}, {"abc", 0.0f}, {"", 0.0f},       {"  -1.25", -1.25f}, {"0x1p1", 2.0f},
        {"0X.8", 0.5f}, {"0x", 0.0f},  {"1e3", 1000.0f}, {"1e", 1.0f},        {"+.5", 0.5f},
        {"20", 20.0f},  {"1,5", 1.0f}, {"1e-60", 0.0f},
    };
    // A decimal comma locale must not change what is read.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    const std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    for (const auto& c : cases) {
        const twk::cli::Args args = argsOf({"--f", c.text});
        EXPECT_EQ(args.getFloat("f", 99.0f), c.value) << '"' << c.text << '"';
    }
    const twk::cli::Args special = argsOf({"--inf", "-Infinity", "--nan", "nan(123)", "--big", "1e40"});
    EXPECT_EQ(special.getFloat("inf", 0.0f), -std::numeric_limits<float>::infinity());
    // NaN is unequal to itself, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(special.getFloat("nan", 0.0f)));
    // The largest float is about 3.4e38, so 1e40 overflows to infinity.
    EXPECT_EQ(special.getFloat("big", 0.0f), std::numeric_limits<float>::infinity());
    // The checks above are EXPECTs, which do not leave the test, so a failed one still reaches
    // this restore.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(CliArgs, ParseComputeModeIsExact) {
    const struct {
        const char* text;
        bool ok;
        twk::ComputeMode mode;
    } cases[] = {
        {"cpu", true, twk::ComputeMode::Cpu},       {"gpu", true, twk::ComputeMode::Gpu},
        {"hybrid", true, twk::ComputeMode::Hybrid}, {"auto", true, twk::ComputeMode::Auto},
        {"GPU", false, twk::ComputeMode::Hybrid},   {"", false, twk::ComputeMode::Hybrid},
        {"1", false, twk::ComputeMode::Hybrid},     {"cpu ", false, twk::ComputeMode::Hybrid},
    };
    for (const auto& c : cases) {
        // Refused texts must leave the mode as it was, which is why their rows expect this
        // starting value.
        twk::ComputeMode mode = twk::ComputeMode::Hybrid;
        EXPECT_EQ(twk::cli::parseComputeMode(c.text, mode), c.ok) << c.text;
        EXPECT_EQ(mode, c.mode) << c.text;
    }
}

TEST(CliOutput, JsonEscapeGivesValidJsonStrings) {
    const struct {
        // A std::string with an explicit length can hold the NUL byte of the "nul" row.
        std::string in;
        std::string out;
    } cases[] = {
        {"\\\"", "\\\\\\\""},
        {"plain", "plain"},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {std::string("\x01\x1f", 2), "\\u0001\\u001f"},
        {std::string("nul\0x", 5), "nul\\u0000x"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string escaped = twk::cli::jsonEscape(c.in);
        EXPECT_EQ(escaped, c.out);
        // What the escaping gives must read back as the original text.
        twk::JsonValue back;
        std::string error;
        // The escaping adds no surrounding quotes, so they are put on here.
        ASSERT_TRUE(twk::parseJson("\"" + escaped + "\"", back, error)) << error;
        EXPECT_EQ(back.text, c.in);
    }
}

TEST(CliOutput, FormatGMatchesPrintfG) {
    // The values cross the points where %g changes form: 123456 stays plain but 1234567 becomes
    // 1.23457e+06, and 0.0001 stays plain but 0.00001234 becomes 1.234e-05.
    for (double v : {0.0, 1.0, 2.5, 0.1, 123456.0, 1234567.0, 0.0001, 0.00001234, 1e300, -3.75, 12.3456789}) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%g", v);
        EXPECT_EQ(twk::cli::formatG(v), expected) << v;
    }
}

TEST(CliOutput, FailPrintsTextOrJson) {
    const twk::cli::Args text = argsOf({});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The given exit code is returned, so a caller can return the result of fail directly.
    EXPECT_EQ(text.fail(1, "it \"broke\""), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: it \"broke\"\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // With --json the error moves to stdout as one JSON object and stderr stays empty.
    const twk::cli::Args json = argsOf({"--json"});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(json.fail(2, "bad --device"), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "{\"ok\":false,\"error\":\"bad --device\"}\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(CliOutput, StringListsAndBatchProgress) {
    const twk::cli::Args text = argsOf({});
    const twk::cli::Args json = argsOf({"--json"});
    const struct {
        const twk::cli::Args* args;
        std::vector<std::string> items;
        std::string out;
    } cases[] = {
        {&json, {"a\"b", "c"}, "[\"a\\\"b\",\"c\"]\n"},
        {&json, {}, "[]\n"},
        {&text, {"a\"b", "c"}, "a\"b\nc\n"},
        {&text, {}, ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        twk::cli::printStringList(*c.args, c.items);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    }

    testing::internal::CaptureStderr();
    // The index counts from 0, so 0 of 3 prints as [1/3]. The other two calls print nothing on
    // stderr: one has an index equal to the total and an empty name, the other has --json.
    twk::cli::printBatchProgress(text, 0, 3, "barn");
    twk::cli::printBatchProgress(text, 3, 3, "");
    twk::cli::printBatchProgress(json, 1, 3, "shed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[1/3] barn\n");
}
