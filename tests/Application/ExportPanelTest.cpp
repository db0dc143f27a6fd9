// The Export window in the headless Dear ImGui fixture: its choices, the
// request it fills, the export and .i3d tasks (real exports into a scratch
// folder, the fake Blender for the .i3d and .fbx), and the FS25 section's
// check and staging.

#include "Application/ExportPanel.h"

#include "Application/ConsoleLog.h"
#include "Application/Panels.h"
#include "Application/Widgets/Dock.h"
#include "export/EngineExport.h"
#include "export/EngineProfiles.h"
#include "online/OptionalComponents.h"

#include "tests/support/Files.h"
#include "tests/support/ImGuiFixture.h"
#include "tests/support/Processes.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace twk::app {
namespace {

namespace fs = std::filesystem;
namespace ta = twkui::testaid;
using twk::test::ScopedEnv;

// The path is built from the build's source directory macro rather than the working directory.
// SetUp leaves this script out; withBlender() hands it over through TWK_BLENDER.
const std::string kFakeBlender = std::string(TWK_SOURCE_DIR) + "/tests/fakes/blender.sh";

// The Export window's state made anew: the reset replaces the object, so the fixture takes
// its reference only after it.
ExportPanelState& freshExportPanelState() {
    detail::resetExportPanel();
    return exportPanelState();
}

// A fresh user without FS25, GIANTS tools or Blender unless a test adds them,
// the Export window floating at (0, 0), and the garage as the scene.
class ExportPanelTest : public twk::test::ImGuiFixture {
protected:
    // The order matters: the scratch variables come first, then the component refresh, which must
    // look under them and not under the machine's own, and last the panels, console and scene that
    // the first frame will draw.
    void SetUp() override {
        ImGuiFixture::SetUp();
        // With an empty scratch path, tmp / "home" would be the relative path "home", and the
        // folders below would land in the working directory.
        ASSERT_FALSE(tmp.path().empty());
        fs::create_directories(tmp / "home");
        set("HOME", (tmp / "home").string());
        set("APPDATA", (tmp / "appdata").string());
        set("XDG_CONFIG_HOME", (tmp / "config").string());
        set("PATH", "/usr/bin:/bin");
        set("TWK_BLENDER", (tmp / "no-blender").string());
        // A developer's machine may have these set; left alone, they could turn "FS25 not found"
        // or a plain Blender run into something else.
        unset("TWK_FS25_DIR");
        unset("TWK_GIANTS_EDITOR");
        unset("WINEPREFIX");
        unset("TWK_FAKE_BLENDER_MODE");
        twk::refreshOptionalComponents();
        twkui::dock::detail::reset();
        detail::resetPanels();
        clearConsole();
        applyPreset(app, "garage");
    }
    // After the reset, s refers to an object that has been replaced, so nothing below may use it.
    // The component refresh follows env.clear() because what it finds depends on the variables.
    void TearDown() override {
        detail::resetExportPanel();
        env.clear();
        twk::refreshOptionalComponents();
        ImGuiFixture::TearDown();
    }

    // Each override lives in env until TearDown, so a later call for the same name stacks on the
    // earlier one: TWK_BLENDER is first tmp/no-blender, then the fake script once withBlender()
    // has run.
    void set(const char* name, const std::string& value) { env.push_back(std::make_unique<ScopedEnv>(name, value)); }
    void unset(const char* name) { env.push_back(std::make_unique<ScopedEnv>(name, nullptr)); }

    // Blender is the fake one, with the GIANTS exporter add-on beside it.
    void withBlender() {
        set("TWK_BLENDER", kFakeBlender);
        // An empty folder of this name is enough for the add-on to count as present. It lies under
        // tmp/appdata because SetUp points APPDATA there.
        fs::create_directories(tmp / "appdata" / "blender" / "4.2" / "scripts" / "addons" / "io_export_i3d");
        twk::refreshOptionalComponents();
        // A failed ASSERT leaves this helper but not the test that called it, so the test body
        // would go on without a Blender.
        ASSERT_TRUE(twk::isComponentAvailable("blender"));
        ASSERT_TRUE(twk::isComponentAvailable("giants-exporter"));
    }

