#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "io/ObjReader.h"

namespace twk {
namespace {

using test::TempDir;

struct Read {
    bool ok = false;
    std::string error;
    std::vector<Mesh> meshes;
};

Read readBytes(const std::string& text) {
    TempDir dir;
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
        "1 2 3", "1/2/3 4/5/6 7/8/9", "1//3 2//4 3//5", "1/2 3/4 5/6", "1/1/1 2/2/2 3/3/3 4/4/4 5/5/5",
        "01/002/0003 4/5/6 7/8/9", "00000001/2/3 4/5/6 7/8/9", "000000001/2/3 4/5/6 7/8/9", "-1/-1/-1 -2/-2/-2 -3/-3/-3",
        "+1 +2 +3", "1/ 2/ 3/", "1// 2// 3//", "1/2/ 2/3/ 3/4/", "1/2/3/4 2/3/4/5 3/4/5/6", "1///2 2 3",
        "1/2//3 2 3", "1 / 2 3", "/1 2 3", "1 2", "", "1 2 3 # note", "1x 2 3", "1/x/2 2 3", "1 2 13",
        "1/13 2 3", "1//13 2 3", "99999999999 2 3", "1\t2\v3\f4", "1 2 3\r4",
    };
    for (const char* face : faces) {
        SCOPED_TRACE(face);
        const std::string shortLine = std::string("f ") + face + "\n";
        const std::string longLine = std::string("f ") + face + std::string(140, ' ') + "\n";
        ASSERT_LT(shortLine.size(), 64u);
        expectSame(readBytes(pools + shortLine), readBytes(pools + longLine));
    }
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
            body += "v " + std::to_string(static_cast<int>(next() % 20001) - 10000) + "." + std::to_string(next() % 1000) +
                    " -0." + std::to_string(next() % 100000) + " " + std::to_string(next() % 7) + "\n";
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
            body += next() % 2 ? "g part" + std::to_string(next() % 5) + "\n" : "usemtl m" + std::to_string(next() % 3) + "\n";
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
