/*
 * Builds small export scenes in memory, runs the scene checks for a chosen engine and compares the
 * full list of issues, order included, with expected text. Each expected string starts with the
 * issue's severity digit, and a scene's list ends with a severity 0 summary of triangles, nodes
 * and materials. The last test works on disk instead, passing missing, empty, malformed and
 * freshly written files to the written-file check. Because whole lists are compared, a new,
 * reworded or reordered issue breaks these tests.
 */
#include "export/ExportChecks.h"

#include "io/GltfWriter.h"
#include "tests/export/ExportTestSupport.h"
#include "tests/export/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using twk::test::engineProfile;
using twk::test::issueTexts;

// A scene with a root and one node per (name, mesh) pair under it.
twk::ExportScene sceneOf(const std::string& root, const std::vector<std::pair<std::string, twk::Mesh>>& nodes,
                         int materials = 1) {
    twk::ExportScene scene;
    // The root goes in first, so it has index 0, which the loop below passes as the parent of the
    // other nodes.
    scene.addNode(root, -1);
    for (const auto& [name, mesh] : nodes) {
        const int index = scene.addNode(name, 0);
        // A mesh is left out only when it has neither positions nor indices. One with indices but
        // no positions is still attached, so the checks get to see it.
        if (!mesh.positions.empty() || !mesh.indices.empty()) scene.nodes[index].meshes.push_back(mesh);
    }
    // Default-constructed materials are enough here, since the summary line reports only how many
    // there are.
    scene.materials.resize(static_cast<std::size_t>(materials));
    return scene;
}

TEST(ExportChecks, NamesDuplicatesAndMeshes) {
    twk::Mesh seven = twk::test::triangle("seven", "wall");
    // Seven indices are not a multiple of three, so this mesh is reported, yet it still adds 7 / 3
    // = 2 whole triangles to the summary.
    seven.indices = {0, 1, 2, 0, 1, 2, 0};
    twk::Mesh nanFirst = twk::test::triangle("nanny", "wall");
    // The bad value sits in the first corner here and in the last corner of the next mesh, so a
    // check that looked at only one end would miss one of them.
    nanFirst.positions[0].y = std::numeric_limits<float>::quiet_NaN();
    twk::Mesh infLast = twk::test::triangle("infy", "wall", 2000.0f);
    infLast.positions[2].z = std::numeric_limits<float>::infinity();
    twk::Mesh empty;
    empty.name = "hollow";
    // Three indices with no positions: reported as empty, but still counted as one triangle
    // because the count comes from the indices.
    empty.indices = {0, 1, 2};

    // Ten nodes plus the root give the 11 in the summary. "wall" appears three times and is
    // reported twice, once for each repeat after the first, even though the last one carries no
    // mesh.
    const twk::ExportScene scene = sceneOf("b", {{"wall", twk::test::triangle("wall", "wall")},
                                                 {"wall", twk::test::triangle("w2", "wall")},
                                                 {std::string(65, 'n'), twk::Mesh{}},
                                                 {"", twk::Mesh{}},
                                                 {"a..b", twk::Mesh{}},
                                                 {"seven", seven},
                                                 {"nan", nanFirst},
                                                 {"inf", infLast},
                                                 {"hollow", empty},
                                                 {"wall", twk::Mesh{}}});
    // Node and mesh issues follow node order, which puts the second duplicate after the mesh
    // errors; the asset-wide size warning and the summary come last.
    EXPECT_EQ(
        issueTexts(twk::checkExportScene(engineProfile("generic"), scene, "b")),
        (std::vector<std::string>{
            "1 duplicate node name 'wall' (some importers rename it)",
            "2 node name '" + std::string(65, 'n') + "' is empty or contains path characters",
            "2 node name '' is empty or contains path characters",
            "2 node name 'a..b' is empty or contains path characters",
            "2 mesh 'seven' is empty or not a triangle list",
            "2 mesh 'nanny' has a non-finite position",
            "2 mesh 'infy' has a non-finite position",
            "2 mesh 'hollow' is empty or not a triangle list",
            "1 duplicate node name 'wall' (some importers rename it)",
            "1 asset is larger than 1 km; check the scale (source unit is metres)",
            // 1 + 1 + 2 (7 indices) + 1 + 1 + 1 = 7; the infinite mesh's first two corners widen the bounds to 2001.
            "0 7 triangles, 11 nodes, 1 materials",
        }));
}

