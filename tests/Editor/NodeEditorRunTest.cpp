// Graph runs from the node editor: the model's run state machine with the real
// executor on small graphs and with an executor of the test's own that ends when
// told, the panel's toolbar, progress bar and result inspector, and a Python worker
// stopped when the panel goes.

#include "Application/Widgets/Dock.h"
#include "Application/Widgets/Redraw.h"
#include "Editor/NodeEditorModel.h"
#include "Editor/NodeEditorPanel.h"
#include "graph/ScriptTrust.h"
#include "tests/Editor/NodeEditorRunSupport.h"
#include "tests/support/Files.h"
#include "tests/support/Processes.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <tuple>

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using twk::NodeEditorModel;
using twk::graph::Graph;
using twk::graph::NodeStatus;
using twk::graph::RunOptions;
using twk::test::cubeExport;
using twk::test::finishRun;
using Model = twk::test::HookedModel;
using twk::test::meshesAndTriangles;
using twk::test::nodesOf;
using twk::test::runToEnd;
using twk::test::use;

// An executor that reports progress, then holds the run until it is cancelled or
// released, and then hands it to the real executor (which, cancelled, runs nothing).
struct HeldExecutor {
    // These three are atomic because the executor runs on the run's thread while the test's thread
    // reads and sets them.
    std::atomic<int> calls{0};
    std::atomic<bool> entered{false};
    // The executor doesn't set it back, so after one release later runs pass straight through
    // until a test clears it.
    std::atomic<bool> release{false};

