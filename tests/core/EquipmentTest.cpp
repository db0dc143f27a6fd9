/*
 * Checks how a kind name becomes a BuildingSpec and how that spec becomes a list of scene parts.
 * The trailer tests take a default spec from kindSpec, change a field where needed, and compare
 * the parts built from it with fixed numbers. Two tests skip the spec and call the chassis and
 * append functions on an empty list. The order of the parts matters as much as their values,
 * because several checks index the list directly. Each test builds its own specs and lists, so the
 * tests can run in any order.
 */
#include "core/Assembly.h"
#include "core/Equipment.h"
#include "tests/core/EquipmentTestSupport.h"
#include "tests/support/ExpectVec.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace twk;
using twk::test::expectVecNear;

namespace {

using twk::test::kindSpec;

// The result refers into the given list, so it is valid only as long as that list lives. The list
// must hold at least one part, because a name that is not found falls back to front().
const ScenePart& partNamed(const std::vector<ScenePart>& parts, const char* name) {
    // Names can repeat (a trailer has two wheels and two rails), and the first match wins; the
    // later ones have to be reached by index.
    for (const ScenePart& p : parts)
        if (p.name == name) return p;
    // This records the failure without ending the test, so the function still has to return some
    // part and the checks after it run on the wrong one.
    ADD_FAILURE() << "no part " << name;
    return parts.front();
}

} // namespace

TEST(Equipment, KindNamesAndMembership) {
    const std::vector<std::string> expected = {
        "service-trailer", "fuel-trailer", "tool-trailer", "storage-tank", "container", "irrigation-pipe",
        "workbench",       "crate",        "barrel",       "table",        "chair",     "shelf",
        "fence-section",   "lamp-post",    "tree",         "rock",         "bench"};
    EXPECT_EQ(equipmentKindNames(), expected);
    for (const std::string& n : expected) EXPECT_TRUE(isEquipmentKind(n)) << n;
    // "empty" is accepted as a kind although the list of names above does not contain it.
    EXPECT_TRUE(isEquipmentKind("empty"));
    // The match is exact: a capital letter or a trailing space is enough to make a name unknown.
    for (const char* n : {"Crate", "crate ", "", "modern-barn", "Empty"}) EXPECT_FALSE(isEquipmentKind(n)) << n;
}

