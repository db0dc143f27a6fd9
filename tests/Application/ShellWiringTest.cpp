// The bodies the shell binds to the tool panels' hooks: a logging fake opener
// in place of xdg-open, a recording native hook behind the file-dialog service,
// a scratch settings folder.

#include "Application/AppState.h"
#include "Application/ConsoleLog.h"
#include "Application/Panels.h"
#include "Application/ShellWiring.h"
#include "Application/Toasts.h"
#include "Editor/FileDialogService.h"
#include "core/Json.h"
#include "io/Settings.h"
#include "tests/support/Files.h"
#include "tests/support/ImGuiFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Wait.h"

#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using twk::test::readFile;
using twk::test::ScopedEnv;
using twk::test::ScratchDir;
using twk::test::waitUntil;
using twk::test::writeFile;

// A stand-in for xdg-open that appends its one argument to a log.
struct FakeOpener {
    // The folder has to be declared first, because the paths and the variable after it are built
    // from it in declaration order. Destruction runs the other way, so the variable goes before
    // the folder does.
    ScratchDir dir{"twk_opener_"};
    fs::path log = dir.path() / "opened.log";
    fs::path script = dir.path() / "opener.sh";
    ScopedEnv env{"TWK_OPENER", (dir.path() / "opener.sh").string()};

    FakeOpener() {
        // The format '%s\n' writes the argument unchanged, even with a leading dash or backslashes
        // in it, and >> keeps the targets of successive runs in order.
        writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
        ::chmod(script.c_str(), 0755);
    }
    std::vector<std::string> opened() const {
        // The log does not exist until the script has run once, so a missing file counts as no
        // targets.
        return fs::exists(log) ? twk::test::lines(readFile(log)) : std::vector<std::string>{};
    }
    // Waits until `count` targets were logged.
    std::vector<std::string> waitFor(std::size_t count) const {
        // A count above the expected one also ends the wait. The caller's comparison of the whole
        // list then shows the surplus target.
        EXPECT_TRUE(waitUntil([&] { return opened().size() >= count; })) << "the opener never ran";
        return opened();
    }
};

// The native hook records every request; `answer` empty means cancel.
struct DialogRecorder {
    std::vector<twkui::DialogRequest> requests;
    std::string answer;
    DialogRecorder() {
        // The hook holds this object's address, so it must not outlive the recorder. A request is
        // copied before the answer is looked at, which keeps cancelled ones in the list too.
        twkui::setNativeFileDialog([this](const twkui::DialogRequest& r, std::string& path) {
            requests.push_back(r);
            if (answer.empty()) return false;
            path = answer;
            return true;
        });
        twkui::setInAppFileDialog(false);
    }
    ~DialogRecorder() {
        // The hook is replaced while the members it writes to still exist, and the in-app dialog
        // goes back on for the tests that follow.
        twkui::setNativeFileDialog({});
        twkui::setInAppFileDialog(true);
    }
};

// Flattens a request to kind|title|filter|start|name so that a list of them can be compared at
// once. A field that was left empty shows as nothing between two bars. The kind is used as an
// index, so the table has to follow the enum's order and needs an entry for a kind that is added.
std::string describe(const twkui::DialogRequest& r) {
    static constexpr const char* kKinds[] = {"open", "save", "folder"};
    return std::string(kKinds[static_cast<int>(r.kind)]) + "|" + r.title + "|" + r.filter + "|" + r.startFolder + "|" +
           r.defaultName;
}

TEST(ShellWiring, RevealPathOpensAFolderItselfAndAnythingElseAsItsAbsoluteParent) {
    FakeOpener opener;
    ScratchDir work;
    const fs::path folder = work.path() / "models";
    fs::create_directories(folder);
    writeFile(folder / "cube.obj", "v 0 0 0\n");

    twk::app::revealPath(folder.string());
    // Waiting after each call keeps the log in call order, since the opener runs in a process of
    // its own and two runs at once could finish either way round.
    opener.waitFor(1);
    twk::app::revealPath((folder / "cube.obj").string());
    opener.waitFor(2);
    // A path that does not exist is treated like a file: its parent folder is opened.
    twk::app::revealPath((folder / "missing.obj").string());
    opener.waitFor(3);
    // A relative path beginning with '-' reaches the opener as an absolute one.
    const fs::path before = fs::current_path();
    // From this folder "-x/y" means work/-x/y. That is no folder, so its parent work/-x is
    // expected. The old working directory returns right after the call, so the path has to be
    // resolved before revealPath comes back.
    fs::current_path(work.path());
    twk::app::revealPath("-x/y");
    fs::current_path(before);
    EXPECT_THAT(opener.waitFor(4),
                ElementsAre(folder.string(), folder.string(), folder.string(), (work.path() / "-x").string()));
}

