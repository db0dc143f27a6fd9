#pragma once
// What the node editor's run, file and trust tests share: the hooks' lines collected
// from any thread, waiting for a run's result, a private application-data and
// temporary folder with real python3, and the panel on the headless fixture.

#include "Editor/NodeEditorPanel.h"
#include "Editor/Widgets/NodeCanvas.h"
#include "graph/GraphText.h"
#include "tests/support/ImGuiFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace twk::test {

// The log and showMeshes hooks' calls; the log is also called on the run's thread.
struct HookLines {
    mutable std::mutex mutex;
    std::vector<std::string> log;
    std::vector<std::size_t> shownTriangles; // one entry per showMeshes call

    void attach(NodeEditorModel::Reports& r) {
        r.log = [this](const std::string& line) { add(line); };
        r.showMeshes = [this](const std::vector<Mesh>& meshes) { shown(meshes); };
    }
    void attach(NodeEditorPanel::Hooks& h) {
        h.log = [this](const std::string& line) { add(line); };
        h.showMeshes = [this](const std::vector<Mesh>& meshes) { shown(meshes); };
    }
    void add(const std::string& line) {
        const std::lock_guard<std::mutex> lock(mutex);
        log.push_back(line);
    }
    void shown(const std::vector<Mesh>& meshes) {
        std::size_t triangles = 0;
        for (const Mesh& m : meshes) triangles += m.indices.size() / 3;
        const std::lock_guard<std::mutex> lock(mutex);
        shownTriangles.push_back(meshes.size() << 32 | triangles);
    }
    std::vector<std::string> lines() const {
        const std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    bool logged(const std::string& line) const {
        const std::vector<std::string> all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // True when `expected` occur in this order among the lines (others may lie between).
    bool inOrder(const std::vector<std::string>& expected) const {
        const std::vector<std::string> all = lines();
        auto at = all.begin();
        for (const std::string& e : expected) {
            at = std::find(at, all.end(), e);
            if (at == all.end()) return false;
            ++at;
        }
        return true;
    }
    void clear() {
        const std::lock_guard<std::mutex> lock(mutex);
        log.clear();
        shownTriangles.clear();
    }
};

// A model whose hooks the test collects.
struct HookedModel {
    NodeEditorModel m;
    HookLines lines;
    HookedModel() { lines.attach(m.reports); }
};

// (meshes, triangles) as HookLines keeps them.
inline std::size_t meshesAndTriangles(std::size_t meshes, std::size_t triangles) { return meshes << 32 | triangles; }

// Polls until the started run's result has been taken; false when it hung.
inline bool finishRun(NodeEditorModel& m) {
    return waitUntil([&] { return m.pollRun(); });
}

// startRun, then finishRun.
inline bool runToEnd(NodeEditorModel& m) {
    if (!m.startRun()) {
        ADD_FAILURE() << "no run started: " << m.status;
        return false;
    }
    return finishRun(m);
}

// saveGraph, then polls until its outcome is in the status; false when none started or
// it hung.
inline bool saveToEnd(NodeEditorModel& m) {
    return m.saveGraph() && waitUntil([&] { return m.pollSave(); });
}

// Polls until the graph file reads have ended and their outcomes are taken; false when
// one hung.
inline bool readToEnd(NodeEditorModel& m) {
    return waitUntil([&] {
        m.pollRead();
        return !m.readInProgress();
    });
}

// openGraphFile (or loadGraphFile of the path field, for `path` null), then readToEnd:
// true when the graph was taken, else false with the read's error ("hung" for a hang).
inline bool readToEnd(NodeEditorModel& m, const std::string* path, std::string& error) {
    bool taken = false;
    error = "hung";
    const NodeEditorModel::ReadDone done = [&](bool ok, const std::string& e) {
        taken = ok;
        error = e;
    };
    if (path)
        m.openGraphFile(*path, done);
    else
        m.loadGraphFile(done);
    return readToEnd(m) && taken;
}
inline bool openToEnd(NodeEditorModel& m, const std::string& path, std::string& error) {
    return readToEnd(m, &path, error);
}
inline bool loadToEnd(NodeEditorModel& m) {
    std::string error;
    return readToEnd(m, nullptr, error);
}

// While it lives, every graph file read of the editor holds after its node `nodes` until
// it is dropped.
struct HeldGraphReads {
    explicit HeldGraphReads(std::size_t nodes) { twk::detail::holdGraphReadsAfter(nodes); }
    ~HeldGraphReads() { release(); }
    void release() { twk::detail::holdGraphReadsAfter(0); }
};

// Waits until the newest read stands at `done` of `total` nodes; false when it never did.
inline bool readStandsAt(const NodeEditorModel& m, std::size_t done, std::size_t total) {
    return waitUntil([&] {
        std::string path;
        std::size_t d = 0, t = 0;
        return m.readProgress(path, d, t) && d == done && t == total;
    });
}

// A graph of catalogue nodes with their default parameters, in the order given, ids
// from 1.
inline graph::Graph nodesOf(std::initializer_list<const char*> types) {
    graph::Graph g;
    float x = 0.0f;
    for (const char* t : types) {
        EXPECT_NE(g.addNode(t, x, 0.0f), 0) << t;
        x += 300.0f;
    }
    return g;
}

// cube -> geo.export of "box" into `folder`, overwriting.
inline graph::Graph cubeExport(const std::filesystem::path& folder) {
    graph::Graph g = nodesOf({"geo.cube", "geo.export"});
    auto& params = g.findNode(2)->params;
    params["folder"].text = folder.string();
    params["name"].text = "box";
    params["overwrite"].number = 1;
    EXPECT_TRUE(g.connect(1, 0, 2, 0));
    return g;
}

// Replaces the model's graph (and empties its history).
inline void use(NodeEditorModel& m, const graph::Graph& g) {
    std::string error;
    EXPECT_TRUE(m.loadGraphText(graph::writeGraphText(g), error)) << error;
}

// A scratch folder S with S/appdata as APPDATA (the trust list), S/tmp as TMPDIR and
// real python3 as the Python node's tool.
struct PythonScratch {
    ScratchDir dir;
    std::optional<ScopedEnv> appData, tmp, python;

    PythonScratch() {
        std::filesystem::create_directories(dir / "tmp");
        appData.emplace("APPDATA", (dir / "appdata").string());
        tmp.emplace("TMPDIR", (dir / "tmp").string());
        python.emplace("TWK_PYTHON", TWK_PYTHON3);
    }
    // A copy of the fixture script `name` (tests/data/scripts) in the scratch folder.
    std::string place(const char* name) const {
        const std::filesystem::path to = dir / name;
        std::filesystem::copy_file(std::filesystem::path(TWK_SOURCE_DIR) / "tests" / "data" / "scripts" / name, to);
        return to.string();
    }
};

// The real panel in a window filling the display, with its log and showMeshes hooks
// collected and the other hooks left for a test to set before make().
class NodeEditorPanelFixture : public ImGuiFixture {
protected:
    void SetUp() override {
        ImGuiFixture::SetUp();
        lines.attach(hooks);
    }
    void TearDown() override {
        panel.reset();
        ImGuiFixture::TearDown();
    }
    void make() { panel = std::make_unique<NodeEditorPanel>(hooks); }

    Draw draw() {
        return [this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            panel->draw(nullptr);
        };
    }
    void run(int frames) {
        for (int i = 0; i < frames; ++i) frame(draw());
    }
    // Frames until the run's result is shown; false when it hung.
    bool drawUntilCollected() {
        return waitUntil([this] {
            frame(draw());
            return !panel->model().runInProgress();
        });
    }
    bool shows(const std::string& text) const {
        for (const auto& w : items().windows)
            if (std::find(w.texts.begin(), w.texts.end(), text) != w.texts.end()) return true;
        return false;
    }
    const twkui::testaid::ItemRecord* item(std::string_view path) const {
        return twkui::testaid::findItem(items(), path);
    }
    const JsonValue& state() const { return *items().state.find("node-editor"); }
    // Node `id` alone selected, then frames for the panel to see it.
    void selectOnly(std::int64_t id) {
        twkui::canvas::SetCurrentEditor(panel->canvas());
        twkui::canvas::SelectNode(id, false);
        twkui::canvas::SetCurrentEditor(nullptr);
        run(3);
    }

    NodeEditorPanel::Hooks hooks;
    HookLines lines;
    std::unique_ptr<NodeEditorPanel> panel;
};

} // namespace twk::test
