// The real node editor panel on the headless Dear ImGui fixture: the hall fitted
// on frame 3, the add-node popup, links made by dragging, parameter edits with
// undo, the shortcuts, the settings view, and a graph file with ids and ports the
// canvas cannot show.

#include "Editor/NodeEditorPanel.h"
#include "Editor/Widgets/NodeCanvas.h"
#include "graph/GraphText.h"
#include "online/OptionalComponents.h"
#include "tests/Editor/NodeEditorRunSupport.h"
#include "tests/support/Files.h"
#include "tests/support/ImGuiFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchDir.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace {

namespace cv = twkui::canvas;
using ::testing::HasSubstr;
using twk::NodeEditorModel;

// Drives a live panel frame by frame with simulated pointer and keyboard input, then checks the
// outcome in three places: the panel's model, the canvas geometry, and the item, window and state
// records kept for the drawn frame. A test first runs a few frames so that nodes have a layout,
// then acts, then often runs another frame before reading, because records describe what was last
// drawn. The hooks write into the fixture's own members, and the panel is torn down before the
// ImGui fixture beneath it.
class NodeEditorPanel : public twk::test::ImGuiFixture {
protected:
    void SetUp() override {
        ImGuiFixture::SetUp();
        hooks.log = [this](const std::string& line) { logged.push_back(line); };
        hooks.showMeshes = [this](const std::vector<twk::Mesh>& meshes) { shown += meshes.size(); };
        panel = std::make_unique<twk::NodeEditorPanel>(hooks);
    }
    // The panel is released by hand because members are destroyed only after TearDown has
    // returned, by which time the base fixture has already shut down.
    void TearDown() override {
        panel.reset();
        ImGuiFixture::TearDown();
    }

    twk::NodeEditorPanel::Hooks hooks;
    std::unique_ptr<twk::NodeEditorPanel> panel;
    std::vector<std::string> logged;
    // Running total of meshes handed to the show hook, not a count of calls: one call with two
    // meshes adds 2.
    std::size_t shown = 0;
    // Passed to the panel by address, so a test closes the tab by setting this to false before the
    // next frame.
    bool open = true;
    bool settings = false; // also draw the settings view in a "Properties" window
    // Result of the last drawNodeSettings call. It is refreshed only while settings is true, so it
    // keeps its old value otherwise.
    bool settingsDrawn = false;

    // The returned callable captures this rather than copies of the flags, so changing open or
    // settings takes effect on the next frame even for a Draw made earlier.
    Draw draw() {
        return [this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            panel->draw(&open);
            if (!settings) return;
            ImGui::SetNextWindowPos(ImVec2(1200, 0));
            ImGui::SetNextWindowSize(ImVec2(480, 960));
            ImGui::Begin("Properties");
            settingsDrawn = panel->drawNodeSettings();
            ImGui::End();
        };
    }
    void run(int frames) {
        for (int i = 0; i < frames; ++i) frame(draw());
    }

    // Canvas queries work on a current editor, so the panel's canvas is made current for the
    // length of the call and cleared afterwards. The result is held by value in r, which lets it
    // outlive the switch back to null.
    template <typename F>
    auto ask(F f) {
        cv::SetCurrentEditor(panel->canvas());
        auto r = f();
        cv::SetCurrentEditor(nullptr);
        return r;
    }
    ImRect nodeRect(std::int32_t id) {
        return ask([id] { return cv::nodeScreenRect(id); });
    }
    ImVec2 pinCentre(std::int64_t pin) {
        return ask([pin] { return cv::pinScreenRect(pin).GetCenter(); });
    }
    ImRect canvasRect() {
        return ask([] { return cv::canvasScreenRect(); });
    }
    std::string graphText() const { return twk::graph::writeGraphText(panel->model().graph); }
    // Dereferences the lookup unchecked, so it is valid only after a frame in which the panel
    // published its state. The closed-tab test looks the entry up directly because there it is
    // null.
    const twk::JsonValue& state() const { return *items().state.find("node-editor"); }

