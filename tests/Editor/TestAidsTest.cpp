// The desktop test aids: settings, the input script, item matching, the
// registry on the headless Dear ImGui fixture, the input player and the frame JSON.

#include "Application/Widgets/Redraw.h"
#include "Application/Widgets/TestAids.h"
#include "tests/support/Files.h"
#include "tests/support/ImGuiFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchDir.h"

#include <gmock/gmock.h>

#include <chrono>
#include <limits>
#include <map>
#include <thread>

namespace {

namespace ta = twkui::testaid;
using ::testing::ElementsAre;
using twk::test::ImGuiFixture;

// Reads the settings from a map in place of the process environment. A name that is not in the map
// gives an empty string, so an unset variable and an empty one look the same to readSettings.
bool settingsFrom(const std::map<std::string, std::string>& env, ta::Settings& out, std::string& error) {
    return ta::readSettings(
        [&](const char* name) {
            const auto it = env.find(name);
            return it == env.end() ? std::string() : it->second;
        },
        out, error);
}

TEST(TestAids, SettingsParseOrNameTheBadVariable) {
    ta::Settings s;
    std::string error;
    // The frame list is given out of order and with a repeat, and must come out sorted with each
    // frame once. The empty TWK_CONSOLE_STDERR counts as off, not as a bad value.
    ASSERT_TRUE(settingsFrom({{"TWK_SHOT_DIR", "/d"},
                              {"TWK_SHOT_FRAMES", "20,10,20"},
                              {"TWK_EXIT_AFTER_FRAME", "21"},
                              {"TWK_FIXED_DT", "1"},
                              {"TWK_CONSOLE_STDERR", ""},
                              {"TWK_INPUT", "in.txt"}},
                             s, error));
    EXPECT_THAT(s.shotFrames, ElementsAre(10, 20));
    EXPECT_EQ(s.exitAfterFrame, 21);
    EXPECT_TRUE(s.fixedDt);
    EXPECT_FALSE(s.consoleStderr);
    EXPECT_EQ(s.inputPath, "in.txt");
    // Uses the same s again, so reading an empty environment must also clear what the first call
    // stored.
    ASSERT_TRUE(settingsFrom({}, s, error));
    EXPECT_FALSE(s.any());

    // The error is the variable's name, a colon and the value as given. Frames without a directory
    // blame TWK_SHOT_DIR, whose value is empty, so nothing follows the colon.
    struct Bad {
        std::map<std::string, std::string> env;
        const char* error;
    } bad[] = {
        {{{"TWK_SHOT_DIR", "/d"}, {"TWK_SHOT_FRAMES", "1,x"}}, "TWK_SHOT_FRAMES: 1,x"},
        {{{"TWK_SHOT_DIR", "/d"}, {"TWK_SHOT_FRAMES", "-1"}}, "TWK_SHOT_FRAMES: -1"},
        {{{"TWK_SHOT_DIR", "/d"}, {"TWK_SHOT_FRAMES", "3,"}}, "TWK_SHOT_FRAMES: 3,"},
        {{{"TWK_SHOT_FRAMES", "3"}}, "TWK_SHOT_DIR: "},
        {{{"TWK_EXIT_AFTER_FRAME", "ten"}}, "TWK_EXIT_AFTER_FRAME: ten"},
        {{{"TWK_FIXED_DT", "yes"}}, "TWK_FIXED_DT: yes"},
        {{{"TWK_CONSOLE_STDERR", "2"}}, "TWK_CONSOLE_STDERR: 2"},
    };
    for (const Bad& b : bad) {
        EXPECT_FALSE(settingsFrom(b.env, s, error));
        EXPECT_EQ(error, b.error);
    }
}

TEST(TestAids, EveryScriptLineKindParses) {
    const char* script = "# a comment\n"
                         "\n"
                         "0 move 10.5 -3\n"
                         "1 down 0\n"
                         "2 up 1\n"
                         "3 click 2\n"
                         "4 dblclick 0\n"
                         "5 wheel -1.5\n"
                         "6 key ctrl+shift+z\n"
                         "7 keydown shift\n"
                         "8 keyup f11\n"
                         "9 text   Cube\r\n"
                         "10 clickitem twk_file_dialog/##name\n"
                         "11 combo w/##filter|Python|x\n"
                         "12 menu View/Panels/Console\n"
                         "13 focus Node Editor\n"
                         "14 await tasks\n"
                         "15 await file /tmp/a  b\n"
                         "16 await quiet 2.5\n";
    std::vector<ta::InputEvent> events;
    std::string error;
    ASSERT_TRUE(ta::parseInputScript(script, events, error)) << error;
    // Fatal on a mismatch, because the checks below index the events directly.
    ASSERT_EQ(events.size(), 17u);
    EXPECT_EQ(events[0].line, 3);
    EXPECT_FLOAT_EQ(events[0].x, 10.5f);
    EXPECT_FLOAT_EQ(events[0].y, -3.0f);
    EXPECT_EQ(events[2].button, 1);
    EXPECT_EQ(events[4].kind, ta::EventKind::DoubleClick);
    EXPECT_FLOAT_EQ(events[5].wheel, -1.5f);
    EXPECT_TRUE(events[6].key.ctrl && events[6].key.shift && !events[6].key.alt);
    EXPECT_EQ(events[6].key.key, GLFW_KEY_Z);
    // A modifier on its own sets its flag and leaves the key at -1, so code that indexes by key
    // must check for that first.
    EXPECT_EQ(events[7].key.key, -1);
    EXPECT_TRUE(events[7].key.shift);
    EXPECT_EQ(events[8].key.key, GLFW_KEY_F11);
    EXPECT_EQ(events[9].text, "  Cube"); // verbatim after one blank, CR dropped
    EXPECT_EQ(events[10].text, "twk_file_dialog/##name");
    EXPECT_EQ(events[11].text, "w/##filter");
    // Only the first bar separates the combo from its entry, so an entry may contain a bar itself.
    EXPECT_THAT(events[11].items, ElementsAre("Python|x"));
    EXPECT_EQ(events[12].text, "View");
    // A menu path is cut at each slash: the first part is the menu to open, and the rest are the
    // entries to follow in order.
    EXPECT_THAT(events[12].items, ElementsAre("Panels", "Console"));
    EXPECT_EQ(events[13].kind, ta::EventKind::Focus);
    EXPECT_EQ(events[13].text, "Node Editor");
    EXPECT_EQ(events[14].kind, ta::EventKind::Await);
    EXPECT_EQ(events[14].sign, ta::AwaitSign::Tasks);
    EXPECT_EQ(events[15].sign, ta::AwaitSign::File);
    EXPECT_EQ(events[15].text, "/tmp/a  b");
    EXPECT_EQ(events[16].sign, ta::AwaitSign::Quiet);
    EXPECT_FLOAT_EQ(events[16].seconds, 2.5f);
}

TEST(TestAids, BadScriptLinesGiveTheirLineNumber) {
    // Beside unknown kinds and missing arguments, these cover the strict spots: a second blank
    // after the frame number, a key name with a capital, an empty part in a menu path, and words
    // left over. A quiet time of 0, below 0 or of 3601 seconds is refused too.
    const char* bad[] = {"x zoom",
                         "5 zoom",
                         "5 move 1",
                         "5 move 1 y",
                         "5 click 9",
                         "5 click",
                         "5 wheel",
                         "5 key ctrl+f13",
                         "5 key a+b",
                         "5 key",
                         "5 text",
                         "5 clickitem nothing",
                         "5 combo w/x",
                         "5 combo w/x|",
                         "5 menu File",
                         "5 menu File//Exit",
                         "5 focus",
                         "-1 move 0 0",
                         "5  move 0 0",
                         "5 key Enter",
                         "5 await",
                         "5 await idle",
                         "5 await file",
                         "5 await file ",
                         "5 await tasks now",
                         "5 await quiet",
                         "5 await quiet 0",
                         "5 await quiet -1",
                         "5 await quiet 3601",
                         "5 await quiet 1 s"};
    for (const char* line : bad) {
        std::vector<ta::InputEvent> events;
        std::string error;
        EXPECT_FALSE(ta::parseInputScript(std::string("0 move 1 1\n# fine\n") + line + "\n", events, error)) << line;
        EXPECT_EQ(error, std::string("TWK_INPUT line 3: ") + line);
    }
}

TEST(TestAids, ItemsMatchByWholeNameVisiblePartOrIdPart) {
    // window and label are the answers expected from the two matchers. They differ for an id after
    // ###, which names a window but not a label. The part after a plain ## matches neither on its
    // own, while the whole name matches both.
    struct Case {
        const char* pattern;
        const char* name;
        bool window, label;
    } cases[] = {
        {"widgets", "widgets", true, true},
        {"Open project", "Open project###twk_file_dialog", true, true},
        {"twk_file_dialog", "Open project###twk_file_dialog", true, false},
        {"Save", "Save##2", true, true},
        {"##outdir", "...##outdir", false, false},
        {"...", "...##outdir", true, true},
        {"...##outdir", "...##outdir", true, true},
        {"widget", "widgets", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ta::windowNameMatches(c.pattern, c.name), c.window) << c.pattern << " / " << c.name;
        EXPECT_EQ(ta::labelMatches(c.pattern, c.name), c.label) << c.pattern << " / " << c.name;
    }

    // The fields are window, popup, whether it is in a popup, label, rect and disabled. All the
    // items are added before a pointer is taken, since push_back may move them.
    ta::FrameRecord frame;
    frame.items.push_back({"w", "", false, "OK", {0, 0, 1, 1}, false});
    frame.items.push_back({"w", "Ask##popup", true, "OK", {5, 5, 1, 1}, false});
    frame.items.push_back({"other", "", false, "OK", {9, 9, 1, 1}, false});
    EXPECT_EQ(ta::findItem(frame, "w/OK"), &frame.items[0]); // first in drawing order
    // The second item belongs to window w but sits in a popup, so the popup's visible name finds
    // it although w/OK stops at the item before it.
    EXPECT_EQ(ta::findItem(frame, "Ask/OK"), &frame.items[1]);
    EXPECT_EQ(ta::findItem(frame, "other/OK"), &frame.items[2]);
    EXPECT_EQ(ta::findItem(frame, "w/Cancel"), nullptr);
    // A pattern without a slash names no window and finds nothing, even though items with that
    // label exist.
    EXPECT_EQ(ta::findItem(frame, "OK"), nullptr);
}

using TestAidsRegistry = ImGuiFixture;

TEST_F(TestAidsRegistry, SeesLabelsOfButtonsMenusCombosAndDisabledItems) {
    int current = 0;
    const char* names[] = {"sunset", "heat"};
    const Draw draw = [&] {
        if (ImGui::BeginMainMenuBar()) {
            // The body runs only while the menu is open, so Exit is not recorded until File has
            // been clicked.
            if (ImGui::BeginMenu("File")) {
                ImGui::MenuItem("Exit", "Alt+F4");
                ImGui::EndMenu();
            }
            ImGui::EndMainMenuBar();
        }
        ImGui::SetNextWindowPos(ImVec2(0, 40));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("panel##p1");
        // The pushed id changes the button's ImGui id but must not show up in its recorded label
        // or window.
        ImGui::PushID("export");
        ImGui::Button("...##outdir");
        ImGui::PopID();
        ImGui::Combo("preset", &current, names, 2);
        ImGui::BeginDisabled();
        ImGui::Button("Export");
        ImGui::EndDisabled();
        ImGui::End();
    };
    // This frame records the menu bar so that the click can find File; the frame after the click
    // draws the open menu with its entry.
    frame(draw);
    clickItem("##MainMenuBar/File", draw);
    frame(draw);

    const ta::FrameRecord& f = items();
    const auto* outdir = ta::findItem(f, "panel/...");
    ASSERT_NE(outdir, nullptr);
    EXPECT_EQ(outdir->label, "...##outdir");
    EXPECT_EQ(outdir->window, "panel##p1");
    EXPECT_FALSE(outdir->inPopup);
    const auto* exportButton = ta::findItem(f, "panel/Export");
    ASSERT_NE(exportButton, nullptr);
    EXPECT_TRUE(exportButton->disabled);
    EXPECT_FALSE(outdir->disabled);
    // Exit is found under the popup that holds it, while its window names the one that opened the
    // popup, the menu bar.
    const auto* exit = ta::findItem(f, "##Menu_00/Exit");
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->window, "##MainMenuBar");
    EXPECT_THAT(f.popups, ElementsAre("##Menu_00"));

