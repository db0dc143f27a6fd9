#include "Application/Widgets/Dock.h"

#include "tests/support/ImGuiFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace twkui::dock {
namespace {

// Three docked windows and their flags over a 1000 x 600 work area at (0, 20).
class Dock : public twk::test::ImGuiFixture {
protected:
    void SetUp() override {
        ImGuiFixture::SetUp();
        detail::reset();
        installSettingsHandler();
        bindOpenFlag("A", &a);
        bindOpenFlag("B", &b);
        bindOpenFlag("C", &c);
        bindOpenFlag("D", &d);
        resetLayout(0.2f, 0.25f, 0.3f);
        dockWindow("A", Region::Left);
        dockWindow("B", Region::Centre);
        dockWindow("C", Region::Centre);
        dockWindow("D", Region::Bottom);
    }

    Draw ui() {
        return [this] {
            beginSpace(ImVec2(0.0f, 20.0f), ImVec2(1000.0f, 600.0f));
            for (const char* title : {"A", "B", "C", "D"}) {
                if (begin(title, nullptr)) {
                    drawn += title;
                    ImGui::Button(("in " + std::string(title)).c_str());
                }
                end();
            }
        };
    }
    void draw() {
        drawn.clear();
        frame(ui());
    }
    RegionView view(Region r) {
        for (const RegionView& v : regionViews())
            if (v.region == r) return v;
        return {};
    }
    std::string settingsText() {
        std::size_t size = 0;
        return ImGui::SaveIniSettingsToMemory(&size);
    }

