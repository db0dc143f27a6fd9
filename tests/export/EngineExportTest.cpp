/*
 * Exports preset buildings for several engines and formats into scratch folders, then checks the
 * result's fields, the files on disk and the content of the glTF and OBJ files. Most tests build a
 * request with request(), change a field or two and compare the error text, the file list and the
 * issues exactly. A common thread is that a refused, failed or cancelled export lists no files and
 * leaves what was in the folder as it was. The tests also cover the order of the planned files, a
 * cancel in the middle of a texture, and two exports racing for one folder.
 */
#include "export/EngineExport.h"

#include "core/Sha256.h"
#include "core/compute/ComputeBackend.h"
#include "core/compute/ComputeBackendInternal.h"
#include "tests/export/ExportTestSupport.h"
#include "tests/export/TestSupport.h"
#include "tests/support/UnplainNames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace {

namespace fs = std::filesystem;

using twk::test::issueTexts;
using twk::test::pathsUnder;

// Uses the error_code forms, so a path that cannot be examined gives an answer instead of an
// exception.
bool folderIsEmptyOrMissing(const fs::path& dir) {
    std::error_code ec;
    return !fs::exists(dir, ec) || fs::is_empty(dir, ec);
}

twk::ExportRequest request(const fs::path& dir, const std::string& engine, const std::string& format,
                           const std::string& name) {
    twk::ExportRequest r;
    r.outputDir = dir;
    r.engine = engine;
    r.format = format;
    r.name = name;
    // Fixed to the CPU so that results do not depend on a GPU backend of the machine; the cancel
    // test sets its own device.
    r.device = twk::ComputeMode::Cpu;
    return r;
}

// In the order of the file, so that a position in the list is also the index by which scenes and
// children refer to a node.
std::vector<std::string> nodeNames(const twk::JsonValue& gltf) {
    std::vector<std::string> names;
    for (const twk::JsonValue& node : gltf.find("nodes")->items) names.push_back(node.getString("name"));
    return names;
}

// glTF stores children as indices into the node array; they are turned into names here. A node
// without children has no such field at all, which gives an empty list.
std::vector<std::string> childNames(const twk::JsonValue& gltf, std::size_t index) {
    std::vector<std::string> names;
    const twk::JsonValue* children = gltf.find("nodes")->items[index].find("children");
    if (children == nullptr) return names;
    for (const twk::JsonValue& child : children->items)
        names.push_back(gltf.find("nodes")->items[static_cast<std::size_t>(child.number)].getString("name"));
    return names;
}

// The pointer leads into the given document, so it is valid only until that document is replaced
// or destroyed. Null when no material has the name.
const twk::JsonValue* material(const twk::JsonValue& gltf, const std::string& name) {
    for (const twk::JsonValue& m : gltf.find("materials")->items)
        if (m.getString("name") == name) return &m;
    return nullptr;
}

// A missing array gives an empty list, so callers check the size before they index.
std::vector<double> numbers(const twk::JsonValue* array) {
    std::vector<double> out;
    if (array != nullptr)
        for (const twk::JsonValue& v : array->items) out.push_back(v.number);
    return out;
}

// Width and height from a PNG's IHDR chunk.
std::pair<std::uint32_t, std::uint32_t> pngSize(const fs::path& path) {
    const std::string bytes = twk::test::readFile(path);
    // The signature takes 8 bytes and the chunk's length and type 4 each, so the width starts at
    // byte 16 and the height at 20, and 24 bytes are needed. Anything shorter or not a PNG counts
    // as 0 x 0.
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    // PNG numbers are big-endian. The cast to uint8_t keeps a byte of 0x80 or more from being
    // sign-extended and spoiling the higher bits.
    auto be = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
    };
    return {be(16), be(20)};
}

