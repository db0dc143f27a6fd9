/*
 * Runs whole FS25 exports into a scratch folder and checks what comes back: the status, file list
 * and issues of the result, and the glTF, XML, OBJ and text files on disk. The Fs25Export fixture
 * supplies a controlled environment and a base request from fs25(); a test changes fields on that
 * request, calls exportForEngine and reads the output through the JSON helpers at the top. One
 * test stops earlier and inspects the scene from buildExportScene. Some tests reuse a request or
 * an output folder from run to run, so the order of their steps matters: files left by one run can
 * make the next one refuse.
 */
#include "export/EngineExport.h"
#include "export/EngineProfiles.h"
#include "export/Fs25Item.h"
#include "export/SceneAssembly.h"

#include "tests/export/ExportTestSupport.h"
#include "tests/export/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using twk::test::makeDirs;
using twk::test::readFile;
using twk::test::ScopedEnv;
using twk::test::writeFile;

using twk::test::issueTexts;
using twk::test::pathsUnder;

// Every regular file below dir, relative, sorted.
Lines filesBelow(const fs::path& dir) {
    Lines out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
    // Directory iteration has no specified order, so the list is sorted before it can be compared
    // with a literal one.
    std::sort(out.begin(), out.end());
    return out;
}

// Returns the first node with this name, as a reference into gltf, so the parsed document has to
// outlive the result. A missing name records a test failure without stopping the test and falls
// back to the first node, which means the document must hold at least one node.
const twk::JsonValue& gltfNode(const twk::JsonValue& gltf, const std::string& name) {
    for (const twk::JsonValue& n : gltf.find("nodes")->items)
        if (n.getString("name") == name) return n;
    ADD_FAILURE() << "no node " << name;
    return gltf.find("nodes")->items.front();
}

// glTF stores children as indices into the top-level nodes array, so each index is resolved there
// to get its name. The stored order is kept, because the mapping paths in the XML count children
// by position. A node without a children entry gives an empty list.
Lines childNames(const twk::JsonValue& gltf, const std::string& name) {
    Lines out;
    const twk::JsonValue* children = gltfNode(gltf, name).find("children");
    if (children)
        for (const twk::JsonValue& c : children->items)
            out.push_back(gltf.find("nodes")->items[static_cast<std::size_t>(c.number)].getString("name"));
    return out;
}

// The values are relative to the parent node, as glTF stores them. A node with no translation
// entry gives an empty list, not three zeros, and expectNear rejects that by its size check.
std::vector<float> translation(const twk::JsonValue& gltf, const std::string& name) {
    std::vector<float> out;
    if (const twk::JsonValue* t = gltfNode(gltf, name).find("translation"))
        for (const twk::JsonValue& v : t->items) out.push_back(static_cast<float>(v.number));
    return out;
}

// The ASSERT on the size protects the indexing below it, but it leaves just this helper; the
// calling test runs on. The tolerance of 0.001 lets expected values be written with three
// decimals, such as 5.072 for a garage top of 5.0718.
void expectNear(const twk::JsonValue& gltf, const std::string& name, float x, float y, float z) {
    const std::vector<float> t = translation(gltf, name);
    ASSERT_EQ(t.size(), 3u) << name;
    EXPECT_NEAR(t[0], x, 0.001f) << name;
    EXPECT_NEAR(t[1], y, 0.001f) << name;
    EXPECT_NEAR(t[2], z, 0.001f) << name;
}

// The leading digit is part of the text that issueTexts yields. In these tests a run with a "1"
// issue still succeeds, while the schema mismatch that makes a run fail is listed with a "2".
const char* kNoInstall = "1 FS25 install not found: XML was not validated against the game's schema";