    // Sets the pointer and one button, then draws one frame so that ImGui sees the change. With
    // down false and the button already up, it is a plain pointer move.
    void press(int b, ImVec2 p, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = p;
        io.MouseDown[b] = down;
        frame(draw());
    }
    // Press and release go into separate frames, since ImGui detects a click from the button's
    // change between frames.
    void rightClick(ImVec2 p) {
        press(1, p, true);
        press(1, p, false);
    }
    // Matches a whole recorded string, not a part of it, in whichever window holds it, so tooltips
    // and popups are covered too.
    bool anyWindowText(const std::string& text) const {
        for (const auto& w : items().windows)
            if (std::find(w.texts.begin(), w.texts.end(), text) != w.texts.end()) return true;
        return false;
    }
};

TEST_F(NodeEditorPanel, TheHallIsFittedOnFrameThreeAndPublished) {
    run(3);
    const ImRect canvas = canvasRect();
    ASSERT_GT(canvas.GetHeight(), 100.0f);
    for (std::int32_t id = 1; id <= 11; ++id) {
        const ImRect r = nodeRect(id);
        EXPECT_GT(r.GetWidth(), 10.0f) << id;
        // Contains takes the whole rectangle, so a node cut by the canvas edge fails.
        EXPECT_TRUE(canvas.Contains(r)) << "node " << id << " after 3 frames";
    }
    // Two further frames show that the fit holds and the view does not drift once it has been set.
    run(2);
    for (std::int32_t id = 1; id <= 11; ++id) EXPECT_TRUE(canvasRect().Contains(nodeRect(id))) << id;

    const twk::JsonValue& s = state();
    EXPECT_EQ(s.find("graph")->text, graphText());
    EXPECT_EQ(s.find("undo")->number, 0);
    EXPECT_EQ(s.find("redo")->number, 0);
    EXPECT_FALSE(s.find("hasResult")->boolean);
    EXPECT_FALSE(s.find("running")->boolean);
    ASSERT_EQ(s.find("nodes")->items.size(), 11u);
    EXPECT_EQ(s.find("nodes")->items[2].find("type")->text, "geo.walls");
    EXPECT_EQ(s.find("nodes")->items[2].find("rect")->items.size(), 4u);
    EXPECT_EQ(s.find("canvas")->items.size(), 4u);
    EXPECT_GE(s.find("pins")->items.size(), 20u);
    EXPECT_TRUE(panel->focused());
    EXPECT_TRUE(logged.empty());
}

TEST_F(NodeEditorPanel, AddNodePopupPutsANodeWhereTheMenuOpenedWithUndoAndRedo) {
    run(4);
    const ImVec2 at(900, 700);
    // The point has to be on bare canvas for the new node's position to be tested against it, so a
    // change to the starting layout stops the test here.
    for (std::int32_t id = 1; id <= 11; ++id) ASSERT_FALSE(nodeRect(id).Contains(at)) << "on node " << id;
    // Converted before the popup opens, so the expected position comes from the view in which the
    // click is made.
    const ImVec2 expect = ask([at] { return cv::ScreenToCanvas(at); });
    press(1, at, false); // the pointer arrives first
    rightClick(at);
    run(2);
    // The text is typed without clicking the search field, so this step also depends on the popup
    // giving that field the keyboard.
    type("cube", draw());
    run(2);
    clickItem("Node Editor/  Cube", draw());
    run(2);
    const auto& nodes = panel->model().graph.nodes;
    ASSERT_EQ(nodes.size(), 12u);
    EXPECT_EQ(nodes.back().type, "geo.cube");
    EXPECT_NEAR(nodes.back().x, expect.x, 1.0f);
    EXPECT_NEAR(nodes.back().y, expect.y, 1.0f);
    EXPECT_EQ(panel->model().undoStack.size(), 1u);
    EXPECT_GT(nodeRect(nodes.back().id).GetWidth(), 0.0f) << "drawn where it was put";

    key("ctrl+z", draw());
    EXPECT_EQ(panel->model().graph.nodes.size(), 11u);
    EXPECT_EQ(panel->model().redoStack.size(), 1u);
    key("ctrl+y", draw());
    EXPECT_EQ(panel->model().graph.nodes.size(), 12u);
    EXPECT_EQ(panel->model().undoStack.size(), 1u);
    // The count also shows that the chord is not taken for a plain ctrl+z, which would bring it
    // down to 11.
    key("ctrl+shift+z", draw());
    EXPECT_EQ(panel->model().graph.nodes.size(), 12u) << "nothing left to redo";
}

