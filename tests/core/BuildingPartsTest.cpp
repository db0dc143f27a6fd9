/*
 * Pins down how a building spec turns into an ordered list of box and roof parts. Presets give a
 * spec, buildingParts expands it, and the tests compare names, materials, sizes and centres with
 * numbers worked out by hand. The order matters: six fixed parts come first, then the doors, then
 * the windows, and several tests index the list on that basis. Float comparisons are exact where
 * generated geometry must repeat bit for bit, and tolerant where a sum or product may round.
 */
#include "core/Building.h"
#include "tests/support/ExpectVec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace twk;
using twk::test::expectVecFloatEq;

namespace {

// Copies the windows in list order, so index i here is the i-th window that buildingParts made.
std::vector<ScenePart> windowsOf(const std::vector<ScenePart>& parts) {
    std::vector<ScenePart> out;
    for (const ScenePart& p : parts)
        if (p.name == "window") out.push_back(p);
    return out;
}

} // namespace

TEST(BuildingParts, PresetSpecs) {
    struct Row {
        const char* name;
        float width, length, height, pitch;
        int doors, windows;
    };
    // The rows stand in the order buildingPresetNames returns, since the loop pairs the two lists
    // by index. A preset inserted in the middle has to be inserted here at the same place.
    const Row rows[] = {
        {"modern-barn", 30, 50, 12, 20, 2, 6}, {"garage", 8, 10, 4, 15, 1, 2},     {"warehouse", 40, 80, 10, 8, 4, 8},
        {"workshop", 15, 25, 6, 18, 2, 4},     {"farmhouse", 12, 16, 6, 35, 1, 8}, {"shed", 5, 8, 3, 20, 1, 1},
        {"greenhouse", 10, 30, 4, 30, 1, 12},
    };
    std::vector<std::string> names = buildingPresetNames();
    // An assertion rather than an expectation, because the loop reads names[0] to names[6].
    ASSERT_EQ(names.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(names[i], r.name);
        bool ok = false;
        BuildingSpec s = buildingSpecForPreset(r.name, ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(s.preset, r.name);
        EXPECT_EQ(s.width, r.width);
        EXPECT_EQ(s.length, r.length);
        EXPECT_EQ(s.height, r.height);
        EXPECT_EQ(s.roofPitchDeg, r.pitch);
        EXPECT_EQ(s.doors, r.doors);
        EXPECT_EQ(s.windows, r.windows);
        EXPECT_EQ(s.wallThickness, 0.3f);
        EXPECT_EQ(s.foundationHeight, 0.4f);
        EXPECT_EQ(s.seed, 1u);
    }
}

TEST(BuildingParts, UnknownPresetKeepsNameAndDefaults) {
    for (const char* name : {"barn", "Garage", ""}) {
        SCOPED_TRACE(name);
        // Starts as true so that the check below proves the call wrote false. The preset test
        // starts from false for the same reason.
        bool ok = true;
        BuildingSpec s = buildingSpecForPreset(name, ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(s.preset, name);
        EXPECT_EQ(s.width, 30.0f);
        EXPECT_EQ(s.length, 50.0f);
        EXPECT_EQ(s.height, 12.0f);
        EXPECT_EQ(s.roofPitchDeg, 20.0f);
        EXPECT_EQ(s.doors, 2);
        EXPECT_EQ(s.windows, 6);
        EXPECT_EQ(s.seed, 1u);
    }
    // Still built as a building from its numbers.
    bool ok = true;
    // 14 is the 6 fixed parts, 2 doors and 6 windows of the default numbers.
    EXPECT_EQ(buildingParts(buildingSpecForPreset("barn", ok)).size(), 14u);
}

TEST(BuildingParts, DefaultBuildingOrderAndPlacement) {
    std::vector<ScenePart> parts = buildingParts(BuildingSpec{});
    const char* order[] = {"foundation", "wall_front", "wall_back", "wall_left", "wall_right", "roof",   "door",
                           "door",       "window",     "window",    "window",    "window",     "window", "window"};
    const char* materials[] = {"concrete", "wall",  "wall",  "wall",  "wall",  "roofing", "door",
                               "door",     "glass", "glass", "glass", "glass", "glass",   "glass"};
    ASSERT_EQ(parts.size(), 14u);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].name, order[i]);
        EXPECT_EQ(parts[i].material, materials[i]);
        // Index 5 is the roof, the one part with its own shape and an overhang.
        EXPECT_EQ(parts[i].shape, i == 5 ? PartShape::GableRoof : PartShape::Box);
        EXPECT_EQ(parts[i].overhang, i == 5 ? 0.5f : 0.0f);
        expectVecFloatEq(parts[i].rotationDeg, 0, 0, 0);
    }
    // The foundation reaches 0.2 past the walls on each side, so 30 becomes 30.4, and it rests on
    // y = 0 with its centre at half of 0.4. The front wall fills the height from 0.4 to 12, which
    // gives 11.6 with the centre at 6.2, and its outer face lies at z = 25, so the centre is 25 -
    // 0.15.
    expectVecFloatEq(parts[0].position, 0, 0.2f, 0);
    expectVecFloatEq(parts[0].size, 30.4f, 0.4f, 50.4f);
    expectVecFloatEq(parts[1].position, 0, 6.2f, 24.85f);
    expectVecFloatEq(parts[1].size, 30, 11.6f, 0.3f);
    // The side walls fit between the front and back walls: 50 - 2 * 0.3 = 49.4. At full length
    // they would overlap them in the corners.
    expectVecFloatEq(parts[3].size, 0.3f, 11.6f, 49.4f);
    // The roof's position is its base at the top of the walls, not its centre. Its rise is half
    // the width times the tangent of the pitch: 15 * tan(20 degrees) = 5.4596.
    expectVecFloatEq(parts[5].position, 0, 12, 0);
    EXPECT_EQ(parts[5].size.x, 30.0f);
    EXPECT_NEAR(parts[5].size.y, 5.4596f, 1e-4f);
    EXPECT_EQ(parts[5].size.z, 50.0f);
    // Doors in the front wall, each centred in its half of the width.
    expectVecFloatEq(parts[6].position, -7.5f, 2.4f, 25.02f);
    expectVecFloatEq(parts[7].position, 7.5f, 2.4f, 25.02f);
    // The door stands on the foundation, so its centre is 0.4 + 4 / 2 = 2.4. With z at 25.02 and a
    // depth of 0.08 it spans 24.98 to 25.06, which keeps its outer face clear of the wall's face
    // at 25.
    expectVecFloatEq(parts[6].size, 4, 4, 0.08f);
}

