/*
 * Keeps one process-wide set of panel, tab and layout state and links it to the dock layer and
 * Dear ImGui's settings text. The group, focus and menu functions change visibility by writing
 * flags, and bindDockFlags gives the dock layer the addresses of those same flags. In each frame
 * layoutFrameStart first carries out a pending reload; layoutUpkeep then compares the flags with
 * the previous call's and either asks for a reload or may save. Saving needs the path that
 * loadLayoutFile sets, so that call comes first.
 */
#include "Application/Panels.h"

#include "platform/AtomicWrite.h"
#include "platform/FileRead.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace twk::app {

namespace dock = twkui::dock;

namespace {

struct ShellPanels {
    PanelVisibility visibility;
    LayoutState layout;
};

ShellPanels& shell() {
    static ShellPanels s;
    return s;
}

// The lists put each of the nine panels in exactly one group. A new panel needs an entry here, or
// no group toggle reaches it.
std::vector<Panel> groupMembers(PanelGroup group) {
    switch (group) {
    case PanelGroup::Left: return {Panel::Hierarchy};
    case PanelGroup::Right: return {Panel::Properties, Panel::Generator, Panel::Texture, Panel::Export};
    case PanelGroup::Bottom: return {Panel::Console, Panel::Performance, Panel::Gpu, Panel::AssetLibrary};
    }
    return {};
}

constexpr std::size_t index(Panel p) { return static_cast<std::size_t>(p); }

} // namespace

PanelVisibility& panelVisibility() { return shell().visibility; }
LayoutState& layoutState() { return shell().layout; }

// ---- Groups and modes -------------------------------------------------------

bool panelGroupShown(PanelGroup group) {
    PanelVisibility& v = panelVisibility();
    const std::vector<Panel> members = groupMembers(group);
    return std::any_of(members.begin(), members.end(), [&v](Panel p) { return v.panel(p); });
}

void togglePanelGroup(PanelGroup group) {
    PanelVisibility& v = panelVisibility();
    // Decided once, before any flag changes: with Console alone visible the bottom group counts as
    // shown, so its four panels are hidden and the next call shows all four.
    const bool show = !panelGroupShown(group);
    for (Panel p : groupMembers(group)) v.panel(p) = show;
    v.focusMode = false;
}

void toggleFocusMode() {
    PanelVisibility& v = panelVisibility();
    if (v.focusMode) {
        v.panels = v.saved;
        v.focusMode = false;
        return;
    }
    // Must come before the fill, or the kept flags would all be false. The Asset Library's own
    // flag is kept too, so if it was hidden before, leaving focus mode hides it again.
    v.saved = v.panels;
    v.panels.fill(false);
    v.panel(Panel::AssetLibrary) = true;
    v.focusMode = true;
}

void focusPanel(std::string_view name) {
    PanelVisibility& v = panelVisibility();
    LayoutState& layout = layoutState();
    dock::TabRule& request = dock::tabRule();
    if ((name == "Viewport" || name == "Node Editor") && layout.startPage) {
        layout.startPage = false;
        // The check matters because toggleFocusMode would otherwise switch focus mode on and hide
        // the panels. The countdown is set only when panels are being restored.
        if (v.focusMode) {
            toggleFocusMode();
            request.countdown = 4;
        }
    }
    for (std::size_t i = 0; i < kTabCount; ++i)
        if (name == kTabTitles[i]) v.tabs[i] = true;
    request.pending = std::string(name);
}

// ---- Layout -----------------------------------------------------------------

void buildDefaultDockLayout() {
    dock::resetLayout(0.17f, 0.24f, 0.26f);
    dock::dockWindow("Hierarchy", dock::Region::Left);
    for (const char* title : {"Start", "Viewport", "Node Editor", "Account", "Updates"})
        dock::dockWindow(title, dock::Region::Centre);
    for (const char* title : {"Properties", "Generator", "Texture", "Export"})
        dock::dockWindow(title, dock::Region::Right);
    for (const char* title : {"Console", "Performance", "GPU", "Asset Library"})
        dock::dockWindow(title, dock::Region::Bottom);
}

void bindDockFlags() {
    PanelVisibility& v = panelVisibility();
    // The dock layer gets pointers into the shell's static arrays. They outlast resetPanels, which
    // assigns into the same object.
    for (std::size_t i = 0; i < kPanelCount; ++i) dock::bindOpenFlag(kPanelTitles[i], &v.panels[i]);
    for (std::size_t i = 0; i < kTabCount; ++i) dock::bindOpenFlag(kTabTitles[i], &v.tabs[i]);
}

void loadLayoutFile(const std::filesystem::path& appData) {
    // Far above any layout this program writes; a larger file is not one of ours.
    constexpr std::uint64_t kMaxLayoutBytes = 4u << 20;
    LayoutState& layout = layoutState();
    if (appData.empty()) return;
    const std::filesystem::path folder = appData / "Tarnwick";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    layout.path = folder / "layout_v8.ini";
    std::string text, error;
    // A failed read counts as an empty layout: nothing is loaded, but the path stays set, so a
    // later save can still write the file.
    if (!twk::platform::readRegularFile(layout.path, kMaxLayoutBytes, text, error)) text.clear();
    if (!text.empty()) ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
    layout.text = text;
    // Both strings start equal, so an unchanged layout is not written back. The copy above must
    // come first because this line moves the text away.
    layout.lastWritten = std::move(text);
}

bool saveLayoutIfChanged(const std::string& text) {
    LayoutState& layout = layoutState();
    if (layout.path.empty() || text == layout.lastWritten) return false;
    std::string error;
    if (!twk::platform::writeFileReplacing(layout.path, text, error)) return false;
    layout.lastWritten = text;
    return true;
}

