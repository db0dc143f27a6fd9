// The node editor's logic without drawing: the examples, the canvas ids, the
// history, visible inputs, link and delete decisions, clipboard, status texts and
// graph files. One case edits a text parameter through the real panel's widget.

#include "Editor/NodeEditorExamples.h"
#include "Editor/NodeEditorModel.h"
#include "Editor/NodeEditorPanel.h"
#include "graph/GraphExecute.h"
#include "graph/GraphText.h"
#include "tests/Editor/NodeEditorRunSupport.h"
#include "tests/support/Files.h"
#include "tests/support/ImGuiFixture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Wait.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

namespace {

using twk::NodeEditorModel;
using twk::graph::Graph;
using twk::graph::writeGraphText;

// Returns the node types in the order the graph stores them, so the ElementsAre checks below pin
// down the order of creation as well as the set of types.
std::vector<std::string> types(const Graph& g) {
    std::vector<std::string> out;
    for (const auto& n : g.nodes) out.push_back(n.type);
    return out;
}

// Writes each link as "fromNode fromPort toNode toPort" with a comma after it, the last one
// included, so an expected text must end in a comma too. "1 0 3 0," is output 0 of node 1 feeding
// input 0 of node 3. Links come in stored order, so a reordering fails the comparison as well.
std::string linkText(const Graph& g) {
    std::string out;
    for (const auto& l : g.links)
        out += std::to_string(l.fromNode) + " " + std::to_string(l.fromPort) + " " + std::to_string(l.toNode) + " " +
               std::to_string(l.toPort) + ",";
    return out;
}

// Reads the number of a parameter that must already be stored on a node that must exist: the node
// pointer is dereferenced directly and at() throws for an absent name. Text parameters are read
// through their text member instead.
double param(const Graph& g, std::int32_t id, const char* name) { return g.findNode(id)->params.at(name).number; }

TEST(NodeEditorModel, StartsWithTheHallAndNothingToUndo) {
    NodeEditorModel m;
    EXPECT_EQ(writeGraphText(m.graph), writeGraphText(twk::buildExampleGraph(0)));
    EXPECT_TRUE(m.undoStack.empty());
    EXPECT_TRUE(m.redoStack.empty());
    EXPECT_FALSE(m.hasResult);
    EXPECT_TRUE(m.placeAllNodes);
    // The countdown starts at the same 3 that opening a file sets again, while New leaves it at 0.
    EXPECT_EQ(m.navigateCountdown, 3);
    EXPECT_EQ(m.historyLimit, 200u);
    EXPECT_EQ(m.modeIndex, 3);
    EXPECT_EQ(m.graphPathText(), "");

    const Graph& g = m.graph;
    EXPECT_THAT(types(g), ::testing::ElementsAre("number.const", "number.const", "geo.walls", "geo.roof", "geo.doors",
                                                 "geo.windows", "geo.merge", "geo.merge", "geo.merge", "geo.validate",
                                                 "geo.export"));
    // Ids follow the order of the types above, so the chain can be read off: merge 7 joins walls 3
    // and roof 4, merge 8 adds doors 5, merge 9 adds windows 6, then 10 validates and 11 exports.
    // Both numbers, 1 and 2, feed the walls and the roof alike.
    EXPECT_EQ(linkText(g), "1 0 3 0,2 0 3 1,1 0 4 0,2 0 4 1,3 0 7 0,4 0 7 1,7 0 8 0,5 0 8 1,8 0 9 0,6 0 9 1,9 0 10 0,"
                           "10 0 11 0,");
    EXPECT_EQ(param(g, 1, "value"), 12);
    EXPECT_EQ(param(g, 2, "value"), 20);
    EXPECT_EQ(param(g, 4, "rise"), 3.5);
    EXPECT_EQ(param(g, 5, "z"), 10);
    EXPECT_EQ(param(g, 5, "span"), 12);
    EXPECT_EQ(param(g, 6, "x"), -6);
    EXPECT_EQ(param(g, 6, "span"), 20);
    EXPECT_EQ(param(g, 6, "count"), 5);
    EXPECT_EQ(param(g, 4, "overhang"), 0.5); // a catalogue default
    EXPECT_EQ(g.findNode(11)->params.at("name").text, "hall");
    // Row id - 1 holds the place of node id, so the rows must stay in creation order. The
    // coordinates are whole numbers that a float holds exactly, which is why plain equality is
    // enough.
    const float positions[][2] = {{0, 0},     {0, 120},   {260, 0},    {260, 330},  {260, 640}, {260, 900},
                                  {620, 100}, {820, 200}, {1020, 300}, {1220, 300}, {1420, 300}};
    for (std::int32_t id = 1; id <= 11; ++id) {
        EXPECT_EQ(g.findNode(id)->x, positions[id - 1][0]) << id;
        EXPECT_EQ(g.findNode(id)->y, positions[id - 1][1]) << id;
    }
}

TEST(NodeEditorModel, TheOtherExamplesRunAsBuilt) {
    const Graph concrete = twk::buildExampleGraph(1);
    EXPECT_THAT(types(concrete), ::testing::ElementsAre("mat.noise", "mat.gradient", "mat.map", "mat.normal",
                                                        "mat.output", "mat.output"));
    EXPECT_EQ(linkText(concrete), "1 0 2 0,1 0 3 0,3 0 4 0,2 0 5 0,4 0 6 0,");
    EXPECT_EQ(param(concrete, 1, "resolution"), 1024);
    EXPECT_EQ(concrete.findNode(6)->params.at("name").text, "concrete_normal");
    // An index of -7 yields the same graph as index 1 instead of an empty one.
    EXPECT_EQ(writeGraphText(twk::buildExampleGraph(-7)), writeGraphText(concrete));

    const Graph fence = twk::buildExampleGraph(2);
    EXPECT_THAT(types(fence), ::testing::ElementsAre("proc.python", "geo.validate", "proc.blender"));
    EXPECT_EQ(linkText(fence), "1 0 2 0,2 0 3 0,");
    EXPECT_EQ(fence.findNode(3)->params.at("name").text, "fence");
    // The two graphs are validated, not executed, so neither the Python nor the Blender node
    // starts anything here. An empty result means that validation found nothing to report.
    for (const Graph* g : {&concrete, &fence}) EXPECT_THAT(twk::graph::validateGraph(*g), ::testing::IsEmpty());
}

// Each node owns 64 pin ids: inputs take node * 64 + port and outputs add 32, so input 2 of node 3
// is 3 * 64 + 2 = 194 and its output 0 is 3 * 64 + 32 = 224. A link takes the id of the input it
// feeds plus 1000000: 1000000 + 7 * 64 + 1 = 1000449. Node 40000000 already gives 2560000001, more
// than 32 signed bits hold.
TEST(NodeEditorModel, CanvasIdsAreSixtyFourBit) {
    EXPECT_EQ(NodeEditorModel::inputPin(3, 2), 194);
    EXPECT_EQ(NodeEditorModel::outputPin(3, 0), 224);
    EXPECT_EQ(NodeEditorModel::linkId(7, 1), 1000449);
    EXPECT_EQ(NodeEditorModel::inputPin(40000000, 1), 2560000001LL);
    EXPECT_EQ(NodeEditorModel::outputPin(2147483646, 31), 2147483646LL * 64 + 63);

    const NodeEditorModel::Pin out = NodeEditorModel::decodePin(224);
    EXPECT_TRUE(out.valid && out.output);
    EXPECT_EQ(out.node, 3);
    EXPECT_EQ(out.port, 0);
    const NodeEditorModel::Pin big = NodeEditorModel::decodePin(2560000001LL);
    EXPECT_TRUE(big.valid && !big.output);
    EXPECT_EQ(big.node, 40000000);
    EXPECT_EQ(big.port, 1);
    // 0 and 63 are the first and last slot of node 0, which is no valid node as ids start at 1.
    // -200 is negative, and 2^40 / 64 = 2^34 does not fit a 32-bit node id, so it must be refused
    // rather than cut down to some other node.
    for (std::int64_t bad : {std::int64_t{0}, std::int64_t{63}, std::int64_t{-200}, std::int64_t{1} << 40})
        EXPECT_FALSE(NodeEditorModel::decodePin(bad).valid) << bad;
}

// Push i stores a graph of i nodes. The 201 pushes exceed the limit of 200 by one, so the oldest
// entry goes: the front then holds 1 node, the back 200, and the live graph has 201.
TEST(NodeEditorModel, HistoryKeepsTheNewest200AndRedoesByteForByte) {
    NodeEditorModel m;
    std::string error;
    ASSERT_TRUE(m.loadGraphText("", error)); // empty graph, empty history
    for (int i = 0; i < 201; ++i) {
        // Entries pushed within one frame all hold the graph as that frame began. Without a new
        // frame for each push, the entries would not grow by one node each.
        m.beginFrame();
        m.pushUndo();
        m.graph.addNode("geo.cube", static_cast<float>(i), 0);
    }
    ASSERT_EQ(m.undoStack.size(), 200u);
    EXPECT_EQ(m.undoStack.front().graph->nodes.size(), 1u); // the empty graph of push 0 was dropped
    EXPECT_EQ(m.undoStack.back().graph->nodes.size(), 200u);

    const std::string before = writeGraphText(m.graph);
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(m.graph.nodes.size(), 200u);
    EXPECT_EQ(m.redoStack.size(), 1u);
    // Undo may have left this set, so it is cleared first; only then does the check after redo
    // show that redo itself asks for the nodes to be placed again.
    m.placeAllNodes = false;
    ASSERT_TRUE(m.redo());
    EXPECT_EQ(writeGraphText(m.graph), before);
    EXPECT_TRUE(m.placeAllNodes);
    EXPECT_EQ(m.undoStack.size(), 200u);

    // This undo leaves an entry in redo, which gives the push below something to empty.
    ASSERT_TRUE(m.undo());
    m.beginFrame();
    m.pushUndo();
    EXPECT_TRUE(m.redoStack.empty()) << "a push empties redo";
    EXPECT_FALSE(m.redo());

    // A run that lasts until it is cancelled (the destructor does).
    m.executor = [](const Graph&, const twk::graph::RunOptions& o) {
        while (!o.cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return twk::graph::ExecResult();
    };
    // The executor above returns only once its cancel flag is set, so startRun has to come back
    // while the run is still going. That holds the model in the running state for the undo below.
    ASSERT_TRUE(m.startRun());
    // Taken before the refused undo, to show that a refusal neither pops nor adds an entry.
    const std::size_t entries = m.undoStack.size();
    EXPECT_FALSE(m.undo()) << "no undo while a run is in progress";
    EXPECT_EQ(m.undoStack.size(), entries);
}

// The count is the larger of the stored pins and the highest linked input + 1, held within 2 to 8.
// With pins 2 and a link into input 5 that is max(2, 6) = 6; pins 20 or a link into input 40 stops
// at 8. A missing, negative or NaN value falls back to 2, while 1e300 gives 8, so the value has to
// be bounded before it becomes an integer.
TEST(NodeEditorModel, VisibleInputsOfAVariableNode) {
    const twk::graph::NodeType& merge = *twk::graph::findNodeType("geo.merge");
    const twk::graph::NodeType& cube = *twk::graph::findNodeType("geo.cube");
    struct Case {
        std::optional<double> pins; // none: not stored
        // The zero-based index of the highest input that has a link, or -1 when no input is
        // linked.
        int highestLinked;
        int expect;
    } cases[] = {{{}, -1, 2}, {5, -1, 5},  {2, 5, 6},    {20, -1, 8},
                 {{}, 40, 8}, {-3, -1, 2}, {NAN, -1, 2}, {1e300, -1, 8}};
    for (const Case& c : cases) {
        twk::graph::Node node;
        node.type = "geo.merge";
        // Indexing params creates the entry, so this happens only when the case stores a value. A
        // node without "pins" must take the default, which is a different case from a stored 0.
        if (c.pins) node.params["pins"].number = *c.pins;
        EXPECT_EQ(twk::visibleInputCount(node, merge, c.highestLinked), c.expect)
            << c.pins.value_or(-1) << " " << c.highestLinked;
    }
    twk::graph::Node cubeNode;
    cubeNode.type = "geo.cube";
    // A stored "pins" has no effect on a type with a fixed set of inputs: the cube still shows 3,
    // not 1.
    cubeNode.params["pins"].number = 1;
    EXPECT_EQ(twk::visibleInputCount(cubeNode, cube, -1), 3);

    // Through the graph: a file may link a hidden input.
    NodeEditorModel m;
    std::string error;
    // The file stores 2 pins, which would show inputs 0 and 1, yet links into input 5. The model
    // finds that link itself, so the node shows 5 + 1 = 6 inputs and the link keeps a pin to end
    // at.
    ASSERT_TRUE(m.loadGraphText("TWKGRAPH 1\nnode 1 geo.cube 0 0\nnode 2 geo.merge 0 0\nparam 2 pins 2 \n"
                                "link 1 0 2 5\n",
                                error))
        << error;
    EXPECT_EQ(m.visibleInputCount(*m.graph.findNode(2), merge), 6);
}

TEST(NodeEditorModel, NewLinksAreOrientedAndCheckedWithoutChangingTheGraph) {
    NodeEditorModel m; // hall: 1 number, 3 walls, 4 roof, 7 merge
    const std::string start = writeGraphText(m.graph);
    using M = NodeEditorModel;
    // Two outputs or two inputs never make a link, even between different nodes.
    EXPECT_FALSE(m.decideNewLink(M::outputPin(1, 0), M::outputPin(2, 0)).ok);
    EXPECT_FALSE(m.decideNewLink(M::inputPin(3, 2), M::inputPin(4, 2)).ok);
    // A drag may start at either end. Both orders must give the same link, running from the output
    // of node 1 to input 2 of node 3.
    const M::NewLink forward = m.decideNewLink(M::outputPin(1, 0), M::inputPin(3, 2));
    const M::NewLink backward = m.decideNewLink(M::inputPin(3, 2), M::outputPin(1, 0));
    ASSERT_TRUE(forward.ok && backward.ok);
    for (const M::NewLink* d : {&forward, &backward}) {
        EXPECT_EQ(d->link.fromNode, 1);
        EXPECT_EQ(d->link.fromPort, 0);
        EXPECT_EQ(d->link.toNode, 3);
        EXPECT_EQ(d->link.toPort, 2);
    }
    // Each pair joins an output to an input, so it passes the direction check and must fail for
    // the reason in what. In the cycle case node 7 already feeds node 8, and a link from 8 back
    // into 7 would close the loop.
    struct Refused {
        std::int64_t a, b;
        const char* what;
    } refused[] = {{M::outputPin(3, 0), M::inputPin(3, 0), "self"},
                   {M::outputPin(3, 0), M::inputPin(4, 0), "geometry into a number"},
                   {M::outputPin(7, 0), M::inputPin(7, 1), "self through merge"},
                   {M::outputPin(8, 0), M::inputPin(7, 1), "cycle"},
                   {M::outputPin(99, 0), M::inputPin(3, 2), "no such node"}};
    for (const Refused& r : refused) {
        EXPECT_FALSE(m.decideNewLink(r.a, r.b).ok) << r.what;
        // createLink is handed the link of a refused decision without its ok flag being looked at.
        // It has to refuse on its own and push no undo entry, which the checks after the loop
        // confirm.
        EXPECT_FALSE(m.createLink(m.decideNewLink(r.a, r.b).link)) << r.what;
    }
    EXPECT_EQ(writeGraphText(m.graph), start);
    EXPECT_TRUE(m.undoStack.empty());

    // Dropping onto a fed input replaces its link; one undo brings the old one back.
    m.beginFrame();
    // Input 0 of node 3 is fed by node 1 in the hall. An input takes one link, so the new one from
    // node 2 replaces it and the total stays at 12.
    ASSERT_TRUE(m.createLink(m.decideNewLink(M::outputPin(2, 0), M::inputPin(3, 0)).link));
    EXPECT_EQ(m.graph.findLinkInto(3, 0)->fromNode, 2);
    EXPECT_EQ(m.graph.links.size(), 12u);
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(writeGraphText(m.graph), start);
}

// All three deletions happen in one frame, so their entries hold the same graph, the one from
// before the first deletion. A single undo therefore brings all three nodes back, although two
// entries remain on the stack.
TEST(NodeEditorModel, DeletingInOneFramePushesOneEqualEntryPerItem) {
    NodeEditorModel m;
    const std::string start = writeGraphText(m.graph);
    m.beginFrame();
    for (std::int64_t id : {5, 6, 7}) EXPECT_TRUE(m.deleteNode(id));
    EXPECT_FALSE(m.deleteNode(5)) << "already gone";
    // Canvas ids are 64 bits wide; one beyond the range of a node id is refused and pushes
    // nothing.
    EXPECT_FALSE(m.deleteNode(std::int64_t{1} << 40));
    EXPECT_EQ(m.graph.nodes.size(), 8u);
    for (const auto& l : m.graph.links)
        for (std::int32_t gone : {5, 6, 7}) EXPECT_TRUE(l.fromNode != gone && l.toNode != gone);
    ASSERT_EQ(m.undoStack.size(), 3u);
    for (const NodeEditorModel::HistoryEntry& entry : m.undoStack) EXPECT_EQ(writeGraphText(*entry.graph), start);
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(writeGraphText(m.graph), start);

    m.beginFrame();
    // A link is addressed by the input it feeds, here input 0 of node 11, which is enough because
    // an input holds at most one link.
    EXPECT_TRUE(m.deleteLink(NodeEditorModel::linkId(11, 0)));
    EXPECT_EQ(m.graph.findLinkInto(11, 0), nullptr);
    EXPECT_FALSE(m.deleteLink(NodeEditorModel::linkId(11, 0)));
    // Three entries, less the one undone, plus one for the link that was deleted. The second
    // deleteLink found nothing and added none.
    EXPECT_EQ(m.undoStack.size(), 3u);
}

TEST(NodeEditorModel, CopyPasteAndDuplicate) {
    NodeEditorModel m;
    m.beginFrame();
    EXPECT_TRUE(m.paste().empty());
    EXPECT_TRUE(m.undoStack.empty()) << "an empty clipboard pushes nothing";
    EXPECT_FALSE(m.copy({}));

    ASSERT_TRUE(m.copy({1}));
    EXPECT_EQ(m.status, "Copied 1 node(s)");
    EXPECT_TRUE(m.undoStack.empty());
    // Node 1 sits at 0, 0 and each paste lands 40 to the right and 40 down from the copied
    // position. The offset does not add up over pastes, so the second copy lands on the first at
    // 40, 40.
    const std::vector<std::int32_t> first = m.paste();
    m.beginFrame();
    const std::vector<std::int32_t> second = m.paste();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    for (std::int32_t id : {first[0], second[0]}) {
        const auto* n = m.graph.findNode(id);
        EXPECT_EQ(n->x, 40.0f);
        EXPECT_EQ(n->y, 40.0f);
        EXPECT_EQ(n->params.at("value").number, 12);
        // Pasted nodes are listed for placing one by one, so the canvas can take up their
        // positions without every node being placed again.
        EXPECT_TRUE(m.nodesToPlace.count(id));
    }
    EXPECT_EQ(m.undoStack.size(), 2u);

    const std::string clipboard = writeGraphText(m.clipboard);
    m.beginFrame();
    // The new ids come back in the order of the selection: dup[0] copies walls 3, moved from x 260
    // to 300, and dup[2] copies merge 7. The link from 3 to 7 lies inside the selection and is
    // copied, while the one from number 1 into 3 is not.
    const std::vector<std::int32_t> dup = m.duplicate({3, 4, 7});
    ASSERT_EQ(dup.size(), 3u);
    EXPECT_EQ(writeGraphText(m.clipboard), clipboard) << "duplicate leaves the clipboard";
    EXPECT_EQ(m.graph.findNode(dup[0])->x, 300.0f);
    EXPECT_EQ(m.graph.findLinkInto(dup[2], 0)->fromNode, dup[0]) << "inner links come along";
    EXPECT_EQ(m.graph.findLinkInto(dup[0], 0), nullptr) << "links from outside do not";
    EXPECT_TRUE(m.duplicate({}).empty());
    // Two pastes and one duplicate make three entries; duplicating an empty selection adds none.
    EXPECT_EQ(m.undoStack.size(), 3u);
}

TEST(NodeEditorModel, StatusTextsAndSearch) {
    using twk::graph::NodeStatus;
    // An error message of up to 34 characters is shown whole; a longer one is cut to 31 plus
    // "...", again 34 in all. The cases of 34 and 35 characters sit on either side of that limit.
    // A skipped node shows only its state, so its message is left out of the text.
    struct Case {
        NodeStatus status;
        std::string message;
        double ms;
        twk::NodeStatusKind kind;
        std::string expect;
    } cases[] = {
        {NodeStatus::Ok, "", 12.345, twk::NodeStatusKind::Ok, "ok  12.3 ms"},
        {NodeStatus::Cached, "", 0, twk::NodeStatusKind::Cached, "cached"},
        {NodeStatus::Skipped, "upstream failed", 0, twk::NodeStatusKind::Skipped, "skipped"},
        {NodeStatus::Failed, std::string(40, 'a'), 0, twk::NodeStatusKind::Failed,
         "error: " + std::string(31, 'a') + "..."},
        {NodeStatus::Failed, std::string(35, 'b'), 0, twk::NodeStatusKind::Failed,
         "error: " + std::string(31, 'b') + "..."},
        {NodeStatus::Failed, std::string(34, 'c'), 0, twk::NodeStatusKind::Failed, "error: " + std::string(34, 'c')},
        {NodeStatus::NotRun, "", 0, twk::NodeStatusKind::None, ""},
    };
    for (const Case& c : cases) {
        twk::graph::NodeResult r;
        r.status = c.status;
        r.message = c.message;
        r.ms = c.ms;
        const twk::NodeStatusLine line = twk::nodeStatusLine(r);
        EXPECT_EQ(line.kind, c.kind) << c.expect;
        EXPECT_EQ(line.text, c.expect);
    }

    // The searched text comes first and the wanted part second. An empty part is found in every
    // text, even an empty one, so an empty search box would filter nothing out.
    EXPECT_TRUE(twk::containsNoCase("Generate Walls", "WALL"));
    EXPECT_TRUE(twk::containsNoCase("Generate Walls", ""));
    EXPECT_TRUE(twk::containsNoCase("", ""));
    EXPECT_TRUE(twk::containsNoCase("geo.cube", "O.C"));
    EXPECT_FALSE(twk::containsNoCase("Cube", "cubes"));
    EXPECT_FALSE(twk::containsNoCase("\xc3\x84", "\xc3\xa4")) << "only A to Z fold";
}

TEST(NodeEditorModel, GraphFilesAndTexts) {
    twk::test::ScratchDir dir;
    NodeEditorModel m;
    m.beginFrame();
    // One entry is put on the stack so that the failed opens below can be seen to leave the
    // history as it was.
    m.pushUndo();
    const std::string hall = writeGraphText(m.graph);
    std::string error;

    twk::test::writeFile(dir / "empty.twkgraph", std::string());
    EXPECT_FALSE(twk::test::openToEnd(m, (dir / "empty.twkgraph").string(), error));
    EXPECT_EQ(error, "the file is empty");
    twk::test::writeFile(dir / "bad.twkgraph", std::string("hello\n"));
    EXPECT_FALSE(twk::test::openToEnd(m, (dir / "bad.twkgraph").string(), error));
    EXPECT_EQ(error, "not a Tarnwick graph file");
    EXPECT_FALSE(twk::test::openToEnd(m, (dir / "missing.twkgraph").string(), error));
    EXPECT_EQ(error, "cannot open " + (dir / "missing.twkgraph").string());
    EXPECT_FALSE(twk::test::openToEnd(m, dir.str(), error));
    EXPECT_EQ(error, "cannot open " + dir.str());
    EXPECT_EQ(writeGraphText(m.graph), hall);
    EXPECT_EQ(m.undoStack.size(), 1u);
    EXPECT_EQ(m.graphPathText(), "");

    const std::string path = (dir / "one.twkgraph").string();
    twk::test::writeFile(path, std::string("TWKGRAPH 1\nnode 4 geo.cube 10 20\n"));
    // Both values are set to what a fresh view would not have, so that the checks after the open
    // show it resetting them.
    m.navigateCountdown = 0;
    m.hasResult = true;
    ASSERT_TRUE(twk::test::openToEnd(m, path, error)) << error;
    EXPECT_EQ(m.graph.nodes.size(), 1u);
    EXPECT_EQ(m.status, "Opened " + path);
    EXPECT_EQ(m.graphPathText(), path);
    // Opening a file starts a new history, unlike Load, which keeps the replaced graph as an undo
    // entry.
    EXPECT_TRUE(m.undoStack.empty());
    EXPECT_TRUE(m.placeAllNodes);
    EXPECT_EQ(m.navigateCountdown, 3);
    EXPECT_FALSE(m.hasResult);

    m.setGraphPath(std::string(400, 'p'));
    EXPECT_EQ(m.graphPathText(), std::string(400, 'p')) << "the field holds the whole path";

    EXPECT_FALSE(m.loadGraphText("TWKGRAPH 1\nnode x\n", error));
    EXPECT_EQ(error, "line 2: bad node");
    EXPECT_EQ(m.graph.nodes.size(), 1u);
    m.beginFrame();
    m.pushUndo();
    // An empty text is a valid empty graph here, whereas an empty file is an error when opened.
    // Ids start over at 1 and the history is cleared.
    ASSERT_TRUE(m.loadGraphText("", error));
    EXPECT_TRUE(m.graph.nodes.empty());
    EXPECT_EQ(m.graph.nextId, 1);
    EXPECT_TRUE(m.undoStack.empty());

    m.loadExample(2);
    m.newGraph();
    EXPECT_TRUE(m.graph.nodes.empty());
    EXPECT_EQ(m.navigateCountdown, 0) << "New does not refit the view";
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(m.graph.nodes.size(), 3u);
}

// The many nodes of a graph text, "node <i> number.const 0 0" for i from 1, and `links` link lines.
std::string manyNodes(std::size_t nodes, std::size_t links = 0) {
    std::string text = "TWKGRAPH 1\n";
    for (std::size_t i = 1; i <= nodes; ++i) text += "node " + std::to_string(i) + " number.const 0 0\n";
    // The link lines are all alike because only their number matters to the limit: repeated links
    // count one by one.
    for (std::size_t i = 0; i < links; ++i) text += "link 1 0 2 0\n";
    return text;
}

// Twelve loads of one graph file keep the history within its byte budget, which counts the
// graphs the entries hold (a frame's entries share one); the newest entries stay.
TEST(NodeEditorModel, TheHistoryHoldsAtMostItsByteBudget) {
    EXPECT_EQ(NodeEditorModel::kDefaultHistoryBudget, std::size_t{256} << 20);
    twk::test::ScratchDir dir;
    const std::string path = (dir / "g.twkgraph").string();
    std::string text = "TWKGRAPH 1\n";
    for (int i = 1; i <= 300; ++i)
        text += "node " + std::to_string(i) + " geo.export 0 0\nparam " + std::to_string(i) + " name 0 " +
                std::string(600, 'n') + "\n";
    twk::test::writeFile(path, text);
    NodeEditorModel m;
    std::string error;
    ASSERT_TRUE(m.loadGraphText(text, error)) << error;
    // The size of one loaded graph is the unit for the budget below. The 300 names of 600
    // characters alone come to 180000 bytes, which shows that text parameters are counted and not
    // just the nodes.
    const std::size_t one = twk::graphBytes(m.graph);
    EXPECT_GT(one, 300u * 600u) << "the names count";
    // Room for four and a half graphs: four entries fit and a fifth pushes the oldest out. The
    // spare half absorbs the small differences in size that the changed names make.
    m.historyBudget = 4 * one + one / 2;
    m.setGraphPath(path);
    for (int load = 1; load <= 12; ++load) {
        m.graph.nodes[0].params["name"].text = "load " + std::to_string(load); // tells the entries apart
        // The name was changed directly in the graph, so the model has to be told. The entry
        // pushed by the load must hold this new name, which the last check in the loop reads back.
        m.noteEdit();
        ASSERT_TRUE(twk::test::loadToEnd(m)) << m.status;
        std::size_t held = 0;
        for (const NodeEditorModel::HistoryEntry& e : m.undoStack) held += twk::graphBytes(*e.graph);
        EXPECT_EQ(m.historyBytes(), held) << load;
        EXPECT_LE(m.historyBytes(), m.historyBudget) << load;
        // After load 3 there are 3 entries; from load 4 on the count stays at 4 while the oldest
        // ones drop out.
        EXPECT_EQ(m.undoStack.size(), std::min(load, 4)) << load;
        EXPECT_EQ(m.undoStack.back().graph->nodes[0].params["name"].text, "load " + std::to_string(load));
    }
    // Undo moves the graph to redo within the same budget.
    while (m.undo()) EXPECT_LE(m.historyBytes(), m.historyBudget);
    EXPECT_EQ(m.redoStack.size(), 4u);

    // Entries of one frame share its start: three deletions hold one graph.
    m.loadExample(0);
    m.historyBudget = NodeEditorModel::kDefaultHistoryBudget;
    m.beginFrame();
    for (std::int64_t id : {5, 6, 7}) ASSERT_TRUE(m.deleteNode(id));
    ASSERT_EQ(m.undoStack.size(), 3u);
    // The three entries point to one graph, so its bytes count once, not three times. The stack
    // holds exactly these three because the loop above emptied it and loadExample adds no entry.
    EXPECT_EQ(m.historyBytes(), m.undoStack[0].bytes);
    EXPECT_EQ(m.undoStack[0].graph, m.undoStack[2].graph);
}

// Nothing the canvas cannot show may run, so the editor refuses a graph with such a node
// whole, by each way a graph comes in; as it does a graph too large to draw, before
// reading it (the 50,000 nodes end in a line that would not read).
TEST(NodeEditorModel, GraphsWithNodesTheCanvasCannotShowOrTooManyAreRefused) {
    const std::string cube = "node 1 geo.cube 0 0\n";
    // The pairs at a limit show that it is inclusive: 10000 nodes, 40000 links and a position of
    // 1000000 are taken, one more is refused. NaN and infinity count as outside the range. With
    // several bad nodes the first in the file is named, so node 2 is reported and not node -4.
    const struct {
        std::string text;
        const char* error; // nullptr: taken
    } cases[] = {
        {"TWKGRAPH 1\n" + cube + "node -1 geo.export 0 0\nlink 1 0 -1 0\n", "node -1 cannot be shown: ids start at 1"},
        {"TWKGRAPH 1\nnode 0 geo.cube 0 0\n", "node 0 cannot be shown: ids start at 1"},
        {"TWKGRAPH 1\n" + cube + "node 2 geo.cube 3e+38 0\nnode -4 geo.cube 0 0\n",
         "node 2 cannot be shown: its position lies outside -1000000..1000000"},
        {"TWKGRAPH 1\nnode 3 geo.cube 0 -1000001\n",
         "node 3 cannot be shown: its position lies outside -1000000..1000000"},
        {"TWKGRAPH 1\nnode 3 geo.cube nan 0\n", "node 3 cannot be shown: its position lies outside -1000000..1000000"},
        {"TWKGRAPH 1\nnode 3 geo.cube 0 -inf\n", "node 3 cannot be shown: its position lies outside -1000000..1000000"},
        {"TWKGRAPH 1\nnode 3 geo.cube 1e+06 -1e+06\n", nullptr},
        {manyNodes(10000), nullptr},
        {manyNodes(10001), "graph too large for the editor (10001 nodes, limit 10000)"},
        {manyNodes(50000) + "node x\n", "graph too large for the editor (50001 nodes, limit 10000)"},
        {manyNodes(2, 40000), nullptr},
        {manyNodes(2, 40001), "graph too large for the editor (40001 links, limit 40000)"},
    };
    twk::test::ScratchDir dir;
    const std::string path = (dir / "g.twkgraph").string();
    for (const auto& c : cases) {
        // Only the start of the text goes into the trace, as the longest case runs to 50,000
        // lines.
        SCOPED_TRACE(c.text.substr(0, 80));
        twk::test::writeFile(path, c.text);
        NodeEditorModel m;
        const std::string hall = writeGraphText(m.graph);
        std::string error;
        EXPECT_EQ(m.loadGraphText(c.text, error), c.error == nullptr);
        EXPECT_EQ(twk::test::openToEnd(m, path, error), c.error == nullptr);
        if (c.error) {
            // The open ran last, so this is its error; it must match the case word for word.
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(writeGraphText(m.graph), hall);
            // Load is the third way in. It reports through the status with its own prefix, and a
            // refusal must not leave an undo entry behind.
            m.setGraphPath(path);
            EXPECT_FALSE(twk::test::loadToEnd(m));
            EXPECT_EQ(m.status, std::string("Load failed: ") + c.error);
            EXPECT_EQ(writeGraphText(m.graph), hall);
            EXPECT_TRUE(m.undoStack.empty());
        }
    }
}

// Reading a graph tells how far it is, and its cancel is looked at between nodes.
TEST(NodeEditorModel, ReadingAGraphTellsItsProgressAndStopsAtItsCancel) {
    const std::string text = manyNodes(300);
    std::vector<std::pair<std::size_t, std::size_t>> heard;
    twk::graph::Graph out;
    std::string error;
    ASSERT_TRUE(NodeEditorModel::readEditableGraph(
        text, out, error, nullptr, [&](std::size_t done, std::size_t total) { heard.emplace_back(done, total); }));
    // One report comes before the first node and one after each of the 300, which makes 301, from
    // 0 of 300 to 300 of 300.
    ASSERT_EQ(heard.size(), 301u);
    EXPECT_EQ(heard.front(), std::make_pair(std::size_t{0}, std::size_t{300}));
    EXPECT_EQ(heard.back(), std::make_pair(std::size_t{300}, std::size_t{300}));

    std::atomic<bool> cancel{false};
    std::size_t last = 0;
    twk::graph::Graph kept;
    // The output graph starts with a node of its own, so that the check after the cancel can tell
    // an untouched graph from one that was emptied or partly filled.
    kept.addNode("geo.cube", 0.0f, 0.0f);
    EXPECT_FALSE(NodeEditorModel::readEditableGraph(text, kept, error, &cancel, [&](std::size_t done, std::size_t) {
        last = done;
        if (done == 100) cancel = true;
    }));
    EXPECT_EQ(error, "cancelled");
    EXPECT_EQ(last, 100u) << "no node read after the cancel";
    EXPECT_EQ(kept.nodes.size(), 1u);
    // The flag is still set from the read above, so this read ends as cancelled too. The empty
    // text below succeeds all the same, as it has no node to stop at.
    const NodeEditorModel::ReadGraph read = NodeEditorModel::readGraphText(text, &cancel);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.error, "cancelled");
    EXPECT_TRUE(NodeEditorModel::readGraphText("", &cancel).ok) << "an empty text is an empty graph";
}

// A FIFO nobody writes to, an endless device and a (sparse) file above the cap are
// refused at once, not read.
TEST(NodeEditorModel, OpenRefusesAFifoADeviceAndAHugeFileAtOnce) {
    twk::test::ScratchDir dir;
    const std::string fifo = (dir / "pipe.twkgraph").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = (dir / "huge.twkgraph").string();
    twk::test::writeFile(huge, std::string("TWKGRAPH 1\n"));
    // Growing the file by resizing sets its length without writing the data, so a file one byte
    // over the cap costs almost no time or disk space.
    std::filesystem::resize_file(huge, twk::graph::kMaxGraphFileBytes + 1);
    for (const std::string& path : {fifo, std::string("/dev/zero"), huge}) {
        NodeEditorModel m;
        const std::string before = writeGraphText(m.graph);
        std::atomic<bool> done{false};
        std::string error;
        auto result = std::async(std::launch::async, [&] {
            const bool ok = twk::test::openToEnd(m, path, error);
            done = true;
            return ok;
        });
        ASSERT_TRUE(twk::test::waitUntil([&] { return done.load(); })) << path << " blocked";
        // get() waits for the task to finish, so error and the model are no longer in use by it
        // when they are read below.
        EXPECT_FALSE(result.get());
        EXPECT_EQ(error, "cannot open " + path);
        EXPECT_EQ(writeGraphText(m.graph), before);
    }
}

// A text parameter longer than any fixed buffer keeps its whole value when edited.
class NodeEditorModelWidgets : public twk::test::ImGuiFixture {};

TEST_F(NodeEditorModelWidgets, ALongTextParameterKeepsItsTail) {
    twk::NodeEditorPanel panel{twk::NodeEditorPanel::Hooks()};
    // The two halves use different letters, so a value that lost its tail differs in content as
    // well as in length.
    const std::string value = std::string(150, 'a') + std::string(150, 'z');
    std::string error;
    ASSERT_TRUE(panel.loadGraphText("TWKGRAPH 1\nnode 1 geo.export 0 0\nparam 1 name 0 " + value + "\n", error));
    const Draw draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        panel.draw(nullptr);
    };
    // The parameter field must have been drawn before clickItem can find it, so a few frames run
    // first.
    for (int i = 0; i < 5; ++i) frame(draw);
    clickItem("Node Editor/name", draw);
    // The caret goes to the end, backspace removes the last z and y takes its place: 300 - 1 + 1 =
    // 300 characters. An edit working on a shortened copy would end with fewer.
    key("end", draw);
    key("backspace", draw);
    type("y", draw);
    frame(draw);
    const std::string& text = panel.model().graph.findNode(1)->params.at("name").text;
    EXPECT_EQ(text.size(), 300u);
    EXPECT_EQ(text, std::string(150, 'a') + std::string(149, 'z') + "y");
}

} // namespace
