/*
 * Writes, checks and times the benchmark's JSON, node graph and scene assembly workloads, each
 * where possible beside a reference doing the same work. makeMiddleInputs writes the input files.
 * prepareMiddleRows reads them into one shared state object and compares the project's results
 * with RapidJSON, nlohmann::json or direct mesh calls. The functions listed in registerMiddleRows
 * then read that state, so preparation has to come before the benchmarks run. timeGrowthCommand
 * stands apart: it does one small or large run, reads what it needs itself and prints the
 * milliseconds.
 */
#include "bench/MiddleRows.h"

#include "bench/References.h"

#include "core/Assembly.h"
#include "core/Building.h"
#include "core/Json.h"
#include "core/Primitives.h"
#include "graph/GraphCache.h"
#include "graph/GraphExecute.h"
#include "graph/GraphText.h"
#include "platform/AtomicWrite.h"
#include "platform/FileRead.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

namespace twk::bench {
namespace {

namespace fs = std::filesystem;

// ---- The glTF-shaped document ----------------------------------------------------

// A float as a glTF writer keeps it: widened to double, printed with 9 digits.
double f32(double v) { return static_cast<double>(static_cast<float>(v)); }

// Builds a JSON array from a braced list, keeping the order given; an empty list gives an empty
// array.
JsonValue numbers(std::initializer_list<double> values) {
    JsonValue a = JsonValue::array();
    for (double v : values) a.push(JsonValue(v));
    return a;
}

// One node with its mesh, three accessors and their buffer views: the shape of the JSON
// of a large scene exported as glTF (arrays of numbers, objects of short keys).
void addGroup(JsonValue& nodes, JsonValue& meshes, JsonValue& accessors, JsonValue& views, std::uint32_t i) {
    // All the varying numbers of a group come from its index, so the same group count gives the
    // same document each time. The index also serves as the node's mesh index, which holds only
    // because gltfDocument adds groups in order from 0.
    const double t = i * 0.37;
    JsonValue node = JsonValue::object();
    node.set("name", "part_" + std::to_string(i)).set("mesh", i);
    JsonValue matrix = JsonValue::array();
    const double c = std::cos(t), s = std::sin(t);
    // Sixteen values in glTF's column order: three columns of a rotation by t about the Y axis,
    // then the translation. Each one goes through f32, so the document holds the long decimals of
    // widened floats rather than short round numbers.
    for (double v : {c, 0.0, -s, 0.0, 0.0, 1.0, 0.0, 0.0, s, 0.0, c, 0.0, t * 1.5, std::sin(t * 3.0), -t * 0.25, 1.0})
        matrix.push(JsonValue(f32(v)));
    node.set("matrix", std::move(matrix));
    nodes.push(std::move(node));

    // Each group adds exactly three accessors and three views, so group i owns indices 3i to 3i +
    // 2; group 2 owns 6, 7 and 8. Adding a fourth accessor to the loop below means changing this
    // factor too.
    const std::uint32_t a = i * 3;
    JsonValue attributes = JsonValue::object();
    attributes.set("POSITION", a).set("NORMAL", a + 1).set("TEXCOORD_0", a + 2);
    JsonValue primitive = JsonValue::object();
    primitive.set("attributes", std::move(attributes)).set("indices", a + 2).set("material", i % 7).set("mode", 4);
    JsonValue mesh = JsonValue::object();
    mesh.set("name", "mesh_" + std::to_string(i)).set("primitives", JsonValue::array().push(std::move(primitive)));
    meshes.push(std::move(mesh));

    // Gives counts from 24 to 5023 that jump about between neighbours: group 1 gets 24 + 2919 =
    // 2943, group 2 gets 24 + 838 = 862. The unsigned product may wrap, which is harmless here
    // because only the remainder is used.
    const std::uint32_t count = 24 + (i * 7919u) % 5000u;
    for (std::uint32_t k = 0; k < 3; ++k) {
        JsonValue acc = JsonValue::object();
        acc.set("bufferView", a + k).set("byteOffset", 0).set("componentType", k == 2 ? 5125 : 5126);
        acc.set("count", count).set("type", k == 2 ? "SCALAR" : "VEC3");
        // Only the position accessor carries bounds, as glTF asks of it. The offsets 3.0 and 7.0
        // in the divisors keep group 0 from dividing by zero.
        if (k == 0) {
            acc.set("min", numbers({f32(-t - 0.123456789), f32(-1.0 / (i + 3.0)), f32(-2.718281828 * (i % 13))}));
            acc.set("max", numbers({f32(t + 0.987654321), f32(1.0 / (i + 7.0)), f32(3.14159265 * (i % 11))}));
        }
        accessors.push(std::move(acc));
        JsonValue view = JsonValue::object();
        // The index is widened before multiplying, since i * 12288 no longer fits 32 bits from i =
        // 349526 on. For group 2 and k = 1 the offset is 24576 + 4096 = 28672.
        view.set("buffer", 0).set("byteOffset", static_cast<std::uint64_t>(i) * 4096u * 3u + k * 4096u);
        view.set("byteLength", count * 12u).set("target", k == 2 ? 34963 : 34962);
        views.push(std::move(view));
    }
}

// Collects the four parallel arrays over all groups first, then moves them into the document, so
// the large arrays are not copied on the way. The single scene lists every node as a root, and the
// order of the set calls is the member order that the text comparison in prepareMiddleRows relies
// on.
JsonValue gltfDocument(std::uint32_t groups) {
    JsonValue nodes = JsonValue::array(), meshes = JsonValue::array(), accessors = JsonValue::array(),
              views = JsonValue::array();
    for (std::uint32_t i = 0; i < groups; ++i) addGroup(nodes, meshes, accessors, views, i);
    JsonValue asset = JsonValue::object();
    asset.set("version", "2.0").set("generator", "Tarnwick bench");
    JsonValue scene = JsonValue::object();
    JsonValue roots = JsonValue::array();
    for (std::uint32_t i = 0; i < groups; ++i) roots.push(i);
    scene.set("nodes", std::move(roots));
    JsonValue doc = JsonValue::object();
    doc.set("asset", std::move(asset)).set("scene", 0).set("scenes", JsonValue::array().push(std::move(scene)));
    doc.set("nodes", std::move(nodes)).set("meshes", std::move(meshes)).set("accessors", std::move(accessors));
    doc.set("bufferViews", std::move(views));
    return doc;
}

// One object of `count` distinct keys, each holding a small number.
JsonValue keyObject(std::uint32_t count) {
    JsonValue o = JsonValue::object();
    o.members.reserve(count);
    // The product wraps at 32 bits before the remainder is taken, so keys come in scattered order:
    // 0, 654435747, 13904219 for the first three. Members are appended straight to the vector with
    // no look for duplicates, so distinctness rests on this formula alone; prepareMiddleRows
    // compares the member count after reading the text back.
    for (std::uint32_t i = 0; i < count; ++i)
        o.members.push_back(JsonMember{"key_" + std::to_string(i * 2654435761u % 1000000007u), JsonValue(i)});
    return o;
}

// ---- Graphs ---------------------------------------------------------------------

// number.const, then count - 1 number.math nodes (add), each fed by the one before.
graph::Graph chainGraph(std::int32_t count) {
    graph::Graph g;
    // The constant keeps its default value, which chainSum counts as 1. With a count of 1 or less
    // the loop adds nothing and this node is the whole graph.
    std::int32_t prev = g.addNode("number.const", 0.0f, 0.0f);
    for (std::int32_t i = 1; i < count; ++i) {
        const std::int32_t id = g.addNode("number.math", static_cast<float>(i) * 160.0f, 0.0f);
        // Cycles b through 0.5 to 16.5: node 1 gets 1.5, node 16 gets 16.5, node 17 gets 0.5
        // again. Halves are exact in a double, so the chain's result can be compared with chainSum
        // by plain equality. A change here has to be made in chainSum as well.
        g.findNode(id)->params["b"].number = 0.5 + (i % 17);
        g.links.push_back({prev, 0, id, 0});
        prev = id;
    }
    return g;
}

// The warehouse preset's sizes (40 x 80 x 10, 8 degree roof, 4 doors, 8 windows).
struct Warehouse {
    double width = 40, length = 80, height = 10, thickness = 0.3;
    // The rise is the tangent of the roof angle times half the width, about 0.1405 * 20 = 2.81.
    // The 20 is written out, so it has to follow any change of width.
    double rise = std::tan(8.0 * 3.14159265358979 / 180.0) * 20.0;
};

// Builds five geometry nodes and one merge node. The merge is added last because
// texturedWarehouseGraph takes it from the end of the node list and warehouseByGraph reads the
// last result entry.
graph::Graph warehouseGraph() {
    const Warehouse w;
    graph::Graph g;
    // Adds a node and overwrites only the parameters named; the others stay as addNode left them.
    // It returns the id, which is what links refer to.
    auto node = [&g](const char* type, std::initializer_list<std::pair<const char*, double>> params) {
        const std::int32_t id = g.addNode(type, 0.0f, 0.0f);
        for (const auto& [name, value] : params) g.findNode(id)->params[name].number = value;
        return id;
    };
    const std::int32_t walls =
        node("geo.walls", {{"width", w.width}, {"length", w.length}, {"height", w.height}, {"thickness", w.thickness}});
    const std::int32_t roof = node(
        "geo.roof", {{"width", w.width}, {"length", w.length}, {"rise", w.rise}, {"overhang", 0.5}, {"y", w.height}});
    // The doors' centre plane lies 0.02 beyond the front wall's outer face, at z = 40.02.
    // warehouseDirect uses the same offset with a depth of 0.08, so a door reaches from 39.98 to
    // 40.06 and its face does not coincide with the wall's.
    const std::int32_t doors =
        node("geo.doors", {{"count", 4}, {"width", 4}, {"height", 4}, {"span", w.width}, {"z", w.length / 2 + 0.02}});
    const std::int32_t left =
        node("geo.windows",
             {{"count", 4}, {"width", 2}, {"height", 1.5}, {"y", 6}, {"x", -w.width / 2 - 0.02}, {"span", w.length}});
    const std::int32_t right =
        node("geo.windows",
             {{"count", 4}, {"width", 2}, {"height", 1.5}, {"y", 6}, {"x", w.width / 2 + 0.02}, {"span", w.length}});
    const std::int32_t merge = g.addNode("geo.merge", 0.0f, 0.0f);
    std::int32_t port = 0;
    // Ports are numbered in list order, which fixes the order of the merged meshes: walls, roof,
    // doors, left windows, right windows. warehouseDirect appends in this same order, and the
    // comparison of the two depends on it.
    for (std::int32_t from : {walls, roof, doors, left, right}) g.links.push_back({from, 0, merge, port++});
    return g;
}

// The warehouse with a texture and its normal map for four materials and, as its last node,
// a transform of the merged building: what the node editor runs again after each edit.
graph::Graph texturedWarehouseGraph(std::int32_t resolution) {
    graph::Graph g = warehouseGraph();
    // The merge node's id has to be taken before anything else is added, while it is still the
    // last node.
    const std::int32_t merge = g.nodes.back().id;
    // Each preset gets its own pair of nodes, a texture feeding a normal map. These are not linked
    // to the geometry, so a change of the transform leaves all eight of them valid in the cache.
    for (std::int32_t preset = 0; preset < 4; ++preset) {
        const std::int32_t noise = g.addNode("mat.noise", 0.0f, 0.0f);
        g.findNode(noise)->params["preset"].number = preset;
        g.findNode(noise)->params["resolution"].number = resolution;
        const std::int32_t normal = g.addNode("mat.normal", 0.0f, 0.0f);
        g.links.push_back({noise, 0, normal, 0});
    }
    // The transform goes in last because changedRuns and the check in prepareMiddleRows alter a
    // parameter of the last node. Nothing depends on it, so that edit makes just one of the 15
    // nodes run again.
    const std::int32_t last = g.addNode("geo.transform", 0.0f, 0.0f);
    g.links.push_back({merge, 0, last, 0});
    return g;
}

// The same meshes made by calling the core functions directly, in the graph's order.
Mesh namedBox(Vec3 centre, Vec3 size, const char* name, const char* material) {
    Mesh m = makeBox(centre, size);
    m.name = name;
    m.material = material;
    return m;
}

// Moves the meshes themselves to the end of out, so their vertex data is handed over rather than
// copied. The contents of part must not be used afterwards.
void appendMoved(std::vector<Mesh>& out, std::vector<Mesh>&& part) {
    out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
}

// Gives 17 meshes: 4 walls, 1 roof, 4 doors and 8 windows. Order, names, materials and sizes have
// to follow warehouseGraph, since prepareMiddleRows compares the two lists with sameMeshes before
// either is timed.
std::vector<Mesh> warehouseDirect() {
    const Warehouse spec;
    const float w = static_cast<float>(spec.width), l = static_cast<float>(spec.length),
                h = static_cast<float>(spec.height);
    float t = static_cast<float>(spec.thickness);
    // Keeps walls between 0.02 and a quarter of the shorter side. For this building the upper
    // limit is 10, so 0.3 passes unchanged.
    t = std::clamp(t, 0.02f, std::min(w, l) * 0.25f);
    std::vector<Mesh> out;
    {
        std::vector<Mesh> walls;
        walls.reserve(4);
        // Front and back walls take the full width, with centres half a thickness inside the
        // outline: z = 40 - 0.15 = 39.85 for the front. The side walls are shortened by two
        // thicknesses, to 79.4, so they fit between these without overlapping at the corners.
        walls.push_back(namedBox({0.0f, h / 2.0f, l / 2.0f - t / 2.0f}, {w, h, t}, "wall_front", "wall"));
        walls.push_back(namedBox({0.0f, h / 2.0f, t / 2.0f - l / 2.0f}, {w, h, t}, "wall_back", "wall"));
        walls.push_back(namedBox({t / 2.0f - w / 2.0f, h / 2.0f, 0.0f}, {t, h, l - 2.0f * t}, "wall_left", "wall"));
        walls.push_back(namedBox({w / 2.0f - t / 2.0f, h / 2.0f, 0.0f}, {t, h, l - 2.0f * t}, "wall_right", "wall"));
        appendMoved(out, std::move(walls));
    }
    {
        Mesh roof = makeGableRoof(w, l, static_cast<float>(spec.rise), 0.5f);
        // The roof is made first and then lifted by the wall height, so that it sits on the walls.
        // The graph's roof node gets the same height as its y parameter.
        roof.translate({0.0f, h, 0.0f});
        roof.name = "roof";
        roof.material = "roofing";
        out.push_back(std::move(roof));
    }
    // Centre of part i when a span around zero is cut into count equal parts. Four doors over a
    // width of 40 land at -15, -5, 5 and 15; four windows over a length of 80 at -30, -10, 10 and
    // 30.
    auto slot = [](int i, int count, float span) {
        return ((static_cast<float>(i) + 0.5f) / static_cast<float>(count)) * span - span / 2.0f;
    };
    {
        std::vector<Mesh> doors;
        doors.reserve(4);
        const float z = static_cast<float>(spec.length / 2 + 0.02);
        for (int i = 0; i < 4; ++i)
            doors.push_back(namedBox({slot(i, 4, w), 2.0f, z}, {4.0f, 4.0f, 0.08f}, "door", "door"));
        appendMoved(out, std::move(doors));
    }
    // The negative side comes first because the graph links its left windows before its right
    // ones.
    for (double side : {-1.0, 1.0}) {
        std::vector<Mesh> windows;
        windows.reserve(4);
        const float x = static_cast<float>(side * (spec.width / 2 + 0.02));
        for (int i = 0; i < 4; ++i)
            windows.push_back(namedBox({x, 6.0f, slot(i, 4, l)}, {0.08f, 1.5f, 2.0f}, "window", "glass"));
        appendMoved(out, std::move(windows));
    }
    return out;
}

// ---- Job file and package folder --------------------------------------------------

// Every preset in turn, sizes varied around their own.
struct BuildingJob {
    std::string name, preset;
    double width, length, height;
    std::int64_t seed;
};

std::vector<BuildingJob> buildingJobs(std::int32_t count) {
    // This table and the one below are read with the same index, so a preset and its width, length
    // and height must stay at the same place in both. The divisor 7 in the loop is their shared
    // length.
    const char* presets[] = {"modern-barn", "garage", "warehouse", "workshop", "farmhouse", "shed", "greenhouse"};
    const double sizes[][3] = {{30, 50, 12}, {8, 10, 4}, {40, 80, 10}, {15, 25, 6},
                               {12, 16, 6},  {5, 8, 3},  {10, 30, 4}};
    std::vector<BuildingJob> jobs;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::size_t p = static_cast<std::size_t>(i) % 7;
        // 37 shares no factor with 100, so the remainder takes every value from 0 to 99 before it
        // repeats. For i = 1 the factor is 0.75 + 0.5 * 0.37 = 0.935.
        const double k = 0.75 + 0.5 * ((i * 37) % 100) / 100.0; // 0.75 .. 1.245
        // Sizes are rounded to quarters: the second job, a garage 8 wide, gets 8 * 0.935 = 7.48
        // and so 7.5. Quarters are exact in binary and short in decimal, so the JSON job file and
        // the argument list can carry the same values. Seeds run up from 1000, a different one for
        // each job.
        jobs.push_back({"job_" + std::to_string(i + 1), presets[p], std::round(sizes[p][0] * k * 4) / 4,
                        std::round(sizes[p][1] * k * 4) / 4, std::round(sizes[p][2] * k * 4) / 4, 1000 + i});
    }
    return jobs;
}

// Describes the same jobs as jobListText, here as one JSON document. The seed goes in as a number,
// and the fields keep the order in which they are set.
std::string jobFileText(const std::vector<BuildingJob>& jobs) {
    JsonValue list = JsonValue::array();
    for (const BuildingJob& j : jobs) {
        JsonValue job = JsonValue::object();
        job.set("type", "building").set("name", j.name).set("preset", j.preset).set("width", j.width);
        job.set("length", j.length).set("height", j.height).set("seed", j.seed);
        list.push(std::move(job));
    }
    JsonValue doc = JsonValue::object();
    doc.set("version", 1).set("outputRoot", "batch-out").set("device", "cpu").set("jobs", std::move(list));
    return doc.dump(2);
}

// One line of generate building arguments a job: the folder's name, then the options.
std::string jobListText(const std::vector<BuildingJob>& jobs) {
    std::string out;
    auto number = [](double v) {
        char buf[32];
        // Nine significant digits are ample for sizes in quarters below 100, so nothing is lost;
        // %g also drops trailing zeros, giving 7.5 rather than 7.50000000.
        std::snprintf(buf, sizeof buf, "%.9g", v);
        return std::string(buf);
    };
    for (const BuildingJob& j : jobs) {
        out += j.name + " --preset " + j.preset + " --width " + number(j.width) + " --length " + number(j.length) +
               " --height " + number(j.height) + " --seed " + std::to_string(j.seed) + "\n";
    }
    return out;
}

// Sizes::packFiles files in a few folders, of varied sizes adding up to packBytes:
// models, images and documents by name, bytes from a fixed generator.
bool writePackFolder(const fs::path& dir, const Sizes& sizes, std::string& error) {
    std::error_code ec;
    // Empties the folder first, so files left by a run with a larger file count cannot add to the
    // total. Whatever was in it before is lost.
    fs::remove_all(dir, ec);
    const char* folders[] = {"models", "textures", "textures/detail", "docs"};
    const char* extensions[] = {"bin", "png", "png", "txt"};
    std::vector<std::uint64_t> lengths(static_cast<std::size_t>(sizes.packFiles));
    std::uint64_t weight = 0;
    // Stores each file's weight, from 1 to 31, and sums them in one expression. Weights start 1,
    // 8, 15, 22, 29, 5 and repeat after 31 files.
    for (std::size_t i = 0; i < lengths.size(); ++i) weight += lengths[i] = 1 + (i * 7) % 31;
    std::uint64_t left = sizes.packBytes;
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    std::string bytes;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        // Each file gets its weight times a whole number of bytes, and the last one takes what is
        // left, so the sizes add up to packBytes exactly. With the default 400 files the weights
        // sum to 6394, which gives 104755200 / 6394 = 16383 bytes per unit; the last file, of
        // weight 4, gets 65532 plus the remainder 2298, or 67830.
        const std::uint64_t n = i + 1 == lengths.size() ? left : sizes.packBytes / weight * lengths[i];
        left -= n;
        bytes.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            // These three steps are a xorshift generator. Its state must never start at zero,
            // since zero maps to itself and every byte would then be the same. The state runs on
            // from one file to the next, so files differ in content while the whole folder is the
            // same on each run.
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            bytes[k] = static_cast<char>(state >> 29);
        }
        // Folder and extension are picked with the same index, so the two tables belong together:
        // a png always lands in one of the two texture folders.
        const fs::path folder = dir / folders[i % 4];
        fs::create_directories(folder, ec);
        const fs::path file = folder / ("asset_" + std::to_string(i) + "." + extensions[i % 4]);
        if (!platform::writeFileReplacing(file, bytes, error)) return false;
    }
    return true;
}

