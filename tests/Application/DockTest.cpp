/*
 * Drives the docking code through whole frames and compares where windows, tabs and borders end
 * up. Each frame calls beginSpace with the work area and then begin and end for every window;
 * regionViews, fractions and the recorded items tell what came of it. Places come from dockWindow,
 * from setNextWindowDock or from settings text read by Dear ImGui, and bound flags decide which
 * windows are shown. The dock's state is not held by the test class, so it is reset before each
 * test. Windows without a region float and are tested for staying inside the work area.
 */
#include "Application/Widgets/Dock.h"

#include "tests/support/ImGuiFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace twkui::dock {
namespace {

// Three docked windows and their flags over a 1000 x 600 work area at (0, 20).
class Dock : public twk::test::ImGuiFixture {
protected:
    void SetUp() override {
        ImGuiFixture::SetUp();
        // The reset comes first, so the flags, fractions and places set below are not mixed with
        // those of an earlier test. B and C share the centre on purpose: it is the region with two
        // tabs to choose from.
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
                // begin returns true only for a window whose body is to be drawn, and drawn
                // collects those titles in call order. end is called either way, as with Dear
                // ImGui's own Begin and End.
                if (begin(title, nullptr)) {
                    drawn += title;
                    ImGui::Button(("in " + std::string(title)).c_str());
                }
                end();
            }
        };
    }
    // Only this helper clears drawn. Frames run by clickItem or drag add to it, so a test calls
    // draw again before it looks at the letters.
    void draw() {
        drawn.clear();
        frame(ui());
    }
    // Gives a default view when the region is not listed, so a check on its rectangle or tabs
    // fails instead of reading a dead reference.
    RegionView view(Region r) {
        for (const RegionView& v : regionViews())
            if (v.region == r) return v;
        return {};
    }
    std::string settingsText() {
        std::size_t size = 0;
        return ImGui::SaveIniSettingsToMemory(&size);
    }

    // The dock is given the addresses of these flags in SetUp, so setting one to false hides its
    // window from the next frame on.
    bool a = true, b = true, c = true, d = true;
    std::string drawn;
};

TEST_F(Dock, RegionsTileTheWorkAreaAndHiddenOnesGiveTheirSpaceToTheCentre) {
    draw();
    // Left takes 0.2 * 1000 = 200 pixels over the full height. Bottom takes 0.3 * 600 = 180 and
    // spans only the 800 pixels beside Left, from y = 20 + 420 = 440. Right has no member, so its
    // 0.25 is not taken from the centre.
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
    // B was selected as the first shown member of the centre, so the letters change from ABD to
    // ACD.
    clickItem("Centre/C", ui());
    draw();
    EXPECT_EQ(view(Region::Centre).selected, "C");
    EXPECT_EQ(drawn, "ACD");
    const auto* item = testaid::findItem(items(), "C/in C");
    EXPECT_NE(item, nullptr) << "a docked body's items count for its title";

    focus("B");
    draw();
    EXPECT_EQ(view(Region::Centre).selected, "B");

    // B is the selected tab when both centre windows are hidden, and only C comes back, so the old
    // selection cannot simply be taken up again.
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

    // The border of Left stands at x = 200, and 100 pixels to the right are 0.1 of the 1000 wide
    // area, hence 0.3.
    drag(ImVec2(200.0f, 300.0f), ImVec2(300.0f, 300.0f), 4, ui());
    EXPECT_NEAR(fractions().left, 0.3f, 0.002f);
    draw();
    // The pointer would take the border to 0.99 of the width, but the fraction stops at 0.8. The
    // frame before matters: the second drag has to start on the border where the first one left
    // it.
    drag(ImVec2(300.0f, 300.0f), ImVec2(990.0f, 300.0f), 4, ui());
    EXPECT_FLOAT_EQ(fractions().left, 0.8f);
}