TEST(EngineExport, ObjOfTheBarnAndARefusedSecondRun) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch / "g";
    const twk::GeneratedAsset barn = twk::test::presetAsset("modern-barn");
    const twk::ExportRequest r = request(dir, "generic", "obj", "barn");

    const twk::ExportResult first = twk::exportForEngine(barn, r);
    EXPECT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.error, "");
    EXPECT_EQ(first.format, "obj");
    const std::vector<fs::path> files =
        pathsUnder(dir, {"barn.obj", "barn.mtl", "barn_collision.obj", "barn_LOD1.obj", "barn_LOD2.obj"});
    EXPECT_EQ(first.files, files);
    EXPECT_EQ(issueTexts(first.issues), std::vector<std::string>{"0 276 triangles, 19 nodes, 7 materials"});
    std::vector<std::string> digests;
    // Taken now to show later that the refused second run left each file byte for byte as it was.
    for (const fs::path& f : files) digests.push_back(twk::sha256FileHex(f.string()));
    // Beside collision and LOD files the writer leaves .mtl files that are not listed.
    EXPECT_TRUE(fs::exists(dir / "barn_collision.mtl"));
    EXPECT_FALSE(fs::exists(dir / "barn_LOD0.obj"));
    // Each obj mesh keeps its own name; the visual file holds no attachment and no LOD.
    const std::string obj = twk::test::readFile(dir / "barn.obj");
    // With the line end included, the search matches only the name "door" as a whole and not the
    // start of "door_2".
    EXPECT_NE(obj.find("g door\r\n"), std::string::npos);
    EXPECT_EQ(obj.find("g door_2"), std::string::npos);

    const twk::ExportResult second = twk::exportForEngine(barn, r);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.error, "output exists: barn.obj (use overwrite)");
    EXPECT_EQ(second.format, "obj");
    EXPECT_TRUE(second.files.empty());
    EXPECT_TRUE(second.issues.empty());
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(twk::sha256FileHex(files[i].string()), digests[i]);

    // A later planned file blocks too, naming only its file name.
    fs::remove(dir / "barn.obj");
    // With the first two planned files gone, the collision file is the next in the planned order
    // and so the one the error names.
    fs::remove(dir / "barn.mtl");
    EXPECT_EQ(twk::exportForEngine(barn, r).error, "output exists: barn_collision.obj (use overwrite)");

    twk::ExportRequest again = r;
    again.overwrite = true;
    const twk::ExportResult third = twk::exportForEngine(barn, again);
    EXPECT_TRUE(third.ok) << third.error;
    EXPECT_EQ(third.files, files);
    // Starts at the third file because the first two were deleted above. The others were still
    // there and have been replaced, with the same bytes as before.
    for (std::size_t i = 2; i < files.size(); ++i) EXPECT_EQ(twk::sha256FileHex(files[i].string()), digests[i]);
}

