/*
 * Checks the part lists built for the equipment kinds, and the meshes merged from them, against
 * fixed numbers. A test takes a spec from kindSpec, may change its preset, dimensions or seed, and
 * passes it to equipmentParts for the bare parts or to buildAsset for parts, meshes and collision.
 * Parts are often looked up by index, so the order in which they are emitted is under test as much
 * as their sizes. Unknown and empty kinds and tiny, NaN and infinite dimensions are covered too.
 */
#include "core/Assembly.h"
#include "core/Equipment.h"
#include "core/MeshValidation.h"
#include "tests/core/EquipmentTestSupport.h"
#include "tests/support/ExpectVec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

using namespace twk;
using twk::test::expectVecEq;
using twk::test::expectVecNear;

namespace {

using twk::test::kindSpec;

// Copies the parts with exactly this name, in their original order. No match gives an empty
// vector, so a caller that indexes the result relies on the part being there.
std::vector<ScenePart> named(const std::vector<ScenePart>& parts, const char* name) {
    std::vector<ScenePart> out;
    for (const ScenePart& p : parts)
        if (p.name == name) out.push_back(p);
    return out;
}

// Compares the vectors by their bytes and not with a tolerance: a change in the last bit of a
// coordinate makes two parts differ, and so does 0.0 against -0.0.
bool samePart(const ScenePart& a, const ScenePart& b) {
    return a.name == b.name && a.material == b.material && a.shape == b.shape &&
           std::memcmp(&a.position, &b.position, sizeof(Vec3)) == 0 &&
           std::memcmp(&a.size, &b.size, sizeof(Vec3)) == 0 && a.overhang == b.overhang &&
           std::memcmp(&a.rotationDeg, &b.rotationDeg, sizeof(Vec3)) == 0;
}

} // namespace

TEST(Props, EveryKindAtTableSizes) {
    struct Row {
        const char* kind;
        std::size_t parts, markers, triangles, vertices;
    };
    // For kinds made of boxes alone the last two columns follow from the first: a box has 12
    // triangles and 24 vertices, four for each face, so the crate's 21 parts give 252 and 504. The
    // part count includes the markers.
    const Row rows[] = {
        {"service-trailer", 24, 3, 696, 1632},
        {"fuel-trailer", 24, 4, 1036, 2512},
        {"tool-trailer", 22, 3, 672, 1584},
        {"storage-tank", 11, 2, 404, 968},
        {"container", 42, 0, 504, 1008},
        {"irrigation-pipe", 13, 2, 496, 1192},
        {"workbench", 9, 0, 108, 216},
        {"crate", 21, 0, 252, 504},
        {"barrel", 5, 0, 400, 1000},
        {"table", 7, 0, 84, 168},
        {"chair", 8, 0, 96, 192},
        {"shelf", 7, 0, 84, 168},
        {"fence-section", 23, 0, 276, 552},
        {"lamp-post", 5, 0, 332, 824},
        {"tree", 3, 0, 560, 593},
        {"rock", 3, 0, 1320, 819},
        {"bench", 10, 0, 120, 240},
    };
    // Ties the table to the number of kinds, so that a kind added without a row here stops the
    // test.
    ASSERT_EQ(std::size(rows), kEquipmentKindCount);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        const GeneratedAsset asset = buildAsset(kindSpec(row.kind));
        EXPECT_EQ(asset.parts.size(), row.parts);
        std::size_t markers = 0;
        for (const ScenePart& p : asset.parts) {
            // Attachment points are ordinary parts, told apart by their name.
            if (!isAttachmentName(p.name)) continue;
            ++markers;
            EXPECT_EQ(p.material, "marker");
            expectVecNear(p.size, 0.12f, 0.12f, 0.12f);
        }
        EXPECT_EQ(markers, row.markers);
        const Mesh merged = mergeAssetMeshes(asset);
        EXPECT_EQ(merged.indices.size() / 3, row.triangles);
        EXPECT_EQ(merged.positions.size(), row.vertices);
        // The collision mesh has the vertex count of a single box, however many parts are drawn.
        EXPECT_EQ(asset.collision.positions.size(), 24u);
        EXPECT_TRUE(validateMesh(merged).empty());
    }
}

