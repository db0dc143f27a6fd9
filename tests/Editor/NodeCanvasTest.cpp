// The own node canvas on the headless Dear ImGui fixture: view, selection, link
// creation, deletion and fitting, with a small scene of text nodes with one input
// and one output pin each.

#include "Editor/Widgets/NodeCanvas.h"
#include "tests/support/ImGuiFixture.h"

#include <gmock/gmock.h>

#include <cmath>
#include <map>

namespace {

namespace cv = twkui::canvas;
using ::testing::ElementsAre;

// `pos` is in canvas units and reaches the canvas only in a frame that finds `placed` false.
struct SceneNode {
    cv::NodeId id;
    ImVec2 pos;
};

struct SceneLink {
    cv::LinkId id;
    cv::PinId from, to;
};

// Pin ids follow from the node id, so tests can name a pin without a lookup: node 2 has input 21
// and output 22. Different nodes never share a pin id.
cv::PinId inPin(cv::NodeId n) { return n * 10 + 1; }
cv::PinId outPin(cv::NodeId n) { return n * 10 + 2; }

// Each draw() submits `nodes` and `links` to the canvas and stores its answers in the fields
// below. A test sets the mouse and keys, runs frames through scene(), then reads those fields or
// asks the canvas through ask(). The editor is current only inside draw() and ask(), and both
// reset it to null afterwards, so a direct cv:: query from a test has to go through ask().
class NodeCanvas : public twk::test::ImGuiFixture {
protected:
    // The base fixture is set up first and torn down last, so the editor lives wholly within its
    // lifetime.
    void SetUp() override {
        ImGuiFixture::SetUp();
        editor = cv::CreateEditor();
    }
    void TearDown() override {
        cv::DestroyEditor(editor);
        ImGuiFixture::TearDown();
    }

    cv::EditorContext* editor = nullptr;
    // Nodes 1 and 2 stand side by side with overlapping heights and node 3 lies below both; the
    // box selection test relies on this.
    std::vector<SceneNode> nodes = {{1, ImVec2(100, 100)}, {2, ImVec2(400, 120)}, {3, ImVec2(300, 400)}};
    std::vector<SceneLink> links;
    // While false, the next draw() places all nodes from `nodes`. It then stays true, so positions
    // changed by dragging are not overwritten; a test that adds a node or changes a position
    // clears it again.
    bool placed = false;
    int buttonPresses = 0;

    // What the last frame's queries gave.
    std::vector<cv::NodeId> submitted; // nodes whose content was asked for
    std::vector<cv::LinkId> linksDrawn;
    bool creating = false;
    bool queried = false;
    // draw() does not reset these, so they describe the last frame only when `queried` is true.
    cv::PinId queryA = 0, queryB = 0;
    bool accepted = false;
    // Grows over the whole test, unlike the answers above, which each frame replaces.
    std::vector<std::string> deleted;
    bool contextMenu = false;

