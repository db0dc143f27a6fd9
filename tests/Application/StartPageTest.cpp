// The Start tab's recent projects and the welcome window over a real
// settings.json in a scratch application-data folder: missing projects hidden
// but kept, two projects of one name apart that each open their own file, a
// recent file that fails to open and leaves the Start tab, the welcome
// decision, and what closing the window writes.

#include "Application/OnlineTasks.h"
#include "Application/Panels.h"
#include "Application/ProjectDocument.h"
#include "Application/StartPage.h"
#include "Application/Widgets/Dock.h"
#include "core/Building.h"
#include "io/ProjectFile.h"
#include "io/Settings.h"

#include "tests/support/FakeZenity.h"
#include "tests/support/Files.h"
#include "tests/support/ImGuiFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace twk::app {
namespace {

namespace fs = std::filesystem;

class StartPage : public twk::test::ImGuiFixture {
protected:
    void SetUp() override {
        ImGuiFixture::SetUp();
        detail::resetOnline();
        detail::resetWelcome();
        twkui::dock::detail::reset();
        detail::resetPanels();
        detail::resetProjectDocument();
        fs::create_directories(dir.path() / "appdata" / "Tarnwick");
    }
    void TearDown() override {
        detail::resetOnline();
        detail::resetWelcome();
        appSettings() = twk::AppSettings{};
        detail::resetProjectDocument();
        ImGuiFixture::TearDown();
    }

    fs::path settingsFile() const { return dir.path() / "appdata" / "Tarnwick" / "settings.json"; }
    void writeSettings(const std::string& text) const { std::ofstream(settingsFile()) << text; }
    std::string settingsText() const {
        std::ifstream in(settingsFile());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A valid project of the building preset `preset` at `relative`.
    std::string writeProject(const std::string& relative, const char* preset) const {
        const fs::path p = dir.path() / relative;
        fs::create_directories(p.parent_path());
        twk::Project project;
        bool ok = false;
        project.building = twk::buildingSpecForPreset(preset, ok);
        EXPECT_TRUE(ok) << preset;
        project.parts = twk::buildingParts(project.building);
        std::string error;
        EXPECT_TRUE(twk::saveProject(p.string(), project, error)) << error;
        return p.string();
    }
    bool shows(const char* window, const std::string& text) const {
        const std::vector<std::string> t = texts(window);
        return std::find(t.begin(), t.end(), text) != t.end();
    }

    twk::test::ScratchDir dir{"twk-start-"};
    twk::test::ScopedEnv appData{"APPDATA", (dir.path() / "appdata").c_str()};
    std::unique_ptr<AppState> app = std::make_unique<AppState>();
};

TEST_F(StartPage, RecentProjectsShowOnlyWhatExists) {
    const std::string missing = (dir.path() / "missing.twkproj").string();
    const std::string a = writeProject("a.twkproj", "garage");
    const std::string ba = writeProject("b/a.twkproj", "shed");
    const std::string stored = "{\"recent\": [\"" + missing + "\", \"" + a + "\", \"" + ba + "\"]}";
    writeSettings(stored);
    appSettings() = twk::loadAppSettings();
    panelVisibility().tab(Tab::Start) = true;
    // As wide as the centre region holds it: a narrower one cuts the folders.
    const Draw draw = [this] {
        ImGui::SetNextWindowSize(ImVec2(1000.0f, 600.0f), ImGuiCond_FirstUseEver);
        startPanel(*app);
    };
    settle(draw); // the window and its table settle their sizes, so an item stays where it was drawn

    std::vector<const twkui::testaid::ItemRecord*> named;
    for (const twkui::testaid::ItemRecord& item : items().items)
        if (item.window == "Start" && item.label == "a") named.push_back(&item);
    ASSERT_EQ(named.size(), 2u);
    EXPECT_NE(named[0]->rect[1], named[1]->rect[1]);
    EXPECT_TRUE(shows("Start", dir.path().string()));
    EXPECT_TRUE(shows("Start", (dir.path() / "b").string()));
    EXPECT_FALSE(shows("Start", "No recent projects yet."));
    const std::vector<RecentItem> recent = recentProjectItems(appSettings().recent);
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].path, a);
    EXPECT_EQ(recent[1].path, ba);
    EXPECT_EQ(settingsText(), stored); // the missing entry is kept

    // The two share a label but not an identity: the second answers its own click.
    const twkui::testaid::Rect second = named[1]->rect;
    click(second[0] + second[2] / 2.0f, second[1] + second[3] / 2.0f, draw);
    ASSERT_TRUE(twk::test::waitUntil([this] { return pollProjectOpen(*app); })) << "the open is read on a task";
    EXPECT_EQ(projectDocument().path, ba);
    EXPECT_EQ(app->spec.preset, "shed");