    // SetNextWindowPos and SetNextWindowSize apply to the next window begun, so they must come
    // ahead of exportPanel() in each frame. The returned callback captures this and may not
    // outlive the fixture.
    Draw ui() {
        return [this] {
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(700.0f, 940.0f));
            exportPanel(app);
        };
    }
    void draw(int frames = 1) {
        for (int i = 0; i < frames; ++i) frame(ui());
    }
    void setFolder(const std::string& folder) { app.outputFolder = folder; }
    // Opens the combo and picks the item, as the input script's combo line does.
    void choose(const char* combo, const char* item) {
        // The first frame records where the combo is, so the click can find it. After the click
        // two more frames pass, because Dear ImGui has to measure a newly opened popup before its
        // entries can be clicked; these are then found under the same "Export/" prefix as the
        // combo.
        draw();
        clickItem(std::string("Export/") + combo, ui());
        draw(2);
        clickItem(std::string("Export/") + item, ui());
        settle(ui());
    }
    // Gives null when the last frame drew no such item. The pointer leads into that frame's
    // records, so look the item up again after drawing.
    const ta::ItemRecord* item(const std::string& label) { return ta::findItem(items(), "Export/" + label); }
    // Compares whole texts, not parts of them: "Last export" would not match "Last export: OK".
    bool shows(const std::string& text) {
        const std::vector<std::string> t = texts("Export");
        return std::find(t.begin(), t.end(), text) != t.end();
    }
    // Goes through the request instead of reading formatIndex, so the tests see the format an
    // export would really use.
    std::string format() { return exportRequestFor(app, s).format; }
    // Frames until every task has ended and its result was taken.
    void finishTasks() {
        // Drawing is part of the wait, since the panel takes a finished task's result while it
        // draws; sleeping alone would leave the tasks busy. A timeout ends this helper, not the
        // calling test.
        ASSERT_TRUE(twk::test::waitUntil([this] {
            draw();
            return !s.tasks.busy();
        }));
    }
    // Searching backwards from position 0 can match at the very start only, which makes rfind a
    // prefix test. The prefix "Export" therefore catches both "Exported glb ..." and "Export
    // failed: ...".
    std::vector<std::string> linesStartingWith(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& l : consoleLines())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    // An FS25 export of the garage named "barn" into tmp/fs/barn.
    void exportFs25() {
        // The folder's last part names the export, so this one leaves barn.glb in tmp/fs/barn and
        // its item in placeables/barn below that. Tests build their expected paths on this.
        setFolder((tmp / "fs" / "barn").string());
        s.engineIndex = 4;
        // Index 4 is the fs25 profile, set here without the combo. This frame lets the panel
        // notice the new engine and take its default format, glb, before the button is clicked.
        draw();
        clickItem("Export/Export", ui());
        finishTasks();
        ASSERT_TRUE(s.lastResult.ok) << s.lastResult.error;
    }

    // Members are destroyed in reverse order, so the scratch folder, declared first, goes after
    // the other members declared here.
    twk::test::ScratchDir tmp{"twk_export_panel_"};
    std::vector<std::unique_ptr<ScopedEnv>> env;
    AppState app;
    // Bound while the fixture is constructed, before SetUp runs, so each test starts from a state
    // that no earlier test has touched.
    ExportPanelState& s = freshExportPanelState();
};

TEST_F(ExportPanelTest, EveryEngineSelectsItsDefaultFormatAndTheChoicesStayInRange) {
    draw();
    EXPECT_EQ(s.engineIndex, 0);
    EXPECT_EQ(s.lastEngineId, "generic");
    EXPECT_EQ(format(), "glb");

    struct Case {
        const char* engine;
        const char* format;
    };
    // Each engine differs from the one before it, starting from generic, so each pass is a real
    // change. Unity, Godot 4, Unreal Engine and Farming Simulator 25 alternate between fbx and
    // glb, so a format carried over from the previous engine would be noticed.
    for (const Case c : {Case{"Unity", "fbx"}, Case{"Godot 4", "glb"}, Case{"Unreal Engine", "fbx"},
                         Case{"Farming Simulator 25", "glb"}, Case{"Generic 3D", "glb"}}) {
        choose("Engine", c.engine);
        EXPECT_EQ(twk::engineProfiles()[static_cast<std::size_t>(s.engineIndex)].name, c.engine);
        EXPECT_EQ(format(), c.format) << c.engine;
    }

    // A format chosen for the same engine stays.
    choose("Format", "obj");
    EXPECT_EQ(format(), "obj");
    // Redrawing must not bring the default back; it belongs to a change of engine, not to each
    // frame.
    draw(3);
    EXPECT_EQ(format(), "obj");

    // Out-of-range indices (a stale value) are pulled back.
    s.engineIndex = 42;
    // The highest profile index is 4, so 42 becomes 4, which is fs25. The format test that follows
    // relies on standing on that engine.
    draw();
    EXPECT_EQ(s.engineIndex, 4);
    s.formatIndex = 9;
    draw();
    EXPECT_EQ(s.formatIndex, 1) << "fs25 offers glb and obj";
    s.engineIndex = -3;
    // A negative index goes to the first engine, not the last. The step from 4 to 0 is also a
    // change of engine, so the format index 1 left from fs25 gives way to the default, glb.
    draw();
    EXPECT_EQ(s.engineIndex, 0);
    EXPECT_EQ(format(), "glb");
}