    // The recorded texts hold what is drawn, so the button appears as its visible part, without
    // the ## id.
    const std::vector<std::string> t = texts("panel##p1");
    EXPECT_NE(std::find(t.begin(), t.end(), "..."), t.end());
    EXPECT_EQ(std::find(t.begin(), t.end(), "...##outdir"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "sunset"), t.end()); // the combo's preview
}

// Each text keeps the rect it was laid out in, before clipping, and each window
// where its content shows and how far it scrolls.
TEST_F(TestAidsRegistry, TextsKeepWhereTheyWereLaidOut) {
    const Draw draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 40));
        ImGui::SetNextWindowSize(ImVec2(200, 120));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoTitleBar);
        // A fixed start makes the first text's rect known exactly: it begins at (20, 50) and is as
        // large as its measured text.
        ImGui::SetCursorScreenPos(ImVec2(20, 50));
        ImGui::TextUnformatted("plain");
        ImGui::TextWrapped("a hint long enough to wrap at the window's right edge twice or more");
        // 30 pixels is too narrow for the label, so the button's frame cuts it and the text's rect
        // reaches past its clip.
        ImGui::Button("A long label##b", ImVec2(30, 0));
        // The extra lines make the content taller than the 120 pixel window, so that it gets a
        // scrollbar and can scroll.
        for (int i = 0; i < 6; ++i) ImGui::TextUnformatted("more");
        ImGui::End();
    };
    // ImGui sizes the scrollbar from the content measured in the frame before, so the layout with
    // the scrollbar needs a second frame.
    frame(draw);
    frame(draw);
    const ta::WindowRecord& w = items().windows.at(0);
    ASSERT_EQ(w.texts.size(), w.textPlaces.size());
    // Gives the place of the first text that matches and has one. The lambda returns a value and
    // so cannot use ASSERT; a missing text is reported as a failure and an empty place returned.
    const auto placeOf = [&w](const std::string& text) {
        for (std::size_t i = 0; i < w.texts.size(); ++i)
            if (w.texts[i] == text && w.textPlaces[i]) return *w.textPlaces[i];
        ADD_FAILURE() << "no text " << text;
        return ta::TextPlace{};
    };
    const auto right = [](const ta::Rect& r) { return r[0] + r[2]; };
    const float line = ImGui::GetTextLineHeight();
    const ta::TextPlace plain = placeOf("plain");
    EXPECT_EQ(plain.rect, (ta::Rect{20, 50, ImGui::CalcTextSize("plain").x, line}));
    EXPECT_EQ(plain.clip, w.clip) << "a text in the window shows inside the window's clip";
    const ta::TextPlace hint = placeOf("a hint long enough to wrap at the window's right edge twice or more");
    EXPECT_LE(right(hint.rect), right(hint.clip)) << "a wrapped text stays inside";
    EXPECT_GE(hint.rect[3], 2.0f * line);
    const ta::TextPlace label = placeOf("A long label");
    EXPECT_LE(label.clip[2], 30.0f) << "a button's label shows inside its frame";
    EXPECT_GT(right(label.rect), right(label.clip)) << "a label cut by its frame reaches past its clip";
    const ImGuiWindow* window = ImGui::FindWindowByName("w");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(w.clip, ta::framebufferRect(window->InnerClipRect.Min, window->InnerClipRect.Max));
    // The window is 200 pixels wide, so a clip that included the scrollbar would exceed this
    // bound; the added 1 leaves room for borders and rounding.
    EXPECT_LT(w.clip[2], 200.0f - ImGui::GetStyle().ScrollbarSize + 1.0f) << "the scrollbar is not in it";
    EXPECT_GT(w.scrollMax[1], 0.0f) << "the content is taller than the window";
}

