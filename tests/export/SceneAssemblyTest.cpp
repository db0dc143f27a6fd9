/*
 * Checks how twk::buildExportScene turns a generated asset, an engine profile and a request into a
 * flat list of nodes and a list of materials. Nodes refer to their parent by index, so the tests
 * depend on the order of the list: the root or merged node comes first, parts follow in mesh order
 * and collision comes last. Small hand-made triangles isolate naming, scaling, merging and
 * texturing, while the barn preset shows whole layouts. The name helpers reduce a scene to lists
 * that can be compared in one step.
 */
#include "export/MaterialPalette.h"
#include "export/SceneAssembly.h"

#include "core/Fnv1a.h"
#include "core/Png.h"
#include "tests/export/ExportTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using twk::test::engineProfile;

std::vector<std::string> nodeNames(const twk::ExportScene& scene) {
    std::vector<std::string> names;
    for (const twk::ExportNode& n : scene.nodes) names.push_back(n.name);
    return names;
}

// parent is an index into scene.nodes, with -1 for top-level nodes. Just direct children are
// listed, in the order they are stored.
std::vector<std::string> childrenOf(const twk::ExportScene& scene, int parent) {
    std::vector<std::string> names;
    for (const twk::ExportNode& n : scene.nodes)
        if (n.parent == parent) names.push_back(n.name);
    return names;
}

std::vector<std::string> materialNames(const twk::ExportScene& scene) {
    std::vector<std::string> names;
    for (const twk::ExportMaterial& m : scene.materials) names.push_back(m.name);
    return names;
}

const std::vector<std::string> kBarnParts = {"foundation", "wall_front", "wall_back", "wall_left", "wall_right",
                                             "roof",       "door",       "door_2",    "window",    "window_2",
                                             "window_3",   "window_4",   "window_5",  "window_6"};

// Fills in the engine and name and leaves the other fields at their defaults, which include LODs
// and collision. The profile is passed to buildExportScene separately, so callers give the same id
// twice.
twk::ExportRequest request(const std::string& engine, const std::string& name = "asset") {
    twk::ExportRequest r;
    r.engine = engine;
    r.name = name;
    return r;
}

TEST(SceneAssembly, UnityGroupsPartsUnderLod0AndLodsAndCollisionUnderTheRoot) {
    const twk::GeneratedAsset asset = twk::test::presetAsset("modern-barn");
    const twk::ExportScene scene = twk::buildExportScene(asset, engineProfile("unity"), request("unity"));
    EXPECT_EQ(scene.generator, "Tarnwick");
    ASSERT_GE(scene.nodes.size(), 2u);
    EXPECT_EQ(scene.nodes[0].name, "asset");
    EXPECT_EQ(scene.nodes[0].parent, -1);
    EXPECT_TRUE(scene.nodes[0].meshes.empty());
    EXPECT_EQ(childrenOf(scene, -1), std::vector<std::string>{"asset"});
    EXPECT_EQ(childrenOf(scene, 0),
              (std::vector<std::string>{"asset_LOD0", "asset_LOD1", "asset_LOD2", "asset_collision"}));
    // Node 1 is the asset_LOD0 group, stored straight after the root.
    EXPECT_EQ(childrenOf(scene, 1), kBarnParts);
    // Materials come out sorted by name and without repeats. "default" stems from the LOD1 mesh,
    // "collision" from the LOD2 mesh as well as the collision mesh.
    EXPECT_EQ(materialNames(scene),
              (std::vector<std::string>{"collision", "concrete", "default", "door", "glass", "roofing", "wall"}));
    EXPECT_TRUE(scene.i3dMappings.empty());

    // LOD meshes carry the node's name; their empty material became "default".
    const twk::ExportNode& lod1 = scene.nodes[1 + 1 + kBarnParts.size()];
    ASSERT_EQ(lod1.meshes.size(), 1u);
    EXPECT_EQ(lod1.meshes[0].name, "asset_LOD1");
    EXPECT_EQ(lod1.meshes[0].material, "default");
    // The root is node 0, the LOD0 group node 1 and the 14 parts nodes 2 to 15. That puts LOD1 at
    // 16, LOD2 at 17 and the collision node last, at 18.
    const twk::ExportNode& lod2 = scene.nodes[1 + 2 + kBarnParts.size()];
    EXPECT_EQ(lod2.meshes[0].material, "collision"); // a copy of the collision mesh
    const twk::ExportNode& collision = scene.nodes.back();
    EXPECT_EQ(collision.meshes[0].name, "asset_collision");
    EXPECT_EQ(collision.meshes[0].material, "collision");

    // Part nodes hold their own mesh, name and material unchanged.
    for (std::size_t i = 0; i < kBarnParts.size(); ++i) {
        // Pairing by index works because parts keep the order of asset.meshes. The mesh name is
        // compared with the asset's and not with the node's, since a node name may have gained a
        // suffix.
        const twk::ExportNode& node = scene.nodes[2 + i];
        ASSERT_EQ(node.meshes.size(), 1u);
        EXPECT_EQ(node.meshes[0].name, asset.meshes[i].name);
        EXPECT_EQ(node.meshes[0].material, asset.meshes[i].material);
    }
}