// A user with an empty HOME and none of the variables that steer discovery.
class Fs25Export : public ::testing::Test {
protected:
    // Must stay the first member: members are initialized in declaration order, and the
    // initializer of h already uses d.
    twk::test::ScratchDir d;
    ScopedEnv h{"HOME", (d / "home").string()};
    // A null value stands for a variable that is not set, in contrast to one set to an empty
    // string. Tests that need a tool to be found declare their own ScopedEnv for the same name
    // later on.
    ScopedEnv a{"APPDATA", nullptr};
    ScopedEnv x{"XDG_CONFIG_HOME", nullptr};
    ScopedEnv xd{"XDG_DOCUMENTS_DIR", nullptr};
    ScopedEnv w{"WINEPREFIX", nullptr};
    ScopedEnv f{"TWK_FS25_DIR", nullptr};
    ScopedEnv g{"TWK_GIANTS_EDITOR", nullptr};
    const twk::GeneratedAsset garage = twk::test::presetAsset("garage");

    // HOME already names this folder when the fixture is constructed, but the folder itself is
    // created here, before the test body runs.
    void SetUp() override { makeDirs(d / "home"); }

    // Sets the fields the tests here share and leaves kind, format, price, scale and overwrite at
    // their defaults. Those defaults give a placeable exported as glb, with existing output
    // refused.
    twk::ExportRequest fs25(const fs::path& dir, const std::string& name) const {
        twk::ExportRequest r;
        r.engine = "fs25";
        r.outputDir = dir;
        r.name = name;
        r.device = twk::ComputeMode::Cpu;
        return r;
    }

    // D/fs: data/, VERSION 1.2.0.0 and our own schemas.
    fs::path makeInstall(const std::string& placeableXsd = "") {
        // Builds the least that discovery accepts as a game install in these tests: a data folder,
        // a VERSION file and the two schemas. An empty placeableXsd copies the test schema, other
        // text is written in its place. copy_file throws when the target exists, so call this once
        // per test.
        const fs::path fsDir = d / "fs";
        makeDirs(fsDir / "data");
        const fs::path schema = fsDir / "shared/xml/schema";
        makeDirs(schema);
        const fs::path data(TWK_TEST_DATA_DIR);
        if (placeableXsd.empty())
            fs::copy_file(data / "fs25/schema/placeable.xsd", schema / "placeable.xsd");
        else
            writeFile(schema / "placeable.xsd", placeableXsd);
        fs::copy_file(data / "fs25/schema/vehicle.xsd", schema / "vehicle.xsd");
        // The version in the "valid against" issue and in the next-steps file is expected to be
        // this text.
        writeFile(fsDir / "VERSION", "1.2.0.0");
        return fsDir;
    }
};

} // namespace