    // The returned function refers to this object through `this`, so the object has to outlive
    // every run that uses it.
    NodeEditorModel::Executor get() {
        return [this](const Graph& g, const RunOptions& o) {
            ++calls;
            // Progress is reported before `entered` is set, so a test that has waited for
            // `entered` can read 2 of the node count at once. The 2 is fixed; no node has run yet.
            o.progress(2, static_cast<int>(g.nodes.size()), "Number");
            entered = true;
            while (!release && !o.cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The same options go on, so a run let go by its cancel flag is still cancelled for
            // the real executor, while a released one computes real results.
            return twk::graph::executeGraph(g, o);
        };
    }
};

// The folder a test runs in; the hall exports into graph_output below it.
struct InFolder {
    // Read before the constructor's body changes the folder. The working folder belongs to the
    // whole process, so the run's thread resolves relative paths against it too.
    fs::path before = fs::current_path();
    explicit InFolder(const fs::path& dir) { fs::current_path(dir); }
    // Tests declare this after their scratch folder, so it is destroyed first and the process has
    // left the folder before the folder goes.
    ~InFolder() { fs::current_path(before); }
};

// Three runs of one node: computed, taken from the cache, then computed again once the cache has
// been emptied. The number in the status tells which it was.
TEST(NodeEditorRun, ALoneCubeGoesToTheViewportAndComesFromTheCacheNextTime) {
    Model t;
    use(t.m, nodesOf({"geo.cube"}));
    ASSERT_TRUE(runToEnd(t.m));
    EXPECT_EQ(t.m.status, "Finished (0 node(s) from cache), showing the result in the viewport");
    // One showMeshes call with one mesh: the mesh count sits above bit 32 and the triangles below
    // it, so a cube's 6 faces of 2 triangles give 1 << 32 | 12.
    EXPECT_THAT(t.lines.shownTriangles, ElementsAre(meshesAndTriangles(1, 12)));
    EXPECT_TRUE(t.lines.logged("Graph: Finished (0 node(s) from cache)"));
    EXPECT_TRUE(t.m.hasResult);
    EXPECT_EQ(t.m.lastResult.results.at(1).status, NodeStatus::Ok);
    EXPECT_TRUE(t.m.createdFiles.empty());

    ASSERT_TRUE(runToEnd(t.m));
    EXPECT_EQ(t.m.status, "Finished (1 node(s) from cache), showing the result in the viewport");
    // A result from the cache is handed to the viewport again, so there is now one entry for each
    // run.
    EXPECT_EQ(t.lines.shownTriangles.size(), 2u);

    // Clearing resets the cache's entries and counters but leaves what the last run reported, so
    // the status still speaks of a cached node although the cache is empty.
    ASSERT_TRUE(t.m.clearCache());
    EXPECT_EQ(t.m.cache.size(), 0u);
    EXPECT_EQ(t.m.cache.hits, 0u);
    EXPECT_EQ(t.m.cache.misses, 0u);
    EXPECT_EQ(t.m.status, "Finished (1 node(s) from cache), showing the result in the viewport") << "status kept";
    EXPECT_EQ(t.m.lastResult.results.at(1).status, NodeStatus::Cached) << "last result kept";
    ASSERT_TRUE(runToEnd(t.m));
    EXPECT_EQ(t.m.status, "Finished (0 node(s) from cache), showing the result in the viewport");
}

// The cube may come from the cache but the export has to run each time, or a second run would list
// no file.
TEST(NodeEditorRun, AnExportListsItsFileOnEveryRun) {
    twk::test::ScratchDir dir;
    Model t;
    const std::string folder = (dir / "out").string();
    use(t.m, cubeExport(folder));
    ASSERT_TRUE(runToEnd(t.m));
    // The node's own line comes while the graph runs, the summary and the created files after it.
    // The node counts 2 files, yet the created list holds just the .obj.
    EXPECT_TRUE(t.lines.inOrder({"exported 2 file(s) to " + folder, "Graph: Finished (0 node(s) from cache)",
                                 "Created: " + folder + "/box.obj"}))
        << ::testing::PrintToString(t.lines.lines());
    EXPECT_EQ(t.m.status, "Finished (0 node(s) from cache), created 1 file(s)");
    EXPECT_THAT(t.m.createdFiles, ElementsAre(folder + "/box.obj"));
    EXPECT_TRUE(t.lines.shownTriangles.empty()) << "the cube feeds the export";
    // The line break before "v " makes this match a vertex record at the start of a line, not
    // letters inside another word.
    EXPECT_THAT(twk::test::readFile(folder + "/box.obj"), ::testing::HasSubstr("\nv "));

    t.lines.clear();
    ASSERT_TRUE(runToEnd(t.m));
    // 1 of the 2 nodes is cached: the cube. The export writes over its earlier file because
    // cubeExport sets `overwrite` to 1.
    EXPECT_EQ(t.m.status, "Finished (1 node(s) from cache), created 1 file(s)");
    EXPECT_TRUE(t.lines.inOrder({"exported 2 file(s) to " + folder, "Created: " + folder + "/box.obj"}));
}

// The hall's export goes to a path relative to the working folder, so the test moves into a
// scratch folder before the first run.
TEST(NodeEditorRun, TheHallWritesItsFileOnceAndThenRefusesToOverwriteIt) {
    twk::test::ScratchDir dir;
    const InFolder here(dir.path());
    Model t; // the hall
    ASSERT_TRUE(runToEnd(t.m));
    EXPECT_EQ(t.m.status, "Finished (0 node(s) from cache), created 1 file(s)");
    EXPECT_TRUE(fs::is_regular_file(dir / "graph_output" / "hall.obj"));
    EXPECT_TRUE(t.lines.shownTriangles.empty()) << "the hall ends in an export";

    // The file of the first run now stands in the way. The error is counted in the status, and the
    // created list must be empty rather than still hold the first run's file.
    ASSERT_TRUE(runToEnd(t.m));
    EXPECT_EQ(t.m.status, "Finished with 1 error(s)");
    // Node 11 is the one that reports the existing file. The status line shortens a long message
    // and ends it with three dots.
    EXPECT_EQ(twk::nodeStatusLine(t.m.lastResult.results.at(11)).text, "error: output exists: hall.obj (use ov...");
    EXPECT_TRUE(t.m.createdFiles.empty());
}

// startRun reports a problem with "Cannot run: " and starts nothing; validate logs each problem
// with "Graph: " and puts the first into the status.
TEST(NodeEditorRun, ProblemsStopARunBeforeItStartsAndValidateListsThem) {
    Model t;
    use(t.m, nodesOf({"geo.array"}));
    EXPECT_FALSE(t.m.startRun());
    const std::string problem = "Array (#1): input 'geometry' is not connected";
    EXPECT_EQ(t.m.status, "Cannot run: " + problem);
    EXPECT_THAT(t.lines.lines(), ElementsAre("Cannot run: " + problem));
    EXPECT_EQ(t.m.runState(), NodeEditorModel::RunState::Idle) << "no task";
    // Without a task there is no result to take, so a poll right after the refused start returns
    // false.
    EXPECT_FALSE(t.m.pollRun());

    t.lines.clear();
    // Two unconnected arrays give two problems. The status has room for the first and a count, the
    // log gets one line for each.
    use(t.m, nodesOf({"geo.array", "geo.array"}));
    t.m.validate();
    EXPECT_EQ(t.m.status, problem + " (+1 more)");
    EXPECT_THAT(t.lines.lines(),
                ElementsAre("Graph: " + problem, "Graph: Array (#2): input 'geometry' is not connected"));

    t.lines.clear();
    use(t.m, nodesOf({"geo.cube"}));
    t.m.validate();
    EXPECT_EQ(t.m.status, "Graph is valid");
    EXPECT_TRUE(t.lines.lines().empty());

    // An empty graph has no problems, so it runs to the end; with no geometry to show, the status
    // lacks the viewport part.
    use(t.m, Graph());
    ASSERT_TRUE(runToEnd(t.m));
    EXPECT_EQ(t.m.status, "Finished (0 node(s) from cache)");
}

// However a graph got in, a run never starts while a node lies where Fit cannot bring it.
TEST(NodeEditorRun, ANodeTheCanvasCannotShowStopsTheRun) {
    twk::test::ScratchDir dir;
    Model t;
    std::atomic<int> calls{0};
    // Counts the calls and otherwise behaves like the real executor, so a refused start shows as a
    // count of 0 and the last run still writes its file.
    t.m.executor = [&calls](const Graph& g, const RunOptions& o) {
        ++calls;
        return twk::graph::executeGraph(g, o);
    };
    for (const auto& [x, id, problem] :
         {std::tuple{2e6f, 2, "node 2 cannot be shown: its position lies outside -1000000..1000000"},
          {0.0f, 0, "node 0 cannot be shown: ids start at 1"}}) {
        // The graph is assigned directly instead of going through loadGraphText, so startRun
        // itself has to find the bad node.
        t.m.graph = cubeExport(dir.path());
        t.m.graph.findNode(2)->x = x;
        // The id is changed last: once it is 0, findNode(2) would no longer find this node. In the
        // first case it stays 2 and only the position is wrong.
        t.m.graph.findNode(2)->id = id;
        t.lines.clear();
        EXPECT_FALSE(t.m.startRun());
        EXPECT_EQ(t.m.status, std::string("Cannot run: ") + problem);
        EXPECT_THAT(t.lines.lines(), ElementsAre(std::string("Cannot run: ") + problem));
    }
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(fs::exists(dir / "box.obj"));
    t.m.graph = cubeExport(dir.path());
    // The limit itself still counts as inside: 1e6 runs where 2e6 was refused.
    t.m.graph.findNode(2)->x = 1e6f;
    ASSERT_TRUE(runToEnd(t.m));
    EXPECT_TRUE(fs::exists(dir / "box.obj")) << "at the edge of the reach it runs";
}

// While a run is held, a second start, redo and clearing the cache are refused, but the graph can
// still be edited because the run works on its own copy.
TEST(NodeEditorRun, OneRunAtATimeWithTheHistoryAndCacheLeftAlone) {
    Model t;
    HeldExecutor held;
    t.m.executor = held.get();
    Graph g = nodesOf({"number.const", "number.const", "number.const"});
    // The values become 1, 2 and 3. Equal constants could be served from the cache within the run,
    // and the status below expects 0 cached nodes.
    for (auto& n : g.nodes) n.params["value"].number = n.id; // three cache keys
    use(t.m, g);
    t.m.beginFrame();
    // The state is pushed before the edit, so undoing the added cube leaves one redo step for the
    // run to block.
    t.m.pushUndo();
    t.m.graph.addNode("geo.cube", 0, 0);
    ASSERT_TRUE(t.m.undo());
    ASSERT_EQ(t.m.redoStack.size(), 1u);

    t.m.modeIndex = 1;
    ASSERT_TRUE(t.m.startRun());
    EXPECT_EQ(t.m.status, "Running...");
    ASSERT_TRUE(twk::test::waitUntil([&] { return held.entered.load(); }));
    EXPECT_EQ(t.m.runState(), NodeEditorModel::RunState::Running);
    const NodeEditorModel::Progress p = t.m.progress();
    EXPECT_EQ(p.done, 2);
    EXPECT_EQ(p.total, 3);
    EXPECT_EQ(p.text, "Number");

    // Refused without reaching the executor, as the count of 1 call after the run confirms.
    EXPECT_FALSE(t.m.startRun()) << "a second start is ignored";
    EXPECT_FALSE(t.m.redo());
    EXPECT_FALSE(t.m.clearCache());
    EXPECT_FALSE(t.m.pollRun()) << "nothing to take yet";
    // Added to the model's graph after the start: that graph now has 4 nodes, while the run's
    // result has to hold 3.
    t.m.graph.addNode("geo.cube", 0, 0); // the graph stays editable
    EXPECT_EQ(t.m.graph.nodes.size(), 4u);

    held.release = true;
    ASSERT_TRUE(finishRun(t.m));
    EXPECT_EQ(held.calls, 1);
    EXPECT_EQ(t.m.status, "Finished (0 node(s) from cache)");
    EXPECT_EQ(t.m.lastResult.results.size(), 3u) << "the copy that was started ran";
    // The redo step outlived the run, and the cube added meanwhile too, since that edit went
    // straight to the graph without pushUndo.
    EXPECT_TRUE(t.m.redo());
}

TEST(NodeEditorRun, CancelEndsARunWithNothingCreated) {
    Model t;
    HeldExecutor held;
    t.m.executor = held.get();
    use(t.m, nodesOf({"number.const", "number.const", "number.const", "number.const", "number.const"}));
    ASSERT_TRUE(t.m.startRun());
    ASSERT_TRUE(twk::test::waitUntil([&] { return held.entered.load(); }));
    // `release` stays false, so the cancel flag is what lets the executor out of its wait. The
    // call only asks for the end; finishRun still has to take the result.
    t.m.cancelRun();
    ASSERT_TRUE(finishRun(t.m));
    EXPECT_EQ(t.m.status, "Cancelled");
    EXPECT_TRUE(t.m.lastResult.cancelled);
    EXPECT_TRUE(t.m.createdFiles.empty());
    EXPECT_TRUE(t.lines.logged("Graph: Cancelled"));
}

// Example 2 with the fake Blender hanging: Cancel while Blender works keeps the run in
// progress until the worker and its child are gone, then says "Cancelled".
TEST(NodeEditorRun, CancelDuringABlenderNodeWaitsForItsWorker) {
    twk::test::PythonScratch py;
    // Relative output paths of the example now lead into the scratch folder.
    const InFolder here(py.dir.path());
    const std::string pids = (py.dir / "blender.pids").string();
    twk::test::ScopedEnv blender("TWK_BLENDER", std::string(TWK_SOURCE_DIR) + "/tests/fakes/blender.sh");
    twk::test::ScopedEnv mode("TWK_FAKE_BLENDER_MODE", "hang");
    twk::test::ScopedEnv record("TWK_FAKE_BLENDER_PIDS", pids);
    Model t;
    t.m.loadExample(2);
    // The shipped fence sample is not a built-in script: the user approves it once.
    ASSERT_TRUE(t.m.trustScript(t.m.graph.findNode(1)->params.at("script").text)) << t.m.status;
    ASSERT_TRUE(t.m.startRun());
    pid_t shell = 0, child = 0;
    bool ended = false;
    // The process ids count once both numbers can be read, so a file still being written is read
    // again. Polling the run here also ends the wait early if the run fails before Blender starts,
    // and its messages can then be printed.
    ASSERT_TRUE(twk::test::waitUntil([&] {
        std::istringstream in(twk::test::readFile(pids));
        if (in >> shell >> child) return true;
        ended = t.m.pollRun();
        return ended;
    }));
    ASSERT_FALSE(ended) << "Blender never started: " << t.m.status << ": " << t.m.lastResult.results.at(1).message
                        << " / " << t.m.lastResult.results.at(3).message;
    t.m.cancelRun();
    // Checked before the next poll: cancelling does not wait for the worker, and the run counts as
    // in progress until its result is taken.
    EXPECT_TRUE(t.m.runInProgress());
    ASSERT_TRUE(finishRun(t.m));
    EXPECT_EQ(t.m.status, "Cancelled");
    EXPECT_EQ(t.m.lastResult.results.at(1).status, NodeStatus::Ok) << "the Python fence ran";
    // The stopped Blender node counts as failed, yet the status reads "Cancelled" and not
    // "Finished with 1 error(s)". The fence, which had ended before the cancel, keeps its result.
    EXPECT_EQ(t.m.lastResult.results.at(3).status, NodeStatus::Failed);
    EXPECT_TRUE(twk::test::processGone(shell));
    EXPECT_TRUE(twk::test::processGone(child));
    EXPECT_TRUE(t.m.createdFiles.empty());
}

// Files and geometry come from the graph that ran, even when another graph reusing its
// ids was loaded before the result was taken.
TEST(NodeEditorRun, ResultsBelongToTheGraphThatRan) {
    twk::test::ScratchDir dir;
    Model t;
    const std::string folder = (dir / "out").string();
    use(t.m, cubeExport(folder));
    ASSERT_TRUE(t.m.startRun());
    // Waits for the state and does not poll, since a poll would take the result. The other graph
    // has to come in between the run's end and that moment.
    ASSERT_TRUE(twk::test::waitUntil([&] { return t.m.runState() == NodeEditorModel::RunState::Finished; }));
    std::string error;
    // Id 2 was the export and is now an unlinked cube. Looked up in this graph, node 2 would have
    // no created file and would seem to be geometry for the viewport.
    ASSERT_TRUE(t.m.loadGraphText("TWKGRAPH 1\nnode 2 geo.cube 0 0\n", error)) << error;
    ASSERT_TRUE(t.m.pollRun());
    EXPECT_THAT(t.m.createdFiles, ElementsAre(folder + "/box.obj"));
    EXPECT_TRUE(t.lines.shownTriangles.empty());
    EXPECT_EQ(t.m.status, "Finished (0 node(s) from cache), created 1 file(s)");
}

// The real results are spoiled one by one, and each time the choice has to move back to the next
// fitting node in the order 1, 3, 4, 2.
TEST(NodeEditorRun, TerminalGeometryIsTheLastUnlinkedNodeWithMeshes) {
    // cube(1) -> transform(2); sphere(3) alone; plane(4) fails (its result is made Failed).
    Graph g = nodesOf({"geo.cube", "geo.transform", "geo.sphere", "geo.plane"});
    ASSERT_TRUE(g.connect(1, 0, 2, 0));
    twk::graph::ExecResult r = twk::graph::executeGraph(g, RunOptions());
    ASSERT_TRUE(r.ok);
    std::vector<std::int32_t> order;
    ASSERT_TRUE(twk::graph::topologicalOrder(g, order));
    ASSERT_THAT(order, ElementsAre(1, 3, 4, 2));
    // Node 2 is last in the order and feeds nothing. The comparisons are with the very list the
    // node put out, not with one of equal content.
    EXPECT_EQ(twk::terminalGeometry(g, order, r), r.results.at(2).outputs.at("geometry").geometry);
    r.results.at(2).status = NodeStatus::Skipped;
    EXPECT_EQ(twk::terminalGeometry(g, order, r), r.results.at(4).outputs.at("geometry").geometry);
    r.results.at(4).status = NodeStatus::Failed;
    EXPECT_EQ(twk::terminalGeometry(g, order, r), r.results.at(3).outputs.at("geometry").geometry)
        << "node 1 feeds a link";
    // An empty list counts as no geometry. With 2 skipped, 4 failed and 3 empty, only node 1 is
    // left, and its link rules it out.
    r.results.at(3).outputs.at("geometry").geometry = std::make_shared<const twk::graph::MeshList>();
    EXPECT_EQ(twk::terminalGeometry(g, order, r), nullptr) << "no meshes";
}

// ---- The panel ----

class NodeEditorRunPanel : public twk::test::NodeEditorPanelFixture {};

TEST_F(NodeEditorRunPanel, TheToolbarRunsShowsProgressAndCancels) {
    HeldExecutor held;
    // The panel owns the model, so the executor can be replaced only after make(), and before the
    // first run.
    make();
    panel->model().executor = held.get();
    run(4);
    EXPECT_TRUE(shows("Select a node after running to inspect its result. Right-click the canvas to add nodes."));
    EXPECT_TRUE(item("Node Editor/Cancel")->disabled);
    EXPECT_TRUE(item("Node Editor/Undo")->disabled);
    clickItem("Node Editor/Run", draw());
    ASSERT_TRUE(twk::test::waitUntil([&] { return held.entered.load(); }));
    // The executor has already reported its progress; a frame is needed for the bar and the
    // buttons to show it.
    run(1);
    EXPECT_TRUE(shows("2 / 11  Number")) << "the bar's label";
    EXPECT_TRUE(item("Node Editor/Run")->disabled);
    EXPECT_TRUE(item("Node Editor/Clear cache")->disabled);
    EXPECT_FALSE(item("Node Editor/Cancel")->disabled);
    EXPECT_TRUE(state().find("running")->boolean);
    const twk::JsonValue* progress = state().find("progress");
    EXPECT_EQ(progress->find("done")->number, 2);
    EXPECT_EQ(progress->find("total")->number, 11);

    key("ctrl+enter", draw());
    EXPECT_EQ(held.calls, 1) << "Ctrl+Enter during a run does nothing";
    clickItem("Node Editor/Cancel", draw());
    // The frames themselves take the cancelled result; the extra one after them draws the widgets
    // in their new state.
    ASSERT_TRUE(drawUntilCollected());
    run(1);
    EXPECT_EQ(panel->model().status, "Cancelled");
    EXPECT_TRUE(shows("Cancelled"));
    EXPECT_FALSE(item("Node Editor/Run")->disabled);

    key("ctrl+enter", draw());
    EXPECT_TRUE(panel->model().runInProgress()) << "Ctrl+Enter starts a run";
    // `entered` is still true from the first run, so the wait goes by the number of calls instead.
    ASSERT_TRUE(twk::test::waitUntil([&] { return held.calls == 2; }));
    panel->model().cancelRun();
    ASSERT_TRUE(drawUntilCollected());
}

// With its tab closed or behind another one the panel draws nothing, yet a run or save
// that ends is taken all the same, and while either runs the panel asks for frames, so
// that the outcome shows without input.
TEST_F(NodeEditorRunPanel, AClosedOrHiddenTabTakesRunsAndSavesWithFramesComing) {
    namespace dock = twkui::dock;
    bool editorOpen = true, startOpen = true;
    // The dock's state is shared by the whole process, so it is cleared before and after the test.
    // Declared after the two flags, this goes first, while the pointers bound to them are still
    // valid.
    struct DockReset {
        DockReset() { dock::detail::reset(); }
        ~DockReset() { dock::detail::reset(); }
    } dockReset;
    dock::bindOpenFlag("Node Editor", &editorOpen);
    dock::bindOpenFlag("Start", &startOpen);
    dock::resetLayout(0.2f, 0.25f, 0.3f);
    // Both windows share one region and so become tabs of it; focusing Start puts the editor
    // behind.
    dock::dockWindow("Node Editor", dock::Region::Centre);
    dock::dockWindow("Start", dock::Region::Centre);
    dock::focus("Start");
    // The panel's draw is called in every frame, even with its tab closed, because that call is
    // where ended runs and saves are taken.
    const Draw docked = [&] {
        dock::beginSpace(ImVec2(0.0f, 20.0f), ImVec2(1680.0f, 940.0f));
        if (dock::begin("Start", &startOpen)) ImGui::TextUnformatted("start page");
        dock::end();
        panel->draw(&editorOpen);
    };
    // Gives 0.5 back when nobody asked for a shorter wait since the last call. Taking the limit
    // also clears it, so calls whose value is dropped just discard older requests.
    const auto waitLimit = [] { return twkui::redraw::takeWaitLimit(0.5); };
    HeldExecutor held;
    make();
    panel->model().executor = held.get();
    use(panel->model(), nodesOf({"geo.cube"}));
    twk::test::ScratchDir dir;
    const std::string file = (dir / "g.twkgraph").string();
    panel->onGraphFilePicked(file);

    // The second pass reuses the panel with its cache, so the cube is computed while the tab is
    // closed and cached while it is behind Start: 0 and then 1 in the log line.
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "the tab closed" : "the tab behind Start");
        editorOpen = !closed;
        lines.clear();
        // The last pass left both true; without this the run would not be held and the check for
        // frames during it could come too late.
        held.entered = false;
        held.release = false;
        frame(docked);
        waitLimit(); // what earlier frames asked
        frame(docked);
        ASSERT_EQ(item("Node Editor/Run"), nullptr) << "the Start tab is in front";
        EXPECT_EQ(waitLimit(), 0.5) << "nothing runs";