    bool a = true, b = true, c = true, d = true;
    std::string drawn;
};

TEST_F(Dock, RegionsTileTheWorkAreaAndHiddenOnesGiveTheirSpaceToTheCentre) {
    draw();
    EXPECT_EQ(view(Region::Left).rect, (testaid::Rect{0, 20, 200, 600}));
    EXPECT_EQ(view(Region::Right).rect[2], 0.0f) << "no member: collapsed";
    EXPECT_TRUE(view(Region::Right).collapsed);
    EXPECT_EQ(view(Region::Centre).rect, (testaid::Rect{200, 20, 800, 420}));
    EXPECT_EQ(view(Region::Bottom).rect, (testaid::Rect{200, 440, 800, 180}));
    EXPECT_EQ(drawn, "ABD") << "the first shown member is selected";

    a = false;
    d = false;
    draw();
    EXPECT_TRUE(view(Region::Left).collapsed && view(Region::Bottom).collapsed);
    EXPECT_EQ(view(Region::Centre).rect, (testaid::Rect{0, 20, 1000, 600}));
    EXPECT_EQ(drawn, "B");
}

TEST_F(Dock, TabsSelectByClickAndByFocus) {
    draw();
    draw(); // a new tab bar lays its tabs out on its second frame
    ASSERT_EQ(view(Region::Centre).tabs.size(), 2u);
    clickItem("Centre/C", ui());
    draw();
    EXPECT_EQ(view(Region::Centre).selected, "C");
    EXPECT_EQ(drawn, "ACD");
    const auto* item = testaid::findItem(items(), "C/in C");
    EXPECT_NE(item, nullptr) << "a docked body's items count for its title";

    focus("B");
    draw();
    EXPECT_EQ(view(Region::Centre).selected, "B");

    c = false;
    b = false;
    draw();
    EXPECT_TRUE(view(Region::Centre).collapsed);
    c = true;
    draw();
    EXPECT_EQ(view(Region::Centre).selected, "C") << "a hidden selection moves to the first shown member";
}

TEST_F(Dock, TheSplitterMovesTheBorderWithinItsLimits) {
    draw();
    draw();

    drag(ImVec2(200.0f, 300.0f), ImVec2(300.0f, 300.0f), 4, ui());
    EXPECT_NEAR(fractions().left, 0.3f, 0.002f);
    draw();
    drag(ImVec2(300.0f, 300.0f), ImVec2(990.0f, 300.0f), 4, ui());
    EXPECT_FLOAT_EQ(fractions().left, 0.8f);
}

TEST_F(Dock, SettingsTextRoundTripsAndIsStable) {
    draw();
    draw();
    clickItem("Centre/C", ui());
    draw();
    const std::string text = settingsText();
    EXPECT_NE(text.find("[TwkDock][Layout]\nVersion=1\nLeft=0.2000\nRight=0.2500\nBottom=0.3000\n\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[TwkDock][C]\nRegion=Centre\nOrder=1\nSelected=1\n\n"), std::string::npos) << text;

    resetLayout(0.5f, 0.5f, 0.5f);
    EXPECT_FALSE(layoutLoaded());
    ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
    EXPECT_TRUE(layoutLoaded());
    draw();
    EXPECT_EQ(settingsText(), text);
    EXPECT_EQ(view(Region::Centre).selected, "C");
}

TEST_F(Dock, SettingsTextThatIsNotOursOrOutOfRange) {
    const std::string odd = "[TwkDock][Layout]\nVersion=1\nLeft=7\nRight=nan\nBottom=0.01\n\n"
                            "[TwkDock][A]\nRegion=Right\nOrder=3\nSelected=1\n\n"
                            "[TwkDock][B]\nRegion=Middle\nOrder=x\n\n";
    ImGui::LoadIniSettingsFromMemory(odd.data(), odd.size());
    ASSERT_TRUE(layoutLoaded());
    EXPECT_FLOAT_EQ(fractions().left, 0.8f);
    EXPECT_FLOAT_EQ(fractions().right, 0.24f) << "an unreadable number gives the default";
    EXPECT_FLOAT_EQ(fractions().bottom, 0.05f);
    EXPECT_EQ(windowRegion("A"), Region::Right);
    EXPECT_EQ(windowRegion("B"), Region::Centre) << "an unknown region names no place: B keeps its own";
    EXPECT_EQ(windowRegion("C"), Region::Centre) << "a window the layout does not name keeps its place";
    EXPECT_EQ(windowRegion("D"), Region::Bottom);

    resetLayout(0.2f, 0.2f, 0.2f);
    const std::string future = "[TwkDock][Layout]\nVersion=2\nLeft=0.3\n\n";
    ImGui::LoadIniSettingsFromMemory(future.data(), future.size());
    EXPECT_FALSE(layoutLoaded());
    const std::string none = "[Window][X]\nPos=1,1\n\n";
    ImGui::LoadIniSettingsFromMemory(none.data(), none.size());
    EXPECT_FALSE(layoutLoaded());
}

TEST_F(Dock, APartialLayoutIsLaidOverThePlacesTheWindowsHave) {
    // Only C, moved to the front of the centre and selected, and A to the bottom.
    const std::string partial = "[TwkDock][Layout]\nVersion=1\nLeft=0.2000\nRight=0.2500\nBottom=0.3000\n\n"
                                "[TwkDock][C]\nRegion=Centre\nOrder=0\nSelected=1\n\n"
                                "[TwkDock][A]\nRegion=Bottom\nOrder=1\nSelected=0\n\n";
    ImGui::LoadIniSettingsFromMemory(partial.data(), partial.size());
    ASSERT_TRUE(layoutLoaded());
    draw();
    draw();
    const auto titles = [this](Region r) {
        std::vector<std::string> out;
        for (const TabView& t : view(r).tabs) out.push_back(t.title);
        return out;
    };
    EXPECT_EQ(titles(Region::Centre), (std::vector<std::string>{"C", "B"})) << "named first, the others after";
    EXPECT_EQ(titles(Region::Bottom), (std::vector<std::string>{"A", "D"}));
    EXPECT_TRUE(view(Region::Left).collapsed);
    EXPECT_EQ(view(Region::Centre).selected, "C");
    const std::string written = settingsText();
    for (const char* title : {"A", "B", "C", "D"})
        EXPECT_NE(written.find("[TwkDock][" + std::string(title) + "]\nRegion="), std::string::npos)
            << "every window's section is written back: " << written;
}

TEST_F(Dock, FloatingWindowsAreKeptInsideTheWorkAreaAfterItChangesAndAfterSettingsAreRead) {
    ImVec2 size(1000.0f, 600.0f);
    const Draw floating = [&] {
        beginSpace(ImVec2(0.0f, 20.0f), size);
        if (begin("F", nullptr)) ImGui::TextUnformatted("far");
        end();
    };
    const auto rect = [] {
        const ImGuiWindow* w = ImGui::FindWindowByName("F");
        return w ? ImRect(w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y)) : ImRect();
    };
    const auto inside = [&rect](ImVec2 s) {
        const ImRect r = rect();
        return r.Min.x >= 0.0f && r.Min.y >= 20.0f && r.Max.x <= s.x && r.Max.y <= 20.0f + s.y;
    };
    // Settings far off and larger than the work area, read before the window exists.
    const std::string far = "[Window][F]\nPos=30000,-30000\nSize=2000,300\nCollapsed=0\n\n";
    ImGui::LoadIniSettingsFromMemory(far.data(), far.size());
    frame(floating);
    EXPECT_TRUE(inside(size)) << rect().Min.x << "," << rect().Min.y << " " << rect().GetWidth();
    EXPECT_FLOAT_EQ(rect().GetWidth(), 1000.0f) << "made as wide as the work area";