TEST_F(NodeEditorPanel, AMissingToolDisablesItsRowWithAHintAndSearchCanFindNothing) {
    twk::test::ScratchDir empty;
    {
        twk::test::ScopedEnv path("PATH", empty.str());
        twk::test::ScopedEnv python("TWK_PYTHON", nullptr);
        // Has to run while PATH still points at the empty directory. The outcome is remembered
        // after the scope ends, which the assertion below relies on.
        twk::refreshOptionalComponents();
    }
    ASSERT_FALSE(twk::isComponentAvailable("python"));
    run(4);
    const ImVec2 at(900, 700);
    press(1, at, false);
    rightClick(at);
    run(2);
    const twkui::testaid::ItemRecord* row = twkui::testaid::findItem(items(), "Node Editor/  Python Script");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->disabled);
    EXPECT_FALSE(twkui::testaid::findItem(items(), "Node Editor/  Cube")->disabled);
    // Item rectangles are x, y, width and height, so the centre is the corner plus half the size.
    // It is worked out before further frames are drawn.
    const ImVec2 over(row->rect[0] + row->rect[2] * 0.5f, row->rect[1] + row->rect[3] * 0.5f);
    press(0, over, false);
    run(1);
    EXPECT_TRUE(anyWindowText("Needs Python 3 (Help > Optional components)"));
    press(0, over, true);
    press(0, over, false);
    EXPECT_EQ(panel->model().graph.nodes.size(), 11u) << "a disabled row adds nothing";

    settle(draw());
    clickItem("Node Editor/##search", draw());
    type("xyz", draw());
    run(1);
    EXPECT_TRUE(anyWindowText("No match"));
    EXPECT_EQ(twkui::testaid::findItem(items(), "Node Editor/  Cube"), nullptr);
    // Looks for the components again with the real environment back in place, so that later tests
    // do not inherit the missing Python.
    twk::refreshOptionalComponents();
}

TEST_F(NodeEditorPanel, DraggingBetweenPinsLinksOnlyWhatFits) {
    run(4);
    const std::string start = graphText();
    // Pins are named by node and zero-based port: output 0 of node 1 goes to input 2 of node 3,
    // which the graph text writes as "link 1 0 3 2".
    drag(pinCentre(NodeEditorModel::outputPin(1, 0)), pinCentre(NodeEditorModel::inputPin(3, 2)), 8, draw());
    run(1);
    EXPECT_THAT(graphText(), HasSubstr("link 1 0 3 2\n"));
    EXPECT_EQ(panel->model().undoStack.size(), 1u);
    settle(draw());

    // Baseline for the refused drag. It already holds the first link, so an unchanged text means
    // that nothing was added and the earlier link was not lost.
    const std::string linked = graphText();
    drag(pinCentre(NodeEditorModel::outputPin(3, 0)), pinCentre(NodeEditorModel::inputPin(4, 0)), 8, draw());
    run(1);
    EXPECT_EQ(graphText(), linked) << "geometry does not go into a number";
    EXPECT_EQ(panel->model().undoStack.size(), 1u);
    EXPECT_TRUE(logged.empty());
    EXPECT_NE(start, linked);
}

TEST_F(NodeEditorPanel, ANumberDragIsOneUndoStep) {
    run(4);
    const twkui::testaid::ItemRecord* field = twkui::testaid::findItem(items(), "Node Editor/value");
    ASSERT_NE(field, nullptr);
    const ImVec2 from(field->rect[0] + field->rect[2] * 0.5f, field->rect[1] + field->rect[3] * 0.5f);
    // Up by 60 px; a drag field follows the pointer's horizontal motion, so also 60 px right.
    drag(from, ImVec2(from.x + 60, from.y - 60), 20, draw());
    run(1);
    const double value = panel->model().graph.findNode(1)->params.at("value").number;
    // The 60 px to the right are worth at most 60 x 0.05 = 3, giving a ceiling of 15. The lower
    // bound leaves room for pixels used up before the drag takes hold. Counting the upward 60 px
    // as well could bring the value to 18 and fail the upper bound.
    EXPECT_GT(value, 12.5);
    EXPECT_LT(value, 12.0 + 60 * 0.05 + 1e-3) << "speed 0.05 a pixel";
    // The drag is spread over 20 steps, each of which may change the value, yet they must share
    // one entry so that a single ctrl+z returns to 12.
    EXPECT_EQ(panel->model().undoStack.size(), 1u);
    settle(draw());
    key("ctrl+z", draw());
    EXPECT_EQ(panel->model().graph.findNode(1)->params.at("value").number, 12.0);
    EXPECT_EQ(panel->model().undoStack.size(), 0u);
}

