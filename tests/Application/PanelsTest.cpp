/*
 * Exercises the shared panel visibility flags and the saving and reloading of the dock layout. The
 * flag tests reset the shared state, toggle it and compare flags, focus mode and the pending tab.
 * The layout tests push numbered frames through step(), change a dock share through ImGui's
 * settings text and look at what reaches the file in a scratch folder. The frame numbers matter: a
 * save is expected at frames 2 and 90, but none while a panel is hidden or just after a reload.
 */
#include "Application/Panels.h"

#include "platform/AtomicWrite.h"
#include "platform/FileRead.h"
#include "tests/support/ImGuiFixture.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <string>

namespace twk::app {
namespace {

namespace dock = twkui::dock;

class PanelFlags : public ::testing::Test {
protected:
    void SetUp() override { detail::resetPanels(); }
    // Bound when the fixture is built, before SetUp runs, so the tests rely on the reset changing
    // this same object in place.
    PanelVisibility& v = panelVisibility();
};

TEST_F(PanelFlags, FocusModeTwiceRestoresTheEarlierFlagsExactly) {
    v.panel(Panel::Texture) = false;
    v.panel(Panel::Console) = false;
    // A copy, because the toggles change v.panels in place and the last comparison needs the old
    // values.
    const auto before = v.panels;
    toggleFocusMode();
    for (std::size_t i = 0; i < kPanelCount; ++i)
        EXPECT_EQ(v.panels[i], i == static_cast<std::size_t>(Panel::AssetLibrary)) << kPanelTitles[i];
    EXPECT_TRUE(v.focusMode);
    toggleFocusMode();
    EXPECT_EQ(v.panels, before);
    EXPECT_FALSE(v.focusMode);
}

TEST_F(PanelFlags, PanelGroupWithOneMemberShownHidesItThenShowsAll) {
    // Texture is the one member of the right group left shown. That is enough for the first toggle
    // to hide the group; the second shows all four, not just Texture.
    for (Panel p : {Panel::Properties, Panel::Generator, Panel::Export}) v.panel(p) = false;
    togglePanelGroup(PanelGroup::Right);
    for (Panel p : {Panel::Properties, Panel::Generator, Panel::Texture, Panel::Export}) EXPECT_FALSE(v.panel(p));
    EXPECT_TRUE(v.panel(Panel::Hierarchy));
    togglePanelGroup(PanelGroup::Right);
    for (Panel p : {Panel::Properties, Panel::Generator, Panel::Texture, Panel::Export}) EXPECT_TRUE(v.panel(p));
}

TEST_F(PanelFlags, PanelGroupInFocusModeEndsItWithoutRestoring) {
    toggleFocusMode();
    // Focus mode has hidden Hierarchy, so this toggle shows it. Properties stays hidden because
    // the flags from before focus mode are not put back.
    togglePanelGroup(PanelGroup::Left);
    EXPECT_FALSE(v.focusMode);
    EXPECT_TRUE(v.panel(Panel::Hierarchy));
    EXPECT_FALSE(v.panel(Panel::Properties));
    EXPECT_TRUE(v.panel(Panel::AssetLibrary));
    // The bottom group holds the Asset Library: shown, so the toggle hides all four.
    togglePanelGroup(PanelGroup::Bottom);
    EXPECT_FALSE(v.panel(Panel::AssetLibrary) || v.panel(Panel::Console));
}

TEST_F(PanelFlags, FocusPanelLeavesStartPageModeForViewportAndNodeEditorOnly) {
    layoutState().startPage = true;
    toggleFocusMode();
    focusPanel("Account");
    EXPECT_TRUE(layoutState().startPage);
    EXPECT_TRUE(v.tab(Tab::Account));
    EXPECT_EQ(twkui::dock::tabRule().pending, "Account");
    EXPECT_EQ(twkui::dock::tabRule().countdown, 0);
    focusPanel("Viewport");
    EXPECT_FALSE(layoutState().startPage);
    EXPECT_FALSE(v.focusMode);
    EXPECT_TRUE(v.panel(Panel::Hierarchy));
    // Leaving the start page gives the pending tab a countdown of 4, where Account, which stayed
    // on it, got 0.
    EXPECT_EQ(twkui::dock::tabRule().countdown, 4);
    focusPanel("Nothing");
    EXPECT_EQ(twkui::dock::tabRule().pending, "Nothing");
}

// Layout upkeep over real Dear ImGui frames, with the dock layer's settings
// going to a layout file in a scratch folder.
class LayoutUpkeep : public twk::test::ImGuiFixture {
protected:
    void SetUp() override {
        ImGuiFixture::SetUp();
        detail::resetPanels();
        dock::detail::reset();
        dock::installSettingsHandler();
        bindDockFlags();
        buildDefaultDockLayout();
        layoutState().path = dir / "layout_v8.ini";
    }