    fs::remove(a);
    fs::remove(ba);
    frame(draw);
    EXPECT_TRUE(shows("Start", "No recent projects yet."));
}

// The open ends on a later frame: only one that succeeded brings the Viewport forward
// and ends start-page mode; a file that is not a project leaves the Start tab in front.
TEST_F(StartPage, OnlyARecentProjectThatOpensLeavesTheStartTab) {
    twk::test::FakeZenity zenity; // the failure's error box
    const std::string broken = (dir.path() / "hello.twkproj").string();
    twk::test::writeFile(broken, std::string("hello"));
    const std::string good = writeProject("good.twkproj", "shed");
    writeSettings("{\"recent\": [\"" + broken + "\", \"" + good + "\"]}");
    appSettings() = twk::loadAppSettings();
    panelVisibility().tab(Tab::Start) = true;
    layoutState().startPage = true;
    const Draw draw = [this] {
        ImGui::SetNextWindowSize(ImVec2(1000.0f, 600.0f), ImGuiCond_FirstUseEver);
        startPanel(*app);
    };
    settle(draw);
    const auto clickRecent = [&](const char* label) {
        const auto item = std::find_if(items().items.begin(), items().items.end(),
                                       [label](const auto& i) { return i.window == "Start" && i.label == label; });
        ASSERT_NE(item, items().items.end()) << label;
        const twkui::testaid::Rect r = item->rect;
        click(r[0] + r[2] / 2.0f, r[1] + r[3] / 2.0f, draw);
        ASSERT_TRUE(twk::test::waitUntil([this] { return pollProjectOpen(*app); })) << label;
    };

    clickRecent("hello");
    EXPECT_EQ(projectDocument().path, "");
    EXPECT_TRUE(panelVisibility().tab(Tab::Start));
    EXPECT_TRUE(layoutState().startPage);
    EXPECT_EQ(twkui::dock::tabRule().pending, "");

    clickRecent("good");
    EXPECT_EQ(projectDocument().path, good);
    EXPECT_FALSE(layoutState().startPage);
    EXPECT_EQ(twkui::dock::tabRule().pending, "Viewport");
}

TEST_F(StartPage, WelcomeDecision) {
    struct Case {
        const char* settings; // nullptr: no file
        bool opens;
    };
    const Case cases[] = {
        {nullptr, true},
        {"[]", true},
        {"{\"showWelcome\": \"yes\"}", true},
        {"{\"lastSeenVersion\": \"0.3.9\"}", true},
        {"{\"lastSeenVersion\": 4}", true},
        {"{\"lastSeenVersion\": \"0.4.0\"}", false},
        {"{\"showWelcome\": false}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings ? c.settings : "no file");
        fs::remove(settingsFile());
        if (c.settings) writeSettings(c.settings);
        detail::resetWelcome();
        panelVisibility().window(WindowFlag::WhatsNew) = false;
        EXPECT_EQ(welcomeShouldOpen(twk::loadSettingsJson()), c.opens);
        frame([] { welcomeWindow(); });
        EXPECT_EQ(panelVisibility().window(WindowFlag::WhatsNew), c.opens);
    }
}

TEST_F(StartPage, ClosingRecordsTheVersionAndKeepsTheRest) {
    writeSettings("{\"theme\": \"dark\", \"recent\": [\"/x/p.twkproj\"], \"lastSeenVersion\": \"0.3.9\"}");
    const Draw draw = [] { welcomeWindow(); };
    frame(draw);
    frame(draw); // laid out at its size
    ASSERT_TRUE(panelVisibility().window(WindowFlag::WhatsNew));
    EXPECT_TRUE(shows("Welcome to Tarnwick", "Version 0.4.0"));
    const twkui::testaid::WindowRecord* window = nullptr;
    for (const auto& w : items().windows)
        if (w.name == "Welcome to Tarnwick") window = &w;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->rect[2], 560.0f);
    clickItem("Welcome to Tarnwick/Show this when a new version starts", draw);
    clickItem("Welcome to Tarnwick/Get started", draw);
    EXPECT_FALSE(panelVisibility().window(WindowFlag::WhatsNew));

    const twk::JsonValue stored = twk::loadSettingsJson();
    EXPECT_EQ(stored.getString("lastSeenVersion"), "0.4.0");
    const twk::JsonValue* show = stored.find("showWelcome");
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(show->kind, twk::JsonKind::Bool);
    EXPECT_FALSE(show->boolean);
    EXPECT_EQ(stored.getString("theme"), "dark");
    const twk::JsonValue* recent = stored.find("recent");
    ASSERT_NE(recent, nullptr);
    ASSERT_EQ(recent->items.size(), 1u);
    EXPECT_EQ(recent->items[0].text, "/x/p.twkproj");
}

} // namespace
} // namespace twk::app
