/*
 * Checks the JSON reader parseJson and the writer JsonValue::dump, along with the tree of
 * JsonValue nodes that passes between them. Most tests go through parsed or parseError, which run
 * the reader and record a failure if it does not succeed or fail as expected, and then look at the
 * tree, its dump or the error text. The reader takes more than strict JSON, such as hexadecimal
 * numbers and raw bytes, while the writer is stricter about what it puts out. The locale test
 * changes state of the whole process and has to put it back, and the last test leaves files for a
 * Python script to judge.
 */
#include "core/Json.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

using namespace twk;
using twk::test::outDir;
using twk::test::writeFile;

namespace {

// The check is not fatal: if the text parses after all, the caller still gets the untouched error
// string, which is empty.
std::string parseError(const std::string& text) {
    JsonValue v;
    std::string error;
    EXPECT_FALSE(parseJson(text, v, error)) << text;
    return error;
}

// After a failed parse this still returns the default value, so the calling test runs on; look at
// the first reported failure.
JsonValue parsed(const std::string& text) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(parseJson(text, v, error)) << text << ": " << error;
    return v;
}

// nested(2, "1") gives "[[1]]".
std::string nested(int depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

} // namespace

// Offsets count bytes from zero. A wrong token is reported where it begins, as the 2 of "[1 2]" at
// 3, whereas a bad character inside a string is reported one past it: the tab in "a, tab, b" is
// byte 2 and gives 3. A bad number is reported at its start.
TEST(Json, ReaderErrorsNameTheFirstFaultAndItsOffset) {
    // An object that ends where a key is due gives the bare "parse error" without an offset. The
    // depth limit is 128 levels and a plain value counts as one: 128 empty arrays pass, as the
    // next test shows, but a 1 inside the innermost is too deep.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "unexpected end at offset 0"},
        {"   ", "unexpected end at offset 3"},
        {"{", "parse error"},
        {"{ ", "parse error"},
        {"{\"a\":1,", "parse error"},
        {"[", "unexpected end at offset 1"},
        {"[1", "expected ',' or ']' at offset 2"},
        {"[1 2]", "expected ',' or ']' at offset 3"},
        {"{\"a\":1}x", "trailing data at offset 7"},
        {"nullx", "trailing data at offset 4"},
        {"tru", "unexpected character at offset 0"},
        {"[1,]", "unexpected character at offset 3"},
        {"{\"a\":1,}", "expected string at offset 7"},
        {"{1:2}", "expected string at offset 1"},
        {"{\"a\" 1}", "expected ':' at offset 5"},
        {"{\"a\"", "expected ':' at offset 4"},
        {"{\"a\":1 \"b\":2}", "expected ',' or '}' at offset 7"},
        {"+1", "unexpected character at offset 0"},
        {".5", "unexpected character at offset 0"},
        {"Infinity", "unexpected character at offset 0"},
        {"NaN", "unexpected character at offset 0"},
        {"-", "bad number at offset 0"},
        {"[- 1]", "bad number at offset 1"},
        {"\"\\uDE00\"", "lone surrogate at offset 7"},
        {"\"\\uD83D\"", "lone surrogate at offset 7"},
        {"\"\\uD83D\\u0041\"", "bad surrogate pair at offset 13"},
        {"\"\\uD83D\\u00\"", "bad surrogate pair at offset 9"},
        {"\"\\u12\"", "bad \\u escape at offset 3"},
        {"\"\\u12G4\"", "bad \\u escape at offset 6"},
        {"\"ab", "unterminated string at offset 3"},
        {"\"ab\\", "unterminated string at offset 4"},
        {"\"a\tb\"", "control character in string at offset 3"},
        {"\"\\q\"", "bad escape at offset 3"},
        {nested(129, ""), "nesting too deep at offset 128"},
        {nested(128, "1"), "nesting too deep at offset 128"},
    };
    for (const auto& c : cases) EXPECT_EQ(parseError(c.text), c.error) << "input: " << c.text;
}