TEST(SceneAssembly, LayoutsOfTheOtherProfiles) {
    const twk::GeneratedAsset asset = twk::test::presetAsset("modern-barn");

    twk::ExportRequest noLods = request("unity");
    noLods.lods = false;
    twk::ExportScene scene = twk::buildExportScene(asset, engineProfile("unity"), noLods);
    // Without LODs the asset_LOD0 group goes too, and the parts hang directly under the root.
    std::vector<std::string> expected = kBarnParts;
    expected.push_back("asset_collision");
    EXPECT_EQ(childrenOf(scene, 0), expected);
    for (const std::string& n : nodeNames(scene)) EXPECT_EQ(n.find("_LOD"), std::string::npos) << n;

    // Godot: no LODs even when asked for; the collision node carries the import hint.
    scene = twk::buildExportScene(asset, engineProfile("godot"), request("godot"));
    EXPECT_EQ(childrenOf(scene, 0).back(), "asset-colonly");
    for (const std::string& n : nodeNames(scene)) EXPECT_EQ(n.find("_LOD"), std::string::npos) << n;

    // Unreal: one merged node, top-level LODs and UCX collision.
    scene = twk::buildExportScene(asset, engineProfile("unreal"), request("unreal"));
    EXPECT_EQ(nodeNames(scene), (std::vector<std::string>{"asset", "asset_LOD1", "asset_LOD2", "UCX_asset_00"}));
    for (const twk::ExportNode& n : scene.nodes) EXPECT_EQ(n.parent, -1) << n.name;
    std::vector<std::string> merged;
    for (const twk::Mesh& m : scene.nodes[0].meshes) merged.push_back(m.name + "/" + m.material);
    // The 14 parts collapse into one mesh per material. Their order is that of first use, so
    // concrete leads because the foundation is the first part, unlike the sorted material list.
    EXPECT_EQ(merged, (std::vector<std::string>{"asset_concrete/concrete", "asset_wall/wall", "asset_roofing/roofing",
                                                "asset_door/door", "asset_glass/glass"}));

    // Generic and fs25 share unity's layout, fs25 with its helper groups first.
    scene = twk::buildExportScene(asset, engineProfile("generic"), request("generic", "barn"));
    EXPECT_EQ(childrenOf(scene, 0),
              (std::vector<std::string>{"barn_LOD0", "barn_LOD1", "barn_LOD2", "barn_collision"}));
    scene = twk::buildExportScene(asset, engineProfile("fs25"), request("fs25", "barn"));
    EXPECT_EQ(childrenOf(scene, 0), (std::vector<std::string>{"01_clearAreas", "02_levelAreas", "03_indoorAreas",
                                                              "04_testAreas", "05_tipOcclusionUpdateAreas", "barn_LOD0",
                                                              "barn_LOD1", "barn_LOD2", "barn_collision"}));
    EXPECT_EQ(scene.i3dMappings.size(), 13u);

    // An asset with a single LOD mesh exports no LOD nodes; collision off drops the node.
    twk::GeneratedAsset oneLod = asset;
    oneLod.lods.resize(1);
    twk::ExportRequest noCollision = request("generic");
    noCollision.collision = false;
    scene = twk::buildExportScene(oneLod, engineProfile("generic"), noCollision);
    EXPECT_EQ(childrenOf(scene, 0), kBarnParts);
    // Materials are gathered from the exported meshes alone. With LOD1 gone nothing needs
    // "default", and with LOD2 and the collision node gone nothing needs "collision".
    EXPECT_EQ(materialNames(scene), (std::vector<std::string>{"concrete", "door", "glass", "roofing", "wall"}));
}