TEST(BuildingParts, WindowHeightsAreBitExact) {
    std::vector<ScenePart> w = windowsOf(buildingParts(BuildingSpec{}));
    ASSERT_EQ(w.size(), 6u);
    // Nine significant digits identify a float exactly, so EXPECT_EQ on these values notices a
    // change in the last bit. A change to the random sequence or to the order of the draws shows
    // up here.
    const float y[6] = {7.35170269f, 7.40971899f, 7.38203287f, 7.40325642f, 7.31001186f, 7.32281303f};
    // Six windows make three pairs, centred in thirds of the 50 length: -16.67, 0 and 16.67. The
    // first and last differ in their final digits because of rounding, so they can't be written as
    // one mirrored constant.
    const float z[6] = {-16.666666f, -16.666666f, 0.0f, 0.0f, 16.6666641f, 16.6666641f};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(w[i].position.y, y[i]);
        EXPECT_EQ(w[i].position.z, z[i]);
        EXPECT_FLOAT_EQ(w[i].position.x, i % 2 == 0 ? -15.02f : 15.02f);
        expectVecFloatEq(w[i].size, 0.08f, 1.5f, 2.0f);
    }

    // Another seed moves only the window heights.
    BuildingSpec seeded;
    seeded.seed = 2;
    std::vector<ScenePart> a = buildingParts(BuildingSpec{});
    std::vector<ScenePart> b = buildingParts(seeded);
    ASSERT_EQ(a.size(), b.size());
    // Index 8 is the first window, after 6 fixed parts and 2 doors.
    EXPECT_EQ(b[8].position.y, 7.35360003f);
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a[i].position.x, b[i].position.x);
        EXPECT_EQ(a[i].position.z, b[i].position.z);
        EXPECT_EQ(a[i].size.y, b[i].size.y);
        if (a[i].name != "window")
            EXPECT_EQ(a[i].position.y, b[i].position.y);
        else
            EXPECT_NE(a[i].position.y, b[i].position.y);
    }
    // Same spec, same parts.
    EXPECT_EQ(buildingParts(seeded)[13].position.y, b[13].position.y);
}

