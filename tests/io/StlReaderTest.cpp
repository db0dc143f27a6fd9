/*
 * Feeds the STL reader files built in memory and written to a scratch folder, then checks the
 * appended mesh or the exact error text. The table case decides between binary and ASCII input and
 * covers odd vertex lines; the others check axes, normals, non-finite numbers, the triangle limit
 * and damaged input. Most go through readStlText, which starts with an empty mesh list, while the
 * table case calls the reader itself to see what happens to meshes already there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <unistd.h>

#include "ModelFiles.h"
#include "io/StlReader.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"

namespace {

using twk::Mesh;
using twk::Vec3;
using twk::test::binaryStl;
using twk::test::putLe;
using twk::test::ScratchDir;
using twk::test::writeFile;

struct StlRead {
    bool ok = false;
    std::string error;
    std::vector<Mesh> meshes;
};

// The folder lives only for this call; the result holds all that the checks need. The name can be
// chosen because the mesh name is derived from it.
StlRead readStlText(const std::string& bytes, const std::string& name = "part.stl") {
    ScratchDir dir;
    writeFile(dir / name, bytes);
    StlRead r;
    r.ok = twk::readStl(dir / name, r.meshes, r.error);
    return r;
}

// Counter-clockwise seen from +Z, so its normal in file coordinates is +Z.
const std::vector<Vec3> kTri = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
// The stated normal 5 5 5 is wrong for this triangle on purpose, so a reader that copied it would
// fail the normal checks.
const std::string kAsciiTri =
    "solid t\n facet normal 5 5 5\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n   vertex 0 1 0\n"
    "  endloop\n endfacet\nendsolid t\n";

TEST(StlReader, VariantsAndFailures) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;     // empty: reads
        std::size_t triangles; // when it reads
    };
    const std::string one = binaryStl({kTri});
    std::string zeroCount = binaryStl({}, "solid header of a binary file");
    // A binary file takes 80 header bytes, 4 for the count and 50 per triangle, so one triangle
    // makes 134. At 133 bytes the count no longer fits and the text rules apply, where the first
    // word decides the error. Where substr(8) is used it drops the opening "solid t" line, so that
    // another start can be put before the same facet.
    const Case cases[] = {
        {"empty", "", "not an STL file", 0},
        {"four bytes", "soli", "not an STL file", 0},
        {"five bytes of solid", "solid", "no complete triangles found", 0},
        {"binary of exactly 84 + 50 bytes", one, "", 1},
        {"binary with trailing bytes", one + "xyz", "", 1},
        {"cut to 133 bytes is ASCII", one.substr(0, 133), "not an STL file", 0},
        {"solid header, cut to 133 bytes", binaryStl({kTri}, "solid x").substr(0, 133), "no complete triangles found",
         0},
        {"binary whose header starts with solid", binaryStl({kTri, kTri}, "solid exported"), "", 2},
        {"binary whose header starts with SOLID", binaryStl({kTri}, "SOLID"), "", 1},
        {"n = 0 with a solid header", zeroCount, "no complete triangles found", 0},
        {"ASCII", kAsciiTri, "", 1},
        {"ASCII in capitals", "SOLID t\n   vertex 0 0 0\n   vertex 1 0 0\n   vertex 0 1 0\n", "not an STL file", 0},
        {"CR LF and tabs", "solid t\r\n\t\tvertex\t0 0 0\r\n\r\n  \t vertex 1\t0 0\r\n vertex 0 1 0\r\nendsolid", "",
         1},
        {"four vertex lines", "solid t\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 1 1 0\n",
         "no complete triangles found", 0},
        {"two numbers then a word", "solid t\nvertex 0 0\nendloop\n", "bad vertex line", 0},
        {"vertex1 is not a vertex line", "solid t\nvertex1 2 3 4 5\n" + kAsciiTri.substr(8), "", 1},
        {"short vertex line skipped", "solid t\nvertex \n" + kAsciiTri.substr(8), "", 1},
        {"empty solid", "solid empty\nendsolid empty\n", "no complete triangles found", 0},
        {"several solids", kAsciiTri + kAsciiTri + "solid again\nendsolid again\n" + kAsciiTri, "", 3},
        {"numbers as strtof reads them", "solid t\nvertex +1e0 0x0p0 -0\nvertex 1.5 0 0\nvertex 0 INF nan\n", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Two meshes are there beforehand, so the size afterwards shows whether the reader
        // appended one or left the list alone.
        std::vector<Mesh> meshes(2);
        std::string error;
        ScratchDir dir;
        writeFile(dir / "part.stl", c.bytes);
        const bool ok = twk::readStl(dir / "part.stl", meshes, error);
        EXPECT_EQ(ok, c.error.empty()) << error;
        EXPECT_EQ(error, c.error);
        ASSERT_EQ(meshes.size(), ok ? 3u : 2u); // appended on success, untouched on failure
        if (ok) {
            // Three positions per triangle, as many as there are indices: corners are not shared
            // between triangles.
            EXPECT_EQ(meshes[2].indices.size(), 3 * c.triangles);
            EXPECT_EQ(meshes[2].positions.size(), 3 * c.triangles);
        }
    }
}

TEST(StlReader, FlatNormalsFrameAndFields) {
    // The same two triangles in binary and ASCII form must give the same mesh.
    for (const std::string& bytes : {binaryStl({kTri, {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}}}),
                                     kAsciiTri + "solid b\nvertex 0 0 0\nvertex 0 0 1\nvertex 0 1 0\nendsolid\n"}) {
        const StlRead r = readStlText(bytes, "Bracket.V2.STL");
        ASSERT_TRUE(r.ok) << r.error;
        const Mesh& m = r.meshes[0];
        // Only the last extension is cut off, so the inner dot stays in the name.
        EXPECT_EQ(m.name, "Bracket.V2");
        EXPECT_EQ(m.material, "");
        EXPECT_TRUE(m.uvs.empty());
        // The triangles have two corners in common, yet the indices run from 0 to 5, which lets
        // each triangle keep its own flat normal.
        EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
        // (x, y, z) -> (x, z, -y); the file's facet normals never matter.
        EXPECT_EQ(m.positions[2].x, 0.0f);
        EXPECT_EQ(m.positions[2].y, 0.0f);
        EXPECT_EQ(m.positions[2].z, -1.0f);
        EXPECT_EQ(m.positions[4].y, 1.0f);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(m.normals[i].y, 1.0f);
            EXPECT_EQ(m.normals[3 + i].x, -1.0f); // the second triangle faces -X
        }
    }
}

TEST(StlReader, NonFiniteCoordinatesBecomeZero) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first corner becomes (0, 0, 1) once cleaned, and the axis change turns that into (0, 1,
    // -0).
    const StlRead r = readStlText(binaryStl({{{inf, nan, 1}, {1, 0, 0}, {0, 1, 0}}}));
    ASSERT_TRUE(r.ok) << r.error;
    const Vec3 p = r.meshes[0].positions[0];
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.y, 1.0f);
    EXPECT_EQ(p.z, 0.0f);
    // EXPECT_EQ treats -0 and 0 as equal, so the sign from negating y needs its own check.
    EXPECT_TRUE(std::signbit(p.z));
}

TEST(StlReader, BinaryTriangleLimit) {
    // 4,000,001 records fit in a sparse file of 84 + 50n bytes: refused by count.
    ScratchDir dir;
    const std::uint32_t n = 4000001;
    std::string head(80, ' ');
    putLe<std::uint32_t>(head, n);
    writeFile(dir / "big.stl", head);
    // Extends the 84 bytes written to 200,000,134 without writing the rest, so the size agrees
    // with the count and only the limit can refuse the file.
    ASSERT_EQ(::truncate((dir / "big.stl").c_str(), 84 + 50 * off_t{n}), 0);
    std::vector<Mesh> meshes;
    std::string error;
    EXPECT_FALSE(twk::readStl(dir / "big.stl", meshes, error));
    EXPECT_EQ(error, "too many triangles (4000001)");
    EXPECT_TRUE(meshes.empty());
}

TEST(StlReader, TruncatedAndRandomFilesFailCleanly) {
    const std::string full = binaryStl({kTri, kTri, kTri}, "solid binary");
    // The bound is inclusive: lengths run from 0 to the complete 234 bytes.
    for (std::size_t cut = 0; cut <= full.size(); ++cut) {
        const StlRead r = readStlText(full.substr(0, cut));
        if (!r.ok) {
            EXPECT_FALSE(r.error.empty()) << cut;
        } else {
            EXPECT_EQ(r.meshes[0].positions.size() % 3, 0u);
        }
    }
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::uint32_t state = 99;
    for (int round = 0; round < 50; ++round) {
        std::string bytes = "solid r\n";
        for (int i = 0; i < 400; ++i) {
            state = state * 1664525u + 1013904223u;
            // Odd rounds pick from 23 characters that can form vertex lines, even rounds use raw
            // bytes. A top byte of 30 gives index 7, the character 0.
            bytes += round % 2 ? "vertex 0123456789.-e+\n\t"[(state >> 24) % 23] : static_cast<char>(state >> 24);
        }
        const StlRead r = readStlText(bytes);
        if (!r.ok) {
            EXPECT_FALSE(r.error.empty());
        }
    }
}

} // namespace