TEST_F(TestAidsRegistry, AComboListItemNamesItsPopupAndOpener) {
    int current = 0;
    const char* names[] = {"sunset", "heat"};
    const Draw draw = [&] { window("w", [&] { ImGui::Combo("##c", &current, names, 2); }); };
    frame(draw);
    // The click opens the list, and one more frame is drawn so that its entries are on record
    // before they are looked up.
    clickItem("w/##c", draw);
    frame(draw);
    // The entry is found through the window that opened the list, so a script need not know the
    // name ImGui gives the popup.
    const auto* heat = ta::findItem(items(), "w/heat");
    ASSERT_NE(heat, nullptr);
    EXPECT_TRUE(heat->inPopup);
    EXPECT_EQ(heat->popup, "##Combo_00");
    EXPECT_EQ(heat->window, "w");
    EXPECT_THAT(items().popups, ElementsAre("##Combo_00"));
    // The popup's list has a window record of its own, which comes after that of its opener.
    ASSERT_EQ(items().windows.size(), 2u);
    EXPECT_EQ(items().windows[0].name, "w");
    EXPECT_EQ(items().windows[1].name, "##Combo_00");
    clickItem("w/heat", draw);
    EXPECT_EQ(current, 1);
}

TEST_F(TestAidsRegistry, APanelScopeOwnsItsItemsAndTexts) {
    const Draw draw = [&] {
        window("host", [&] {
            // From here to endPanel, items and texts go to the record Console instead of the
            // window that draws them. Outside, drawn after the end, belongs to host again.
            ta::beginPanel("Console", {10, 20, 300, 200}, true);
            ImGui::Button("Clear");
            ImGui::TextUnformatted("ready");
            ta::endPanel();
            ImGui::Button("Outside");
        });
    };
    frame(draw);
    ASSERT_NE(ta::findItem(items(), "Console/Clear"), nullptr);
    EXPECT_EQ(ta::findItem(items(), "host/Clear"), nullptr);
    EXPECT_NE(ta::findItem(items(), "host/Outside"), nullptr);
    ASSERT_EQ(items().windows.size(), 2u);
    EXPECT_EQ(items().windows[1].name, "Console");
    // A button's label is a recorded text too, so Clear stands before ready, in drawing order.
    EXPECT_THAT(items().windows[1].texts, ElementsAre("Clear", "ready"));
}