TEST_F(Fs25Export, PlaceableGlbXmlAndNextSteps) {
    const fs::path out = d / "f";
    twk::ExportRequest r = fs25(out, "g");
    r.title = "A&B";
    r.price = 999;
    const twk::ExportResult result = twk::exportForEngine(garage, r);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.format, "glb");
    EXPECT_EQ(result.files, pathsUnder(out, {"g.glb", "placeables/g/g.xml", "FS25_NEXT_STEPS.txt"}));
    EXPECT_EQ(filesBelow(out), (Lines{"FS25_NEXT_STEPS.txt", "g.glb", "placeables/g/g.xml"}));
    // Without an install the schema check turns into a warning, and so does the missing i3d, which
    // the export does not produce itself. Neither stops the run from being ok.
    EXPECT_EQ(
        issueTexts(result.issues),
        (Lines{"0 216 triangles, 32 nodes, 7 materials", "0 root element <placeable> type=simplePlaceable", kNoInstall,
               "1 i3d not found (" + (out / "placeables/g/g.i3d").string() +
                   "): create it with the GIANTS tools; i3dMapping paths were not verified",
               "0 glTF valid: 216 triangles, 7 materials, 0 textures"}));

    // the XML is the placeable template for the scene's mappings
    const std::string xml = readFile(out / "placeables/g/g.xml");
    const auto lines = twk::test::lines(xml);
    // Seventy-four entries together with 74 newline characters show that the last line is
    // terminated too.
    ASSERT_EQ(lines.size(), 74u);
    EXPECT_EQ(std::count(xml.begin(), xml.end(), '\n'), 74);
    // Indices into lines are zero-based, so lines[5] is the sixth line of the XML. The title
    // replaces the name here, and its ampersand has to be escaped.
    EXPECT_EQ(lines[5], "        <name>A&amp;B</name>");
    EXPECT_EQ(lines[6], "        <image>placeables/g/store_g.png</image>");
    EXPECT_EQ(lines[7], "        <price>999</price>");
    // The upkeep is a thousandth of the price in whole numbers with a floor of 1: 999 / 1000 gives
    // 0, which is raised to 1.
    EXPECT_EQ(lines[8], "        <dailyUpkeep>1</dailyUpkeep>");
    EXPECT_EQ(lines[13], "        <category>sheds</category>");
    EXPECT_EQ(lines[17], "            <tab>sheds</tab>");
    EXPECT_EQ(lines[22], "        <filename>placeables/g/g.i3d</filename>");
    // The thirteen mappings fill entries 59 to 71, followed by the two closing tags. In a path,
    // the number after ">" picks a child of the root and each "|" goes one level deeper, so
    // "0>4|0|0" is the fifth group, its first child and that node's first child.
    EXPECT_EQ(lines[59], "        <i3dMapping id=\"clearAreaStart01\" node=\"0>0|0\" />");
    EXPECT_EQ(lines[71], "        <i3dMapping id=\"tipOcclusionUpdateAreaEnd01\" node=\"0>4|0|0\" />");
    // Rebuilds the XML without the exporter. The item keeps zero bounds and the text still
    // matches, because a placeable's XML holds node names and index paths but no measurements. A
    // bare root at index 0 is enough for the helper nodes to be attached.
    twk::Fs25Item item;
    item.name = "g";
    item.title = "A&B";
    item.price = 999;
    twk::ExportScene helpers;
    helpers.addNode("g", -1);
    EXPECT_EQ(xml, twk::fs25ItemXml(item, twk::addFs25HelperNodes(helpers, 0, item), "placeables/g"));

    // the helper nodes come first under the root
    const twk::JsonValue gltf = twk::test::glbJson(out / "g.glb");
    // The order is a contract with the XML: the mapping paths number the root's children from 0,
    // so a LOD or collision node placed before the five groups would shift every path.
    EXPECT_EQ(childNames(gltf, "g"),
              (Lines{"01_clearAreas", "02_levelAreas", "03_indoorAreas", "04_testAreas", "05_tipOcclusionUpdateAreas",
                     "g_LOD0", "g_LOD1", "g_LOD2", "g_collision"}));
    // The garage spans x -4.5 to 4.5 and z -5.5 to 5.5. The clear area adds 0.5 on each side,
    // which puts its start at (-5, 0, -6). The width node is a child of the start node, so it
    // holds an offset, 9 + 1 = 10, and no absolute position.
    expectNear(gltf, "clearAreaStart01", -5, 0, -6);
    EXPECT_EQ(childNames(gltf, "clearAreaStart01"), (Lines{"clearAreaWidth01", "clearAreaHeight01"}));
    expectNear(gltf, "clearAreaWidth01", 10, 0, 0);
    expectNear(gltf, "clearAreaHeight01", 0, 0, 12);
    // The level area adds 1 on each side, 9 + 2 = 11, while the indoor area is drawn in by 0.3 on
    // each side, 9 - 0.6 = 8.4.
    expectNear(gltf, "levelAreaWidth01", 11, 0, 0);
    expectNear(gltf, "indoorAreaWidth01", 8.4f, 0, 0);
    // Both end nodes are offsets from their start nodes. The test area rises 0.5 above the top,
    // 5.0718 + 0.5, and the tip occlusion area stops at the top itself.
    expectNear(gltf, "testAreaEnd01", 10, 5.572f, 12);
    expectNear(gltf, "tipOcclusionUpdateAreaEnd01", 10, 5.072f, 12);

    const Lines steps = twk::test::lines(readFile(out / "FS25_NEXT_STEPS.txt"));
    ASSERT_EQ(steps.size(), 26u);
    EXPECT_EQ(steps[0], "FS25 next steps for 'g' (placeable)");
    EXPECT_EQ(steps[14], "  4. Run:  Tarnwick.CLI fs25 check <the xml> --mod-root <your mod folder>");
    EXPECT_EQ(steps[20], "  FS25:                    not found");
    EXPECT_EQ(steps[21], "  GIANTS Editor:           not found (download from the GIANTS Developer Network)");
    EXPECT_EQ(steps[22], "  GIANTS Blender exporter: not found");
}

