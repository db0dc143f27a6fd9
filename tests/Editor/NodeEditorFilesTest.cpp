// Graph files from the node editor's toolbar: Save through the replacing writer (a
// failed save names the path and leaves the old file whole), Load through the bounded
// reader on a task (a FIFO or a device refused at once, a read failure told apart from a
// parse failure, a Cancel, a later read and the end dropping a read), New, the examples
// menu and the browse button.

#include "Editor/NodeEditorModel.h"
#include "Editor/NodeEditorPanel.h"
#include "tests/Editor/NodeEditorRunSupport.h"
#include "tests/support/Files.h"
#include "tests/support/Processes.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using twk::NodeEditorModel;
using twk::graph::writeGraphText;
using Model = twk::test::HookedModel;
using twk::test::listFolder;
using twk::test::modeOf;
using twk::test::readFile;
using twk::test::writeFile;

std::vector<std::string> wordsOf(const std::vector<std::string>& lines, const char* kind, int word) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        if (l.rfind(kind, 0) != 0) continue;
        std::istringstream in(l);
        std::string w;
        for (int i = 0; i <= word; ++i) in >> w;
        out.push_back(w);
    }
    return out;
}

TEST(NodeEditorFiles, TheConcreteExampleIsSavedAndLoadedBackWithOneUndoStep) {
    twk::test::ScratchDir dir;
    const std::string path = (dir / "graphs" / "c.twkgraph").string(); // its folder is made
    Model t;
    t.m.loadExample(1);
    t.m.setGraphPath(path);
    ASSERT_TRUE(t.m.saveGraph());
    EXPECT_EQ(t.m.status, "Saving " + path + "...");
    EXPECT_FALSE(t.m.saveGraph()) << "one save at a time";
    ASSERT_TRUE(twk::test::waitUntil([&] { return t.m.pollSave(); }));
    EXPECT_EQ(t.m.status, "Saved " + path);
    EXPECT_THAT(t.lines.lines(), ElementsAre("Saved " + path));
    const std::string text = readFile(path);
    EXPECT_EQ(text, writeGraphText(t.m.graph));
    const std::vector<std::string> lines = twk::test::lines(text);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "TWKGRAPH 1");
    EXPECT_THAT(wordsOf(lines, "node ", 2),
                ElementsAre("mat.noise", "mat.gradient", "mat.map", "mat.normal", "mat.output", "mat.output"));
    EXPECT_THAT(lines, ::testing::Contains("param 1 resolution 1024 "));
    std::vector<std::string> links;
    for (const std::string& l : lines)
        if (l.rfind("link ", 0) == 0) links.push_back(l.substr(5));
    EXPECT_THAT(links, ElementsAre("1 0 2 0", "1 0 3 0", "3 0 4 0", "2 0 5 0", "4 0 6 0"));

    t.lines.clear();
    t.m.loadExample(0);
    const std::string hall = writeGraphText(t.m.graph);
    t.m.hasResult = true;
    t.m.navigateCountdown = 0;
    ASSERT_TRUE(twk::test::loadToEnd(t.m));
    EXPECT_EQ(writeGraphText(t.m.graph), text);
    EXPECT_EQ(t.m.status, "Loaded " + path);
    EXPECT_THAT(t.lines.lines(), ElementsAre("Loaded " + path));
    EXPECT_EQ(t.m.undoStack.size(), 1u);
    EXPECT_FALSE(t.m.hasResult);
    EXPECT_EQ(t.m.navigateCountdown, 3);
    EXPECT_TRUE(t.m.placeAllNodes);
    ASSERT_TRUE(t.m.undo());
    EXPECT_EQ(writeGraphText(t.m.graph), hall);
}