TEST_F(ExportPanelTest, FbxIsListedButCannotBeChosenWithoutBlender) {
    ASSERT_FALSE(twk::isComponentAvailable("blender"));
    choose("Engine", "Unity");
    EXPECT_EQ(format(), "fbx") << "the default, although it cannot be picked";
    choose("Format", "glb");
    EXPECT_EQ(format(), "glb");

    // The combo is opened by hand instead of through choose(), because the entry has to be
    // inspected and hovered while the list is still open.
    clickItem("Export/Format", ui());
    draw(2);
    const ta::ItemRecord* fbx = item("fbx");
    ASSERT_NE(fbx, nullptr);
    EXPECT_TRUE(fbx->disabled);
    // Five pixels inside the entry's top left corner. The rectangle is read before move() draws,
    // while the record still holds.
    move(fbx->rect[0] + 5.0f, fbx->rect[1] + 5.0f, ui());
    draw(2);
    const std::string hint = twk::componentHint("blender");
    EXPECT_FALSE(hint.empty());
    bool tooltip = false;
    // Dear ImGui draws a tooltip in a window of its own, so the hint is looked for in all recorded
    // windows and not just in "Export".
    for (const ta::WindowRecord& w : items().windows)
        tooltip = tooltip || std::find(w.texts.begin(), w.texts.end(), hint) != w.texts.end();
    EXPECT_TRUE(tooltip) << "the hint shows over the disabled item";
    // Clicking the disabled entry must change nothing, so the glb chosen earlier stays.
    clickItem("Export/fbx", ui());
    settle(ui());
    EXPECT_EQ(format(), "glb");
}

TEST_F(ExportPanelTest, PxTypedOutsideItsRangeIsPulledBackAfterTheFrame) {
    draw();
    EXPECT_EQ(item("px"), nullptr) << "only while textures are generated";
    clickItem("Export/Generate textures", ui());
    settle(ui());
    ASSERT_NE(item("px"), nullptr);
    struct Case {
        const char* typed;
        int kept;
    };
    // The range is 16 to 4096: 10 rises to 16, 9000 falls to 4096, and 700 stays because it need
    // not be a power of two.
    for (const Case c : {Case{"10", 16}, Case{"9000", 4096}, Case{"700", 700}}) {
        clickItem("Export/px", ui());
        // Selecting the old number first makes the typed one replace it; otherwise the digits
        // would join those already in the field.
        key("ctrl+a", ui());
        type(c.typed, ui());
        key("enter", ui());
        EXPECT_EQ(s.textureSize, c.kept) << c.typed;
        // The request is checked along with the state, so an out-of-range size can't reach an
        // export started right after the typing.
        EXPECT_EQ(exportRequestFor(app, s).textureResolution, c.kept) << c.typed;
        settle(ui());
    }
}

TEST_F(ExportPanelTest, TheRequestIsNamedAfterTheFolderAndCarriesTheOptions) {
    struct Case {
        const char* folder;
        const char* name;
    };
    // The last part of the folder gives the name. "D/exp2/" ends in a separator and "" has no
    // parts, so both fall back to the scene's name, garage. The backslash path must give "shed"
    // even on platforms where std::filesystem doesn't treat a backslash as a separator.
    for (const Case c : {Case{"D/exp/barn", "barn"}, Case{"D/exp2/", "garage"}, Case{"", "garage"},
                         Case{"C:\\mods\\shed", "shed"}, Case{"barn", "barn"}}) {
        setFolder(c.folder);
        const twk::ExportRequest r = exportRequestFor(app, s);
        EXPECT_EQ(r.name, c.name) << c.folder;
        EXPECT_EQ(r.outputDir, fs::path(c.folder));
    }

    // The defaults of a new window, and what it leaves to the request's own defaults.
    twk::ExportRequest r = exportRequestFor(app, s);
    // Device and timeout are compared with a default-constructed request instead of fixed values,
    // so the test still holds if those defaults change.
    const twk::ExportRequest fresh;
    EXPECT_EQ(r.engine, "generic");
    EXPECT_EQ(r.format, "glb");
    // Negating the "or" demands that both flags are off, while the "and" two lines down demands
    // that both are on.
    EXPECT_FALSE(r.overwrite || r.textures);
    EXPECT_EQ(r.textureResolution, 512);
    EXPECT_TRUE(r.lods && r.collision);
    EXPECT_EQ(r.scale, 1.0f);
    EXPECT_EQ(r.kind, "placeable");
    EXPECT_EQ(r.title, "");
    EXPECT_EQ(r.price, 10000);
    EXPECT_EQ(r.device, fresh.device);
    EXPECT_EQ(r.timeout, fresh.timeout);
    EXPECT_EQ(r.brand, "NONE");
    EXPECT_EQ(r.category, "");

    // Every option the window sets.
    s.engineIndex = 4;
    // No frame is drawn between this and the request, so the panel has no chance to react to the
    // new engine by resetting the format; index 1 therefore stays and gives obj.
    s.formatIndex = 1;
    s.generateTextures = true;
    s.textureSize = 2048;
    s.lods = false;
    s.collision = false;
    s.scale = 0.5f;
    s.fs25Kind = 1;
    // Copies nine bytes, the eight characters and the terminating zero, into the text buffer that
    // the name field edits.
    std::strcpy(s.storeName.data(), "Big barn");
    // Zero is a real price and must arrive as 0, not be taken for "not set" and turned back into
    // 10000.
    s.price = 0;
    app.overwriteExisting = true;
    r = exportRequestFor(app, s);
    EXPECT_EQ(r.engine, "fs25");
    EXPECT_EQ(r.format, "obj");
    EXPECT_TRUE(r.overwrite && r.textures);
    EXPECT_EQ(r.textureResolution, 2048);
    EXPECT_FALSE(r.lods || r.collision);
    EXPECT_EQ(r.scale, 0.5f);
    EXPECT_EQ(r.kind, "trailer");
    EXPECT_EQ(r.title, "Big barn");
    EXPECT_EQ(r.price, 0);
}