    size = ImVec2(400.0f, 200.0f);
    frame(floating);
    EXPECT_TRUE(inside(size)) << "a smaller work area pulls it in";
    size = ImVec2(1000.0f, 600.0f);
    frame(floating);
    ImGui::SetWindowPos("F", ImVec2(900.0f, 500.0f)); // the user moves it partly off
    frame(floating);
    EXPECT_FLOAT_EQ(rect().Min.x, 900.0f) << "a window is left where the user puts it";

    const std::string again = "[Window][F]\nPos=-5000,5000\nSize=300,100\nCollapsed=0\n\n";
    ImGui::LoadIniSettingsFromMemory(again.data(), again.size());
    frame(floating);
    EXPECT_TRUE(inside(size)) << "settings read again: " << rect().Min.x << "," << rect().Min.y;
}

TEST_F(Dock, LayoutSectionsOfWindowsTheProgramDoesNotHaveAreIgnored) {
    std::string text = "[TwkDock][Layout]\nVersion=1\nLeft=0.2000\nRight=0.2500\nBottom=0.3000\n\n"
                       "[TwkDock][A]\nRegion=Left\nOrder=0\nSelected=1\n\n"
                       "[TwkDock][Bogus tab]\nRegion=Centre\nOrder=0\nSelected=1\n\n"
                       "[TwkDock][B]\nRegion=Centre\nOrder=2147483647\nSelected=1\n\n"
                       "[TwkDock][C]\nRegion=Centre\nOrder=2147483648\nSelected=0\n\n"
                       "[TwkDock][D]\nRegion=Bottom\nOrder=-5\nSelected=0\n\n";
    for (int i = 0; i < 20000; ++i)
        text += "[TwkDock][Unknown " + std::to_string(i) + "]\nRegion=Bottom\nOrder=" + std::to_string(i) + "\n\n";
    b = false; // the selected tab is hidden
    ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
    ASSERT_TRUE(layoutLoaded());
    EXPECT_EQ(windowRegion("Bogus tab"), Region::None);
    draw();
    draw();
    ASSERT_EQ(view(Region::Centre).tabs.size(), 1u);
    EXPECT_EQ(view(Region::Centre).tabs[0].title, "C");
    EXPECT_EQ(view(Region::Centre).selected, "C") << "the first shown tab stands in for a hidden selection";
    EXPECT_EQ(drawn, "ACD");
    ASSERT_EQ(view(Region::Bottom).tabs.size(), 1u);

    // Orders are renumbered in their read order (C's unreadable one counts as 0),
    // so a window placed next goes last and nothing overflows.
    b = true;
    dockWindow("E", Region::Centre);
    draw();
    std::vector<std::string> centre;
    for (const TabView& t : view(Region::Centre).tabs) centre.push_back(t.title);
    EXPECT_EQ(centre, (std::vector<std::string>{"C", "B", "E"}));
    const std::string written = settingsText();
    EXPECT_EQ(written.find("Bogus"), std::string::npos);
    EXPECT_EQ(written.find("Unknown"), std::string::npos);
    EXPECT_NE(written.find("[TwkDock][E]\nRegion=Centre\nOrder=2\n"), std::string::npos) << written;

    // A layout that places none of the program's windows is no layout.
    resetLayout(0.2f, 0.2f, 0.2f);
    const std::string foreign = "[TwkDock][Layout]\nVersion=1\nLeft=0.3\n\n[TwkDock][Bogus tab]\nRegion=Centre\n\n";
    ImGui::LoadIniSettingsFromMemory(foreign.data(), foreign.size());
    EXPECT_FALSE(layoutLoaded());
    EXPECT_FLOAT_EQ(fractions().left, 0.2f);
}

