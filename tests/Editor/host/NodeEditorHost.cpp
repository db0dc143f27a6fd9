// The node editor in the panel host: the real panel, which begins its own window
// "Node Editor", with hooks that print one line each.
//   open:PATH       openGraphFile (a failure prints "open failed: <reason>" on stderr once
//                   the read has ended)
//   example:N       loadExample
//   select:ID       adds node ID to the canvas selection
//   new             an undo entry, then an empty graph
//   run, cancel, validate, clear-cache    the toolbar's buttons
//   save:PATH, load:PATH                  the path field := PATH, then Save or Load
//   trust-selected  the inspector's trust button for the one selected node
// Three more are the tests' own, for tasks whose length the machine decides:
//   await           holds this frame until the run's, the save's and the graph reads'
//                   tasks have ended (the test aids' `await tasks` waits for them too,
//                   drawing frames meanwhile)
//   quit-after-run  ends the host after the frame that takes the run's result
//   hold-read:N     every graph read from now on holds after its node N until it is
//                   dropped (0: no hold)
// and two for the result cache:
//   cache-budget:N  the cache's byte budget := N
//   memory          prints "memory: rss <kB> kB, cache <bytes> of <budget> bytes, <n> entries"

#include "Editor/NodeEditorPanel.h"
#include "core/TextUtil.h"
#include "graph/ProcessingNodes.h"
#include "tests/Editor/host/HostPanel.h"

#include <GLFW/glfw3.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

using twk::host::Call;
using twk::host::line;

bool wholeNumber(const std::string& text, long long& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// The process's resident set in kB, from /proc/self/status ("?" when it cannot be read).
std::string residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key, value;
    while (status >> key) {
        if (key == "VmRSS:" && status >> value) return value;
        std::getline(status, value);
    }
    return "?";
}

twk::NodeEditorPanel::Hooks hooks() {
    twk::NodeEditorPanel::Hooks h;
    h.makeImageTexture = [](const twk::Image& image) -> std::uint64_t {
        line("hook:makeImageTexture " + std::to_string(image.width) + "x" + std::to_string(image.height));
        return 0;
    };
    h.showMeshes = [](const std::vector<twk::Mesh>& meshes) {
        std::size_t triangles = 0;
        for (const twk::Mesh& m : meshes) triangles += m.indices.size() / 3;
        line("hook:showMeshes " + std::to_string(meshes.size()) + " meshes " + std::to_string(triangles) +
             " triangles");
    };
    h.log = [](const std::string& text) { line("hook:log " + twk::terminalSafe(text)); };
    h.openPath = [](const std::string& path) { line("hook:openPath " + twk::terminalSafe(path)); };
    return h;
}

struct NodeEditorHostPanel : twk::host::Panel {
    twk::NodeEditorPanel panel{hooks()};
    bool open = true;
    bool quitAfterRun = false;

    bool ownWindow() const override { return true; }

    bool accepts(const Call& call) const override {
        long long n = 0;
        if (call.action == "open" || call.action == "save" || call.action == "load")
            return call.hasArg && !call.arg.empty();
        if (call.action == "example" || call.action == "select" || call.action == "cache-budget" ||
            call.action == "hold-read")
            return call.hasArg && wholeNumber(call.arg, n);
        for (const char* bare :
             {"new", "run", "cancel", "validate", "clear-cache", "trust-selected", "await", "quit-after-run", "memory"})
            if (call.action == bare) return !call.hasArg;
        return false;
    }

    void act(const Call& call) override {
        twk::NodeEditorModel& m = panel.model();
        long long n = 0;
        if (call.action == "open") {
            panel.openGraphFile(call.arg, [](bool ok, const std::string& error) {
                if (!ok) std::fprintf(stderr, "open failed: %s\n", twk::terminalSafe(error).c_str());
            });
        } else if (call.action == "example" && wholeNumber(call.arg, n)) {
            panel.loadExample(static_cast<int>(n));
        } else if (call.action == "select" && wholeNumber(call.arg, n)) {
            panel.selectNode(n);
        } else if (call.action == "new") {
            panel.newGraph();
        } else if (call.action == "run") {
            panel.startRun();
        } else if (call.action == "cancel") {
            m.cancelRun();
        } else if (call.action == "validate") {
            m.validate();
        } else if (call.action == "clear-cache") {
            m.clearCache();
        } else if (call.action == "save") {
            m.setGraphPath(call.arg);
            panel.saveGraph();
        } else if (call.action == "load") {
            m.setGraphPath(call.arg);
            m.loadGraphFile();
        } else if (call.action == "trust-selected") {
            trustSelected();
        } else if (call.action == "await") {
            // The save's and the reads' outcomes are taken here; the run's by the draw that follows.
            while (m.runState() == twk::NodeEditorModel::RunState::Running || (m.saveInProgress() && !m.pollSave()) ||
                   (m.readInProgress() && !m.pollRead()))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else if (call.action == "hold-read" && wholeNumber(call.arg, n) && n >= 0) {
            twk::detail::holdGraphReadsAfter(static_cast<std::size_t>(n));
        } else if (call.action == "quit-after-run") {
            quitAfterRun = true;
        } else if (call.action == "cache-budget" && wholeNumber(call.arg, n) && n >= 0) {
            m.cache.setByteBudget(static_cast<std::uint64_t>(n));
        } else if (call.action == "memory") {
            line("memory: rss " + residentKiB() + " kB, cache " + std::to_string(m.cache.bytes()) + " of " +
                 std::to_string(m.cache.byteBudget()) + " bytes, " + std::to_string(m.cache.size()) + " entries");
        }
    }

    void trustSelected() {
        const twk::NodeEditorModel& m = panel.model();
        std::string script;
        if (m.selection.size() == 1 && m.hasResult) {
            const auto found = m.lastResult.results.find(*m.selection.begin());
            if (found != m.lastResult.results.end()) script = twk::graph::untrustedScriptOf(found->second);
        }
        if (script.empty())
            std::fprintf(stderr, "trust-selected: the selected node refused no script\n");
        else
            panel.model().trustScript(script);
    }

    bool busy() const override { return panel.model().tasksPending(); }

    void draw() override {
        panel.draw(&open);
        if (quitAfterRun && !panel.model().runInProgress())
            glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
    }
};

const twk::host::Registrar kNodeEditor("node-editor", [] { return std::make_unique<NodeEditorHostPanel>(); });

} // namespace
