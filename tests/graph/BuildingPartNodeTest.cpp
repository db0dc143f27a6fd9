/*
 * Runs the building part nodes (walls, roof, doors, windows, stairs and the whole building) and
 * checks the meshes they return. Most tests drive one node through NodeRun: run it with its
 * defaults, then change parameters on the same node and run it again, so earlier settings stay in
 * force. Results are compared by bounds, names, materials and counts. The last test wires the
 * parts into a graph, exports a hall and runs the graph again with the same cache.
 */
#include "graph/BuildingPartNodes.h"

#include "graph/GeometryNodes.h"
#include "graph/GraphCache.h"
#include "tests/graph/GraphTestSupport.h"
#include "tests/support/ExpectVec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace twk;
using twk::test::expectVecNear;
using twk::test::NodeRun;

namespace {

// Coordinates here reach 25, where neighbouring floats lie about 2e-6 apart, so 1e-5 leaves room
// for a few rounding steps.
constexpr float kTol = 1e-5f;

using twk::test::centreOf;

Vec3 sizeOf(const Mesh& m) {
    const Bounds b = m.bounds();
    return {b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z};
}

// The bounds of every mesh of a list together.
Bounds boundsOf(const graph::MeshList& meshes) {
    // Only positions are gathered, as the bounds need no triangles; this mesh is not fit for
    // anything else.
    Mesh all;
    for (const Mesh& m : meshes) all.positions.insert(all.positions.end(), m.positions.begin(), m.positions.end());
    return all.bounds();
}

void expectSpan(const Bounds& b, Vec3 min, Vec3 max) {
    expectVecNear(b.min, min.x, min.y, min.z, kTol);
    expectVecNear(b.max, max.x, max.y, max.z, kTol);
}

// Keeps the order of the list, so comparing names also fixes the order in which a node returns its
// parts.
std::vector<std::string> namesOf(const graph::MeshList& meshes) {
    std::vector<std::string> names;
    for (const Mesh& m : meshes) names.push_back(m.name);
    return names;
}

} // namespace

TEST(BuildingPartNode, WallsEncloseTheFloorPlan) {
    NodeRun n("geo.walls");
    ASSERT_TRUE(n.run());
    const graph::MeshList& walls = n.meshes();
    EXPECT_EQ(namesOf(walls), (std::vector<std::string>{"wall_front", "wall_back", "wall_left", "wall_right"}));
    for (const Mesh& m : walls) EXPECT_EQ(m.material, "wall") << m.name;
    // The defaults give a plan 10 wide and 16 long, centred on the origin, with walls 4 high and
    // 0.3 thick. Front and back take the full width, and the side walls fit between them from -7.7
    // to 7.7, so the corners do not overlap.
    expectSpan(walls[0].bounds(), {-5, 0, 7.7f}, {5, 4, 8});
    expectSpan(walls[1].bounds(), {-5, 0, -8}, {5, 4, -7.7f});
    expectSpan(walls[2].bounds(), {-5, 0, -7.7f}, {-4.7f, 4, 7.7f});
    expectSpan(walls[3].bounds(), {4.7f, 0, -7.7f}, {5, 4, 7.7f});
    expectSpan(boundsOf(walls), {-5, 0, -8}, {5, 4, 8});

    // The upper bound of the thickness is tested first: a quarter of the shorter side.
    struct Case {
        double width, thickness;
        Vec3 frontMin, frontMax;
    };
    // Thickness 9 is cut to 10 / 4 = 2.5, so the front wall starts at 8 - 2.5 = 5.5. Thickness
    // 0.001 is raised to 0.02, giving 7.98. Width 0.1 is first raised to 0.5, and its quarter,
    // 0.125, then limits the thickness and gives 7.875.
    for (const Case& c : {Case{10, 9, {-5, 0, 5.5f}, {5, 4, 8}}, Case{10, 0.001, {-5, 0, 7.98f}, {5, 4, 8}},
                          Case{0.1, 0.3, {-0.25f, 0, 7.875f}, {0.25f, 4, 8}}}) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " thickness " << c.thickness);
        n.param("width", c.width).param("thickness", c.thickness);
        ASSERT_TRUE(n.run());
        expectSpan(n.meshes()[0].bounds(), c.frontMin, c.frontMax);
    }
}

