/*
 * Exercises the in-memory graph: how ids are handed out, which connections are refused, and what
 * removal, copy and paste do to links. Several tests use makeGraph, which numbers nodes from 1 in
 * the order of the listed types, so a literal id is a place in that list. Others fill nodes, links
 * or nextId by hand. Links are written as from node, from port, to node, to port.
 */
#include "graph/Graph.h"
#include "graph/GraphText.h"

#include "tests/graph/GraphTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace twk::graph;
using twk::test::makeGraph;

namespace {

std::vector<std::string> paramNames(const Node& n) {
    std::vector<std::string> names;
    for (const auto& [name, value] : n.params) names.push_back(name);
    return names;
}

bool sameLink(const Link& a, const Link& b) {
    return a.fromNode == b.fromNode && a.fromPort == b.fromPort && a.toNode == b.toNode && a.toPort == b.toPort;
}

} // namespace

TEST(GraphModel, AddNodeHandsOutIdsOnceAndOnlyForCatalogueTypes) {
    Graph g;
    EXPECT_EQ(g.addNode("geo.cube", 0, 0), 1);
    EXPECT_EQ(g.addNode("nope", 0, 0), 0);
    EXPECT_EQ(g.nextId, 2);
    EXPECT_EQ(g.addNode("geo.array", 0, 0), 2);
    EXPECT_TRUE(g.removeNode(2));
    EXPECT_EQ(g.addNode("geo.array", 0, 0), 3);
    EXPECT_FALSE(g.removeNode(2));
    EXPECT_EQ(g.nodes.size(), 2u);
}

TEST(GraphModel, AFullIdSpaceHandsOutTheLowestFreeIdsAndNeverTheLargest) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    // A file whose node has the id below the largest leaves nextId at the largest.
    Graph g;
    std::string error;
    ASSERT_TRUE(parseGraphText("TWKGRAPH 1\nnode 2 geo.cube 0 0\nnode 2147483646 geo.cube 0 0\n", g, error)) << error;
    EXPECT_EQ(g.nextId, kMax);
    // Node 2 leaves a gap below it: the search for free ids gives 1, skips 2 and gives 3, while
    // nextId stays put.
    EXPECT_EQ(g.addNode("geo.cube", 0, 0), 1);
    EXPECT_EQ(g.addNode("geo.cube", 0, 0), 3);
    EXPECT_EQ(g.nextId, kMax);

    Graph clip = makeGraph({"geo.cube", "geo.transform"}, {{1, 0, 2, 0}});
    // Ids 1 to 3 are taken by now, so the pasted pair gets 4 and 5. The clip's link 1 to 2 must
    // follow them, since g has its own nodes 1 and 2 that an unmapped link would join.
    const std::vector<std::int32_t> pasted = g.paste(clip, 0, 0);
    EXPECT_EQ(pasted, (std::vector<std::int32_t>{4, 5}));
    ASSERT_EQ(g.links.size(), 1u);
    EXPECT_TRUE(sameLink(g.links[0], {4, 0, 5, 0}));

    // nextId one below the largest: that id is still fresh, then the free ones follow.
    Graph h;
    h.nextId = kMax - 1;
    EXPECT_EQ(h.addNode("geo.cube", 0, 0), kMax - 1);
    EXPECT_EQ(h.paste(clip, 0, 0), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(h.nextId, kMax);
    // nextId stands one past the highest id and tops out at kMax, so a node with id kMax would
    // leave it no value to move to.
    for (const Node& n : h.nodes) EXPECT_NE(n.id, kMax);
}

