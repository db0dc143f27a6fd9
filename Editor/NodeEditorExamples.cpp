/*
 * Builds ready-made node graphs from tables of nodes, parameters and links. The chosen index
 * selects the tables, and one helper adds the nodes in order, sets the listed parameters and then
 * connects the ports. Links name nodes by id, so the order of the node rows is part of the data:
 * moving a row means renumbering the links.
 */
#include "Editor/NodeEditorExamples.h"

#include <initializer_list>
#include <string>

namespace twk {
namespace {

// When text is set the number is ignored: {"name", 0, "hall"} stores only "hall".
struct Param {
    const char* name;
    double number;
    const char* text; // null for a number parameter
};

struct NodeRow {
    const char* type;
    float x, y;
    std::initializer_list<Param> params;
};

struct LinkRow {
    std::int32_t fromNode, fromPort, toNode, toPort;
};

// Links come last because both ends must exist. Ids count from 1, so {3, 0, 7, 0} in the hall
// joins output 0 of geo.walls to input 0 of the first geo.merge.
graph::Graph build(std::initializer_list<NodeRow> nodes, std::initializer_list<LinkRow> links) {
    graph::Graph g;
    for (const NodeRow& row : nodes) {
        const std::int32_t id = g.addNode(row.type, row.x, row.y);
        graph::Node* node = g.findNode(id);
        if (!node) continue;
        for (const Param& p : row.params) {
            graph::ParamValue& value = node->params[p.name];
            if (p.text)
                value.text = p.text;
            else
                value.number = p.number;
        }
    }
    for (const LinkRow& l : links) g.connect(l.fromNode, l.fromPort, l.toNode, l.toPort);
    return g;
}

} // namespace

graph::Graph buildExampleGraph(int index) {
    // Each merge joins two inputs, so four parts take a chain of three: 3 and 4 into 7, 7 and 5
    // into 8, 8 and 6 into 9.
    if (index == 0)
        return build(
            {
                {"number.const", 0, 0, {{"value", 12, nullptr}}},
                {"number.const", 0, 120, {{"value", 20, nullptr}}},
                {"geo.walls", 260, 0, {}},
                {"geo.roof", 260, 330, {{"rise", 3.5, nullptr}}},
                {"geo.doors", 260, 640, {{"z", 10, nullptr}, {"span", 12, nullptr}}},
                {"geo.windows", 260, 900, {{"x", -6, nullptr}, {"span", 20, nullptr}, {"count", 5, nullptr}}},
                {"geo.merge", 620, 100, {}},
                {"geo.merge", 820, 200, {}},
                {"geo.merge", 1020, 300, {}},
                {"geo.validate", 1220, 300, {}},
                {"geo.export", 1420, 300, {{"name", 0, "hall"}}},
            },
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
    if (index == 2)
        return build(
            {
                {"proc.python", 0, 0, {}},
                {"geo.validate", 340, 0, {}},
                {"proc.blender", 620, 0, {{"name", 0, "fence"}}},
            },
            {{1, 0, 2, 0}, {2, 0, 3, 0}});
    // Noise (1) feeds two branches: gradient (2) to the albedo output (5), and map (3) through
    // normal (4) to the normal output (6).
    return build(
        {
            {"mat.noise", 0, 0, {{"resolution", 1024, nullptr}}},
            {"mat.gradient", 280, 0, {}},
            {"mat.map", 280, 330, {}},
            {"mat.normal", 560, 330, {}},
            {"mat.output", 560, 0, {{"name", 0, "concrete_albedo"}}},
            {"mat.output", 840, 330, {{"name", 0, "concrete_normal"}}},
        },
        {{1, 0, 2, 0}, {1, 0, 3, 0}, {3, 0, 4, 0}, {2, 0, 5, 0}, {4, 0, 6, 0}});
}

} // namespace twk
