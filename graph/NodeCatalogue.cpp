/*
 * Builds the table that ties a node type's id to its ports, parameters, executor and foresight,
 * and answers lookups in it. The makers turn short calls into port and parameter records,
 * addNodeType packs them into an entry, and buildNodeCatalogue calls it once per type before
 * addForesights attaches the foresights by id. nodeTypes runs that build on first use and keeps
 * the finished list, and findNodeType builds a hash index of pointers into it. The list must not
 * change after that, because both the index and the callers hold addresses of its entries.
 */
#include "graph/NodeCatalogue.h"

#include "core/Building.h"
#include "core/Texture.h"
#include "core/ToolDiscovery.h"
#include "graph/BuildingPartNodes.h"
#include "graph/GeometryNodes.h"
#include "graph/GraphExecute.h"
#include "graph/MaterialNodes.h"
#include "graph/NumberNodes.h"
#include "graph/ProcessingNodes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#ifndef TWK_GRAPH_OUTPUT_DIR
// Applies only when the build defines no folder itself. The value becomes the default "folder" of
// the writing nodes, and execTextureOutput refuses a folder that fails isSafeRelativePath, so a
// replacement has to pass that check as well.
#define TWK_GRAPH_OUTPUT_DIR "graph_output"
#endif

namespace twk::graph {
namespace {

// Outputs carry optional = false by convention, since the flag has a meaning for inputs only.
PortSpec output(std::string name, PortType type) { return {std::move(name), type, false}; }

// Makes optional Number ports in the order given. Links refer to an input by its index, so
// reordering the names would make existing links point at other inputs.
std::vector<PortSpec> numberInputs(std::initializer_list<const char*> names) {
    std::vector<PortSpec> ports;
    for (const char* n : names) ports.push_back(numberInputPort(n));
    return ports;
}

// The sample script that proc.python starts with, beside the programs; empty without them.
std::string sampleScriptPath() {
    // An empty directory has to stay an empty path: appending to it would give
    // "/generators/fence.py", a path from the file system root.
    const std::string dir = findBundledScriptsDir();
    return dir.empty() ? std::string() : dir + "/generators/fence.py";
}

// Which types can tell their outcome before they run (RunOptions::statusesOnly).
void addForesights(std::vector<NodeType>& types) {
    // An id here must equal the registered one exactly, as an entry that matches no type is passed
    // over silently. The types not listed, such as the building parts and those with side effects,
    // keep a null foresee and are known only by running them.
    const std::pair<const char*, NodeForesight> foresights[] = {
        {"number.const", foreseeByRunning},  {"number.math", foreseeByRunning}, {"geo.cube", foreseeByRunning},
        {"geo.cylinder", foreseeByRunning},  {"geo.plane", foreseeByRunning},   {"geo.sphere", foreseeByRunning},
        {"geo.transform", foreseeTransform}, {"geo.array", foreseeArray},       {"geo.merge", foreseeMerge},
        {"mat.noise", foreseeSquareImage},   {"mat.color", foreseeSquareImage}, {"mat.blend", foreseeBlend},
        {"mat.gradient", foreseeImageMap},   {"mat.map", foreseeImageMap},      {"mat.normal", foreseeNormalMap},
    };
    // Compares every type with every row, which is cheap enough because it happens once per
    // catalogue build.
    for (NodeType& t : types)
        for (const auto& [id, foresee] : foresights)
            if (t.id == id) t.foresee = foresee;
}

} // namespace

// ---- Makers ----------------------------------------------------------------------

ParamSpec numberParam(std::string name, double defaultValue, double min, double max) {
    ParamSpec p;
    p.name = std::move(name);
    p.kind = ParamKind::Number;
    p.defaultValue = defaultValue;
    p.min = min;
    p.max = max;
    return p;
}

// Differs from a Number parameter in its kind alone: the default and the range are still held as
// doubles.
ParamSpec integerParam(std::string name, double defaultValue, double min, double max) {
    ParamSpec p = numberParam(std::move(name), defaultValue, min, max);
    p.kind = ParamKind::Integer;
    return p;
}

// The flag is kept as a number, 1 or 0, which is why execTextureOutput tests "overwrite" by
// comparing inputNumber with 0. The range stays at ParamSpec's wide default.
ParamSpec boolParam(std::string name, bool defaultValue) {
    ParamSpec p;
    p.name = std::move(name);
    p.kind = ParamKind::Bool;
    p.defaultValue = defaultValue ? 1.0 : 0.0;
    return p;
}

// The value is a position in options, so the order of the list is part of its meaning: inserting
// an option in the middle shifts what the later indexes select. The default index is not checked
// against the list.
ParamSpec choiceParam(std::string name, std::vector<std::string> options, double defaultIndex) {
    ParamSpec p;
    p.name = std::move(name);
    p.kind = ParamKind::Choice;
    p.defaultValue = defaultIndex;
    p.options = std::move(options);
    return p;
}

ParamSpec textParam(std::string name, std::string defaultText) {
    ParamSpec p;
    p.name = std::move(name);
    p.kind = ParamKind::Text;
    p.defaultText = std::move(defaultText);
    return p;
}

PortSpec geometryPort(std::string name, bool optional) { return {std::move(name), PortType::Geometry, optional}; }

PortSpec imagePort(std::string name, bool optional) { return {std::move(name), PortType::Image, optional}; }

// Optional because the parameter of the same name supplies the value when nothing is linked.
PortSpec numberInputPort(std::string name) { return {std::move(name), PortType::Number, true}; }

// ---- Catalogue ---------------------------------------------------------------------

void addNodeType(std::vector<NodeType>& types, std::string id, std::string category, std::string title,
                 std::vector<PortSpec> inputs, std::vector<PortSpec> outputs, std::vector<ParamSpec> params,
                 NodeExecutor executor, bool sideEffects) {
    // The foresee pointer stays null here, so a type added by other code has no foresight unless
    // its caller sets one.
    NodeType t;
    t.id = std::move(id);
    t.category = std::move(category);
    t.title = std::move(title);
    t.inputs = std::move(inputs);
    t.outputs = std::move(outputs);
    t.params = std::move(params);
    t.executor = executor;
    t.sideEffects = sideEffects;
    t.minVisibleInputs = -1;
    // Growing the vector can move the entries already in it, so no pointer to an entry may be kept
    // while types are still being added.
    types.push_back(std::move(t));
}

void buildNodeCatalogue(std::vector<NodeType>& types) {
    // Shared outer limit for sizes, offsets and seeds. It bounds what the editor accepts and does
    // not by itself clamp a value that arrives through a link.
    const double big = 1000000.0;
    const std::string folder = TWK_GRAPH_OUTPUT_DIR;
    const auto geometryOut = [] { return std::vector<PortSpec>{output("geometry", PortType::Geometry)}; };
    const auto imageOut = [] { return std::vector<PortSpec>{output("image", PortType::Image)}; };
    const auto pathOut = [] { return std::vector<PortSpec>{output("path", PortType::Text)}; };
    const auto geometryIn = [] { return std::vector<PortSpec>{geometryPort("geometry", false)}; };

    // Number
    addNodeType(types, "number.const", "Number", "Number", {}, {output("value", PortType::Number)},
                {numberParam("value", 1, -big, big)}, execNumberConst, false);
    // "a" and "b" exist both as port and as parameter under one name, while "op" has no port and
    // is chosen on the node only.
    addNodeType(types, "number.math", "Number", "Math", numberInputs({"a", "b"}), {output("result", PortType::Number)},
                {numberParam("a", 0, -big, big), numberParam("b", 0, -big, big),
                 choiceParam("op", {"add", "subtract", "multiply", "divide", "min", "max"}, 0)},
                execNumberMath, false);

    // Geometry
    addNodeType(types, "geo.cube", "Geometry", "Cube", numberInputs({"sx", "sy", "sz"}), geometryOut(),
                {numberParam("sx", 2, 0.001, big), numberParam("sy", 2, 0.001, big), numberParam("sz", 2, 0.001, big)},
                execCube, false);
    addNodeType(types, "geo.cylinder", "Geometry", "Cylinder", numberInputs({"radius", "height"}), geometryOut(),
                {numberParam("radius", 1, 0.001, big), numberParam("height", 3, 0.001, big),
                 integerParam("segments", 20, 3, 256)},
                execCylinder, false);
    addNodeType(types, "geo.plane", "Geometry", "Plane", numberInputs({"width", "depth"}), geometryOut(),
                {numberParam("width", 10, 0.001, big), numberParam("depth", 10, 0.001, big)}, execPlane, false);
    addNodeType(
        types, "geo.sphere", "Geometry", "Sphere", numberInputs({"radius"}), geometryOut(),
        {numberParam("radius", 1, 0.001, big), integerParam("rings", 12, 2, 128), integerParam("segments", 20, 3, 256)},
        execSphere, false);
    {
        // The geometry port goes in first and so keeps index 0, with the numbers following as 1 to
        // 6, "tx" to "sz".
        std::vector<PortSpec> in = geometryIn();
        // The temporary vector lives until the loop ends, so moving the ports out of it is sound.
        for (PortSpec& p : numberInputs({"tx", "ty", "tz", "sx", "sy", "sz"})) in.push_back(std::move(p));
        // The scale factors may be zero or negative, unlike the sizes of the primitives, which
        // start at 0.001.
        addNodeType(types, "geo.transform", "Geometry", "Transform", std::move(in), geometryOut(),
                    {numberParam("tx", 0, -big, big), numberParam("ty", 0, -big, big), numberParam("tz", 0, -big, big),
                     numberParam("sx", 1, -big, big), numberParam("sy", 1, -big, big), numberParam("sz", 1, -big, big)},
                    execTransform, false);
    }
    addNodeType(types, "geo.array", "Geometry", "Array", geometryIn(), geometryOut(),
                {integerParam("count", 3, 1, 1000), numberParam("ox", 3, -big, big), numberParam("oy", 0, -big, big),
                 numberParam("oz", 0, -big, big)},
                execArray, false);
    {
        // Only "a" is required. The other seven are optional, which gives eight inputs with
        // indexes 0 to 7.
        std::vector<PortSpec> in{geometryPort("a", false)};
        for (const char* n : {"b", "c", "d", "e", "f", "g", "h"}) in.push_back(geometryPort(n, true));
        addNodeType(types, "geo.merge", "Geometry", "Merge", std::move(in), geometryOut(), {}, execMerge, false);
        // Has to come straight after the merge entry is added, since it changes whichever entry is
        // last. The editor may then show as few as two of the eight inputs.
        types.back().minVisibleInputs = 2;
    }
    addNodeType(types, "geo.walls", "Geometry", "Generate Walls", numberInputs({"width", "length", "height"}),
                geometryOut(),
                {numberParam("width", 10, 0.5, big), numberParam("length", 16, 0.5, big),
                 numberParam("height", 4, 0.5, big), numberParam("thickness", 0.3, 0.02, big)},
                execWalls, false);
    addNodeType(
        types, "geo.roof", "Geometry", "Generate Roof", numberInputs({"width", "length", "rise"}), geometryOut(),
        {numberParam("width", 10, 0.5, big), numberParam("length", 16, 0.5, big), numberParam("rise", 2.5, 0, big),
         numberParam("overhang", 0.5, 0, big), numberParam("y", 4, -big, big)},
        execRoof, false);
    // A count of 0 is within the range here and for windows, whereas stairs need at least one
    // step.
    addNodeType(types, "geo.doors", "Geometry", "Generate Doors", numberInputs({"count"}), geometryOut(),
                {integerParam("count", 2, 0, 64), numberParam("width", 2.5, 0.1, big),
                 numberParam("height", 3, 0.1, big), numberParam("span", 10, 0.5, big), numberParam("z", 8, -big, big)},
                execDoors, false);
    addNodeType(types, "geo.windows", "Geometry", "Generate Windows", numberInputs({"count"}), geometryOut(),
                {integerParam("count", 4, 0, 128), numberParam("width", 1.6, 0.1, big),
                 numberParam("height", 1.2, 0.1, big), numberParam("y", 2.4, -big, big),
                 numberParam("x", -5, -big, big), numberParam("span", 16, 0.5, big)},
                execWindows, false);
    addNodeType(types, "geo.stairs", "Geometry", "Generate Stairs", numberInputs({"steps"}), geometryOut(),
                {integerParam("steps", 8, 1, 200), numberParam("width", 1.2, 0.1, big),
                 numberParam("rise", 0.18, 0.01, big), numberParam("run", 0.28, 0.05, big)},
                execStairs, false);
    // The preset names are copied into the options now, so the stored index refers to the list as
    // buildingPresetNames returned it.
    addNodeType(types, "geo.building", "Geometry", "Building", numberInputs({"width", "length", "height"}),
                geometryOut(),
                {choiceParam("preset", buildingPresetNames(), 0), numberParam("width", 30, 1, big),
                 numberParam("length", 50, 1, big), numberParam("height", 12, 1, big), integerParam("seed", 1, 0, big)},
                execBuilding, false);
    addNodeType(types, "geo.collision", "Geometry", "Generate Collision", geometryIn(), geometryOut(), {},
                execCollision, false);
    addNodeType(types, "geo.validate", "Geometry", "Validate Asset", geometryIn(), geometryOut(), {}, execValidate,
                false);
    // Marked as having side effects, so a repeated run writes again instead of reusing a cached
    // result.
    addNodeType(types, "geo.export", "Geometry", "Export Asset", geometryIn(), pathOut(),
                {textParam("folder", folder), textParam("name", "graph_asset"), boolParam("overwrite", false),
                 choiceParam("format", {"obj", "glb", "gltf", "fbx"}, 0),
                 choiceParam("engine", {"generic", "unity", "unreal", "godot", "fs25"}, 0),
                 boolParam("textures", false)},
                execExport, true);

    // Material
    addNodeType(types, "mat.noise", "Material", "Noise", {}, imageOut(),
                {choiceParam("preset", texturePresetNames(), 0), integerParam("resolution", 512, 4, 8192),
                 integerParam("seed", 1, 0, big)},
                execNoise, false);
    // The default 0.5 becomes byte 128 in execColor: 0.5 x 255 + 0.5 = 128. The resolution range
    // matches the clamp in squareSide, which also holds for values the editor never saw.
    addNodeType(types, "mat.color", "Material", "Color", {}, imageOut(),
                {numberParam("r", 0.5, 0, 1), numberParam("g", 0.5, 0, 1), numberParam("b", 0.5, 0, 1),
                 integerParam("resolution", 512, 4, 8192)},
                execColor, false);
    addNodeType(types, "mat.blend", "Material", "Blend",
                {imagePort("a", false), imagePort("b", false), numberInputPort("factor")}, imageOut(),
                {numberParam("factor", 0.5, 0, 1)}, execBlend, false);
    // Black pixels take the first colour and white ones the second. At luminance 0.5 the default
    // red is (0.9 - 0.1) x 0.5 + 0.1 = 0.5.
    addNodeType(types, "mat.gradient", "Material", "Gradient Map", {imagePort("image", false)}, imageOut(),
                {numberParam("r1", 0.1, 0, 1), numberParam("g1", 0.1, 0, 1), numberParam("b1", 0.15, 0, 1),
                 numberParam("r2", 0.9, 0, 1), numberParam("g2", 0.8, 0, 1), numberParam("b2", 0.5, 0, 1)},
                execGradientMap, false);
    // "min" may exceed "max", which reverses the ramp: with 1 and 0 the grey is 1 - t.
    addNodeType(types, "mat.map", "Material", "Height / Roughness / Metallic Map", {imagePort("image", false)},
                imageOut(), {numberParam("min", 0, 0, 1), numberParam("max", 1, 0, 1), boolParam("invert", false)},
                execHeightMap, false);
    // The 0 to 20 range is the editor's alone, because execNormalMap uses a linked strength
    // unclamped.
    addNodeType(types, "mat.normal", "Material", "Normal Map",
                {imagePort("height", false), numberInputPort("strength")}, imageOut(),
                {numberParam("strength", 2, 0, 20)}, execNormalMap, false);
    // The name is given without an extension, as the executor appends ".png" itself.
    addNodeType(types, "mat.output", "Material", "Texture Output (PNG)", {imagePort("image", false)}, pathOut(),
                {textParam("folder", folder), textParam("name", "graph_texture"), boolParam("overwrite", false)},
                execTextureOutput, true);

    // Processing
    addNodeType(types, "proc.python", "Processing", "Python Script", numberInputs({"a", "b"}), geometryOut(),
                {textParam("script", sampleScriptPath()), textParam("args", "length=12 posts=7"),
                 numberParam("a", 0, -big, big), numberParam("b", 0, -big, big), integerParam("timeout", 60, 1, 3600)},
                execPythonScript, true);
    addNodeType(types, "proc.blender", "Processing", "Blender Task (.blend + .glb)", geometryIn(), pathOut(),
                {textParam("folder", folder), textParam("name", "blender_asset"), boolParam("glb", true),
                 boolParam("overwrite", false), integerParam("timeout", 300, 5, 3600)},
                execBlenderTask, true);
    // Must stay after the last addNodeType call, because it reaches only the entries already in
    // the list.
    addForesights(types);
}

const std::vector<NodeType>& nodeTypes() {
    // Built by the first caller; a function-local static is initialised once even when
    // several threads arrive together.
    static const std::vector<NodeType> catalogue = [] {
        std::vector<NodeType> types;
        buildNodeCatalogue(types);
        return types;
    }();
    return catalogue;
}

const NodeType* findNodeType(const std::string& id) {
    // Every node of every run is looked up: through a small open-addressed table on the id's
    // length and its first and last bytes, each candidate compared in full.
    struct Index {
        // Maps an id to a slot from 0 to 63. "number.const" gives the head "number.c" and the tail
        // "er.const"; "mat.map" has 7 bytes, so its tail stays 0. Different ids may share a slot,
        // which the probing resolves.
        static std::size_t home(std::string_view id) {
            std::uint64_t head = 0, tail = 0;
            std::memcpy(&head, id.data(), std::min<std::size_t>(id.size(), 8));
            // The length test keeps the read from starting before the id's first byte.
            if (id.size() > 8) std::memcpy(&tail, id.data() + id.size() - 8, 8);
            // Rotating the tail keeps it from simply cancelling an equal head in the XOR. The
            // multiplication spreads the differences into the top six bits, the ones used.
            const std::uint64_t mixed = (head ^ (tail << 29 | tail >> 35) ^ id.size()) * 0x9e3779b97f4a7c15ull;
            return static_cast<std::size_t>(mixed >> 58); // 64 slots
        }
        std::array<const NodeType*, 64> slots{};
        bool walk = false; // more types than the table keeps at most half full
    };
    static const Index index = [] {
        Index made;
        // The limit is 32 types, so the present 27 use the table. Beyond it the flag sends lookups
        // to the plain scan, and the catalogue can grow without a change here.
        made.walk = nodeTypes().size() > made.slots.size() / 2;
        for (const NodeType& t : nodeTypes()) {
            if (made.walk) break;
            // Starts at the home slot and steps on, wrapping from 63 to 0, until it meets a free
            // slot or the same id.
            std::size_t i = Index::home(t.id);
            while (made.slots[i] && made.slots[i]->id != t.id) i = (i + 1) % made.slots.size();
            if (!made.slots[i]) made.slots[i] = &t; // the first of an id, as a walk would find it
        }
        return made;
    }();
    if (index.walk) {
        for (const NodeType& t : nodeTypes())
            if (t.id == id) return &t;
        return nullptr;
    }
    // Follows the same probe order as the filling loop, so a stored id is met before any empty
    // slot. At least half the slots are empty, so the loop ends, and for an unknown id the empty
    // slot's null is the answer.
    for (std::size_t i = Index::home(id);; i = (i + 1) % index.slots.size()) {
        const NodeType* t = index.slots[i];
        if (!t || t->id == id) return t;
    }
}

} // namespace twk::graph