TEST(EngineExport, RefusalsWriteNothing) {
    const twk::test::ScratchDir scratch;
    const twk::GeneratedAsset barn = twk::test::presetAsset("modern-barn");
    const twk::GeneratedAsset empty = twk::test::presetAsset("empty");
    ASSERT_TRUE(empty.meshes.empty());
    // The format tells how far a request came: it is empty when the engine or the format itself
    // was refused, and "glb", the default that was filled in, when a later check failed.
    struct Case {
        std::string label;
        twk::ExportRequest request;
        const twk::GeneratedAsset* asset;
        std::string format; // the result's format
        std::string error;
    };
    const fs::path dir = scratch / "out";
    // Each case starts from the same valid request and changes only what it is about, so the error
    // can have no other cause.
    auto with = [&](auto change) {
        twk::ExportRequest r = request(dir, "generic", "", "barn");
        change(r);
        return r;
    };
    const Case cases[] = {
        {"Unity", with([](auto& r) { r.engine = "Unity"; }), &barn, "", "unknown engine 'Unity' (see list-engines)"},
        {"empty engine", with([](auto& r) { r.engine = ""; }), &barn, "", "unknown engine '' (see list-engines)"},
        {"godot fbx", with([](auto& r) { r.engine = "godot", r.format = "fbx"; }), &barn, "",
         "Godot 4 does not support format 'fbx' (supported: glb, gltf, obj)"},
        {"fs25 gltf", with([](auto& r) { r.engine = "fs25", r.format = "gltf"; }), &barn, "",
         "Farming Simulator 25 does not support format 'gltf' (supported: glb, obj)"},
        {"fs25 kind", with([](auto& r) { r.engine = "fs25", r.kind = "Trailer"; }), &barn, "glb",
         "unknown FS25 kind 'Trailer' (placeable, trailer)"},
        {"fs25 empty kind", with([](auto& r) { r.engine = "fs25", r.kind = ""; }), &barn, "glb",
         "unknown FS25 kind '' (placeable, trailer)"},
        {"GLB", with([](auto& r) { r.format = "GLB"; }), &barn, "",
         "Generic 3D does not support format 'GLB' (supported: glb, gltf, obj)"},
        {"empty folder", with([](auto& r) { r.outputDir.clear(); }), &barn, "glb", "unsafe output path"},
        {"dot-dot folder", with([&](auto& r) { r.outputDir = dir / ".." / "x"; }), &barn, "glb", "unsafe output path"},
        {"65 bytes", with([](auto& r) { r.name = std::string(65, 'a'); }), &barn, "glb", "invalid asset name"},
        {"dots", with([](auto& r) { r.name = "a..b"; }), &barn, "glb", "invalid asset name"},
        {"colon", with([](auto& r) { r.name = "a:b"; }), &barn, "glb", "invalid asset name"},
        {"no parts", with([](auto&) {}), &empty, "glb", "nothing to export: the building has no parts"},
        {"scale 0", with([](auto& r) { r.scale = 0.0f; }), &barn, "glb", "scale must be between 0 and 1000"},
        {"scale -1", with([](auto& r) { r.scale = -1.0f; }), &barn, "glb", "scale must be between 0 and 1000"},
        {"scale 1000.5", with([](auto& r) { r.scale = 1000.5f; }), &barn, "glb", "scale must be between 0 and 1000"},
        {"scale nan", with([](auto& r) { r.scale = std::numeric_limits<float>::quiet_NaN(); }), &barn, "glb",
         "scale must be between 0 and 1000"},
        {"scale inf", with([](auto& r) { r.scale = std::numeric_limits<float>::infinity(); }), &barn, "glb",
         "scale must be between 0 and 1000"},
        {"resolution 15", with([](auto& r) { r.textureResolution = 15; }), &barn, "glb",
         "texture resolution must be 16..8192"},
        {"resolution 8193", with([](auto& r) { r.textureResolution = 8193; }), &barn, "glb",
         "texture resolution must be 16..8192"},
    };
    for (const Case& c : cases) {
        const twk::ExportResult result = twk::exportForEngine(*c.asset, c.request);
        EXPECT_FALSE(result.ok) << c.label;
        EXPECT_EQ(result.error, c.error) << c.label;
        EXPECT_EQ(result.format, c.format) << c.label;
        EXPECT_TRUE(result.files.empty() && result.issues.empty()) << c.label;
        // The cases share this folder, so it must still be empty or missing after each of them.
        EXPECT_TRUE(folderIsEmptyOrMissing(dir)) << c.label;
    }
    for (const std::string& name : twk::test::unplainNames()) {
        const twk::ExportResult result = twk::exportForEngine(barn, with([&](auto& r) { r.name = name; }));
        EXPECT_EQ(result.error, "invalid asset name") << name;
        EXPECT_TRUE(result.files.empty()) << name;
        EXPECT_TRUE(folderIsEmptyOrMissing(dir)) << name;
    }

    // The limits themselves pass: a 64-byte name (without the longer LOD0 and collision names), scale 1000,
    // resolutions 16 and 8192 with textures off.
    twk::ExportRequest r = with([](auto& r) {
        r.name = std::string(64, 'a');
        r.lods = false;
        r.collision = false;
        r.format = "obj";
        r.scale = 1000.0f;
        r.textureResolution = 8192;
    });
    EXPECT_TRUE(twk::exportForEngine(barn, r).ok);
    r.textureResolution = 16;
    // The first export wrote files of the same names, which would block this one.
    r.overwrite = true;
    EXPECT_TRUE(twk::exportForEngine(barn, r).ok);
}

TEST(EngineExport, GarageGlbWithTheDefaultFormat) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch / "d";
    twk::ExportRequest r = request(dir, "generic", "", "garage");
    const twk::ExportResult result = twk::exportForEngine(twk::test::presetAsset("garage"), r);
    EXPECT_TRUE(result.ok) << result.error;
    // The request left the format empty; the result names the one that was chosen.
    EXPECT_EQ(result.format, "glb");
    EXPECT_EQ(result.files, pathsUnder(dir, {"garage.glb"}));
    // A glb export is read back and validated, which adds a second line. The triangle and material
    // counts of both lines must agree.
    EXPECT_EQ(issueTexts(result.issues),
              (std::vector<std::string>{"0 216 triangles, 14 nodes, 7 materials",
                                        "0 glTF valid: 216 triangles, 7 materials, 0 textures"}));
}