TEST_F(TestAidsRegistry, ThePlayerOwnsTheInputAndLooksItemsUpInTheLastFrame) {
    std::vector<ta::InputEvent> events;
    std::string error;
    // Frame 1 has two steps, which must both take effect in that frame, and frame 3 has none,
    // which leaves room to check the release of the keys. The last step asks for an item that is
    // never drawn.
    ASSERT_TRUE(
        ta::parseInputScript("1 clickitem w/Go\n1 text ab\n2 key ctrl+a\n4 clickitem w/Missing\n", events, error));
    ta::InputPlayer player(std::move(events));
    int pressed = 0;
    const Draw draw = [&] {
        window("w", [&] {
            ImGui::SetCursorPos(ImVec2(100, 100));
            if (ImGui::Button("Go")) ++pressed;
        });
    };
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(5, 5);
    io.KeysDown[GLFW_KEY_Q] = true; // "real" input is overwritten
    ASSERT_TRUE(player.apply(0, io, items(), error));
    EXPECT_FALSE(io.KeysDown[GLFW_KEY_Q]);
    // A hugely negative position is how ImGui is told that there is no mouse, so the position set
    // above must be gone before any step has moved the mouse.
    EXPECT_LT(io.MousePos.x, -1e30f);
    // Records the button; the click in frame 1 takes its position from this record.
    frame(draw);
    // The click presses the button in this frame and releases it in the next, so that ImGui sees
    // the two apart.
    ASSERT_TRUE(player.apply(1, io, items(), error)) << error;
    EXPECT_TRUE(io.MouseDown[0]);
    EXPECT_EQ(io.InputQueueCharacters.Size, 2);
    const auto* go = ta::findItem(items(), "w/Go");
    ASSERT_NE(go, nullptr);
    EXPECT_FLOAT_EQ(io.MousePos.x, go->rect[0] + go->rect[2] * 0.5f);
    frame(draw);
    ASSERT_TRUE(player.apply(2, io, items(), error));
    EXPECT_FALSE(io.MouseDown[0]); // the release comes first
    EXPECT_TRUE(io.KeyCtrl);
    EXPECT_TRUE(io.KeysDown[GLFW_KEY_A]);
    // The modifier must arrive both as io's flag and as a key held down, since code may read
    // either one.
    EXPECT_TRUE(io.KeysDown[GLFW_KEY_LEFT_CONTROL]);
    frame(draw);
    // The button fires on the release, so the count rises only with the frame drawn after step 2
    // was applied.
    EXPECT_EQ(pressed, 1);
    // Frame 3 has no step, yet the player must still be applied to let go of the keys pressed in
    // frame 2.
    ASSERT_TRUE(player.apply(3, io, items(), error));
    EXPECT_FALSE(io.KeyCtrl);
    EXPECT_FALSE(io.KeysDown[GLFW_KEY_A]);
    frame(draw);
    EXPECT_FALSE(player.apply(4, io, items(), error));
    // The 4 is the line in the script, not the frame, though the two happen to agree here.
    EXPECT_EQ(error, "TWK_INPUT line 4: no item w/Missing");
}