TEST(GraphModel, NewNodesHoldExactlyTheirTypesDefaults) {
    Graph g;
    const std::int32_t cube = g.addNode("geo.cube", 0, 0);
    const std::int32_t exp = g.addNode("geo.export", 0, 0);
    const Node& c = *g.findNode(cube);
    EXPECT_EQ(paramNames(c), (std::vector<std::string>{"sx", "sy", "sz"}));
    for (const auto& [name, v] : c.params) {
        EXPECT_EQ(v.number, 2.0) << name;
        EXPECT_EQ(v.text, "") << name;
    }
    const Node& e = *g.findNode(exp);
    EXPECT_EQ(paramNames(e), (std::vector<std::string>{"engine", "folder", "format", "name", "overwrite", "textures"}));
    for (const auto& [name, v] : e.params) EXPECT_EQ(v.number, 0.0) << name;
    EXPECT_EQ(e.params.at("folder").text, "graph_output");
    EXPECT_EQ(e.params.at("name").text, "graph_asset");
    EXPECT_EQ(e.params.at("format").text, "");
}

TEST(GraphModel, CanConnectGivesTheFirstFailingReason) {
    // 1 cube, 2 number.const, 3 transform, 4-6 transforms chained A -> B -> C.
    Graph g =
        makeGraph({"geo.cube", "number.const", "geo.transform", "geo.transform", "geo.transform", "geo.transform"},
                  {{4, 0, 5, 0}, {5, 0, 6, 0}});
    struct Case {
        std::int32_t from, fromPort, to, toPort;
        const char* reason;
    };
    // The first row breaks two rules and so fixes their order: 9 to 9 is also a node onto itself,
    // but the unknown node is reported. The last row closes the chain 4, 5, 6 back onto 4.
    const Case cases[] = {
        {9, 0, 9, 0, "unknown node"},
        {1, 0, 9, 0, "unknown node"},
        {1, 0, 1, 0, "cannot connect a node to itself"},
        {1, -1, 3, 0, "bad port"},
        {1, 1, 3, 0, "bad port"},
        {1, 0, 3, 7, "bad port"},
        {2, 0, 3, 0, "port types differ"},
        {6, 0, 4, 0, "would create a cycle"},
    };
    for (const Case& c : cases) {
        std::string why = "untouched";
        EXPECT_FALSE(g.canConnect(c.from, c.fromPort, c.to, c.toPort, &why)) << c.reason;
        EXPECT_EQ(why, c.reason);
    }
    std::string why = "untouched";
    // Input 0 of node 6 already takes node 5's output; a taken input is no reason to refuse, as
    // connect replaces the link. The shortcut past node 5 makes no cycle either.
    EXPECT_TRUE(g.canConnect(4, 0, 6, 0, &why));
    EXPECT_TRUE(g.canConnect(2, 0, 3, 1, &why)); // a Number output into the tx input
    EXPECT_EQ(why, "untouched");

    g.nodes.front().type = "gone";
    EXPECT_FALSE(g.canConnect(1, 0, 3, 0, &why));
    EXPECT_EQ(why, "unknown node type");
    EXPECT_FALSE(g.connect(1, 0, 3, 0));
    EXPECT_EQ(g.links.size(), 2u);
}

TEST(GraphModel, ConnectReplacesTheLinkIntoAnInputAndDisconnectRemovesIt) {
    Graph g = makeGraph({"geo.cube", "geo.sphere", "geo.transform", "geo.array"}, {{1, 0, 3, 0}, {3, 0, 4, 0}});
    // The old link 1 to 3 goes and the new one is added at the end, so 3 to 4 moves up to index 0.
    ASSERT_TRUE(g.connect(2, 0, 3, 0));
    ASSERT_EQ(g.links.size(), 2u);
    EXPECT_TRUE(sameLink(g.links[0], {3, 0, 4, 0}));
    EXPECT_TRUE(sameLink(g.links[1], {2, 0, 3, 0}));
    EXPECT_TRUE(sameLink(*g.findLinkInto(3, 0), {2, 0, 3, 0}));

    g.disconnectInput(3, 0);
    EXPECT_EQ(g.findLinkInto(3, 0), nullptr);
    ASSERT_EQ(g.links.size(), 1u);
    g.disconnectInput(3, 0);
    EXPECT_EQ(g.links.size(), 1u);
}