        panel->startRun();
        ASSERT_TRUE(twk::test::waitUntil([&] { return held.entered.load(); }));
        frame(docked);
        EXPECT_LT(waitLimit(), 0.5) << "a running graph asks for frames";
        held.release = true;
        ASSERT_TRUE(twk::test::waitUntil([&] {
            frame(docked);
            return !panel->model().runInProgress();
        })) << "the finished run was never taken";
        EXPECT_TRUE(lines.logged("Graph: Finished (" + std::string(closed ? "0" : "1") + " node(s) from cache)"));
        EXPECT_THAT(lines.shownTriangles, ElementsAre(meshesAndTriangles(1, 12)));
        // Drops the request left by the frames of the run, so the next value comes from one idle
        // frame alone.
        waitLimit();
        frame(docked);
        EXPECT_EQ(waitLimit(), 0.5) << "nothing runs any more";

        ASSERT_TRUE(panel->saveGraph());
        ASSERT_TRUE(twk::test::waitUntil([&] {
            frame(docked);
            return !panel->model().saveInProgress();
        })) << "the finished save was never taken";
        EXPECT_EQ(panel->model().status, "Saved " + file);
        EXPECT_TRUE(lines.logged("Saved " + file));
        EXPECT_EQ(item("Node Editor/Run"), nullptr) << "the tab stayed out of sight";
    }
}