TEST(EngineExport, GlbNodeLayoutsOfUnityUnrealAndGodot) {
    const twk::test::ScratchDir scratch;
    const twk::GeneratedAsset barn = twk::test::presetAsset("modern-barn");

    twk::ExportResult result = twk::exportForEngine(barn, request(scratch / "unity", "unity", "glb", "asset"));
    ASSERT_TRUE(result.ok) << result.error;
    twk::JsonValue gltf = twk::test::glbJson(scratch / "unity" / "asset.glb");
    EXPECT_EQ(nodeNames(gltf)[0], "asset");
    // Unity's layout is one root named after the asset, with a child for each LOD and one for the
    // collision.
    EXPECT_EQ(childNames(gltf, 0),
              (std::vector<std::string>{"asset_LOD0", "asset_LOD1", "asset_LOD2", "asset_collision"}));
    // Node 1 is the LOD0 group, whose children are the separate parts of the building. Names used
    // more than once get a running number, as in door and door_2.
    EXPECT_EQ(
        childNames(gltf, 1),
        (std::vector<std::string>{"foundation", "wall_front", "wall_back", "wall_left", "wall_right", "roof", "door",
                                  "door_2", "window", "window_2", "window_3", "window_4", "window_5", "window_6"}));
    // Only the root is listed in the scene; the other nodes are reached through it.
    EXPECT_EQ(numbers(gltf.find("scenes")->items[0].find("nodes")), std::vector<double>{0});
    std::vector<std::string> materials;
    for (const twk::JsonValue& m : gltf.find("materials")->items) materials.push_back(m.getString("name"));
    EXPECT_EQ(materials,
              (std::vector<std::string>{"collision", "concrete", "default", "door", "glass", "roofing", "wall"}));
    const twk::JsonValue* glass = material(gltf, "glass");
    ASSERT_NE(glass, nullptr);
    EXPECT_EQ(glass->getString("alphaMode"), "BLEND");
    const std::vector<double> colour = numbers(glass->find("pbrMetallicRoughness")->find("baseColorFactor"));
    ASSERT_EQ(colour.size(), 4u);
    // Compared with a tolerance because 0.4 has no exact binary form and may have passed through a
    // float.
    EXPECT_NEAR(colour[3], 0.4, 1e-6);

    twk::ExportRequest noLods = request(scratch / "unity2", "unity", "glb", "asset");
    noLods.lods = false;
    ASSERT_TRUE(twk::exportForEngine(barn, noLods).ok);
    gltf = twk::test::glbJson(scratch / "unity2" / "asset.glb");
    for (const std::string& n : nodeNames(gltf)) EXPECT_EQ(n.find("_LOD"), std::string::npos) << n;
    EXPECT_EQ(childNames(gltf, 0).front(), "foundation");
    // Without LODs the 14 parts listed above hang directly below the root, and the collision makes
    // 15.
    EXPECT_EQ(childNames(gltf, 0).size(), 15u);

    result = twk::exportForEngine(barn, request(scratch / "unreal", "unreal", "glb", "asset"));
    ASSERT_TRUE(result.ok) << result.error;
    gltf = twk::test::glbJson(scratch / "unreal" / "asset.glb");
    // For Unreal the nodes lie side by side instead of below a root, which is why the scene lists
    // all four. UCX_ is the prefix by which Unreal's importer knows a convex collision mesh.
    EXPECT_EQ(nodeNames(gltf), (std::vector<std::string>{"asset", "asset_LOD1", "asset_LOD2", "UCX_asset_00"}));
    EXPECT_EQ(numbers(gltf.find("scenes")->items[0].find("nodes")), (std::vector<double>{0, 1, 2, 3}));
    const twk::JsonValue& mesh =
        gltf.find("meshes")->items[static_cast<std::size_t>(gltf.find("nodes")->items[0].getNumber("mesh", -1))];
    // The visual is a single mesh here with one primitive per material. The order of the
    // primitives gives the order of the material slots, and it is not alphabetical.
    std::vector<std::string> slots;
    for (const twk::JsonValue& p : mesh.find("primitives")->items)
        slots.push_back(
            gltf.find("materials")->items[static_cast<std::size_t>(p.getNumber("material"))].getString("name"));
    EXPECT_EQ(slots, (std::vector<std::string>{"concrete", "wall", "roofing", "door", "glass"}));

    result = twk::exportForEngine(barn, request(scratch / "godot", "godot", "", "asset"));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.format, "glb");
    gltf = twk::test::glbJson(scratch / "godot" / "asset.glb");
    for (const std::string& n : nodeNames(gltf)) EXPECT_EQ(n.find("_LOD"), std::string::npos) << n;
    // Godot's importer makes a node ending in "-colonly" into a collision shape without a visible
    // mesh.
    EXPECT_EQ(childNames(gltf, 0).back(), "asset-colonly");
}

