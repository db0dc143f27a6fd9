/*
 * Writes small in-memory assets as FS25 stages into a scratch folder and reads the files back,
 * comparing the manifest as exact text and failures by their error text. Several failing calls are
 * also checked for what they leave on disk, so the order of checks and writes matters as much as
 * the result. The next-steps tests use no files: they compare the returned text for an empty and
 * for a filled tool environment, and for different item kinds.
 */
#include "export/Fs25Stage.h"

#include "core/Json.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using twk::test::readFile;

// The three vertices are shared by all triangles: a count of 1000 gives 3000 indices but still 3
// positions, so a triangle count has to come from the indices. The arguments are the box's two
// corners as long as each first coordinate is the smaller one.
twk::Mesh triangles(std::size_t count, float x0, float y0, float z0, float x1, float y1, float z1) {
    twk::Mesh m;
    m.positions = {{x0, y0, z0}, {x1, y1, z1}, {x0, y1, z1}};
    for (std::size_t i = 0; i < count; ++i) m.indices.insert(m.indices.end(), {0u, 1u, 2u});
    return m;
}

// The first LOD has a box of its own, from (-4.5, 0, -5.5) to (4.5, 5.0718, 5.5), while the other
// meshes stay within the unit cube. The expected bounds can therefore only appear if that LOD was
// measured.
twk::GeneratedAsset smallAsset() {
    twk::GeneratedAsset a;
    twk::Mesh wall = triangles(1, 0, 0, 0, 1, 1, 1);
    wall.name = "wall";
    wall.material = "wall";
    a.meshes.push_back(wall);
    a.collision = triangles(1, 0, 0, 0, 1, 1, 1);
    a.collision.name = a.collision.material = "collision";
    a.lods = {triangles(1000, -4.5f, 0, -5.5f, 4.5f, 5.0718f, 5.5f), triangles(400, 0, 0, 0, 1, 1, 1),
              triangles(12, 0, 0, 0, 1, 1, 1)};
    return a;
}

} // namespace

TEST(Fs25Stage, WritesObjCollisionAndManifest) {
    twk::test::ScratchDir d;
    std::string error;
    ASSERT_TRUE(twk::writeFs25Stage(smallAsset(), d / "s", "g", false, error)) << error;
    for (const char* f : {"g.obj", "g.mtl", "g_collision.obj", "g_collision.mtl", "g_fs25.json"})
        EXPECT_TRUE(fs::is_regular_file(d / "s" / f)) << f;
    // Key order, indent, CRLF endings and the final line break are all part of the expected text.
    // The triangle counts follow the order of the LOD list.
    EXPECT_EQ(readFile(d / "s/g_fs25.json"),
              "{\r\n"
              "  \"target\": \"fs25\",\r\n"
              "  \"stage\": \"intermediate\",\r\n"
              "  \"units\": \"metres\",\r\n"
              "  \"upAxis\": \"Y\",\r\n"
              "  \"mesh\": \"g.obj\",\r\n"
              "  \"collision\": \"g_collision.obj\",\r\n"
              "  \"lodTriangles\": [1000, 400, 12],\r\n"
              "  \"bounds\": {\"min\": [-4.5, 0, -5.5], \"max\": [4.5, 5.0718, 5.5]},\r\n"
              "  \"next\": \"Import OBJ into Blender, export with the GIANTS I3D exporter, then author placeable "
              "XML.\"\r\n"
              "}\r\n");
    EXPECT_NE(readFile(d / "s/g.obj").find("g wall"), std::string::npos);
    EXPECT_NE(readFile(d / "s/g_collision.obj").find("collision"), std::string::npos);
    EXPECT_EQ(readFile(d / "s/g_collision.obj").find("wall"), std::string::npos);

    // no LOD meshes: an empty list and zero bounds; small and large numbers in the stream form
    twk::GeneratedAsset bare = smallAsset();
    // The wall and collision meshes remain, with boxes from 0 to 1, so zero bounds show that the
    // box is taken from the LODs alone.
    bare.lods.clear();
    ASSERT_TRUE(twk::writeFs25Stage(bare, d / "b", "g", false, error)) << error;
    auto lines = twk::test::lines(readFile(d / "b/g_fs25.json"));
    // The split is at the line feed and keeps the carriage return, hence the \r in the expected
    // rows. The count is asserted first because rows 7 and 8 are read by index.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[7], "  \"lodTriangles\": [],\r");
    EXPECT_EQ(lines[8], "  \"bounds\": {\"min\": [0, 0, 0], \"max\": [0, 0, 0]},\r");
    // Numbers get six significant digits: -1234567 becomes -1.23457e+06, while 100000 stays plain
    // because its exponent, 5, is still below 6.
    bare.lods = {triangles(1, 0.0000001f, -1234567.0f, 1.5f, 100000.0f, 1e20f, 2.25f)};
    ASSERT_TRUE(twk::writeFs25Stage(bare, d / "n", "g", false, error)) << error;
    lines = twk::test::lines(readFile(d / "n/g_fs25.json"));
    EXPECT_EQ(lines[8], "  \"bounds\": {\"min\": [1e-07, -1.23457e+06, 1.5], \"max\": [100000, 1e+20, 2.25]},\r");
}