TEST_F(ExportPanelTest, AnExportReportsItsResultWhichStaysAcrossAnEngineChange) {
    const fs::path barn = tmp / "exp" / "barn";
    setFolder(barn.string());
    draw();
    clickItem("Export/Export", ui());
    finishTasks();
    // Exactly one line may start with "Export", so neither a start message nor a second report
    // with that prefix would pass.
    EXPECT_EQ(linesStartingWith("Export"), std::vector<std::string>{"Exported glb (1 files) to " + barn.string()});
    EXPECT_TRUE(shows("Last export: OK"));
    EXPECT_TRUE(shows("barn.glb"));
    const std::string glb = twk::test::readFile(barn / "barn.glb");
    // Binary glTF files begin with these four characters, so this tells a real model from an empty
    // or placeholder file.
    EXPECT_EQ(glb.substr(0, 4), "glTF");

    // The same again refuses to replace the file, which stays as it was.
    clearConsole();
    settle(ui());
    clickItem("Export/Export", ui());
    finishTasks();
    // Overwriting is off by default, so the second run meets the barn.glb of the first. The whole
    // console is compared, which also rules out stray lines.
    EXPECT_EQ(consoleLines(), std::vector<std::string>{"Export failed: output exists: barn.glb (use overwrite)"});
    EXPECT_TRUE(shows("Last export: FAILED"));
    EXPECT_TRUE(shows("output exists: barn.glb (use overwrite)"));
    EXPECT_EQ(twk::test::readFile(barn / "barn.glb"), glb);

    choose("Engine", "Godot 4");
    EXPECT_TRUE(shows("Last export: FAILED")) << "another engine keeps the last result";

    // A scale typed below the drag range reaches the export, which refuses it.
    clearConsole();
    const ta::ItemRecord* scale = item("Scale");
    ASSERT_NE(scale, nullptr);
    // In Dear ImGui a double click turns a drag field into a text field, and a typed value isn't
    // held to the drag range unless the widget asks for it. That is how 0 gets into s.scale.
    doubleClick(scale->rect[0] + 10.0f, scale->rect[1] + 5.0f, ui());
    key("ctrl+a", ui());
    type("0", ui());
    key("enter", ui());
    EXPECT_EQ(s.scale, 0.0f);
    settle(ui());
    clickItem("Export/Export", ui());
    finishTasks();
    // barn.glb is still in the folder and overwriting is still off, yet the message is about the
    // scale: the scale is refused before the existing file is.
    EXPECT_EQ(consoleLines(), std::vector<std::string>{"Export failed: scale must be between 0 and 1000"});
}