TEST_F(Fs25Export, FoundToolsAndTheGamesSchema) {
    const fs::path fsDir = makeInstall();
    // An empty file is enough for the editor to be reported as found; it is located by its path
    // and not run.
    writeFile(d / "GE.exe", "");
    // With XDG_CONFIG_HOME unset, the Blender add-on is looked up below HOME in .config, and an
    // empty folder of this name counts as found.
    const fs::path addon = d / "home/.config/blender/4.2/scripts/addons/io_export_i3d";
    makeDirs(addon);
    ScopedEnv game{"TWK_FS25_DIR", fsDir.string()};
    ScopedEnv editor{"TWK_GIANTS_EDITOR", (d / "GE.exe").string()};

    const fs::path out = d / "f";
    twk::ExportRequest r = fs25(out, "g");
    r.title = "A&B";
    r.price = 999;
    twk::ExportResult result = twk::exportForEngine(garage, r);
    ASSERT_TRUE(result.ok) << result.error << "\n" << ::testing::PrintToString(issueTexts(result.issues));
    ASSERT_EQ(result.issues.size(), 5u);
    // With an install present, this entry takes the place of the "install not found" warning, so
    // the number of issues stays at five.
    EXPECT_EQ(issueTexts(result.issues)[2], "0 valid against placeable.xsd (FS25 1.2.0.0)");
    const Lines steps = twk::test::lines(readFile(out / "FS25_NEXT_STEPS.txt"));
    EXPECT_EQ(steps[20], "  FS25:                    " + fsDir.string() + "  (version 1.2.0.0)");
    EXPECT_EQ(steps[21], "  GIANTS Editor:           " + (d / "GE.exe").string());
    EXPECT_EQ(steps[22], "  GIANTS Blender exporter: " + addon.string());

    // the trailer template passes the vehicle schema
    twk::ExportRequest t = fs25(d / "t", "tr");
    // The kind selects the XML template and the schema it is checked against.
    t.kind = "trailer";
    result = twk::exportForEngine(twk::test::presetAsset("service-trailer"), t);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(issueTexts(result.issues)[2], "0 valid against vehicle.xsd (FS25 1.2.0.0)");

    // an install whose schema caps the price at 5000: the default price fails, every file stays
    std::string capped = readFile(fs::path(TWK_TEST_DATA_DIR) / "fs25/schema/placeable.xsd");
    const std::string intPrice = "<xs:element name=\"price\" type=\"xs:int\"/>";
    // The replacement depends on this exact text being in the schema file. Without the check, a
    // reworded schema would make replace throw on npos instead of giving a readable failure.
    ASSERT_NE(capped.find(intPrice), std::string::npos);
    capped.replace(capped.find(intPrice), intPrice.size(),
                   "<xs:element name=\"price\"><xs:simpleType><xs:restriction base=\"xs:int\">"
                   "<xs:maxInclusive value=\"5000\"/></xs:restriction></xs:simpleType></xs:element>");
    // The environment still points at fsDir, so the next export reads this schema in place of the
    // one copied by makeInstall.
    writeFile(fsDir / "shared/xml/schema/placeable.xsd", capped);
    const fs::path out2 = d / "c";
    result = twk::exportForEngine(garage, fs25(out2, "g"));
    // Validation comes after writing, so a failed result still lists its files and leaves them on
    // disk for inspection.
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "exported file failed validation");
    EXPECT_EQ(result.files, pathsUnder(out2, {"g.glb", "placeables/g/g.xml", "FS25_NEXT_STEPS.txt"}));
    for (const fs::path& p : result.files) EXPECT_TRUE(fs::is_regular_file(p)) << p;
    const std::string message =
        twk::test::xmllintMessage(fsDir / "shared/xml/schema/placeable.xsd", out2 / "placeables/g/g.xml", 8);
    ASSERT_FALSE(message.empty());
    const Lines issues = issueTexts(result.issues);
    EXPECT_NE(std::find(issues.begin(), issues.end(), "2 FS25 XML: does not match placeable.xsd: line 8: " + message),
              issues.end());
}