TEST(Fs25Stage, RefusesToOverwriteAndReplacesWhenAllowed) {
    twk::test::ScratchDir d;
    std::string error;
    ASSERT_TRUE(twk::writeFs25Stage(smallAsset(), d.path(), "g", false, error)) << error;
    const std::string obj = readFile(d / "g.obj"), json = readFile(d / "g_fs25.json");

    twk::GeneratedAsset other = smallAsset();
    other.meshes[0].name = "roof";
    // Without the 12-triangle LOD the manifest would list [1000, 400], so a write that got past
    // the refusal would show up as changed text.
    other.lods.pop_back();
    EXPECT_FALSE(twk::writeFs25Stage(other, d.path(), "g", false, error));
    EXPECT_EQ(error, "output exists; refusing to overwrite without --overwrite");
    EXPECT_EQ(readFile(d / "g.obj"), obj);
    EXPECT_EQ(readFile(d / "g_fs25.json"), json);

    // only name.obj is tested: a leftover manifest or collision file is replaced
    fs::remove(d / "g.obj");
    ASSERT_TRUE(twk::writeFs25Stage(other, d.path(), "g", false, error)) << error;
    EXPECT_NE(readFile(d / "g_fs25.json"), json);

    // Going back to the first asset must restore the first bytes: equal input gives equal files,
    // and nothing of the other asset survives.
    ASSERT_TRUE(twk::writeFs25Stage(smallAsset(), d.path(), "g", true, error)) << error;
    EXPECT_EQ(readFile(d / "g.obj"), obj);
    EXPECT_EQ(readFile(d / "g_fs25.json"), json);
}

TEST(Fs25Stage, FailuresAndTheirTexts) {
    twk::test::ScratchDir d;
    std::string error;
    // Overwrite is true, so an existing file cannot be the reason for the refusal. The path a/../b
    // would lead back into the scratch folder and is still refused: the .. component itself
    // counts, not the place it leads to.
    for (const fs::path& bad : {fs::path(), d / "a/../b", fs::path("..")}) {
        EXPECT_FALSE(twk::writeFs25Stage(smallAsset(), bad, "g", true, error));
        EXPECT_EQ(error, "unsafe output path");
    }
    EXPECT_TRUE(fs::is_empty(d.path()));

    // the OBJ writer's own text passes through
    twk::test::writeFile(d / "file", "x");
    EXPECT_FALSE(twk::writeFs25Stage(smallAsset(), d / "file", "g", true, error));
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(error.rfind("cannot create ", 0), 0u) << error;

    // a folder where the manifest goes: no file of the stage is written
    twk::test::makeDirs(d / "m/g_fs25.json");
    // The manifest's place must be checked before the OBJ files are written. Otherwise the call
    // would fail with g.obj already there, and that file would block the next call without
    // overwrite.
    EXPECT_FALSE(twk::writeFs25Stage(smallAsset(), d / "m", "g", false, error));
    EXPECT_EQ(error, "cannot replace manifest: is a folder");
    EXPECT_FALSE(fs::exists(d / "m/g.obj"));
    EXPECT_FALSE(fs::exists(d / "m/g_collision.obj"));
}

TEST(Fs25Stage, ManifestStaysJsonForAnyName) {
    twk::test::ScratchDir d;
    std::string error;
    ASSERT_TRUE(twk::writeFs25Stage(smallAsset(), d.path(), "g x\"y", false, error)) << error;
    twk::JsonValue v;
    // The quote has to be escaped inside the manifest but stays as it is in the file names, so
    // parsing must give back the plain names.
    ASSERT_TRUE(twk::parseJson(readFile(d / "g x\"y_fs25.json"), v, error)) << error;
    EXPECT_EQ(v.getString("mesh"), "g x\"y.obj");
    EXPECT_EQ(v.getString("collision"), "g x\"y_collision.obj");
    // A control byte would name files the manifest could not name as written.
    EXPECT_FALSE(twk::writeFs25Stage(smallAsset(), d / "t", "g\tx", false, error));
    EXPECT_EQ(error, "unsafe output path or name");
    EXPECT_FALSE(fs::exists(d / "t"));
}