// Reads the fake Blender's pids once it hangs, and kills it and its child.
class HangingBlender {
public:
    // Takes just the path, so it can be made before the script has written anything. The file is
    // read afresh on each call.
    explicit HangingBlender(const fs::path& file) : file_(file) {}
    // Text in the file means the script has got as far as writing its pids. Before a second run
    // the old file has to be removed, or this would be true at once.
    bool started() const { return !twk::test::readFile(file_).empty(); }
    void release() const {
        // The file holds the script's own pid first, then its child's. Both variables start at 0,
        // so a number that can't be read leaves its process out.
        std::istringstream in(twk::test::readFile(file_));
        long fake = 0, child = 0;
        in >> fake >> child;
        // The test for a positive pid matters: kill() with 0 signals the caller's whole process
        // group, which would end the test program itself.
        if (child > 0) ::kill(static_cast<pid_t>(child), SIGKILL);
        if (fake > 0) ::kill(static_cast<pid_t>(fake), SIGKILL);
    }

private:
    fs::path file_;
};

TEST_F(ExportPanelTest, TheButtonsAreDisabledWhileTheirTasksRun) {
    withBlender();
    set("TWK_FAKE_BLENDER_MODE", "hang");
    set("TWK_FAKE_BLENDER_PIDS", (tmp / "pids.txt").string());
    // The mode and the pid file are set before the button is clicked, because a process gets its
    // environment when it is started.
    const HangingBlender blender(tmp / "pids.txt");

    // An fbx export waits for Blender.
    setFolder((tmp / "u" / "barn").string());
    choose("Engine", "Unity");
    // A glb export needs no Blender; with any other format than fbx the wait below would run until
    // its timeout.
    ASSERT_EQ(format(), "fbx");
    clickItem("Export/Export", ui());
    ASSERT_TRUE(twk::test::waitUntil([&] {
        draw();
        return blender.started();
    }));
    draw();
    // While the export runs the button carries another label, so the test looks it up by that one
    // and expects no item called "Export".
    const ta::ItemRecord* busy = item("Exporting...");
    ASSERT_NE(busy, nullptr);
    EXPECT_TRUE(busy->disabled);
    EXPECT_EQ(item("Export"), nullptr);
    EXPECT_TRUE(exportRunning(s));
    // This click must not queue or start a second export; the single console line after the task
    // has ended proves it.
    clickItem("Export/Exporting...", ui());
    blender.release();
    finishTasks();
    EXPECT_EQ(linesStartingWith("Export").size(), 1u) << "one export, one line";
    // The export ends because its Blender was killed, so the result it leaves is a failure.
    EXPECT_FALSE(s.lastResult.ok);
    EXPECT_NE(item("Export"), nullptr);
    // Clears the pids of the first run, so the next started() waits for the second Blender instead
    // of seeing the dead one.
    fs::remove(tmp / "pids.txt");

    // A .i3d build: the button stays disabled while it runs, even once the model is gone.
    unset("TWK_FAKE_BLENDER_MODE");
    exportFs25();
    set("TWK_FAKE_BLENDER_MODE", "hang");
    draw();
    clickItem("Export/Build .i3d with GIANTS exporter", ui());
    ASSERT_TRUE(twk::test::waitUntil([&] {
        draw();
        return blender.started();
    }));
    // Without barn.glb the build button would be disabled anyway. Deleting it in mid-build shows
    // that the running label and state win over the missing model.
    fs::remove(tmp / "fs" / "barn" / "barn.glb");
    draw();
    const ta::ItemRecord* building = item("Building .i3d...");
    ASSERT_NE(building, nullptr);
    EXPECT_TRUE(building->disabled);
    EXPECT_TRUE(i3dBuildRunning(s));
    blender.release();
    finishTasks();
    // Just the prefix is fixed, as the rest of the message describes how the killed process ended.
    EXPECT_EQ(s.fs25Status.rfind("GIANTS export failed: ", 0), 0u) << s.fs25Status;
    // The usual label is back now that the task has ended, so the missing model is what keeps the
    // button disabled.
    const ta::ItemRecord* build = item("Build .i3d with GIANTS exporter");
    ASSERT_NE(build, nullptr);
    EXPECT_TRUE(build->disabled) << "no model any more";
}

// Quitting while Blender hangs in a build stops it and its child through the
// worker runner's cancel: the shutdown's wait ends before the fake would.
TEST_F(ExportPanelTest, TheShutdownStopsAHangingI3dBuild) {
    withBlender();
    // The export comes before the hang mode is set; it writes glb and works without Blender, so
    // the first process to hang is the build's.
    exportFs25();
    set("TWK_FAKE_BLENDER_MODE", "hang");
    set("TWK_FAKE_BLENDER_PIDS", (tmp / "pids.txt").string());
    const HangingBlender blender(tmp / "pids.txt");
    draw();
    clickItem("Export/Build .i3d with GIANTS exporter", ui());
    ASSERT_TRUE(twk::test::waitUntil([&] {
        draw();
        return blender.started();
    }));
    // The pids are read while both processes are known to be up, so the checks after the shutdown
    // have something definite to look for.
    std::istringstream pids(twk::test::readFile(tmp / "pids.txt"));
    long fake = 0, child = 0;
    pids >> fake >> child;
    // Cancel first, then abandon: the first tells the running work to stop, the second lets go of
    // the task, so that i3dTask holds nothing afterwards.
    s.tasks.cancel();
    abandonExportTasks(s);
    EXPECT_FALSE(s.i3dTask.held());
    EXPECT_TRUE(twk::test::processGone(static_cast<pid_t>(fake)));
    EXPECT_TRUE(twk::test::processGone(static_cast<pid_t>(child)));
    // The EXPECTs above don't end the test, so this is reached even when they fail, and a Blender
    // that survived the cancel doesn't outlive the test.
    blender.release();
}