TEST_F(Fs25Export, TrailerHelpersFromItsAttachmentParts) {
    const fs::path out = d / "t";
    twk::ExportRequest r = fs25(out, "tr");
    r.kind = "trailer";
    const twk::ExportResult result = twk::exportForEngine(twk::test::presetAsset("service-trailer"), r);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.files, pathsUnder(out, {"tr.glb", "vehicles/tr/tr.xml", "FS25_NEXT_STEPS.txt"}));
    EXPECT_EQ(filesBelow(out), (Lines{"FS25_NEXT_STEPS.txt", "tr.glb", "vehicles/tr/tr.xml"}));

    const twk::JsonValue gltf = twk::test::glbJson(out / "tr.glb");
    const Lines children = childNames(gltf, "tr");
    ASSERT_GE(children.size(), 4u);
    // The three helpers have to lead because the mappings address them as "0>0" to "0>2". Children
    // after the first LOD are not compared.
    EXPECT_EQ(Lines(children.begin(), children.begin() + 4),
              (Lines{"01_attacherJoint", "02_wheelLeft", "03_wheelRight", "tr_LOD0"}));
    EXPECT_EQ(translation(gltf, "01_attacherJoint"), translation(gltf, "attach_hitch"));
    EXPECT_EQ(translation(gltf, "02_wheelLeft"), translation(gltf, "attach_wheelLeft"));
    EXPECT_EQ(translation(gltf, "03_wheelRight"), translation(gltf, "attach_wheelRight"));
    expectNear(gltf, "01_attacherJoint", 0, 0.87f, 3.6f);
    expectNear(gltf, "02_wheelLeft", -1.02f, 0.36f, -0.54f);

    // size, centre of mass and mass from the POSITION bounds of the part nodes under tr_LOD0
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    const auto& accessors = gltf.find("accessors")->items;
    const auto& meshes = gltf.find("meshes")->items;
    // Collects the bounds straight from the accessors and adds no node transform, so the result is
    // right as long as the part nodes under tr_LOD0 carry none.
    for (const twk::JsonValue& c : gltfNode(gltf, "tr_LOD0").find("children")->items) {
        const twk::JsonValue& n = gltf.find("nodes")->items[static_cast<std::size_t>(c.number)];
        const twk::JsonValue* mesh = n.find("mesh");
        ASSERT_NE(mesh, nullptr);
        for (const twk::JsonValue& prim : meshes[static_cast<std::size_t>(mesh->number)].find("primitives")->items) {
            const auto& acc = accessors[static_cast<std::size_t>(prim.find("attributes")->getNumber("POSITION"))];
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], static_cast<float>(acc.find("min")->items[k].number));
                hi[k] = std::max(hi[k], static_cast<float>(acc.find("max")->items[k].number));
            }
        }
    }
    // The height is the top above y = 0, not the distance between top and bottom.
    const float width = hi[0] - lo[0], length = hi[2] - lo[2], height = hi[1];
    // Twenty mass units per cubic unit of the box. The product is kept in float, and since it is
    // cut to an integer below, a change in the order of the factors could alter the expected
    // digits through rounding.
    const float mass = length * width * height * 20.0f;
    const Lines xml = twk::test::lines(readFile(out / "vehicles/tr/tr.xml"));
    ASSERT_EQ(xml.size(), 51u);
    EXPECT_EQ(xml[11], "        <category>trailers</category>");
    EXPECT_EQ(xml[16], "        <filename>vehicles/tr/tr.i3d</filename>");
    EXPECT_EQ(xml[17], "        <size width=\"" + twk::formatFs25Number(width) + "\" length=\"" +
                           twk::formatFs25Number(length) + "\" height=\"" + twk::formatFs25Number(height) + "\"/>");
    // The centre of mass sits at 0.3 of the height, and the mass is truncated and then raised to
    // at least 200.
    EXPECT_EQ(xml[19], "            <component centerOfMass=\"0 " + twk::formatFs25Number(height * 0.3f) +
                           " 0\" solverIterationCount=\"10\" mass=\"" +
                           std::to_string(std::max(static_cast<int>(mass), 200)) + "\"/>");
    EXPECT_EQ(xml[46], "        <i3dMapping id=\"attacherJoint\" node=\"0>0\" />");
    EXPECT_EQ(xml[47], "        <i3dMapping id=\"wheelLeft\" node=\"0>1\" />");
    EXPECT_EQ(xml[48], "        <i3dMapping id=\"wheelRight\" node=\"0>2\" />");
    EXPECT_EQ(twk::test::lines(readFile(out / "FS25_NEXT_STEPS.txt"))[7],
              "  * vehicles/tr/tr.xml   vehicle template (valid against the game's XSD when the install was found)");

    // a huge trailer: the mass is clamped to the integer range
    r.outputDir = d / "big";
    // Scaling by 1000 multiplies the volume by a billion, which takes the mass far past
    // 2147483647, the largest 32-bit integer.
    r.scale = 1000.0f;
    ASSERT_TRUE(twk::exportForEngine(twk::test::presetAsset("service-trailer"), r).ok);
    EXPECT_NE(readFile(d / "big/vehicles/tr/tr.xml").find("mass=\"2147483647\""), std::string::npos);

    // kinds are exact and checked before anything is written
    r.outputDir = d / "bad";
    r.kind = "Trailer";
    const twk::ExportResult bad = twk::exportForEngine(twk::test::presetAsset("service-trailer"), r);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error, "unknown FS25 kind 'Trailer' (placeable, trailer)");
    EXPECT_FALSE(fs::exists(d / "bad"));
}

