// The global shortcuts' rules, the menu bar's items and right end, driven
// through a headless Dear ImGui context.

#include "Application/ConsoleLog.h"
#include "Application/MainMenu.h"
#include "Application/Panels.h"
#include "Editor/Widgets/TextEditor.h"

#include "tests/support/ImGuiFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace twk::app {
namespace {

// The panel visibility and the console lines are shared by the whole process, so each test resets
// both after the base fixture is ready. Without that, an exact comparison such as the one on
// consoleLines() would depend on which tests ran before.
class MainMenuTest : public twk::test::ImGuiFixture {
protected:
    void SetUp() override {
        ImGuiFixture::SetUp();
        detail::resetPanels();
        clearConsole();
    }
};

// Turns a shortcut into text, so that a failed expectation prints a name and not a number. The
// enumerator's value is the index into the table, so the 18 strings must stand in the order of the
// values, from 0 for "None" to 17 for "ResetCamera". The index is not range-checked, so a new
// enumerator needs its string at the same position.
const char* name(Shortcut s) {
    static const char* names[] = {"None",        "SaveAs",       "Save",      "Open",  "New",      "LeftPanels",
                                  "RightPanels", "BottomPanels", "FocusMode", "Undo",  "Redo",     "Duplicate",
                                  "Delete",      "Move",         "Rotate",    "Scale", "Deselect", "ResetCamera"};
    return names[static_cast<int>(s)];
}

// For each row the focus is put in place, the key is pressed, and the two frames that the press
// draws are compared: the first must give the expected shortcut, the second None.
TEST_F(MainMenuTest, GlobalShortcutsTakeTheFirstRuleThatMatches) {
    // A failure prints this as a number: 0 is Plain, 1 NodeEditor, 2 TextField and 3 CodeEditor.
    enum class Where { Plain, NodeEditor, TextField, CodeEditor };
    struct Case {
        const char* keys;
        Where where;
        Shortcut expected;
    };
    // The rows pin how modifiers count. Shift tells SaveAs from Save and Redo from Undo, but
    // changes nothing for f11, r or backspace; Ctrl stops w and e from choosing a tool, and a bare
    // s or z matches nothing.
    const Case cases[] = {
        {"ctrl+s", Where::Plain, Shortcut::Save},
        {"ctrl+shift+s", Where::Plain, Shortcut::SaveAs},
        {"ctrl+o", Where::Plain, Shortcut::Open},
        {"ctrl+n", Where::Plain, Shortcut::New},
        {"ctrl+1", Where::Plain, Shortcut::LeftPanels},
        {"ctrl+2", Where::Plain, Shortcut::RightPanels},
        {"ctrl+3", Where::Plain, Shortcut::BottomPanels},
        {"f11", Where::Plain, Shortcut::FocusMode},
        {"ctrl+shift+f11", Where::Plain, Shortcut::FocusMode},
        {"ctrl+z", Where::Plain, Shortcut::Undo},
        {"ctrl+shift+z", Where::Plain, Shortcut::Redo},
        {"ctrl+y", Where::Plain, Shortcut::Redo},
        {"ctrl+d", Where::Plain, Shortcut::Duplicate},
        {"delete", Where::Plain, Shortcut::Delete},
        {"shift+backspace", Where::Plain, Shortcut::Delete},
        {"w", Where::Plain, Shortcut::Move},
        {"e", Where::Plain, Shortcut::Rotate},
        {"shift+r", Where::Plain, Shortcut::Scale},
        {"ctrl+w", Where::Plain, Shortcut::None},
        {"ctrl+e", Where::Plain, Shortcut::None},
        {"escape", Where::Plain, Shortcut::Deselect},
        {"home", Where::Plain, Shortcut::ResetCamera},
        {"s", Where::Plain, Shortcut::None},
        {"z", Where::Plain, Shortcut::None},
        // The Node Editor keeps its own editing keys; the document and panel keys still work.
        {"ctrl+z", Where::NodeEditor, Shortcut::None},
        {"ctrl+d", Where::NodeEditor, Shortcut::None},
        {"delete", Where::NodeEditor, Shortcut::None},
        {"w", Where::NodeEditor, Shortcut::None},
        {"ctrl+s", Where::NodeEditor, Shortcut::Save},
        {"ctrl+2", Where::NodeEditor, Shortcut::RightPanels},
        {"f11", Where::NodeEditor, Shortcut::FocusMode},
        // A text field takes every key.
        {"w", Where::TextField, Shortcut::None},
        {"backspace", Where::TextField, Shortcut::None},
        {"ctrl+s", Where::TextField, Shortcut::None},
        {"f11", Where::TextField, Shortcut::None},
        // So does the program's own text editor while it has the keyboard.
        {"w", Where::CodeEditor, Shortcut::None},
        {"e", Where::CodeEditor, Shortcut::None},
        {"r", Where::CodeEditor, Shortcut::None},
        {"backspace", Where::CodeEditor, Shortcut::None},
        {"delete", Where::CodeEditor, Shortcut::None},
        {"ctrl+z", Where::CodeEditor, Shortcut::None},
        {"ctrl+s", Where::CodeEditor, Shortcut::None},
        {"ctrl+shift+s", Where::CodeEditor, Shortcut::None},
    };
    // The field's buffer and the code editor outlive the loop, because the draw lambda submits the
    // same two widgets in every case. The buffer is emptied again at the end of each case.
    char text[32] = "";
    twkui::TextEditor editor;
    for (const Case& c : cases) {
        // One entry per drawn frame, so its size also tells how many frames were drawn.
        std::vector<Shortcut> seen;
        const auto draw = [&] {
            // The match is asked before the form is submitted, so a focused text widget counts
            // here only if an earlier frame gave it the focus.
            seen.push_back(matchGlobalShortcut(c.where == Where::NodeEditor));
            window("form", [&] {
                ImGui::InputText("field", text, sizeof text);
                editor.render("##code", ImVec2(400.0f, 200.0f));
            });
        };
        // The form has to be drawn before its items can be found and clicked.
        settle(draw);
        // Plain and NodeEditor rows leave the keyboard unclaimed; they differ only in the flag
        // passed to matchGlobalShortcut. The other two click into their widget, and one more frame
        // lets the focus take hold before the key comes.
        if (c.where == Where::TextField || c.where == Where::CodeEditor) {
            clickItem(c.where == Where::TextField ? "form/field" : "form/##textarea", draw);
            frame(draw);
        }
        // Settling and clicking have also pushed entries; they are dropped so that the key's own
        // frames are at indexes 0 and 1.
        seen.clear();
        key(c.keys, draw);
        // The checks below index both entries, so a different number of frames must end the test
        // here.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_STREQ(name(seen[0]), name(c.expected)) << c.keys << " " << static_cast<int>(c.where);
        EXPECT_STREQ(name(seen[1]), "None") << c.keys << ": a held or released key does not repeat";
        // Takes the keyboard away from the clicked widget and its window. Otherwise a field
        // focused in one case would still swallow the keys of the next, and the rows would depend
        // on their order.
        ImGui::ClearActiveID();
        ImGui::FocusWindow(nullptr);
        text[0] = '\0';
    }
}

// Calls the text and colour helpers directly, without drawing a frame.
TEST_F(MainMenuTest, AccountLabelBadgeColoursAndTooltip) {
    twk::AccountProfile profile;
    profile.present = true;
    // Being signed out wins over the name, and an empty name or a missing profile falls back to
    // "Account". Up to 18 characters stay whole; a longer name keeps 17 and gets three dots. The
    // accented row has 10 two-byte characters and 10 digits, 20 characters in 30 bytes, so 10 + 7
    // remain. Its literal is split before the digits because they would otherwise be read as part
    // of the last hex escape. A control character turns into a question mark.
    const struct {
        bool signedIn;
        std::string name;
        bool present;
        std::string label;
    } labels[] = {
        {false, "Someone", true, "Sign in"},
        {true, "", true, "Account"},
        {true, "Someone", false, "Account"},
        {true, std::string(17, 'a'), true, std::string(17, 'a')},
        {true, std::string(18, 'b'), true, std::string(18, 'b')},
        {true, std::string(19, 'c'), true, std::string(17, 'c') + "..."},
        {true,
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "0123456789",
         true,
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "0123456..."}, // characters, not bytes
        {true, "bad\x1b[2Jname", true, "bad?[2Jname"},
    };
    for (const auto& c : labels) {
        profile.displayName = c.name;
        profile.present = c.present;
        EXPECT_EQ(accountLabel(c.signedIn, profile), c.label) << c.name;
    }

    // The value 9 lies outside the levels named here and must get the same grey as unknown, so the
    // colour choice needs a fallback for unexpected values.
    const struct {
        twk::UpdateLevel level;
        ImU32 colour;
    } dots[] = {
        {twk::UpdateLevel::upToDate, IM_COL32(51, 209, 122, 255)},
        {twk::UpdateLevel::available, IM_COL32(255, 200, 61, 255)},
        {twk::UpdateLevel::important, IM_COL32(255, 92, 92, 255)},
        {twk::UpdateLevel::unknown, IM_COL32(138, 148, 163, 255)},
        {static_cast<twk::UpdateLevel>(9), IM_COL32(138, 148, 163, 255)},
    };
    for (const auto& d : dots) EXPECT_EQ(updateDotColour(d.level), d.colour) << static_cast<int>(d.level);

    // A fresh status has no headline, which gives the "not checked yet" text. The last call passes
    // false again, but now with a level and a headline, and the headline is shown.
    twk::UpdateStatus status;
    EXPECT_EQ(updateBadgeTooltip(false, status), "Update status not checked yet\nClick for details");
    status.headline = "Couldn't check for updates";
    EXPECT_EQ(updateBadgeTooltip(true, status), "Couldn't check for updates\nClick for details");
    status.level = twk::UpdateLevel::available;
    status.headline = "Tarnwick 0.5.0 is available";
    EXPECT_EQ(updateBadgeTooltip(false, status), "Tarnwick 0.5.0 is available\nClick for details");
}

// One bar is driven through the whole test, so later steps build on earlier ones: the box added
// from the Edit menu is what makes Undo, Duplicate and Delete available.
TEST_F(MainMenuTest, MenusGreyWhatCannotActAndTheBadgeSitsAtTheRightEnd) {
    auto app = std::make_unique<AppState>();
    bool quit = false;
    // The menu bar reports a wish to quit through this reference; the last line of the test checks
    // that none of the clicks set it.
    const auto draw = [&] { drawMainMenuBar(*app, quit); };
    // Searches the items recorded for the latest frame, so the lookup is repeated after drawing.
    // The badge and account pointers below are last used before the next frame is drawn.
    const auto item = [this](std::string_view path) { return twkui::testaid::findItem(items(), path); };
    settle(draw);

    // The right end: x = width - (label + 20) - (badge + 32) - 18, the grey dot and its tooltip.
    const twkui::testaid::ItemRecord* badge = item("##MainMenuBar/##versionbadge");
    const twkui::testaid::ItemRecord* account = item("##MainMenuBar/Sign in");
    ASSERT_NE(badge, nullptr);
    ASSERT_NE(account, nullptr);
    // Each width is the text's width plus a fixed margin. With texts 50 and 40 wide, for example,
    // the two are 70 and 72, and the account button starts at 1680 - 70 - 72 - 18 = 1520 from
    // where the items start.
    const float accountWidth = ImGui::CalcTextSize("Sign in").x + 20.0f;
    const float badgeWidth = ImGui::CalcTextSize("v0.4.0").x + 32.0f;
    // Measured from where the bar's items start (its padding).
    const ImGuiStyle& style = ImGui::GetStyle();
    // The larger of the padding and the spacing is taken, so the expected position follows the
    // style in use.
    const float start = std::max(style.WindowPadding.x, style.ItemSpacing.x);
    EXPECT_NEAR(account->rect[0], start + 1680.0f - accountWidth - badgeWidth - 18.0f, 0.5f);
    EXPECT_NEAR(badge->rect[2], badgeWidth, 0.5f);
    // Four pixels inside the badge's corner is enough to hover it; the extra frame gives the
    // tooltip time to appear.
    move(badge->rect[0] + 4.0f, badge->rect[1] + 4.0f, draw);
    frame(draw);
    // A tooltip is a window of its own, so the texts of all recorded windows are searched.
    bool tooltip = false;
    for (const twkui::testaid::WindowRecord& w : items().windows)
        for (const std::string& t : w.texts)
            tooltip = tooltip || t == "Update status not checked yet\nClick for details";
    EXPECT_TRUE(tooltip);
    // The click has to do both things: make the Updates panel visible and ask the dock to bring
    // its tab forward.
    clickItem("##MainMenuBar/##versionbadge", draw);
    EXPECT_EQ(twkui::dock::tabRule().pending, "Updates");
    EXPECT_TRUE(panelVisibility().tab(Tab::Updates));
    // Moving the pointer off the bar ends the hover before the menus are opened.
    move(-100.0f, -100.0f, draw);
    settle(draw);

    // Edit with nothing to undo and nothing selected.
    clickItem("##MainMenuBar/Edit", draw);
    frame(draw);
    for (const char* label : {"Undo", "Redo", "Duplicate", "Delete"}) {
        const twkui::testaid::ItemRecord* i = item(std::string("##MainMenuBar/") + label);
        ASSERT_NE(i, nullptr) << label;
        EXPECT_TRUE(i->disabled) << label;
    }
    ASSERT_NE(item("##MainMenuBar/Add box"), nullptr);
    EXPECT_FALSE(item("##MainMenuBar/Add box")->disabled);
    // Adding a box records a step that can be undone and leaves the box selected, which the
    // reopened menu shows below. The exact console comparison also proves that nothing before it
    // logged a line.
    clickItem("##MainMenuBar/Add box", draw);
    EXPECT_EQ(consoleLines(), std::vector<std::string>{"Added box"});
    settle(draw);
    clickItem("##MainMenuBar/Edit", draw);
    frame(draw);
    // Redo stays grey because nothing has been undone yet.
    EXPECT_FALSE(item("##MainMenuBar/Undo")->disabled);
    EXPECT_TRUE(item("##MainMenuBar/Redo")->disabled);
    EXPECT_FALSE(item("##MainMenuBar/Duplicate")->disabled);
    EXPECT_FALSE(item("##MainMenuBar/Delete")->disabled);
    key("escape", draw);
    settle(draw);

    // Help: the commands, then the twelve lines in order.
    clickItem("##MainMenuBar/Help", draw);
    frame(draw);
    // The Help menu is recognised by its first text. If no window starts with it, the list stays
    // empty and the comparison fails.
    std::vector<std::string> help;
    for (const twkui::testaid::WindowRecord& w : items().windows)
        if (!w.texts.empty() && w.texts.front() == "Start page") help = w.texts;
    // Six commands and twelve lines make 18 entries. The Node Editor line is written as two
    // adjacent literals without a comma between them, so it counts as one entry; a comma there
    // would break the comparison.
    const std::vector<std::string> expected = {
        "Start page",
        "Account...",
        "Updates...",
        "Optional components...",
        "Extensions...",
        "What's new...",
        "Ctrl+Z  Undo",
        "Ctrl+Y / Ctrl+Shift+Z  Redo",
        "Ctrl+D  Duplicate selected",
        "Del / Backspace  Delete selected",
        "W / E / R  Move / Rotate(scene) / Scale",
        "Shift (while dragging)  Snap",
        "Esc  Deselect     Home  Reset camera",
        "Ctrl+1 / Ctrl+2 / Ctrl+3  Toggle left / right / bottom panels",
        "F11  Focus mode (hide all side panels)",
        "Node Editor: middle-drag pans, wheel zooms, right-click adds nodes; Ctrl+Z / Ctrl+Y undo/redo, Ctrl+C / "
        "Ctrl+V copy/paste,",
        "Ctrl+D duplicate, Del delete, Ctrl+Enter run, right-click to add nodes",
        "Right-drag orbit, Middle-drag pan, Wheel zoom, Left-click select"};
    EXPECT_EQ(help, expected);
    key("escape", draw);
    settle(draw);

    // View > Reset layout shows every panel and ends focus mode without restoring.
    toggleFocusMode();
    layoutState().text = "[Window][x]\n";
    clickItem("##MainMenuBar/View", draw);
    frame(draw);
    clickItem("##MainMenuBar/Reset layout", draw);
    EXPECT_FALSE(panelVisibility().focusMode);
    for (bool shown : panelVisibility().panels) EXPECT_TRUE(shown);
    EXPECT_EQ(layoutState().text, "");
    EXPECT_FALSE(quit);
}

} // namespace
} // namespace twk::app