TEST(ExportChecks, SizeWarningsSkipLodAndCollisionNodes) {
    auto single = [](float x) {
        twk::Mesh m = twk::test::triangle("p", "wall");
        // All three corners share one point, so the mesh has bounds of zero extent, which is
        // different from having no bounds and does trigger the small-size warning.
        for (twk::Vec3& p : m.positions) p = {x, 0.0f, 0.0f};
        return m;
    };
    auto span = [](float size) {
        twk::Mesh m = twk::test::triangle("p", "wall");
        // Only x varies, so the largest extent equals the size argument exactly.
        m.positions = {{0.0f, 0.0f, 0.0f}, {size, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
        return m;
    };
    struct Case {
        twk::ExportScene scene;
        std::vector<std::string> expected;
    };
    const std::string small = "1 asset is smaller than 5 cm; check the scale (source unit is metres)";
    const std::string large = "1 asset is larger than 1 km; check the scale (source unit is metres)";
    // Both limits are exclusive: 0.05 and 1000 pass, while 0.049 and 1000.001 warn. Floats near
    // 1000 are about 0.00006 apart, so 1000.001f remains distinct from 1000. LOD and collision
    // meshes are left out of the bounds but still count as triangles, hence the 2 in that case.
    const Case cases[] = {
        {sceneOf("b", {{"p", single(3.0f)}}), {small, "0 1 triangles, 2 nodes, 1 materials"}},
        {sceneOf("b", {{"p", span(0.05f)}}), {"0 1 triangles, 2 nodes, 1 materials"}},
        {sceneOf("b", {{"p", span(0.049f)}}), {small, "0 1 triangles, 2 nodes, 1 materials"}},
        {sceneOf("b", {{"p", span(1000.0f)}}), {"0 1 triangles, 2 nodes, 1 materials"}},
        {sceneOf("b", {{"p", span(1000.001f)}}), {large, "0 1 triangles, 2 nodes, 1 materials"}},
        // Only LOD and collision nodes have positions: no bounds, no warning.
        {sceneOf("b", {{"b_LOD1", span(5000.0f)}, {"b_collision", single(1.0f)}}, 0),
         {"0 2 triangles, 3 nodes, 0 materials"}},
        // Nothing at all.
        {sceneOf("b", {}, 0), {"0 0 triangles, 1 nodes, 0 materials"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(issueTexts(twk::checkExportScene(engineProfile("generic"), c.scene, "b")), c.expected);
}

TEST(ExportChecks, EngineNamingRules) {
    const twk::Mesh body = twk::test::triangle("body", "wall");

    // Unreal: the visual node is the root holding meshes; UCX_ names must be the expected one.
    twk::ExportScene unreal = sceneOf("b", {{"UCX_other_00", body}, {"UCX_more_00", body}});
    // The root has no mesh yet, and the UCX_ nodes do not count as visual ones. Two wrongly named
    // collision nodes still produce a single message.
    EXPECT_EQ(
        issueTexts(twk::checkExportScene(engineProfile("unreal"), unreal, "b")),
        (std::vector<std::string>{"2 Unreal needs one visual node called 'b'",
                                  "2 collision node must be called UCX_b_00", "0 2 triangles, 3 nodes, 1 materials"}));
    unreal.nodes[0].meshes.push_back(body);
    // Only one node is renamed; UCX_more_00 stays, and the check passes, so one correctly named
    // collision node is enough. The root's new mesh raises the total to 3 triangles.
    unreal.nodes[1].name = "UCX_b_00";
    EXPECT_EQ(issueTexts(twk::checkExportScene(engineProfile("unreal"), unreal, "b")),
              std::vector<std::string>{"0 3 triangles, 3 nodes, 1 materials"});
    // The same scene is fine for the other engines.
    EXPECT_EQ(issueTexts(twk::checkExportScene(engineProfile("generic"), sceneOf("b", {{"UCX_other_00", body}}), "b")),
              std::vector<std::string>{"0 1 triangles, 2 nodes, 1 materials"});

    // Godot warns about any LOD node.
    EXPECT_EQ(
        issueTexts(twk::checkExportScene(engineProfile("godot"), sceneOf("b", {{"p", body}, {"b_LOD1", body}}), "b")),
        (std::vector<std::string>{"1 Godot generates LODs itself; exported LOD nodes will import as extra meshes",
                                  "0 2 triangles, 3 nodes, 1 materials"}));

    // Unity: LODs need the _LOD0 group; a part whose name holds "_LOD" counts as a LOD node.
    const std::string unityWarning = "1 Unity needs a _LOD0 node to build a LOD group";
    // "pipe_LODx" makes the scene count as having LODs, but no node is called b_LOD0, so the
    // warning appears.
    EXPECT_EQ(issueTexts(twk::checkExportScene(engineProfile("unity"), sceneOf("b", {{"pipe_LODx", body}}), "b")),
              (std::vector<std::string>{unityWarning, "0 1 triangles, 2 nodes, 1 materials"}));
    // The b_LOD0 node has no mesh here: its name alone satisfies the rule, and the single triangle
    // comes from b_LOD1.
    EXPECT_EQ(issueTexts(
                  twk::checkExportScene(engineProfile("unity"), sceneOf("b", {{"b_LOD0", {}}, {"b_LOD1", body}}), "b")),
              std::vector<std::string>{"0 1 triangles, 3 nodes, 1 materials"});
    // The name is matched case-sensitively against the root name, so B_LOD0 does not serve for
    // root "b".
    EXPECT_TRUE(twk::lacksLod0Node(sceneOf("b", {{"B_LOD0", {}}}).nodes, "b"));
    EXPECT_FALSE(twk::lacksLod0Node(sceneOf("b", {{"b_LOD0", {}}}).nodes, "b"));
    // "_LOD" alone is 4 bytes and counts; shorter names cannot hold it.
    EXPECT_EQ(issueTexts(twk::checkExportScene(engineProfile("godot"), sceneOf("b", {{"_LOD", {}}}, 0), "b")).size(),
              2u);
}

TEST(ExportChecks, WrittenFiles) {
    const twk::test::ScratchDir dir;
    const std::filesystem::path empty = dir / "empty.obj";
    twk::test::writeFile(empty, "");
    const std::filesystem::path obj = dir / "a.obj";
    // One vertex and no faces is enough for an .obj to return no issues below.
    twk::test::writeFile(obj, "v 0 0 0\r\n");
    // The upper-case extension must still lead to the glTF check, as the "glTF: " prefix expected
    // below shows. The content begins like a GLB file but is not one.
    const std::filesystem::path broken = dir / "broken.GLB";
    twk::test::writeFile(broken, "glTF but not really");

    EXPECT_EQ(issueTexts(twk::checkWrittenFile(empty)),
              std::vector<std::string>{"2 output file missing or empty: " + empty.string()});
    EXPECT_EQ(issueTexts(twk::checkWrittenFile(dir / "none.glb")),
              std::vector<std::string>{"2 output file missing or empty: " + (dir / "none.glb").string()});
    EXPECT_TRUE(twk::checkWrittenFile(obj).empty());
    const std::vector<twk::ExportIssue> bad = twk::checkWrittenFile(broken);
    // Without this stop, an empty result would skip the loop and pass unnoticed.
    ASSERT_FALSE(bad.empty());
    for (const twk::ExportIssue& i : bad) {
        EXPECT_EQ(i.severity, 2);
        // rfind with start position 0 can match only at the beginning, so this is a prefix test;
        // the rest of the message is left open.
        EXPECT_EQ(i.text.rfind("glTF: ", 0), 0u) << i.text;
    }

    twk::ExportScene scene;
    scene.addNode("b", -1);
    scene.nodes[0].meshes.push_back(twk::test::triangle("p", "wall"));
    twk::ExportMaterial wall;
    wall.name = "wall";
    scene.materials.push_back(wall);
    std::string error;
    // Stops here if writing fails, showing the writer's error, since the next check needs the
    // file.
    ASSERT_TRUE(twk::writeGlb(scene, dir / "ok.glb", error)) << error;
    // Unlike the .obj above, a valid .glb returns one severity 0 line with its counts, so callers
    // cannot take an empty list as the only sign of success.
    EXPECT_EQ(issueTexts(twk::checkWrittenFile(dir / "ok.glb")),
              std::vector<std::string>{"0 glTF valid: 1 triangles, 1 materials, 0 textures"});
}

} // namespace