TEST(Equipment, SpecsOfKinds) {
    BuildingSpec s;
    // Values a crate does not have, set first to show that equipmentSpec overwrites the whole
    // spec: the seed goes back to 1 and the doors to 0.
    s.seed = 77;
    s.doors = 5;
    ASSERT_TRUE(equipmentSpec("crate", s));
    EXPECT_EQ(s.preset, "crate");
    EXPECT_EQ(s.width, 0.8f);
    EXPECT_EQ(s.length, 0.8f);
    EXPECT_EQ(s.height, 0.8f);
    EXPECT_EQ(s.doors, 0);
    EXPECT_EQ(s.windows, 0);
    EXPECT_EQ(s.seed, 1u);
    EXPECT_EQ(s.roofPitchDeg, 20.0f);

    // An unknown name leaves the result as it was.
    BuildingSpec untouched;
    untouched.preset = "mine";
    untouched.width = 3.5f;
    untouched.seed = 77;
    EXPECT_FALSE(equipmentSpec("Crate", untouched));
    EXPECT_EQ(untouched.preset, "mine");
    EXPECT_EQ(untouched.width, 3.5f);
    EXPECT_EQ(untouched.seed, 77u);
    // Never set in this test, so 2 is the door count that a new BuildingSpec starts with.
    EXPECT_EQ(untouched.doors, 2);

    BuildingSpec e;
    e.seed = 9;
    ASSERT_TRUE(equipmentSpec("empty", e));
    EXPECT_EQ(e.preset, "empty");
    EXPECT_EQ(e.width, 30.0f);
    EXPECT_EQ(e.length, 50.0f);
    EXPECT_EQ(e.height, 12.0f);
    EXPECT_EQ(e.roofPitchDeg, 20.0f);
    EXPECT_EQ(e.wallThickness, 0.3f);
    EXPECT_EQ(e.foundationHeight, 0.4f);
    EXPECT_EQ(e.doors, 0);
    EXPECT_EQ(e.windows, 0);
    EXPECT_EQ(e.seed, 1u);

    // Every row of the table, through the building entry point.
    for (std::size_t i = 0; i < kEquipmentKindCount; ++i) {
        const EquipmentKind& k = equipmentKinds[i];
        SCOPED_TRACE(k.name);
        // Starts as false so that the check below proves the call itself reported success.
        bool ok = false;
        BuildingSpec b = buildingSpecForPreset(k.name, ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(b.preset, k.name);
        EXPECT_EQ(b.width, k.width);
        EXPECT_EQ(b.length, k.length);
        EXPECT_EQ(b.height, k.height);
    }
    bool ok = false;
    BuildingSpec tree = buildingSpecForPreset("tree", ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(tree.width, 2.5f);
    EXPECT_EQ(tree.length, 2.5f);
    EXPECT_EQ(tree.height, 5.0f);
    // Pins the table order as well: index 6 is also the place of "workbench" in the list of names.
    // The std::string makes this a comparison of text, not of pointers.
    EXPECT_EQ(equipmentKinds[6].name, std::string("workbench"));
}

// The first 17 parts, up to attach_wheelRight, are the chassis, the number addTrailerChassis
// appends on its own; the seven from the first rail on are the body.
TEST(Equipment, ServiceTrailerChassisAndBody) {
    const std::vector<ScenePart> parts = buildingParts(kindSpec("service-trailer"));
    const std::vector<std::string> names = {"wheel",
                                            "rim",
                                            "fender",
                                            "beam",
                                            "wheel",
                                            "rim",
                                            "fender",
                                            "beam",
                                            "axle",
                                            "deck",
                                            "drawbar",
                                            "coupler",
                                            "jack",
                                            "jackFoot",
                                            "attach_hitch",
                                            "attach_wheelLeft",
                                            "attach_wheelRight",
                                            "rail",
                                            "rail",
                                            "railFront",
                                            "railBack",
                                            "toolbox",
                                            "toolboxLid",
                                            "workLight"};
    // Has to be an ASSERT, since the loop and the fixed indexes below would read past the end of a
    // shorter list.
    ASSERT_EQ(parts.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(parts[i].name, names[i]) << i;

    const ScenePart& wheel = parts[0];
    EXPECT_EQ(wheel.material, "rubber");
    EXPECT_EQ(wheel.shape, PartShape::Cylinder);
    expectVecNear(wheel.position, -1.02f, 0.36f, -0.54f);
    // A cylinder's size is diameter, length, diameter, with its axis along y. The radius of 0.36
    // gives 0.72 across, and the turn of 90 degrees about z lays the axle direction along x.
    expectVecNear(wheel.size, 0.72f, 0.28f, 0.72f);
    expectVecNear(wheel.rotationDeg, 0.0f, 0.0f, 90.0f);
    expectVecNear(parts[1].position, -1.03f, 0.36f, -0.54f); // rim sits just outside its wheel
    expectVecNear(parts[4].position, 1.02f, 0.36f, -0.54f);
    expectVecNear(parts[9].position, 0.0f, 1.02f, 0.0f); // deck at deckY
    expectVecNear(parts[9].size, 2.0f, 0.06f, 4.5f);
    expectVecNear(parts[14].position, 0.0f, 0.87f, 3.6f); // hitch
    // The two wheel markers sit exactly on the wheel centres, parts[0] and parts[4].
    expectVecNear(parts[15].position, -1.02f, 0.36f, -0.54f);
    expectVecNear(parts[16].position, 1.02f, 0.36f, -0.54f);
    for (int i : {14, 15, 16}) {
        EXPECT_EQ(parts[i].material, "marker");
        expectVecNear(parts[i].size, 0.12f, 0.12f, 0.12f);
    }
    const ScenePart& toolbox = partNamed(parts, "toolbox");
    EXPECT_EQ(toolbox.material, "metal");
    // The toolbox stands on the deck: its bottom is at 1.39 - 0.68 / 2 = 1.05, and the deck's top
    // is at 1.02 + 0.06 / 2 = 1.05.
    expectVecNear(toolbox.position, 0.0f, 1.39f, 1.8f);
    expectVecNear(toolbox.size, 1.4f, 0.68f, 0.8f);
    for (const ScenePart& p : parts) EXPECT_EQ(p.overhang, 0.0f);
}

// The returned height is the centre of the deck, not its top. It follows the wheel radius as 2 * r
// + 0.3, here 2 * 0.36 + 0.3 = 1.02, and the bodies are stacked on it.
TEST(Equipment, ChassisReturnsDeckHeight) {
    std::vector<ScenePart> parts;
    EXPECT_NEAR(addTrailerChassis(parts, 2.0f, 4.5f, 0.36f, "paint"), 1.02f, 1e-6f);
    EXPECT_EQ(parts.size(), 17u);
    EXPECT_EQ(parts[2].material, "paint"); // fender
    EXPECT_EQ(parts[9].material, "paint"); // deck
}

TEST(Equipment, FuelAndToolTrailers) {
    const std::vector<ScenePart> fuel = buildingParts(kindSpec("fuel-trailer"));
    ASSERT_EQ(fuel.size(), 24u);
    const ScenePart& tank = partNamed(fuel, "tank");
    EXPECT_EQ(tank.shape, PartShape::Cylinder);
    expectVecNear(tank.position, 0.0f, 1.835f, 0.2f);
    expectVecNear(tank.size, 1.09f, 3.8f, 1.09f);
    // Turned about x, so the tank's 3.8 length runs along the trailer; the hose reel below is
    // turned about z and lies across it, like the wheels.
    expectVecNear(tank.rotationDeg, 90.0f, 0.0f, 0.0f);
    expectVecNear(partNamed(fuel, "hoseReel").rotationDeg, 0.0f, 0.0f, 90.0f);
    EXPECT_EQ(fuel.back().name, "attach_fillPoint");

    const GeneratedAsset tool = buildAsset(kindSpec("tool-trailer"));
    ASSERT_EQ(tool.parts.size(), 22u);
    EXPECT_EQ(tool.lods[0].positions.size(), 1512u);
    // The difference is 1512 - 1440 = 72 positions, or 24 for each of the three parts, as many as
    // a box with four corners on each of its six faces.
    EXPECT_EQ(tool.lods[1].positions.size(), 1440u); // doorBack, doorSide, windowSide left out
}

// The spec's height sets the wheel radius, which is held between 0.25 and 0.7. The deck follows
// from the clamped radius: 2 * 0.25 + 0.3 = 0.8 and 2 * 0.7 + 0.3 = 1.7. A height of 0 ends at the
// lower limit too.
TEST(Equipment, WheelRadiusClampsAndDeck) {
    struct Row {
        const char* kind;
        float height, r, deckY;
    };
    const Row rows[] = {
        {"service-trailer", 0.5f, 0.25f, 0.8f}, {"service-trailer", 12.0f, 0.7f, 1.7f},
        {"fuel-trailer", 0.5f, 0.25f, 0.8f},    {"tool-trailer", 12.0f, 0.7f, 1.7f},
        {"tool-trailer", 0.0f, 0.25f, 0.8f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.kind) + " " + std::to_string(row.height));
        BuildingSpec s = kindSpec(row.kind);
        s.height = row.height;
        const std::vector<ScenePart> parts = equipmentParts(s);
        EXPECT_NEAR(parts[0].position.y, row.r, 1e-4f);
        EXPECT_NEAR(parts[0].size.x, 2.0f * row.r, 1e-4f);
        EXPECT_NEAR(partNamed(parts, "deck").position.y, row.deckY, 1e-4f);
    }
}

TEST(Equipment, SeedChoosesPaint) {
    // The paint repeats every four seeds. The largest 32-bit seed leaves 3 when divided by 4, so
    // it gets the same paint as seed 3, which shows that it is not treated as a negative number.
    const std::pair<std::uint32_t, const char*> rows[] = {{0, "paint_red"},      {4, "paint_red"},  {8, "paint_red"},
                                                          {1, "paint_green"},    {2, "paint_blue"}, {3, "paint"},
                                                          {4294967295u, "paint"}};
    for (const auto& [seed, paint] : rows) {
        SCOPED_TRACE(seed);
        for (const char* kind : {"service-trailer", "fuel-trailer", "tool-trailer"}) {
            BuildingSpec s = kindSpec(kind);
            s.seed = seed;
            const std::vector<ScenePart> parts = equipmentParts(s);
            EXPECT_EQ(partNamed(parts, "deck").material, paint);
            EXPECT_EQ(parts[2].material, paint); // fender
        }
    }
}

// The deck shows both limits at once, as its x size is the clamped width and its z size the
// clamped length. Width stays within 0.3 to 12 and length within 0.6 to 20, so zero and negative
// values end at the lower limits.
TEST(Equipment, DimensionsAreClamped) {
    BuildingSpec s = kindSpec("service-trailer");
    s.width = 100.0f;
    s.length = 0.1f;
    // The temporary list lives until the end of this statement, so the part may be used here but
    // must not be kept in a reference.
    expectVecNear(partNamed(equipmentParts(s), "deck").size, 12.0f, 0.06f, 0.6f);
    s.width = 0.0f;
    s.length = 100.0f;
    expectVecNear(partNamed(equipmentParts(s), "deck").size, 0.3f, 0.06f, 20.0f);
    s.width = -5.0f;
    s.length = -5.0f;
    expectVecNear(partNamed(equipmentParts(s), "deck").size, 0.3f, 0.06f, 0.6f);
}

// Sizes too small to draw are raised to a floor, 0.02 for each side of a box and 0.04 for a
// cylinder's diameter and length. Each side is handled alone: {0, -1, 0.5} becomes {0.02, 0.02,
// 0.5}.
TEST(Equipment, AppendFunctionsFloorSizes) {
    std::vector<ScenePart> parts;
    appendEquipmentBox(parts, "b", "wood", {1.0f, 2.0f, 3.0f}, {0.0f, -1.0f, 0.5f}, {0.0f, 45.0f, 0.0f});
    // The diameter comes before the length, and the rotation left out here means no turn.
    appendEquipmentCylinder(parts, "c", "metal", {0.0f, 1.0f, 0.0f}, 0.01f, 0.0f);
    appendEquipmentCylinder(parts, "d", "metal", {0.0f, 1.0f, 0.0f}, 0.5f, 2.0f, {90.0f, 0.0f, 0.0f});
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].shape, PartShape::Box);
    EXPECT_EQ(parts[0].name, "b");
    EXPECT_EQ(parts[0].material, "wood");
    expectVecNear(parts[0].size, 0.02f, 0.02f, 0.5f);
    expectVecNear(parts[0].rotationDeg, 0.0f, 45.0f, 0.0f);
    EXPECT_EQ(parts[1].shape, PartShape::Cylinder);
    expectVecNear(parts[1].size, 0.04f, 0.04f, 0.04f);
    expectVecNear(parts[1].rotationDeg, 0.0f, 0.0f, 0.0f);
    expectVecNear(parts[2].size, 0.5f, 2.0f, 0.5f);
    for (const ScenePart& p : parts) EXPECT_EQ(p.overhang, 0.0f);
}