// ---- Comparing parsed values --------------------------------------------------------

// Equal doubles; the references read "-0" as the integer 0, so -0 and 0 count as one.
bool sameNumber(double a, double b) { return a == b; }

// Walks both trees together and stops at the first difference. Kinds must agree before a value is
// read, because RapidJSON's getters are only valid for the matching type.
bool sameAsRapid(const JsonValue& v, const rapidjson::Value& r) {
    switch (v.kind) {
    case JsonKind::Null: return r.IsNull();
    case JsonKind::Bool: return r.IsBool() && r.GetBool() == v.boolean;
    case JsonKind::Number: return r.IsNumber() && sameNumber(r.GetDouble(), v.number);
    case JsonKind::String:
        // Lengths are compared before the bytes, so a string holding an escaped zero character is
        // compared whole instead of ending there.
        return r.IsString() && r.GetStringLength() == v.text.size() &&
               std::memcmp(r.GetString(), v.text.data(), v.text.size()) == 0;
    case JsonKind::Array:
        if (!r.IsArray() || r.Size() != v.items.size()) return false;
        for (rapidjson::SizeType i = 0; i < r.Size(); ++i)
            if (!sameAsRapid(v.items[i], r[i])) return false;
        return true;
    case JsonKind::Object: {
        if (!r.IsObject() || r.MemberCount() != v.members.size()) return false;
        std::size_t i = 0;
        // Members are matched by position, not looked up: RapidJSON keeps them in document order,
        // so this also proves that our reader keeps that order. The sizes were found equal above,
        // which keeps the index in range.
        for (auto m = r.MemberBegin(); m != r.MemberEnd(); ++m, ++i)
            if (v.members[i].key != std::string_view(m->name.GetString(), m->name.GetStringLength()) ||
                !sameAsRapid(v.members[i].value, m->value))
                return false;
        return true;
    }
    }
    return false;
}