// Looking for the tools walks Blender's add-on folders: a still window with
// thousands of them looks once, and again only when the section opens, the
// kind or the output folder changes, or a build starts.
TEST_F(ExportPanelTest, TheToolsLineIsFoundOnceForStillFramesAndAgainOnlyWhenDue) {
    withBlender();
    const fs::path addons = tmp / "appdata" / "blender" / "4.2" / "scripts" / "addons";
    for (int i = 0; i < 3000; ++i) fs::create_directories(addons / ("addon_" + std::to_string(i)));
    exportFs25();
    // Taken after the export, so the looks caused by opening the section are already in the count
    // and don't blur the comparison.
    const int before = detail::fs25DetectionCount();
    draw(100);
    EXPECT_EQ(detail::fs25DetectionCount(), before) << "100 still frames";
    EXPECT_TRUE(shows("FS25 not found | GIANTS Editor: no | Blender I3D exporter: yes"));

    // Applies one change, lets its tasks finish, then draws 20 more frames. Asking for exactly
    // count + 1 catches both a change that goes unnoticed and one that makes each later frame look
    // again.
    const auto looksAgain = [&](const char* what, const std::function<void()>& change) {
        SCOPED_TRACE(what);
        const int count = detail::fs25DetectionCount();
        change();
        finishTasks();
        draw(20);
        EXPECT_EQ(detail::fs25DetectionCount(), count + 1);
    };
    looksAgain("the kind", [&] { s.fs25Kind = 1; });
    looksAgain("the output folder", [&] { setFolder((tmp / "fs" / "barn2").string()); });
    looksAgain("the section opens", [&] {
        // The section must be seen closed for a few frames; going from 4 to 0 and back without a
        // frame between would look like no change.
        s.engineIndex = 0;
        draw(3);
        s.engineIndex = 4;
    });
    // The model lies in barn, and the build button needs it, so folder and kind go back first.
    // finishTasks() then absorbs the look which that causes, leaving the build's own as the one
    // counted.
    setFolder((tmp / "fs" / "barn").string());
    s.fs25Kind = 0;
    finishTasks();
    looksAgain("the build", [&] { clickItem("Export/Build .i3d with GIANTS exporter", ui()); });
    EXPECT_EQ(s.fs25Status, "GIANTS export finished: .i3d written");
}

TEST_F(ExportPanelTest, I3dBuildResultsAreShownAndLogged) {
    withBlender();
    exportFs25();
    clearConsole();
    draw();
    clickItem("Export/Build .i3d with GIANTS exporter", ui());
    finishTasks();
    // One build gives one console line, the same text that the window shows as its status.
    EXPECT_EQ(consoleLines(), std::vector<std::string>{"GIANTS export finished: .i3d written"});
    EXPECT_TRUE(shows("GIANTS export finished: .i3d written"));
    EXPECT_TRUE(fs::is_regular_file(tmp / "fs" / "barn" / "placeables" / "barn" / "barn.i3d"));

    clearConsole();
    // The first build left barn.i3d behind. Overwriting is allowed here so that the failure seen
    // is the exit code of the process and not a refusal to replace the file.
    app.overwriteExisting = true;
    set("TWK_FAKE_BLENDER_MODE", "exit3");
    settle(ui());
    clickItem("Export/Build .i3d with GIANTS exporter", ui());
    finishTasks();
    const std::vector<std::string> lines = consoleLines();
    // Fatal on purpose: without a line, lines[0] below would read past the end of the vector.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "GIANTS export failed: process exited with code 3");
    EXPECT_EQ(s.fs25Status, lines[0]);
}

TEST_F(ExportPanelTest, WithoutBlenderTheBuildButtonIsDisabledAndSaysWhy) {
    // The model is exported first, so the missing Blender is the reason left for the button to be
    // disabled.
    exportFs25();
    draw();
    const ta::ItemRecord* build = item("Build .i3d with GIANTS exporter");
    ASSERT_NE(build, nullptr);
    EXPECT_TRUE(build->disabled);
    clearConsole();
    clickItem("Export/Build .i3d with GIANTS exporter", ui());
    draw(3);
    EXPECT_FALSE(s.i3dTask.held());
    EXPECT_TRUE(consoleLines().empty());
}