TEST(BuildingPartNode, RoofIsAGableLiftedToItsEaves) {
    NodeRun n("geo.roof");
    ASSERT_TRUE(n.run());
    ASSERT_EQ(n.meshes().size(), 1u);
    EXPECT_EQ(n.meshes()[0].name, "roof");
    EXPECT_EQ(n.meshes()[0].material, "roofing");
    // The overhang of 0.5 widens the plan on each side: 10 / 2 + 0.5 = 5.5 and 16 / 2 + 0.5 = 8.5.
    // The ridge stands at 4 + 2.5 = 6.5.
    expectSpan(n.meshes()[0].bounds(), {-5.5f, 4, -8.5f}, {5.5f, 6.5f, 8.5f});

    n.param("rise", -1);
    ASSERT_TRUE(n.run());
    // A negative rise counts as 0, so the roof is flat at the eaves and does not dip below them.
    for (const Vec3& p : n.meshes()[0].positions) EXPECT_EQ(p.y, 4.0f);

    // Sizes below their floors, and a roof moved below the ground: y is not clamped.
    n.param("rise", 1).param("width", -3).param("length", 0).param("overhang", -2).param("y", -10);
    ASSERT_TRUE(n.run());
    // Width and length are raised to 0.5 and the overhang to 0, which gives 0.25 to each side; a
    // rise of 1 from y -10 ends at -9.
    expectSpan(n.meshes()[0].bounds(), {-0.25f, -10, -0.25f}, {0.25f, -9, 0.25f});
}

TEST(BuildingPartNode, DoorsAndWindowsFillEqualSlotsOfTheirSpan) {
    NodeRun doors("geo.doors");
    ASSERT_TRUE(doors.run());
    ASSERT_EQ(doors.meshes().size(), 2u);
    // Each opening stands in the middle of its slot. Two doors over a span of 10 have slots of 5,
    // so the first centre is -5 + 2.5 = -2.5; four windows over 16 have slots of 4 and start at -8
    // + 2 = -6.
    const float doorX[] = {-2.5f, 2.5f};
    for (std::size_t i = 0; i < 2; ++i) {
        const Mesh& d = doors.meshes()[i];
        EXPECT_EQ(d.name, "door");
        EXPECT_EQ(d.material, "door");
        expectVecNear(centreOf(d), doorX[i], 1.5f, 8, kTol);
        expectVecNear(sizeOf(d), 2.5f, 3, 0.08f, kTol);
    }

    NodeRun windows("geo.windows");
    ASSERT_TRUE(windows.run());
    ASSERT_EQ(windows.meshes().size(), 4u);
    const float windowZ[] = {-6, -2, 2, 6};
    for (std::size_t i = 0; i < 4; ++i) {
        const Mesh& w = windows.meshes()[i];
        EXPECT_EQ(w.name, "window");
        EXPECT_EQ(w.material, "glass");
        expectVecNear(centreOf(w), -5, 2.4f, windowZ[i], kTol);
        expectVecNear(sizeOf(w), 0.08f, 1.2f, 1.6f, kTol); // the width runs along z
    }

    // A count of 0 is valid and gives an empty list, not an error.
    for (NodeRun* n : {&doors, &windows}) {
        n->param("count", 0);
        ASSERT_TRUE(n->run()) << n->ctx.type->id;
        EXPECT_TRUE(n->meshes().empty());
    }
    struct Refusal {
        NodeRun* node;
        double count;
        const char* message;
    };
    // Counts outside the range are refused, unlike sizes, which are moved to their limit. A
    // refused run must also leave no outputs behind.
    for (const Refusal& r :
         {Refusal{&doors, 65, "count must be 0..64"}, Refusal{&doors, -1, "count must be 0..64"},
          Refusal{&windows, 129, "count must be 0..128"}, Refusal{&windows, -1, "count must be 0..128"}}) {
        r.node->param("count", r.count);
        EXPECT_FALSE(r.node->run()) << r.count;
        EXPECT_EQ(r.node->ctx.error, r.message);
        EXPECT_TRUE(r.node->ctx.outputs.empty());
    }

    // A span below its floor of 0.5 is raised; the door width stays as given.
    doors.param("count", 1).param("span", 0.1).param("width", -1);
    ASSERT_TRUE(doors.run());
    EXPECT_NEAR(centreOf(doors.meshes()[0]).x, 0.0f, kTol);
    // A width of -1 puts the two sides at 0.5 and -0.5; the bounds sort them, so the size reads 1.
    EXPECT_NEAR(sizeOf(doors.meshes()[0]).x, 1.0f, kTol);
}