TEST(SceneAssembly, NodeNamesAreMadeUniquePerBaseText) {
    twk::GeneratedAsset asset;
    // Each base text has its own counter. The three "wall" meshes become wall, wall_2 and wall_3,
    // and the empty names become part and part_2. The mesh that is itself called wall_2 is the
    // first of its own text, so it keeps that name even though a numbered "wall" already has it.
    for (const char* name : {"wall", "wall", "wall", "", "", "wall_2", "attach_hitch"})
        asset.meshes.push_back(twk::test::triangle(name, "wall"));
    asset.meshes.push_back(twk::test::triangle("attach_hitch", ""));
    asset.meshes.push_back(twk::Mesh{});
    asset.meshes.back().name = "attach_empty";
    twk::ExportRequest r = request("generic");
    const twk::ExportScene scene = twk::buildExportScene(asset, engineProfile("generic"), r);
    // Attachment points are empty nodes with their own (not unique) names; one without positions is dropped.
    EXPECT_EQ(nodeNames(scene), (std::vector<std::string>{"asset", "wall", "wall_2", "wall_3", "part", "part_2",
                                                          "wall_2", "attach_hitch", "attach_hitch"}));

    // The same rule with the literal wall_2 first: it does not push the second "wall" on to
    // wall_3.
    twk::GeneratedAsset other;
    for (const char* name : {"wall_2", "wall", "wall"}) other.meshes.push_back(twk::test::triangle(name, "wall"));
    EXPECT_EQ(nodeNames(twk::buildExportScene(other, engineProfile("generic"), r)),
              (std::vector<std::string>{"asset", "wall_2", "wall", "wall_2"}));
}

TEST(SceneAssembly, AttachmentPointsSitAtTheirScaledCentre) {
    twk::GeneratedAsset asset;
    asset.meshes.push_back(twk::test::triangle("body", "metal"));
    // The offset puts the triangle at x 2 to 3, which the scale of 2 turns into 4 to 6.
    asset.meshes.push_back(twk::test::triangle("attach_hitch", "marker", 2.0f));
    twk::ExportRequest r = request("generic");
    r.scale = 2.0f;
    const twk::ExportScene scene = twk::buildExportScene(asset, engineProfile("generic"), r);
    ASSERT_EQ(scene.nodes.size(), 3u);
    const twk::ExportNode& hitch = scene.nodes[2];
    EXPECT_EQ(hitch.name, "attach_hitch");
    EXPECT_EQ(hitch.parent, 0);
    EXPECT_TRUE(hitch.meshes.empty());
    ASSERT_TRUE(hitch.hasTranslation);
    EXPECT_EQ(hitch.translation[0], 5.0f); // (4 + 6) / 2
    EXPECT_EQ(hitch.translation[1], 1.0f);
    EXPECT_EQ(hitch.translation[2], 0.0f);
    // An ordinary part gets no translation, because its scale goes into the vertices: x of 1
    // becomes 2 in the last check below.
    EXPECT_FALSE(scene.nodes[1].hasTranslation);
    // The attachment's material is not a scene material.
    EXPECT_EQ(materialNames(scene), std::vector<std::string>{"metal"});
    EXPECT_EQ(scene.nodes[1].meshes[0].positions[1].x, 2.0f);
}