bool sameAsNlohmann(const JsonValue& v, const nlohmann::json& n) {
    switch (v.kind) {
    case JsonKind::Null: return n.is_null();
    case JsonKind::Bool: return n.is_boolean() && n.get<bool>() == v.boolean;
    // nlohmann::json stores whole numbers as integers and others as doubles. is_number accepts
    // both, and get<double> converts before comparing.
    case JsonKind::Number: return n.is_number() && sameNumber(n.get<double>(), v.number);
    case JsonKind::String: return n.is_string() && n.get_ref<const std::string&>() == v.text;
    case JsonKind::Array:
        if (!n.is_array() || n.size() != v.items.size()) return false;
        for (std::size_t i = 0; i < v.items.size(); ++i)
            if (!sameAsNlohmann(v.items[i], n[i])) return false;
        return true;
    case JsonKind::Object:
        // nlohmann::json keeps members sorted by key: look each one up.
        if (!n.is_object() || n.size() != v.members.size()) return false;
        // Sizes are equal at this point, so once every one of our distinct keys has been found,
        // the other side cannot hold an extra one. Order is not tested here; sameAsRapid does
        // that.
        for (const JsonMember& m : v.members) {
            const auto it = n.find(m.key);
            if (it == n.end() || !sameAsNlohmann(m.value, *it)) return false;
        }
        return true;
    }
    return false;
}