TEST(ShellWiring, DialogRequestsCarryTheirKindsTitlesFiltersAndNamesAndCancelCallsNothing) {
    DialogRecorder dialogs;
    int called = 0;
    // One counter serves all the callbacks. It has to stay at 0 while the recorder's answer is
    // empty, which stands for cancel.
    const auto count = [&called](const std::string&) { ++called; };
    twk::app::graphFileDialog(true, "/g/hall.twkgraph", count);
    twk::app::graphFileDialog(false, "/g/hall.twkgraph", count);
    twk::app::chooseAssetFolder("/assets", count);
    twk::app::chooseShareSource(true, "/share", count);
    twk::app::chooseShareSource(false, "/share/a.zip", count);
    twk::app::saveExtensionsManifest("{}");
    std::vector<std::string> seen;
    for (const twkui::DialogRequest& r : dialogs.requests) seen.push_back(describe(r));
    // The start place is handed on as given, so a file path such as /g/hall.twkgraph stays whole.
    // The request for a folder to share carries the zip filters as well, while the one for assets
    // has none.
    EXPECT_THAT(seen, ElementsAre("save|Save node graph|Node graphs{.twkgraph},All files{.*}|/g/hall.twkgraph|",
                                  "open|Open node graph|Node graphs{.twkgraph},All files{.*}|/g/hall.twkgraph|",
                                  "folder|Choose a folder of assets||/assets|",
                                  "folder|Choose the folder to share|Zip files{.zip},All files{.*}|/share|",
                                  "open|Choose a zip to share|Zip files{.zip},All files{.*}|/share/a.zip|",
                                  "save|Save extensions manifest|JSON{.json}||extensions_manifest.json"));
    EXPECT_EQ(called, 0);

    // With an answer set the hook reports success, and the same callback has to run exactly once.
    dialogs.answer = "/g/picked.twkgraph";
    twk::app::graphFileDialog(false, "", count);
    EXPECT_EQ(called, 1);
}