    // One frame as the loop runs it: reload or count, then the upkeep.
    void step(int n) {
        // Runs outside the ImGui frame. A reload requested by one frame's upkeep is carried out in
        // the next step, which is why the test below needs both frames 58 and 59.
        layoutFrameStart();
        frame([&] {
            layoutUpkeep(n);
            dock::beginSpace(ImVec2(0.0f, 20.0f), ImVec2(1680.0f, 940.0f));
        });
    }

    std::string file() {
        std::string bytes, error;
        twk::platform::readRegularFile(layoutState().path, 1u << 20, bytes, error);
        return bytes;
    }

    // Changes the left fraction as a splitter drag would.
    static void setLeft(const char* value) {
        std::size_t size = 0;
        std::string text = ImGui::SaveIniSettingsToMemory(&size);
        // "Left=" is five characters and its number six, as in "0.1700", so value must also be six
        // characters long or the text after it is damaged.
        const auto at = text.find("Left=");
        text.replace(at + 5, 6, value);
        ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
    }

    twk::test::ScratchDir dir;
};

TEST_F(LayoutUpkeep, FocusModeReturningPanelReloadsAndTheNextEightFramesSaveNothing) {
    for (int n = 0; n <= 2; ++n) step(n);
    ASSERT_NE(file().find("Left=0.1700"), std::string::npos) << "frame 2 saves";

    PanelVisibility& v = panelVisibility();
    v.panel(Panel::Console) = false;
    setLeft("0.3000");
    for (int n = 3; n <= 57; ++n) step(n);
    EXPECT_NE(file().find("Left=0.1700"), std::string::npos) << "nothing is saved while a panel is hidden";

    v.panel(Panel::Console) = true;
    step(58);
    EXPECT_TRUE(layoutState().reloadPending);
    // The unsaved 0.3000 is dropped here in favour of the 0.1700 that frame 2 wrote.
    step(59);
    EXPECT_EQ(layoutState().framesSinceLoad, 1);
    EXPECT_FLOAT_EQ(dock::fractions().left, 0.17f) << "the reload puts the saved layout back";
    EXPECT_EQ(dock::windowRegion("Console"), dock::Region::Bottom);

    setLeft("0.2500");
    // The count was 1 after frame 59, so frame 66 brings it to 8 and the file must still be the
    // old one.
    for (int n = 60; n <= 66; ++n) step(n); // frame 60 is within 8 frames of the load
    EXPECT_NE(file().find("Left=0.1700"), std::string::npos);
    for (int n = 67; n <= 90; ++n) step(n);
    EXPECT_NE(file().find("Left=0.2500"), std::string::npos) << "frame 90 saves";
}

TEST_F(LayoutUpkeep, SaveIfChangedWritesOnlyAChangedTextAndRetriesAfterAFailure) {
    LayoutState& layout = layoutState();
    EXPECT_TRUE(saveLayoutIfChanged("a"));
    EXPECT_FALSE(saveLayoutIfChanged("a"));
    EXPECT_EQ(file(), "a");

    layout.path = dir / "missing" / "layout_v8.ini";
    // The parent folder does not exist, so the write fails. lastWritten keeps "a", which is what
    // makes the same "b" count as changed on the next try.
    EXPECT_FALSE(saveLayoutIfChanged("b"));
    EXPECT_EQ(layout.lastWritten, "a");
    std::filesystem::create_directory(dir / "missing");
    EXPECT_TRUE(saveLayoutIfChanged("b"));
    EXPECT_EQ(file(), "b");

    layout.path.clear();
    EXPECT_FALSE(saveLayoutIfChanged("c"));
}

TEST_F(LayoutUpkeep, LoadLayoutFileKeepsTheTextAndThePlaces) {
    std::filesystem::path appData = dir / "appdata";
    step(0);
    size_t size = 0;
    std::string text = ImGui::SaveIniSettingsToMemory(&size);
    text.replace(text.find("Left=0.1700"), 11, "Left=0.4000");
    std::filesystem::create_directories(appData / "Tarnwick");
    {
        std::string error;
        ASSERT_TRUE(twk::platform::writeFileReplacing(appData / "Tarnwick" / "layout_v8.ini", text, error));
    }
    // Puts the default shares back, so a left share of 0.4 afterwards can come only from the file.
    dock::resetLayout(0.17f, 0.24f, 0.26f);
    loadLayoutFile(appData);
    EXPECT_EQ(layoutState().path, appData / "Tarnwick" / "layout_v8.ini");
    EXPECT_EQ(layoutState().text, text);
    // Taking the loaded text as last written means an unchanged layout is not written straight
    // back.
    EXPECT_EQ(layoutState().lastWritten, text);
    EXPECT_TRUE(dock::layoutLoaded());
    EXPECT_FLOAT_EQ(dock::fractions().left, 0.4f);
    EXPECT_EQ(dock::windowRegion("Hierarchy"), dock::Region::Left);

    detail::resetPanels();
    // Without an application data folder the path ends up empty, and an empty path makes
    // saveLayoutIfChanged return false.
    loadLayoutFile({});
    EXPECT_TRUE(layoutState().path.empty());
}

} // namespace
} // namespace twk::app