TEST(Fs25NextSteps, TextForPlaceableAndTrailer) {
    twk::Fs25Item item;
    // The kind keeps its default, which the heading shows as placeable.
    item.name = "g";
    const std::string text = twk::fs25NextStepsText(item, twk::Fs25Environment{});
    const auto lines = twk::test::lines(text);
    ASSERT_EQ(lines.size(), 26u);
    // With 26 line feeds for 26 lines, the last line is closed too.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 26);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const std::string head =
        "FS25 next steps for 'g' (placeable)\n"
        "=====================================================\n"
        "\n"
        "Tarnwick cannot write a GIANTS .i3d: that file (and its .i3d.shapes) comes only from the GIANTS tools.\n"
        "What was prepared for you:\n"
        "  * g.glb      meshes + LOD + collision + the helper nodes the XML refers to (empties named like the "
        "i3dMapping ids)\n"
        "  * g.obj/.mtl  same geometry as OBJ (if you exported OBJ)\n"
        "  * placeables/g/g.xml   placeable template (valid against the game's XSD when the install was found)\n"
        "\n"
        "Steps:\n"
        "  1. Install Blender and the GIANTS I3D exporter add-on (or use GIANTS Editor), from ";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(lines[1], std::string(53, '='));
    EXPECT_GT(lines[10].size(), head.size() - head.rfind('\n') - 1); // an address follows "from "
    const std::string tail =
        "  2. Import g.glb into Blender (File > Import > glTF). Keep the empties and their names: the XML "
        "addresses them by index path\n"
        "     (clearAreas first, then levelAreas, indoorAreas, testAreas, tipOcclusionUpdateAreas for a placeable; "
        "attacherJoint, wheelLeft, wheelRight for a trailer).\n"
        "  3. Assign GIANTS materials/shaders, set collision flags and LOD distances with the GIANTS tools, then "
        "export g.i3d next to the XML.\n"
        "  4. Run:  Tarnwick.CLI fs25 check <the xml> --mod-root <your mod folder>\n"
        "     It validates the XML against the game's schema and confirms every i3dMapping path exists in your "
        "exported .i3d.\n"
        "     If a path is wrong, fix the XML (or the node order in Blender) until the check passes.\n"
        "  5. Add the store image (g.png 256x256 or similar), register the item in your mod's modDesc.xml, and "
        "test in the game.\n"
        "\n"
        "Detected tools on this PC:\n"
        "  FS25:                    not found\n"
        "  GIANTS Editor:           not found (download from the GIANTS Developer Network)\n"
        "  GIANTS Blender exporter: not found\n"
        "\n"
        "Verified with GIANTS Blender exporter 10.0.2: it writes siblings sorted by name, and the helper groups "
        "are numbered (01_, 02_ ...) so they come first.\n"
        "Not verified: the in-game behaviour of the template.\n";
    // Guards the unsigned subtraction below: with a shorter text it would wrap around and substr
    // would throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

    twk::Fs25Environment env;
    env.gameDir = "D/fs";
    env.gameVersion = "1.2.0.0";
    env.giantsEditor = "D/GE.exe";
    env.blenderExporter = "H/.config/blender/4.2/scripts/addons/io_export_i3d";
    item.kind = "trailer";
    item.name = "tr";
    auto t = twk::test::lines(twk::fs25NextStepsText(item, env));
    EXPECT_EQ(t[0], "FS25 next steps for 'tr' (trailer)");
    EXPECT_EQ(t[7],
              "  * vehicles/tr/tr.xml   vehicle template (valid against the game's XSD when the install was found)");
    EXPECT_EQ(t[20], "  FS25:                    D/fs  (version 1.2.0.0)");
    EXPECT_EQ(t[21], "  GIANTS Editor:           D/GE.exe");
    EXPECT_EQ(t[22], "  GIANTS Blender exporter: H/.config/blender/4.2/scripts/addons/io_export_i3d");

    // An empty version does not turn the game into "not found"; the folder is still shown. The
    // kind is matched by exact case: "Trailer" is repeated in the heading but gets the placeable
    // template.
    env.gameVersion = "";
    item.kind = "Trailer";
    t = twk::test::lines(twk::fs25NextStepsText(item, env));
    EXPECT_EQ(t[0], "FS25 next steps for 'tr' (Trailer)");
    EXPECT_EQ(t[7].substr(0, 40), "  * placeables/tr/tr.xml   placeable tem");
    EXPECT_EQ(t[20], "  FS25:                    D/fs  (version )");
}