TEST_F(Dock, ATitleIsKnownByItsPartAfterTripleHash) {
    std::string shownTitle = "A *###A";
    const Draw ui = [&] {
        beginSpace(ImVec2(0.0f, 20.0f), ImVec2(1000.0f, 600.0f));
        if (begin(shownTitle.c_str(), &a)) ImGui::Button("in A");
        end();
    };
    frame(ui);
    frame(ui);
    ASSERT_EQ(view(Region::Left).tabs.size(), 1u);
    EXPECT_EQ(view(Region::Left).tabs[0].title, "A");
    EXPECT_NE(testaid::findItem(items(), "Left##dock/A *"), nullptr) << "the tab shows the part before ###";
    EXPECT_NE(testaid::findItem(items(), "A/in A"), nullptr) << "the body is found by its identity";
    const auto body = std::find_if(items().windows.begin(), items().windows.end(),
                                   [](const testaid::WindowRecord& w) { return w.name == "A *###A"; });
    ASSERT_NE(body, items().windows.end()) << "the body is listed under its whole title";
    EXPECT_EQ(body->region, "Left");

    shownTitle = "A###A";
    frame(ui);
    frame(ui);
    EXPECT_EQ(view(Region::Left).tabs.size(), 1u);
    EXPECT_EQ(windowRegion("A###A"), Region::Left);
    EXPECT_EQ(windowRegion("A"), Region::Left);
    EXPECT_NE(testaid::findItem(items(), "A###A/in A"), nullptr);
    a = false;
    frame(ui);
    EXPECT_TRUE(view(Region::Left).collapsed) << "the flag bound to A still closes it";
    const std::string text = settingsText();
    EXPECT_NE(text.find("[TwkDock][A]\n"), std::string::npos);
    EXPECT_EQ(text.find("###"), std::string::npos) << text;
}

TEST_F(Dock, AnyWorkAreaDownToNothingDrawsAndKeepsTheFractions) {
    draw();
    draw();
    const Fractions before = fractions();
    const ImVec2 sizes[] = {{1000.0f, 0.0f}, {0.0f, 600.0f},  {0.0f, 0.0f}, {1.0f, 1.0f},    {3.0f, 40.0f},
                            {40.0f, 3.0f},   {1000.0f, 0.5f}, {5.0f, 5.0f}, {1000.0f, 1.0f}, {-4.0f, -4.0f}};
    for (const ImVec2 size : sizes) {
        const Draw tiny = [&] {
            beginSpace(ImVec2(0.0f, 20.0f), size);
            for (const char* title : {"A", "B", "C", "D"}) {
                if (begin(title, nullptr)) drawn += title;
                end();
            }
        };
        drawn.clear();
        frame(tiny);
        frame(tiny);
        if (size.x < 1.0f || size.y < 1.0f) {
            EXPECT_EQ(drawn, "") << size.x << " x " << size.y;
        }
    }
    draw();
    EXPECT_EQ(drawn, "ABD");
    EXPECT_EQ(fractions().left, before.left);
    EXPECT_EQ(fractions().right, before.right);
    EXPECT_EQ(fractions().bottom, before.bottom);
}

TEST_F(Dock, NextWindowDockPlacesAWindowOnFirstUseOnly) {
    draw();
    setNextWindowDock(Region::Centre);
    EXPECT_FALSE(begin("E", nullptr)) << "the tab shows from the next frame";
    end();
    EXPECT_EQ(windowRegion("E"), Region::Centre);
    setNextWindowDock(Region::Bottom, ImGuiCond_FirstUseEver);
    begin("E", nullptr);
    end();
    EXPECT_EQ(windowRegion("E"), Region::Centre) << "a window with a place keeps it";
}

} // namespace
} // namespace twkui::dock