TEST(EngineExport, SceneErrorsStopBeforeAnyFile) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch / "u";
    // 60 bytes are allowed for the asset's name, but the collision node adds "UCX_" and "_00" and
    // comes to 67, over the limit of 64. So the request passes and the scene check fails.
    const std::string name(60, 'a');
    twk::ExportResult result =
        twk::exportForEngine(twk::test::presetAsset("garage"), request(dir, "unreal", "glb", name));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "scene validation failed");
    EXPECT_EQ(result.format, "glb");
    EXPECT_TRUE(result.files.empty());
    const std::vector<std::string> found = issueTexts(result.issues);
    EXPECT_NE(
        std::find(found.begin(), found.end(), "2 node name 'UCX_" + name + "_00' is empty or contains path characters"),
        found.end());
    // A plain information line still follows the errors, so the last issue is not the reason for
    // the failure.
    EXPECT_EQ(result.issues.back().severity, 0);
    EXPECT_TRUE(folderIsEmptyOrMissing(dir));

    twk::GeneratedAsset broken = twk::test::presetAsset("garage");
    // One bad coordinate in one vertex is enough to stop the export, and the message names the
    // mesh it belongs to.
    broken.meshes[1].positions[0].x = std::numeric_limits<float>::quiet_NaN();
    result = twk::exportForEngine(broken, request(dir, "generic", "obj", "b"));
    EXPECT_EQ(result.error, "scene validation failed");
    EXPECT_EQ(issueTexts(result.issues).front(), "2 mesh '" + broken.meshes[1].name + "' has a non-finite position");
    EXPECT_TRUE(folderIsEmptyOrMissing(dir));
}

TEST(EngineExport, ScaleWarnings) {
    const twk::test::ScratchDir scratch;
    twk::ExportRequest big = request(scratch / "big", "generic", "glb", "barn");
    big.scale = 1000.0f;
    twk::ExportResult result = twk::exportForEngine(twk::test::presetAsset("modern-barn"), big);
    EXPECT_TRUE(result.ok) << result.error;
    ASSERT_FALSE(result.issues.empty());
    EXPECT_EQ(issueTexts(result.issues)[0], "1 asset is larger than 1 km; check the scale (source unit is metres)");

    twk::ExportRequest small = request(scratch / "small", "generic", "glb", "garage");
    small.scale = 0.001f;
    result = twk::exportForEngine(twk::test::presetAsset("garage"), small);
    EXPECT_TRUE(result.ok) << result.error;
    ASSERT_FALSE(result.issues.empty());
    EXPECT_EQ(issueTexts(result.issues)[0], "1 asset is smaller than 5 cm; check the scale (source unit is metres)");
}