void captureLayout() {
    LayoutState& layout = layoutState();
    std::size_t size = 0;
    const char* text = ImGui::SaveIniSettingsToMemory(&size);
    layout.text.assign(text, size);
    saveLayoutIfChanged(layout.text);
}

void layoutFrameStart() {
    LayoutState& layout = layoutState();
    if (layout.reloadPending) {
        ImGui::LoadIniSettingsFromMemory(layout.text.data(), layout.text.size());
        layout.reloadPending = false;
        layout.framesSinceLoad = 1;
    } else if (layout.framesSinceLoad < INT_MAX) {
        // The INT_MAX check above keeps this signed count from overflowing in a long session.
        ++layout.framesSinceLoad;
    }
}

void layoutUpkeep(int frame) {
    PanelVisibility& v = panelVisibility();
    LayoutState& layout = layoutState();
    bool returning = false;
    // A panel counts as returning only in the call that sees its flag go from false to true,
    // because previous is refreshed at the end of each call.
    for (std::size_t i = 0; i < kPanelCount; ++i) returning = returning || (v.panels[i] && !v.previous[i]);
    const bool allShown = std::all_of(v.panels.begin(), v.panels.end(), [](bool b) { return b; });
    // This branch skips the save so that the kept layout text is not replaced by the current
    // arrangement before the next layoutFrameStart loads it.
    if (returning && !layout.text.empty()) {
        layout.reloadPending = true;
    } else if (allShown && layout.framesSinceLoad > 8 && (frame == 2 || (frame > 0 && frame % 30 == 0))) {
        // A reload in frame 50 sets the count to 1, so it reaches 9 in frame 58 and frame 60 can
        // save; after a reload in frame 55 it reaches 9 in frame 63, and the save waits for frame
        // 90. The count starts at 100, so frame 2 can save at start-up.
        captureLayout();
    }
    v.previous = v.panels;
}

// ---- Menu -------------------------------------------------------------------

void drawPanelsMenu() {
    PanelVisibility& v = panelVisibility();
    if (ImGui::MenuItem("Left panel (Hierarchy)", "Ctrl+1", panelGroupShown(PanelGroup::Left)))
        togglePanelGroup(PanelGroup::Left);
    if (ImGui::MenuItem("Right panels (Properties, Generator, Texture, Export)", "Ctrl+2",
                        panelGroupShown(PanelGroup::Right)))
        togglePanelGroup(PanelGroup::Right);
    if (ImGui::MenuItem("Bottom panels (Console, Performance, GPU)", "Ctrl+3", panelGroupShown(PanelGroup::Bottom)))
        togglePanelGroup(PanelGroup::Bottom);
    if (ImGui::MenuItem("Focus mode (hide all side panels)", "F11", v.focusMode)) toggleFocusMode();
    ImGui::Separator();
    for (Panel p : {Panel::Hierarchy, Panel::Properties, Panel::Generator, Panel::Texture, Panel::Export,
                    Panel::Console, Panel::Performance, Panel::Gpu, Panel::AssetLibrary})
        ImGui::MenuItem(kPanelTitles[index(p)], nullptr, &v.panels[index(p)]);
    ImGui::Separator();
    ImGui::TextDisabled("Tabs (close with the X, reopen here)");
    // Must stay in the order of kTabTitles, since one index picks the label, the flag and the
    // title to focus.
    static constexpr std::array<const char*, kTabCount> kTabItems = {
        "Start page", "Viewport", "Node Editor", "Account", "Updates", "Script Editor", "Asset Browser"};
    for (std::size_t i = 0; i < kTabCount; ++i) {
        bool checked = v.tabs[i];
        if (!ImGui::MenuItem(kTabItems[i], nullptr, &checked)) continue;
        v.tabs[i] = checked;
        if (checked) dock::tabRule().pending = kTabTitles[i];
    }
}

// ---- Frame JSON -------------------------------------------------------------

void addPanelsJson(twk::JsonValue& members) {
    const PanelVisibility& v = panelVisibility();
    const LayoutState& layout = layoutState();
    const dock::TabRule& request = dock::tabRule();
    twk::JsonValue panels = twk::JsonValue::object();
    for (std::size_t i = 0; i < kPanelCount; ++i) panels.set(kPanelTitles[i], v.panels[i]);
    twk::JsonValue tabs = twk::JsonValue::object();
    for (std::size_t i = 0; i < kTabCount; ++i) tabs.set(kTabTitles[i], v.tabs[i]);
    twk::JsonValue windows = twk::JsonValue::object();
    for (std::size_t i = 0; i < kWindowFlagCount; ++i) windows.set(kWindowFlagNames[i], v.windows[i]);
    members.set("panels", std::move(panels)).set("tabs", std::move(tabs)).set("windowFlags", std::move(windows));
    members.set("focusMode", v.focusMode).set("startPage", layout.startPage);
    members.set("focusRequest",
                twk::JsonValue::object().set("pending", request.pending).set("countdown", request.countdown));
    members.set("layout", twk::JsonValue::object()
                              .set("path", layout.path.string())
                              .set("framesSinceLoad", layout.framesSinceLoad)
                              .set("reloadPending", layout.reloadPending));
}

namespace detail {
void resetPanels() {
    // The layout path becomes empty as well, so nothing is saved until loadLayoutFile sets it
    // again.
    shell() = ShellPanels{};
    dock::tabRule() = dock::TabRule{};
}
} // namespace detail

} // namespace twk::app