TEST_F(NodeEditorPanel, CtrlZWhileTypingEditsTheField) {
    run(4);
    const std::string before = graphText();
    clickItem("Node Editor/name", draw());
    type("abc", draw());
    run(1);
    EXPECT_EQ(panel->model().graph.findNode(11)->params.at("name").text, "hallabc");
    EXPECT_EQ(panel->model().undoStack.size(), 1u) << "the edit's one entry";
    key("ctrl+z", draw());
    run(1);
    EXPECT_EQ(panel->model().graph.nodes.size(), 11u);
    // Had the shortcut reached the graph, this entry would have moved to the redo stack, leaving 0
    // here and 1 there.
    EXPECT_EQ(panel->model().undoStack.size(), 1u) << "the graph's history is untouched";
    EXPECT_TRUE(panel->model().redoStack.empty());
    EXPECT_EQ(panel->model().graph.findNode(11)->params.at("name").text, "hallab") << "the field's own undo";
}

TEST_F(NodeEditorPanel, CopyPasteSelectsThePastedNodes) {
    run(4);
    panel->selectNode(1);
    run(1);
    key("ctrl+c", draw());
    EXPECT_EQ(panel->model().status, "Copied 1 node(s)");
    key("ctrl+v", draw());
    run(1);
    ASSERT_EQ(panel->model().graph.nodes.size(), 12u);
    const std::int32_t pasted = panel->model().graph.nodes.back().id;
    // The selection must hold the copy alone. If node 1 stayed selected as well, the duplicate
    // below would add two nodes instead of one.
    EXPECT_EQ(panel->model().selection, std::set<std::int32_t>{pasted});
    EXPECT_EQ(panel->model().graph.nodes.back().x, 40.0f);
    key("ctrl+d", draw());
    run(1);
    EXPECT_EQ(panel->model().graph.nodes.size(), 13u);
    EXPECT_EQ(panel->model().selection, std::set<std::int32_t>{pasted}) << "duplicate keeps the selection";
    // Duplicate must not go through the clipboard: it still holds node 1 from the copy, not the
    // pasted node that was duplicated.
    EXPECT_EQ(panel->model().clipboard.nodes.at(0).id, 1);
    // One entry for the paste and one for the duplicate; copying changes no graph and adds none.
    EXPECT_EQ(panel->model().undoStack.size(), 2u);
}

TEST_F(NodeEditorPanel, AClosedTabDrawsNothingAndLeavesTheKeys) {
    run(2);
    ASSERT_TRUE(panel->focused());
    open = false;
    run(1);
    EXPECT_FALSE(panel->focused());
    for (const auto& w : items().windows) EXPECT_NE(w.name, "Node Editor");
    // The panel must also withdraw its published state, or a reader would take the last open frame
    // for the current one.
    EXPECT_EQ(items().state.find("node-editor"), nullptr);
}

