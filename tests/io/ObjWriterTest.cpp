/*
 * Checks the text writeObj and writeObjGroup produce and what is on disk after a write succeeds or
 * is refused. Many meshes start from triangleMesh; assetOf wraps them for a write into a scratch
 * folder, while groupText gives the text of one group in memory. Positions, uvs and normals are
 * numbered on from mesh to mesh through ObjLineCounts, so several tests place a second mesh after
 * a first and look at its faces. The failure tests treat the OBJ and the MTL as a pair: both are
 * replaced or neither is. Some results are read back with readObj.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "io/ObjReader.h"
#include "io/ObjWriter.h"
#include "tests/support/Files.h"
#include "tests/support/Processes.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/UnplainNames.h"

namespace twk {
namespace {

using test::readFile;
using test::ScratchDir;
namespace fs = std::filesystem;

// A mesh with as many uvs and normals as positions, so its faces are written in the full form
// 1/1/1. Tests change single arrays to reach the other forms.
Mesh triangleMesh(const std::string& name, const std::string& material) {
    Mesh m;
    m.name = name;
    m.material = material;
    m.positions = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
    m.uvs = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}};
    m.normals = {{0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}};
    m.indices = {0, 1, 2};
    return m;
}

GeneratedAsset assetOf(std::vector<Mesh> meshes) {
    GeneratedAsset a;
    a.meshes = std::move(meshes);
    return a;
}

// The bytes this process has handed to write calls so far (/proc/self/io's wchar).
std::uint64_t bytesWritten() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    // The file holds pairs such as "wchar: 123", and >> splits at white space, so the key keeps
    // its colon.
    while (io >> key >> value)
        if (key == "wchar:") return value;
    // Reached when the file cannot be opened or has no such key.
    return 0;
}

// Takes the counters by value: the caller's own do not move, so a group can be previewed and then
// written with the same numbers.
std::string groupText(const Mesh& mesh, ObjLineCounts counts = {}) {
    std::ostringstream out;
    writeObjGroup(out, mesh, counts);
    return out.str();
}

TEST(ObjWriter, WorkedExampleGivesThirteenLinesAndOneMaterial) {
    ScratchDir dir;
    // A marker text, to show that a successful write leaves the error string alone.
    std::string error = "untouched";
    // The folder "out" does not exist yet; writeObj creates it.
    ASSERT_TRUE(writeObj(assetOf({triangleMesh("wall", "concrete")}), dir / "out", "shed", error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(readFile(dir / "out" / "shed.obj"), "# Tarnwick\r\n"
                                                  "mtllib shed.mtl\r\n"
                                                  "g wall\r\n"
                                                  "usemtl concrete\r\n"
                                                  "v 0 0 0\r\n"
                                                  "v 1 0 0\r\n"
                                                  "v 0 1 0\r\n"
                                                  "vt 0 0\r\n"
                                                  "vt 1 0\r\n"
                                                  "vt 0 1\r\n"
                                                  "vn 0 0 1\r\n"
                                                  "vn 0 0 1\r\n"
                                                  "vn 0 0 1\r\n"
                                                  "f 1/1/1 2/2/2 3/3/3\r\n");
    // Each material entry closes with an empty line, the last one included.
    EXPECT_EQ(readFile(dir / "out" / "shed.mtl"), "newmtl concrete\r\nKd 0.7 0.7 0.7\r\n\r\n");
}

TEST(ObjWriter, SecondMeshNumbersFromTheSharedOffset) {
    Mesh second = triangleMesh("roof", "tile");
    second.positions.push_back({1.0f, 1.0f, 0.0f});
    second.uvs.push_back({1.0f, 1.0f});
    second.normals.push_back({0.0f, 0.0f, 1.0f});
    // Two triangles over four vertices, so that one vertex past the first three is used as well.
    second.indices = {0, 1, 2, 0, 2, 3};
    ObjLineCounts counts;
    std::ostringstream out;
    writeObjGroup(out, triangleMesh("wall", "concrete"), counts);
    EXPECT_EQ(counts.positions, 3u);
    // The first mesh took numbers 1 to 3, so index 0 here is written as 0 + 3 + 1 = 4 and index 3
    // as 7. Only a copy of the counters advances, and the real write below starts from 3 again.
    std::string text = groupText(second, counts);
    EXPECT_NE(text.find("f 4/4/4 5/5/5 6/6/6\r\nf 4/4/4 6/6/6 7/7/7\r\n"), std::string::npos) << text;
    writeObjGroup(out, second, counts);
    // 3 positions from the first mesh and 4 from the second.
    EXPECT_EQ(counts.positions, 7u);
    EXPECT_EQ(counts.uvs, 7u);
    EXPECT_EQ(counts.normals, 7u);
}

TEST(ObjWriter, NumbersUseSixSignificantDigitsWithoutLocale) {
    struct Case {
        float value;
        const char* text;
    } cases[] = {{0.5f, "0.5"},
                 {2.0f, "2"},
                 {-0.25f, "-0.25"},
                 {1.0f / 3.0f, "0.333333"},
                 {1234567.0f, "1.23457e+06"},
                 {1e-7f, "1e-07"},
                 {0.0001f, "0.0001"},
                 {123456.0f, "123456"},
                 {-0.0f, "-0"}};
    for (const Case& c : cases) {
        // Has positions but no uvs, normals or indices; the v lines are written all the same.
        Mesh m;
        m.positions = {{c.value, c.value, c.value}};
        std::string v = std::string("v ") + c.text + " " + c.text + " " + c.text + "\r\n";
        EXPECT_NE(groupText(m).find(v), std::string::npos) << c.text;
    }
}

TEST(ObjWriter, EdgeCases) {
    // Without positions the group still gets its g and usemtl lines, and its material still goes
    // into the MTL.
    Mesh empty;
    empty.name = "hole";
    empty.material = "glass";
    Mesh seven = triangleMesh("wall", "concrete");
    // Two whole triangles and one index left over, which completes no face.
    seven.indices = {0, 1, 2, 2, 1, 0, 1};
    Mesh noMaterial = triangleMesh("plain", "");
    Mesh spaced = triangleMesh("left wall", "concrete");

    struct Case {
        const char* what;
        std::vector<Mesh> meshes;
        std::string name;
        std::string objHas; // a piece of the OBJ text ("" = check the whole file below)
        // Compared with the whole OBJ text unless it is empty.
        std::string objWhole;
        // Compared in every row; empty means the MTL must exist with no content.
        std::string mtl;
    } cases[] = {
        {"no meshes", {}, "shed", "", "# Tarnwick\r\nmtllib shed.mtl\r\n", ""},
        {"mesh without positions",
         {empty},
         "shed",
         "",
         "# Tarnwick\r\nmtllib shed.mtl\r\ng hole\r\nusemtl glass\r\n",
         "newmtl glass\r\nKd 0.7 0.7 0.7\r\n\r\n"},
        {"seven indices",
         {seven},
         "shed",
         "f 1/1/1 2/2/2 3/3/3\r\nf 3/3/3 2/2/2 1/1/1\r\n",
         "",
         "newmtl concrete\r\nKd 0.7 0.7 0.7\r\n\r\n"},
        {"materials sorted once",
         {triangleMesh("a", "wood"), triangleMesh("b", "concrete"), triangleMesh("c", "wood"),
          triangleMesh("d", "wood_dark")},
         "shed",
         "",
         "",
         "newmtl concrete\r\nKd 0.7 0.7 0.7\r\n\r\nnewmtl wood\r\nKd 0.7 0.7 0.7\r\n\r\n"
         "newmtl wood_dark\r\nKd 0.7 0.7 0.7\r\n\r\n"},
        {"empty material",
         {noMaterial},
         "shed",
         "g plain\r\nusemtl default\r\n",
         "",
         "newmtl default\r\nKd 0.7 0.7 0.7\r\n\r\n"},
        {"name with spaces kept", {spaced}, "shed", "g left wall\r\n", "", "newmtl concrete\r\nKd 0.7 0.7 0.7\r\n\r\n"},
        {"dot in base name",
         {spaced},
         "barn.old",
         "mtllib barn.old.mtl\r\n",
         "",
         "newmtl concrete\r\nKd 0.7 0.7 0.7\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::string error;
        ASSERT_TRUE(writeObj(assetOf(c.meshes), dir.path(), c.name, error)) << error;
        // The extension is appended to the name, not swapped in, so "barn.old" gives barn.old.obj.
        std::string obj = readFile(dir / (c.name + ".obj"));
        if (!c.objWhole.empty()) {
            EXPECT_EQ(obj, c.objWhole);
        }
        if (!c.objHas.empty()) {
            EXPECT_NE(obj.find(c.objHas), std::string::npos) << obj;
        }
        // Every line of both files ends in CR LF.
        for (const std::string& text : {obj, readFile(dir / (c.name + ".mtl"))}) {
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '\n') {
                    ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
                }
            }
            // An empty file passes: without meshes there is no material to write.
            ASSERT_TRUE(text.empty() || text.back() == '\n');
        }
        // Tells an MTL that is there but empty from one that was never created.
        ASSERT_TRUE(fs::is_regular_file(dir / (c.name + ".mtl")));
        EXPECT_EQ(readFile(dir / (c.name + ".mtl")), c.mtl);
    }
}

// The folder and the name are both checked before the disk is touched. Backslashes and colons are
// refused although Linux allows them in names, and a ".." step is refused with either kind of
// slash. The name of 252 letters grows to 256 with its extension, one more than the 255 bytes
// Linux file systems commonly allow.
TEST(ObjWriter, RefusesUnsafeFoldersAndNamesBeforeCreatingAnything) {
    ScratchDir dir;
    struct Case {
        fs::path folder;
        std::string name;
    } cases[] = {
        {dir / "out", "a/b"},
        {dir / "out", "a\\b"},
        {dir / "out", "c:d"},
        {dir / "out", ""},
        {dir / "out\\..\\x", "m"},
        {dir / "out/../x", "m"},
        {fs::path(), "m"},
        // A control byte would name a file that the mtllib line cannot name.
        {dir / "out", "a\nv 9 9 9"},
        {dir / "out", "tab\t"},
        {dir / "out", "del\x7f"},
        {dir / "out", std::string(252, 'n')},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(writeObj(assetOf({triangleMesh("w", "m")}), c.folder, c.name, error)) << c.folder << c.name;
        EXPECT_EQ(error, "unsafe output path or name");
    }
    // A shared list of names that must be refused for the same reason as those above.
    for (const std::string& name : test::unplainNames()) {
        std::string error;
        EXPECT_FALSE(writeObj(assetOf({triangleMesh("w", "m")}), dir / "out", name, error)) << name;
        EXPECT_EQ(error, "unsafe output path or name") << name;
    }
    // Not even the folder "out" may appear, since the refusal comes before it would be created.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ObjWriter, WritingTwiceReplacesBothFiles) {
    ScratchDir dir;
    std::string error;
    // The first pair is the larger one, so leftovers of it would show if the second write did not
    // replace the whole content.
    ASSERT_TRUE(writeObj(assetOf({triangleMesh("first", "wood"), triangleMesh("x", "zinc")}), dir.path(), "a", error));
    ASSERT_TRUE(writeObj(assetOf({triangleMesh("second", "stone")}), dir.path(), "a", error));
    std::string obj = readFile(dir / "a.obj");
    EXPECT_EQ(obj.find("first"), std::string::npos);
    EXPECT_NE(obj.find("g second\r\n"), std::string::npos);
    // The materials of the first write are gone: the MTL is built anew, not added to.
    EXPECT_EQ(readFile(dir / "a.mtl"), "newmtl stone\r\nKd 0.7 0.7 0.7\r\n\r\n");
}

TEST(ObjWriter, FolderBelowARegularFileCannotBeCreated) {
    ScratchDir dir;
    test::writeFile(dir / "file", "x");
    const fs::path folder = dir / "file" / "out";
    std::string error;
    EXPECT_FALSE(writeObj(assetOf({triangleMesh("w", "m")}), folder, "a", error));
    // The end of the message is the system's own text for the error.
    EXPECT_EQ(error, "cannot create " + folder.string() + ": Not a directory");
}

TEST(ObjWriter, FailuresLeaveBothOldFilesOrNeither) {
    ScratchDir dir;
    std::string error;
    // A folder where the OBJ file should go is never replaced, and no MTL appears.
    fs::create_directories(dir / "a.obj");
    EXPECT_FALSE(writeObj(assetOf({triangleMesh("w", "m")}), dir.path(), "a", error));
    EXPECT_EQ(error, "cannot replace " + (dir / "a.obj").string() + ": is a folder");
    // The MTL target itself is free, so its absence shows that a bad OBJ target stops both files.
    EXPECT_FALSE(fs::exists(dir / "a.mtl"));

    // A link at a target is followed: a device at its end is never written, nor the MTL
    // beside it; a file there gets the new OBJ and the link stays.
    fs::create_symlink("/dev/full", dir / "b.obj");
    EXPECT_FALSE(writeObj(assetOf({triangleMesh("w", "m")}), dir.path(), "b", error));
    EXPECT_EQ(error, "cannot replace " + (dir / "b.obj").string() + ": not a regular file");
    EXPECT_FALSE(fs::exists(dir / "b.mtl"));
    // Removes the link itself and not the device it points to.
    fs::remove(dir / "b.obj");
    test::writeFile(dir / "b_real.obj", "old");
    // A relative link is resolved from the folder that holds it, so it leads to b_real.obj beside
    // it.
    fs::create_symlink("b_real.obj", dir / "b.obj");
    ASSERT_TRUE(writeObj(assetOf({triangleMesh("w", "m")}), dir.path(), "b", error)) << error;
    // The new text has to land in the file behind the link. Replacing the link with a regular file
    // would leave b_real.obj with its old content.
    EXPECT_TRUE(fs::is_symlink(dir / "b.obj"));
    EXPECT_NE(readFile(dir / "b_real.obj").find("f 1/1/1 2/2/2 3/3/3\r\n"), std::string::npos);

    // Writing fails part-way (the OBJ is larger than the limit, the MTL is not): the old
    // pair stays whole and no temporary file is left.
    test::writeFile(dir / "c.obj", "old obj");
    test::writeFile(dir / "c.mtl", "old mtl");
    // With these names the OBJ has 143 bytes and the MTL 28, so a limit of 100 stops the first and
    // lets the second through.
    EXPECT_TRUE(test::inChildWithFileSizeLimit(100, [&] {
        std::string childError;
        return !writeObj(assetOf({triangleMesh("w", "m")}), dir.path(), "c", childError) &&
               childError == "cannot write " + (dir / "c.obj").string() + ": File too large";
    }));
    EXPECT_EQ(readFile(dir / "c.obj"), "old obj");
    EXPECT_EQ(readFile(dir / "c.mtl"), "old mtl");
    // The count is what reveals a temporary file left behind; the content checks above would not
    // notice one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 6)
        << "a.obj, b.obj, b_real.obj, b.mtl, c.obj and c.mtl only";
}

TEST(ObjWriter, AnObjPastTheReadersLimitIsRefusedAndNeitherFileIsPutInPlace) {
    ScratchDir dir;
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    // Ties the writer's default to the reader's limit: a larger export could not be read back.
    EXPECT_EQ(kModelFileLimit, 256 * mib) << "what writeObj allows by default";
    // Some 2.7 MB of text, many times what the writer hands the file at once.
    const GeneratedAsset asset = assetOf(std::vector<Mesh>(20000, triangleMesh("w", "m")));
    std::string error;
    // A limit of 0 turns the size check off, which gives the true size to compare with.
    ASSERT_TRUE(writeObj(asset, dir / "whole", "a", error, 0)) << error;
    const std::uint64_t whole = fs::file_size(dir / "whole" / "a.obj");
    ASSERT_GT(whole, 2 * mib);
    // The size is rounded up to whole MiB, so a file one byte over 2 MiB is reported as 3 and the
    // message never shows a size equal to the limit it exceeds.
    const std::string refusal =
        "export too large for an OBJ reader (" + std::to_string((whole + mib - 1) / mib) + " MiB, limit 1 MiB)";
    // Refused by its whole size: an old pair keeps its bytes, a new folder is not left behind.
    test::writeFile(dir / "old" / "a.obj", "old obj");
    test::writeFile(dir / "old" / "a.mtl", "old mtl");
    EXPECT_FALSE(writeObj(asset, dir / "old", "a", error, mib));
    EXPECT_EQ(error, refusal);
    EXPECT_EQ(readFile(dir / "old" / "a.obj"), "old obj");
    EXPECT_EQ(readFile(dir / "old" / "a.mtl"), "old mtl");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "old"), fs::directory_iterator()), 2);
    // Two folder levels are missing here, and neither may remain after the refusal.
    EXPECT_FALSE(writeObj(asset, dir / "new" / "deep", "a", error, mib));
    EXPECT_EQ(error, refusal);
    EXPECT_FALSE(fs::exists(dir / "new"));
    // The refusal comes before the text is written anywhere: of the 2.7 MB, no more than the
    // test's own output reaches a write call.
    const std::uint64_t before = bytesWritten();
    EXPECT_FALSE(writeObj(asset, dir / "old", "a", error, mib));
    // Allows 64 KiB for other output of the process, far less than the export, so writing the text
    // to a temporary file first would fail this check.
    EXPECT_LT(bytesWritten() - before, 64u << 10);

    // A file of exactly the limit is written whole; one byte less refuses it. The second
    // asset has every number at its longest and every index of 10 digits, the most text a
    // statement takes, which the writer's bound must not fall short of.
    Mesh longest = triangleMesh("w", "m");
    // The smallest normal float, negated, takes 12 characters: a sign, six digits, a point and a
    // signed exponent.
    const float least = -std::numeric_limits<float>::min(); // "-1.17549e-38"
    for (Vec3& p : longest.positions) p = {least, least, least};
    for (Vec2& t : longest.uvs) t = {least, least};
    for (Vec3& n : longest.normals) n = {least, least, least};
    // Ten digits each, and still ten after the second mesh adds its offset: 4000000002 + 3 + 1 =
    // 4000000006 is below 2^32. They point at no vertex, which does not matter because this asset
    // is never read back.
    longest.indices = {4000000000u, 4000000001u, 4000000002u};
    // The asset of longest texts must come last, because the checks after the loop look at the
    // file it leaves in "sized".
    for (const GeneratedAsset& edge : {asset, assetOf({longest, longest})}) {
        ASSERT_TRUE(writeObj(edge, dir / "sized", "a", error, 0)) << error;
        const std::string text = readFile(dir / "sized" / "a.obj");
        // The limit equals the size, so an estimate that came out even one byte high would refuse
        // this write.
        ASSERT_TRUE(writeObj(edge, dir / "edge", "a", error, text.size())) << error;
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
        EXPECT_TRUE(readFile(dir / "edge" / "a.obj") == text);
        // Uses the new name "b", because a.obj is already there from the write above and would
        // prove nothing.
        EXPECT_FALSE(writeObj(edge, dir / "edge", "b", error, text.size() - 1));
        EXPECT_FALSE(fs::exists(dir / "edge" / "b.obj"));
    }
    EXPECT_NE(readFile(dir / "sized" / "a.obj").find("f 4000000001/4000000001/4000000001 "), std::string::npos);
    EXPECT_NE(readFile(dir / "sized" / "a.obj").find("v -1.17549e-38 -1.17549e-38 -1.17549e-38\r\n"),
              std::string::npos);
}

TEST(ObjWriter, ControlBytesInNamesBecomeUnderscores) {
    // Written as it is, the line feed would end the g line and make "v 9 9 9" a vertex statement,
    // shifting the numbers of all vertices after it.
    Mesh m = triangleMesh("wall\nv 9 9 9", "con\rcrete\t\x7f");
    const std::string text = groupText(m);
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // these lines.
    EXPECT_EQ(text.rfind("g wall_v 9 9 9\r\nusemtl con_crete__\r\nv 0 0 0\r\n", 0), 0u) << text;
    // The last two bytes are an accented letter in UTF-8. They are negative where char is signed,
    // so a plain "less than 0x20" test would wrongly take them for control bytes.
    Mesh plain = triangleMesh("left wall \xc3\xa9", "concrete");
    EXPECT_EQ(groupText(plain).rfind("g left wall \xc3\xa9\r\nusemtl concrete\r\n", 0), 0u);

    // The file name itself must be plain: the mtllib line names the file as it is.
    ScratchDir dir;
    std::string error;
    EXPECT_FALSE(writeObj(assetOf({m}), dir.path(), "x\ty", error));
    EXPECT_EQ(error, "unsafe output path or name");
    // The two material names differ in one control byte and become the same text, con_crete__.
    // Duplicates therefore have to be dropped after the replacement, or the MTL would list it
    // twice.
    ASSERT_TRUE(writeObj(assetOf({m, triangleMesh("b", "con\ncrete\t\x7f")}), dir.path(), "x y", error)) << error;
    const std::string obj = readFile(dir / "x y.obj");
    EXPECT_NE(obj.find("mtllib x y.mtl\r\n"), std::string::npos);
    EXPECT_EQ(readFile(dir / "x y.mtl"), "newmtl con_crete__\r\nKd 0.7 0.7 0.7\r\n\r\n"); // one entry
    std::vector<Mesh> back;
    ASSERT_TRUE(readObj((dir / "x y.obj").string(), back, error, 100)) << error;
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].positions.size(), 3u) << "no vertex was injected";
}

// A uv or normal number in a face must point at a line that was written, so the face form follows
// what the mesh has: 1/1/1, 1//1, 1/1 or plain 1.
TEST(ObjWriter, MeshesWithoutUvsOrNormalsReferOnlyToWrittenLines) {
    Mesh noUvs = triangleMesh("a", "m");
    noUvs.uvs.clear();
    Mesh bare = triangleMesh("b", "m");
    bare.uvs.clear();
    bare.normals.clear();
    Mesh noNormals = triangleMesh("c", "m");
    // Two normals for three positions cannot be matched up, so the mesh counts as having none.
    noNormals.normals.resize(2); // a count that matches nothing is left out too

    EXPECT_EQ(groupText(noUvs).find("vt "), std::string::npos);
    EXPECT_NE(groupText(noUvs).find("f 1//1 2//2 3//3\r\n"), std::string::npos);
    EXPECT_EQ(groupText(bare).find("vn "), std::string::npos);
    EXPECT_NE(groupText(bare).find("f 1 2 3\r\n"), std::string::npos);
    EXPECT_EQ(groupText(noNormals).find("vn "), std::string::npos);
    EXPECT_NE(groupText(noNormals).find("f 1/1 2/2 3/3\r\n"), std::string::npos);

    for (const Mesh& m : {noUvs, bare, noNormals}) {
        ScratchDir dir;
        std::string error;
        // The full mesh comes first, so the position numbers of the second start at 4 while its
        // missing kinds have no numbers at all.
        ASSERT_TRUE(writeObj(assetOf({triangleMesh("first", "m"), m}), dir.path(), "x", error));
        std::vector<Mesh> back;
        ASSERT_TRUE(readObj((dir / "x.obj").string(), back, error, 100)) << error;
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[1].name, m.name);
        ASSERT_EQ(back[1].positions.size(), 3u);
        // Indices start at 0 again in each mesh that is read, whatever numbers the file used.
        EXPECT_EQ(back[1].indices, (std::vector<std::uint32_t>{0, 1, 2}));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(back[1].positions[i].x, m.positions[i].x);
            EXPECT_EQ(back[1].positions[i].y, m.positions[i].y);
            EXPECT_EQ(back[1].positions[i].z, m.positions[i].z);
        }
    }

    // The other way round: a mesh with everything after one that lacks some. Each kind
    // is numbered on its own, so the later faces point at their own lines.
    Mesh full = triangleMesh("full", "m");
    // Values the first mesh does not have, so a face that points at the wrong line gives a visibly
    // different result.
    full.positions[2] = {0.0f, 2.0f, 0.0f};
    full.uvs[1] = {0.5f, 0.25f};
    full.normals[0] = {1.0f, 0.0f, 0.0f};
    for (const Mesh& m : {noUvs, bare, noNormals}) {
        ScratchDir dir;
        std::string error;
        ASSERT_TRUE(writeObj(assetOf({m, full}), dir.path(), "y", error));
        const std::string obj = readFile(dir / "y.obj");
        // Only lines that were written move a counter. After the mesh without uvs the first corner
        // of the full mesh is 4/1/4, after the bare one 4/1/1, and after the one whose normals
        // were left out 4/4/1.
        const std::string uv = m.uvs.size() == 3 ? "4" : "1", normal = m.normals.size() == 3 ? "4" : "1";
        EXPECT_NE(obj.find("f 4/" + uv + "/" + normal + " "), std::string::npos) << obj;
        std::vector<Mesh> back;
        ASSERT_TRUE(readObj((dir / "y.obj").string(), back, error, 100)) << error;
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[1].positions[2].y, 2.0f);
        ASSERT_EQ(back[1].uvs.size(), 3u);
        // Reading back confirms that the numbers reach the full mesh's own uv and normal lines,
        // not merely that they look right in the text.
        EXPECT_EQ(back[1].uvs[1].u, 0.5f);
        EXPECT_EQ(back[1].uvs[1].v, 0.25f);
        ASSERT_EQ(back[1].normals.size(), 3u);
        EXPECT_EQ(back[1].normals[0].x, 1.0f);
    }
}

} // namespace
} // namespace twk