TEST(BuildingParts, ClampsOfSizesAndCounts) {
    // The width is raised to 1, so the foundation is 1 + 0.4 = 1.4 wide. The wall thickness is
    // then held to a quarter of that raised width, 0.25, and the negative foundation height
    // becomes 0.
    BuildingSpec thin;
    thin.width = 0.5f;
    thin.wallThickness = 10.0f;
    thin.foundationHeight = -1.0f;
    std::vector<ScenePart> p = buildingParts(thin);
    EXPECT_FLOAT_EQ(p[0].size.x, 1.4f);
    EXPECT_EQ(p[0].size.y, 0.0f);
    EXPECT_FLOAT_EQ(p[3].size.x, 0.25f);

    BuildingSpec thick;
    thick.wallThickness = 10.0f;
    // The same quarter rule at the default width: 30 / 4 = 7.5 instead of 10.
    EXPECT_EQ(buildingParts(thick)[3].size.x, 7.5f);

    BuildingSpec none;
    none.doors = 0;
    none.windows = 0;
    EXPECT_EQ(buildingParts(none).size(), 6u);

    BuildingSpec three;
    // A negative count acts as zero, which leaves 6 fixed parts and 3 windows.
    three.doors = -3;
    three.windows = 3;
    p = buildingParts(three);
    ASSERT_EQ(p.size(), 9u);
    // Windows alternate left and right, and an odd count leaves the last one on the left. Three
    // windows need two rows, centred in halves of the 50 length at -12.5 and 12.5.
    const float xz[3][2] = {{-15.02f, -12.5f}, {15.02f, -12.5f}, {-15.02f, 12.5f}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p[6 + i].name, "window");
        EXPECT_FLOAT_EQ(p[6 + i].position.x, xz[i][0]);
        EXPECT_FLOAT_EQ(p[6 + i].position.z, xz[i][1]);
    }
}

TEST(BuildingParts, HugeOpeningCountsAreCapped) {
    BuildingSpec s;
    s.windows = 2147483647;
    std::vector<ScenePart> p = buildingParts(s);
    // 6 fixed parts, 2 doors and 1024 windows. Doors and windows have separate caps, as the next
    // check shows.
    EXPECT_EQ(p.size(), 1032u);
    s.doors = 2147483647;
    EXPECT_EQ(buildingParts(s).size(), 6u + 1024u + 1024u);
}

TEST(BuildingParts, NamesMaterialsAndTemplates) {
    // The prefix has to be complete with its underscore and in lower case, but nothing needs to
    // follow it.
    EXPECT_FALSE(isAttachmentName("attach"));
    EXPECT_TRUE(isAttachmentName("attach_"));
    EXPECT_TRUE(isAttachmentName("attach_hitch"));
    EXPECT_FALSE(isAttachmentName("Attach_hitch"));

    EXPECT_EQ(partMaterialNames(),
              (std::vector<std::string>{"concrete", "wall", "roofing", "door", "glass", "metal", "wood", "rubber",
                                        "plastic", "paint", "paint_red", "paint_green", "paint_blue", "marker"}));

    struct Tpl {
        ScenePart part;
        const char* name;
        const char* material;
        PartShape shape;
        Vec3 size;
    };
    // Three different coordinates, so that a swapped axis can't go unnoticed.
    const Vec3 at{1, 2, 3};
    const Tpl tpls[] = {
        {newBoxPart(at), "box", "metal", PartShape::Box, {2, 2, 2}},
        {newCylinderPart(at), "cylinder", "metal", PartShape::Cylinder, {2, 3, 2}},
        {newDoorPart(at), "door", "door", PartShape::Box, {3, 3.2f, 0.08f}},
        {newWindowPart(at), "window", "glass", PartShape::Box, {0.08f, 1.5f, 2}},
    };
    for (const Tpl& t : tpls) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.part.name, t.name);
        EXPECT_EQ(t.part.material, t.material);
        EXPECT_EQ(t.part.shape, t.shape);
        expectVecFloatEq(t.part.position, 1, 2, 3);
        expectVecFloatEq(t.part.size, t.size.x, t.size.y, t.size.z);
        EXPECT_EQ(t.part.overhang, 0.0f);
        expectVecFloatEq(t.part.rotationDeg, 0, 0, 0);
    }

    std::vector<ScenePart> list;
    appendBoxPart(list, "crate", "wood", {0, 1, 0}, {-1, 0, 2});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "crate");
    EXPECT_EQ(list[0].shape, PartShape::Box);
    expectVecFloatEq(list[0].size, -1, 0, 2); // not clamped
}