TEST_F(NodeEditorPanel, SettingsViewOfTheSelectedNode) {
    settings = true;
    run(4);
    // With nothing selected the view reports that it drew nothing; it needs exactly one selected
    // node, as the end of this test shows for two.
    EXPECT_FALSE(settingsDrawn);
    panel->selectNode(7);
    run(2);
    ASSERT_TRUE(settingsDrawn);
    const std::vector<std::string> texts = this->texts("Properties");
    EXPECT_THAT(texts,
                ::testing::IsSupersetOf({"Merge", "(Geometry node #7)", "This node has no settings.", "Inputs: 2 of 8",
                                         "a (Geometry): Generate Walls", "b (Geometry): Generate Roof"}));
    EXPECT_TRUE(twkui::testaid::findItem(items(), "Properties/- Remove input")->disabled) << "at the fewest";
    clickItem("Properties/+ Add input", draw());
    run(1);
    EXPECT_EQ(panel->model().graph.findNode(7)->params.at("pins").number, 3);
    EXPECT_EQ(panel->model().undoStack.size(), 1u);
    EXPECT_THAT(this->texts("Properties"), ::testing::Contains("c (Geometry): not connected (optional)"));
    EXPECT_FALSE(twkui::testaid::findItem(items(), "Properties/- Remove input")->disabled);
    // Connects straight in the model, without a drag. Input index 2 is the port shown as "c", the
    // one just added, so removing it would now drop a link.
    ASSERT_TRUE(panel->model().graph.connect(5, 0, 7, 2));
    run(1);
    EXPECT_THAT(this->texts("Properties"),
                ::testing::IsSupersetOf({"Disconnect the last input to remove it.", "c (Geometry): Generate Doors"}));
    EXPECT_TRUE(twkui::testaid::findItem(items(), "Properties/- Remove input")->disabled) << "its last input is fed";

    // Triangles are a third of the indices: 36 give 12 and 6 give 2, which makes the 14 expected
    // below.
    auto meshes = std::make_shared<twk::graph::MeshList>(2);
    (*meshes)[0].indices.assign(36, 0);
    (*meshes)[1].indices.assign(6, 0);
    twk::graph::NodeResult r;
    r.status = twk::graph::NodeStatus::Ok;
    // 4.25 is exact in binary, so it lies halfway between two one-decimal values; the expected
    // text is the even one, 4.2.
    r.ms = 4.25;
    r.outputs["geometry"].type = twk::graph::PortType::Geometry;
    r.outputs["geometry"].geometry = meshes;
    // The result is planted in the model so that the display can be checked with known numbers and
    // without running the graph. hasResult has to be set along with it.
    panel->model().lastResult.results[7] = r;
    panel->model().hasResult = true;
    run(2);
    EXPECT_THAT(this->texts("Properties"),
                ::testing::IsSupersetOf({"ok (4.2 ms)", "geometry: 2 mesh(es), 14 triangles"}));
    EXPECT_THAT(this->texts("Node Editor"), ::testing::Contains("ok  4.2 ms"));
    settle(draw());
    clickItem("Properties/Show in viewport", draw());
    EXPECT_EQ(shown, 2u);

    // selectNode adds to the selection instead of replacing it, so nodes 7 and 8 are now both
    // selected.
    panel->selectNode(8);
    run(2);
    EXPECT_FALSE(settingsDrawn) << "two nodes selected";
}

TEST_F(NodeEditorPanel, NodesOutOfViewAddNoVerticesOnTheFrameTheyAreFirstLaidOut) {
    // One node in view and `far` more out of it, each laid out once on the frame the graph comes.
    const auto firstFrameVertices = [this](int far) {
        std::string text = "TWKGRAPH 1\nnode 1 number.math 0 0\n";
        for (int i = 2; i <= far + 1; ++i)
            text += "node " + std::to_string(i) + " number.math 500000 " + std::to_string(i * 200) + "\n";
        std::string error;
        EXPECT_TRUE(panel->loadGraphText(text, error)) << error;
        frame(draw());
        return ImGui::GetDrawData()->TotalVtxCount;
    };
    // Lets the panel get through its own first frames, so that both measurements start from a
    // settled window.
    run(4);
    const int few = firstFrameVertices(10);
    const int many = firstFrameVertices(400);
    // The second graph has 390 more nodes out of view. Even one four-vertex quad for each would
    // add 1560 vertices, far above the allowance of 400.
    EXPECT_LT(many, few + 400) << "less than a vertex for each node out of view (" << few << " with 10)";
}

