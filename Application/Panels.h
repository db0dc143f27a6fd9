#pragma once
// The desktop window's panels and tabs: which are shown, the three panel
// groups behind Ctrl+1/2/3, focus mode, start-page mode, the request that
// brings a tab to the front, the default dock layout and the layout file
// layout_v8.ini. Window titles are the identities throughout. Everything here
// is process-wide and belongs to the UI thread.

#include "Application/Widgets/Dock.h"
#include "core/Json.h"

#include <imgui.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace twk::app {

// ---- Titles ----

// The nine side and bottom panels, in flag order.
enum class Panel { Hierarchy, Properties, Generator, Texture, Export, Gpu, Performance, Console, AssetLibrary };
inline constexpr std::size_t kPanelCount = 9;
inline constexpr std::array<const char*, kPanelCount> kPanelTitles = {
    "Hierarchy", "Properties", "Generator", "Texture", "Export", "GPU", "Performance", "Console", "Asset Library"};

// The seven tabs of the centre, in flag order.
enum class Tab { Start, Viewport, NodeEditor, Account, Updates, ScriptEditor, AssetBrowser };
inline constexpr std::size_t kTabCount = 7;
inline constexpr std::array<const char*, kTabCount> kTabTitles = {"Start",   "Viewport",      "Node Editor",  "Account",
                                                                  "Updates", "Script Editor", "Asset Browser"};

// Windows opened by menus and switches.
enum class WindowFlag { ShareAsset, Extensions, WhatsNew, OptionalComponents };
inline constexpr std::size_t kWindowFlagCount = 4;
inline constexpr std::array<const char*, kWindowFlagCount> kWindowFlagNames = {"Share asset", "Extensions",
                                                                               "What's new", "Optional components"};

// ---- State ----

struct PanelVisibility {
    std::array<bool, kPanelCount> panels{true, true, true, true, true, true, true, true, true};
    std::array<bool, kPanelCount> previous{true, true, true, true, true, true, true, true, true};
    std::array<bool, kPanelCount> saved{true, true, true, true, true, true, true, true, true};
    bool focusMode = false;
    std::array<bool, kTabCount> tabs{true, true, true, true, true, false, false};
    std::array<bool, kWindowFlagCount> windows{};

    bool& panel(Panel p) { return panels[static_cast<std::size_t>(p)]; }
    bool& tab(Tab t) { return tabs[static_cast<std::size_t>(t)]; }
    bool& window(WindowFlag w) { return windows[static_cast<std::size_t>(w)]; }
};

struct LayoutState {
    std::string text;           // the layout as Dear ImGui's settings text
    std::string lastWritten;    // the text last written to (or read from) the file
    std::filesystem::path path; // layout_v8.ini; empty: the layout is never written
    bool reloadPending = false;
    int framesSinceLoad = 100;
    bool startPage = false; // start-page mode hides the side panels
};

PanelVisibility& panelVisibility();
LayoutState& layoutState();

// ---- Groups and modes ----

enum class PanelGroup { Left, Right, Bottom };

// When any member of the group is shown, hides every member, else shows every
// member; focus mode then ends without restoring the saved flags.
void togglePanelGroup(PanelGroup group);
bool panelGroupShown(PanelGroup group);

// On: keeps the panel flags aside and hides every panel but the Asset Library.
// Off: restores the kept flags exactly.
void toggleFocusMode();

// Shows the tab titled `name` (any other name changes no flag) and makes it the
// pending focus. "Viewport" and "Node Editor" end start-page mode, restoring
// the panels, and the focus then waits 4 frames.
void focusPanel(std::string_view name);

// ---- Layout ----

// Start-up: the layout file is `appData`/Tarnwick/layout_v8.ini (its folder is
// made with parents; a failure is ignored). Its text, when it can be read, is
// loaded into Dear ImGui and kept as the layout text and the last written text.
// An empty `appData` leaves the path empty: the layout is then never written.
void loadLayoutFile(const std::filesystem::path& appData);

// Places every window at its home with the fractions 0.17, 0.24 and 0.26:
// Hierarchy left; Start, Viewport, Node Editor, Account, Updates in the
// centre; Properties, Generator, Texture, Export right; Console, Performance,
// GPU, Asset Library at the bottom.
void buildDefaultDockLayout();

// Binds every panel and tab title to its flag in the dock layer.
void bindDockFlags();

// Writes `text` to the layout file when the path is set and the text differs
// from the last written one (through a temporary file and a rename). A failed
// write changes nothing, so a later call tries again. True when written.
bool saveLayoutIfChanged(const std::string& text);

// The frame loop's two steps of layout upkeep. At the start of the frame: a
// pending reload loads the layout text (frames since load := 1), else frames
// since load grows by 1. After the shortcuts of frame `frame`: a panel shown
// again reloads the layout on the next frame and skips the save; otherwise,
// with all nine panels shown, more than 8 frames since the load and frame 2 or
// a positive multiple of 30, the layout is taken from Dear ImGui and saved.
void layoutFrameStart();
void layoutUpkeep(int frame);

// Takes the layout from Dear ImGui as the layout text and saves it when changed.
void captureLayout();

// ---- Menu ----

// The panel part of the View menu: the three groups, focus mode, a check item
// per panel and per tab.
void drawPanelsMenu();

// ---- Frame JSON ----

// panels, tabs, windowFlags, focusMode, startPage, focusRequest and layout.
void addPanelsJson(twk::JsonValue& members);

namespace detail {
// Every flag, the layout and the focus request back at their start values.
void resetPanels();
} // namespace detail

} // namespace twk::app