TEST_F(TestAidsRegistry, ScriptedMenusCombosAndFocusReachTheirItems) {
    std::vector<ta::InputEvent> events;
    std::string error;
    // The gaps leave frames for steps that cannot finish at once: a submenu or a list entry can be
    // found only after what holds it has opened and been drawn.
    ASSERT_TRUE(
        ta::parseInputScript("2 menu View/Panels/Console\n20 combo w/##mode|gpu\n30 focus other\n", events, error));
    ta::InputPlayer player(std::move(events));
    bool console = false;
    int mode = 0;
    const char* modes[] = {"cpu", "gpu", "hybrid"};
    const Draw draw = [&] {
        if (ImGui::BeginMainMenuBar()) {
            if (ImGui::BeginMenu("View")) {
                if (ImGui::BeginMenu("Panels")) {
                    ImGui::MenuItem("Console", nullptr, &console);
                    ImGui::EndMenu();
                }
                ImGui::EndMenu();
            }
            ImGui::EndMainMenuBar();
        }
        // The two windows lie side by side below the menu bar, so neither covers an item that the
        // script must click.
        ImGui::SetNextWindowPos(ImVec2(0, 40));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("w");
        ImGui::Combo("##mode", &mode, modes, 3);
        ImGui::End();
        ImGui::SetNextWindowPos(ImVec2(500, 40));
        ImGui::SetNextWindowSize(ImVec2(200, 200));
        ImGui::Begin("other");
        ImGui::End();
    };
    ImGuiIO& io = ImGui::GetIO();
    std::vector<std::string> focus;
    // Runs two frames past the last step, applying the input before each frame is drawn, as the
    // player needs the records of the frame before.
    for (int f = 0; f <= 32; ++f) {
        ASSERT_TRUE(player.apply(f, io, items(), error)) << error;
        // The player does not focus a window itself; it hands out the names asked for. They are
        // gathered over the whole run, so a request given twice would show up as a second entry.
        for (std::string& t : player.takeFocusRequests()) focus.push_back(std::move(t));
        frame(draw);
    }
    EXPECT_TRUE(console);
    EXPECT_EQ(mode, 1);
    EXPECT_THAT(focus, ElementsAre("other"));
}