TEST(Fs25Paths, FollowTheKindAndTheOutputFolder) {
    struct Case {
        const char* folder;
        const char* name;
        int kind;
        const char* item;
        const char* xml;
        const char* model;
        const char* i3d;
    };
    // Kind 0 puts the item under placeables and kind 1 under vehicles, while the model stays in
    // the output folder itself. In the third case the folder has no name of its own, so the model
    // is D/out/garage.glb and not D/out/garage/garage.glb.
    const Case cases[] = {
        {"D/out/barn", "barn", 0, "placeables/barn", "D/out/barn/placeables/barn/barn.xml", "D/out/barn/barn.glb",
         "D/out/barn/placeables/barn/barn.i3d"},
        {"D/out/barn", "barn", 1, "vehicles/barn", "D/out/barn/vehicles/barn/barn.xml", "D/out/barn/barn.glb",
         "D/out/barn/vehicles/barn/barn.i3d"},
        {"D/out/", "garage", 0, "placeables/garage", "D/out/placeables/garage/garage.xml", "D/out/garage.glb",
         "D/out/placeables/garage/garage.i3d"},
    };
    for (const Case& c : cases) {
        const Fs25Paths p = fs25PathsFor(c.folder, c.name, c.kind);
        EXPECT_EQ(p.itemFolder, c.item);
        EXPECT_EQ(p.itemXml, fs::path(c.xml));
        EXPECT_EQ(p.model, fs::path(c.model));
        EXPECT_EQ(p.i3d, fs::path(c.i3d));
    }
}

TEST(Fs25Check, TheTextListsInfoThenWarningsThenErrors) {
    twk::Fs25CheckReport report;
    report.info = {"XML parses", "schema ok"};
    report.warnings = {"no FS25 installation found"};
    EXPECT_EQ(fs25CheckText(report), "Check OK\n  XML parses\n  schema ok\n  warning: no FS25 installation found");
    // Adding an error turns the heading to FAILED and keeps the earlier entries. The escape byte
    // in the message comes out as "?", so a node name can't send control sequences to a terminal,
    // while the printable "[31m" stays.
    report.addError("bad \x1b[31mnode");
    EXPECT_EQ(fs25CheckText(report), "Check FAILED\n  XML parses\n  schema ok\n  warning: no FS25 installation "
                                     "found\n  ERROR: bad ?[31mnode");
}

TEST_F(ExportPanelTest, StagingAsksBeforeReplacingAndReportsOtherFailures) {
    exportFs25();
    EXPECT_EQ(s.lastResult.files.size(), 3u);
    const fs::path mods = tmp / "mods";
    // The mod folder has to exist beforehand: staging doesn't create it, as the missing folder
    // further down shows.
    fs::create_directories(mods);
    s.modFolder = mods.string();
    clearConsole();
    draw();
    clickItem("Export/Stage into mod", ui());
    finishTasks();
    const fs::path staged = mods / "placeables" / "barn" / "barn.xml";
    const fs::path exported = tmp / "fs" / "barn" / "placeables" / "barn" / "barn.xml";
    EXPECT_EQ(s.fs25Status, "Staged placeables/barn into " + mods.string());
    EXPECT_EQ(twk::test::readFile(staged), twk::test::readFile(exported));

    // A changed copy: staging asks first; Cancel leaves it and the status alone.
    twk::test::writeFile(staged, twk::test::readFile(exported) + "x");
    settle(ui());
    clickItem("Export/Stage into mod", ui());
    finishTasks();
    // The refused staging has ended by now; the question opens as a popup, which needs these
    // frames to appear.
    draw(2);
    EXPECT_EQ(items().popups, std::vector<std::string>{"Overwrite files?"});
    // The refusal is no failure report: the status is still that of the first staging.
    EXPECT_EQ(s.fs25Status, "Staged placeables/barn into " + mods.string());
    clickItem("Overwrite files?/Cancel", ui());
    draw(2);
    EXPECT_TRUE(items().popups.empty());
    EXPECT_EQ(twk::test::readFile(staged), twk::test::readFile(exported) + "x");

    settle(ui());
    // Cancelling isn't remembered, so the same click asks again, and this time the answer is
    // Replace.
    clickItem("Export/Stage into mod", ui());
    finishTasks();
    draw(2);
    clickItem("Overwrite files?/Replace", ui());
    finishTasks();
    draw(2);
    EXPECT_TRUE(items().popups.empty());
    EXPECT_EQ(s.fs25Status, "Staged placeables/barn into " + mods.string() + " (replaced)");
    // The added "x" is gone, so the file was really rewritten and not just reported as replaced.
    EXPECT_EQ(twk::test::readFile(staged), twk::test::readFile(exported));

    // A missing folder whose name holds the word is a plain failure.
    const fs::path missing = tmp / "overwrite_mods";
    s.modFolder = missing.string();
    settle(ui());
    clickItem("Export/Stage into mod", ui());
    finishTasks();
    draw(2);
    // The question must depend on files being in the way, not on the word "overwrite" turning up
    // somewhere in the error text, as it does here through the path.
    EXPECT_TRUE(items().popups.empty());
    EXPECT_EQ(s.fs25Status.rfind("Stage failed: ", 0), 0u) << s.fs25Status;
    EXPECT_NE(s.fs25Status.find("overwrite_mods"), std::string::npos);
    EXPECT_TRUE(consoleLines().empty()) << "staging is shown, not logged";

    // A trailer's item folder does not exist: both follow-ups are disabled.
    choose("Kind", "Trailer (utility template)");
    // The export was made for kind 0, so there is placeables/barn but no vehicles/barn to check or
    // stage.
    for (const char* label : {"Check XML + i3d", "Stage into mod"}) {
        const ta::ItemRecord* button = item(label);
        ASSERT_NE(button, nullptr) << label;
        EXPECT_TRUE(button->disabled) << label;
    }
}

