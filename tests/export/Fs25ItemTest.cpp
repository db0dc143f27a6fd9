/*
 * Checks the FS25 item code apart from the exporter: number formatting, the helper nodes added to
 * a scene, and the store XML for a placeable or a trailer. An Fs25Item goes to addFs25HelperNodes,
 * which extends an ExportScene below a given root and returns the i3d mappings; fs25ItemXml then
 * turns item and mappings into text. Two tests compare whole templates, and the ones after them
 * pick single lines by one-based number, so a line added to a template also shifts the numbers
 * used there.
 */
#include "export/Fs25Item.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

using twk::Bounds;
using twk::ExportScene;
using twk::Fs25Item;
using twk::I3dMapping;

// Takes the minimum corner first and then the maximum corner; nothing reorders them.
Bounds box(float x0, float y0, float z0, float x1, float y1, float z1) { return Bounds{{x0, y0, z0}, {x1, y1, z1}}; }

// The reference points into s.nodes, so adding nodes to the scene afterwards may invalidate it. An
// unknown name fails the test and yields the first node, so the scene must not be empty.
const twk::ExportNode& node(const ExportScene& s, const std::string& name) {
    for (const auto& n : s.nodes)
        if (n.name == name) return n;
    ADD_FAILURE() << "no node " << name;
    return s.nodes.front();
}

// Returns -2 for a missing name because -1 is what a root node has as its parent. A comparison
// with a parent index therefore cannot succeed by accident when the name is absent.
std::int32_t indexOf(const ExportScene& s, const std::string& name) {
    for (std::size_t i = 0; i < s.nodes.size(); ++i)
        if (s.nodes[i].name == name) return static_cast<std::int32_t>(i);
    return -2;
}

// Helper nodes are pure transforms, so besides the position this requires that a translation was
// set, even one of zero, and that no mesh is attached. The position is relative to the parent
// node.
void expectAt(const ExportScene& s, const std::string& name, float x, float y, float z) {
    const auto& n = node(s, name);
    EXPECT_TRUE(n.hasTranslation) << name;
    EXPECT_TRUE(n.meshes.empty()) << name;
    EXPECT_NEAR(n.translation[0], x, 1e-5f) << name;
    EXPECT_NEAR(n.translation[1], y, 1e-5f) << name;
    EXPECT_NEAR(n.translation[2], z, 1e-5f) << name;
}

// Counts from one, unlike the indexed line lists in the export tests. For text that ends in a
// newline, a number past the end gives an empty string, so a comparison with real content fails
// instead of matching the last line.
std::string line(const std::string& text, int number) {
    std::istringstream in(text);
    std::string l;
    for (int i = 0; i < number && std::getline(in, l); ++i) {}
    return l;
}

// Counts newline characters, which equals the number of lines when the last one is terminated as
// well.
int lineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

} // namespace

TEST(Fs25Item, DefaultsAndKinds) {
    // The empty title and category are not written as they are: the XML falls back to the name,
    // and to "sheds" or "trailers" depending on the kind.
    Fs25Item item;
    EXPECT_EQ(item.kind, "placeable");
    EXPECT_EQ(item.name, "asset");
    EXPECT_EQ(item.title, "");
    EXPECT_EQ(item.price, 10000);
    EXPECT_EQ(item.brand, "NONE");
    EXPECT_EQ(item.category, "");
    EXPECT_FALSE(item.hasAttachPoints);
    EXPECT_EQ(item.bounds.max.y, 0.0f);
    // The same order appears in the exporter's message for an unknown kind.
    EXPECT_EQ(twk::fs25ItemKinds(), (std::vector<std::string>{"placeable", "trailer"}));
    EXPECT_EQ(twk::fs25ItemFolder("trailer", "tr"), "vehicles/tr");
    // The match is case-sensitive, and a kind other than "trailer" gets the placeable folder
    // instead of an error. Refusing unknown kinds is left to the exporter.
    EXPECT_EQ(twk::fs25ItemFolder("Trailer", "tr"), "placeables/tr");
    EXPECT_EQ(twk::fs25ItemFolder("placeable", "g"), "placeables/g");
}