TEST(BuildingPartNode, StairsClimbTowardTheFront) {
    NodeRun n("geo.stairs");
    ASSERT_TRUE(n.run());
    ASSERT_EQ(n.meshes().size(), 8u);
    for (const Mesh& m : n.meshes()) {
        EXPECT_EQ(m.name, "step");
        EXPECT_EQ(m.material, "concrete");
        EXPECT_NEAR(m.bounds().min.y, 0.0f, kTol);
    }
    // Step i, counted from 0, runs from z = 0.28 i to 0.28 (i + 1) and is 0.18 (i + 1) high. For i
    // = 7 that gives z 1.96 to 2.24 and a height of 1.44. Every step reaches down to the ground.
    expectSpan(n.meshes()[0].bounds(), {-0.6f, 0, 0}, {0.6f, 0.18f, 0.28f});
    expectSpan(n.meshes()[7].bounds(), {-0.6f, 0, 1.96f}, {0.6f, 1.44f, 2.24f});
    expectSpan(boundsOf(n.meshes()), {-0.6f, 0, 0}, {0.6f, 1.44f, 2.24f});

    for (double steps : {0.0, 201.0, -3.0}) {
        n.param("steps", steps);
        EXPECT_FALSE(n.run()) << steps;
        EXPECT_EQ(n.ctx.error, "steps must be 1..200");
    }
    n.param("steps", 200);
    ASSERT_TRUE(n.run());
    EXPECT_EQ(n.meshes().size(), 200u);
}

TEST(BuildingPartNode, BuildingPassesOnThePartMeshesOfItsPreset) {
    struct Case {
        double preset;
        std::size_t meshes;
        std::uint64_t triangles;
        std::size_t windows;
    };
    // Presets beyond either end are accepted: -3 gives the counts of 0, and 99 those of 6.9. The
    // triangles follow from the meshes, with 12 for each box and 6 for the roof: 13 * 12 + 6 = 162
    // and 18 * 12 + 6 = 222.
    for (const Case& c : {Case{0, 14, 162, 6}, Case{99, 19, 222, 12}, Case{-3, 14, 162, 6}, Case{6.9, 19, 222, 12}}) {
        SCOPED_TRACE(testing::Message() << "preset " << c.preset);
        NodeRun n("geo.building");
        n.param("preset", c.preset);
        ASSERT_TRUE(n.run());
        const graph::MeshList& meshes = n.meshes();
        ASSERT_EQ(meshes.size(), c.meshes);
        EXPECT_EQ(graph::triangleCount(meshes), c.triangles);
        EXPECT_EQ(meshes.front().name, "foundation");
        std::size_t windows = 0;
        for (const Mesh& m : meshes) {
            EXPECT_NE(m.name, "collision");
            // The comparison adds 1 for a window and 0 for anything else.
            windows += m.name == "window";
        }
        EXPECT_EQ(windows, c.windows);
        EXPECT_EQ(meshes.back().name, "window");
        // The node's own 30 x 50 x 12 replaces the preset's size.
        EXPECT_EQ(meshes[1].name, "wall_front");
        // Half of 30 and of 50 give x 15 and z 25. The wall starts at 0.4, on top of the
        // foundation, but ends at 12, so the height counts from the ground.
        expectSpan(meshes[1].bounds(), {-15, 0.4f, 24.7f}, {15, 12, 25});
    }

    // A negative seed is used as 0: the jittered window heights agree.
    auto windowHeights = [](double seed) {
        NodeRun n("geo.building");
        n.param("seed", seed);
        EXPECT_TRUE(n.run());
        std::vector<float> heights;
        for (const Mesh& m : n.meshes())
            if (m.name == "window") heights.push_back(centreOf(m).y);
        return heights;
    };
    EXPECT_EQ(windowHeights(-5), windowHeights(0));
    // Without this check the equality above would also hold if the seed had no effect.
    EXPECT_NE(windowHeights(1), windowHeights(0));
}