// ---- State of one run ----------------------------------------------------------------

struct Middle {
    std::string jsonText, keysSmallText, keysLargeText;
    JsonValue doc;                                 // parsed from jsonText
    nlohmann::json docRef;                         // the same, parsed by nlohmann::json
    std::string chainSmall, chainLarge, warehouse; // graph file paths
    graph::Graph textured;                         // the textured warehouse, read back
};

// The one state of a run, filled by prepareMiddleRows and read by the benchmark functions, which
// receive nothing but their State. It has to stay alive and unchanged until the last of them has
// finished; a function that needs to edit the textured graph takes a copy.
Middle m;

bool check(bool ok, const std::string& what) {
    std::printf("check %-44s %s\n", what.c_str(), ok ? "ok" : "MISMATCH");
    return ok;
}

bool readText(const std::string& path, std::string& text) {
    std::string error;
    return platform::readRegularFile(path, 1ull << 32, text, error);
}

// Reads, validates and executes the graph on every call, so a caller that times this measures all
// three steps. A null cache runs without one. The result reaches out only if execution was
// reached; when reading or validation fails, out is left untouched.
bool runChain(const std::string& path, graph::GraphCache* cache, graph::ExecResult* out = nullptr) {
    graph::Graph g;
    std::string error;
    if (!graph::readGraphFile(path, g, error) || !graph::validateGraph(g).empty()) return false;
    graph::RunOptions run;
    run.cache = cache;
    graph::ExecResult r = graph::executeGraph(g, run);
    // The flag is saved first because r may be moved away on the next line.
    const bool ok = r.ok;
    if (out) *out = std::move(r);
    return ok;
}