    // One frame of the scene in a window filling the display.
    void draw() {
        window("host", [this] {
            cv::SetCurrentEditor(editor);
            cv::Begin("graph");
            if (!placed)
                for (const SceneNode& n : nodes) cv::SetNodePosition(n.id, n.pos);
            placed = true;
            submitted.clear();
            for (const SceneNode& n : nodes) {
                // BeginNode returns false when the canvas does not need the content, for instance
                // for a known node out of view. EndNode is still called, so it stays outside the
                // if.
                if (cv::BeginNode(n.id)) {
                    submitted.push_back(n.id);
                    ImGui::Text("node %d", static_cast<int>(n.id));
                    cv::BeginPin(inPin(n.id), cv::PinKind::Input);
                    // The pivot is where links attach, as a fraction of the pin's rect: the middle
                    // of the left edge here, the middle of the right edge for the output.
                    cv::PinPivotAlignment(ImVec2(0.0f, 0.5f));
                    ImGui::TextUnformatted("-> in");
                    cv::EndPin();
                    // Only node 1 has the button, so the path "host/press" names a single item.
                    if (n.id == 1 && ImGui::Button("press")) ++buttonPresses;
                    cv::BeginPin(outPin(n.id), cv::PinKind::Output);
                    cv::PinPivotAlignment(ImVec2(1.0f, 0.5f));
                    ImGui::TextUnformatted("out ->");
                    cv::EndPin();
                }
                cv::EndNode();
            }
            linksDrawn.clear();
            // Links come after all the nodes, so both end pins of a link are known in the very
            // frame in which a node appears. Link returns false when it cannot be drawn, as when
            // an end's node has left the scene.
            for (const SceneLink& l : links)
                if (cv::Link(l.id, l.from, l.to, ImVec4(1, 1, 0, 1), 2.0f)) linksDrawn.push_back(l.id);
            creating = cv::BeginCreate();
            queried = false;
            accepted = false;
            if (creating && cv::QueryNewLink(&queryA, &queryB)) {
                queried = true;
                // Asked in each frame that has a query, but the answer is true only in the frame
                // where the mouse button is released over the pin.
                accepted = cv::AcceptNewItem();
            }
            cv::EndCreate();
            // Links are drained before nodes, which fixes the order of the entries in `deleted`.
            // Accepting does not remove anything from `links` or `nodes`.
            if (cv::BeginDelete()) {
                cv::LinkId l = 0;
                while (cv::QueryDeletedLink(&l))
                    if (cv::AcceptDeletedItem()) deleted.push_back("link " + std::to_string(l));
                cv::NodeId n = 0;
                while (cv::QueryDeletedNode(&n))
                    if (cv::AcceptDeletedItem()) deleted.push_back("node " + std::to_string(n));
            }
            cv::EndDelete();
            cv::Suspend();
            contextMenu = cv::ShowBackgroundContextMenu();
            cv::Resume();
            cv::End();
            cv::SetCurrentEditor(nullptr);
        });
    }

    Draw scene() {
        // The lambda holds `this`, not a copy, so each frame draws the scene as the test has left
        // it by then.
        return [this] { draw(); };
    }

    void run(int frames) {
        for (int i = 0; i < frames; ++i) frame(scene());
    }

    // The canvas's answers, asked between frames.
    template <typename F>
    auto ask(F f) {
        cv::SetCurrentEditor(editor);
        // The answer is stored before the editor is reset. f has to return a value, which is why
        // callers that only give a command end with `return 0`.
        auto r = f();
        cv::SetCurrentEditor(nullptr);
        return r;
    }
    ImRect nodeRect(cv::NodeId id) {
        return ask([id] { return cv::nodeScreenRect(id); });
    }
    ImRect pinRect(cv::PinId id) {
        return ask([id] { return cv::pinScreenRect(id); });
    }
    ImVec2 toCanvas(ImVec2 p) {
        return ask([p] { return cv::ScreenToCanvas(p); });
    }
    std::vector<cv::NodeId> selectedNodes() {
        return ask([] {
            // The count includes selected links, so the buffer may be larger than the number of
            // nodes; the resize below cuts it to the ids written. At least one slot keeps data()
            // usable when nothing is selected.
            std::vector<cv::NodeId> ids(static_cast<std::size_t>(std::max(cv::GetSelectedObjectCount(), 1)));
            ids.resize(static_cast<std::size_t>(cv::GetSelectedNodes(ids.data(), static_cast<int>(ids.size()))));
            return ids;
        });
    }