TEST(Json, FailedParseLeavesOutputAndSuccessLeavesError) {
    // The 7 is a marker: it must survive the failed parse, which breaks off after an element has
    // already been read.
    JsonValue v(7);
    std::string error = "old";
    EXPECT_FALSE(parseJson("[1,", v, error));
    EXPECT_EQ(v.kind, JsonKind::Number);
    EXPECT_EQ(v.number, 7.0);
    // A successful parse does not clear the error string, so callers have to go by the return
    // value and not by whether the text is empty.
    error = "keep";
    EXPECT_TRUE(parseJson(" {\"a\" : [ true , false , null ] }  \r\n\t", v, error));
    EXPECT_EQ(error, "keep");
    EXPECT_EQ(v.dump(), "{\"a\":[true,false,null]}");
    // Exactly at the depth limit, and read into a value that still holds an object, which must be
    // replaced completely.
    EXPECT_TRUE(parseJson(nested(128, ""), v, error));
    EXPECT_EQ(v.dump(), nested(128, ""));
}

// Every value counts (the root, nested arrays and objects, member values), keys do not;
// one more than the limit stops the read before the tree grows past it.
TEST(Json, ReaderStopsPastTheValueLimit) {
    EXPECT_EQ(kJsonValueLimit, 16777216u);
    // For {"a":1,"b":[2,{}]} the count is the root, 1, the array, 2 and the empty object: 5.
    const struct {
        const char* text;
        std::size_t values;
    } cases[] = {{"0", 1},
                 {"[]", 1},
                 {"[0,0,0]", 4},
                 {"{\"a\":1,\"b\":[2,{}]}", 5},
                 {"[[[[\"x\"]]]]", 5},
                 {"{\"k\":{\"k\":{\"k\":null}}}", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JsonValue v(7);
        std::string error;
        // A limit equal to the count must pass and one less must fail, which catches a count that
        // is off by one in either direction.
        EXPECT_TRUE(parseJson(c.text, v, error, c.values)) << error;
        // The successful parse overwrote v, so the marker is set again before the failing one.
        v = JsonValue(7);
        EXPECT_FALSE(parseJson(c.text, v, error, c.values - 1));
        EXPECT_EQ(error, "the document has too many values (limit " + std::to_string(c.values - 1) + ")");
        EXPECT_EQ(v.number, 7.0) << "the output is left as it was";
    }
    // The first error wins, whichever comes first in the text.
    JsonValue v;
    std::string error;
    // The root and two zeros are three values, so the x is still let in as the fourth and is
    // judged by its character. With limit 3 below, the count fails before the character matters.
    EXPECT_FALSE(parseJson("[0,0,x,0,0,0]", v, error, 4));
    EXPECT_EQ(error, "unexpected character at offset 5");
    EXPECT_FALSE(parseJson("[0,0,x,0,0,0]", v, error, 3));
    EXPECT_EQ(error, "the document has too many values (limit 3)");
    // The five values just fit, so the reader gets as far as the stray x at offset 10.
    EXPECT_FALSE(parseJson("[0,0,0,0] x", v, error, 5));
    EXPECT_EQ(error, "trailing data at offset 10");
}

TEST(Json, ACancelFlagStopsTheReaderWithinAFewThousandValues) {
    // 10000 elements and the array itself, long enough for the reader to look at the flag at least
    // once.
    std::string many = "[0";
    for (int i = 1; i < 10000; ++i) many += ",0";
    many += "]";
    const std::atomic<bool> set{true}, clear{false};
    JsonValue v(7);
    std::string error;
    EXPECT_TRUE(parseJson(many, v, error, kJsonValueLimit, &clear)) << error;
    // The flag is looked at now and then, not at each value. A caller must not take a successful
    // parse as proof that nobody cancelled.
    EXPECT_TRUE(parseJson("[1,2,3]", v, error, kJsonValueLimit, &set)) << "a short text ends before the first look";
    v = JsonValue(7);
    EXPECT_FALSE(parseJson(many, v, error, kJsonValueLimit, &set));
    EXPECT_EQ(error, "cancelled");
    EXPECT_EQ(v.number, 7.0) << "the output is left as it was";
}

TEST(Json, RepeatedKeyReplacesFirstMemberInPlace) {
    // The later value wins but stays in the place of the first, so a is still written before b.
    JsonValue v = parsed("{\"a\":1,\"a\":2,\"b\":3}");
    ASSERT_EQ(v.members.size(), 2u);
    EXPECT_EQ(v.members[0].key, "a");
    EXPECT_EQ(v.members[0].value.number, 2.0);
    EXPECT_EQ(v.dump(), "{\"a\":2,\"b\":3}");
}

// Large objects merge their repeated keys once complete: the result must be the one that
// setting the members one by one gives, for repeats before, across and after the point
// where that takes over (32 members), in nested objects and for escaped keys.
TEST(Json, LargeObjectsParseAsMemberByMemberSetting) {
    // Keys are held in two spellings because the text gets the escaped one while the expected tree
    // is built from the decoded one.
    struct Member {
        std::string key;   // as written in the text, escapes included
        std::string bytes; // the key the parser makes of it
        std::string value; // JSON text
    };
    // The range excludes its end: distinct(0, 31) gives 31 members, k0 to k30.
    auto distinct = [](int from, int to) {
        std::vector<Member> m;
        for (int i = from; i < to; ++i)
            m.push_back({"k" + std::to_string(i), "k" + std::to_string(i), std::to_string(i)});
        return m;
    };
    // An object of n distinct members with a repeat at its end: large enough to be counted too.
    auto bigObject = [](int n) {
        std::string text = "{";
        for (int i = 0; i < n; ++i) text += "\"b" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        return text + "\"b7\":\"again\"}";
    };
    auto with = [](std::vector<Member> m, std::vector<Member> more) {
        m.insert(m.end(), more.begin(), more.end());
        return m;
    };
    // The sizes put the repeats around the switch at 32 members: after 31 distinct ones the
    // repeated k0 is the 32nd, after 32 the repeated k31 is the 33rd.
    const struct {
        const char* what;
        std::vector<Member> members;
    } cases[] = {
        {"repeat below the index", with(distinct(0, 10), {{"k3", "k3", "\"x\""}, {"k0", "k0", "null"}})},
        {"the 32nd member repeats the first", with(distinct(0, 31), {{"k0", "k0", "true"}, {"k40", "k40", "1"}})},
        {"the 33rd member repeats the last", with(distinct(0, 32), {{"k31", "k31", "[1,2]"}})},
        {"first below, repeat above", with(distinct(0, 40), {{"k5", "k5", "{\"in\":1}"}, {"k39", "k39", "-1"}})},
        {"both above, repeated thrice",
         with(distinct(0, 100), {{"k50", "k50", "1"}, {"k50", "k50", "2"}, {"k99", "k99", "3"}, {"k50", "k50", "4"}})},
        {"escaped and empty keys",
         with(distinct(0, 50), {{"", "", "1"}, {"k\u0031", "k1", "\"one\""}, {"\u006b2", "k2", "2"}, {"", "", "0"}})},
        {"nested large objects",
         with(distinct(0, 35), {{"k7", "k7", "{\"a\":1,\"b\":2,\"a\":3}"}, {"k7", "k7", "{\"c\":[]}"}})},
        // Past 1024 members the rest are counted ahead: strings holding braces, commas and
        // escaped quotes, and a large object inside, must not throw the count off.
        {"members counted ahead", with(distinct(0, 1100), {{"k\\\"},", "k\"},", "\"a,\\\"b}\""},
                                                           {"k5", "k5", bigObject(1500)},
                                                           {"k1050", "k1050", "[{\"x\":[1,{}]},2]"},
                                                           {"k1099", "k1099", "{}"},
                                                           {"k\\\"},", "k\"},", "3"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = "{";
        JsonValue expected = JsonValue::object();
        for (const Member& m : c.members) {
            // The text starts as a lone brace, so a length above 1 means a member is already there
            // and a comma is due.
            text += (text.size() > 1 ? ",\"" : "\"") + m.key + "\":" + m.value;
            // The reference result: set replaces a repeated key in place, one member at a time,
            // without any merging at the end.
            expected.set(m.bytes, parsed(m.value));
        }
        text += "}";
        const JsonValue v = parsed(text);
        // Fatal, because the loop below indexes both member lists with the same i.
        ASSERT_EQ(v.members.size(), expected.members.size());
        // Keys are compared as raw bytes here, since dump replaces ill-formed UTF-8 and could hide
        // a difference.
        for (std::size_t i = 0; i < v.members.size(); ++i) EXPECT_EQ(v.members[i].key, expected.members[i].key) << i;
        EXPECT_EQ(v.dump(), expected.dump());
        EXPECT_EQ(v.dump(2), expected.dump(2));
    }
}

TEST(Json, StringsDecodeEscapesAndSurrogatePairs) {
    // The two escapes form one surrogate pair and must come out as a single four-byte character,
    // not as two three-byte ones.
    EXPECT_EQ(parsed("\"\\uD83D\\uDE00\"").text, "\xF0\x9F\x98\x80");
    // The literal is split before the A because a hex escape takes every hex digit that follows,
    // and A is one.
    EXPECT_EQ(parsed("\"\\u00e9\\u20AC\\u0041\"").text, "\xC3\xA9\xE2\x82\xAC"
                                                        "A");
    EXPECT_EQ(parsed("\"\\\"\\/\\\\\\b\\f\\n\\r\\t\"").text, "\"/\\\b\f\n\r\t");
    const JsonValue zero = parsed("\"a\\u0000b\"");
    // The length is given because a string built from the bare literal would stop at the zero
    // byte.
    EXPECT_EQ(zero.text, std::string("a\0b", 3));
    // Raw bytes from 0x7F up are kept without any UTF-8 check.
    EXPECT_EQ(parsed("\"\x7F\xFF\xC3\"").text, "\x7F\xFF\xC3");
}

// Leading zeros, a bare trailing dot and hexadecimal are accepted, as strtod does, though strict
// JSON forbids them. The first character must still be a digit or a minus, so "-inf" is read while
// "Infinity" is refused in the error table above. Overflow gives infinity, not an error.
TEST(Json, NumbersReadAsStrtodDoes) {
    const struct {
        const char* text;
        double value;
    } cases[] = {{"007", 7},
                 {"1.", 1},
                 {"-0x10", -16},
                 {"0x1F", 31},
                 {"0x1p4", 16},
                 {"2.5E+2", 250},
                 {"1e-2", 0.01},
                 {"-0", -0.0},
                 {"1e400", std::numeric_limits<double>::infinity()},
                 {"-inf", -std::numeric_limits<double>::infinity()},
                 {"-Infinity", -std::numeric_limits<double>::infinity()}};
    for (const auto& c : cases) {
        const JsonValue v = parsed(c.text);
        EXPECT_EQ(v.kind, JsonKind::Number) << c.text;
        EXPECT_EQ(v.number, c.value) << c.text;
    }
    // The table cannot tell the sign of zero, since -0.0 equals 0.0, nor could it hold NaN, which
    // equals nothing.
    EXPECT_TRUE(std::signbit(parsed("-0").number));
    EXPECT_TRUE(std::isnan(parsed("-nan").number));
    // JSON has no infinity, so a number that overflowed on reading is written as null and does not
    // come back as a number.
    EXPECT_EQ(parsed("1e400").dump(), "null");
}

TEST(Json, WriterFormatsNumbersAndLayout) {
    // Whole numbers below 1e15 in size are written out in full, others with nine significant
    // digits. That is why 1e15 turns to exponent form and 123456789.5 is rounded to 123456790.
    EXPECT_EQ(parsed("[999999999999999,1e15,-0.0,1e400,0x1F,2.5,1e-7,123456789.5]").dump(),
              "[999999999999999,1e+15,-0,null,31,2.5,1e-07,123456790]");
    EXPECT_EQ(JsonValue(std::numeric_limits<double>::quiet_NaN()).dump(), "null");
    // Nine digits are enough to bring any float back exactly, but not any double.
    EXPECT_EQ(JsonValue(double(0.1f)).dump(), "0.100000001");
    EXPECT_EQ(JsonValue(-999999999999999.0).dump(), "-999999999999999");
    EXPECT_EQ(JsonValue(std::numeric_limits<std::uint32_t>::max()).dump(), "4294967295");
    EXPECT_EQ(JsonValue(std::numeric_limits<std::int32_t>::min()).dump(), "-2147483648");
    // 64-bit values (library ids, byte counts) are stored exactly up to 2^53.
    EXPECT_EQ(JsonValue(std::int64_t{123456789012}).dump(), "123456789012");
    // 2^53 is the end of the range in which a double holds every whole number; beyond it
    // neighbouring ids would fall together.
    EXPECT_EQ(JsonValue(std::int64_t{-(std::int64_t{1} << 53)}).number, -9007199254740992.0);
    EXPECT_EQ(JsonValue(std::uint64_t{1} << 53).number, 9007199254740992.0);
    EXPECT_EQ(JsonValue(std::uint64_t{42}).kind, JsonKind::Number);

    JsonValue doc = JsonValue::object();
    // set and push hand back the value they were called on, which allows the chaining.
    doc.set("a", JsonValue::array().push(1).push(2)).set("b", "x");
    const std::string compact = doc.dump(-1);
    EXPECT_EQ(compact, "{\"a\":[1,2],\"b\":\"x\"}");
    EXPECT_EQ(compact.size(), 19u);
    EXPECT_EQ(doc.dump(2), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": \"x\"\n}");
    // Indent 0 is not the compact form: lines still break and the colon keeps its space, only the
    // leading blanks are gone. A negative indent gives compact text.
    EXPECT_EQ(doc.dump(0), "{\n\"a\": [\n1,\n2\n],\n\"b\": \"x\"\n}");
    EXPECT_EQ(parsed(doc.dump(2)).dump(), compact);

    EXPECT_EQ(JsonValue::object().dump(), "{}");
    // Empty objects and arrays stay on one line whatever the indent.
    EXPECT_EQ(JsonValue::object().dump(2), "{}");
    EXPECT_EQ(JsonValue::array().dump(2), "[]");
    EXPECT_EQ(JsonValue::array().push(JsonValue::array()).dump(2), "[\n  []\n]");
    EXPECT_EQ(JsonValue().dump(), "null");
    EXPECT_EQ(JsonValue(true).dump(4), "true");
}

TEST(Json, WriterEscapesOnlyQuotesBackslashesAndControlBytes) {
    // The slash and bytes above 0x7F go out as they are; only the control byte is escaped.
    EXPECT_EQ(JsonValue("\x01/\xC3\xA9").dump(), "\"\\u0001/\xC3\xA9\"");
    EXPECT_EQ(JsonValue(std::string("\"\\\t\n\r\x08\x0c\x1b\x7f\0", 10)).dump(),
              "\"\\\"\\\\\\t\\n\\r\\u0008\\u000c\\u001b\x7f\\u0000\"");
    JsonValue key = JsonValue::object().set("k\"\n", 1);
    EXPECT_EQ(key.dump(), "{\"k\\\"\\n\":1}");
    // Whatever ASCII bytes a string holds, it reads back identical.
    std::string ascii;
    // Stops at 127 because higher bytes survive only as part of well-formed UTF-8; the next test
    // shows what becomes of the rest.
    for (int b = 0; b < 128; ++b) ascii += static_cast<char>(b);
    EXPECT_EQ(parsed(JsonValue(ascii).dump()).text, ascii);
}

// A piece is the longest start of a valid sequence. F0 9F 98 could still have become a character,
// so it gives one replacement; ED cannot be followed by A0, so each of the three bytes is replaced
// by itself. The reader keeps such bytes, so it is the writing that changes them.
TEST(Json, WriterReplacesEachIllFormedUtf8PieceByOneReplacementCharacter) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string in, out;
    } cases[] = {
        {"Terraind\xe6k", "Terraind" + fffd + "k"}, // Latin-1
        {"\xf0\x9f\x98", fffd},                     // truncated 4-byte form: one piece
        {"\xf0\x9f\x98!", fffd + "!"},
        {"\xed\xa0\x80", fffd + fffd + fffd},            // a surrogate: no prefix is valid
        {"\xc0\xaf", fffd + fffd},                       // overlong
        {"\x80\xbf", fffd + fffd},                       // stray continuation bytes
        {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd}, // above U+10FFFF
        {"\xe2\x82", fffd},                              // truncated 3-byte form
        {"a\xe2\x82\xac"
         "b",
         "a\xe2\x82\xac"
         "b"}, // valid: unchanged
        {"\xc3\xa9\xed\x9f\xbf\xef\xbf\xbd\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf",
         "\xc3\xa9\xed\x9f\xbf\xef\xbf\xbd\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"}, // 2, 3 and 4 bytes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonValue(c.in).dump(), "\"" + c.out + "\"") << c.in;
        // Keys take the same path as values. Two different ill-formed keys can therefore look
        // alike once written.
        EXPECT_EQ(JsonValue::object().set(c.in, 1).dump(), "{\"" + c.out + "\":1}") << c.in;
    }
}

TEST(Json, MembersFindGetSetAndPush) {
    JsonValue o = JsonValue::object();
    o.set("n", 3).set("s", "text").set("b", true).set("ns", "4");
    EXPECT_EQ(o.getNumber("n", -1), 3.0);
    EXPECT_EQ(o.getNumber("ns", -1), -1.0); // a number stored as a string is not a number
    EXPECT_EQ(o.getNumber("missing", 2.5), 2.5);
    EXPECT_EQ(o.getString("s", "d"), "text");
    EXPECT_EQ(o.getString("n", "d"), "d");
    EXPECT_TRUE(o.getBool("b", false));
    // The default comes back because s holds text; a value of another kind is not converted to
    // true or false.
    EXPECT_TRUE(o.getBool("s", true));
    EXPECT_EQ(o.find("N"), nullptr); // exact bytes, no case folding
    ASSERT_NE(o.find("s"), nullptr);

    // Replacing may change the kind of the value, here from number to string, while the member
    // keeps its first place.
    o.set("n", "replaced");
    ASSERT_EQ(o.members.size(), 4u);
    EXPECT_EQ(o.members[0].key, "n");
    EXPECT_EQ(o.members[0].value.text, "replaced");

    JsonValue arr = JsonValue::array().push(1);
    // Looking up a key in something that is not an object gives null, or the default below, and is
    // not an error.
    EXPECT_EQ(arr.find("n"), nullptr);
    EXPECT_EQ(arr.getNumber("n", 9), 9.0);

    JsonValue num(5);
    // set turns any other kind into an object and drops what was there, here the 5; push does the
    // same towards an array.
    num.set("k", 1);
    EXPECT_EQ(num.kind, JsonKind::Object);
    EXPECT_EQ(num.dump(), "{\"k\":1}");
    JsonValue obj = JsonValue::object().set("a", 1);
    obj.push("x");
    EXPECT_EQ(obj.kind, JsonKind::Array);
    EXPECT_TRUE(obj.members.empty());
    EXPECT_EQ(obj.dump(), "[\"x\"]");
    JsonValue str("abc");
    str.push(1);
    // The old text must be cleared on conversion, not just hidden by the new kind.
    EXPECT_TRUE(str.text.empty());
    EXPECT_EQ(str.dump(), "[1]");
}

TEST(Json, CopyIsDeepAndMoveEmptiesTheSource) {
    JsonValue a = JsonValue::object().set("list", JsonValue::array().push("x").push(2));
    JsonValue copy = a;
    // Changes the copy two levels down, so a copy that shared its nested nodes would show the
    // change in a as well.
    copy.find("list")->items[0].text = "changed";
    EXPECT_EQ(a.find("list")->items[0].text, "x");

    JsonValue moved = std::move(a);
    EXPECT_TRUE(a.members.empty());
    // The language leaves the content of a moved-from string open, so the empty text checked below
    // is more than a plain string move guarantees.
    JsonValue s("long enough to live on the heap, not in the small buffer");
    JsonValue t = std::move(s);
    EXPECT_TRUE(s.text.empty());
    JsonValue arr = JsonValue::array().push(1);
    JsonValue target;
    target = std::move(arr);
    EXPECT_TRUE(arr.items.empty());
    EXPECT_EQ(target.dump(), "[1]");

    // Assigning a value from inside its own tree.
    JsonValue tree = parsed("{\"inner\":{\"deeper\":[1,2]}}");
    // The source is part of the tree being overwritten. Releasing the old members before the copy
    // is complete would destroy it halfway.
    tree = *tree.find("inner");
    EXPECT_EQ(tree.dump(), "{\"deeper\":[1,2]}");
    // The same hazard for a move: the inner value has to be taken out before its parent is
    // released.
    tree = std::move(*tree.find("deeper"));
    EXPECT_EQ(tree.dump(), "[1,2]");
}

TEST(Json, NumbersIgnoreTheProcessLocale) {
    // Skipped where the locale is missing, since without a decimal comma the test would prove
    // nothing.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    EXPECT_STREQ(probe, "2,5"); // the locale really uses a decimal comma
    // Under this locale strtod would stop at the point and read 1.25 as 1, so the reader must not
    // depend on it.
    JsonValue v = parsed("[1.25,2.5e-3]");
    std::string text = v.dump();
    JsonValue half(0.5);
    std::string halfText = half.dump();
    // Restored before the checks below, as the setting holds for the whole process and would
    // follow into later tests. The texts were made above while the comma was still in force.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(v.items[0].number, 1.25);
    EXPECT_EQ(v.items[1].number, 0.0025);
    EXPECT_EQ(text, "[1.25,0.0025]");
    EXPECT_EQ(halfText, "0.5");
}

TEST(Json, FilesForOutsideChecksReadBackTheSame) {
    const std::filesystem::path dir = outDir("json");
    // The numbers are ones the writer keeps: whole below 1e15, or with at most nine significant
    // digits, so the written files can hold the same values as the source.
    const std::string source = "{\n"
                               "  \"name\": \"Barn \\\"Nord\\\"\\t\\u00e9\\uD83D\\uDE00 a\\\\b\\/c\\n\",\n"
                               "  \"counts\": [0, -7, 42, 999999999999999, 1e15],\n"
                               "  \"fractions\": [0.5, -2.25, 1e-7, 3.140625, 123456.789],\n"
                               "  \"flags\": {\"on\": true, \"off\": false, \"none\": null},\n"
                               "  \"nested\": [[], {}, [{\"deep\": [1, [2, [3]]]}]],\n"
                               "  \"control\": \"\\u0001\\u001f\"\n"
                               "}";
    writeFile(dir / "source.json", source);
    const JsonValue v = parsed(source);
    writeFile(dir / "compact.json", v.dump(-1));
    writeFile(dir / "indent2.json", v.dump(2));
    // Indentation must not alter the content: reading the indented text back gives the same
    // compact form.
    EXPECT_EQ(parsed(v.dump(2)).dump(), v.dump());

    const std::string script = std::string(TWK_SOURCE_DIR) + "/tests/tools/json_same.py";
    // The quotes keep a path with spaces together as one shell argument.
    const std::string cmd = "python3 '" + script + "' '" + (dir / "source.json").string() + "' '" +
                            (dir / "compact.json").string() + "' '" + (dir / "indent2.json").string() + "'";
    // The verdict is the exit status of the command, so the test also fails where python3 cannot
    // be started; the printed command allows a run by hand.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}
