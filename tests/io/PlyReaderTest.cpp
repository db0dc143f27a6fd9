/*
 * Drives twk::readPly with small PLY files built in memory, both ASCII and binary little-endian,
 * and checks twk::parsePlyType directly. The bytes are written to a file in a scratch directory,
 * read back from there, and the success flag, the exact message and the resulting mesh are
 * compared with expected values. Expected positions are in the reader's frame, where a file point
 * (x, y, z) becomes (x, z, -y). The tests share only constant vertex data and header text, so
 * their order does not matter; the one that changes the numeric locale puts it back before it
 * asserts.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "ModelFiles.h"
#include "core/VecMath.h"
#include "io/PlyReader.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"

namespace {

using twk::Mesh;
using twk::Vec3;
using twk::test::asciiPly;
using twk::test::putLe;
using twk::test::ScratchDir;
using twk::test::writeFile;

// Holds what one read returned, so a test can look at the flag, message and meshes after the
// scratch directory has gone out of scope.
struct PlyRead {
    bool ok = false;
    std::string error;
    std::vector<Mesh> meshes;
};

// Writes the bytes to a new scratch directory and reads them from there. The name matters where
// the mesh name is checked, since the reader derives that from the file name.
PlyRead readPlyText(const std::string& bytes, const std::string& name = "model.ply") {
    ScratchDir dir;
    writeFile(dir / name, bytes);
    PlyRead r;
    r.ok = twk::readPly(dir / name, r.meshes, r.error);
    return r;
}

// Outer list: vertices; inner list: x, y, z in the file's frame. Three vertices make 0, 1 and 2
// the valid indices, which the out-of-range cases rely on.
const std::vector<std::vector<double>> kTriangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
// The corners go round the outline, so a fan from the first one gives 0 1 2 and 0 2 3 without
// overlap.
const std::vector<std::vector<double>> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

// A binary little-endian file: header text (without format and end lines) and body.
std::string binaryPly(const std::string& headerLines, const std::string& body) {
    // The body starts straight after the newline that ends the end_header line; an extra byte here
    // would shift every binary value behind it.
    return "ply\nformat binary_little_endian 1.0\n" + headerLines + "end_header\n" + body;
}

// Packs the triangle as 3 vertices of 3 four-byte floats, 36 bytes in all. It has to match
// kBinaryVertexHeader, which declares x, y and z as float in that order.
std::string binaryTriangleBody() {
    std::string b;
    for (const auto& v : kTriangle)
        for (double c : v) putLe<float>(b, static_cast<float>(c));
    return b;
}

const std::string kBinaryVertexHeader = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n";

// Each case has a defect and names the exact message expected, so rewording a message in the
// reader breaks this test. Where a file has several problems, the expected text also fixes which
// check comes first: the cases with a missing or unreadable scalar have no faces either, yet must
// report truncation.
TEST(PlyReader, HeaderAndBodyFailures) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;
    };
    const std::string triangleBody = "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    const std::string vertexHeader = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
    const std::string faceHeader = "element face 1\nproperty list uchar int vertex_indices\n";
    std::string manyElements = "ply\nformat ascii 1.0\n";
    // Seventeen elements with a count of 0 need no body, so the number of elements is the only
    // thing to object to.
    for (int i = 0; i < 17; ++i) manyElements += "element e" + std::to_string(i) + " 0\n";
    std::string manyProperties = "ply\nformat ascii 1.0\nelement vertex 0\n";
    // Sixty-five properties on one empty vertex element, for the same reason: the limit is met in
    // the header, before any data is needed.
    for (int i = 0; i < 65; ++i) manyProperties += "property float p" + std::to_string(i) + "\n";
    // Header lines split at spaces and not at tabs, so a tabbed format line counts as missing. A
    // four-token list line is taken as a scalar property, which is why 'list' shows up as an
    // unknown type. The binary cases stop just short: 35 of the 36 vertex bytes, or a count of 3
    // followed by two 4-byte indices. Strings with embedded zero bytes pass their length, as the
    // constructor would otherwise stop at the first zero.
    const Case cases[] = {
        {"empty", "", "not a PLY file"},
        {"three bytes", "ply", "not a PLY file"},
        {"no marker", "ply\nformat ascii 1.0\n", "not a PLY file"},
        {"capitals", "PLY\nformat ascii 1.0\nend_header\n", "not a PLY file"},
        {"big endian", "ply\nformat binary_big_endian 1.0\nend_header\n", "unsupported PLY format 'binary_big_endian'"},
        {"tabs make one token", "ply\nformat\tascii\t1.0\n" + vertexHeader + "end_header\n", "PLY format line missing"},
        {"tabs in properties", "ply\nformat ascii 1.0\nelement vertex 3\nproperty\tfloat\tx\nend_header\n",
         "PLY vertices have no x/y/z"},
        {"format missing", "ply\n" + vertexHeader + "end_header\n", "PLY format line missing"},
        {"17 elements", manyElements + "end_header\n", "too many PLY elements"},
        {"65 properties", manyProperties + "end_header\n", "too many PLY properties"},
        {"bad property", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float\nend_header\n", "bad PLY property"},
        {"two-token list", "ply\nformat ascii 1.0\nelement face 1\nproperty list\nend_header\n", "bad PLY property"},
        {"unknown scalar", "ply\nformat ascii 1.0\nelement vertex 1\nproperty real x\nend_header\n",
         "unknown PLY property type 'real'"},
        {"four-token list", "ply\nformat ascii 1.0\nelement face 1\nproperty list uchar int\nend_header\n",
         "unknown PLY property type 'list'"},
        {"unknown list type",
         "ply\nformat ascii 1.0\nelement face 1\nproperty list byte int vertex_indices\nend_header\n",
         "unknown PLY property type"},
        {"type names are case-sensitive", "ply\nformat ascii 1.0\nelement vertex 1\nproperty Float x\nend_header\n",
         "unknown PLY property type 'Float'"},
        {"element too large", "ply\nformat ascii 1.0\nelement vertex 20000001\nproperty float x\nend_header\n",
         "PLY element 'vertex' is too large"},
        {"count beyond 64 bits", "ply\nformat ascii 1.0\nelement junk 99999999999999999999999\nend_header\n",
         "PLY element 'junk' is too large"},
        {"no y", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float z\nend_header\n",
         "PLY vertices have no x/y/z"},
        {"vertex without properties", "ply\nformat ascii 1.0\nelement vertex 0\nend_header\n",
         "PLY vertices have no x/y/z"},
        {"list x is not a scalar",
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty list uchar float x\nproperty float y\nproperty float z\n"
         "end_header\n",
         "PLY vertices have no x/y/z"},
        {"point cloud", "ply\nformat ascii 1.0\n" + vertexHeader + "end_header\n0 0 0\n1 0 0\n0 1 0\n",
         "the PLY file has no faces (point clouds are not supported)"},
        {"scalar missing", "ply\nformat ascii 1.0\n" + vertexHeader + "end_header\n0 0 0\n1 0 0\n0 1\n",
         "the file is truncated"},
        {"unreadable scalar", "ply\nformat ascii 1.0\n" + vertexHeader + "end_header\n0 0 0\n1 0 0\n0 1 x\n",
         "the file is truncated"},
        {"list count missing",
         "ply\nformat ascii 1.0\n" + vertexHeader + faceHeader + "end_header\n0 0 0\n1 0 0\n0 1 0\n",
         "the file is truncated or has a bad list"},
        {"list item missing",
         "ply\nformat ascii 1.0\n" + vertexHeader + faceHeader + "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1\n",
         "the file is truncated"},
        {"negative list count",
         "ply\nformat ascii 1.0\n" + vertexHeader + faceHeader + "end_header\n0 0 0\n1 0 0\n0 1 0\n-1 0 1 2\n",
         "the file is truncated or has a bad list"},
        {"list of 1025 in a face", asciiPly(kTriangle, {std::vector<double>(1025, 0.0)}),
         "the file is truncated or has a bad list"},
        {"list of 1025 elsewhere",
         "ply\nformat ascii 1.0\nelement edge 1\nproperty list ushort int ends\nend_header\n1025\n",
         "the file is truncated or has a bad list"},
        {"index 3 of three vertices", asciiPly(kTriangle, {{0, 1, 3}}), "face index out of range"},
        {"faces before vertices",
         "ply\nformat ascii 1.0\n" + faceHeader + vertexHeader + "end_header\n3 0 1 2\n0 0 0\n1 0 0\n0 1 0\n",
         "face index out of range"},
        {"binary minimum size", binaryPly(kBinaryVertexHeader, binaryTriangleBody().substr(0, 35)),
         "the file is truncated"},
        {"binary list cut short",
         binaryPly(kBinaryVertexHeader + faceHeader, binaryTriangleBody() + std::string("\x03\0\0\0\0\x01\0\0\0", 9)),
         "the file is truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Mesh> meshes(1); // a failed read leaves the caller's list as it was
        std::string error;
        ScratchDir dir;
        writeFile(dir / "m.ply", c.bytes);
        EXPECT_FALSE(twk::readPly(dir / "m.ply", meshes, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(meshes.size(), 1u);
    }
}

// The whole word end_header must fit in the first 65536 bytes. It is 10 characters long, so a
// start at 65526 ends exactly on the limit and is read, while 65527 puts its last letter one byte
// beyond and the file is not recognised.
TEST(PlyReader, MarkerMustLieWithinTheFirst64KiB) {
    for (std::size_t start : {std::size_t{65526}, std::size_t{65527}}) {
        SCOPED_TRACE(start);
        std::string s = "ply\nformat ascii 1.0\n" + kBinaryVertexHeader +
                        "element face 1\nproperty list uchar int vertex_indices\ncomment ";
        // Pads the comment line so that, with the newline added next, the marker begins at start.
        // The minus 1 makes room for that newline.
        s.append(start - 1 - s.size(), 'x');
        s += "\nend_header\n0 0 0 1 0 0 0 1 0 3 0 1 2\n";
        ASSERT_EQ(s.find("end_header"), start);
        const PlyRead r = readPlyText(s);
        if (start == 65526) {
            EXPECT_TRUE(r.ok) << r.error;
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, "not a PLY file");
        }
    }
}

// Pins the axis change and the fields a plain file yields. File point (0, 1, 0) becomes (0, 0,
// -1), and the triangle's normal, +Z in the file, becomes +Y.
TEST(PlyReader, FrameExampleAndMeshFields) {
    const PlyRead r = readPlyText(asciiPly(kTriangle, {{0, 1, 2}}), "Scan.Part.PLY");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.meshes.size(), 1u);
    const Mesh& m = r.meshes[0];
    // Only the last extension is removed, in capitals too; the inner dot stays.
    EXPECT_EQ(m.name, "Scan.Part");
    EXPECT_EQ(m.material, "");
    EXPECT_TRUE(m.uvs.empty());
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2}));
    const Vec3 expected[] = {{0, 0, -0.0f}, {1, 0, -0.0f}, {0, 0, -1}};
    ASSERT_EQ(m.positions.size(), 3u);
    ASSERT_EQ(m.normals.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m.positions[i].x, expected[i].x);
        EXPECT_EQ(m.positions[i].y, expected[i].y);
        EXPECT_EQ(m.positions[i].z, expected[i].z);
        // EXPECT_EQ treats 0 and -0 as equal, so the sign bit is checked separately. Negating a
        // file y of 0 gives -0, and computing 0 - y instead would give +0 and fail here.
        EXPECT_TRUE(std::signbit(m.positions[i].z)) << i;
        EXPECT_EQ(m.normals[i].x, 0.0f);
        EXPECT_EQ(m.normals[i].y, 1.0f);
        EXPECT_EQ(m.normals[i].z, 0.0f);
    }
}

TEST(PlyReader, FacesAreFannedAndIndicesCut) {
    struct Case {
        const char* what;
        std::vector<std::vector<double>> vertices, faces;
        std::vector<std::uint32_t> indices;
    };
    const Case cases[] = {
        {"square", kSquare, {{0, 1, 2, 3}}, {0, 1, 2, 0, 2, 3}},
        {"two indices add nothing", kSquare, {{0, 1}, {1, 2, 3}}, {1, 2, 3}},
        {"negative and fractional", kTriangle, {{-1, 1, 2.9}}, {0, 1, 2}},
        {"pentagon",
         {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}},
         {{0, 1, 2, 3, 4}},
         {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        {"2^32 keeps its low bits", kTriangle, {{4294967296.0, 4294967297.0, 2}}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PlyRead r = readPlyText(asciiPly(c.vertices, c.faces));
        // ASSERT rather than EXPECT, because after a failed read meshes may be empty and the next
        // line would index past its end.
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.meshes[0].indices, c.indices);
    }
}

TEST(PlyReader, SmoothNormalsAreAreaWeighted) {
    // Two triangles share the edge (0,0,0)-(1,0,0): a small one in the file's XY plane
    // and a larger one tilted up; the shared vertices lean towards the larger one.
    const PlyRead r = readPlyText(asciiPly({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -2, 2}}, {{0, 1, 2}, {1, 0, 3}}));
    // In the reader's frame the fourth point is (0, 2, 2). The cross products are (0, 1, 0) and
    // (0, 2, -2), whose lengths are twice the triangle areas, so adding them unnormalised weights
    // by area. The sum (0, 3, -2) normalises to a y of about 0.832.
    ASSERT_TRUE(r.ok) << r.error;
    const Mesh& m = r.meshes[0];
    const auto& P = m.positions;
    const Vec3 n1 = triangleCross(P[0], P[1], P[2]);
    const Vec3 n2 = triangleCross(P[1], P[0], P[3]);
    Vec3 sum{n1.x + n2.x, n1.y + n2.y, n1.z + n2.z};
    const float len = length(sum);
    sum = {sum.x / len, sum.y / len, sum.z / len};
    // Vertices 0 and 1 lie on the shared edge. The comparison is exact, so the reader has to round
    // as this sum does; adding in another order or multiplying by a reciprocal length could change
    // the last bit.
    for (int v : {0, 1}) {
        EXPECT_EQ(m.normals[v].x, sum.x);
        EXPECT_EQ(m.normals[v].y, sum.y);
        EXPECT_EQ(m.normals[v].z, sum.z);
    }
    EXPECT_NEAR(m.normals[2].y, 1.0f, 1e-6f); // only the flat triangle
    // Weighting by area is not the mean of the two unit normals.
    const float l1 = length(n1);
    const float l2 = length(n2);
    EXPECT_NE(l1, l2);
    Vec3 mean{n1.x / l1 + n2.x / l2, n1.y / l1 + n2.y / l2, n1.z / l1 + n2.z / l2};
    const float lm = length(mean);
    // Averaging the unit normals would give a y of about 0.924 instead of 0.832, a gap far above
    // the tolerance, so this fails if the weighting is lost.
    EXPECT_GT(std::fabs(mean.y / lm - m.normals[0].y), 1e-3f);

    // A vertex used only by degenerate triangles keeps (0,1,0); they add nothing.
    const PlyRead d =
        readPlyText(asciiPly({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2}, {3, 3, 3}, {0, 1, 0}}));
    ASSERT_TRUE(d.ok) << d.error;
    // Face 3 3 3 has no area, so vertex 3 gets no contribution and must receive the default
    // instead of the result of dividing by a zero length.
    EXPECT_EQ(d.meshes[0].normals[3].y, 1.0f);
    EXPECT_EQ(d.meshes[0].normals[0].y, 1.0f);
}

// Reads the numbers under a decimal-comma locale where one is installed. After the axis change the
// three points are (0, 2, -0), (1, 0, -0) and (0.5, 0, -1).
TEST(PlyReader, NumbersAndOddValues) {
    // 1e300 is finite as a double, infinite as a float: stored as 0. A non-finite y
    // gives -0. Hex floats, '+' and "inf" follow strtod in the C locale.
    const std::string body = "ply\nformat ascii 1.0\n" + kBinaryVertexHeader +
                             "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
                             "1e300 nan 0x1p1\n+1 0 -inf\n0.5 1 0\n3 0 1 2\n";
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied to a string because the pointer from setlocale may be overwritten by the next call.
    const std::string saved = previous ? previous : "C";
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    const PlyRead r = readPlyText(body);
    // The locale belongs to the whole process, so it is restored before the first ASSERT; an early
    // return there would otherwise leave it changed for later tests.
    std::setlocale(LC_NUMERIC, saved.c_str());
    ASSERT_TRUE(r.ok) << r.error;
    const auto& P = r.meshes[0].positions;
    EXPECT_EQ(P[0].x, 0.0f);
    EXPECT_EQ(P[0].y, 2.0f);
    EXPECT_EQ(P[0].z, 0.0f);
    EXPECT_TRUE(std::signbit(P[0].z));
    EXPECT_EQ(P[1].x, 1.0f);
    EXPECT_EQ(P[1].y, 0.0f);
    EXPECT_EQ(P[2].x, 0.5f); // not 0 or 5 under a decimal-comma locale
    EXPECT_EQ(P[2].z, -1.0f);
    // Skips at the end, not at the start, so the value checks above still run without the German
    // locale.
    if (!german) GTEST_SKIP() << "de_DE.UTF-8 is not installed; read in the C locale only";
}

// Covers doubles that do not fit an integer. Converting such a value directly is undefined in C++,
// so the reader must sort out NaN, infinities and huge values before the cast.
TEST(PlyReader, BinaryListsWithNonFiniteAndHugeValues) {
    const std::string vertices = binaryTriangleBody();
    // Builds a triangle file with one face whose items are doubles. The count is written as a
    // double or, for any other type name, as one byte, so countType should be "double" or a
    // one-byte type.
    auto doubleList = [&](const char* countType, double count, std::vector<double> items) {
        std::string body = vertices;
        if (std::string(countType) == "double")
            putLe<double>(body, count);
        else
            putLe<std::uint8_t>(body, static_cast<std::uint8_t>(count));
        for (double v : items) putLe<double>(body, v);
        return binaryPly(
            kBinaryVertexHeader + "element face 1\nproperty list " + countType + " double vertex_indices\n", body);
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::string bytes;
        std::string error; // empty: reads, with indices 0 1 2
    };
    // A count of 3.7 is cut to 3, but a NaN or infinite count is refused. Among items, NaN and
    // -inf become 0, while 2^64 and above are out of range, unlike 2^32, which wraps.
    const Case cases[] = {
        {"NaN count", doubleList("double", nan, {0, 1, 2}), "the file is truncated or has a bad list"},
        {"infinite count", doubleList("double", inf, {0, 1, 2}), "the file is truncated or has a bad list"},
        {"fractional count", doubleList("double", 3.7, {0, 1, 2}), ""},
        {"item 1e30", doubleList("uchar", 3, {0, 1, 1e30}), "face index out of range"},
        {"item +inf", doubleList("uchar", 3, {0, inf, 2}), "face index out of range"},
        {"item 2^64", doubleList("uchar", 3, {0, 18446744073709551616.0, 2}), "face index out of range"},
        {"NaN item is 0", doubleList("uchar", 3, {nan, 1, 2}), ""},
        {"-inf item is 0", doubleList("uchar", 3, {-inf, 1, 2}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PlyRead r = readPlyText(c.bytes);
        EXPECT_EQ(r.ok, c.error.empty()) << r.error;
        EXPECT_EQ(r.error, c.error);
        if (r.ok) {
            EXPECT_EQ(r.meshes[0].indices, (std::vector<std::uint32_t>{0, 1, 2}));
        }
    }
}

// The reader must step over every property it does not use by its exact size; one wrong width
// would move all later values and spoil the indices.
TEST(PlyReader, FilesFromOtherTools) {
    // A binary file as scanners and exporters write them: comments, obj_info, extra
    // vertex properties of several types, a list in another element, trailing bytes.
    std::string header =
        "comment made by a scanner\nobj_info num_cols 2\n"
        "element vertex 4\nproperty double x\nproperty double y\nproperty double z\nproperty float nx\n"
        "property float ny\nproperty float nz\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
        "property uint8 alpha\nproperty float s\nproperty ushort t\nproperty int16 flags\n"
        "element face 1\nproperty uchar flags\nproperty list uint8 uint32 vertex_index\nproperty list uchar float "
        "texcoord\n"
        "element material 1\nproperty list int uchar name\nproperty char kind\n";
    std::string body;
    const double pts[4][3] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    // One vertex takes 48 bytes: 24 for the position, 12 for the normal, 4 for the colour with
    // alpha, 4 for s, 2 for t and 2 for flags.
    for (const auto& p : pts) {
        for (double c : p) putLe<double>(body, c);
        for (int i = 0; i < 3; ++i) putLe<float>(body, 7.0f);
        body += "\x10\x20\x30\xff";
        putLe<float>(body, 0.5f);
        putLe<std::uint16_t>(body, 9);
        putLe<std::int16_t>(body, -3);
    }
    // The face record: its flags byte, a count of 4 with the indices, then a list of 8 floats that
    // must not be mistaken for indices.
    body += '\x01';
    putLe<std::uint8_t>(body, 4);
    for (std::uint32_t i : {0u, 1u, 2u, 3u}) putLe<std::uint32_t>(body, i);
    putLe<std::uint8_t>(body, 8);
    for (int i = 0; i < 8; ++i) putLe<float>(body, 0.25f);
    // The material record: an int count of 3, its three one-byte items, then kind.
    putLe<std::int32_t>(body, 3);
    body += "abc";
    body += '\x02';
    body += "trailing bytes are ignored";
    std::string crlfHeader;
    // Makes a CR LF version of the header and leaves line ends that already have a CR alone. It
    // carries two format lines, ascii and then binary; as the body is binary, the later one has to
    // win.
    for (char c : "ply\r\nformat ascii 1.0\r\nformat binary_little_endian 1.0  \r\n" + header) {
        if (c == '\0') break;
        if (c == '\n' && crlfHeader.back() != '\r') crlfHeader += '\r';
        crlfHeader += c;
    }
    for (const std::string& bytes : {binaryPly(header, body), crlfHeader + "end_header   \r\n" + body}) {
        const PlyRead r = readPlyText(bytes);
        ASSERT_TRUE(r.ok) << r.error;
        const Mesh& m = r.meshes[0];
        EXPECT_EQ(m.positions.size(), 4u);
        EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
        EXPECT_EQ(m.positions[2].x, 2.0f);
        EXPECT_EQ(m.positions[2].z, -2.0f);
    }

    // An ASCII file with CR LF lines, a property before any element, element counts
    // with trailing text, and values spread freely over lines.
    const std::string ascii =
        "ply\r\nformat ascii 1.0\r\nproperty float ignored\r\ncomment x\r\nelement vertex 3abc\r\n"
        "property float x\r\nproperty float y\r\nproperty float z\r\nproperty float x\r\n"
        "element face 1\r\nproperty list uchar int vertex_indices\r\nend_header\r\n"
        "9 0 0 0\r\n9 1 0\t1\r\n9\r\n0\r\n1 0 3\r\n0 1 2\r\n";
    const PlyRead a = readPlyText(ascii);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.meshes[0].positions[1].x, 1.0f); // the later "x" counts
    EXPECT_EQ(a.meshes[0].positions[2].x, 0.0f);
}

TEST(PlyReader, TruncatedAndRandomFilesFailCleanly) {
    // Every cut of a valid binary file fails with a message or reads; none crashes.
    const std::string full = binaryPly(kBinaryVertexHeader + "element face 1\nproperty list uchar int vertex_indices\n",
                                       binaryTriangleBody() + std::string("\x03\0\0\0\0\x01\0\0\0\x02\0\0\0", 13));
    ASSERT_TRUE(readPlyText(full).ok);
    // The last byte belongs to the third face index, so every shorter prefix lacks something and
    // must fail. The complete file is left out here, as it was read successfully above.
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        const PlyRead r = readPlyText(full.substr(0, cut));
        EXPECT_FALSE(r.ok) << cut;
        EXPECT_FALSE(r.error.empty());
    }
    // A fixed seed makes each run produce the same bytes, so a failing round can be repeated.
    std::uint32_t state = 12345;
    for (int round = 0; round < 50; ++round) {
        std::string bytes = "ply\nformat " + std::string(round % 2 ? "ascii" : "binary_little_endian") + " 1.0\n" +
                            kBinaryVertexHeader +
                            "element face 9\nproperty list uchar int vertex_indices\n"
                            "end_header\n";
        for (int i = 0; i < 300; ++i) {
            state = state * 1664525u + 1013904223u;
            // Odd rounds pick from 15 characters that can form numbers, even rounds use raw bytes.
            // The top 8 bits of the state are taken because the low bits of such a generator
            // repeat quickly.
            bytes += static_cast<char>(round % 2 ? " 0123456789.-e\n"[(state >> 24) % 15] : char(state >> 24));
        }
        const PlyRead r = readPlyText(bytes);
        // Random data may happen to form a readable file, so success is accepted; a failure must
        // come with a message.
        if (!r.ok) {
            EXPECT_FALSE(r.error.empty());
        }
    }
}

// Checks both sides of the limit of 4,000,000 triangles. Indices cycle through 0, 1 and 2, so many
// triangles repeat a vertex, yet they count and stay in the index list.
TEST(PlyReader, TriangleLimit) {
    // Binary faces of 1024 uchar indices fan into 1022 triangles each.
    auto file = [](std::size_t faces, std::size_t lastLength) {
        std::string body = binaryTriangleBody();
        std::string face;
        auto addFace = [&](std::size_t length) {
            // The count is two bytes wide because 1024 does not fit in a uchar.
            putLe<std::uint16_t>(body, static_cast<std::uint16_t>(length));
            for (std::size_t i = 0; i < length; ++i) body += static_cast<char>(i % 3);
        };
        for (std::size_t f = 0; f < faces; ++f) addFace(1024);
        addFace(lastLength);
        return binaryPly(kBinaryVertexHeader + "element face " + std::to_string(faces + 1) +
                             "\nproperty list ushort uchar vertex_indices\n",
                         body);
    };
    // 3913 x 1022 + 914 = 4,000,000 triangles exactly; one more is refused.
    const PlyRead atLimit = readPlyText(file(3913, 916));
    ASSERT_TRUE(atLimit.ok) << atLimit.error;
    EXPECT_EQ(atLimit.meshes[0].indices.size(), 12000000u);
    const PlyRead over = readPlyText(file(3913, 917));
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.error, "too many triangles");
}

// Every type has two names that must give the same size, float flag and sign flag. A wrong size
// would misplace everything after that property in a binary file.
TEST(PlyReader, TypeTable) {
    struct Row {
        const char* name;
        twk::PlyType type;
    };
    const Row rows[] = {{"char", {1, false, true}},    {"int8", {1, false, true}},    {"uchar", {1, false, false}},
                        {"uint8", {1, false, false}},  {"short", {2, false, true}},   {"int16", {2, false, true}},
                        {"ushort", {2, false, false}}, {"uint16", {2, false, false}}, {"int", {4, false, true}},
                        {"int32", {4, false, true}},   {"uint", {4, false, false}},   {"uint32", {4, false, false}},
                        {"float", {4, true, true}},    {"float32", {4, true, true}},  {"double", {8, true, true}},
                        {"float64", {8, true, true}}};
    for (const Row& row : rows) {
        twk::PlyType t;
        ASSERT_TRUE(twk::parsePlyType(row.name, t)) << row.name;
        EXPECT_EQ(t.size, row.type.size) << row.name;
        EXPECT_EQ(t.isFloat, row.type.isFloat) << row.name;
        EXPECT_EQ(t.isSigned, row.type.isSigned) << row.name;
    }
    // No listed type has size 3, so a failed lookup that wrote a real type to its output would
    // show. The names tried include wrong case and trailing blanks, as matching is exact.
    twk::PlyType untouched{3, true, false};
    for (const char* name : {"", "INT", "int64", "list", "float ", "uint8\t"}) {
        EXPECT_FALSE(twk::parsePlyType(name, untouched)) << name;
        EXPECT_EQ(untouched.size, 3);
    }
}

} // namespace
