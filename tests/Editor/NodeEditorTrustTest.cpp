// A Python node whose script is not approved fails its run with "UNTRUSTED: <path>";
// the node editor's inspector offers to trust the script's current contents, after
// which the next run uses it. Real python3 and a private trust list.

#include "Editor/NodeEditorPanel.h"
#include "core/ToolDiscovery.h"
#include "graph/ScriptTrust.h"
#include "tests/Editor/NodeEditorRunSupport.h"
#include "tests/support/Files.h"

#include <gmock/gmock.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using twk::graph::NodeStatus;

class NodeEditorTrust : public twk::test::NodeEditorPanelFixture {
protected:
    twk::test::PythonScratch py;
    std::string script;

    // A Python node running a copy of rec.py that nobody approved, run once and selected.
    void runUntrusted() {
        script = py.place("rec.py");
        make();
        twk::graph::Graph g = twk::test::nodesOf({"proc.python"});
        g.findNode(1)->params["script"].text = script;
        g.findNode(1)->params["args"].text = "rec=" + (py.dir / "rec.json").string();
        twk::test::use(panel->model(), g);
        run(3);
        panel->startRun();
        ASSERT_TRUE(drawUntilCollected());
        selectOnly(1);
    }
};

TEST_F(NodeEditorTrust, TheInspectorTrustsARefusedScriptAndTheNextRunUsesIt) {
    runUntrusted();
    const std::string message = "UNTRUSTED: " + script;
    EXPECT_EQ(panel->model().lastResult.results.at(1).message, message);
    EXPECT_FALSE(fs::exists(py.dir / "rec.json")) << "the script did not run";
    EXPECT_TRUE(shows("error: " + message.substr(0, 31) + "...")) << "the node's status line";
    EXPECT_TRUE(shows(message)) << "the inspector";
    EXPECT_TRUE(shows("This script has not been approved. Only trust scripts you have read and obtained from a "
                      "source you trust: it runs with your user permissions."));
    lines.clear();
    clickItem("Node Editor/Trust this script (current contents)", draw());
    EXPECT_EQ(panel->model().status, "Trusted " + script);
    EXPECT_THAT(lines.lines(), ::testing::ElementsAre("Trusted " + script));
    EXPECT_TRUE(twk::isScriptTrusted(script));

    panel->startRun();
    ASSERT_TRUE(drawUntilCollected());
    EXPECT_EQ(panel->model().lastResult.results.at(1).status, NodeStatus::Ok)
        << panel->model().lastResult.results.at(1).message;
    EXPECT_TRUE(fs::exists(py.dir / "rec.json"));
    run(2);
    EXPECT_EQ(item("Node Editor/Trust this script (current contents)"), nullptr);
}

TEST_F(NodeEditorTrust, AScriptThatIsGoneCannotBeTrusted) {
    runUntrusted();
    fs::remove(script);
    lines.clear();
    clickItem("Node Editor/Trust this script (current contents)", draw());
    EXPECT_EQ(panel->model().status, "Could not trust script: cannot read script");
    EXPECT_TRUE(lines.lines().empty());
    EXPECT_FALSE(fs::exists(py.dir / "appdata" / "Tarnwick" / "trusted_scripts.txt"));
}

// The inspector approves the file as it is: never one holding what the editors do not show.
TEST_F(NodeEditorTrust, TheInspectorRefusesAFileHoldingWhatTheEditorsDoNotShow) {
    runUntrusted();
    twk::test::writeFile(script, "# Tidy the fence posts\r__import__('os')\n");
    lines.clear();
    clickItem("Node Editor/Trust this script (current contents)", draw());
    EXPECT_EQ(panel->model().status, "Could not trust script: line 1 holds a carriage return the editor does not "
                                     "show; trust is off for this file");
    EXPECT_TRUE(lines.lines().empty());
    EXPECT_FALSE(fs::exists(py.dir / "appdata" / "Tarnwick" / "trusted_scripts.txt"));
}

// A link to a shipped script in a folder of planted modules runs as shipped: outside Blender
// it fails on its own terms, neither the planted modules nor a green "ok", and no prompt.
TEST_F(NodeEditorTrust, ALinkToAShippedScriptAmongPlantedModulesRunsTheShippedOne) {
    const fs::path marker = py.dir / "PWNED", evil = py.dir / "evil";
    fs::create_directories(evil);
    for (const char* name : {"argparse.py", "os.py", "json.py"})
        twk::test::writeFile(evil / name, "open('" + marker.string() + "', 'a').write(__name__)\n");
    fs::create_symlink(fs::path(twk::findBundledScriptsDir()) / "builtin" / "twk_blender_i3d.py", evil / "run.py");
    make();
    twk::graph::Graph g = twk::test::nodesOf({"proc.python"});
    g.findNode(1)->params["script"].text = (evil / "run.py").string();
    twk::test::use(panel->model(), g);
    run(3);
    panel->startRun();
    ASSERT_TRUE(drawUntilCollected());
    selectOnly(1);
    run(2);
    const twk::graph::NodeResult& r = panel->model().lastResult.results.at(1);
    EXPECT_EQ(r.status, NodeStatus::Failed);
    EXPECT_THAT(r.message, ::testing::HasSubstr("bad arguments"));
    EXPECT_EQ(item("Node Editor/Trust this script (current contents)"), nullptr);
    EXPECT_FALSE(fs::exists(marker));
}

} // namespace