TEST(BuildingPartNode, HallExampleBuildsAndExportsOnce) {
    twk::test::ScratchDir dir;
    // Nodes 1 and 2 feed width and length to both walls and roof. The merges are chained: 7 joins
    // walls and roof, 8 adds the doors, 9 the windows; then come validation (10) and export (11).
    // This chain sets the mesh order checked below.
    graph::Graph g =
        twk::test::makeGraph({"number.const", "number.const", "geo.walls", "geo.roof", "geo.doors", "geo.windows",
                              "geo.merge", "geo.merge", "geo.merge", "geo.validate", "geo.export"},
                             {{1, 0, 3, 0},
                              {2, 0, 3, 1},
                              {1, 0, 4, 0},
                              {2, 0, 4, 1},
                              {3, 0, 7, 0},
                              {4, 0, 7, 1},
                              {7, 0, 8, 0},
                              {5, 0, 8, 1},
                              {8, 0, 9, 0},
                              {6, 0, 9, 1},
                              {9, 0, 10, 0},
                              {10, 0, 11, 0}});
    twk::test::setParam(g, 1, "value", 12);
    twk::test::setParam(g, 2, "value", 20);
    twk::test::setParam(g, 4, "rise", 3.5);
    // Doors and windows are not wired to the two numbers, so their values must be kept in step by
    // hand: z 10 is half the length, x -6 half the width, and the spans are the full 12 and 20.
    twk::test::setParam(g, 5, "z", 10);
    twk::test::setParam(g, 5, "span", 12);
    twk::test::setParam(g, 6, "x", -6);
    twk::test::setParam(g, 6, "span", 20);
    twk::test::setParam(g, 6, "count", 5);
    twk::test::setParam(g, 11, "name", 0, "hall");
    twk::test::setParam(g, 11, "folder", 0, dir.str());
    EXPECT_TRUE(graph::validateGraph(g).empty());

    graph::GraphCache cache;
    graph::RunOptions run;
    run.computeMode = ComputeMode::Cpu;
    run.cache = &cache;
    std::vector<std::string> log;
    run.log = [&](const std::string& line) { log.push_back(line); };
    const graph::ExecResult r = graph::executeGraph(g, run);
    ASSERT_TRUE(r.ok);
    for (std::int32_t id = 1; id <= 11; ++id) EXPECT_EQ(r.results.at(id).status, graph::NodeStatus::Ok) << id;

    const graph::MeshList& hall = *r.results.at(10).outputs.at("geometry").geometry;
    EXPECT_EQ(hall.size(), 12u);
    std::size_t positions = 0;
    for (const Mesh& m : hall) positions += m.positions.size();
    // The 11 boxes have 24 positions each, 264 in all, and the roof adds 14. The triangles add up
    // the same way: 11 * 12 + 6 = 138.
    EXPECT_EQ(positions, 278u);
    EXPECT_EQ(graph::triangleCount(hall), 138u);
    expectSpan(boundsOf(hall), {-6.5f, 0, -10.5f}, {6.5f, 7.5f, 10.5f});
    EXPECT_EQ(namesOf(hall),
              (std::vector<std::string>{"wall_front", "wall_back", "wall_left", "wall_right", "roof", "door", "door",
                                        "window", "window", "window", "window", "window"}));
    EXPECT_EQ(twk::test::listFolder(dir.path()), (std::vector<std::string>{"hall.mtl", "hall.obj"}));
    EXPECT_EQ(log, (std::vector<std::string>{"exported 2 file(s) to " + dir.str()}));

    // Everything but the export comes from the cache, and the export keeps the first file.
    const graph::ExecResult again = graph::executeGraph(g, run);
    // The export has to run again rather than come from the cache, and it fails because hall.obj
    // from the first run is still there and overwrite is off.
    EXPECT_FALSE(again.ok);
    for (std::int32_t id = 1; id <= 10; ++id) EXPECT_EQ(again.results.at(id).status, graph::NodeStatus::Cached) << id;
    EXPECT_EQ(again.results.at(11).status, graph::NodeStatus::Failed);
    EXPECT_EQ(again.results.at(11).message, "output exists: hall.obj (use overwrite)");
}
