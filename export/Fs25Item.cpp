/*
 * Turns a store item's kind and mesh bounds into two results that must agree: empty helper nodes
 * in an export scene, and the item XML that addresses them. addFs25HelperNodes has to run first,
 * because the id and index path list it returns is what fs25ItemXml prints before the closing tag.
 * The ids stand as literals both in the node code and in the templates, so renaming one means
 * changing both. The kind string picks the branch in each step. No state is kept between calls:
 * scene, mapping list and group counter are passed by reference.
 */
#include "export/Fs25Item.h"

#include "export/XmlReader.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <sstream>

namespace twk {

namespace {

// Index paths count children, which the GIANTS exporter sorts by name; the two-digit prefix keeps
// the groups first and in the order they are added.
std::string groupNodeName(int counter, const std::string& groupName) {
    // The counter starts at 0, so the first group becomes "01_clearAreas". The fixed "0" gives two
    // digits for counters 0 to 8, and a placeable uses 0 to 4.
    return "0" + std::to_string(counter + 1) + "_" + groupName;
}

// Shared first half of the triple and pair helpers. It returns the Start node's index, under which
// the caller hangs the corner nodes, and fills startPath, to which the caller appends the child
// positions. The counter is read here but advanced by the caller once its group is complete.
std::int32_t addAreaStart(ExportScene& scene, std::vector<I3dMapping>& mappings, std::int32_t parent, int counter,
                          const std::string& groupName, const std::string& areaName, float startX, float startZ,
                          std::string& startPath) {
    // The group node stays at the parent's origin, so startX and startZ mean the same as in the
    // parent's own coordinates.
    std::int32_t group = addHelperNode(scene, groupNodeName(counter, groupName), parent, 0.0f, 0.0f, 0.0f);
    std::int32_t start = addHelperNode(scene, areaName + "Start01", group, startX, 0.0f, startZ);
    // Root, then group position, then first child: counter 2 gives "0>2|0". This is right only
    // while the groups are the first children of the root.
    startPath = "0>" + std::to_string(counter) + "|0";
    mappings.push_back({areaName + "Start01", startPath});
    return start;
}

// length * width * height * 20 in floats, truncated; the product is clamped in float first so
// that a huge box cannot overflow the integer conversion.
std::int64_t trailerMass(float width, float length, float height) {
    // A box 2.5 wide, 6 long and 2 high gives 2.5 * 6 * 2 * 20 = 600.
    float m = length * width * height * 20.0f;
    if (!(m >= 200.0f)) return 200;           // also NaN
    // The limit is 2^31, the first float above INT32_MAX. Floats below it convert to an integer
    // that still fits.
    if (m >= 2147483648.0f) return INT32_MAX; // 2147483647 is not a float
    return std::max<std::int64_t>(static_cast<std::int64_t>(m), 200);
}

} // namespace

// ---- Kinds and item folder ------------------------------------------------------------------

std::vector<std::string> fs25ItemKinds() { return {"placeable", "trailer"}; }

bool isFs25ItemKind(const std::string& kind) {
    for (const std::string& k : fs25ItemKinds())
        if (k == kind) return true;
    return false;
}

bool isFs25Trailer(const std::string& kind) { return kind == "trailer"; }

// Any kind other than "trailer" lands under "placeables/", including unknown ones, so callers that
// care must ask isFs25ItemKind first. The name is appended as it is; fs25ItemXml escapes the
// finished folder text.
std::string fs25ItemFolder(const std::string& kind, const std::string& name) {
    return (isFs25Trailer(kind) ? "vehicles/" : "placeables/") + name;
}

Bounds fs25MeshBounds(const std::vector<Mesh>& meshes) {
    Bounds total{};
    // The union starts from the first mesh with positions and not from the zero box. Otherwise the
    // origin would always be inside: a single mesh from x = 2 to 3 would come out as 0 to 3.
    bool any = false;
    for (const Mesh& mesh : meshes) {
        if (mesh.positions.empty()) continue;
        Bounds b = mesh.bounds();
        if (!any) {
            total = b;
            any = true;
            continue;
        }
        total.min.x = std::min(total.min.x, b.min.x);
        total.min.y = std::min(total.min.y, b.min.y);
        total.min.z = std::min(total.min.z, b.min.z);
        total.max.x = std::max(total.max.x, b.max.x);
        total.max.y = std::max(total.max.y, b.max.y);
        total.max.z = std::max(total.max.z, b.max.z);
    }
    return total;
}

// ---- Helper nodes ---------------------------------------------------------------------------

std::int32_t addHelperNode(ExportScene& scene, const std::string& name, std::int32_t parent, float x, float y,
                           float z) {
    std::int32_t index = scene.addNode(name, parent);
    ExportNode& node = scene.nodes[static_cast<std::size_t>(index)];
    // Set for a zero offset too, so group nodes carry an explicit translation like the others.
    node.hasTranslation = true;
    node.translation[0] = x;
    node.translation[1] = y;
    node.translation[2] = z;
    return index;
}

// Describes a rectangle by a corner and two edge ends, whose offsets are relative to the Start
// node. For counter 0 and "clearArea" the paths are "0>0|0" for Start, "0>0|0|0" for Height and
// "0>0|0|1" for Width.
void addAreaHelperTriple(ExportScene& scene, std::vector<I3dMapping>& mappings, std::int32_t parent, int& counter,
                         const std::string& groupName, const std::string& areaName, float startX, float startZ,
                         float width, float length) {
    std::string startPath;
    std::int32_t start = addAreaStart(scene, mappings, parent, counter, groupName, areaName, startX, startZ, startPath);
    // Width is added first, yet "Height01" sorts before "Width01" among the siblings.
    addHelperNode(scene, areaName + "Width01", start, width, 0.0f, 0.0f);
    // "Height" is the second edge of the ground rectangle, along z, and not a vertical size.
    addHelperNode(scene, areaName + "Height01", start, 0.0f, 0.0f, length);
    // These positions follow the sorted order and not the order of the calls above. Swapping them
    // would make each id point at the other edge's node.
    mappings.push_back({areaName + "Height01", startPath + "|0"});
    mappings.push_back({areaName + "Width01", startPath + "|1"});
    // Advanced last, because both the group's name prefix and its index path come from the old
    // value.
    ++counter;
}

// Describes a box by two opposite corners. End is relative to Start and is its sole child, hence
// position 0 in the path.
void addAreaHelperPair(ExportScene& scene, std::vector<I3dMapping>& mappings, std::int32_t parent, int& counter,
                       const std::string& groupName, const std::string& areaName, float startX, float startZ,
                       float endX, float endY, float endZ) {
    std::string startPath;
    std::int32_t start = addAreaStart(scene, mappings, parent, counter, groupName, areaName, startX, startZ, startPath);
    addHelperNode(scene, areaName + "End01", start, endX, endY, endZ);
    mappings.push_back({areaName + "End01", startPath + "|0"});
    ++counter;
}

// The nodes must become the first children of the root, since the returned paths count from there.
// Each branch adds its nodes in a fixed order that the XML template relies on through the ids.
std::vector<I3dMapping> addFs25HelperNodes(ExportScene& scene, std::int32_t parent, const Fs25Item& item) {
    std::vector<I3dMapping> mappings;
    const Bounds& b = item.bounds;
    const float width = b.max.x - b.min.x;
    const float length = b.max.z - b.min.z;

    if (isFs25Trailer(item.kind)) {
        // Measured part centres are used unchanged and the bounds are ignored. The flag covers the
        // three points together, so measured and estimated positions are never mixed.
        if (item.hasAttachPoints) {
            addHelperNode(scene, "01_attacherJoint", parent, item.hitch.x, item.hitch.y, item.hitch.z);
            addHelperNode(scene, "02_wheelLeft", parent, item.wheelLeft.x, item.wheelLeft.y, item.wheelLeft.z);
            addHelperNode(scene, "03_wheelRight", parent, item.wheelRight.x, item.wheelRight.y, item.wheelRight.z);
        } else {
            // Without attachment parts the positions are estimated from the box, with r as the
            // height of the wheel centres. A height of 4 gives 0.48; a height of 2 gives 0.24,
            // which is raised to 0.3 and puts the joint at 0.42.
            const float r = std::max(0.12f * b.max.y, 0.3f);
            // The wheels sit a quarter of the length from the low z end, while the joint is at the
            // high z end. For z from -3 to 3 this is -3 + 1.5 = -1.5.
            const float wheelZ = b.min.z + 0.25f * length;
            addHelperNode(scene, "01_attacherJoint", parent, 0.0f, 1.4f * r, b.max.z);
            // Wheel centres are moved 0.05 inwards from each side of the box.
            addHelperNode(scene, "02_wheelLeft", parent, b.min.x + 0.05f, r, wheelZ);
            addHelperNode(scene, "03_wheelRight", parent, b.max.x - 0.05f, r, wheelZ);
        }
        // Both branches add the same three nodes in the same order, so the paths can be constants.
        // The ids lack the "01_" prefixes of the node names, which serve sorting alone; the
        // vehicle template refers to the ids.
        mappings.push_back({"attacherJoint", "0>0"});
        mappings.push_back({"wheelLeft", "0>1"});
        mappings.push_back({"wheelRight", "0>2"});
        return mappings;
    }

    // One counter runs through the five calls, so their order fixes both the name prefixes and the
    // index paths. A group inserted between them renumbers the later ones consistently, but the
    // order named in fs25NextStepsText would have to follow.
    int counter = 0;
    // Moving the start out by 0.5 and adding 1.0 to the size leaves a margin of 0.5 on both sides:
    // x from -4 to 4 becomes -4.5 with width 9, ending at 4.5. The level area does the same with
    // 1.0.
    addAreaHelperTriple(scene, mappings, parent, counter, "clearAreas", "clearArea", b.min.x - 0.5f, b.min.z - 0.5f,
                        width + 1.0f, length + 1.0f);
    addAreaHelperTriple(scene, mappings, parent, counter, "levelAreas", "levelArea", b.min.x - 1.0f, b.min.z - 1.0f,
                        width + 2.0f, length + 2.0f);
    // The indoor area is shrunk by 0.3 on each side. The floor of 0.5 keeps it from collapsing or
    // turning inside out: a width of 0.4 would otherwise give -0.2.
    addAreaHelperTriple(scene, mappings, parent, counter, "indoorAreas", "indoorArea", b.min.x + 0.3f, b.min.z + 0.3f,
                        std::max(width - 0.6f, 0.5f), std::max(length - 0.6f, 0.5f));
    // Start lies at y = 0, so the End height counts from the ground and reaches 0.5 above the top
    // of the mesh.
    addAreaHelperPair(scene, mappings, parent, counter, "testAreas", "testArea", b.min.x - 0.5f, b.min.z - 0.5f,
                      width + 1.0f, b.max.y + 0.5f, length + 1.0f);
    // Same footprint as the test area, but the top ends exactly at the mesh's highest point. The
    // template uses this pair a second time as the AI update area.
    addAreaHelperPair(scene, mappings, parent, counter, "tipOcclusionUpdateAreas", "tipOcclusionUpdateArea",
                      b.min.x - 0.5f, b.min.z - 0.5f, width + 1.0f, b.max.y, length + 1.0f);
    return mappings;
}

// ---- Item XML -------------------------------------------------------------------------------

std::string formatFs25Number(float value) {
    // The longest float has 39 digits before the point; with sign, point and three decimals that
    // is 44 characters, so the buffer is large enough.
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::fixed, 3);
    // Three fixed decimals guarantee a point in finite numbers, and it stops the zero trimming:
    // "10.000" becomes "10." and then "10", never "1".
    std::string text = ec == std::errc() ? std::string(buffer, end) : std::string("0");
    while (text.size() >= 2 && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    // Small negative values round to this form: -0.0001 prints as "-0.000" and is trimmed to "-0".
    if (text == "-0") text = "0";
    return text;
}

// The ids come from literals in this code, and the ">" in the index paths is legal inside an XML
// attribute value, so nothing here needs escaping.
void writeI3dMappings(std::ostream& out, const std::vector<I3dMapping>& mappings) {
    out << "\n    <i3dMappings>\n";
    for (const I3dMapping& m : mappings)
        out << "        <i3dMapping id=\"" << m.id << "\" node=\"" << m.node << "\" />\n";
    out << "    </i3dMappings>\n";
}

// The mappings must come from addFs25HelperNodes for an item of the same kind, because the
// template refers to ids by name and nothing here checks that they are in the list.
std::string fs25ItemXml(const Fs25Item& item, const std::vector<I3dMapping>& mappings, const std::string& itemFolder) {
    const bool trailer = isFs25Trailer(item.kind);
    // Fallbacks are chosen before escaping, and each text is escaped once up here. The templates
    // below must stream these locals and not the raw item fields.
    const std::string shownName = escapeXml(item.title.empty() ? item.name : item.title);
    const std::string brand = escapeXml(item.brand.empty() ? std::string("NONE") : item.brand);
    const std::string category =
        escapeXml(!item.category.empty() ? item.category : std::string(trailer ? "trailers" : "sheds"));
    const std::string folder = escapeXml(itemFolder);
    const std::string name = escapeXml(item.name);
    const std::string price = std::to_string(item.price);

    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\" ?>\n";
    if (trailer) {
        const Bounds& b = item.bounds;
        const float width = b.max.x - b.min.x;
        const float length = b.max.z - b.min.z;
        // Height is measured from y = 0 and not from the lowest point, so parts of the mesh below
        // ground do not count.
        const float height = b.max.y;
        // The centre of mass is put at 30 percent of the height, so a trailer 2 high gets 0.6. The
        // node names attacherJoint, wheelLeft and wheelRight must stay equal to the mapping ids.
        out << "<vehicle type=\"dolly\">\n"
               "    <annotation>Generated by Tarnwick as a starting point. Review types, wheels and store "
               "data before release.</annotation>\n"
               "\n"
               "    <storeData>\n"
            << "        <name>" << shownName << "</name>\n"
            << "        <image>" << folder << "/store_" << name << ".png</image>\n"
            << "        <price>" << price << "</price>\n"
            << "        <lifetime>600</lifetime>\n"
               "        <rotation>0</rotation>\n"
            << "        <brand>" << brand << "</brand>\n"
            << "        <category>" << category << "</category>\n"
            << "    </storeData>\n"
               "\n"
               "    <base>\n"
               "        <typeDesc>Utility trailer</typeDesc>\n"
            << "        <filename>" << folder << "/" << name << ".i3d</filename>\n"
            << "        <size width=\"" << formatFs25Number(width) << "\" length=\"" << formatFs25Number(length)
            << "\" height=\"" << formatFs25Number(height) << "\"/>\n"
            << "        <components>\n"
            << "            <component centerOfMass=\"0 " << formatFs25Number(height * 0.3f)
            << " 0\" solverIterationCount=\"10\" mass=\"" << std::to_string(trailerMass(width, length, height))
            << "\"/>\n"
            << "        </components>\n"
               "    </base>\n"
               "\n"
               "    <wheels>\n"
               "        <wheelConfigurations>\n"
               "            <wheelConfiguration name=\"Default\" price=\"0\">\n"
               "                <wheels>\n"
               "                    <wheel filename=\"$data/shared/wheels/tires/continental/terrainContactHT/"
               "225_60R17.xml\" isLeft=\"true\" hasTireTracks=\"true\">\n"
               "                        <physics repr=\"wheelLeft\" restLoad=\"0.5\" initialCompression=\"25\" "
               "suspTravel=\"0.1\" spring=\"9\" damper=\"15\" frictionScale=\"2.5\"/>\n"
               "                    </wheel>\n"
               "                    <wheel filename=\"$data/shared/wheels/tires/continental/terrainContactHT/"
               "225_60R17.xml\" isLeft=\"false\" hasTireTracks=\"true\">\n"
               "                        <physics repr=\"wheelRight\" restLoad=\"0.5\" initialCompression=\"25\" "
               "suspTravel=\"0.1\" spring=\"9\" damper=\"15\" frictionScale=\"2.5\"/>\n"
               "                    </wheel>\n"
               "                </wheels>\n"
               "            </wheelConfiguration>\n"
               "        </wheelConfigurations>\n"
               "    </wheels>\n"
               "\n"
               "    <attachable>\n"
               "        <inputAttacherJoints>\n"
               "            <inputAttacherJoint node=\"attacherJoint\" jointType=\"trailer\"/>\n"
               "        </inputAttacherJoints>\n"
               "        <brakeForce force=\"0.25\"/>\n"
               "    </attachable>\n";
        writeI3dMappings(out, mappings);
        out << "</vehicle>\n";
        return out.str();
    }

    // Integer division: a price of 10000 gives 10 per day. Prices below 1000 would give 0 and are
    // raised to 1.
    const std::int32_t upkeep = std::max<std::int32_t>(item.price / 1000, 1);
    // The start, width, height and end node attributes must match the ids built from the area
    // names in addFs25HelperNodes. The category appears twice, as the store category and as the
    // brush tab.
    out << "<placeable type=\"simplePlaceable\">\n"
           "    <annotation>Generated by Tarnwick as a starting point. Review store data and areas before "
           "release.</annotation>\n"
           "\n"
           "    <storeData>\n"
        << "        <name>" << shownName << "</name>\n"
        << "        <image>" << folder << "/store_" << name << ".png</image>\n"
        << "        <price>" << price << "</price>\n"
        << "        <dailyUpkeep>" << std::to_string(upkeep) << "</dailyUpkeep>\n"
        << "        <lifetime>1000</lifetime>\n"
           "        <rotation>0</rotation>\n"
        << "        <brand>" << brand << "</brand>\n"
        << "        <species>PLACEABLE</species>\n"
        << "        <category>" << category << "</category>\n"
        << "        <brush>\n"
           "            <type>placeable</type>\n"
           "            <category>buildings</category>\n"
        << "            <tab>" << category << "</tab>\n"
        << "        </brush>\n"
           "    </storeData>\n"
           "\n"
           "    <base>\n"
        << "        <filename>" << folder << "/" << name << ".i3d</filename>\n"
        << "    </base>\n"
           "\n"
           "    <placement useRandomYRotation=\"false\" useManualYRotation=\"true\">\n"
           "        <testAreas>\n"
           "            <testArea startNode=\"testAreaStart01\" endNode=\"testAreaEnd01\" />\n"
           "        </testAreas>\n"
           "        <sounds>\n"
           "            <place template=\"medImp\" />\n"
           "        </sounds>\n"
           "    </placement>\n"
           "\n"
           "    <clearAreas>\n"
           "        <clearArea startNode=\"clearAreaStart01\" widthNode=\"clearAreaWidth01\" "
           "heightNode=\"clearAreaHeight01\"/>\n"
           "    </clearAreas>\n"
           "\n"
           "    <leveling requireLeveling=\"true\" maxSmoothDistance=\"10\" maxSlope=\"75\" maxEdgeAngle=\"30\">\n"
           "        <levelAreas>\n"
           "            <levelArea startNode=\"levelAreaStart01\" widthNode=\"levelAreaWidth01\" "
           "heightNode=\"levelAreaHeight01\" groundType=\"asphalt\"/>\n"
           "        </levelAreas>\n"
           "    </leveling>\n"
           "\n"
           "    <indoorAreas>\n"
           "        <indoorArea startNode=\"indoorAreaStart01\" widthNode=\"indoorAreaWidth01\" "
           "heightNode=\"indoorAreaHeight01\" />\n"
           "    </indoorAreas>\n"
           "\n"
           "    <tipOcclusionUpdateAreas>\n"
           "        <tipOcclusionUpdateArea startNode=\"tipOcclusionUpdateAreaStart01\" "
           "endNode=\"tipOcclusionUpdateAreaEnd01\" />\n"
           "    </tipOcclusionUpdateAreas>\n"
           "\n"
           "    <ai>\n"
           "        <updateAreas>\n"
           "            <updateArea startNode=\"tipOcclusionUpdateAreaStart01\" "
           "endNode=\"tipOcclusionUpdateAreaEnd01\" />\n"
           "        </updateAreas>\n"
           "    </ai>\n";
    writeI3dMappings(out, mappings);
    out << "</placeable>\n";
    return out.str();
}

} // namespace twk