TEST_F(NodeEditorPanel, ANodeDraggedPastTheReachStopsAtItAndTheGraphLoadsAgain) {
    std::string error;
    // Node 1 starts 50 units short of the limit on both axes, so the drag is sure to cross it.
    // Node 2 is a neighbour that must stay where it is.
    ASSERT_TRUE(panel->loadGraphText("TWKGRAPH 1\nnode 1 number.const 999950 -999950\n"
                                     "node 2 number.const 999700 -999700\n",
                                     error))
        << error;
    run(5);
    const ImRect node = nodeRect(1);
    ASSERT_GT(node.GetWidth(), 0.0f);
    // Right and up by 300 px, past +1000000 and -1000000 at any zoom up to 1.
    const ImVec2 from(node.Min.x + 4.0f, node.Min.y + 4.0f);
    drag(from, ImVec2(from.x + 300.0f, from.y - 300.0f), 10, draw());
    run(1);
    const twk::graph::Node* moved = panel->model().graph.findNode(1);
    // Compared exactly: the position has to be held at the limit itself, not merely near it.
    EXPECT_EQ(moved->x, NodeEditorModel::kMaxCoordinate);
    EXPECT_EQ(moved->y, -NodeEditorModel::kMaxCoordinate);
    const ImVec2 onCanvas = ask([] { return cv::GetNodePosition(1); });
    EXPECT_EQ(onCanvas.x, moved->x) << "the canvas shows it where the graph has it";
    EXPECT_EQ(onCanvas.y, moved->y);
    EXPECT_EQ(panel->model().graph.findNode(2)->x, 999700.0f);
    twk::graph::Graph again;
    // Writing and reading back proves the point of the limit: a graph edited by dragging stays
    // within what the reader accepts.
    EXPECT_TRUE(NodeEditorModel::readEditableGraph(graphText(), again, error)) << error;
}

// A graph spread to the reach is fitted whole when it comes: its far export is in view.
TEST_F(NodeEditorPanel, AGraphSpreadToTheReachIsShownWholeOnceFitted) {
    std::string error;
    ASSERT_TRUE(panel->loadGraphText("TWKGRAPH 1\nnode 1 geo.cube 0 0\nnode 2 geo.export 1000000 -1000000\n"
                                     "param 2 name 0 keep\nparam 2 overwrite 1 \nlink 1 0 2 0\n",
                                     error))
        << error;
    run(5);
    const ImRect canvas = canvasRect();
    for (std::int32_t id : {1, 2}) {
        const ImRect r = nodeRect(id);
        EXPECT_TRUE(canvas.Contains(r)) << "node " << id;
        // With a million units squeezed into one window, a node 300 units wide would be under a
        // pixel at true scale. Asking for 4 px checks that nodes are still visible, not just
        // inside the canvas.
        EXPECT_GE(r.GetWidth(), 4.0f) << "node " << id;
    }
}

TEST_F(NodeEditorPanel, PortsTheCanvasCannotShowStayInTheGraph) {
    twk::test::ScratchDir dir;
    const std::string path = (dir / "odd.twkgraph").string();
    // Three links from one node: the first has an input index too high for the canvas, the second
    // an output index too high, and the third fits. The large node id tests the pin numbers at the
    // same time.
    const std::string text = "TWKGRAPH 1\n"
                             "node 40000000 geo.cube 0 0\n"
                             "node 2 geo.merge 300 0\n"
                             "node 3 geo.merge 300 300\n"
                             "link 40000000 0 2 40\n"
                             "link 40000000 40 2 1\n"
                             "link 40000000 0 3 1\n";
    twk::test::writeFile(path, text);
    std::string error;
    ASSERT_TRUE(twk::test::openToEnd(panel->model(), path, error)) << error;
    run(5);
    EXPECT_GT(nodeRect(40000000).GetWidth(), 0.0f);
    // A link's id is built from the node and input it enters. Just the third link reaches the
    // canvas, while the other two must survive in the written text.
    EXPECT_THAT(ask([] { return cv::linkIds(); }), ::testing::ElementsAre(NodeEditorModel::linkId(3, 1)));
    const std::string written = graphText();
    for (const char* line : {"node 40000000 geo.cube", "link 40000000 0 2 40\n", "link 40000000 40 2 1\n"})
        EXPECT_THAT(written, HasSubstr(line));
    bool bigPin = false;
    const twk::JsonValue& pins = *state().find("pins");
    for (std::size_t i = 0; i < pins.items.size(); ++i)
        bigPin = bigPin || pins.items[i].find("id")->number == 2560000032.0;
    EXPECT_TRUE(bigPin) << "output 0 of node 40000000";
}

} // namespace