TEST_F(ExportPanelTest, TheCheckWithoutAnInstallationWarnsAndIsOneConsoleEntry) {
    exportFs25();
    clearConsole();
    draw();
    clickItem("Export/Check XML + i3d", ui());
    finishTasks();
    const std::vector<std::string> lines = consoleLines();
    ASSERT_EQ(lines.size(), 1u);
    // Either verdict is accepted. What the test fixes is the warning line and that the report,
    // several lines long, goes into the console as one entry.
    EXPECT_TRUE(lines[0].rfind("Check OK\n", 0) == 0 || lines[0].rfind("Check FAILED\n", 0) == 0) << lines[0];
    EXPECT_NE(lines[0].find("\n  warning: "), std::string::npos) << lines[0];
    EXPECT_EQ(s.fs25Status, lines[0]);
}

// A check or staging that has not ended, as the window sees it: both buttons
// are disabled, a click starts nothing, and the result shows once it comes.
TEST_F(ExportPanelTest, WhileACheckOrStagingRunsNeitherCanStart) {
    exportFs25();
    const fs::path mods = tmp / "mods";
    fs::create_directories(mods);
    s.modFolder = mods.string();
    clearConsole();
    for (const bool checking : {true, false}) {
        SCOPED_TRACE(checking ? "check" : "staging");
        // A promise stands in for the worker: its future isn't ready until set_value(), so the
        // test decides how long the task runs. Both are made anew in each pass, since a promise
        // can be fulfilled just once.
        std::promise<std::string> check;
        std::promise<Fs25Staging> staging;
        if (checking)
            s.checkTask.hold(check.get_future());
        else
            s.stageTask.hold(staging.get_future());
        draw();
        EXPECT_TRUE(fs25StepRunning(s));
        // Both buttons are checked in both passes, because a running check also blocks staging and
        // the other way round.
        for (const char* label : {"Check XML + i3d", "Stage into mod"}) {
            ASSERT_NE(item(label), nullptr) << label;
            EXPECT_TRUE(item(label)->disabled) << label;
        }
        clickItem("Export/Check XML + i3d", ui());
        clickItem("Export/Stage into mod", ui());
        draw();
        // After the two clicks the task held by the test is still the one running, and the other
        // has not been started.
        EXPECT_EQ(checking, s.checkTask.held());
        EXPECT_EQ(!checking, s.stageTask.held());
        if (checking) {
            check.set_value("Check OK\n  held");
        } else {
            // The result is filled in by hand and nothing is copied, which is why the mod folder
            // must still be empty at the end.
            Fs25Staging r;
            r.itemFolder = "placeables/barn";
            r.modFolder = mods.string();
            r.ok = true;
            staging.set_value(r);
        }
        finishTasks();
        EXPECT_FALSE(item("Stage into mod")->disabled);
    }
    // The console covers both passes: the check left its entry, the staging none.
    EXPECT_EQ(consoleLines(), std::vector<std::string>{"Check OK\n  held"}) << "staging is not logged";
    EXPECT_EQ(s.fs25Status, "Staged placeables/barn into " + mods.string());
    EXPECT_FALSE(fs::exists(mods / "placeables")) << "the clicks started no staging";
}

} // namespace
} // namespace twk::app