TEST_F(Dock, SettingsTextRoundTripsAndIsStable) {
    draw();
    draw();
    clickItem("Centre/C", ui());
    draw();
    const std::string text = settingsText();
    // Key order, four decimals and the blank line are part of the expected text, so a change to
    // the writer shows here even if the reader still takes it.
    EXPECT_NE(text.find("[TwkDock][Layout]\nVersion=1\nLeft=0.2000\nRight=0.2500\nBottom=0.3000\n\n"),
              std::string::npos)
        << text;
    // C was docked after B and so has order 1; the click made it the selected tab.
    EXPECT_NE(text.find("[TwkDock][C]\nRegion=Centre\nOrder=1\nSelected=1\n\n"), std::string::npos) << text;

    // Moves all three fractions away from the saved ones and clears the loaded mark, so what
    // matches afterwards was read from the text.
    resetLayout(0.5f, 0.5f, 0.5f);
    EXPECT_FALSE(layoutLoaded());
    ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
    EXPECT_TRUE(layoutLoaded());
    draw();
    EXPECT_EQ(settingsText(), text);
    EXPECT_EQ(view(Region::Centre).selected, "C");
}

TEST_F(Dock, SettingsTextThatIsNotOursOrOutOfRange) {
    // Each value is broken in its own way: Left is above the upper limit and becomes 0.8, Right is
    // no number and gets its default, Bottom is below the lower limit and becomes 0.05. The bad
    // region of B must not spoil the good one of A.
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
    // The section is well formed but has another version number, so it does not count as a loaded
    // layout.
    const std::string future = "[TwkDock][Layout]\nVersion=2\nLeft=0.3\n\n";
    ImGui::LoadIniSettingsFromMemory(future.data(), future.size());
    EXPECT_FALSE(layoutLoaded());
    // Settings that hold only Dear ImGui's own window sections leave the dock without a layout
    // too.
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
    // D was placed in this region first, by SetUp, yet comes after A, whose order in the text is
    // 1: being named in the text counts before the order number.
    EXPECT_EQ(titles(Region::Bottom), (std::vector<std::string>{"A", "D"}));
    // A was the only member of Left, so its move leaves that region empty.
    EXPECT_TRUE(view(Region::Left).collapsed);
    EXPECT_EQ(view(Region::Centre).selected, "C");
    const std::string written = settingsText();
    for (const char* title : {"A", "B", "C", "D"})
        EXPECT_NE(written.find("[TwkDock][" + std::string(title) + "]\nRegion="), std::string::npos)
            << "every window's section is written back: " << written;
}