// The value the last node of a chain must hold: 1 plus every b.
double chainSum(std::int32_t count) {
    double sum = 1.0;
    // Adds in the same order as the nodes do. For a count of 3 the sum is 1 + 1.5 + 2.5 = 5.
    for (std::int32_t i = 1; i < count; ++i) sum = sum + (0.5 + (i % 17));
    return sum;
}

// The merged meshes, shared with the run's result: the direct calls hand theirs over
// without a copy too.
std::shared_ptr<const graph::MeshList> warehouseByGraph(const graph::Graph& g, graph::GraphCache* cache) {
    graph::RunOptions run;
    run.cache = cache;
    const graph::ExecResult r = graph::executeGraph(g, run);
    const graph::NodeResult& merged = r.results.rbegin()->second;
    const auto it = merged.outputs.find("geometry");
    // A failed run gives an empty list instead of a null pointer, so callers may dereference the
    // result directly. In prepareMiddleRows an empty list then shows up as a mismatch with the 17
    // direct meshes.
    if (!r.ok || it == merged.outputs.end() || !it->second.geometry) return std::make_shared<const graph::MeshList>();
    return it->second.geometry;
}

// ---- Benchmarks -------------------------------------------------------------------

// A scene of `count` parts: sheds side by side, their parts in order (boxes, a roof,
// a door and windows), as a large project file holds them.
std::vector<ScenePart> sceneParts(std::size_t count) {
    bool known = false;
    // The shed's part list is made once and repeated below. It must hold at least one part, as its
    // size is used as a divisor.
    const std::vector<ScenePart> shed = buildingParts(buildingSpecForPreset("shed", known));
    std::vector<ScenePart> parts;
    parts.reserve(count);
    for (std::size_t i = 0; parts.size() < count; ++i) {
        ScenePart part = shed[i % shed.size()];
        // Number of the shed that part i belongs to. Sheds stand 12 apart in rows of 100: shed 250
        // is moved by 600 in x and 24 in z. The last shed is cut short when count is not a
        // multiple of its parts.
        const auto copy = static_cast<float>(i / shed.size());
        part.position.x += 12.0f * std::fmod(copy, 100.0f);
        part.position.z += 12.0f * std::floor(copy / 100.0f);
        parts.push_back(std::move(part));
    }
    return parts;
}

void sceneAssemble(benchmark::State& state, std::size_t count) {
    const std::vector<ScenePart> parts = sceneParts(count);
    // Two assemblies before the timed ones: the allocator has then raised its thresholds and
    // holds the memory a scene takes, as it does for the small one after its first run, so a
    // large scene's first touch of fresh pages (seconds in a VM) does not stand in for its work.
    for (int warm = 0; warm < 2; ++warm) {
        GeneratedAsset asset = assembleAsset(parts);
        benchmark::DoNotOptimize(asset.lods.data());
    }
    for (auto _ : state) {
        GeneratedAsset asset = assembleAsset(parts);
        benchmark::DoNotOptimize(asset.lods.data());
    }
}

// Shared by the benchmark rows and timeGrowthCommand, so both speak of the same two sizes.
constexpr std::size_t kSceneSmall = 1000, kSceneLarge = 100000;

void sceneAssembleSmall(benchmark::State& state) { sceneAssemble(state, kSceneSmall); }
void sceneAssembleLarge(benchmark::State& state) { sceneAssemble(state, kSceneLarge); }