TEST_F(TestAidsRegistry, TheFrameJsonHasEveryMember) {
    ta::FrameRecord record;
    ta::WindowRecord w, p;
    w.name = "w";
    w.rect = {0, 0, 10, 10};
    w.focused = true;
    // The byte 0xff is not valid UTF-8 and must come out as the replacement character, bytes ef bf
    // bd, so that the JSON stays readable.
    w.texts = {"a\xff", "b"};
    // A text without a known place gives null in both textRects and textClips, which keeps these
    // lists in step with texts.
    w.textPlaces = {ta::TextPlace{{1, 2, 3, 4}, {0, 0, 5, 5}}, std::nullopt};
    w.clip = {8, 8, 2, 2};
    w.scrollMax = {0, 40};
    p.name = "p";
    p.rect = {0, 0, 1, 1};
    // Only this window has a region; the expected text shows that the member is left out for the
    // other one.
    p.region = "Left";
    record.windows.push_back(w);
    record.windows.push_back(p);
    record.popups.push_back("##Combo_00");
    // The item is in no popup, so its popup is written as null and not as an empty string.
    record.items.push_back({"w", "", false, "OK", {1, 2, 3, 4}, true});
    record.items.push_back({"w", "##Combo_00", true, "heat", {1, 2, 3, 4}, false});
    record.state.set("widgets", twk::JsonValue::object());
    // What is in members lands at the top level of the JSON after state, not inside it.
    record.members.set("focusMode", true);
    const std::string text = ta::frameJson(7, "title", 1680, 960, record).dump();
    // Compares the whole text, so the order of the members counts as well as their values.
    EXPECT_EQ(text,
              "{\"frame\":7,\"title\":\"title\",\"framebuffer\":[1680,960],"
              "\"windows\":[{\"name\":\"w\",\"rect\":[0,0,10,10],\"focused\":true,\"texts\":[\"a\xef\xbf\xbd\",\"b\"],"
              "\"textRects\":[[1,2,3,4],null],\"textClips\":[[0,0,5,5],null],\"clip\":[8,8,2,2],"
              "\"scrollMax\":[0,40]},"
              "{\"name\":\"p\",\"rect\":[0,0,1,1],\"focused\":false,\"texts\":[],\"textRects\":[],"
              "\"textClips\":[],"
              "\"clip\":[0,0,0,0],\"scrollMax\":[0,0],\"region\":\"Left\"}],"
              "\"popups\":[\"##Combo_00\"],"
              "\"items\":[{\"window\":\"w\",\"popup\":null,\"label\":\"OK\",\"rect\":[1,2,3,4],\"disabled\":true},"
              "{\"window\":\"w\",\"popup\":\"##Combo_00\",\"label\":\"heat\",\"rect\":[1,2,3,4],\"disabled\":false}],"
              "\"state\":{\"widgets\":{}},\"focusMode\":true}");
}

