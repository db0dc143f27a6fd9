#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "io/ObjReader.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"

namespace twk {
namespace {

using test::ScratchDir;

struct Read {
    bool ok = false;
    std::string error;
    std::vector<Mesh> meshes;
};

Read readBytes(const std::string& text) {
    ScratchDir dir;
    const std::string path = (dir / "in.obj").string();
    test::writeFile(path, text);
    Read r;
    r.ok = readObj(path, r.meshes, r.error, 4000000);
    // Each read has its own folder; compare messages without it.
    if (auto at = r.error.find(path); at != std::string::npos) r.error.replace(at, path.size(), "{path}");
    return r;
}

// Same result, bit for bit: names, materials and every array.
void expectSame(const Read& a, const Read& b) {
    ASSERT_EQ(a.ok, b.ok);
    ASSERT_EQ(a.error, b.error);
    if (!a.ok) return;
    ASSERT_EQ(a.meshes.size(), b.meshes.size());
    for (std::size_t i = 0; i < a.meshes.size(); ++i) {
        const Mesh& x = a.meshes[i];
        const Mesh& y = b.meshes[i];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.material, y.material);
        ASSERT_EQ(x.positions.size(), y.positions.size());
        ASSERT_EQ(x.normals.size(), y.normals.size());
        ASSERT_EQ(x.uvs.size(), y.uvs.size());
        ASSERT_EQ(x.indices, y.indices);
        EXPECT_EQ(std::memcmp(x.positions.data(), y.positions.data(), x.positions.size() * sizeof(Vec3)), 0);
        EXPECT_EQ(std::memcmp(x.normals.data(), y.normals.data(), x.normals.size() * sizeof(Vec3)), 0);
        EXPECT_EQ(std::memcmp(x.uvs.data(), y.uvs.data(), x.uvs.size() * sizeof(Vec2)), 0);
    }
}

// Short face lines are read through bit masks, lines of 128 bytes and more by
// the token rules alone; padding a line with blanks moves it from the first
// reader to the second, and must change nothing.
TEST(ObjReaderPaths, ShortAndLongFaceLinesReadAlike) {
    std::string pools;
    for (int i = 1; i <= 12; ++i) {
        pools += "v " + std::to_string(i) + " " + std::to_string(i * 2) + " 0.5\n";
        pools += "vt 0." + std::to_string(i) + " 0.25\n";
        pools += "vn 0 0 -" + std::to_string(i) + "\n";
    }
    const char* faces[] = {
        "1 2 3",
        "1/2/3 4/5/6 7/8/9",
        "1//3 2//4 3//5",
        "1/2 3/4 5/6",
        "1/1/1 2/2/2 3/3/3 4/4/4 5/5/5",
        "01/002/0003 4/5/6 7/8/9",
        "00000001/2/3 4/5/6 7/8/9",
        "000000001/2/3 4/5/6 7/8/9",
        "-1/-1/-1 -2/-2/-2 -3/-3/-3",
        "+1 +2 +3",
        "1/ 2/ 3/",
        "1// 2// 3//",
        "1/2/ 2/3/ 3/4/",
        "1/2/3/4 2/3/4/5 3/4/5/6",
        "1///2 2 3",
        "1/2//3 2 3",
        "1 / 2 3",
        "/1 2 3",
        "1 2",
        "",
        "1 2 3 # note",
        "1x 2 3",
        "1/x/2 2 3",
        "1 2 13",
        "1/13 2 3",
        "1//13 2 3",
        "99999999999 2 3",
        "1\t2\v3\f4",
        "1 2 3\r4",
    };
    for (const char* face : faces) {
        SCOPED_TRACE(face);
        const std::string shortLine = std::string("f ") + face + "\n";
        const std::string longLine = std::string("f ") + face + std::string(140, ' ') + "\n";
        ASSERT_LT(shortLine.size(), 64u);
        expectSame(readBytes(pools + shortLine), readBytes(pools + longLine));
    }
}

// Face lines of 64 to 127 bytes take the two-word masks; the same padding
// moves them to the token rules. Numbers of eight digits make lines long with
// few corners; faults are placed at the first, a middle and the last corner.
TEST(ObjReaderPaths, MiddleLengthFaceLinesReadAlike) {
    std::string pools;
    for (int i = 1; i <= 12; ++i) {
        pools += "v " + std::to_string(i) + " " + std::to_string(-i) + " 0.5\n";
        pools += "vt 0." + std::to_string(i) + " 0.75\n";
        pools += "vn 0 1 -" + std::to_string(i) + "\n";
    }
    const auto repeat = [](const std::string& token, int count) {
        std::string line;
        for (int i = 0; i < count; ++i) line += (i ? " " : "") + token;
        return line;
    };
    const std::string faces[] = {
        repeat("00000001/00000002/00000003", 3),
        repeat("00000012/00000011/00000010", 4),
        repeat("1//2", 14),
        repeat("1//", 20),
        repeat("1/2/", 17),
        repeat("3/2/1", 12) + "  " + repeat("4/4/4", 6),
        repeat("00000001/00000002/00000003", 2) + " 000000001/2/3",
        "00000013/00000001/00000001 " + repeat("00000001/00000002/00000003", 2),
        repeat("00000001/00000002/00000003", 2) + " 00000001/00000013/00000001",
        repeat("00000001/00000002/00000003", 2) + " 00000001/00000001/00000013",
        repeat("00000001/00000002/00000003", 2) + " 00000000/00000001/00000001",
        repeat("1/2/3", 10) + " 1/2/3/4",
        repeat("1/2/3", 10) + " 1/2//3",
        repeat("1/2/3", 10) + " /1/2/3",
        repeat("1/2/3", 10) + " 1//2//",
        repeat("1/2/3", 10) + "\t1/2/3 4/5/6",
        repeat("1 2 3", 11),
    };
    for (const std::string& face : faces) {
        SCOPED_TRACE(face);
        const std::string line = "f " + face + "\n";
        ASSERT_GE(line.size(), 65u);
        ASSERT_LT(line.size(), 129u);
        expectSame(readBytes(pools + line), readBytes(pools + "f " + face + std::string(140, ' ') + "\n"));
        // The same line among others, once a triangle more would pass the limit.
        expectSame(readBytes(pools + "f 1/1/1 2/2/2 3/3/3\n" + line),
                   readBytes(pools + "f 1/1/1 2/2/2 3/3/3\n" + "f " + face + std::string(140, ' ') + "\n"));
    }
}

// Triangles read straight into the pending list still count against the limit.
TEST(ObjReaderPaths, TriangleLimitOnTheQuickPath) {
    const std::string pools = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\n";
    const std::string triangle = "f 1/1/1 2/1/1 3/1/1\n";
    ScratchDir dir;
    const std::string path = (dir / "limit.obj").string();
    test::writeFile(path, pools + triangle + triangle + triangle);
    std::vector<Mesh> meshes;
    std::string error;
    EXPECT_TRUE(readObj(path, meshes, error, 3)) << error;
    EXPECT_FALSE(readObj(path, meshes, error, 2));
    EXPECT_EQ(error, "OBJ exceeds the triangle limit");
}

// Short v, vt and vn lines are read through bit masks, in 32-byte or 64-byte
// windows; blanks after the numbers move a line from one window to the other
// and, past 64 bytes, to the number rules alone. All three must agree bit for
// bit, on the shapes the quick path takes and those it leaves.
TEST(ObjReaderPaths, NumberLinesReadAlike) {
    const char* numbers[] = {
        "0 0 0",
        "-0 -0.0 0.",
        "0.5 -0.25 .125",
        "-.5 5. -5.",
        "0.0305202 -0.00974773 0.00753984",
        "12345678 -1234567.8 0.12345678",
        "16777216 16777217 -16777.217",
        "123456789 0.000000001 00000000.5",
        "0.000000012 00.5 000",
        "1.5e3 2E-2 7.32988e-05",
        "+1 2 3",
        "1-2 3 4",
        "--1 2 3",
        "1.2.3 4 5",
        "- 1 2",
        ". 1 2",
        "-. 1 2",
        "1\t2\t3",
        "1  2   3",
        "1 2",
        "1",
        "",
        "1 2 3 4",
        "1 2 3 x",
        "x 1 2",
        "1,5 2 3",
        "inf nan 1",
        "0.99999999 9.9999999 99999999",
        "1 2 3\r",
        "-0.509119 0.834069 -0.212431",
    };
    for (const char* text : numbers) {
        for (const char* keyword : {"v", "vt", "vn"}) {
            SCOPED_TRACE(std::string(keyword) + " " + text);
            // Two of each list, then the line read as the third of its list,
            // and a third of the other two: one corner takes all three.
            const std::string pools = "v 0 0 0\nv 1 0 0\nvt 0 0\nvt 1 0\nvn 0 0 1\nvn 0 1 0\n";
            std::string others;
            for (const char* other : {"v 2 2 2\n", "vt 0.5 0.5\n", "vn 1 0 0\n"}) {
                if (std::strncmp(other, keyword, std::strlen(keyword)) != 0 || other[std::strlen(keyword)] != ' ')
                    others += other;
            }
            const std::string face = "f 3/3/3 1/1/1 2/2/2\n";
            const auto read = [&](std::size_t pad) {
                return readBytes(pools + keyword + " " + text + std::string(pad, ' ') + "\n" + others + face);
            };
            const Read plain = read(0);
            ASSERT_TRUE(plain.ok) << plain.error;
            expectSame(plain, read(40 - std::strlen(text)));
            expectSame(plain, read(70));
        }
    }
}

// Every number the reader takes must be the float that the exact parse gives:
// std::from_chars, and for a value beyond the float range the nearest float of
// its double. The table holds the texts where a shortcut would go wrong (ties,
// many digits, a midpoint met only after rounding to double, the ends of the
// range, exponents); each is read on a short line, on one past the mask paths'
// length and after a leading blank, so that every path of the reader meets it.
TEST(ObjReaderPaths, NumbersAreTheExactParse) {
    // 1 + 2^-24 is the midpoint between 1 and the next float: the first of its
    // four texts becomes it when rounded to double (and then 1.0f) though it lies
    // above it, the midpoint ties to even, the last two lie just above and below.
    const char* texts[] = {
        "0.1",
        "0.3",
        "-0",
        "-0.0",
        "-0e7",
        "+0",
        "+1.5",
        "+.5",
        "-.5e1",
        "5.",
        ".5",
        "16777216",
        "16777217",
        "16777219",
        "-16777217.0",
        "0.16777217",
        "1677721.7",
        "33554433",
        "0.99999994",
        "0.99999997",
        "0.999999970198",
        "99999999",
        "0.00000001",
        "9.999999e-11",
        "1.0000000596046448",
        "1.000000059604644775390625",
        "1.0000000596046447753906251",
        "1.00000005960464477539062499999999",
        "123456789012345678901234567890",
        "000000000000000000001.5",
        "0.000000000000000000000000000000000001",
        "1e10",
        "1e11",
        "1e22",
        "1e23",
        "1E+3",
        "2e-0",
        "2e-00010",
        "7.32988e-05",
        "1e38",
        "3.4028234e38",
        "3.4028235e38",
        "3.40282356e38",
        "3.4028236e38",
        "1e39",
        "-1e400",
        "1.17549435e-38",
        "1.1754942e-38",
        "1.4e-45",
        "1e-45",
        "7.006e-46",
        "7e-46",
        "5e-324",
        "1e-400",
        "1.5e",
        "1.5e+",
        "1.5ex",
        "1.5e-x",
    };
    // The exact parse of one token: its value, and whether the reader goes on to
    // the next one (false when the token is no number, or ends in letters that
    // stop the line's numbers).
    struct Token {
        float value = 0.0f;
        bool whole = false;
    };
    const auto exact = [](const std::string& text) {
        const char* first = text.data() + (text[0] == '+' ? 1 : 0);
        const char* last = text.data() + text.size();
        Token t;
        auto r = std::from_chars(first, last, t.value);
        if (r.ec == std::errc::result_out_of_range) {
            double wide = 0.0;
            r = std::from_chars(first, last, wide);
            t.value = static_cast<float>(wide);
        }
        if (r.ec != std::errc()) t.value = 0.0f;
        t.whole = r.ec == std::errc() && r.ptr == last;
        return t;
    };
    std::string file;
    std::vector<float> expected;
    for (const char* text : texts) {
        const std::string t = text;
        const std::vector<std::pair<std::string, std::vector<std::string>>> lines = {
            {"v " + t + " " + t + " " + t, {t, t, t}},
            {"v " + t + " 1 " + t + std::string(66, ' '), {t, "1", t}},
            {" v 2 " + t + " 3", {"2", t, "3"}},
        };
        for (const auto& [line, tokens] : lines) {
            file += line + "\n";
            bool reading = true;
            for (const std::string& token : tokens) {
                const Token k = exact(token);
                expected.push_back(reading ? k.value : 0.0f);
                reading = reading && k.whole;
            }
        }
    }
    const std::size_t vertices = expected.size() / 3;
    for (std::size_t v = 1; v + 2 <= vertices; v += 3) {
        file += "f " + std::to_string(v) + " " + std::to_string(v + 1) + " " + std::to_string(v + 2) + "\n";
    }
    const Read r = readBytes(file);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.meshes.size(), 1u);
    const std::vector<Vec3>& got = r.meshes[0].positions;
    ASSERT_EQ(got.size(), vertices);
    for (std::size_t v = 0; v < vertices; ++v) {
        SCOPED_TRACE(texts[v / 3]);
        SCOPED_TRACE(v % 3);
        const float values[] = {got[v].x, got[v].y, got[v].z};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(values[k]), std::bit_cast<std::uint32_t>(expected[3 * v + k]))
                << "coordinate " << k << ": " << values[k] << " against " << expected[3 * v + k];
        }
    }
}