TEST_F(Fs25Export, ObjStageWithManifest) {
    const fs::path out = d / "s";
    twk::ExportRequest r = fs25(out, "g");
    r.format = "obj";
    twk::ExportResult result = twk::exportForEngine(garage, r);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.format, "obj");
    // The obj stage still writes the glb and the package, and the list follows a fixed order: the
    // stage files, the glb, then the XML and the next steps.
    EXPECT_EQ(result.files, pathsUnder(out, {"g.obj", "g.mtl", "g_collision.obj", "g_fs25.json", "g.glb",
                                             "placeables/g/g.xml", "FS25_NEXT_STEPS.txt"}));
    const std::string manifest = readFile(out / "g_fs25.json");
    // Compared byte for byte, including the CRLF line ends and the number format.
    EXPECT_EQ(manifest,
              "{\r\n"
              "  \"target\": \"fs25\",\r\n"
              "  \"stage\": \"intermediate\",\r\n"
              "  \"units\": \"metres\",\r\n"
              "  \"upAxis\": \"Y\",\r\n"
              "  \"mesh\": \"g.obj\",\r\n"
              "  \"collision\": \"g_collision.obj\",\r\n"
              "  \"lodTriangles\": [102, 66, 24],\r\n"
              "  \"bounds\": {\"min\": [-4.5, 0, -5.5], \"max\": [4.5, 5.0718, 5.5]},\r\n"
              "  \"next\": \"Import OBJ into Blender, export with the GIANTS I3D exporter, then author placeable "
              "XML.\"\r\n"
              "}\r\n");

    // a second run is refused on the first planned file
    result = twk::exportForEngine(garage, r);
    EXPECT_FALSE(result.ok);
    // The check follows the planned order, so g.obj is named although the other files exist as
    // well.
    EXPECT_EQ(result.error, "output exists: g.obj (use overwrite)");

    // scale 2: the OBJ vertices double, the manifest keeps the unscaled LOD figures
    r.outputDir = d / "s2";
    r.scale = 2.0f;
    ASSERT_TRUE(twk::exportForEngine(garage, r).ok);
    EXPECT_EQ(readFile(d / "s2/g_fs25.json"), manifest);
    // Cuts the first "v " line out of the OBJ text. The search includes the newline, so "vn" and
    // "vt" lines do not match. With the newline at 10 and the next CR at 20, it takes 9 characters
    // from 11 on. If there is no vertex, npos + 1 wraps to 0 and the whole text is returned, which
    // sscanf then rejects and the assertion prints.
    auto firstVertex = [](const std::string& obj) {
        const std::size_t at = obj.find("\nv ");
        return obj.substr(at + 1, obj.find('\r', at) - at - 1);
    };
    const std::string v1 = firstVertex(readFile(out / "g.obj")), v2 = firstVertex(readFile(d / "s2/g.obj"));
    float a[3], b[3];
    ASSERT_EQ(std::sscanf(v1.c_str(), "v %f %f %f", &a[0], &a[1], &a[2]), 3) << v1;
    ASSERT_EQ(std::sscanf(v2.c_str(), "v %f %f %f", &b[0], &b[1], &b[2]), 3) << v2;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(b[k], 2 * a[k], 1e-4f);

    // a name with a control byte is no file name: refused before anything is written
    r.outputDir = d / "tab";
    r.scale = 1.0f;
    // Covers a tab, a line break that would start a vertex line of its own in OBJ text, and 0x7f,
    // a control byte that a test for values below 0x20 would miss.
    for (const char* name : {"g\tx", "a\nv 9 9 9", "del\x7f"}) {
        r.name = name;
        result = twk::exportForEngine(garage, r);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, "invalid asset name");
    }
    EXPECT_FALSE(fs::exists(d / "tab"));
}