TEST(EngineExport, TexturesBesideGltfAndObj) {
    const twk::test::ScratchDir scratch;
    const twk::GeneratedAsset garage = twk::test::presetAsset("garage");
    // Four of the seven materials get an albedo and a normal image, which makes eight. The list is
    // in the order in which the result names them.
    const std::vector<std::string> images = {"concrete_albedo.png", "concrete_normal.png", "door_albedo.png",
                                             "door_normal.png",     "roofing_albedo.png",  "roofing_normal.png",
                                             "wall_albedo.png",     "wall_normal.png"};

    const fs::path dir = scratch / "t";
    twk::ExportRequest r = request(dir, "generic", "gltf", "tx");
    r.textures = true;
    r.textureResolution = 32;
    twk::ExportResult result = twk::exportForEngine(garage, r);
    ASSERT_TRUE(result.ok) << result.error;
    std::vector<fs::path> expected = pathsUnder(dir, {"tx.gltf", "tx.bin"});
    for (const std::string& image : images) expected.push_back(dir / "textures" / image);
    EXPECT_EQ(result.files, expected);
    for (const std::string& image : images) EXPECT_EQ(pngSize(dir / "textures" / image), std::make_pair(32u, 32u));
    EXPECT_EQ(issueTexts(result.issues).back(), "0 glTF valid: 216 triangles, 7 materials, 8 textures");
    const twk::JsonValue gltf = twk::test::parseJsonFile(dir / "tx.gltf");
    for (const char* name : {"concrete", "door", "roofing", "wall"}) {
        const twk::JsonValue* m = material(gltf, name);
        ASSERT_NE(m, nullptr) << name;
        // glTF multiplies the factor with the texture. It has to be white where a texture carries
        // the colour, or the colour would be applied twice.
        EXPECT_EQ(numbers(m->find("pbrMetallicRoughness")->find("baseColorFactor")), (std::vector<double>{1, 1, 1, 1}))
            << name;
        EXPECT_NE(m->find("pbrMetallicRoughness")->find("baseColorTexture"), nullptr) << name;
        EXPECT_NE(m->find("normalTexture"), nullptr) << name;
    }
    // Glass gets no image, so its colour and its opacity of 0.4 stay in the factor.
    const std::vector<double> glass =
        numbers(material(gltf, "glass")->find("pbrMetallicRoughness")->find("baseColorFactor"));
    ASSERT_EQ(glass.size(), 4u);
    const double want[] = {0.45, 0.65, 0.85, 0.4};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(glass[i], want[i], 1e-6);

    // obj: the same images follow the obj files; an existing image never blocks and is replaced.
    const fs::path objDir = scratch / "o";
    // Lies in the way of one of the images; the comparison at the end shows that it was replaced.
    twk::test::writeFile(objDir / "textures" / "wall_normal.png", "old");
    r.outputDir = objDir;
    r.format = "obj";
    result = twk::exportForEngine(garage, r);
    ASSERT_TRUE(result.ok) << result.error;
    expected = pathsUnder(objDir, {"tx.obj", "tx.mtl", "tx_collision.obj", "tx_LOD1.obj", "tx_LOD2.obj"});
    for (const std::string& image : images) expected.push_back(objDir / "textures" / image);
    EXPECT_EQ(result.files, expected);
    // At the same resolution the image does not depend on the format, so the one made for the gltf
    // export serves as the reference.
    EXPECT_EQ(twk::test::readFile(objDir / "textures" / "wall_normal.png"),
              twk::test::readFile(dir / "textures" / "wall_normal.png"));

    // A plain file where the textures folder should be: the first image fails, and then no
    // file of the export is written or listed.
    const fs::path blocked = scratch / "b";
    twk::test::writeFile(blocked / "textures", "not a folder");
    r.outputDir = blocked;
    result = twk::exportForEngine(garage, r);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error,
              "cannot write " + (blocked / "textures" / "concrete_albedo.png").string() + ": Not a directory");
    EXPECT_TRUE(result.files.empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(blocked), fs::directory_iterator()), 1) << "textures only";
}

// The flag a running export was handed; the GPU stand-in sets it in the first texture's
// first band of rows, as the program's quit would.
std::atomic<bool> gExportCancel{false};

// Reports success without drawing anything, so the export can only end because of the flag and not
// because of a failed backend. A plain function captures nothing, hence the flag at file scope.
bool rowsThenCancel(const twk::TextureParams&, twk::Image&, std::int32_t, std::int32_t, std::string&) {
    gExportCancel = true;
    return true;
}

TEST(EngineExport, ACancelWhileATextureIsMadeEndsItAndWritesNothing) {
    const twk::test::ScratchDir scratch;
    twk::detail::resetBackendRegistry();
    twk::ComputeBackend gpu;
    gpu.id = "dx12";
    gpu.textureRows = rowsThenCancel;
    twk::registerBackend(gpu);
    const fs::path dir = scratch / "t";
    twk::test::writeFile(dir / "tx.gltf", "old");
    twk::ExportRequest r = request(dir, "generic", "gltf", "tx");
    // Without it the old tx.gltf would end the export with "output exists" before any texture is
    // begun.
    r.overwrite = true;
    r.textures = true;
    r.textureResolution = 2048;
    r.device = twk::ComputeMode::Gpu;
    r.cancel = &gExportCancel;
    const twk::ExportResult result = twk::exportForEngine(twk::test::presetAsset("garage"), r);
    twk::detail::resetBackendRegistry();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "cancelled");
    EXPECT_TRUE(result.files.empty());
    // Overwriting was allowed, but a cancelled export must not have touched the old file yet.
    EXPECT_EQ(twk::test::readFile(dir / "tx.gltf"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "tx.gltf only";
}

TEST(EngineExport, FolderThatCannotBeCreated) {
    const twk::test::ScratchDir scratch;
    twk::test::writeFile(scratch / "file", "x");
    // The parent is a plain file, so the system refuses to create the folder even for a user with
    // all rights.
    const fs::path dir = scratch / "file" / "sub";
    const twk::ExportResult result =
        twk::exportForEngine(twk::test::presetAsset("garage"), request(dir, "generic", "glb", "g"));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "cannot create " + dir.string() + ": Not a directory");
    EXPECT_EQ(result.format, "glb");
    EXPECT_TRUE(result.issues.empty());
}