void jsonReadOurs(benchmark::State& state) {
    for (auto _ : state) {
        // The value is created and destroyed inside the iteration, so the time covers freeing the
        // tree as well as building it. The two reference readers below are laid out the same way.
        JsonValue v;
        std::string error;
        if (!parseJson(m.jsonText, v, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(v.members.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.jsonText.size()));
}

void jsonReadNlohmann(benchmark::State& state) {
    for (auto _ : state) {
        // Needs no error branch, since nlohmann's parse throws on bad text, and prepareMiddleRows
        // has already parsed this same text with it.
        nlohmann::json v = nlohmann::json::parse(m.jsonText);
        benchmark::DoNotOptimize(&v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.jsonText.size()));
}

void jsonReadRapid(benchmark::State& state) {
    for (auto _ : state) {
        rapidjson::Document d;
        // RapidJSON's default number parsing trades some accuracy for speed. The full precision
        // flag makes it round doubles correctly, and prepareMiddleRows uses the same flag when it
        // compares values exactly.
        d.Parse<rapidjson::kParseFullPrecisionFlag>(m.jsonText.data(), m.jsonText.size());
        if (d.HasParseError()) state.SkipWithError("RapidJSON failed");
        benchmark::DoNotOptimize(&d);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.jsonText.size()));
}

void jsonWriteOurs(benchmark::State& state) {
    for (auto _ : state) {
        // Writes with an indent of 2, as the nlohmann row does, from a tree that was parsed before
        // the timing began.
        std::string text = m.doc.dump(2);
        benchmark::DoNotOptimize(text.data());
    }
}

void jsonWriteNlohmann(benchmark::State& state) {
    for (auto _ : state) {
        std::string text = m.docRef.dump(2);
        benchmark::DoNotOptimize(text.data());
    }
}

// Times one object with very many members. By default the large text has ten times the keys of the
// small one, so a reader whose work per key is constant takes about ten times as long, while one
// that searches all earlier keys grows far faster.
void parseKeys(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        JsonValue v;
        std::string error;
        if (!parseJson(text, v, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(v.members.data());
    }
}

void jsonKeysSmall(benchmark::State& state) { parseKeys(state, m.keysSmallText); }
void jsonKeysLarge(benchmark::State& state) { parseKeys(state, m.keysLargeText); }

void chainRun(benchmark::State& state, const std::string& path) {
    for (auto _ : state)
        if (!runChain(path, nullptr)) state.SkipWithError("the chain did not run");
}

void graphChainSmall(benchmark::State& state) { chainRun(state, m.chainSmall); }
void graphChainLarge(benchmark::State& state) { chainRun(state, m.chainLarge); }

void warehouseGraphRun(benchmark::State& state) {
    graph::Graph g;
    std::string error;
    // The graph is read once before the loop, so unlike the chain rows this one does not time the
    // file.
    if (!graph::readGraphFile(m.warehouse, g, error)) state.SkipWithError(error.c_str());
    for (auto _ : state) {
        graph::GraphCache cache; // cold: every node runs
        const std::shared_ptr<const graph::MeshList> meshes = warehouseByGraph(g, &cache);
        benchmark::DoNotOptimize(meshes->data());
    }
}

void warehouseDirectRun(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<Mesh> meshes = warehouseDirect();
        benchmark::DoNotOptimize(meshes.data());
    }
}

// What a graph must do beyond the direct calls: the merge node copies its inputs, which
// stay with the nodes that made them (and in the cache). The direct calls plus one copy
// of the meshes.
void warehouseDirectCopy(benchmark::State& state) {
    for (auto _ : state) {
        const std::vector<Mesh> meshes = warehouseDirect();
        std::vector<Mesh> merged(meshes);
        benchmark::DoNotOptimize(merged.data());
    }
}

// A 10,000-node chain held in memory: the cold run fills an empty cache; the re-run
// finds every node but the last, whose parameter changed, in the cache.
struct ChainRuns {
    graph::Graph g;
    graph::NodeResult last;
};

// Takes the path from the shared state, so prepareMiddleRows must have run. The benchmarks call it
// before their timed loop starts, which keeps the reading out of the figures.
graph::Graph loadedChain() {
    graph::Graph g;
    std::string error;
    graph::readGraphFile(m.chainSmall, g, error);
    return g;
}

// Runs of `g` each with a cache that starts empty: every node runs.
void coldRuns(benchmark::State& state, const graph::Graph& g, const char* failure) {
    graph::RunOptions run;
    for (auto _ : state) {
        state.PauseTiming();
        graph::GraphCache cache;
        state.ResumeTiming();
        // Set anew in each iteration because the cache is a new object each time; a pointer kept
        // from the round before would refer to a destroyed one.
        run.cache = &cache;
        // The result lives until the end of the iteration, after the timing has resumed, so
        // destroying it is part of the measured time, as it is in changedRuns.
        const graph::ExecResult r = graph::executeGraph(g, run);
        if (!r.ok) state.SkipWithError(failure);
        state.PauseTiming();
        cache.clear(); // its memory goes outside the timing
        state.ResumeTiming();
    }
}

// Runs of `g` with one cache, `param` of its last node given a new value before each: one
// miss, every other node a hit. Returns the hits per run.
double changedRuns(benchmark::State& state, graph::Graph g, const char* param, const char* failure) {
    graph::GraphCache cache;
    graph::RunOptions run;
    run.cache = &cache;
    // Fills the cache before the timed loop, so that the first timed run already finds all
    // unchanged nodes.
    graph::executeGraph(g, run);
    // A reference into this function's own copy of the graph. It stays good only as long as no
    // nodes or parameters are added to g, and the caller's graph keeps its original value.
    double& value = g.nodes.back().params[param].number;
    const double original = value;
    std::uint64_t flip = 0;
    for (auto _ : state) {
        // Every run gets a value not used before, so the last node cannot be answered from an
        // earlier run's entry. With the default small chain b starts at 3.5 and goes on to 3.75,
        // 4.0 and so forth.
        value = original + static_cast<double>(++flip) * 0.25;
        const graph::ExecResult r = graph::executeGraph(g, run);
        if (!r.ok) state.SkipWithError(failure);
    }
    // The average counts the filling run too, which has no hits, so it lies a little below the
    // number of unchanged nodes: 100 timed runs with 9999 hits each give 999900 / 101 = 9900.
    return static_cast<double>(cache.hits) / static_cast<double>(state.iterations() + 1);
}

void rerunCold(benchmark::State& state) { coldRuns(state, loadedChain(), "the chain did not run"); }

// The floor of any run of the chain: a copy of the cold run's result, one entry with its
// outputs for each of the 10,000 nodes, made and freed.
void rerunResultCopy(benchmark::State& state) {
    const graph::Graph g = loadedChain();
    // Runs without a cache, once and outside the timing; only the copying and freeing of its
    // result is measured.
    const graph::ExecResult cold = graph::executeGraph(g, graph::RunOptions());
    for (auto _ : state) {
        const graph::ExecResult copy = cold;
        benchmark::DoNotOptimize(&copy);
    }
}

void rerunChanged(benchmark::State& state) {
    state.counters["hits_per_run"] = changedRuns(state, loadedChain(), "b", "the chain did not run");
}

// The warehouse with its textures: the cold run fills an empty cache; the re-run after a
// change of the last node's parameter finds every other node in the cache.
void texturedCold(benchmark::State& state) { coldRuns(state, m.textured, "the textured warehouse did not run"); }
void texturedRerun(benchmark::State& state) {
    changedRuns(state, m.textured, "sy", "the textured warehouse did not run");
}

} // namespace

