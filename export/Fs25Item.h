#pragma once
// The Farming Simulator 25 store item that an fs25 export prepares: the item record, the empty
// helper nodes that the item XML addresses, their i3dMappings, and the placeable and trailer
// XML templates.

#include "core/Mesh.h"
#include "io/ExportScene.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace twk {

// The item being staged. Only kind exactly "trailer" makes a trailer; every other kind is
// written as a placeable.
struct Fs25Item {
    std::string kind = "placeable";
    std::string name = "asset"; // names the files; the store name when title is empty
    std::string title;          // store name shown in the game
    std::int32_t price = 10000;
    std::string brand = "NONE";   // empty is written as "NONE"
    std::string category;         // empty: "trailers" (trailer) or "sheds" (placeable)
    Bounds bounds{};              // visual meshes after the export scale, metres, y up
    bool hasAttachPoints = false; // all three attachment parts were found
    Vec3 hitch{};                 // centre of "attach_hitch"
    Vec3 wheelLeft{};             // centre of "attach_wheelLeft"
    Vec3 wheelRight{};            // centre of "attach_wheelRight"
};

// ---- Kinds and item folder ------------------------------------------------------------------

// The item kinds an export accepts, in this order: "placeable", "trailer".
std::vector<std::string> fs25ItemKinds();

// True when `kind` is exactly one of fs25ItemKinds() (case-sensitive).
bool isFs25ItemKind(const std::string& kind);

// True for kind exactly "trailer" (case-sensitive).
bool isFs25Trailer(const std::string& kind);

// The item folder below the output folder: "vehicles/" + name for a trailer kind, else
// "placeables/" + name. Always "/" separators.
std::string fs25ItemFolder(const std::string& kind, const std::string& name);

// Union of the bounds of the meshes that have positions; all zero when none has.
Bounds fs25MeshBounds(const std::vector<Mesh>& meshes);

// ---- Helper nodes ---------------------------------------------------------------------------

// Appends a node named `name` under `parent` with its translation set to (x, y, z) and returns
// its index. Checks nothing about `parent`.
std::int32_t addHelperNode(ExportScene& scene, const std::string& name, std::int32_t parent, float x, float y, float z);

// Adds area group number `counter` + 1 under `parent`: the group node, its Start node at
// (startX, 0, startZ), and under the Start node the Width node (width, 0, 0) and then the Height
// node (0, 0, length). Appends the Start, Height and Width mappings and increments `counter`.
void addAreaHelperTriple(ExportScene& scene, std::vector<I3dMapping>& mappings, std::int32_t parent, int& counter,
                         const std::string& groupName, const std::string& areaName, float startX, float startZ,
                         float width, float length);

// As addAreaHelperTriple, with one End node at (endX, endY, endZ) under the Start node and the
// Start and End mappings.
void addAreaHelperPair(ExportScene& scene, std::vector<I3dMapping>& mappings, std::int32_t parent, int& counter,
                       const std::string& groupName, const std::string& areaName, float startX, float startZ,
                       float endX, float endY, float endZ);

// Adds the item's helper nodes under `parent` (the root, before any part node) and returns their
// mappings: attacherJoint, wheelLeft and wheelRight (0>0, 0>1, 0>2) for a trailer, the five area
// groups with 13 mappings for a placeable. Never fails; all-zero bounds still give every node.
std::vector<I3dMapping> addFs25HelperNodes(ExportScene& scene, std::int32_t parent, const Fs25Item& item);

// ---- Item XML -------------------------------------------------------------------------------

// A 32-bit float as "%.3f" without trailing zeros and a trailing "."; "-0" becomes "0".
// Locale-free.
std::string formatFs25Number(float value);

// Writes the mappings block: an empty line, "    <i3dMappings>", one line per mapping in list
// order and "    </i3dMappings>", each ending in a line feed. Ids and paths are written as they are.
void writeI3dMappings(std::ostream& out, const std::vector<I3dMapping>& mappings);

// The complete item XML (trailer or placeable template), lines ending in a line feed. Texts from
// the request (title/name, brand, category, item folder, name) are XML-escaped.
std::string fs25ItemXml(const Fs25Item& item, const std::vector<I3dMapping>& mappings, const std::string& itemFolder);

} // namespace twk