TEST_F(Dock, FloatingWindowsAreKeptInsideTheWorkAreaAfterItChangesAndAfterSettingsAreRead) {
    ImVec2 size(1000.0f, 600.0f);
    // The area is captured by reference, so assigning size changes what the next frame passes to
    // beginSpace. F is given no region, which makes it a floating window.
    const Draw floating = [&] {
        beginSpace(ImVec2(0.0f, 20.0f), size);
        if (begin("F", nullptr)) ImGui::TextUnformatted("far");
        end();
    };
    const auto rect = [] {
        const ImGuiWindow* w = ImGui::FindWindowByName("F");
        // A window that does not exist gives an empty rectangle at y = 0. That lies above the work
        // area's top at 20, so inside is false and a missing window cannot pass.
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
    // The saved width of 2000 is cut to the 1000 of the work area, while the saved height of 300
    // already fits.
    EXPECT_FLOAT_EQ(rect().GetWidth(), 1000.0f) << "made as wide as the work area";

    size = ImVec2(400.0f, 200.0f);
    frame(floating);
    EXPECT_TRUE(inside(size)) << "a smaller work area pulls it in";
    size = ImVec2(1000.0f, 600.0f);
    frame(floating);
    ImGui::SetWindowPos("F", ImVec2(900.0f, 500.0f)); // the user moves it partly off
    // The work area is the same as in the frame before, so the position is left alone. Keeping
    // windows inside is tied to a change of the area or a read of settings; done on every frame,
    // it would fight the user's drag.
    frame(floating);
    EXPECT_FLOAT_EQ(rect().Min.x, 900.0f) << "a window is left where the user puts it";

    const std::string again = "[Window][F]\nPos=-5000,5000\nSize=300,100\nCollapsed=0\n\n";
    // This time the window exists and the area does not change, so the read alone has to bring on
    // the correction.
    ImGui::LoadIniSettingsFromMemory(again.data(), again.size());
    frame(floating);
    EXPECT_TRUE(inside(size)) << "settings read again: " << rect().Min.x << "," << rect().Min.y;
}

// Squeezed by a smaller work area, a floating window gets its first-use size back when
// the area grows, and the settings keep that size meanwhile; one resized by hand while
// squeezed keeps the hand's size.
TEST_F(Dock, ASqueezedFloatingWindowGetsItsSizeBackAndIsSavedAtIt) {
    ImVec2 area(1600.0f, 900.0f);
    const Draw floating = [&] {
        beginSpace(ImVec2(0.0f, 0.0f), area);
        // FirstUseEver lets this call stay in each frame: it acts only while the window has no
        // size of its own yet, and does not undo a squeeze or a size set later.
        ImGui::SetNextWindowSize(ImVec2(720.0f, 420.0f), ImGuiCond_FirstUseEver);
        if (begin("G", nullptr)) ImGui::TextUnformatted("g");
        end();
    };
    const auto size = [] {
        const ImGuiWindow* w = ImGui::FindWindowByName("G");
        // SizeFull is the window's size when it is not collapsed, which is also the one Dear ImGui
        // saves.
        return w ? w->SizeFull : ImVec2();
    };
    const auto saved = [this] {
        // Cuts out the Size line that follows G's header, without its line break. A missing header
        // or line gives an empty string, which equals none of the expected texts.
        const std::string text = settingsText();
        const std::size_t at = text.find("[Window][G]\n");
        const std::size_t line = at == std::string::npos ? at : text.find("Size=", at);
        return line == std::string::npos ? std::string() : text.substr(line, text.find('\n', line) - line);
    };
    frame(floating);
    frame(floating);
    ASSERT_EQ(size().x, 720.0f);
    // Smaller than 720 x 420 both ways, so width and height are each squeezed to the area.
    area = ImVec2(480.0f, 300.0f);
    frame(floating);
    frame(floating);
    EXPECT_EQ(size().x, 480.0f);
    EXPECT_EQ(size().y, 300.0f);
    EXPECT_EQ(saved(), "Size=720,420") << "the squeezed size was saved";
    area = ImVec2(1600.0f, 900.0f);
    frame(floating);
    frame(floating);
    EXPECT_EQ(size().x, 720.0f) << "the size came not back";
    EXPECT_EQ(size().y, 420.0f);
    EXPECT_EQ(saved(), "Size=720,420");

    area = ImVec2(480.0f, 300.0f);
    frame(floating);
    frame(floating);
    // The size differs from the squeezed 480 x 300, which marks it as a new choice. From here on
    // 400 x 200 is what is saved and kept, and the remembered 720 x 420 must not return when the
    // area grows.
    ImGui::SetWindowSize("G", ImVec2(400.0f, 200.0f)); // the user's own choice
    frame(floating);
    frame(floating);
    EXPECT_EQ(saved(), "Size=400,200");
    area = ImVec2(1600.0f, 900.0f);
    frame(floating);
    frame(floating);
    EXPECT_EQ(size().x, 400.0f) << "a size chosen by hand is the window's own";
}

TEST_F(Dock, LayoutSectionsOfWindowsTheProgramDoesNotHaveAreIgnored) {
    // Mixes good sections with one for an unknown title and with orders at the edges: B has the
    // largest int, C one more than that, which cannot be read as an int, and D a negative one.
    std::string text = "[TwkDock][Layout]\nVersion=1\nLeft=0.2000\nRight=0.2500\nBottom=0.3000\n\n"
                       "[TwkDock][A]\nRegion=Left\nOrder=0\nSelected=1\n\n"
                       "[TwkDock][Bogus tab]\nRegion=Centre\nOrder=0\nSelected=1\n\n"
                       "[TwkDock][B]\nRegion=Centre\nOrder=2147483647\nSelected=1\n\n"
                       "[TwkDock][C]\nRegion=Centre\nOrder=2147483648\nSelected=0\n\n"
                       "[TwkDock][D]\nRegion=Bottom\nOrder=-5\nSelected=0\n\n";
    // These all ask for a place in Bottom, so the single tab found there later shows that none of
    // them got in.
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
    // After renumbering, C has 0 and B has 1, so E gets 2. Counting on from B's order as it was
    // read, 2147483647, would leave the range of int.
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
    // The version is right and Left is readable, but the one window named is unknown. The text is
    // refused as a whole, so the fraction stays at 0.2 and does not become 0.3.
    const std::string foreign = "[TwkDock][Layout]\nVersion=1\nLeft=0.3\n\n[TwkDock][Bogus tab]\nRegion=Centre\n\n";
    ImGui::LoadIniSettingsFromMemory(foreign.data(), foreign.size());
    EXPECT_FALSE(layoutLoaded());
    EXPECT_FLOAT_EQ(fractions().left, 0.2f);
}

TEST_F(Dock, ATitleIsKnownByItsPartAfterTripleHash) {
    // Dear ImGui shows the part before ### and takes the identity from the part after it. The
    // shown text can thus gain or lose a mark while the window stays the same one.
    std::string shownTitle = "A *###A";
    const Draw ui = [&] {
        beginSpace(ImVec2(0.0f, 20.0f), ImVec2(1000.0f, 600.0f));
        if (begin(shownTitle.c_str(), &a)) ImGui::Button("in A");
        end();
    };
    frame(ui);
    frame(ui);
    ASSERT_EQ(view(Region::Left).tabs.size(), 1u);
    // The view reports the identity and not the shown text, so callers can compare it with the
    // name given to dockWindow.
    EXPECT_EQ(view(Region::Left).tabs[0].title, "A");
    EXPECT_NE(testaid::findItem(items(), "Left##dock/A *"), nullptr) << "the tab shows the part before ###";
    EXPECT_NE(testaid::findItem(items(), "A/in A"), nullptr) << "the body is found by its identity";
    const auto body = std::find_if(items().windows.begin(), items().windows.end(),
                                   [](const testaid::WindowRecord& w) { return w.name == "A *###A"; });
    ASSERT_NE(body, items().windows.end()) << "the body is listed under its whole title";
    EXPECT_EQ(body->region, "Left");

    // Only the shown part changes, from "A *" to "A". If the dock went by the whole title, a
    // second tab would appear here and the place in Left would be lost.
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
    // Sections are written under the identity, so the saved text does not depend on what the title
    // showed at the time.
    EXPECT_EQ(text.find("###"), std::string::npos) << text;
}

TEST_F(Dock, AnyWorkAreaDownToNothingDrawsAndKeepsTheFractions) {
    draw();
    draw();
    const Fractions before = fractions();
    // Covers zero in one or both directions, parts of a pixel, a few pixels and negative sizes.
    // The very small areas from one pixel up have only to draw without failing; the check below is
    // for those under one pixel, where no body may show.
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
    // Compared exactly, not nearly: the fractions are to be left untouched by the tiny areas, not
    // worked out again from pixel sizes that were rounded or zero.
    EXPECT_EQ(fractions().left, before.left);
    EXPECT_EQ(fractions().right, before.right);
    EXPECT_EQ(fractions().bottom, before.bottom);
}

// What of `region`'s tabs is not shown whole in the last frame: a tab past the
// region or over another, a label past its tab, a body over the tabs.
std::vector<std::string> cutTabs(const RegionView& v, const testaid::FrameRecord& frame) {
    std::vector<std::string> out;
    // Rectangles hold x, y, width and height, and half a pixel of rounding is allowed on each
    // side.
    const auto inside = [](const testaid::Rect& r, const testaid::Rect& box) {
        return r[0] >= box[0] - 0.5f && r[1] >= box[1] - 0.5f && r[0] + r[2] <= box[0] + box[2] + 0.5f &&
               r[1] + r[3] <= box[1] + box[3] + 0.5f;
    };
    const auto host = std::find_if(frame.windows.begin(), frame.windows.end(), [&v](const testaid::WindowRecord& w) {
        return w.name == std::string(regionName(v.region)) + "##dock";
    });
    // A region without its host window counts as a fault; an empty list here would pass as a
    // region in good order.
    if (host == frame.windows.end()) return {"no host"};
    float bottom = 0.0f;
    for (std::size_t i = 0; i < v.tabs.size(); ++i) {
        const TabView& t = v.tabs[i];
        bottom = std::max(bottom, t.rect[1] + t.rect[3]);
        if (!inside(t.rect, v.rect)) out.push_back(t.title + " past the region");
        // Comparing with the earlier tabs only takes each pair once. The comparisons are strict,
        // so tabs that merely touch do not overlap.
        for (std::size_t j = 0; j < i; ++j) {
            const testaid::Rect& o = v.tabs[j].rect;
            if (t.rect[0] < o[0] + o[2] && o[0] < t.rect[0] + t.rect[2] && t.rect[1] < o[1] + o[3] &&
                o[1] < t.rect[1] + t.rect[3])
                out.push_back(t.title + " over " + v.tabs[j].title);
        }
        // textPlaces runs parallel to texts, so the index of the label found gives its place. The
        // place stays empty when the text is absent, which is then reported as no label.
        const auto label = std::find(host->texts.begin(), host->texts.end(), t.title);
        const auto place = label == host->texts.end() ? std::optional<testaid::TextPlace>()
                                                      : host->textPlaces[label - host->texts.begin()];
        if (!place)
            out.push_back(t.title + " shows no label");
        else if (!inside(place->rect, t.rect) || !inside(place->rect, place->clip))
            out.push_back(t.title + " label cut");
    }
    // By now bottom is the lowest edge of all the rows, and the selected window's body must not
    // begin above it.
    const auto body = std::find_if(frame.windows.begin(), frame.windows.end(),
                                   [&v](const testaid::WindowRecord& w) { return w.name == v.selected; });
    if (body == frame.windows.end())
        out.push_back("no body");
    else if (body->rect[1] < bottom - 0.5f)
        out.push_back("the body starts above the last row");
    return out;
}

TEST_F(Dock, TabsGoOnToMoreRowsWhenTheRegionIsNarrow) {
    const std::vector<std::string> right = {"Properties", "Generator", "Texture", "Export"};
    bool flags[4] = {true, true, true, true};
    for (std::size_t i = 0; i < right.size(); ++i) bindOpenFlag(right[i], &flags[i]);
    std::string shownBody;
    const Draw ui = [&] {
        beginSpace(ImVec2(0.0f, 20.0f), ImVec2(1000.0f, 600.0f));
        // Emptied inside the drawing function, so it holds the result of the last frame alone even
        // after a click that runs several.
        shownBody.clear();
        for (const std::string& title : right) {
            if (begin(title.c_str(), nullptr)) {
                shownBody = title;
                ImGui::Button(("in " + title).c_str());
            }
            end();
        }
    };
    // Counts the different top edges. Tabs of one row are expected to have exactly the same top,
    // so an exact comparison is enough.
    const auto rows = [](const RegionView& v) {
        std::vector<float> tops;
        for (const TabView& t : v.tabs)
            if (std::find(tops.begin(), tops.end(), t.rect[1]) == tops.end()) tops.push_back(t.rect[1]);
        return tops.size();
    };
    // The Right region's share of the 800 pixels right of Left: all four tabs
    // fit one row; two rows; two rows whose break moves with the selected
    // tab's close button (Texture changes rows when Export is selected); a
    // region narrower than any tab, one tab a row.
    struct Case {
        float fraction;
        std::size_t rows;
    };
    // Of 800 pixels the fractions give 640, 256, 246 and 40. The second and third both need two
    // rows and differ by only 10 pixels, which is enough to move the break between rows.
    for (const Case c : {Case{0.8f, 1}, Case{0.32f, 2}, Case{0.3075f, 2}, Case{0.05f, 4}}) {
        SCOPED_TRACE(c.fraction);
        resetLayout(0.2f, c.fraction, 0.3f);
        dockWindow("A", Region::Left);
        for (const std::string& title : right) dockWindow(title, Region::Right);
        frame(ui);
        frame(ui);
        EXPECT_EQ(rows(view(Region::Right)), c.rows);
        // In the 40 pixel region no tab fits whole, so cutTabs would report each of them; there
        // only the number of rows is checked.
        const bool whole = c.rows < right.size();
        if (whole) {
            EXPECT_EQ(cutTabs(view(Region::Right), items()), std::vector<std::string>());
        }
        // A click selects its tab at once, wherever it is: on the frame of the
        // click its body shows, and on the next the bars are laid out anew, with
        // every tab in its place.
        for (const char* title : {"Export", "Texture", "Generator", "Properties"}) {
            // The pointer comes to the tab first, as a hand brings it: a tab
            // takes a press only once it is the one hovered.
            const testaid::ItemRecord* tab = testaid::findItem(items(), "Right##dock/" + std::string(title));
            ASSERT_NE(tab, nullptr) << title;
            const ImVec2 at(tab->rect[0] + 6.0f, tab->rect[1] + tab->rect[3] * 0.5f); // inside a clipped one too
            move(at.x, at.y, ui);
            click(at.x, at.y, ui);
            EXPECT_EQ(shownBody, title);
            frame(ui);
            EXPECT_EQ(view(Region::Right).selected, title);
            EXPECT_EQ(shownBody, title);
            if (whole) {
                EXPECT_EQ(cutTabs(view(Region::Right), items()), std::vector<std::string>()) << title;
            } else {
                EXPECT_EQ(rows(view(Region::Right)), c.rows);
            }
        }
    }

    // A focus request reaches a tab on a lower row: selected, and its body
    // takes the keyboard focus.
    resetLayout(0.2f, 0.32f, 0.3f);
    dockWindow("A", Region::Left);
    for (const std::string& title : right) dockWindow(title, Region::Right);
    frame(ui);
    frame(ui);
    focus("Export");
    frame(ui);
    frame(ui);
    EXPECT_EQ(view(Region::Right).selected, "Export");
    const auto body = std::find_if(items().windows.begin(), items().windows.end(),
                                   [](const testaid::WindowRecord& w) { return w.name == "Export"; });
    ASSERT_NE(body, items().windows.end());
    EXPECT_TRUE(body->focused);

    // The selected tab's X still closes its window; the rows close up.
    const std::size_t before = view(Region::Right).tabs.size();
    // Export is both the last of the four and the selected tab. Clearing its flag leaves three
    // tabs, and cutTabs then also requires that another window has been selected and shows its
    // body.
    flags[3] = false;
    frame(ui);
    EXPECT_EQ(view(Region::Right).tabs.size(), before - 1);
    EXPECT_EQ(cutTabs(view(Region::Right), items()), std::vector<std::string>());
}

TEST_F(Dock, NextWindowDockPlacesAWindowOnFirstUseOnly) {
    draw();
    // The request applies to the next begin, which places E although it was never given to
    // dockWindow.
    setNextWindowDock(Region::Centre);
    EXPECT_FALSE(begin("E", nullptr)) << "the tab shows from the next frame";
    end();
    EXPECT_EQ(windowRegion("E"), Region::Centre);
    setNextWindowDock(Region::Bottom, ImGuiCond_FirstUseEver);
    // The result is not needed, since only the place counts here, but end must still follow.
    begin("E", nullptr);
    end();
    EXPECT_EQ(windowRegion("E"), Region::Centre) << "a window with a place keeps it";
}

} // namespace
} // namespace twkui::dock