// What cannot be read is "Cannot open" (not logged) and what is not a graph is "Load
// failed" (logged); either way the graph, history and path field stay. A FIFO nobody
// writes and an endless device are refused at once rather than read: the load runs on
// a task here only so that a hang shows as a failure.
TEST(NodeEditorFiles, LoadTellsUnreadableFilesFromBadOnesAndChangesNothing) {
    twk::test::ScratchDir dir;
    const std::string fifo = (dir / "pipe.twkgraph").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    writeFile(dir / "hello.twkgraph", std::string("HELLO\n"));
    struct Case {
        std::string path, status;
        bool logged;
    } cases[] = {
        {(dir / "hello.twkgraph").string(), "Load failed: not a Tarnwick graph file", true},
        {fifo, "Cannot open " + fifo, false},
        {"/dev/zero", "Cannot open /dev/zero", false},
        {(dir / "missing").string(), "Cannot open " + (dir / "missing").string(), false},
        {dir.str(), "Cannot open " + dir.str(), false},
        {"", "Cannot open ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Model t;
        t.m.beginFrame();
        t.m.pushUndo();
        const std::string before = writeGraphText(t.m.graph);
        t.m.setGraphPath(c.path);
        std::atomic<bool> done{false};
        auto result = std::async(std::launch::async, [&] {
            const bool ok = twk::test::loadToEnd(t.m);
            done = true;
            return ok;
        });
        ASSERT_TRUE(twk::test::waitUntil([&] { return done.load(); })) << "the load blocked";
        EXPECT_FALSE(result.get());
        EXPECT_EQ(t.m.status, c.status);
        EXPECT_EQ(t.lines.lines(), c.logged ? std::vector<std::string>{c.status} : std::vector<std::string>{});
        EXPECT_EQ(writeGraphText(t.m.graph), before);
        EXPECT_EQ(t.m.undoStack.size(), 1u);
        EXPECT_EQ(t.m.graphPathText(), c.path);
    }

    NodeEditorModel m;
    std::string error;
    writeFile(dir / "empty.twkgraph", std::string());
    EXPECT_FALSE(twk::test::openToEnd(m, (dir / "empty.twkgraph").string(), error));
    EXPECT_EQ(error, "the file is empty");
    EXPECT_FALSE(twk::test::openToEnd(m, (dir / "missing").string(), error));
    EXPECT_EQ(error, "cannot open " + (dir / "missing").string());
}

// A file is read and parsed on a task while the graph shown stays. A Cancel, a later read, a
// graph that replaces this one and the model's end (the program's quit) each end a read held
// in its parse, and a dropped read changes nothing and tells nobody.
TEST(NodeEditorFiles, AReadHeldInItsParseEndsAtACancelALaterReadOrTheEnd) {
    twk::test::ScratchDir dir;
    const std::string big = (dir / "big.twkgraph").string(), one = (dir / "one.twkgraph").string();
    std::string text = "TWKGRAPH 1\n";
    for (int i = 1; i <= 20; ++i) text += "node " + std::to_string(i) + " geo.cube 0 0\n";
    writeFile(big, text);
    writeFile(one, std::string("TWKGRAPH 1\nnode 7 geo.cube 0 0\n"));
    twk::test::HeldGraphReads hold(5);
    Model t;
    const std::string hall = writeGraphText(t.m.graph);
    int told = 0;
    const NodeEditorModel::ReadDone tell = [&](bool, const std::string&) { ++told; };

    t.m.openGraphFile(big, tell);
    ASSERT_TRUE(twk::test::readStandsAt(t.m, 5, 20));
    EXPECT_TRUE(t.m.tasksPending());
    EXPECT_FALSE(t.m.pollRead());
    t.m.cancelRead();
    ASSERT_TRUE(twk::test::readToEnd(t.m)) << "the cancel ends the parse";
    EXPECT_EQ(writeGraphText(t.m.graph), hall);

    t.m.setGraphPath(big);
    t.m.loadGraphFile(tell);
    ASSERT_TRUE(twk::test::readStandsAt(t.m, 5, 20));
    std::string error;
    ASSERT_TRUE(twk::test::openToEnd(t.m, one, error)) << error;
    EXPECT_EQ(t.m.graph.nodes.size(), 1u);
    EXPECT_EQ(t.m.status, "Opened " + one);
    EXPECT_TRUE(t.m.undoStack.empty()) << "the dropped load made no undo entry";

    t.m.openGraphFile(big, tell);
    ASSERT_TRUE(twk::test::readStandsAt(t.m, 5, 20));
    ASSERT_TRUE(t.m.loadGraphText("", error));
    ASSERT_TRUE(twk::test::readToEnd(t.m));
    EXPECT_TRUE(t.m.graph.nodes.empty());
    EXPECT_EQ(told, 0);
    EXPECT_TRUE(t.lines.lines().empty());

    auto quitting = std::make_unique<NodeEditorModel>();
    quitting->openGraphFile(big);
    ASSERT_TRUE(twk::test::readStandsAt(*quitting, 5, 20));
    auto ended = std::async(std::launch::async, [&] { quitting.reset(); });
    const bool quit =
        twk::test::waitUntil([&] { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    hold.release(); // a hang ends here instead of at the future's end
    EXPECT_TRUE(quit) << "the end drops the held read";
}

TEST(NodeEditorFiles, ASaveThatCannotBeWrittenSaysSoAndLogsNothing) {
    twk::test::ScratchDir dir;
    writeFile(dir / "f", std::string("a file"));
    for (const std::string& path : {(dir / "f" / "x.twkgraph").string(), dir.str(), std::string()}) {
        SCOPED_TRACE(path);
        Model t;
        t.m.setGraphPath(path);
        ASSERT_TRUE(twk::test::saveToEnd(t.m));
        EXPECT_EQ(t.m.status, "Cannot write " + path);
        EXPECT_TRUE(t.lines.lines().empty());
    }
    EXPECT_EQ(readFile(dir / "f"), "a file");
    EXPECT_THAT(listFolder(dir.path()), ElementsAre("f"));
}

// Save writes nothing Load would refuse: a graph whose text passes the file cap is refused
// with the reason, the old file kept; one read from a file saves to no more than it read.
TEST(NodeEditorFiles, ASaveTheLoadWouldRefuseIsRefusedWithItsReason) {
    twk::test::ScratchDir dir;
    const fs::path path = dir / "g.twkgraph";
    const std::string old = "TWKGRAPH 1\nnode 1 geo.cube 0 0\n";
    writeFile(path, old);
    Model t;
    t.m.setGraphPath(path.string());
    // 66 texts of one MiB less a little, each line within its own limit (as a project may hold).
    std::string text = "TWKGRAPH 1\nnode 1 geo.export 0 0\n";
    for (int i = 0; i < 66; ++i)
        text += "param 1 t" + std::to_string(i) + " 0 " + std::string((1u << 20) - 32, 'x') + "\n";
    std::string error;
    ASSERT_TRUE(t.m.loadGraphText(text, error)) << error;
    ASSERT_TRUE(twk::test::saveToEnd(t.m));
    EXPECT_EQ(t.m.status, "Cannot write " + path.string() + ": graph too large to save (66 MiB, limit 64 MiB)");
    EXPECT_EQ(readFile(path), old);
    EXPECT_THAT(listFolder(dir.path()), ElementsAre("g.twkgraph"));

    // Cubes of 200 parameters of 0.1 each: saved in their shortest form, loaded again as they were.
    text = "TWKGRAPH 1\n";
    for (int n = 1; n <= 20; ++n) {
        text += "node " + std::to_string(n) + " geo.cube 0 0\n";
        for (int p = 0; p < 200; ++p) text += "param " + std::to_string(n) + " p" + std::to_string(p) + " 0.1 \n";
    }
    writeFile(path, text);
    ASSERT_TRUE(twk::test::openToEnd(t.m, path.string(), error)) << error;
    ASSERT_TRUE(twk::test::saveToEnd(t.m));
    EXPECT_EQ(t.m.status, "Saved " + path.string());
    EXPECT_LE(readFile(path).size(), text.size());
    const std::string saved = writeGraphText(t.m.graph);
    ASSERT_TRUE(twk::test::openToEnd(t.m, path.string(), error)) << error;
    EXPECT_EQ(writeGraphText(t.m.graph), saved);
}

// The path field holds the whole path: a long one is written where it names, one the
// system cannot use fails with its own name, and nothing lands under a cut name. A graph
// opened through a link is saved into the file the link names.
TEST(NodeEditorFiles, LongPathsAndLinksAreSavedWhereTheyPoint) {
    twk::test::ScratchDir dir;
    // dir/AAA/BBB/ggg.twkgraph, 300 bytes in all.
    const std::size_t folders = 300 - dir.str().size() - 1 - 29 - 1;
    ASSERT_LT(folders, 400u) << "a scratch folder short enough";
    const std::string first(folders / 2, 'a');
    const std::string longPath =
        (dir / first / std::string(folders - folders / 2 - 1, 'b') / (std::string(20, 'g') + ".twkgraph")).string();
    ASSERT_EQ(longPath.size(), 300u);
    const std::string tooLong = (dir / (std::string(300, 'n') + ".twkgraph")).string(); // a 309-byte name
    for (const auto& [path, ok] : {std::pair{longPath, true}, {tooLong, false}}) {
        SCOPED_TRACE(path.size());
        Model t;
        t.m.loadExample(1);
        t.m.setGraphPath(path);
        ASSERT_TRUE(twk::test::saveToEnd(t.m));
        EXPECT_EQ(t.m.status, (ok ? "Saved " : "Cannot write ") + path);
        if (ok) {
            EXPECT_EQ(readFile(path), writeGraphText(t.m.graph));
        }
    }
    EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{first}) << "nothing under a cut name";

    writeFile(dir / "real.twkgraph", std::string("TWKGRAPH 1\nnode 4 geo.cube 10 20\n"));
    fs::create_symlink("real.twkgraph", dir / "link.twkgraph");
    Model t;
    std::string error;
    ASSERT_TRUE(twk::test::openToEnd(t.m, (dir / "link.twkgraph").string(), error)) << error;
    t.m.loadExample(0);
    ASSERT_TRUE(twk::test::saveToEnd(t.m));
    EXPECT_EQ(t.m.status, "Saved " + (dir / "link.twkgraph").string());
    EXPECT_TRUE(fs::is_symlink(dir / "link.twkgraph"));
    EXPECT_EQ(readFile(dir / "real.twkgraph"), writeGraphText(t.m.graph));
}

// A disk that fills up halfway (the file size limit of a child process) fails the save
// instead of reporting it as done, and the graph saved before stays whole.
TEST(NodeEditorFiles, AFullDiskFailsTheSaveAndKeepsTheOldFile) {
    twk::test::ScratchDir dir;
    const fs::path path = dir / "g.twkgraph";
    const std::string old = "TWKGRAPH 1\nnode 1 geo.cube 0 0\n";
    writeFile(path, old);
    NodeEditorModel m; // the hall: its text is far above the limit
    m.setGraphPath(path.string());
    ASSERT_GT(writeGraphText(m.graph).size(), 200u);
    EXPECT_TRUE(twk::test::inChildWithFileSizeLimit(
        200, [&] { return twk::test::saveToEnd(m) && m.status == "Cannot write " + path.string(); }));
    EXPECT_EQ(readFile(path), old);
    EXPECT_THAT(listFolder(dir.path()), ElementsAre("g.twkgraph")) << "no temporary file is left";
}

TEST(NodeEditorFiles, AReadOnlyGraphIsRefusedAndAPrivateOneStaysPrivate) {
    twk::test::ScratchDir dir;
    // The unprivileged child must reach and write the folder: only the file's own mode refuses.
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path locked = dir / "locked.twkgraph";
    writeFile(locked, std::string("TWKGRAPH 1\n"));
    ::chmod(locked.c_str(), 0444);
    EXPECT_TRUE(twk::test::inChildAsUser([&] {
        if (::access(dir.path().c_str(), W_OK | X_OK) != 0) return false; // would refuse for another reason
        NodeEditorModel m;
        m.setGraphPath(locked.string());
        return twk::test::saveToEnd(m) && m.status == "Cannot write " + locked.string();
    }));
    EXPECT_EQ(readFile(locked), "TWKGRAPH 1\n");
    EXPECT_EQ(modeOf(locked), 0444u);

    const fs::path mine = dir / "mine.twkgraph";
    writeFile(mine, std::string("TWKGRAPH 1\n"));
    ::chmod(mine.c_str(), 0600);
    NodeEditorModel m;
    m.setGraphPath(mine.string());
    ASSERT_TRUE(twk::test::saveToEnd(m));
    EXPECT_EQ(m.status, "Saved " + mine.string());
    EXPECT_EQ(readFile(mine), writeGraphText(m.graph));
    EXPECT_EQ(modeOf(mine), 0600u);
    EXPECT_THAT(listFolder(dir.path()), ElementsAre("locked.twkgraph", "mine.twkgraph"));
}

TEST(NodeEditorFiles, NewKeepsTheClipboardAndUndoBringsTheGraphBack) {
    NodeEditorModel m;
    const std::string hall = writeGraphText(m.graph);
    ASSERT_TRUE(m.copy({1, 2}));
    m.navigateCountdown = 2;
    m.hasResult = true;
    m.newGraph();
    EXPECT_TRUE(m.graph.nodes.empty());
    EXPECT_EQ(m.graph.nextId, 1);
    EXPECT_EQ(m.navigateCountdown, 0) << "the view is not fitted again";
    EXPECT_FALSE(m.hasResult);
    EXPECT_TRUE(m.placeAllNodes);
    EXPECT_EQ(m.clipboard.nodes.size(), 2u);
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(writeGraphText(m.graph), hall);
}

// ---- The toolbar ----

class NodeEditorFilesPanel : public twk::test::NodeEditorPanelFixture {};

// The toolbar's Save takes the positions the canvas shows; they come back from the
// file to six significant digits.
TEST_F(NodeEditorFilesPanel, PositionsShownOnTheCanvasSurviveASaveAndLoad) {
    twk::test::ScratchDir dir;
    make();
    const float xs[] = {123.456789f, -0.000123456789f, 98765.4321f, 3.0f};
    const float ys[] = {-4567.891f, 0.1f, 1.0e-7f, 250000.5f};
    twk::graph::Graph g;
    for (int i = 0; i < 4; ++i) g.addNode("geo.cube", xs[i], ys[i]);
    std::string error;
    ASSERT_TRUE(panel->loadGraphText(writeGraphText(g), error)) << error;
    run(2);
    const std::string path = (dir / "p.twkgraph").string();
    panel->model().setGraphPath(path);
    ASSERT_TRUE(panel->saveGraph());
    ASSERT_TRUE(twk::test::waitUntil([&] { return panel->model().pollSave(); }));
    ASSERT_EQ(panel->model().status, "Saved " + path);
    panel->loadExample(0);
    ASSERT_TRUE(twk::test::loadToEnd(panel->model())) << panel->model().status;
    const auto& nodes = panel->model().graph.nodes;
    ASSERT_EQ(nodes.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(nodes[i].x, xs[i], std::fabs(xs[i]) * 5e-6) << i;
        EXPECT_NEAR(nodes[i].y, ys[i], std::fabs(ys[i]) * 5e-6) << i;
    }
}

TEST_F(NodeEditorFilesPanel, ExamplesNewAndTheFileButtons) {
    twk::test::ScratchDir dir;
    std::function<void(const std::string&)> picked;
    std::string dialogPath;
    hooks.fileDialog = [&](bool save, const std::string& path, std::function<void(const std::string&)> answer) {
        EXPECT_FALSE(save);
        dialogPath = path;
        picked = std::move(answer);
    };
    int panelsDrawn = 0;
    hooks.panelsMenu = [&] {
        ++panelsDrawn;
        ImGui::MenuItem("Console");
    };
    make();
    run(4);
    EXPECT_TRUE(item("Node Editor/Undo")->disabled) << "the first example cannot be undone";
    clickItem("Node Editor/Examples", draw());
    run(2);
    clickItem("Node Editor/Concrete material + normal map", draw());
    run(1);
    EXPECT_EQ(panel->model().graph.nodes.front().type, "mat.noise");
    EXPECT_EQ(panel->model().undoStack.size(), 1u);
    clickItem("Node Editor/Undo", draw());
    EXPECT_EQ(panel->model().graph.nodes.size(), 11u) << "the hall is back";

    clickItem("Node Editor/Panels", draw());
    run(2);
    EXPECT_GT(panelsDrawn, 0);
    EXPECT_NE(item("Node Editor/Console"), nullptr);
    const twkui::testaid::ItemRecord* redo = item("Node Editor/Redo");
    ASSERT_NE(redo, nullptr);
    click(1600.0f, redo->rect[1] + redo->rect[3] * 0.5f, draw()); // beside the toolbar: the popup closes
    settle(draw());
    EXPECT_EQ(item("Node Editor/Console"), nullptr);

    // The browse button hands the path over and fills in the answer, loading nothing.
    const std::string path = (dir / "t.twkgraph").string();
    panel->model().setGraphPath("start.twkgraph");
    run(1);
    clickItem("Node Editor/...##graphpath", draw());
    EXPECT_EQ(dialogPath, "start.twkgraph");
    ASSERT_TRUE(picked);
    picked(path);
    EXPECT_EQ(panel->model().graphPathText(), path);
    EXPECT_EQ(panel->model().graph.nodes.size(), 11u);

    run(1);
    clickItem("Node Editor/Save", draw());
    ASSERT_TRUE(twk::test::waitUntil([&] {
        frame(draw());
        return !panel->model().saveInProgress();
    }));
    EXPECT_EQ(panel->model().status, "Saved " + path);
    run(1);
    EXPECT_TRUE(shows("Saved " + path)) << "the status line";
    clickItem("Node Editor/New", draw());
    EXPECT_TRUE(panel->model().graph.nodes.empty());
    clickItem("Node Editor/Load", draw());
    ASSERT_TRUE(twk::test::waitUntil([&] {
        frame(draw());
        return !panel->model().readInProgress();
    }));
    EXPECT_EQ(panel->model().status, "Loaded " + path);
    EXPECT_EQ(panel->model().graph.nodes.size(), 11u);
    EXPECT_EQ(panel->model().undoStack.size(), 2u) << "New and Load (the example was undone)";

    // A late answer after the panel is gone changes nothing.
    panel.reset();
    picked("late");
}

// While a file is read the toolbar shows how far, and its Cancel drops the read.
TEST_F(NodeEditorFilesPanel, AGraphBeingReadShowsItsProgressAndCancelDropsIt) {
    twk::test::ScratchDir dir;
    const std::string path = (dir / "big.twkgraph").string();
    std::string text = "TWKGRAPH 1\n";
    for (int i = 1; i <= 20; ++i) text += "node " + std::to_string(i) + " geo.cube 0 0\n";
    writeFile(path, text);
    twk::test::HeldGraphReads hold(5);
    make();
    run(2);
    const std::string hall = writeGraphText(panel->model().graph);
    bool told = false;
    panel->openGraphFile(path, [&](bool, const std::string&) { told = true; });
    ASSERT_TRUE(twk::test::readStandsAt(panel->model(), 5, 20));
    run(2);
    EXPECT_TRUE(shows("Opening big.twkgraph: 5 of 20 nodes"));
    const twk::JsonValue* read = state().find("read");
    ASSERT_TRUE(read && read->find("path"));
    EXPECT_EQ(read->find("path")->text, path);
    EXPECT_EQ(read->find("done")->number, 5.0);
    EXPECT_EQ(writeGraphText(panel->model().graph), hall) << "the graph shown stays";
    clickItem("Node Editor/Cancel##read", draw());
    ASSERT_TRUE(twk::test::waitUntil([&] {
        frame(draw());
        return !panel->model().readInProgress();
    }));
    run(1);
    EXPECT_EQ(writeGraphText(panel->model().graph), hall);
    EXPECT_FALSE(told);
    EXPECT_EQ(item("Node Editor/Cancel##read"), nullptr);
    EXPECT_EQ(state().find("read")->kind, twk::JsonKind::Null);
}

TEST_F(NodeEditorFilesPanel, NoBrowseButtonWithoutADialog) {
    make();
    run(2);
    EXPECT_EQ(item("Node Editor/...##graphpath"), nullptr);
    EXPECT_NE(item("Node Editor/##path"), nullptr);
}

} // namespace