TEST(Fs25Item, NumberFormat) {
    // The format rounds to three decimals, drops trailing zeros after the point and never writes a
    // negative zero: -0.0004 rounds to -0.000 and becomes "0". Zeros before the point have to
    // survive, as in 100 and 10. 0.0005 rounds up because the nearest float lies slightly above
    // it. The largest float is written in full with 39 digits and no exponent, so a fixed buffer
    // has to be large enough for that.
    const std::pair<float, const char*> cases[] = {
        {2.5f, "2.5"},
        {100.0f, "100"},
        {0.45f, "0.45"},
        {1.23456f, "1.235"},
        {-0.0001f, "0"},
        {0.0f, "0"},
        {1.5f, "1.5"},
        {1234.5678f, "1234.568"},
        {-1.25f, "-1.25"},
        {-0.0004f, "0"},
        {-0.0f, "0"},
        {10.0f, "10"},
        {0.0005f, "0.001"},
        {-3.0f, "-3"},
        {3.4028235e38f, "340282346638528859811704183484516925440"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(twk::formatFs25Number(value), text) << value;
}

TEST(Fs25Item, TrailerHelpersFromBoundsOrAttachPoints) {
    Fs25Item item;
    item.kind = "trailer";
    item.bounds = box(-1, 0, -2, 1, 1.5f, 2);
    ExportScene s;
    // The root has to exist first, since its index, 0, is passed as the parent of the helpers.
    s.addNode("tr", -1);
    auto maps = twk::addFs25HelperNodes(s, 0, item);
    ASSERT_EQ(s.nodes.size(), 4u);
    EXPECT_EQ(s.nodes[1].name, "01_attacherJoint");
    EXPECT_EQ(s.nodes[2].name, "02_wheelLeft");
    EXPECT_EQ(s.nodes[3].name, "03_wheelRight");
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(s.nodes[i].parent, 0);
    // The radius is 0.12 times the top with a minimum of 0.3; here 0.12 * 1.5 = 0.18, so 0.3
    // applies. The hitch height is 1.4 * 0.3 = 0.42 at the front end z = 2. The wheels stand 0.05
    // inside the sides, one radius above the ground and halfway between the centre and the rear
    // end at -2.
    expectAt(s, "01_attacherJoint", 0, 0.42f, 2);
    expectAt(s, "02_wheelLeft", -0.95f, 0.3f, -1);
    expectAt(s, "03_wheelRight", 0.95f, 0.3f, -1);
    ASSERT_EQ(maps.size(), 3u);
    EXPECT_EQ(maps[0].id, "attacherJoint");
    EXPECT_EQ(maps[0].node, "0>0");
    EXPECT_EQ(maps[1].id, "wheelLeft");
    EXPECT_EQ(maps[1].node, "0>1");
    EXPECT_EQ(maps[2].id, "wheelRight");
    EXPECT_EQ(maps[2].node, "0>2");

    // a tall box: r = 0.12 * top
    item.bounds = box(-1, 1, -2, 1, 5, 2);
    ExportScene tall;
    tall.addNode("tr", -1);
    twk::addFs25HelperNodes(tall, 0, item);
    // The top of 5 counts, not the box height of 4: 0.12 * 5 = 0.6, where the height would give
    // 0.48.
    expectAt(tall, "01_attacherJoint", 0, 1.4f * 0.6f, 2);
    expectAt(tall, "02_wheelLeft", -0.95f, 0.6f, -1);

    // From here on the three given points are used as they are, and the tall box, still set on the
    // item, has no influence. That is why the results are compared for exact equality.
    item.hasAttachPoints = true;
    item.hitch = {0, 0.87f, 3.6f};
    item.wheelLeft = {-1.02f, 0.36f, -0.54f};
    item.wheelRight = {1.02f, 0.36f, -0.54f};
    ExportScene a;
    a.addNode("tr", -1);
    twk::addFs25HelperNodes(a, 0, item);
    EXPECT_EQ(node(a, "01_attacherJoint").translation[2], 3.6f);
    EXPECT_EQ(node(a, "02_wheelLeft").translation[0], -1.02f);
    EXPECT_EQ(node(a, "03_wheelRight").translation[1], 0.36f);
}

TEST(Fs25Item, PlaceableAreaGroupsAndMappings) {
    Fs25Item item;
    item.bounds = box(-5, 0, -4, 5, 3, 4);
    ExportScene s;
    s.addNode("shed", -1);
    auto maps = twk::addFs25HelperNodes(s, 0, item);

    const char* groups[] = {"01_clearAreas", "02_levelAreas", "03_indoorAreas", "04_testAreas",
                            "05_tipOcclusionUpdateAreas"};
    std::vector<std::string> rootChildren;
    // The order of nodes in the scene is also the order of siblings, so this yields the groups as
    // the mapping paths number them.
    for (const auto& n : s.nodes)
        if (n.parent == 0) rootChildren.push_back(n.name);
    EXPECT_EQ(rootChildren, std::vector<std::string>(std::begin(groups), std::end(groups)));
    // The groups stay at the origin, so the position of a start node can be read directly in root
    // space.
    for (const char* g : groups) expectAt(s, g, 0, 0, 0);

    // The clear area extends the box by 0.5 on each side: -5 - 0.5 = -5.5 and 10 + 1 = 11. Height
    // in these node names runs along z, hence 8 + 1 = 9.
    expectAt(s, "clearAreaStart01", -5.5f, 0, -4.5f);
    expectAt(s, "clearAreaWidth01", 11, 0, 0);
    expectAt(s, "clearAreaHeight01", 0, 0, 9);
    EXPECT_EQ(node(s, "clearAreaStart01").parent, indexOf(s, "01_clearAreas"));
    // Width before Height among the Start node's children
    EXPECT_EQ(node(s, "clearAreaWidth01").parent, indexOf(s, "clearAreaStart01"));
    EXPECT_LT(indexOf(s, "clearAreaWidth01"), indexOf(s, "clearAreaHeight01"));
    // The level area extends the box by 1 on each side, while the indoor area shrinks it by 0.3 on
    // each side: 10 - 0.6 = 9.4 and 8 - 0.6 = 7.4.
    expectAt(s, "levelAreaStart01", -6, 0, -5);
    expectAt(s, "levelAreaWidth01", 12, 0, 0);
    expectAt(s, "indoorAreaStart01", -4.7f, 0, -3.7f);
    expectAt(s, "indoorAreaWidth01", 9.4f, 0, 0);
    expectAt(s, "indoorAreaHeight01", 0, 0, 7.4f);
    // The end nodes are offsets from starts that lie 0.5 outside the box, so they reach 11 and 9
    // to end 0.5 outside on the far side. The test area adds 0.5 above the top, the tip occlusion
    // area adds nothing.
    expectAt(s, "testAreaEnd01", 11, 3.5f, 9);
    expectAt(s, "tipOcclusionUpdateAreaEnd01", 11, 3, 9);
    // One root, five groups, three areas with a start, width and height node, and two areas with a
    // start and an end node, 19 in total.
    EXPECT_EQ(s.nodes.size(), 1u + 5 + 3 * 3 + 2 * 2);

    // The groups get no mapping of their own, which leaves 3 * 3 + 2 * 2 = 13 entries. Their order
    // matters as well, since the XML lists them in the order in which they are returned.
    const std::vector<std::pair<std::string, std::string>> expected = {{"clearAreaStart01", "0>0|0"},
                                                                       {"clearAreaHeight01", "0>0|0|0"},
                                                                       {"clearAreaWidth01", "0>0|0|1"},
                                                                       {"levelAreaStart01", "0>1|0"},
                                                                       {"levelAreaHeight01", "0>1|0|0"},
                                                                       {"levelAreaWidth01", "0>1|0|1"},
                                                                       {"indoorAreaStart01", "0>2|0"},
                                                                       {"indoorAreaHeight01", "0>2|0|0"},
                                                                       {"indoorAreaWidth01", "0>2|0|1"},
                                                                       {"testAreaStart01", "0>3|0"},
                                                                       {"testAreaEnd01", "0>3|0|0"},
                                                                       {"tipOcclusionUpdateAreaStart01", "0>4|0"},
                                                                       {"tipOcclusionUpdateAreaEnd01", "0>4|0|0"}};
    ASSERT_EQ(maps.size(), expected.size());
    for (std::size_t i = 0; i < maps.size(); ++i) {
        EXPECT_EQ(maps[i].id, expected[i].first);
        EXPECT_EQ(maps[i].node, expected[i].second);
    }

    // narrower than 1.1: the indoor area keeps 0.5; zero bounds still give every node
    item.bounds = box(-0.5f, 0, -3, 0.5f, 2, 3);
    ExportScene narrow;
    narrow.addNode("n", -1);
    twk::addFs25HelperNodes(narrow, 0, item);
    // The width of 1 less 0.6 would leave 0.4, so the minimum of 0.5 applies. The length of 6 is
    // reduced as usual to 5.4.
    expectAt(narrow, "indoorAreaWidth01", 0.5f, 0, 0);
    expectAt(narrow, "indoorAreaHeight01", 0, 0, 5.4f);
    ExportScene zero;
    zero.addNode("z", -1);
    EXPECT_EQ(twk::addFs25HelperNodes(zero, 0, Fs25Item{}).size(), 13u);
    expectAt(zero, "indoorAreaWidth01", 0.5f, 0, 0);
    // The margin is added to zero bounds too, so the clear area still has a size.
    expectAt(zero, "clearAreaStart01", -0.5f, 0, -0.5f);
}

TEST(Fs25Item, PlaceableXmlIsTheTemplate) {
    Fs25Item item;
    item.name = "g";
    item.title = "A&B";
    item.price = 999;
    ExportScene s;
    s.addNode("g", -1);
    auto maps = twk::addFs25HelperNodes(s, 0, item);
    const std::string xml = twk::fs25ItemXml(item, maps, "placeables/g");
    // The raw string begins directly after the opening parenthesis and ends with a newline, so
    // indentation, blank lines and the final line break are all part of the comparison. The empty
    // category appears as "sheds" in both the store category and the brush tab. The ai update area
    // reuses the tip occlusion nodes and therefore needs no mapping.
    const std::string expected = R"(<?xml version="1.0" encoding="utf-8" standalone="no" ?>
<placeable type="simplePlaceable">
    <annotation>Generated by Tarnwick as a starting point. Review store data and areas before release.</annotation>

    <storeData>
        <name>A&amp;B</name>
        <image>placeables/g/store_g.png</image>
        <price>999</price>
        <dailyUpkeep>1</dailyUpkeep>
        <lifetime>1000</lifetime>
        <rotation>0</rotation>
        <brand>NONE</brand>
        <species>PLACEABLE</species>
        <category>sheds</category>
        <brush>
            <type>placeable</type>
            <category>buildings</category>
            <tab>sheds</tab>
        </brush>
    </storeData>

    <base>
        <filename>placeables/g/g.i3d</filename>
    </base>

    <placement useRandomYRotation="false" useManualYRotation="true">
        <testAreas>
            <testArea startNode="testAreaStart01" endNode="testAreaEnd01" />
        </testAreas>
        <sounds>
            <place template="medImp" />
        </sounds>
    </placement>

    <clearAreas>
        <clearArea startNode="clearAreaStart01" widthNode="clearAreaWidth01" heightNode="clearAreaHeight01"/>
    </clearAreas>

    <leveling requireLeveling="true" maxSmoothDistance="10" maxSlope="75" maxEdgeAngle="30">
        <levelAreas>
            <levelArea startNode="levelAreaStart01" widthNode="levelAreaWidth01" heightNode="levelAreaHeight01" groundType="asphalt"/>
        </levelAreas>
    </leveling>

    <indoorAreas>
        <indoorArea startNode="indoorAreaStart01" widthNode="indoorAreaWidth01" heightNode="indoorAreaHeight01" />
    </indoorAreas>

    <tipOcclusionUpdateAreas>
        <tipOcclusionUpdateArea startNode="tipOcclusionUpdateAreaStart01" endNode="tipOcclusionUpdateAreaEnd01" />
    </tipOcclusionUpdateAreas>

    <ai>
        <updateAreas>
            <updateArea startNode="tipOcclusionUpdateAreaStart01" endNode="tipOcclusionUpdateAreaEnd01" />
        </updateAreas>
    </ai>

    <i3dMappings>
        <i3dMapping id="clearAreaStart01" node="0>0|0" />
        <i3dMapping id="clearAreaHeight01" node="0>0|0|0" />
        <i3dMapping id="clearAreaWidth01" node="0>0|0|1" />
        <i3dMapping id="levelAreaStart01" node="0>1|0" />
        <i3dMapping id="levelAreaHeight01" node="0>1|0|0" />
        <i3dMapping id="levelAreaWidth01" node="0>1|0|1" />
        <i3dMapping id="indoorAreaStart01" node="0>2|0" />
        <i3dMapping id="indoorAreaHeight01" node="0>2|0|0" />
        <i3dMapping id="indoorAreaWidth01" node="0>2|0|1" />
        <i3dMapping id="testAreaStart01" node="0>3|0" />
        <i3dMapping id="testAreaEnd01" node="0>3|0|0" />
        <i3dMapping id="tipOcclusionUpdateAreaStart01" node="0>4|0" />
        <i3dMapping id="tipOcclusionUpdateAreaEnd01" node="0>4|0|0" />
    </i3dMappings>
</placeable>
)";
    EXPECT_EQ(xml, expected);
    EXPECT_EQ(lineCount(xml), 74);
}

TEST(Fs25Item, TrailerXmlIsTheTemplate) {
    Fs25Item item;
    item.kind = "trailer";
    item.name = "tr";
    item.bounds = box(-1, 0, -2, 1, 1.5f, 2);
    // Written by hand to show that the XML depends on the mappings passed in and needs no scene.
    // The ids have to agree with the names the template uses in its wheel and attacher joint
    // elements.
    const std::vector<I3dMapping> maps = {{"attacherJoint", "0>0"}, {"wheelLeft", "0>1"}, {"wheelRight", "0>2"}};
    const std::string xml = twk::fs25ItemXml(item, maps, "vehicles/tr");
    // The box measures 2 by 4 by 1.5, so the mass is 2 * 4 * 1.5 * 20 = 240 and the centre of mass
    // lies at 0.3 * 1.5 = 0.45. The empty title falls back to the name, and unlike a placeable, a
    // trailer has no daily upkeep.
    const std::string expected = R"(<?xml version="1.0" encoding="utf-8" standalone="no" ?>
<vehicle type="dolly">
    <annotation>Generated by Tarnwick as a starting point. Review types, wheels and store data before release.</annotation>

    <storeData>
        <name>tr</name>
        <image>vehicles/tr/store_tr.png</image>
        <price>10000</price>
        <lifetime>600</lifetime>
        <rotation>0</rotation>
        <brand>NONE</brand>
        <category>trailers</category>
    </storeData>

    <base>
        <typeDesc>Utility trailer</typeDesc>
        <filename>vehicles/tr/tr.i3d</filename>
        <size width="2" length="4" height="1.5"/>
        <components>
            <component centerOfMass="0 0.45 0" solverIterationCount="10" mass="240"/>
        </components>
    </base>

    <wheels>
        <wheelConfigurations>
            <wheelConfiguration name="Default" price="0">
                <wheels>
                    <wheel filename="$data/shared/wheels/tires/continental/terrainContactHT/225_60R17.xml" isLeft="true" hasTireTracks="true">
                        <physics repr="wheelLeft" restLoad="0.5" initialCompression="25" suspTravel="0.1" spring="9" damper="15" frictionScale="2.5"/>
                    </wheel>
                    <wheel filename="$data/shared/wheels/tires/continental/terrainContactHT/225_60R17.xml" isLeft="false" hasTireTracks="true">
                        <physics repr="wheelRight" restLoad="0.5" initialCompression="25" suspTravel="0.1" spring="9" damper="15" frictionScale="2.5"/>
                    </wheel>
                </wheels>
            </wheelConfiguration>
        </wheelConfigurations>
    </wheels>

    <attachable>
        <inputAttacherJoints>
            <inputAttacherJoint node="attacherJoint" jointType="trailer"/>
        </inputAttacherJoints>
        <brakeForce force="0.25"/>
    </attachable>

    <i3dMappings>
        <i3dMapping id="attacherJoint" node="0>0" />
        <i3dMapping id="wheelLeft" node="0>1" />
        <i3dMapping id="wheelRight" node="0>2" />
    </i3dMappings>
</vehicle>
)";
    EXPECT_EQ(xml, expected);
    EXPECT_EQ(lineCount(xml), 51);
}