TEST_F(Fs25Export, SceneHelpersNeedAllThreeAttachmentParts) {
    const twk::EngineProfile* profile = twk::findEngineProfile("fs25");
    ASSERT_NE(profile, nullptr);
    twk::ExportRequest r = fs25(d / "x", "tr");
    r.kind = "trailer";
    r.scale = 2.0f;
    twk::GeneratedAsset asset;
    twk::Mesh body;
    body.name = "body";
    body.material = "metal";
    // The bounds that matter come from this mesh alone. The attach parts reach x = 6 before
    // scaling and would widen the box if they counted.
    body.positions = {{-1, 0, -2}, {1, 1.5f, 2}, {1, 0, 2}};
    body.indices = {0, 1, 2};
    asset.meshes.push_back(body);
    // The part's box runs from (x, 1, 1) to (x + 2, 3, 3), so its centre is (x + 1, 2, 2), or (2x
    // + 2, 4, 4) at scale 2. The mean of the vertices lies elsewhere, which tells the two apart.
    auto attach = [](const char* name, float x) {
        twk::Mesh m;
        m.name = name;
        m.positions = {{x, 1, 1}, {x + 2, 3, 3}, {x, 3, 1}};
        m.indices = {0, 1, 2};
        return m;
    };
    asset.meshes.push_back(attach("attach_hitch", 0));
    asset.meshes.push_back(attach("attach_wheelLeft", 4));

    // two of three: from the scaled bounds (-2, 0, -4)-(2, 3, 4), r = 0.36
    twk::ExportScene scene = twk::buildExportScene(asset, *profile, r);
    ASSERT_GE(scene.nodes.size(), 4u);
    EXPECT_EQ(scene.nodes[1].name, "01_attacherJoint");
    // r is 0.12 times the top of 3. The hitch sits at 1.4 r and at the front end z = 4, and the
    // left wheel 0.05 inside the edge at -2.
    EXPECT_NEAR(scene.nodes[1].translation[1], 1.4f * 0.36f, 1e-5f);
    EXPECT_EQ(scene.nodes[1].translation[2], 4.0f);
    EXPECT_NEAR(scene.nodes[2].translation[0], -1.95f, 1e-5f);
    EXPECT_EQ(scene.i3dMappings.size(), 3u);

    // all three, the later hitch winning: the centres of the scaled parts
    asset.meshes.push_back(attach("attach_wheelRight", 8));
    asset.meshes.push_back(attach("attach_hitch", 10));
    scene = twk::buildExportScene(asset, *profile, r);
    // The second hitch starts at x = 10 and gives 2 * 10 + 2 = 22; the first one would have given
    // 2. The wheels at 4 and 8 give 10 and 18.
    EXPECT_EQ(scene.nodes[1].translation[0], 22.0f);
    EXPECT_EQ(scene.nodes[1].translation[1], 4.0f);
    EXPECT_EQ(scene.nodes[2].translation[0], 10.0f);
    EXPECT_EQ(scene.nodes[3].translation[0], 18.0f);
    EXPECT_EQ(scene.nodes[3].translation[2], 4.0f);

    // any kind but "trailer" in the scene is a placeable (the export itself refuses other kinds)
    r.kind = "shed";
    scene = twk::buildExportScene(asset, *profile, r);
    EXPECT_EQ(scene.nodes[1].name, "01_clearAreas");
    EXPECT_EQ(scene.i3dMappings.size(), 13u);
}

