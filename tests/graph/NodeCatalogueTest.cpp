/*
 * Pins the node catalogue: which types exist, in what order, and how their ports, parameters and
 * side effects are declared. The cases read the shared list from nodeTypes() directly or look
 * entries up by id with findNodeType(), which returns a pointer into that same list. Adding,
 * removing or reordering a type means updating the id list and the totals here, and also the
 * places that use a fixed position in the list or in a type's parameters.
 */
#include "graph/NodeCatalogue.h"

#include "core/ToolDiscovery.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

using namespace twk::graph;

TEST(NodeCatalogue, HoldsTheTypesInMenuOrderWithTheirCounts) {
    const std::vector<std::string> ids = {
        "number.const", "number.math",   "geo.cube",     "geo.cylinder", "geo.plane",   "geo.sphere",  "geo.transform",
        "geo.array",    "geo.merge",     "geo.walls",    "geo.roof",     "geo.doors",   "geo.windows", "geo.stairs",
        "geo.building", "geo.collision", "geo.validate", "geo.export",   "mat.noise",   "mat.color",   "mat.blend",
        "mat.gradient", "mat.map",       "mat.normal",   "mat.output",   "proc.python", "proc.blender"};
    const auto& types = nodeTypes();
    // Has to stop the test on a mismatch, because the loop uses the same index for both lists.
    ASSERT_EQ(types.size(), ids.size());
    std::map<std::string, int> categories;
    std::map<ParamKind, int> kinds;
    std::size_t inputs = 0;
    for (std::size_t i = 0; i < types.size(); ++i) {
        const NodeType& t = types[i];
        EXPECT_EQ(t.id, ids[i]);
        ++categories[t.category];
        inputs += t.inputs.size();
        EXPECT_EQ(t.outputs.size(), 1u) << t.id;
        EXPECT_NE(t.executor, nullptr) << t.id;
        EXPECT_EQ(t.minVisibleInputs, t.id == "geo.merge" ? 2 : -1) << t.id;
        for (const ParamSpec& p : t.params) {
            ++kinds[p.kind];
            // These kinds have no numeric range of their own, so they must carry the wide limits
            // of plus and minus 1e9.
            if (p.kind == ParamKind::Bool || p.kind == ParamKind::Text || p.kind == ParamKind::Choice) {
                EXPECT_EQ(p.min, -1000000000.0) << t.id << " " << p.name;
                EXPECT_EQ(p.max, 1000000000.0) << t.id << " " << p.name;
            }
            if (p.kind == ParamKind::Text) {
                EXPECT_EQ(p.defaultValue, 0.0);
            }
            if (p.kind == ParamKind::Bool) {
                EXPECT_TRUE(p.defaultValue == 0.0 || p.defaultValue == 1.0);
            }
            // Works in both directions: a Choice must have options and any other kind must have
            // none.
            EXPECT_EQ(p.options.empty(), p.kind != ParamKind::Choice) << t.id << " " << p.name;
        }
        // Every Number input is optional and stands in for a parameter of the same name.
        for (const PortSpec& in : t.inputs) {
            // A link may replace the typed-in value but is not required. An input without a
            // parameter of the same name would have no value to fall back on when left
            // unconnected.
            if (in.type != PortType::Number) continue;
            EXPECT_TRUE(in.optional) << t.id << " " << in.name;
            bool named = false;
            for (const ParamSpec& p : t.params) named |= p.name == in.name;
            EXPECT_TRUE(named) << t.id << " " << in.name;
        }
    }
    // The categories add up to the 27 types and the kinds to 91 parameters. A failing total shows
    // that a declaration changed even when the id list still matches.
    EXPECT_EQ(categories,
              (std::map<std::string, int>{{"Number", 2}, {"Geometry", 16}, {"Material", 7}, {"Processing", 2}}));
    EXPECT_EQ(kinds, (std::map<ParamKind, int>{{ParamKind::Number, 59},
                                               {ParamKind::Integer, 13},
                                               {ParamKind::Bool, 6},
                                               {ParamKind::Text, 8},
                                               {ParamKind::Choice, 5}}));
    EXPECT_EQ(inputs, 52u);
}

TEST(NodeCatalogue, PortsSideEffectsAndChoices) {
    const NodeType& merge = *findNodeType("geo.merge");
    ASSERT_EQ(merge.inputs.size(), 8u);
    // The first input is the one that must be connected; the other seven are optional.
    for (std::size_t i = 0; i < merge.inputs.size(); ++i) {
        EXPECT_EQ(merge.inputs[i].type, PortType::Geometry);
        EXPECT_EQ(merge.inputs[i].optional, i != 0) << merge.inputs[i].name;
    }
    std::vector<std::string> sideEffects;
    for (const NodeType& t : nodeTypes())
        if (t.sideEffects) sideEffects.push_back(t.id);
    EXPECT_EQ(sideEffects, (std::vector<std::string>{"geo.export", "mat.output", "proc.python", "proc.blender"}));

    // Parameters are addressed by position, so inserting one ahead of another shifts these
    // indices. The lambda returns a copy of the options.
    auto options = [](const char* type, std::size_t param) { return findNodeType(type)->params.at(param).options; };
    EXPECT_EQ(options("number.math", 2),
              (std::vector<std::string>{"add", "subtract", "multiply", "divide", "min", "max"}));
    EXPECT_EQ(options("geo.export", 3).size(), 4u);
    EXPECT_EQ(options("geo.export", 4), (std::vector<std::string>{"generic", "unity", "unreal", "godot", "fs25"}));
    EXPECT_EQ(options("geo.building", 0).front(), "modern-barn");
    EXPECT_EQ(options("mat.noise", 0).size(), 7u);

    // The sample script lives beside the programs; without them the default is empty.
    const std::string scripts = twk::findBundledScriptsDir();
    EXPECT_EQ(findNodeType("proc.python")->params.at(0).defaultText,
              scripts.empty() ? std::string() : scripts + "/generators/fence.py");
    EXPECT_EQ(findNodeType("proc.blender")->params.at(0).defaultText, "graph_output");
}

TEST(NodeCatalogue, FindNodeTypeMatchesBytesExactly) {
    // Compares addresses, not contents: the lookup must hand out the catalogue's own entry. Index
    // 2 follows the two number types. Different case, a trailing space, an empty id and a mere
    // prefix all find nothing.
    EXPECT_EQ(findNodeType("geo.cube"), &nodeTypes()[2]);
    for (const char* id : {"GEO.CUBE", "geo.cube ", "", "geo"}) EXPECT_EQ(findNodeType(id), nullptr) << id;
}

TEST(NodeCatalogue, ThreadsAskingAtOnceShareOneCatalogue) {
    // CTest runs every case in a process of its own, so the first use happens in these threads;
    // the sanitizer build would catch a racing initialisation.
    std::vector<const std::vector<NodeType>*> seen(8);
    std::vector<std::thread> threads;
    // The vector already has its 8 slots, so no thread moves it and each writes only its own. The
    // index is captured by value because the loop keeps changing it, and the slots are read after
    // every thread has been joined.
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &nodeTypes(); });
    for (std::thread& t : threads) t.join();
    for (const auto* s : seen) {
        EXPECT_EQ(s, seen.front());
        EXPECT_EQ(s->size(), 27u);
    }
}