TEST(SceneAssembly, ScaleOfOneKeepsPositionsBitIdentical) {
    twk::GeneratedAsset asset;
    twk::Mesh m = twk::test::triangle("odd", "wall");
    // Values that careless arithmetic would change: -0.0f compares equal to 0.0f and differs just
    // in its bits, and 1e-40f is subnormal and would vanish if flushed to zero. This is why the
    // check uses memcmp and not ==.
    m.positions[0] = {0.1f, -0.0f, 1e-40f};
    m.positions[1] = {std::nextafter(1.0f, 2.0f), 3.3333333f, -7.7f};
    asset.meshes.push_back(m);
    const twk::ExportScene scene = twk::buildExportScene(asset, engineProfile("generic"), request("generic"));
    const std::vector<twk::Vec3>& out = scene.nodes[1].meshes[0].positions;
    ASSERT_EQ(out.size(), m.positions.size());
    EXPECT_EQ(std::memcmp(out.data(), m.positions.data(), out.size() * sizeof(twk::Vec3)), 0);

    const twk::Mesh doubled = twk::scaledMesh(m, 2.0f);
    // Doubling a float of this size is exact in binary, so no tolerance is needed.
    EXPECT_EQ(doubled.positions[1].y, 3.3333333f * 2.0f);
    // Uniform scaling does not turn a surface, so normals must stay as they were.
    EXPECT_EQ(std::memcmp(doubled.normals.data(), m.normals.data(), m.normals.size() * sizeof(twk::Vec3)), 0);
    EXPECT_EQ(doubled.indices, m.indices);
}

TEST(SceneAssembly, MergingByMaterialKeepsFirstAppearanceOrderAndSharedAttributes) {
    twk::Mesh a = twk::test::triangle("a", "wall");
    twk::Mesh b = twk::test::triangle("b", "", 5.0f);
    twk::Mesh c = twk::test::triangle("c", "wall", 10.0f);
    c.uvs.clear();
    twk::Mesh d = twk::test::triangle("d", "glass");
    d.normals.clear();
    twk::Mesh e = twk::test::triangle("e", "glass");
    // The groups follow first appearance: "wall" from a and c, then the empty material of b as
    // "default", then "glass" from d and e. An attribute survives a merge if each mesh of the
    // group has it; otherwise its array would be shorter than the positions.
    const std::vector<twk::Mesh> merged = twk::mergeMeshesByMaterial({a, b, c, d, e}, "barn");
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].name, "barn_wall");
    EXPECT_EQ(merged[0].material, "wall");
    EXPECT_EQ(merged[1].name, "barn_default");
    EXPECT_EQ(merged[1].material, "default");
    EXPECT_EQ(merged[2].name, "barn_glass");
    EXPECT_EQ(merged[0].positions.size(), 6u);
    // Indices of c are shifted by the three vertices of a, so its 0, 1, 2 become 3, 4, 5.
    EXPECT_EQ(merged[0].indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(merged[0].positions[3].x, 10.0f);
    EXPECT_EQ(merged[0].normals.size(), 6u); // both had normals
    EXPECT_TRUE(merged[0].uvs.empty());      // c had none
    EXPECT_EQ(merged[1].normals.size(), 3u); // a single mesh brings its own
    EXPECT_TRUE(merged[2].normals.empty());  // the first glass mesh had none
    EXPECT_EQ(merged[2].uvs.size(), 6u);
    EXPECT_TRUE(twk::mergeMeshesByMaterial({}, "x").empty());
}

TEST(SceneAssembly, PaletteRowsAndMaterialValues) {
    EXPECT_EQ(twk::materialPalette().size(), 15u);
    EXPECT_EQ(twk::findPaletteMaterial("Glass").name, "default"); // case-sensitive
    EXPECT_EQ(twk::findPaletteMaterial("").name, "default");
    const twk::PaletteMaterial& glass = twk::findPaletteMaterial("glass");
    EXPECT_TRUE(glass.blend);
    EXPECT_EQ(glass.baseColor[3], 0.4f);
    EXPECT_EQ(twk::findPaletteMaterial("wall").texturePreset, "dirt");
    EXPECT_EQ(twk::findPaletteMaterial("paint_blue").baseColor[2], 0.65f);

    twk::GeneratedAsset asset;
    asset.meshes.push_back(twk::test::triangle("pane", "Glass"));
    asset.meshes.push_back(twk::test::triangle("pane", "glass"));
    asset.meshes.push_back(twk::test::triangle("blank", ""));
    const twk::ExportScene scene = twk::buildExportScene(asset, engineProfile("generic"), request("generic"));
    // The sort goes by bytes, so the capital in "Glass" puts it before "default". It stays a
    // material of its own, but with the values of the default row, as the palette has no such
    // name.
    EXPECT_EQ(materialNames(scene), (std::vector<std::string>{"Glass", "default", "glass"}));
    EXPECT_FALSE(scene.materials[0].blend);
    EXPECT_EQ(scene.materials[0].baseColor[0], 0.7f);
    EXPECT_TRUE(scene.materials[2].blend);
    EXPECT_EQ(scene.materials[2].roughness, 0.05f);
    // Node 3 is "blank", after the root and the two panes. LOD and merged meshes differ here:
    // their empty material is rewritten to "default".
    EXPECT_EQ(scene.nodes[3].meshes[0].material, ""); // the mesh keeps its empty material
}