TEST_F(NodeEditorRunPanel, TheInspectorShowsOutputsFilesAndImagePreviews) {
    twk::test::ScratchDir dir;
    std::vector<std::string> opened;
    int uploads = 0;
    // Hooks have to be set before make(), which hands them to the panel's constructor.
    hooks.openPath = [&](const std::string& p) { opened.push_back(p); };
    // The running count serves as the texture's id, so ids start at 1 and `uploads` tells how many
    // textures were made.
    hooks.makeImageTexture = [&](const twk::Image&) -> std::uint64_t { return static_cast<std::uint64_t>(++uploads); };
    make();
    Graph g = cubeExport((dir / "out").string());
    g.addNode("mat.noise", 0, 300);
    g.addNode("mat.noise", 300, 300);
    g.addNode("number.const", 600, 300);
    // The export graph used ids 1 and 2, so the noise nodes are 3 and 4 and the number is 5.
    // Different sizes make the two previews distinguishable by their text.
    g.findNode(3)->params["resolution"].number = 8;
    g.findNode(4)->params["resolution"].number = 16;
    use(panel->model(), g);
    run(3);
    panel->startRun();
    ASSERT_TRUE(drawUntilCollected());
    const std::string box = (dir / "out" / "box.obj").string();
    run(1);
    EXPECT_TRUE(shows("Created by the last run:"));
    EXPECT_TRUE(shows(box));
    EXPECT_EQ(state().find("createdFiles")->items.at(0).text, box);
    ASSERT_EQ(state().find("lastResult")->items.size(), 5u);
    EXPECT_EQ(state().find("lastResult")->items.at(1).find("status")->text, "ok");
    clickItem("Node Editor/Open folder", draw());
    // The hook receives the created file's path, not that of its folder.
    EXPECT_THAT(opened, ElementsAre(box));

    selectOnly(1);
    EXPECT_TRUE(shows("Cube: 1 mesh(es), 12 triangles"));
    clickItem("Node Editor/Show in viewport", draw());
    // The single entry comes from the button: the run showed nothing, as the cube feeds the
    // export.
    EXPECT_THAT(lines.shownTriangles, ElementsAre(twk::test::meshesAndTriangles(1, 12)));

    const auto select = [&](std::int64_t id) { selectOnly(id); };
    select(5);
    EXPECT_TRUE(shows("value = 1"));
    EXPECT_EQ(uploads, 0);
    select(3);
    EXPECT_TRUE(shows("Noise: 8x8 image"));
    EXPECT_EQ(uploads, 1);
    run(5);
    EXPECT_EQ(uploads, 1) << "staying on the node uploads nothing more";
    select(4);
    EXPECT_TRUE(shows("Noise: 16x16 image"));
    EXPECT_EQ(uploads, 2);
    // The texture of node 3 was not kept while node 4 was shown, so coming back uploads it again,
    // even though the result is the same.
    select(3);
    EXPECT_EQ(uploads, 3) << "another node was shown between";

    // Node 3 stays selected, so this upload can come only from the new run's result replacing the
    // old one.
    panel->startRun();
    ASSERT_TRUE(drawUntilCollected());
    run(1);
    EXPECT_EQ(uploads, 4) << "a new result is shown anew, though cached";
}