// An await stops the aids' clock while the program keeps drawing: the steps,
// the dumps, the exit frame and the frame log all count held frames out. A held
// frame is not driven: the program may wait for input, a display's frame at most.
TEST_F(TestAidsRegistry, AnAwaitHoldsTheClockUntilItsSignHolds) {
    twk::test::ScratchDir dir;
    const std::filesystem::path script = dir / "input.txt", sign = dir / "done", log = dir / "frames.log";
    // Both awaits have a text step one clock frame later, so the frame in which each letter is
    // typed shows when the hold ended.
    twk::test::writeFile(script, "3 await tasks\n3 text a\n5 await file " + sign.string() + "\n6 text b\n");
    // Set before init, which reads them, and kept alive for the whole test. The dump is asked for
    // at clock 4 and the exit at clock 7, both counted without held frames.
    twk::test::ScopedEnv input("TWK_INPUT", script.string()), shots("TWK_SHOT_FRAMES", "4"),
        shotDir("TWK_SHOT_DIR", (dir / "shots").string()), exitAfter("TWK_EXIT_AFTER_FRAME", "7"),
        frameLog("TWK_FRAME_LOG", log.string());
    ta::Session session;
    std::string error;
    ASSERT_TRUE(session.init(error)) << error;
    bool busy = true;
    // The probe captures busy by reference, so clearing the variable in the loop below is seen at
    // the next check.
    session.setBusyProbe([&] { return busy; });

    struct Seen {
        int clock;
        bool held, dumps, exits;
        std::string typed;
    };
    std::vector<Seen> seen;
    ImGuiIO& io = ImGui::GetIO();
    const double none = std::numeric_limits<double>::infinity();
    // Takes away a limit that earlier code may have left, so the first frame's reading is this
    // session's own.
    twkui::redraw::takeWaitLimit(none);
    // The first await holds frames 3 to 5 and ends at 6, when busy clears. Clock 4 comes at frame
    // 7 with the dump. The second await holds frames 8 and 9 until the file appears at 10, and
    // clock 7, the exit, comes at frame 12.
    for (int n = 0; n < 13; ++n) {
        if (n == 6) busy = false;
        if (n == 10) twk::test::writeFile(sign, "");
        session.frameStarted(n);
        ASSERT_TRUE(session.beforeNewFrame(n, error)) << error;
        // No ImGui frame runs in this loop, so ImGui does not empty the queue here. That a letter
        // shows in one frame only means the session clears the input between frames.
        std::string typed;
        for (ImWchar c : io.InputQueueCharacters) typed += static_cast<char>(c);
        seen.push_back({session.clock(n), session.holding(), session.dumps(n),
                        session.isExitFrame(n) && session.exitAfter(n), typed});
        EXPECT_NE(session.drivesFrames(n), session.holding()) << n;
        // Read in each frame, so a limit asked for in a held frame does not carry over into the
        // next one.
        const double limit = twkui::redraw::takeWaitLimit(none);
        if (session.holding())
            EXPECT_NEAR(limit, ta::Session::kHeldFrameSeconds, 1e-6) << n; // seconds as a float
        else
            EXPECT_EQ(limit, none) << n;
        session.afterSwap(n);
    }
    // The clock repeats its number while it is held and once more in the frame that ends the hold:
    // 3 stands for frames 3 to 6, and 5 for frames 8 to 10.
    const std::vector<int> clocks = {0, 1, 2, 3, 3, 3, 3, 4, 5, 5, 5, 6, 7};
    for (int n = 0; n < 13; ++n) {
        const Seen& s = seen[static_cast<std::size_t>(n)];
        const bool held = n == 3 || n == 4 || n == 5 || n == 8 || n == 9;
        EXPECT_EQ(s.clock, clocks[static_cast<std::size_t>(n)]) << n;
        EXPECT_EQ(s.held, held) << n;
        EXPECT_EQ(s.dumps, n == 7) << n;
        EXPECT_EQ(s.exits, n == 12) << n;
        EXPECT_EQ(s.typed, n == 6 ? "a" : n == 11 ? "b" : "") << n;
    }
    std::vector<int> logged;
    // The first word of a log line is the clock's number. Held frames are logged too, under the
    // number at which the clock stands, so the log has 13 lines.
    for (const std::string& line : twk::test::lines(twk::test::readFile(log)))
        logged.push_back(std::stoi(line.substr(0, line.find(' '))));
    EXPECT_EQ(logged, clocks);
}