TEST(SceneAssembly, TexturesForRowsWithAPreset) {
    // The seed is the low 16 bits of the hash plus one, so it lies between 1 and 65536 and is
    // never zero.
    EXPECT_EQ(twk::materialTextureSeed("wall"), std::uint32_t(twk::fnv1a64("wall") & 0xFFFF) + 1);
    EXPECT_EQ(twk::fnv1a64(""), 14695981039346656037ull);
    EXPECT_EQ(twk::fnv1a64("a"), 0xaf63dc4c8601ec8cull);

    twk::GeneratedAsset asset;
    for (const char* material : {"wall", "glass", "paint", "concrete"})
        asset.meshes.push_back(twk::test::triangle(material, material));
    asset.collision = twk::test::triangle("collision", "collision");
    twk::ExportRequest r = request("generic");
    r.textures = true;
    r.textureResolution = 16;
    r.device = twk::ComputeMode::Cpu;
    const twk::ExportScene scene = twk::buildExportScene(asset, engineProfile("generic"), r);
    ASSERT_EQ(materialNames(scene), (std::vector<std::string>{"collision", "concrete", "glass", "paint", "wall"}));
    for (const twk::ExportMaterial& m : scene.materials) {
        const bool textured = m.name == "wall" || m.name == "concrete";
        EXPECT_EQ(!m.albedoPng.empty(), textured) << m.name;
        EXPECT_EQ(!m.normalPng.empty(), textured) << m.name;
    }
    const twk::ExportMaterial& wall = scene.materials[4];
    // A textured material has its palette colour replaced by 1 in each channel. Glass, which has
    // no preset, keeps its palette alpha of 0.4.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(wall.baseColor[i], 1.0f);
    EXPECT_EQ(scene.materials[2].baseColor[3], 0.4f);

    // The images are the wall row's "dirt" preset with the material's seed.
    twk::TextureParams params;
    params.preset = "dirt";
    params.resolution = 16;
    params.seed = twk::materialTextureSeed("wall");
    twk::Image albedo;
    twk::Image normal;
    // Expected images are built apart from the scene with the same preset, size, seed and device.
    // Comparing PNG bytes therefore also requires generator and encoder to be repeatable.
    ASSERT_TRUE(twk::generateTexture(params, twk::ComputeMode::Cpu, albedo, &normal).ok);
    EXPECT_EQ(wall.albedoPng, twk::encodePng(albedo));
    EXPECT_EQ(wall.normalPng, twk::encodePng(normal));

    // A resolution the texture job refuses leaves the palette colour and no images.
    r.textureResolution = 2;
    // The failed texture job does not fail the scene: it is still built, and wall falls back to
    // its palette value of 0.78.
    const twk::ExportScene plain = twk::buildExportScene(asset, engineProfile("generic"), r);
    EXPECT_TRUE(plain.materials[4].albedoPng.empty());
    EXPECT_EQ(plain.materials[4].baseColor[0], 0.78f);
}

TEST(SceneAssembly, CollisionNodeNames) {
    // Unreal recognises collision by the UCX_ prefix and Godot by the -colonly suffix, so these
    // exact spellings matter to their importers.
    EXPECT_EQ(twk::collisionNodeName(engineProfile("unreal"), "barn"), "UCX_barn_00");
    EXPECT_EQ(twk::collisionNodeName(engineProfile("godot"), "barn"), "barn-colonly");
    for (const char* id : {"generic", "unity", "fs25"})
        EXPECT_EQ(twk::collisionNodeName(engineProfile(id), "b"), "b_collision");
}

} // namespace