    // Button `b` down on one frame, up on the next, at p.
    void clickButton(int b, ImVec2 p) {
        ImGuiIO& io = ImGui::GetIO();
        // Position and press arrive in the same frame. The last frame drawn is the one with the
        // release, so the fields hold that frame's answers.
        io.MousePos = p;
        io.MouseDown[b] = true;
        frame(scene());
        io.MouseDown[b] = false;
        frame(scene());
    }
};

ImVec2 centre(const ImRect& r) { return r.GetCenter(); }

MATCHER_P2(Near, p, tolerance, "") {
    // Each axis is compared on its own. A tolerance of 0 asks for equality, which also works for
    // FLT_MAX, as the difference of equal values is 0.
    return std::fabs(arg.x - p.x) <= tolerance && std::fabs(arg.y - p.y) <= tolerance;
}

TEST_F(NodeCanvas, MiddleDragPansAndTheWheelZoomsAboutThePointer) {
    run(2);
    const ImRect start = nodeRect(1);
    ASSERT_GT(start.GetWidth(), 20.0f);
    EXPECT_THAT(toCanvas(start.Min), Near(ImVec2(100, 100), 0.01f));

    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(800, 700); // background
    // The press gets a frame of its own before the pointer moves, so the drag is counted from
    // (800, 700).
    io.MouseDown[2] = true;
    frame(scene());
    for (int i = 1; i <= 5; ++i) {
        // Five steps of (10, 6) add up to the (50, 30) expected of the node's screen position,
        // while its canvas position stays at (100, 100).
        io.MousePos = ImVec2(800 + 10.0f * i, 700 + 6.0f * i);
        frame(scene());
    }
    io.MouseDown[2] = false;
    frame(scene());
    const ImRect panned = nodeRect(1);
    EXPECT_THAT(panned.Min, Near(ImVec2(start.Min.x + 50, start.Min.y + 30), 0.01f));
    EXPECT_THAT(toCanvas(panned.Min), Near(ImVec2(100, 100), 0.01f));

    // The canvas point under the pointer stays under it; node content grows with the zoom.
    const ImVec2 pointer(700, 500);
    io.MousePos = pointer;
    frame(scene());
    // Read before the wheel turns, as the reference for both zoom steps.
    const ImVec2 anchor = toCanvas(pointer);
    io.MouseWheel = 2.0f;
    frame(scene());
    // Dear ImGui clears MouseWheel at the end of a frame, so this one zooms no further and gives
    // the nodes a frame at the new zoom.
    frame(scene());
    EXPECT_THAT(toCanvas(pointer), Near(anchor, 0.01f));
    const ImRect zoomed = nodeRect(1);
    const float ratio = zoomed.GetWidth() / panned.GetWidth();
    EXPECT_NEAR(ratio, 1.5f, 0.08f) << "two notches: 1 -> 1.25 -> 1.5";
    EXPECT_THAT(toCanvas(zoomed.Min), Near(ImVec2(100, 100), 0.05f));
    // Three notches back from 1.5 go through 1.25 and 1 to 0.75, so the ratio is still taken
    // against the width at zoom 1.
    io.MouseWheel = -3.0f;
    frame(scene());
    frame(scene());
    EXPECT_NEAR(nodeRect(1).GetWidth() / panned.GetWidth(), 0.75f, 0.06f);
    EXPECT_THAT(toCanvas(pointer), Near(anchor, 0.01f));
}

TEST_F(NodeCanvas, WidgetsInsideNodesWorkAtAnyZoom) {
    run(2);
    ImGuiIO& io = ImGui::GetIO();
    const ImRect a = nodeRect(1);
    io.MousePos = ImVec2(a.Min.x - 4, a.Min.y - 4); // zoom about node 1, which stays in view
    frame(scene());
    // The second round starts from the zoom the first one left, so six notches out end below the
    // starting zoom.
    for (float wheel : {3.0f, -6.0f}) {
        io.MouseWheel = wheel;
        frame(scene());
        frame(scene());
        settle(scene());
        // The counter runs on through both rounds, so only the difference shows that this click
        // pressed the button exactly once.
        const int before = buttonPresses;
        clickItem("host/press", scene());
        EXPECT_EQ(buttonPresses, before + 1) << "wheel " << wheel;
        EXPECT_THAT(selectedNodes(), ::testing::IsEmpty()) << "the press went to the button, not the node";
    }
}

TEST_F(NodeCanvas, BoxSelectsExactlyTheNodesInsideAndCtrlClickAddsOne) {
    run(2);
    const ImRect a = nodeRect(1), b = nodeRect(2), c = nodeRect(3);
    // Both boxes reach 10 px below the upper nodes, so node 3 must start lower than that to stay
    // outside them.
    ASSERT_LT(std::max(a.Max.y, b.Max.y) + 10, c.Min.y);
    // Node 1 whole, a 5 px strip of node 2's left edge, nothing of node 3.
    ASSERT_LT(b.Min.y, a.Max.y);
    // The drag starts on the background, 10 px off node 1's corner, so it opens a box instead of
    // moving the node.
    drag(ImVec2(a.Min.x - 10, a.Min.y - 10), ImVec2(b.Min.x + 5, a.Max.y + 10), 6, scene());
    EXPECT_THAT(selectedNodes(), ElementsAre(1)) << "a partly covered node is left out";
    settle(scene());
    drag(ImVec2(a.Min.x - 10, a.Min.y - 10), ImVec2(b.Max.x + 10, b.Max.y + 10), 6, scene());
    EXPECT_THAT(selectedNodes(), ElementsAre(1, 2));
    settle(scene());

    ImGuiIO& io = ImGui::GetIO();
    // Ctrl is held through the whole click and released after it, so the plain click further down
    // replaces the selection instead of adding to it.
    io.KeyCtrl = true;
    click(c.Min.x + 12, c.Min.y + 8, scene());
    io.KeyCtrl = false;
    EXPECT_THAT(selectedNodes(), ElementsAre(1, 2, 3));
    settle(scene());

    click(a.Min.x + 12, a.Min.y + 8, scene());
    EXPECT_THAT(selectedNodes(), ElementsAre(1)) << "a plain click selects that node alone";
    settle(scene());
    click(900, 800, scene());
    EXPECT_THAT(selectedNodes(), ::testing::IsEmpty()) << "a click on the background clears";
}

TEST_F(NodeCanvas, DraggingANodeMovesTheSelection) {
    run(2);
    ask([] {
        // The first call replaces the selection, and `true` in the second adds to it.
        cv::SelectNode(1);
        cv::SelectNode(3, true);
        return 0;
    });
    const ImRect a = nodeRect(1);
    // The pointer travels (60, 30). At zoom 1 that is the same in canvas units, so node 1 goes
    // from (100, 100) to (160, 130) and node 3 from (300, 400) to (360, 430), while the unselected
    // node 2 stays.
    drag(ImVec2(a.Min.x + 12, a.Min.y + 8), ImVec2(a.Min.x + 72, a.Min.y + 38), 6, scene());
    const ImVec2 p1 = ask([] { return cv::GetNodePosition(1); });
    const ImVec2 p2 = ask([] { return cv::GetNodePosition(2); });
    const ImVec2 p3 = ask([] { return cv::GetNodePosition(3); });
    EXPECT_THAT(p1, Near(ImVec2(160, 130), 0.01f));
    EXPECT_THAT(p2, Near(ImVec2(400, 120), 0.01f));
    EXPECT_THAT(p3, Near(ImVec2(360, 430), 0.01f));
    EXPECT_THAT(selectedNodes(), ElementsAre(1, 3));
    // An id the canvas does not know gives FLT_MAX in both coordinates.
    EXPECT_THAT(ask([] { return cv::GetNodePosition(77); }), Near(ImVec2(FLT_MAX, FLT_MAX), 0.0f));
}

TEST_F(NodeCanvas, DraggingFromPinToPinQueriesTheLinkAndAcceptsOnRelease) {
    run(2);
    // A link can be dragged from either end. The query reports the pins in the order of the drag,
    // not output first, so the caller has to sort out which is which.
    struct Case {
        cv::PinId from, to;
    } cases[] = {{outPin(1), inPin(2)}, {inPin(2), outPin(1)}};
    for (const Case& c : cases) {
        const ImVec2 from = centre(pinRect(c.from)), to = centre(pinRect(c.to));
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = from;
        io.MouseDown[0] = true;
        frame(scene());
        // Halfway between the pins and 40 px lower, so the link is being made but has no second
        // pin yet.
        io.MousePos = ImVec2((from.x + to.x) * 0.5f, from.y + 40);
        frame(scene());
        EXPECT_TRUE(creating);
        EXPECT_FALSE(queried) << "not over a pin";
        io.MousePos = to;
        frame(scene());
        ASSERT_TRUE(queried);
        EXPECT_EQ(queryA, c.from) << "the start pin first";
        EXPECT_EQ(queryB, c.to);
        EXPECT_FALSE(accepted) << "still held";
        io.MouseDown[0] = false;
        frame(scene());
        EXPECT_TRUE(queried && accepted) << "released over the pin";
        // The link is accepted in the release frame alone; one frame later the creation is over.
        frame(scene());
        EXPECT_FALSE(creating);
        settle(scene());
    }

    // Released over the background: nothing to accept at any point.
    const ImVec2 from = centre(pinRect(outPin(3)));
    // draw() resets `accepted` in each frame, so an early acceptance would be missed without
    // collecting it here.
    bool anyAccept = false;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = from;
    io.MouseDown[0] = true;
    frame(scene());
    for (int i = 1; i <= 4; ++i) {
        io.MousePos = ImVec2(from.x + 60.0f * i, from.y + 30.0f * i);
        frame(scene());
        anyAccept = anyAccept || accepted;
    }
    io.MouseDown[0] = false;
    frame(scene());
    EXPECT_FALSE(anyAccept || accepted || queried);
    EXPECT_THAT(selectedNodes(), ::testing::IsEmpty()) << "a drag from a pin moves and selects nothing";
}

TEST_F(NodeCanvas, DeleteReportsSelectedLinksThenNodesButNotANodesLinks) {
    links = {{100, outPin(1), inPin(2)}, {200, outPin(2), inPin(3)}};
    run(2);
    EXPECT_THAT(ask([] { return cv::linkIds(); }), ElementsAre(100, 200));
    key("delete", scene());
    EXPECT_TRUE(deleted.empty()) << "nothing selected";

    // The link's midpoint: its Bezier is symmetric between the two pivots.
    const ImRect out1 = pinRect(outPin(1)), in2 = pinRect(inPin(2));
    // Links leave an output at its right edge and enter an input at its left edge, so those two
    // edges give the ends whose middle is taken.
    const ImVec2 mid((out1.Max.x + in2.Min.x) * 0.5f, (out1.GetCenter().y + in2.GetCenter().y) * 0.5f);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mid;
    // clickButton moves and presses in one frame, so the pointer first rests on the link for a
    // frame, letting the canvas find it there.
    frame(scene());
    clickButton(0, mid);
    EXPECT_EQ(ask([] { return cv::GetSelectedObjectCount(); }), 1);
    settle(scene());
    io.KeyCtrl = true;
    const ImRect c = nodeRect(3);
    click(c.Min.x + 12, c.Min.y + 8, scene());
    io.KeyCtrl = false;
    EXPECT_EQ(ask([] { return cv::GetSelectedObjectCount(); }), 2);
    key("delete", scene());
    // Link 200 ends at the deleted node 3 but is not reported, so a caller that deletes a node has
    // to remove the node's links itself.
    EXPECT_THAT(deleted, ElementsAre("link 100", "node 3"));
    // draw() still submits the deleted node and link, so it is the accepted deletion, not their
    // absence, that empties the selection.
    EXPECT_EQ(ask([] { return cv::GetSelectedObjectCount(); }), 0);
}

TEST_F(NodeCanvas, BackgroundRightClickAsksForTheContextMenu) {
    run(2);
    bool seen = false;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(900, 700);
    io.MouseDown[1] = true;
    // The press alone opens nothing; the request comes with the release, and for a single frame.
    frame(scene());
    EXPECT_FALSE(contextMenu);
    io.MouseDown[1] = false;
    frame(scene());
    seen = contextMenu;
    frame(scene());
    EXPECT_TRUE(seen);
    EXPECT_FALSE(contextMenu) << "once";
    settle(scene());
    const ImRect a = nodeRect(1);
    clickButton(1, ImVec2(a.Min.x + 12, a.Min.y + 8));
    EXPECT_FALSE(contextMenu) << "not on a node";
}

TEST_F(NodeCanvas, NavigateToContentFitsEveryNode) {
    // The nodes lie 3800 units apart across and 2900 down, so node 2 is outside the canvas until
    // the view is fitted.
    nodes = {{1, ImVec2(-800, -300)}, {2, ImVec2(3000, 200)}, {3, ImVec2(1200, 2600)}};
    run(2);
    // Measured before the fit, while the zoom is 1, and used at the end to show that a single node
    // is fitted at that zoom again.
    const float widthAtOne = nodeRect(1).GetWidth();
    const ImRect canvas = ask([] { return cv::canvasScreenRect(); });
    EXPECT_FALSE(canvas.Contains(nodeRect(2)));
    ask([] {
        cv::NavigateToContent(0.0f);
        return 0;
    });
    // With 0 frames nothing is drawn, so the rects must be right as soon as the fit is asked for;
    // with 1 they must hold after a frame drawn at the new zoom.
    for (int frames : {0, 1}) {
        run(frames);
        for (cv::NodeId id : {1, 2, 3}) {
            const ImRect r = nodeRect(id);
            EXPECT_GT(r.GetWidth(), 1.0f);
            EXPECT_TRUE(canvas.Contains(r)) << "node " << id << " after " << frames << " frame(s)";
        }
    }
    // Small content is fitted at zoom 1, never magnified.
    nodes = {{1, ImVec2(0, 0)}};
    // Without this, node 1 would keep its old place at (-800, -300), since the canvas already
    // knows it.
    placed = false;
    run(2);
    // The view is still zoomed out from the wide fit, so the next fit has to raise the zoom to 1,
    // not merely leave it there.
    EXPECT_LT(nodeRect(1).GetWidth(), widthAtOne * 0.5f);
    ask([] {
        cv::NavigateToContent(0.0f);
        return 0;
    });
    run(2);
    EXPECT_TRUE(canvas.Contains(nodeRect(1)));
    EXPECT_NEAR(nodeRect(1).GetWidth(), widthAtOne, 1.0f);
}

// Fit zooms out as far as the nodes need: a node a million units away is a mark inside the
// canvas. The wheel then zooms out no further, and in to its lowest level.
TEST_F(NodeCanvas, FitBringsANodeFarOutIntoViewAsAMark) {
    nodes = {{1, ImVec2(0, 0)}, {2, ImVec2(1e6f, -1e6f)}};
    run(2);
    const ImRect canvas = ask([] { return cv::canvasScreenRect(); });
    const float widthAtOne = nodeRect(1).GetWidth();
    EXPECT_FALSE(canvas.Overlaps(nodeRect(2)));
    ask([] {
        cv::NavigateToContent(0.0f);
        return 0;
    });
    run(1);
    std::vector<ImRect> fitted;
    for (cv::NodeId id : {1, 2}) {
        const ImRect r = nodeRect(id);
        EXPECT_TRUE(canvas.Contains(r)) << "node " << id;
        // On a canvas of 1000 px a million units mean a zoom near 0.001, at which a 50 unit node
        // would be 0.05 px wide. A least size on screen keeps it visible.
        EXPECT_GE(r.GetWidth(), 4.0f);
        EXPECT_GE(r.GetHeight(), 4.0f);
        fitted.push_back(r);
    }
    // The nodes are equally far apart in x and y, so the shorter side of the canvas limits the fit
    // and the gap need not fill the width.
    EXPECT_GT(fitted[1].Min.x - fitted[0].Min.x, canvas.GetWidth() * 0.4f) << "far apart on screen";
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = canvas.GetCenter();
    // The fitted zoom is already below the wheel's lowest level of 0.1. Turning further out must
    // leave the view alone, not jump up to that level.
    io.MouseWheel = -3.0f;
    frame(scene());
    frame(scene());
    EXPECT_NEAR(nodeRect(2).Min.x, fitted[1].Min.x, 0.5f) << "no further out";
    io.MouseWheel = 1.0f;
    frame(scene());
    frame(scene());
    EXPECT_NEAR(nodeRect(1).GetWidth(), widthAtOne * 0.1f, 1.0f) << "in to the lowest level";
}

// A frame costs what the nodes in view cost: a node out of view, or all of them below the
// zoom where text can be read, keep their frame, pins, links and selection without their
// content being submitted; one never submitted yet always is.
TEST_F(NodeCanvas, NodesOutOfViewOrTooSmallToReadAreNotSubmitted) {
    links = {{7, outPin(1), inPin(2)}};
    nodes.push_back({4, ImVec2(9000, 100)}); // far right, out of view
    // The first frame asks for the content of all four nodes to learn their sizes. `submitted`
    // holds the second frame, where node 4 is known and out of view.
    run(2);
    EXPECT_THAT(submitted, ElementsAre(1, 2, 3)) << "node 4 was submitted once, then kept";
    const ImRect canvas = ask([] { return cv::canvasScreenRect(); });
    const ImRect far = nodeRect(4), first = nodeRect(1), in2 = pinRect(inPin(2)), out1 = pinRect(outPin(1));
    EXPECT_GT(far.GetWidth(), 20.0f) << "its size is known";
    EXPECT_FALSE(canvas.Overlaps(far));
    ask([] {
        cv::SelectNode(1);
        return 0;
    });
    run(1);
    EXPECT_THAT(selectedNodes(), ElementsAre(1));

    // Pan node 1 and its link's start out of view: the link still reaches its pin,
    // the node stays selected, and node 4 is as far from node 1 as before.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(800, 700);
    io.MouseDown[2] = true;
    frame(scene());
    // The distance that puts node 1's right edge 20 px to the left of the canvas.
    const float by = first.Max.x - canvas.Min.x + 20.0f;
    for (int i = 1; i <= 4; ++i) {
        io.MousePos = ImVec2(800 - by * static_cast<float>(i) / 4.0f, 700);
        frame(scene());
    }
    io.MouseDown[2] = false;
    frame(scene());
    const ImRect moved = nodeRect(1);
    ASSERT_FALSE(canvas.Overlaps(moved));
    EXPECT_THAT(submitted, ::testing::Not(::testing::Contains(1)));
    EXPECT_THAT(selectedNodes(), ElementsAre(1));
    EXPECT_THAT(linksDrawn, ElementsAre(7));
    // Offsets from the node's corner are compared, so the pan cancels out and only a pin left
    // behind would show.
    EXPECT_NEAR(pinRect(outPin(1)).Min.x - moved.Min.x, out1.Min.x - first.Min.x, 0.5f) << "the pin moved with it";
    EXPECT_NEAR(pinRect(outPin(1)).Min.y - moved.Min.y, out1.Min.y - first.Min.y, 0.5f);
    const float shift = moved.Min.x - first.Min.x;
    EXPECT_NEAR(pinRect(inPin(2)).Min.x, in2.Min.x + shift, 0.5f);
    EXPECT_NEAR(nodeRect(4).Min.x - moved.Min.x, far.Min.x - first.Min.x, 0.5f);

    // Zoomed out below the detail zoom no content is submitted; zoomed in again it is.
    io.MousePos = ImVec2(600, 400);
    io.MouseWheel = -8.0f; // 1 -> 0.1, the lowest level
    frame(scene());
    frame(scene());
    EXPECT_THAT(submitted, ::testing::IsEmpty());
    // Node 4 stands in for node 2 at zoom 1: both have the same pins and a title of equal length,
    // without the button of node 1.
    EXPECT_NEAR(nodeRect(2).GetWidth(), far.GetWidth() * 0.1f, 1.0f);
    EXPECT_THAT(linksDrawn, ElementsAre(7));
    EXPECT_THAT(selectedNodes(), ElementsAre(1));
    nodes.push_back({5, ImVec2(50, 50)}); // new: its content is asked for once all the same
    // This places all the nodes again, but panning moved only the view, so just node 5 gets a new
    // position.
    placed = false;
    frame(scene());
    EXPECT_THAT(submitted, ElementsAre(5));
    frame(scene());
    EXPECT_THAT(submitted, ::testing::IsEmpty());
    io.MouseWheel = 8.0f;
    frame(scene());
    frame(scene());
    EXPECT_THAT(submitted, ::testing::Contains(2));
}

// Zoomed out, a node's pins and its links are placed from what the canvas keeps of them
// between frames: a node that leaves the scene for frames takes its pins and links with it,
// and comes back with new ones, its link drawn to them.
TEST_F(NodeCanvas, ANodeThatLeavesTheSceneTakesItsPinsAndLinksAndComesBackWhole) {
    links = {{7, outPin(1), inPin(2)}, {8, outPin(2), inPin(3)}};
    run(2);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(600, 400);
    // From here on the canvas has only what it kept of the pins, so a stale entry for a removed
    // node would show in the checks below.
    io.MouseWheel = -8.0f; // below the detail zoom: no content is submitted
    run(2);
    ASSERT_THAT(submitted, ::testing::IsEmpty());
    EXPECT_THAT(linksDrawn, ElementsAre(7, 8));

    // Copied before the erase, so the same id and position can be put back later.
    const SceneNode two = nodes[1];
    nodes.erase(nodes.begin() + 1);
    // Node 2 is an end of both links, so both must vanish in the first frame without it and stay
    // away in the second. An id that is gone has a rect of zero width.
    for (int i = 0; i < 2; ++i) {
        frame(scene());
        EXPECT_THAT(linksDrawn, ::testing::IsEmpty());
        EXPECT_EQ(pinRect(inPin(2)).GetWidth(), 0.0f);
        EXPECT_EQ(nodeRect(2).GetWidth(), 0.0f);
    }
    EXPECT_GT(nodeRect(3).GetWidth(), 0.0f);
    nodes.insert(nodes.begin() + 1, two);
    placed = false;
    frame(scene());
    // The zoom is still too low for text, so the known nodes 1 and 3 are not asked for; node 2
    // counts as new because nothing of it was kept.
    EXPECT_THAT(submitted, ElementsAre(2)) << "its content is asked for afresh";
    EXPECT_THAT(linksDrawn, ElementsAre(7, 8));
    run(2);
    EXPECT_THAT(linksDrawn, ElementsAre(7, 8));
    // Frames without content have followed the return, so the pins are placed from what the canvas
    // stored of the node.
    EXPECT_TRUE(nodeRect(2).Contains(pinRect(inPin(2)).GetCenter())) << "its pins move with it";
    EXPECT_TRUE(nodeRect(2).Contains(pinRect(outPin(2)).GetCenter()));
}

TEST_F(NodeCanvas, SelectingANodeOfTheNextFrameTakesEffectThen) {
    run(2);
    ask([] {
        // Node 4 is not in the scene yet. The canvas keeps the request without reporting it, and
        // applies it in the first frame that draws the node.
        cv::SelectNode(4);
        return 0;
    });
    EXPECT_THAT(selectedNodes(), ::testing::IsEmpty());
    nodes.push_back({4, ImVec2(600, 600)});
    placed = false;
    run(1);
    EXPECT_THAT(selectedNodes(), ElementsAre(4));
    nodes.pop_back();
    run(1);
    EXPECT_THAT(selectedNodes(), ::testing::IsEmpty()) << "a node not drawn leaves the selection";
}

} // namespace