// A quiet await holds the clock while the program runs as a still one: the aids drive
// none of those frames (even with an exit frame to come) and ask for the frame that
// ends the hold, which comes once its seconds have passed.
TEST_F(TestAidsRegistry, AQuietAwaitLetsTheProgramSleepUntilItsEnd) {
    twk::test::ScratchDir dir;
    const std::filesystem::path script = dir / "input.txt";
    twk::test::writeFile(script, "2 await quiet 0.2\n3 text a\n");
    twk::test::ScopedEnv input("TWK_INPUT", script.string()), exitAfter("TWK_EXIT_AFTER_FRAME", "4");
    ta::Session session;
    std::string error;
    ASSERT_TRUE(session.init(error)) << error;
    ImGuiIO& io = ImGui::GetIO();
    const double none = std::numeric_limits<double>::infinity();
    // Clears any earlier limit, as the frames before the hold expect none.
    twkui::redraw::takeWaitLimit(none);
    int held = 0;
    std::string typed;
    std::chrono::steady_clock::time_point began{};
    // The loop follows the clock and not a frame count, because the number of held frames depends
    // on timing. The upper bound ends the test if the clock never moves on.
    for (int n = 0; session.clock(n) < 4 && n < 100000; ++n) {
        // Taken before the session can begin its hold, so the time measured from here is never
        // shorter than the hold itself and the 200 ms check below is fair.
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(session.beforeNewFrame(n, error)) << error;
        const double limit = twkui::redraw::takeWaitLimit(none);
        if (session.holding()) {
            if (held++ == 0) began = start;
            EXPECT_FALSE(session.drivesFrames(n)) << n;
            // A limit of 0 would make the program spin through the hold, and one above 0.2 would
            // let it sleep past the end.
            EXPECT_GT(limit, 0.0) << n;
            EXPECT_LE(limit, 0.2 + 1e-6) << n;                                 // seconds as a float
            std::this_thread::sleep_for(std::chrono::duration<double>(limit)); // the loop's wait
        } else {
            EXPECT_TRUE(session.drivesFrames(n)) << n;
            EXPECT_EQ(limit, none) << n;
            if (session.clock(n) == 3) {
                // Clock 3 comes after the hold at clock 2, so by now the full quiet time must have
                // passed since the first held frame began.
                EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(200));
                for (ImWchar c : io.InputQueueCharacters) typed += static_cast<char>(c);
            }
        }
        session.afterSwap(n);
    }
    // Only a lower bound, since the waits may wake a little early or late and the count is not
    // fixed; it proves that the await held at all.
    EXPECT_GE(held, 1);
    EXPECT_EQ(typed, "a");
}

} // namespace