TEST(Fs25Item, TrailerSizeAndMass) {
    // size is compared with the complete line apart from its indentation, component is just a
    // fragment to be found within its line.
    struct Case {
        Bounds b;
        const char* size;
        const char* component;
    };
    // The unit box weighs 20 by volume and the empty one 0, so both are raised to 200. The raised
    // box gives 2 * 4 * 2 * 20 = 320. The huge one comes to 4.8e11. Converting such a value or a
    // NaN to an integer is undefined in C++, so the limits have to apply before the cast; a NaN
    // height ends at the minimum mass and is printed as "nan" elsewhere.
    const Case cases[] = {
        {box(-0.5f, 0, -0.5f, 0.5f, 1, 0.5f), R"(<size width="1" length="1" height="1"/>)",
         R"(centerOfMass="0 0.3 0" solverIterationCount="10" mass="200")"},
        {Bounds{}, R"(<size width="0" length="0" height="0"/>)",
         R"(centerOfMass="0 0 0" solverIterationCount="10" mass="200")"},
        // height is the top of the box, not max - min
        {box(-1, 1, -2, 1, 2, 2), R"(<size width="2" length="4" height="2"/>)",
         R"(centerOfMass="0 0.6 0" solverIterationCount="10" mass="320")"},
        // far beyond the integer range: clamped, not wrapped
        {box(-1000, 0, -3000, 1000, 2000, 3000), R"(<size width="2000" length="6000" height="2000"/>)",
         R"(centerOfMass="0 600 0" solverIterationCount="10" mass="2147483647")"},
        {box(-1, 0, -2, 1, NAN, 2), R"(<size width="2" length="4" height="nan"/>)",
         R"(centerOfMass="0 nan 0" solverIterationCount="10" mass="200")"},
    };
    for (const Case& c : cases) {
        Fs25Item item;
        item.kind = "trailer";
        item.bounds = c.b;
        const std::string xml = twk::fs25ItemXml(item, {}, "vehicles/asset");
        EXPECT_EQ(line(xml, 18), std::string(8, ' ') + c.size);
        EXPECT_NE(line(xml, 20).find(c.component), std::string::npos) << line(xml, 20);
    }
}

