/*
 * Runs readObj on real files and checks the meshes or the error text it gives back. Many tests
 * hand OBJ text to readText, which stores it in a scratch folder, reads it and returns the outcome
 * as a ReadResult; the table of edge cases is then compared through summary. The checks rest on
 * the reader giving each face corner a vertex of its own, so a mesh holds three positions per
 * triangle and index i is simply i. Number parsing is held against std::from_chars bit for bit.
 * The two round-trip tests at the end start from meshes, write them with writeObj and read them
 * back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/Assembly.h"
#include "core/Building.h"
#include "io/ObjReader.h"
#include "io/ObjWriter.h"
#include "tests/support/ExpectVec.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"

namespace twk {
namespace {

using test::expectVecEq;
using test::ScratchDir;

// "name|material|triangles" for each mesh, joined by ";".
std::string summary(const std::vector<Mesh>& meshes) {
    std::string s;
    for (const Mesh& m : meshes) {
        if (!s.empty()) s += ";";
        s += m.name + "|" + m.material + "|" + std::to_string(m.indices.size() / 3);
    }
    return s;
}

// Outcome of one readText call. The path is kept because some error texts contain it and the file
// name differs from call to call.
struct ReadResult {
    bool ok = false;
    std::string error;
    std::vector<Mesh> meshes;
    std::string path;
};

// Writes the text to a fresh file and reads it back through the same entry point as a caller with
// a real file. The limit counts triangles, not bytes.
ReadResult readText(const std::string& text, std::uint64_t limit = 4000000) {
    // Shared by all tests in the process, so successive calls read in1.obj, in2.obj and so on.
    static int counter = 0;
    ScratchDir dir;
    ReadResult r;
    r.path = (dir / ("in" + std::to_string(++counter) + ".obj")).string();
    test::writeFile(r.path, text);
    r.ok = readObj(r.path, r.meshes, r.error, limit);
    return r;
}

const char* const kTri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

TEST(ObjReader, EdgeCases) {
    const std::string tri = kTri;
    struct Case {
        const char* what;
        std::string text;
        std::uint64_t limit;
        std::string error; // empty: the read succeeds; "{path}" stands for the file
        // Expected summary text; compared only when the read is meant to succeed.
        std::string meshes;
    } cases[] = {
        {"quad fans into two", tri + "v 1 1 0\nf 1 2 3 4\n", 10, "", "mesh|default|2"},
        {"negative indices", tri + "f -3 -2 -1\n", 10, "", "mesh|default|1"},
        {"texture numbers without vt", tri + "v 1 1 0\nv 2 2 0\nf 1/2 3/4 5/6\n", 10,
         "line 6: attribute index out of range", ""},
        {"normal number past the list", tri + "vn 0 0 1\nf 1//1 2//2 3//1\n", 10,
         "line 5: attribute index out of range", ""},
        {"vertex number zero", tri + "f 0 1 2\n", 10, "line 4: vertex index out of range", ""},
        {"vertex number past the list", tri + "f 1 2 4\n", 10, "line 4: vertex index out of range", ""},
        {"negative past the start", tri + "f -4 1 2\n", 10, "line 4: vertex index out of range", ""},
        {"32-bit wrap refused", tri + "f 4294967297 2 3\n", 10, "line 4: vertex index out of range", ""},
        {"huge negative refused", tri + "f -99999999999999999999 2 3\n", 10, "line 4: vertex index out of range", ""},
        {"non-number token", tri + "f a 2 3\n", 10, "line 4: vertex index out of range", ""},
        {"group without faces makes no mesh", tri + "g empty\ng second\nf 1 2 3\n", 10, "", "second|default|1"},
        {"usemtl switch inside a group", tri + "g box\nusemtl red\nf 1 2 3\nusemtl blue\nf 1 2 3\nf 3 2 1\n", 10, "",
         "box|red|1;box|blue|2"},
        {"same usemtl twice", tri + "g box\nusemtl red\nf 1 2 3\nusemtl red\nf 1 2 3\n", 10, "", "box|red|2"},
        {"usemtl without a name", tri + "usemtl red\nusemtl\nf 1 2 3\n", 10, "", "mesh|default|1"},
        {"material carries into a group", tri + "usemtl red\ng a\nf 1 2 3\no b\nf 1 2 3\n", 10, "", "a|red|1;b|red|1"},
        {"material name is its first token", tri + "usemtl Old Paint\nf 1 2 3\n", 10, "", "mesh|Old|1"},
        {"only v lines", tri, 10, "no geometry in {path}", ""},
        {"empty file", "", 10, "no geometry in {path}", ""},
        {"points and lines only", tri + "p 1 2 3\nl 1 2\n", 10, "no geometry in {path}", ""},
        {"two corners skipped, lines still counted", tri + "f 1 2\nf 1 2 9\n", 10, "line 5: vertex index out of range",
         ""},
        {"limit reached exactly", tri + "v 1 1 0\nf 1 2 3 4\n", 2, "", "mesh|default|2"},
        {"limit exceeded", tri + "v 1 1 0\nf 1 2 3 4\nf 1 2 3\n", 2, "OBJ exceeds the triangle limit", ""},
        {"comment lines counted", "# a\n# b\n#\n# d\nf 1 2 3\n", 10, "line 5: vertex index out of range", ""},
        {"blank lines counted", "\n\r\n\n" + tri + "f 1 2 7\n", 10, "line 7: vertex index out of range", ""},
        {"indented hash is no comment but ignored", tri + "  # f 9 9 9\nf 1 2 3\n", 10, "", "mesh|default|1"},
        {"group name after CR LF", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\ng wall\r\nf 1 2 3\r\n", 10, "", "wall|default|1"},
        {"group name after two spaces, trailing blank kept", tri + "g  wall \nf 1 2 3\n", 10, "", "wall |default|1"},
        {"group name with a tab", tri + "g\twall\nf 1 2 3\n", 10, "", "\twall|default|1"},
        {"empty group name", tri + "g wall\ng\nf 1 2 3\n", 10, "", "mesh|default|1"},
        {"keywords are case-sensitive", tri + "F 1 2 3\nG x\nf 1 2 3\n", 10, "", "mesh|default|1"},
        {"no final line feed", tri + "g last\nf 1 2 3", 10, "", "last|default|1"},
        {"malformed corners", tri + "vt 0 0\nvn 0 0 1\nf 1/ 2/x/ 3//\nf 1/1/1/1 2/+1 -1/-1/-1\n", 10, "",
         "mesh|default|2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReadResult r = readText(c.text, c.limit);
        if (c.error.empty()) {
            // ASSERT ends the whole test, so the rows after a failing one are not run; going on
            // would inspect meshes that were never read.
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(summary(r.meshes), c.meshes);
            for (const Mesh& m : r.meshes) {
                // Normals and uvs are filled in even when the file has none, so the arrays run
                // parallel and one index serves all three.
                ASSERT_EQ(m.normals.size(), m.positions.size());
                ASSERT_EQ(m.uvs.size(), m.positions.size());
                ASSERT_EQ(m.indices.size(), m.positions.size());
                // No vertex is shared between corners: a quad gives six positions and the indices
                // 0 to 5.
                for (std::size_t i = 0; i < m.indices.size(); ++i) ASSERT_EQ(m.indices[i], i);
            }
        } else {
            EXPECT_FALSE(r.ok);
            std::string expected = c.error;
            // The path is known only after readText has run, so the table holds a placeholder of
            // six characters that is swapped here.
            if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, r.path);
            EXPECT_EQ(r.error, expected);
        }
    }
}

TEST(ObjReader, MissingFileOrFolderCannotBeOpened) {
    ScratchDir dir;
    // Starts with two meshes so that the emptiness check below proves a failed read clears what
    // the caller passed in.
    std::vector<Mesh> meshes(2);
    std::string error;
    const std::string missing = (dir / "none.obj").string();
    EXPECT_FALSE(readObj(missing, meshes, error, 10));
    EXPECT_EQ(error, "cannot open " + missing);
    EXPECT_TRUE(meshes.empty());
    // On Linux a folder can be opened for reading like a file, so this case needs its own check;
    // it must end in the same message as a missing file.
    EXPECT_FALSE(readObj(dir.path().string(), meshes, error, 10));
    EXPECT_EQ(error, "cannot open " + dir.path().string());
}

TEST(ObjReader, FileAboveTheModelLimitIsRefusedUnread) {
    ScratchDir dir;
    const std::string big = (dir / "big.obj").string();
    // The file begins with a valid triangle, so its size is the one reason left for refusing it.
    twk::test::writeFile(dir / "big.obj", std::string(kTri) + "f 1 2 3\n");
    // Grows the file to one byte above 256 MiB (256 * 1024 * 1024 = 268435456), the smallest size
    // that must be refused.
    ASSERT_EQ(::truncate(big.c_str(), 268435457), 0); // sparse: takes no disk
    std::vector<Mesh> meshes;
    std::string error;
    EXPECT_FALSE(readObj(big, meshes, error, 10));
    EXPECT_EQ(error, "cannot open " + big + ": file is larger than 268435456 bytes");
}

// A polygon is split into triangles that all start at its first corner: 1 2 3 4 becomes 1 2 3 and
// 1 3 4. Corners 1 and 3 therefore appear twice among the six positions.
TEST(ObjReader, CornersGetTheirOwnVerticesInFanOrder) {
    ReadResult r = readText(std::string(kTri) + "v 1 1 0\nf 1 2 3 4\n");
    ASSERT_TRUE(r.ok) << r.error;
    // Refers into r, so it must not be used once r is assigned again below.
    const Mesh& m = r.meshes[0];
    ASSERT_EQ(m.positions.size(), 6u);
    const float expected[6][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    for (int i = 0; i < 6; ++i) expectVecEq(m.positions[i], expected[i][0], expected[i][1], expected[i][2]);

    // Negative numbers count back from the latest vertex. With four vertices, -3 -2 -1 mean 2 3 4,
    // so the first corner is (1, 0, 0) and the last is (5, 5, 5).
    r = readText(std::string(kTri) + "v 5 5 5\nf -3 -2 -1\n");
    ASSERT_TRUE(r.ok) << r.error;
    expectVecEq(r.meshes[0].positions[0], 1, 0, 0);
    expectVecEq(r.meshes[0].positions[2], 5, 5, 5);
}

TEST(ObjReader, NormalsAndUvsFromTheFileOrTheFace) {
    // Given normals are taken as stored (not normalised), missing uvs are (0, 0).
    ReadResult r = readText(std::string(kTri) + "vn 0 2 0\nf 1//1 2//1 3//1\n");
    ASSERT_TRUE(r.ok) << r.error;
    for (int i = 0; i < 3; ++i) {
        expectVecEq(r.meshes[0].normals[i], 0, 2, 0);
        EXPECT_EQ(r.meshes[0].uvs[i].u, 0.0f);
        EXPECT_EQ(r.meshes[0].uvs[i].v, 0.0f);
    }
    // Without normal numbers every corner gets the face normal; uvs as stored, v not flipped.
    r = readText(std::string(kTri) + "vt 0.25 0.75\nf 1/1 2/1 3/1\n");
    ASSERT_TRUE(r.ok) << r.error;
    for (int i = 0; i < 3; ++i) {
        // The edges run along x and then y, and their cross product points along +z.
        expectVecEq(r.meshes[0].normals[i], 0, 0, 1);
        EXPECT_EQ(r.meshes[0].uvs[i].u, 0.25f);
        EXPECT_EQ(r.meshes[0].uvs[i].v, 0.75f);
    }
    // Coinciding positions have no face normal: (0, 1, 0).
    r = readText("v 1 1 1\nf 1 1 1\n");
    ASSERT_TRUE(r.ok) << r.error;
    expectVecEq(r.meshes[0].normals[0], 0, 1, 0);
    // A texture or normal number that counts back before the start is absent, not an error.
    r = readText(std::string(kTri) + "vt 0.5 0.5\nvn 0 0 -1\nf 1/-2/-2 2/1/1 3/1/1\n");
    ASSERT_TRUE(r.ok) << r.error;
    // The stored normal points the other way, (0, 0, -1), so this value can only have come from
    // the face.
    expectVecEq(r.meshes[0].normals[0], 0, 0, 1);
    EXPECT_EQ(r.meshes[0].uvs[0].u, 0.0f);
    // The choice is made for each corner: the second corner of the same face names a valid normal
    // and keeps it.
    expectVecEq(r.meshes[0].normals[1], 0, 0, -1);
}

// Each row is one vertex line used by a face of three equal corners. A token that does not parse
// gives 0 and ends the line, so "1 x 3" reads as 1 0 0, not 1 0 3. A token with a valid start
// keeps that part: "1,5" gives 1 and "1.5e" gives 1.5, and the rest is 0. Missing numbers are 0, a
// fourth is ignored, and values too large for a float become infinite.
TEST(ObjReader, NumbersWithoutLocale) {
    struct Case {
        const char* line;
        float x, y, z;
    } cases[] = {
        {"v +1 2. 1E2", 1, 2, 100}, {"v -0.5 .25 -.125", -0.5f, 0.25f, -0.125f},
        {"v 1 2", 1, 2, 0},         {"v 1 x 3", 1, 0, 0},
        {"v inf nan 1", 0, 0, 0},   {"v 1.5e 2 3", 1.5f, 0, 0},
        {"v\t1\t2\t3 4", 1, 2, 3},  {"v 1e-40 1e40 -1e40", 1e-40f, INFINITY, -INFINITY},
        {"v 1,5 2 3", 1, 0, 0},     {"v +-1 2 3", 0, 0, 0},
    };
    for (const Case& c : cases) {
        ReadResult r = readText(std::string(c.line) + "\nf 1 1 1\n");
        ASSERT_TRUE(r.ok) << c.line << ": " << r.error;
        SCOPED_TRACE(c.line);
        expectVecEq(r.meshes[0].positions[0], c.x, c.y, c.z);
    }
}

TEST(ObjReader, NumbersMatchFromCharsBitForBit) {
    // Texts of many shapes: short fixed, long fixed, exponents, leading zeros,
    // more digits than a float holds, the edges of the quick path.
    std::vector<std::string> texts = {"16777216",     "16777217",       "0.1",
                                      "1e10",         "1e11",           "1e-10",
                                      "1e-11",        "0.000000000001", "123456789012345678901234",
                                      "3.4028235e38", "1.17549435e-38", "0.30000001192092896",
                                      "-0",           "00012.5000",     "9999999",
                                      "1.5e+3",       "2.5E-3"};
    // A fixed seed gives the same texts on every run, so a failure can be repeated.
    std::uint32_t state = 7;
    char buf[64];
    for (int i = 0; i < 4000; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
        state = state * 1664525u + 1013904223u;
        float f;
        std::uint32_t bits = state;
        // Taking the random bits as a float spreads the samples over all exponents, very small
        // values included. Copying the bytes avoids reading an integer through a float pointer.
        std::memcpy(&f, &bits, sizeof f);
        // Infinities and NaNs are left out; such a pass adds no text at all, not even the scaled
        // one below.
        if (!std::isfinite(f)) continue;
        const int precision = 1 + static_cast<int>(i % 9);
        // Both choices hang on i, so fixed format meets the precisions 1, 4 and 7 and general
        // format the others from 2 to 9.
        const auto format = i % 3 == 0 ? std::chars_format::fixed : std::chars_format::general;
        auto res = std::to_chars(buf, buf + sizeof buf, f, format, precision);
        // to_chars writes no terminating NUL, so the string is built from the end pointer. The
        // longest fixed text has a sign, 39 digits, a point and 7 decimals, 48 characters in all,
        // and fits the buffer.
        if (res.ec == std::errc()) texts.emplace_back(buf, res.ptr);
        // Gives values from -1000 to 1000 in steps of about 0.001, the everyday range that random
        // bits seldom hit.
        const float scaled = static_cast<float>(state % 2000001) / 1000.0f - 1000.0f;
        res = std::to_chars(buf, buf + sizeof buf, scaled, std::chars_format::fixed, static_cast<int>(i % 7));
        texts.emplace_back(buf, res.ptr);
    }
    std::string text;
    for (const std::string& t : texts) text += "v " + t + " " + t + " " + t + "\n";
    // OBJ numbers start at 1, so text i - 1 becomes vertex i.
    for (std::size_t i = 1; i <= texts.size(); ++i) {
        const std::string n = std::to_string(i);
        text += "f " + n + " " + n + " " + n + "\n";
    }
    // One triangle per text, so the limit is met exactly.
    ReadResult r = readText(text, texts.size());
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.meshes[0].positions.size(), 3 * texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        float expected = 0.0f;
        std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), expected);
        // Face i has its three equal corners at 3 * i and the two places after it. Reading y means
        // the number was parsed with text on both sides of it.
        const float got = r.meshes[0].positions[3 * i].y;
        // Compares bytes because -0 and 0 are equal as floats but differ in their sign bit.
        ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << texts[i] << " read as " << got;
    }
}

TEST(ObjReader, FilesFromOtherTools) {
    // An n-gon in one very long line, longer than the read buffer.
    const int corners = 300000;
    std::string text;
    for (int i = 0; i < corners; ++i) text += "v " + std::to_string(i) + " 0 1\n";
    std::string face = "f";
    for (int i = 1; i <= corners; ++i) face += " " + std::to_string(i);
    ReadResult r = readText(text + face + "\n");
    ASSERT_TRUE(r.ok) << r.error;
    // A fan over n corners has n - 2 triangles, here 299998.
    ASSERT_EQ(r.meshes[0].indices.size(), 3u * (corners - 2));
    // Floats hold whole numbers exactly up to 2^24, so 299999 can be compared without a tolerance.
    EXPECT_EQ(r.meshes[0].positions.back().x, float(corners - 1));
    // One corner more than the limit allows fails after the corners are read.
    r = readText(text + face + "\n", corners - 3);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "OBJ exceeds the triangle limit");

    // UTF-16 text holds no keyword this reader knows.
    const std::string plain = std::string(kTri) + "f 1 2 3\r\n";
    // These two bytes are the byte order mark of little-endian UTF-16.
    std::string utf16 = "\xff\xfe";
    // The braces pick the character list constructor and give two bytes, the letter and a NUL.
    for (char ch : plain) utf16 += std::string{ch, '\0'};
    r = readText(utf16);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "no geometry in " + r.path);

    // Bytes of every value, NULs and stray CRs included, never crash the reader.
    std::string noise;
    std::uint32_t state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1664525u + 1013904223u;
        const char alphabet[] = "vf tn/-+0123456789.eE#\r\n\t\0gou";
        // Uses the top byte because the low bits of such a generator repeat after short periods.
        // The array size counts the closing NUL, so NUL comes up about twice as often as the other
        // characters.
        noise += alphabet[(state >> 24) % (sizeof alphabet)];
    }
    r = readText(std::string(kTri) + noise);
    // Noise may or may not form a valid file; the one demand is that a failure comes with a
    // message.
    EXPECT_TRUE(r.ok || !r.error.empty());
}

TEST(ObjReader, ReadsBackAGeneratedBuilding) {
    bool ok = false;
    GeneratedAsset asset = buildAsset(buildingSpecForPreset("modern-barn", ok));
    ASSERT_TRUE(ok);
    ScratchDir dir;
    std::string error;
    ASSERT_TRUE(writeObj(asset, dir.path(), "barn", error)) << error;
    std::vector<Mesh> back;
    ASSERT_TRUE(readObj((dir / "barn.obj").string(), back, error, 4000000)) << error;
    // The pointers refer into asset.meshes, which must not change while they are in use.
    std::vector<const Mesh*> written; // meshes without triangles make no group of their own
    for (const Mesh& m : asset.meshes) {
        if (m.indices.size() >= 3) written.push_back(&m);
    }
    ASSERT_EQ(back.size(), written.size());
    for (std::size_t g = 0; g < back.size(); ++g) {
        const Mesh& a = *written[g];
        const Mesh& b = back[g];
        EXPECT_EQ(b.name, a.name);
        EXPECT_EQ(b.material, a.material.empty() ? "default" : a.material);
        // Indices beyond the last whole triangle are not written, so 7 would come back as 6.
        ASSERT_EQ(b.indices.size(), a.indices.size() / 3 * 3);
        for (std::size_t i = 0; i < b.indices.size(); ++i) {
            // Six digits: the text rounds, so positions agree to that precision.
            const Vec3& p = a.positions[a.indices[i]];
            // Rounding to six significant digits is off by at most 5 parts in a million, and the
            // tolerance is twice that plus a fixed 1e-5 for values near zero. At 100 the text may
            // be off by 0.0005 and about 0.001 is allowed.
            EXPECT_NEAR(b.positions[i].x, p.x, 1e-5f * (1.0f + std::fabs(p.x)));
            EXPECT_NEAR(b.positions[i].y, p.y, 1e-5f * (1.0f + std::fabs(p.y)));
            EXPECT_NEAR(b.positions[i].z, p.z, 1e-5f * (1.0f + std::fabs(p.z)));
        }
    }
}

TEST(ObjReader, ReadsBackWhatTheWriterWrote) {
    GeneratedAsset asset;
    // Each value is exact in binary and needs no more than six significant digits (1000.25 uses
    // all six), so the text loses nothing and the comparison below can be bitwise.
    const float values[] = {0.5f, -2.0f, 0.125f, 1000.25f, -0.0625f, 3.0f, 7.5f, -100.0f, 0.0f};
    for (int g = 0; g < 3; ++g) {
        Mesh m;
        // The name with a space shows that a group name is read to the end of its line, unlike a
        // material name.
        m.name = g == 1 ? "roof left" : "part" + std::to_string(g);
        // The third mesh has no material; the file says "default" for it and that is what comes
        // back.
        m.material = g == 2 ? "" : "mat" + std::to_string(g % 2);
        for (int i = 0; i < 6; ++i) {
            m.positions.push_back({values[(i + g) % 9], values[(i + 1) % 9], values[(i * 2 + g) % 9]});
            m.normals.push_back({values[(i + 3) % 9], values[i % 9], values[(i + 5) % 9]});
            m.uvs.push_back({values[(i + 4) % 9], values[(i + g + 2) % 9]});
            // Each vertex is used once and in order. With shared or reordered vertices the
            // reader's arrays would differ from these even for a correct file.
            m.indices.push_back(static_cast<std::uint32_t>(i));
        }
        asset.meshes.push_back(m);
    }
    ScratchDir dir;
    std::string error;
    ASSERT_TRUE(writeObj(asset, dir.path(), "round", error)) << error;
    std::vector<Mesh> back;
    ASSERT_TRUE(readObj((dir / "round.obj").string(), back, error, 100)) << error;
    ASSERT_EQ(back.size(), asset.meshes.size());
    for (std::size_t g = 0; g < back.size(); ++g) {
        const Mesh& a = asset.meshes[g];
        const Mesh& b = back[g];
        EXPECT_EQ(b.name, a.name);
        EXPECT_EQ(b.material, a.material.empty() ? "default" : a.material);
        EXPECT_EQ(b.indices, a.indices);
        ASSERT_EQ(b.positions.size(), a.positions.size());
        for (std::size_t i = 0; i < a.positions.size(); ++i) {
            EXPECT_EQ(std::memcmp(&a.positions[i], &b.positions[i], sizeof(Vec3)), 0) << g << " " << i;
            EXPECT_EQ(std::memcmp(&a.normals[i], &b.normals[i], sizeof(Vec3)), 0) << g << " " << i;
            EXPECT_EQ(std::memcmp(&a.uvs[i], &b.uvs[i], sizeof(Vec2)), 0) << g << " " << i;
        }
    }
}

} // namespace
} // namespace twk