TEST(GraphModel, RemoveNodeTakesTheLinksOnBothSides) {
    Graph h =
        makeGraph({"geo.cube", "geo.transform", "geo.merge", "geo.sphere"}, {{1, 0, 2, 0}, {2, 0, 3, 0}, {4, 0, 3, 1}});
    EXPECT_TRUE(h.removeNode(2));
    EXPECT_EQ(h.findNode(2), nullptr);
    ASSERT_EQ(h.links.size(), 1u);
    EXPECT_TRUE(sameLink(h.links[0], {4, 0, 3, 1}));
}

TEST(GraphModel, ReachesFollowsLinksEvenThroughMissingNodes) {
    Graph g;
    // No node exists here, only links, and they form the loop 1, 7, 2, 1. The search for 5 must
    // therefore end by itself after going round, and 5 reaches itself without a link.
    g.links = {{1, 0, 7, 0}, {7, 0, 2, 0}, {2, 0, 1, 0}};
    EXPECT_TRUE(g.reaches(5, 5));
    EXPECT_TRUE(g.reaches(1, 2));
    EXPECT_TRUE(g.reaches(2, 7));
    EXPECT_FALSE(g.reaches(1, 5));
}

TEST(GraphModel, CopySelectionKeepsOnlyLinksInsideTheSelection) {
    Graph g = makeGraph({"geo.cube", "geo.transform", "geo.merge"}, {{1, 0, 2, 0}, {1, 0, 3, 1}, {2, 0, 3, 0}});
    // 40 lies well above the ids in use, so the check on clip.nextId can tell a copied value from
    // one worked out from the copied nodes, which would be 3.
    g.nextId = 40;
    g.findNode(2)->x = 12.5f;
    Graph clip = g.copySelection({1, 2});
    ASSERT_EQ(clip.nodes.size(), 2u);
    EXPECT_EQ(clip.nodes[1].id, 2);
    EXPECT_EQ(clip.nodes[1].x, 12.5f);
    EXPECT_EQ(clip.nodes[1].params.size(), 6u);
    ASSERT_EQ(clip.links.size(), 1u);
    EXPECT_TRUE(sameLink(clip.links[0], {1, 0, 2, 0}));
    EXPECT_EQ(clip.nextId, 40);
    EXPECT_STREQ(portTypeName(static_cast<PortType>(7)), "?");
    EXPECT_STREQ(portTypeName(PortType::Image), "Image");
}

TEST(GraphModel, PasteGivesFreshIdsAndRemapsLinks) {
    Graph clip;
    clip.nodes.resize(2);
    clip.nodes[0].id = 3;
    clip.nodes[0].type = "geo.cube";
    clip.nodes[0].x = 1.0f;
    clip.nodes[1].id = 5;
    clip.nodes[1].type = "geo.array";
    clip.links = {{3, 0, 5, 0}, {3, 0, 8, 0}}; // the second names a node outside the clipboard
    Graph g;
    g.nextId = 10;
    // Ids map 3 to 10 and 5 to 11, and the offset is added to each position, so x 1 becomes 41.
    // The link to 8 has no mapped end and is dropped.
    EXPECT_EQ(g.paste(clip, 40, 40), (std::vector<std::int32_t>{10, 11}));
    EXPECT_EQ(g.nextId, 12);
    EXPECT_EQ(g.nodes[0].x, 41.0f);
    EXPECT_EQ(g.nodes[1].y, 40.0f);
    ASSERT_EQ(g.links.size(), 1u);
    EXPECT_TRUE(sameLink(g.links[0], {10, 0, 11, 0}));

    EXPECT_TRUE(g.paste(Graph{}, 40, 40).empty());
    EXPECT_EQ(g.nodes.size(), 2u);
    EXPECT_EQ(g.nextId, 12);
}