// The usual statements are told apart by their first two bytes; after a
// blank or a tab they go through the general keyword rules, with the same
// results.
TEST(ObjReaderPaths, StatementsAfterBlanksReadAlike) {
    const std::string lines = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.5 0.25\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\n";
    const Read plain = readBytes(lines);
    ASSERT_TRUE(plain.ok) << plain.error;
    std::string indented;
    std::string tabbed;
    for (std::size_t at = 0, next; at < lines.size(); at = next + 1) {
        next = lines.find('\n', at);
        const std::string line = lines.substr(at, next - at);
        const std::size_t space = line.find(' ');
        indented += " " + line + "\n";
        tabbed += line.substr(0, space) + "\t" + line.substr(space + 1) + "\n";
    }
    expectSame(plain, readBytes(indented));
    expectSame(plain, readBytes(tabbed));
}

// The file is read in pieces of 1 MiB and its line ends found 64 bytes at a
// time; moving every line across those borders must not change a thing.
TEST(ObjReaderPaths, LinesAcrossReadBordersReadAlike) {
    std::string body;
    std::uint32_t state = 99;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    int vertices = 0;
    while (body.size() < (3u << 20)) {
        const std::uint32_t r = next() % 10;
        if (r < 4 || vertices < 3) {
            body += "v " + std::to_string(static_cast<int>(next() % 20001) - 10000) + "." +
                    std::to_string(next() % 1000) + " -0." + std::to_string(next() % 100000) + " " +
                    std::to_string(next() % 7) + "\n";
            body += "vt 0." + std::to_string(next() % 1000) + " 0." + std::to_string(next() % 1000) + "\n";
            body += "vn 0." + std::to_string(next() % 1000) + " 1 0\n";
            ++vertices;
        } else if (r < 9) {
            std::string f = "f";
            const int corners = 3 + static_cast<int>(next() % 3);
            for (int c = 0; c < corners; ++c) {
                const std::string k = std::to_string(1 + next() % static_cast<std::uint32_t>(vertices));
                f += " " + k + "/" + k + "/" + k;
            }
            body += f + "\n";
        } else {
            body += next() % 2 ? "g part" + std::to_string(next() % 5) + "\n"
                               : "usemtl m" + std::to_string(next() % 3) + "\n";
        }
    }
    const Read plain = readBytes(body);
    ASSERT_TRUE(plain.ok) << plain.error;
    std::string crlf;
    for (char c : body) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    expectSame(plain, readBytes(crlf));
    for (std::size_t shift : {1u, 63u, 64u, 65u, 4095u}) {
        SCOPED_TRACE(shift);
        // A comment line of `shift` bytes moves every later line (line numbers are
        // not compared: this file has no error).
        expectSame(plain, readBytes("#" + std::string(shift - 1, 'c') + "\n" + body));
    }
}

} // namespace
} // namespace twk