TEST(Props, UnknownNameBuildsAWorkbench) {
    BuildingSpec s = kindSpec("workbench");
    // Just the preset changes, so the dimensions stay those of the workbench and the positions
    // below can be fixed numbers.
    s.preset = "no-such-kind";
    const std::vector<ScenePart> parts = equipmentParts(s);
    const std::vector<std::string> names = {"top", "leg", "leg", "leg", "leg", "shelf", "pegboard", "vise", "drawer"};
    // Stops on a wrong count, since the lookups up to parts[8] would otherwise read past the end.
    ASSERT_EQ(parts.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(parts[i].name, names[i]);
    // Corner order: (-,-), (-,+), (+,-), (+,+).
    expectVecNear(parts[1].position, -0.3f, 0.47f, -0.85f);
    expectVecNear(parts[2].position, -0.3f, 0.47f, 0.85f);
    expectVecNear(parts[3].position, 0.3f, 0.47f, -0.85f);
    expectVecNear(parts[4].position, 0.3f, 0.47f, 0.85f);
    EXPECT_EQ(parts[8].material, "paint_green"); // seed 1
}

TEST(Props, CrateLayersThenPosts) {
    const std::vector<ScenePart> parts = equipmentParts(kindSpec("crate"));
    ASSERT_EQ(parts.size(), 21u);
    EXPECT_EQ(parts[0].name, "bottom");
    const char* layer[] = {"slatLeft", "slatRight", "slatFront", "slatBack"};
    // The bottom takes index 0 and four layers of four slats follow, so slat j of layer k sits at
    // 1 + 4k + j and the posts begin at 17.
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(parts[1 + 4 * k + j].name, layer[j]);
    expectVecNear(parts[1].position, -0.38f, 0.135f, 0.0f);
    // Index 13 is the left slat of the top layer, k = 3. From 0.135 to 0.705 in three steps makes
    // 0.19 a layer.
    expectVecNear(parts[13].position, -0.38f, 0.705f, 0.0f);
    for (int i = 17; i < 21; ++i) EXPECT_EQ(parts[i].name, "post");
    expectVecNear(parts[17].position, -0.37f, 0.4f, -0.37f);
    expectVecNear(parts[18].position, -0.37f, 0.4f, 0.37f);
}

TEST(Props, CountsFromDimensions) {
    BuildingSpec c = kindSpec("container");
    std::vector<ScenePart> parts = equipmentParts(c);
    // The 34 ribs are 17 a side: the left ones fill indices 3 to 19 and the right ones start at
    // 20. With 8 other parts they make the container's 42.
    EXPECT_EQ(named(parts, "rib").size(), 34u);
    EXPECT_EQ(parts[3].name, "rib");
    expectVecNear(parts[3].position, -1.21f, 1.295f, -2.6635f);
    expectVecNear(parts[20].position, 1.21f, 1.295f, -2.6635f); // right side starts again at the back
    EXPECT_EQ(parts[1].name, "roof");
    EXPECT_EQ(parts[1].shape, PartShape::Box);
    c.length = 1.0f;
    // Four ribs a side, the same count that a NaN length gives further down.
    EXPECT_EQ(named(equipmentParts(c), "rib").size(), 8u);

    BuildingSpec f = kindSpec("fence-section");
    EXPECT_EQ(named(equipmentParts(f), "pale").size(), 18u);
    f.width = 0.3f;
    EXPECT_EQ(named(equipmentParts(f), "pale").size(), 3u);

    BuildingSpec t = kindSpec("storage-tank");
    t.height = 0.4f;
    parts = equipmentParts(t);
    // Even at a height of 0.4 the tank part keeps a size.y of 0.5, so it can be taller than the
    // spec asks for.
    EXPECT_NEAR(named(parts, "tank")[0].size.y, 0.5f, 1e-6f);
    const float corners[4][2] = {{-1.08f, -1.08f}, {-1.08f, 1.08f}, {1.08f, -1.08f}, {1.08f, 1.08f}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(parts[i].name, "leg");
        expectVecNear(parts[i].position, corners[i][0], 0.3f, corners[i][1]);
    }

    BuildingSpec b = kindSpec("barrel");
    // The two cases fit a size.x that is the smaller of width and length, once the length is
    // raised to 0.6: min(0.6, 0.6) = 0.6, then min(0.4, 0.6) = 0.4.
    b.width = 0.6f;
    b.length = 0.4f; // raised to the 0.6 floor
    EXPECT_NEAR(equipmentParts(b)[0].size.x, 0.6f, 1e-6f);
    b.width = 0.4f;
    b.length = 0.6f;
    EXPECT_NEAR(equipmentParts(b)[0].size.x, 0.4f, 1e-6f);
}

TEST(Props, OrdersOfPipeAndBench) {
    const std::vector<ScenePart> pipe = equipmentParts(kindSpec("irrigation-pipe"));
    const std::vector<std::string> pipeNames = {
        "pipe",  "stand",      "foot",        "stand",      "foot",         "stand",        "foot",
        "valve", "valveWheel", "flangeFront", "flangeBack", "attach_inlet", "attach_outlet"};
    ASSERT_EQ(pipe.size(), pipeNames.size());
    for (std::size_t i = 0; i < pipe.size(); ++i) EXPECT_EQ(pipe[i].name, pipeNames[i]);
    // The quarter turn about x lays the pipe's y axis along z, the direction in which the stands
    // are spaced.
    expectVecNear(pipe[0].rotationDeg, 90.0f, 0.0f, 0.0f);
    // Stands and feet alternate from index 1, so 1, 3 and 5 are the stands and 5 is the last of
    // them.
    expectVecNear(pipe[1].position, 0.0f, 0.28f, -2.7f);
    expectVecNear(pipe[5].position, 0.0f, 0.28f, 2.7f);

    const std::vector<ScenePart> bench = equipmentParts(kindSpec("bench"));
    ASSERT_EQ(bench.size(), 10u);
    const char* tail[] = {"legFront", "legBack", "legFront", "legBack"};
    // The legs close the list in front and back pairs, at indices 6 to 9.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bench[6 + i].name, tail[i]);
    expectVecNear(bench[6].position, -0.69f, 0.2125f, 0.2f); // the length is raised to 0.6
    expectVecNear(bench[7].position, -0.69f, 0.6375f, -0.26f);
}

TEST(Props, TreeIsAlwaysGreen) {
    // The paint must not vary with the seed, so several seeds are tried.
    for (std::uint32_t seed : {0u, 2u, 3u}) {
        BuildingSpec s = kindSpec("tree");
        s.seed = seed;
        const std::vector<ScenePart> parts = equipmentParts(s);
        ASSERT_EQ(parts.size(), 3u);
        EXPECT_EQ(parts[1].name, "crown");
        EXPECT_EQ(parts[1].shape, PartShape::Sphere);
        EXPECT_EQ(parts[1].material, "paint_green");
        EXPECT_EQ(parts[2].name, "crownTop");
        EXPECT_EQ(parts[2].shape, PartShape::Cone);
        EXPECT_EQ(parts[2].material, "paint_green");
    }
}

TEST(Props, RockIsBitExact) {
    BuildingSpec s = kindSpec("rock");
    const std::vector<ScenePart> one = equipmentParts(s);
    ASSERT_EQ(one.size(), 3u);
    EXPECT_EQ(one[0].name, "rock");
    // Nine significant digits identify one float, so these literals demand the exact value and can
    // catch even a reordered sum. The centre's height of 0.32 is half the size of 0.64, which puts
    // the underside at y = 0.
    expectVecEq(one[0].position, 0.0f, 0.320000023f, 0.0f);
    expectVecEq(one[0].size, 1.20000005f, 0.640000045f, 1.0f);
    expectVecEq(one[0].rotationDeg, 0.0f, 20.0f, 0.0f);
    EXPECT_EQ(one[1].name, "rockSmall");
    expectVecEq(one[1].position, -0.0796588957f, 0.160000011f, 0.397747815f);
    expectVecEq(one[1].size, 0.43972674f, 0.313525528f, 0.28001371f);
    expectVecEq(one[2].position, -0.35700056f, 0.160000011f, -0.158133984f);
    expectVecEq(one[2].size, 0.479861826f, 0.238088593f, 0.308330685f);
    for (const ScenePart& p : one) {
        EXPECT_EQ(p.material, "concrete");
        EXPECT_EQ(p.shape, PartShape::Sphere);
    }

    s.seed = 2;
    const std::vector<ScenePart> two = equipmentParts(s);
    // The large rock does not depend on the seed, while the small ones do: the one at index 1
    // keeps its height of 0.16 and moves in x and z.
    EXPECT_TRUE(samePart(one[0], two[0]));
    expectVecEq(two[1].position, -0.0614449345f, 0.160000011f, -0.25193435f);
    EXPECT_FALSE(samePart(one[2], two[2]));
}

TEST(Props, SameSpecSameParts) {
    for (const std::string& kind : equipmentKindNames()) {
        SCOPED_TRACE(kind);
        BuildingSpec s = kindSpec(kind.c_str());
        s.seed = 12345;
        const std::vector<ScenePart> a = equipmentParts(s);
        // buildingParts is a second way to the same parts, so both calls must agree bit for bit.
        // This also shows that no random state carries over from one build to the next.
        const std::vector<ScenePart> b = buildingParts(s);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(samePart(a[i], b[i])) << i;
    }
}

TEST(Props, EmptyHasNothing) {
    BuildingSpec s = kindSpec("empty");
    EXPECT_TRUE(equipmentParts(s).empty());
    const GeneratedAsset asset = buildAsset(s);
    EXPECT_TRUE(asset.parts.empty());
    EXPECT_TRUE(asset.meshes.empty());
    EXPECT_TRUE(asset.collision.positions.empty());
    // An empty asset builds without failing but does not pass validation, as a mesh without
    // vertices counts as an issue.
    const std::vector<ValidationIssue> found = validateMesh(mergeAssetMeshes(asset));
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].message, "mesh has no vertices");
}

TEST(Props, NonFiniteDimensionsGiveMinimumCounts) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    BuildingSpec c = kindSpec("container");
    c.length = nan;
    const GeneratedAsset asset = buildAsset(c);
    // The NaN length yields the least rib count, 4 a side, beside the 8 other parts. The NaN still
    // reaches the vertices, so it is validation that reports it.
    EXPECT_EQ(asset.parts.size(), 16u);
    std::vector<ValidationIssue> found = validateMesh(mergeAssetMeshes(asset));
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].message, "non-finite vertex position");

    BuildingSpec f = kindSpec("fence-section");
    f.width = nan;
    const GeneratedAsset fence = buildAsset(f);
    EXPECT_EQ(named(fence.parts, "pale").size(), 3u);
    found = validateMesh(mergeAssetMeshes(fence));
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].message, "non-finite vertex position");

    // Infinite sizes are clamped to the largest dimensions.
    c.length = std::numeric_limits<float>::infinity();
    // A finite count of 57 a side, where an unclamped infinite length would have no usable rib
    // count.
    EXPECT_EQ(named(equipmentParts(c), "rib").size(), 2u * 57u);
}