// The destructor stops the worker of a running Python node: the script, which would
// write its ".done" file after 3000 s, is gone with its child (which would sleep past any
// wait) before it could, and not by ending on its own.
TEST_F(NodeEditorRunPanel, DestroyingThePanelStopsAPythonWorkerAndItsChild) {
    twk::test::PythonScratch py;
    const std::string script = py.place("sleeper.py");
    std::string error;
    ASSERT_TRUE(twk::trustScript(script, error)) << error;
    const std::string pids = (py.dir / "pids").string();
    make();
    Graph g = nodesOf({"proc.python"});
    g.findNode(1)->params["script"].text = script;
    g.findNode(1)->params["args"].text = "pids=" + pids;
    // Longer than the script's 3000 s, so the node's own timeout cannot be what stops the worker.
    g.findNode(1)->params["timeout"].number = 3600;
    use(panel->model(), g);
    panel->startRun();
    ASSERT_TRUE(twk::test::waitUntil([&] { return fs::exists(pids); })) << "the script never started";
    std::istringstream in(twk::test::readFile(pids));
    pid_t python = 0, child = 0;
    in >> python >> child;
    // Both ids must have been read, or the checks for vanished processes below would look at
    // process 0.
    ASSERT_GT(python, 0);
    ASSERT_GT(child, 0);

    panel.reset();
    // Looked at twice: here to show that the destructor did not sit out the script, and again once
    // both processes are gone and neither can write the file any more.
    EXPECT_FALSE(fs::exists(pids + ".done")) << "the destructor waited for the script to end";
    EXPECT_TRUE(twk::test::processGone(python));
    EXPECT_TRUE(twk::test::processGone(child));
    EXPECT_FALSE(fs::exists(pids + ".done")) << "the script ended on its own, not by the kill";
}

} // namespace