TEST(Fs25Item, StoreTextsUpkeepAndEscaping) {
    // Whole thousands of the price with a floor of 1: 10999 gives 10, and -5000 gives -5, which is
    // raised to 1. The price itself is written unchanged, even when negative.
    const std::pair<std::int32_t, const char*> upkeep[] = {{999, "1"}, {10000, "10"}, {10999, "10"}, {-5000, "1"}};
    for (const auto& [price, text] : upkeep) {
        Fs25Item item;
        item.price = price;
        const std::string xml = twk::fs25ItemXml(item, {}, "placeables/asset");
        EXPECT_EQ(line(xml, 9), std::string("        <dailyUpkeep>") + text + "</dailyUpkeep>");
        EXPECT_EQ(line(xml, 8), "        <price>" + std::to_string(price) + "</price>");
    }

    Fs25Item item;
    // In the results below the apostrophe stays as it is, while "<" and the double quote are
    // replaced by entities.
    item.name = "o'k<";
    item.title = "";
    item.brand = "";
    item.category = "big \"sheds\"";
    // The folder is passed unescaped. The writer escapes the folder and the name when it joins
    // them into the image and i3d paths, so escaping them beforehand would do it twice.
    std::string xml = twk::fs25ItemXml(item, {}, "placeables/o'k<");
    EXPECT_EQ(line(xml, 6), "        <name>o'k&lt;</name>");
    EXPECT_EQ(line(xml, 7), "        <image>placeables/o'k&lt;/store_o'k&lt;.png</image>");
    // An empty brand is treated like the default and written as NONE.
    EXPECT_EQ(line(xml, 12), "        <brand>NONE</brand>");
    EXPECT_EQ(line(xml, 14), "        <category>big &quot;sheds&quot;</category>");
    EXPECT_EQ(line(xml, 18), "            <tab>big &quot;sheds&quot;</tab>");
    EXPECT_EQ(line(xml, 23), "        <filename>placeables/o'k&lt;/o'k&lt;.i3d</filename>");

    item.brand = "A&B";
    xml = twk::fs25ItemXml(item, {}, "placeables/x");
    EXPECT_EQ(line(xml, 12), "        <brand>A&amp;B</brand>");

    // an empty mapping list still writes the block
    std::ostringstream out;
    twk::writeI3dMappings(out, {});
    // The block brings its own leading blank line, which separates it from the section before it
    // in both templates.
    EXPECT_EQ(out.str(), "\n    <i3dMappings>\n    </i3dMappings>\n");
}