// Only joins names to the folder and touches no file. The values are matched to the fields of
// MiddleFiles by position, so both orders have to change together. The ninth entry, pack, is a
// folder and not a file.
MiddleFiles middleFiles(const std::string& dir) {
    const fs::path d(dir);
    return {(d / "doc.json").string(),
            (d / "keys_small.json").string(),
            (d / "keys_large.json").string(),
            (d / "chain_small.twkgraph").string(),
            (d / "chain_large.twkgraph").string(),
            (d / "warehouse.twkgraph").string(),
            (d / "jobs.json").string(),
            (d / "jobs.txt").string(),
            (d / "pack").string(),
            (d / "warehouse_textured.twkgraph").string()};
}

bool makeMiddleInputs(const std::string& dir, const Sizes& sizes, std::string& error) {
    const MiddleFiles f = middleFiles(dir);
    // Groups for the size asked for, from the size of a small document.
    const std::size_t per = gltfDocument(64).dump(2).size() / 64;
    // The size of one group is estimated from a document of 64 groups, its fixed parts included,
    // so the file comes out near jsonBytes and not exactly at it. The maximum keeps at least one
    // group when a very small size is asked for.
    const auto groups = static_cast<std::uint32_t>(std::max<std::size_t>(1, sizes.jsonBytes / per));
    // The first write that fails ends the chain and leaves its reason in error; files written
    // before it stay in place. The textured graph's resolution is an eighth of the texture size
    // but at least 16, so 4096 gives 512.
    if (!platform::writeFileReplacing(f.json, gltfDocument(groups).dump(2), error) ||
        !platform::writeFileReplacing(f.keysSmall, keyObject(sizes.keysSmall).dump(2), error) ||
        !platform::writeFileReplacing(f.keysLarge, keyObject(sizes.keysLarge).dump(2), error) ||
        !graph::writeGraphFile(f.chainSmall, chainGraph(sizes.chainSmall), error) ||
        !graph::writeGraphFile(f.chainLarge, chainGraph(sizes.chainLarge), error) ||
        !graph::writeGraphFile(f.warehouse, warehouseGraph(), error) ||
        !graph::writeGraphFile(f.textured, texturedWarehouseGraph(std::max(16, sizes.texture / 8)), error))
        return false;
    // Both job files are made from this one list, so they describe the same buildings under the
    // same names.
    const std::vector<BuildingJob> jobs = buildingJobs(sizes.batchJobs);
    return platform::writeFileReplacing(f.jobs, jobFileText(jobs), error) &&
           platform::writeFileReplacing(f.jobList, jobListText(jobs), error) && writePackFolder(f.pack, sizes, error);
}

// Fills the shared state and returns true only if the inputs could be read and all comparisons
// hold. The parsed documents and the textured graph stay in the state for the benchmarks; the rest
// is dropped after its check.
bool prepareMiddleRows(const std::string& dir, const Sizes& sizes) {
    const MiddleFiles f = middleFiles(dir);
    if (!readText(f.json, m.jsonText) || !readText(f.keysSmall, m.keysSmallText) ||
        !readText(f.keysLarge, m.keysLargeText)) {
        std::fprintf(stderr, "error: the JSON inputs are missing in %s\n", dir.c_str());
        return false;
    }
    // Only the paths are kept for these graphs, since the chain rows read their file again on
    // every run.
    m.chainSmall = f.chainSmall;
    m.chainLarge = f.chainLarge;
    m.warehouse = f.warehouse;

    // Results are gathered with &=, which does not short-circuit, so one mismatch does not keep
    // the later checks from running and printing their line.
    bool ok = true;
    std::string error;
    ok &= check(parseJson(m.jsonText, m.doc, error), "JSON document reads (ours)");
    rapidjson::Document rapid;
    rapid.Parse<rapidjson::kParseFullPrecisionFlag>(m.jsonText.data(), m.jsonText.size());
    ok &= check(!rapid.HasParseError() && sameAsRapid(m.doc, rapid), "JSON values = RapidJSON's");
    m.docRef = nlohmann::json::parse(m.jsonText);
    ok &= check(sameAsNlohmann(m.doc, m.docRef), "JSON values = nlohmann::json's");
    // Compares the text byte for byte, so member order, indentation and the written form of every
    // number must survive reading and writing.
    ok &= check(m.doc.dump(2) == m.jsonText, "JSON dump(2) gives the file back");
    JsonValue fromRef;
    // nlohmann sorts members by key, so its text differs from the file. Its output is therefore
    // read back by our parser and compared by value only.
    ok &= check(parseJson(m.docRef.dump(2), fromRef, error) && sameAsNlohmann(fromRef, m.docRef),
                "nlohmann dump(2) reads back to the same values");
    // The pairs hold pointers to the texts, so the large documents are not copied into the list.
    for (const auto& [text, count] :
         {std::pair{&m.keysSmallText, sizes.keysSmall}, {&m.keysLargeText, sizes.keysLarge}}) {
        JsonValue keys;
        ok &= check(parseJson(*text, keys, error) && keys.members.size() == static_cast<std::size_t>(count),
                    std::to_string(count) + " distinct keys read");
    }

    for (const auto& [path, count] : {std::pair{f.chainSmall, sizes.chainSmall}, {f.chainLarge, sizes.chainLarge}}) {
        graph::ExecResult r;
        const bool ran = runChain(path, nullptr, &r);
        const auto& outputs = r.results.rbegin()->second.outputs;
        const auto value = outputs.find("result");
        // Exact equality is fine because every partial sum is a multiple of 0.5. The result count
        // shows in addition that each node of the chain left an entry.
        ok &= check(ran && r.results.size() == static_cast<std::size_t>(count) && value != outputs.end() &&
                        value->second.number == chainSum(count),
                    "chain of " + std::to_string(count) + " nodes runs");
    }
    graph::Graph warehouse;
    // The count of 17 is tested on its own, because two lists that lack the same meshes would
    // still compare as equal.
    ok &= check(graph::readGraphFile(f.warehouse, warehouse, error) &&
                    sameMeshes(*warehouseByGraph(warehouse, nullptr), warehouseDirect()) &&
                    warehouseDirect().size() == 17,
                "warehouse graph = direct calls");
    {
        graph::Graph g = loadedChain();
        graph::GraphCache cache;
        graph::RunOptions run;
        run.cache = &cache;
        const bool first = graph::executeGraph(g, run).ok;
        // Adding 1 to the last node's b must raise the chain's result by exactly 1 and leave all
        // earlier nodes unchanged. The first run has no hits, so after the second the counter
        // stands at one less than the number of nodes.
        g.nodes.back().params["b"].number += 1.0;
        const graph::ExecResult again = graph::executeGraph(g, run);
        const auto& outputs = again.results.rbegin()->second.outputs;
        const auto value = outputs.find("result");
        ok &= check(first && again.ok && cache.hits == static_cast<std::uint64_t>(sizes.chainSmall - 1) &&
                        value != outputs.end() && value->second.number == chainSum(sizes.chainSmall) + 1.0,
                    "re-run: all but the changed node cached");
    }
    {
        // The re-run takes every node but the changed last one from the cache, sharing the very
        // images and lists of the cold run: a hit copies nothing deeply.
        ok &= check(graph::readGraphFile(f.textured, m.textured, error), "textured warehouse reads");
        // Works on a copy, so the graph the benchmarks use later keeps its original parameter.
        graph::Graph g = m.textured;
        graph::GraphCache cache;
        graph::RunOptions run;
        run.cache = &cache;
        const graph::ExecResult cold = graph::executeGraph(g, run);
        g.nodes.back().params["sy"].number += 1.0;
        const graph::ExecResult again = graph::executeGraph(g, run);
        bool shared = cold.ok && again.ok && cache.hits == g.nodes.size() - 1;
        for (const auto& [id, r] : again.results) {
            const bool last = id == g.nodes.back().id;
            shared = shared && r.status == (last ? graph::NodeStatus::Ok : graph::NodeStatus::Cached);
            for (const auto& [port, value] : r.outputs) {
                // Compares the shared pointers and not what they point to: a hit that made an
                // equal copy would fail here. The last node is exempt because its input changed
                // and it has to make new geometry.
                const graph::PortValue& before = cold.results.at(id).outputs.at(port);
                shared = shared && (last || (value.image == before.image && value.geometry == before.geometry));
            }
        }
        ok &= check(shared, "textured re-run: cached, nothing copied");
    }
    return ok;
}