TEST_F(Fs25Export, PackageWriteFailuresAndStaleFiles) {
    const fs::path out = d / "w";
    twk::ExportRequest r = fs25(out, "g");
    r.overwrite = true;
    // A package file that cannot be written: nothing of the export is written or listed.
    makeDirs(out / "placeables/g/g.xml");
    twk::ExportResult result = twk::exportForEngine(garage, r);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "cannot replace " + (out / "placeables/g/g.xml").string() + ": is a folder");
    EXPECT_TRUE(result.files.empty());
    // The glb precedes the XML in the result's order, so its absence shows that the targets are
    // checked before the first write.
    EXPECT_FALSE(fs::exists(out / "g.glb"));

    fs::remove(out / "placeables/g/g.xml");
    makeDirs(out / "FS25_NEXT_STEPS.txt");
    result = twk::exportForEngine(garage, r);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "cannot replace FS25_NEXT_STEPS.txt: is a folder");
    EXPECT_TRUE(result.files.empty());
    EXPECT_FALSE(fs::exists(out / "placeables/g/g.xml"));

    // every package file is planned: an old item XML or next-steps file blocks a run without overwrite
    fs::remove(out / "FS25_NEXT_STEPS.txt");
    r.overwrite = false;
    writeFile(out / "placeables/g/g.xml", "old");
    result = twk::exportForEngine(garage, r);
    EXPECT_EQ(result.error, "output exists: g.xml (use overwrite)");
    // Removed so that the next run can be refused because of the next-steps file alone.
    fs::remove(out / "placeables/g/g.xml");
    writeFile(out / "FS25_NEXT_STEPS.txt", "old");
    result = twk::exportForEngine(garage, r);
    EXPECT_EQ(result.error, "output exists: FS25_NEXT_STEPS.txt (use overwrite)");

    // the obj plan lists LOD files the stage never writes, so a stale one blocks too
    const fs::path s = d / "s";
    writeFile(s / "g_LOD1.obj", "old");
    r.outputDir = s;
    r.format = "obj";
    result = twk::exportForEngine(garage, r);
    EXPECT_EQ(result.error, "output exists: g_LOD1.obj (use overwrite)");
    fs::remove(s / "g_LOD1.obj");
    r.textures = true;
    r.textureResolution = 16;
    result = twk::exportForEngine(garage, r);
    ASSERT_TRUE(result.ok) << result.error;
    // texture images follow the stage files, before the package
    ASSERT_GT(result.files.size(), 7u);
    // A run without textures lists seven files. The images are inserted at index 4, after the
    // manifest, so the glb is addressed from the end of the list.
    EXPECT_EQ(result.files[3], s / "g_fs25.json");
    EXPECT_EQ(result.files[4].parent_path(), s / "textures");
    EXPECT_EQ(result.files[result.files.size() - 3], s / "g.glb");
    EXPECT_FALSE(fs::exists(s / "g_LOD1.obj"));
}