TEST(EngineExport, PlannedFiles) {
    const fs::path d = "out";
    struct Case {
        std::string format;
        bool collision, lods;
        std::size_t lodCount;
        bool fs25;
        std::vector<std::string> files;
    };
    // lodCount includes LOD0, which is the main file: 3 gives LOD1 and LOD2, and 1 gives none.
    // Collision and LODs add files only for obj, since the other formats hold them in one scene.
    // With fs25 a JSON file comes last, and an unknown format gives an empty list rather than an
    // error.
    const Case cases[] = {
        {"obj", true, true, 3, false, {"n.obj", "n.mtl", "n_collision.obj", "n_LOD1.obj", "n_LOD2.obj"}},
        {"obj", false, true, 1, false, {"n.obj", "n.mtl"}},
        {"obj", true, false, 3, true, {"n.obj", "n.mtl", "n_collision.obj", "n_fs25.json"}},
        {"glb", true, true, 3, false, {"n.glb"}},
        {"gltf", true, true, 3, false, {"n.gltf", "n.bin"}},
        {"fbx", true, true, 3, false, {"n.fbx"}},
        {"usd", true, true, 3, false, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(twk::plannedExportFiles(d, "n", c.format, c.collision, c.lods, c.lodCount, c.fs25),
                  pathsUnder(d, c.files))
            << c.format;
}

} // namespace

// Two exports without overwrite into one folder at once: the planned files are put in place
// only where nothing is, so one export is whole and the other fails with "output exists"
// and leaves nothing of its own; the winner's files are never mixed with the loser's.
TEST(EngineExport, TwoExportsIntoOneFolderNeverMix) {
    const twk::test::ScratchDir scratch;
    const twk::GeneratedAsset assets[2] = {twk::test::presetAsset("garage"), twk::test::presetAsset("shed")};
    const std::vector<std::string> names = {"x.obj", "x.mtl", "x_collision.obj", "x_LOD1.obj", "x_LOD2.obj"};
    // Digests of each asset exported alone. The winner of a race must match its own set in full,
    // so a single file from the other export would show.
    std::vector<std::string> reference[2];
    for (int who = 0; who < 2; ++who) {
        const fs::path dir = scratch / ("ref" + std::to_string(who));
        ASSERT_TRUE(twk::exportForEngine(assets[who], request(dir, "generic", "obj", "x")).ok);
        for (const std::string& n : names) reference[who].push_back(twk::sha256FileHex((dir / n).string()));
    }
    // Repeated because a race may happen to go well once; each round gets a new folder, so nothing
    // from an earlier one can block it.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const fs::path dir = scratch / std::to_string(round);
        twk::ExportResult results[2];
        std::atomic<int> ready{0};
        auto run = [&](int who) {
            // Each thread reports in and then spins until both have, so that the two exports start
            // as close together as possible.
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            results[who] = twk::exportForEngine(assets[who], request(dir, "generic", "obj", "x"));
        };
        std::thread a(run, 0), b(run, 1);
        a.join();
        b.join();
        // Exactly one may succeed. Two successes would mean that files were replaced, two failures
        // that each blocked the other.
        ASSERT_NE(results[0].ok, results[1].ok) << results[0].error << " / " << results[1].error;
        const int winner = results[0].ok ? 0 : 1;
        // Only the start of the text is fixed, since the file at which the loser fails depends on
        // the timing.
        EXPECT_EQ(results[1 - winner].error.rfind("output exists: ", 0), 0u) << results[1 - winner].error;
        EXPECT_TRUE(results[1 - winner].files.empty());
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(twk::sha256FileHex((dir / names[i]).string()), reference[winner][i]) << names[i];
    }
}