// Only registers the rows; nothing is run or read from the shared state here. The part of a name
// before the slash groups a workload with its references or sizes.
void registerMiddleRows() {
    struct Row {
        const char* name;
        void (*fn)(benchmark::State&);
    };
    const Row rows[] = {
        {"json_read/ours", jsonReadOurs},
        {"json_read/ref", jsonReadNlohmann},
        {"json_read/rapidjson", jsonReadRapid},
        {"json_write/ours", jsonWriteOurs},
        {"json_write/ref", jsonWriteNlohmann},
        {"json_keys/small", jsonKeysSmall},
        {"json_keys/large", jsonKeysLarge},
        {"graph_chain/small", graphChainSmall},
        {"graph_chain/large", graphChainLarge},
        {"graph_warehouse/ours", warehouseGraphRun},
        {"graph_warehouse/ref", warehouseDirectRun},
        {"graph_warehouse/copy", warehouseDirectCopy},
        {"graph_rerun/ours", rerunChanged},
        {"graph_rerun/ref", rerunCold},
        {"graph_rerun/result_copy", rerunResultCopy},
        {"graph_textured_rerun/ours", texturedRerun},
        {"graph_textured_rerun/ref", texturedCold},
        {"scene_assemble/small", sceneAssembleSmall},
        {"scene_assemble/large", sceneAssembleLarge},
    };
    for (const Row& r : rows) {
        // The prefix is 15 characters long and matches just the three graph_warehouse rows, which
        // are reported in microseconds; graph_textured_rerun does not match. A changed prefix
        // needs its length changed too. UseRealTime makes the library go by wall clock time
        // instead of the main thread's CPU time.
        const bool small = std::strncmp(r.name, "graph_warehouse", 15) == 0;
        benchmark::RegisterBenchmark(r.name, r.fn)
            ->Unit(small ? benchmark::kMicrosecond : benchmark::kMillisecond)
            ->UseRealTime();
    }
}

// Expects the kind in argv[2], the size in argv[3] and the input folder in argv[4]. Returns 2 for
// bad arguments, 1 when the run fails and 0 after printing the time. It does a single run with no
// warm-up, and uses local variables in place of the shared state.
int timeGrowthCommand(int argc, char** argv) {
    if (argc < 5) return 2;
    const std::string kind = argv[2], size = argv[3], dir = argv[4];
    if ((kind != "json" && kind != "graph" && kind != "scene") || (size != "small" && size != "large")) return 2;
    const bool large = size == "large";
    const MiddleFiles f = middleFiles(dir);
    std::string text, error;
    std::vector<ScenePart> parts;
    // What the timed work reads is made first: the file's text, or the part list.
    if (kind == "json" && !readText(large ? f.keysLarge : f.keysSmall, text)) error = "cannot read the keys file";
    if (kind == "scene") parts = sceneParts(large ? kSceneLarge : kSceneSmall);
    const auto start = std::chrono::steady_clock::now();
    // An error can only come from reading the keys file at this point, so an empty string means
    // the run may start.
    bool ok = error.empty();
    if (ok && kind == "json") {
        JsonValue v;
        ok = parseJson(text, v, error);
        // The value is destroyed at the end of this block, before the clock is read, so freeing it
        // counts. The same goes for the scene's asset below.
        benchmark::DoNotOptimize(v.members.data());
    } else if (ok && kind == "graph") {
        // The graph kind reads its file inside the timed part, because runChain does the reading
        // itself. It also keeps its own error text, so a failure is reported below as a plain
        // failed run.
        ok = runChain(large ? f.chainLarge : f.chainSmall, nullptr);
    } else if (ok) {
        GeneratedAsset asset = assembleAsset(parts);
        benchmark::DoNotOptimize(asset.lods.data());
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
        std::fprintf(stderr, "error: %s %s: %s\n", kind.c_str(), size.c_str(),
                     error.empty() ? "the run failed" : error.c_str());
        return 1;
    }
    std::printf("ms %.3f\n", ms);
    return 0;
}

} // namespace twk::bench