TEST(ShellWiring, TheManifestIsWrittenWholeOrReportedAndAnOldFileKeepsItsBytes) {
    ScratchDir dir;
    twk::app::clearConsole();
    const fs::path good = dir.path() / "m.json";
    // The folder "no" is not created, so this write has to fail, and the writer may not make the
    // folder itself.
    const fs::path missing = dir.path() / "no" / "m.json";
    EXPECT_TRUE(twk::app::writeExtensionsManifest("{\"schema\": 1}", good.string()));
    EXPECT_EQ(readFile(good), "{\"schema\": 1}");
    EXPECT_FALSE(twk::app::writeExtensionsManifest("{}", missing.string()));
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_THAT(twk::app::consoleLines(), ElementsAre("Saved " + good.string(), "Could not write " + missing.string()));

    // Over a read-only file, as a user without root's rights: run as root, the
    // write happens in a child that became "nobody".
    const fs::path locked = dir.path() / "locked.json";
    writeFile(locked, "old");
    ::chmod(locked.c_str(), 0444);
    // Folds the result and the console check into one bool, because the child process can hand
    // back no more than an exit code. The console is cleared first so that exactly one line is
    // expected.
    const auto attempt = [&locked] {
        twk::app::clearConsole();
        const bool written = twk::app::writeExtensionsManifest("{\"new\": true}", locked.string());
        const std::vector<std::string> lines = twk::app::consoleLines();
        return !written && lines.size() == 1 && lines[0] == "Could not write " + locked.string();
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(attempt());
    } else {
        ::chmod(dir.path().c_str(), 0777);
        // The file belongs to the child's user and the folder is open to everyone, so the file's
        // read-only mode is what has to stop the write. A writer that swapped in a new file would
        // succeed here and fail the test.
        ASSERT_EQ(::chown(locked.c_str(), 65534, 65534), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The rights are given up in a child because the test process could not take them back.
        // The child leaves through _exit, so it runs neither the remaining tests nor the
        // destructors that belong to the parent.
        if (child == 0) {
            // The order matters: groups first, then the group id, the user id last. Once the user
            // id is no longer root, the process may not change its groups.
            const bool dropped = ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
                                 ::setresuid(65534, 65534, 65534) == 0;
            ::_exit(!dropped ? 2 : attempt() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child ended by a signal has no exit code, so this is settled before the code is read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: written or logged otherwise, 2: could not become nobody";
    }
    EXPECT_EQ(readFile(locked), "old");
}

TEST(ShellWiring, SavingTheSwitchesKeepsOtherSettingsAndSendsTheNextRequestToTheNativeDialog) {
    ScratchDir dir;
    // Without APPDATA the settings folder comes from XDG_CONFIG_HOME, which puts the file at
    // Tarnwick/settings.json inside the scratch folder.
    ScopedEnv appData("APPDATA", nullptr);
    ScopedEnv config("XDG_CONFIG_HOME", dir.str());
    const fs::path settings = dir.path() / "Tarnwick" / "settings.json";
    fs::create_directories(settings.parent_path());
    // Neither key has to do with the extension switches, so both must still be there after the
    // save.
    writeFile(settings, "{\"checkUpdates\": false, \"showStart\": false}");

    // The in-app dialog starts on, so the later request can only reach the native hook if the
    // toggle has turned it off.
    twkui::setInAppFileDialog(true);
    std::vector<std::string> asked;
    twkui::setNativeFileDialog([&asked](const twkui::DialogRequest& r, std::string&) {
        asked.push_back(r.title);
        return false;
    });
    twk::ExtensionRegistry registry(twk::kRegistryImguiVersionNum);
    ASSERT_TRUE(registry.setEnabled("imguifiledialog", false));
    twk::app::extensionsHooks(registry).onToggled();

    twk::JsonValue json;
    std::string error;
    ASSERT_TRUE(twk::parseJson(readFile(settings), json, error)) << error;
    ASSERT_NE(json.find("extensions"), nullptr);
    ASSERT_NE(json.find("extensions")->find("imguifiledialog"), nullptr);
    EXPECT_EQ(json.find("extensions")->find("imguifiledialog")->boolean, false);
    ASSERT_NE(json.find("checkUpdates"), nullptr);
    EXPECT_EQ(json.find("checkUpdates")->boolean, false);
    ASSERT_NE(json.find("showStart"), nullptr);

    twk::app::chooseAssetFolder("", [](const std::string&) {});
    EXPECT_THAT(asked, ElementsAre("Choose a folder of assets"));
    // The hook refers to the local list, so it is taken out before that list goes.
    twkui::setNativeFileDialog({});
    twkui::setInAppFileDialog(true);
}

// ---- With a Dear ImGui frame (toasts, the node editor, focus) ----

class ShellWiringFrames : public twk::test::ImGuiFixture {
protected:
    // Panels, toasts and console lines are shared by the whole program and would carry over from
    // one test to the next. The frame is opened last, since it needs the fixture's context, and
    // stays open for the test body.
    void SetUp() override {
        ImGuiFixture::SetUp();
        twk::app::detail::resetPanels();
        twk::app::detail::resetToasts();
        twk::app::clearConsole();
        ImGui::NewFrame();
    }
    void TearDown() override {
        // Closes the frame that SetUp opened. Tasks are stopped before the panels are reset, so
        // that none is still working on state that is being cleared, and the context goes last.
        ImGui::EndFrame();
        // What a test left running (the viewport's upload of a browsed model) ends
        // here as at the quit, not while the program's statics go.
        twkui::stopAllTasks();
        twk::app::detail::resetPanels();
        twk::app::detail::resetToasts();
        ImGuiFixture::TearDown();
    }
};

TEST_F(ShellWiringFrames, AGraphFileThatCannotBeOpenedIsReportedAndTheEditorKeepsItsGraph) {
    ScratchDir dir;
    const fs::path empty = dir.path() / "empty.twkgraph";
    writeFile(empty, "");
    twk::NodeEditorPanel panel(twk::NodeEditorPanel::Hooks{});
    const std::size_t nodes = panel.model().graph.nodes.size();
    // A new editor already holds nodes. Without that, the equal count at the end would say nothing
    // about the graph being kept.
    ASSERT_GT(nodes, 0u);

    twk::app::openGraphInEditor(panel, empty.string());
    EXPECT_TRUE(twk::app::consoleLines().empty()) << "the file is read on a task";
    // The task only reads. Its result is taken over by this poll on the test's thread, and that is
    // when the console line and the toast appear.
    ASSERT_TRUE(twk::test::waitUntil([&] { return panel.model().pollRead(); }));
    EXPECT_THAT(twk::app::consoleLines(), ElementsAre("Could not open the graph: the file is empty"));
    ASSERT_EQ(twk::app::toasts().size(), 1u);
    const twk::app::Toast& t = twk::app::toasts()[0];
    EXPECT_EQ(t.title, "Could not open the file");
    EXPECT_EQ(t.message, "the file is empty");
    EXPECT_FLOAT_EQ(t.colour.x, 1.0f);
    EXPECT_FLOAT_EQ(t.colour.y, 92.0f / 255.0f);
    EXPECT_FLOAT_EQ(t.colour.z, 92.0f / 255.0f);
    EXPECT_EQ(t.duration, 8.0);
    EXPECT_FALSE(t.sticky);
    EXPECT_TRUE(t.actionLabel.empty());
    EXPECT_EQ(panel.model().graph.nodes.size(), nodes);
    // A failed open asks for no tab to be brought forward.
    EXPECT_TRUE(twkui::dock::tabRule().pending.empty());
}

TEST_F(ShellWiringFrames, AGraphResultKeepsTheFocusAndABrowsedModelBringsTheViewport) {
    twk::app::AppState& app = twk::app::appState();
    twk::Mesh cube;
    cube.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    cube.indices = {0, 1, 2};
    // An index into the old scene is set first, so that its change to -1 shows the selection being
    // dropped along with the meshes it pointed into.
    app.selection = 0;
    twk::app::showGraphResult(app, {cube});
    EXPECT_TRUE(app.showingGraphResult);
    EXPECT_EQ(app.selection, -1);
    EXPECT_TRUE(twkui::dock::tabRule().pending.empty());

    // The start page is switched on so that the call has something to close.
    twk::app::layoutState().startPage = true;
    twk::app::showMeshesInViewport(app, {cube, cube}, "cube.obj");
    EXPECT_EQ(twkui::dock::tabRule().pending, "Viewport");
    EXPECT_FALSE(twk::app::layoutState().startPage);
    EXPECT_THAT(twk::app::consoleLines(), ElementsAre("Showing graph result in viewport (1 meshes)",
                                                      "Showing cube.obj in the viewport (2 meshes)"));
}

TEST_F(ShellWiringFrames, ShareLinksPassTheLinkRuleAndTheAccountHookShowsItsTab) {
    FakeOpener opener;
    EXPECT_FALSE(twk::app::openShareLink("https://evil.example/"));
    // In a URL the text before the @ is user information and the host is what follows. The link
    // therefore has to be refused although it begins with the accepted name.
    EXPECT_FALSE(twk::app::openShareLink("https://id.tarnwick.invalid@evil.example/"));
    const twkui::ShareAssetPanel::Hooks hooks = twk::app::shareAssetHooks();
    hooks.openUrl("https://id.tarnwick.invalid/my-assets");
    // The list must hold this one link alone, so a refused link that still reached the opener
    // would show up as an extra entry.
    EXPECT_THAT(opener.waitFor(1), ElementsAre("https://id.tarnwick.invalid/my-assets"));

    // The tab is hidden first: the hook has to make it visible as well as ask for it to come to
    // the front.
    twk::app::panelVisibility().tab(twk::app::Tab::Account) = false;
    hooks.openAccount();
    EXPECT_TRUE(twk::app::panelVisibility().tab(twk::app::Tab::Account));
    EXPECT_EQ(twkui::dock::tabRule().pending, "Account");
}

} // namespace
