#pragma once
// The program's own dock layer on Dear ImGui 1.86, which has no docking: four
// regions (Left, Centre, Right, Bottom) tile the work area, each shown as one
// host window with a tab bar of the windows docked in it; a window without a
// region floats as a plain Dear ImGui window. The tab bar lists the region's
// members in their order whose open flag is set (the selected tab's X clears
// the flag); labels are never shortened: tabs that do not fit the region's
// width go on to a second row (third, ...), down to one tab a row. The
// selected tab's body is the window's content, below the last row. A region whose
// members are all hidden gives its space to the centre column. A floating
// window is kept inside the work area whenever the work area changes or
// settings text is read (moved in, and made smaller when it is larger); a window
// made smaller so gets its own size (or its first-use size) back as far as a
// larger area holds it, and the layout keeps that size, not the squeezed one.
//
//   work area:  L = W * left      R = (W - L) * right      B = H * bottom
//   +------+-----------------+-------+
//   | Left |     Centre      | Right |     Bottom spans the centre column
//   |      +-----------------+       |     only; splitters between the
//   |      |     Bottom      |       |     regions keep 0.05 .. 0.8
//   +------+-----------------+-------+
//
// The places (region, order, selected tab) and the three fractions are kept in
// Dear ImGui's settings text under "[TwkDock][Layout]" and "[TwkDock][<title>]"
// through a settings handler, so SaveIniSettingsToMemory and
// LoadIniSettingsFromMemory carry them with the rest of the layout. Numbers are
// written in a fixed four-decimal form, so an unchanged layout gives the same
// text. One process-wide dock state, for one Dear ImGui context; UI thread only.
//
// A window is known by its title, or by the part after "###" when the title has
// one ("Script *###Script" is the window "Script"): flag binding, place, layout
// entry and focus go by that identity, while its tab shows the part before
// "###" and the test aids list its body under the whole title it was begun
// with. The layer knows the windows that were bound, placed or begun; settings
// text that names any other window is ignored, so a layout from another
// version of the program can neither add tabs nor hide the program's own.

#include "Application/Widgets/PixelRect.h"
#include "core/Json.h"

#include <imgui.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace twkui::dock {

// ---- Regions ----

// The values are the regions' ids (0: no region, the window floats).
enum class Region : ImGuiID { None = 0, Left = 1, Centre = 2, Right = 3, Bottom = 4 };

inline constexpr std::array<Region, 4> kRegions = {Region::Left, Region::Centre, Region::Right, Region::Bottom};

// "Left", "Centre", "Right", "Bottom"; "Floating" for None.
const char* regionName(Region region);
// The region of one of the four names above (exact); false for any other text.
bool parseRegion(std::string_view name, Region& region);

// ---- Set-up ----

// Adds the "TwkDock" settings handler to the current context. Call right after
// the context is created, before any settings text is loaded. Once per context.
void installSettingsHandler();

// Binds `title`'s tab and X to `open` (which must outlive the dock state); the
// window is then known to the layer. A window without a bound flag counts as
// shown. Bind every window a saved layout may place before that layout is
// loaded.
void bindOpenFlag(std::string_view title, bool* open);

// The colour of a centre column without any shown member.
void setEmptyColour(ImU32 colour);

// ---- Layout ----

// Forgets every place and sets the three fractions (clamped to 0.05 .. 0.8).
void resetLayout(float left, float right, float bottom);
// Puts `title` last in `region` (None: makes it float).
void dockWindow(std::string_view title, Region region);
// True when settings text with a "[TwkDock][Layout]" section that places at
// least one known window was loaded since the last resetLayout (or since the
// start). Such text is laid over the places the windows have: the windows it
// names take its regions in its order, every other window keeps its region
// and comes after them. Sections of unknown windows or regions are skipped
// when read; the orders read keep their sequence but are renumbered from 0
// (an Order that is not a number of int range counts as absent: 0).
bool layoutLoaded();

struct Fractions {
    float left = 0.17f, right = 0.24f, bottom = 0.26f;
};
Fractions fractions();

// The window's region; None for a floating or unknown window.
Region windowRegion(std::string_view title);

// ---- Frame ----

// Lays the regions out over the work area (`pos`, `size` in Dear ImGui screen
// units) and draws their hosts, tab bars and splitters. Once a frame, before
// any window of the layer is begun. Any size works, down to nothing: a region
// or splitter whose rectangle is less than a pixel across is not drawn (its
// windows' bodies are not begun) and the fractions stay as they are.
void beginSpace(ImVec2 pos, ImVec2 size);

// In place of ImGui::Begin for every window the layer may hold. A docked window
// is visible only while it is its region's selected tab: then its body (a child
// of the host with `flags` and AlwaysUseWindowPadding) is begun and true
// returned, and the test aids count its items and texts for `title`. A floating
// window is ImGui::Begin(title, open, flags). Call end() after every begin(),
// whatever it returned.
bool begin(const char* title, bool* open, ImGuiWindowFlags flags = 0);
void end();

// Brings `title` to the front: a docked window becomes its region's selected
// tab and takes the keyboard focus when its body is next begun; a floating one
// is focused at once when it exists, else when it is next begun. Serves
// SetNextWindowFocus, SetWindowFocus and the test aids' focus requests.
void focus(std::string_view title);

// Docks the next window begun into `region` unless (with ImGuiCond_FirstUseEver
// or ImGuiCond_Once) it already has a place. The window's tab appears from the
// next frame on.
void setNextWindowDock(Region region, ImGuiCond cond = ImGuiCond_FirstUseEver);

// The region holding the window whose body is being drawn; None outside.
Region currentRegion();

// ---- Tab windows ----

// The rule every tab window of the shell follows, kept here once: a focus asked
// for (`pending`) is taken when that tab is next begun, once `countdown` frames
// have passed (tickTabRule counts them); a tab with no place yet docks in the
// region where the first tab begun was found.
struct TabRule {
    std::string pending;             // the tab to take the focus; empty: none
    int countdown = 0;               // frames before the pending focus may act
    Region tabRegion = Region::None; // where tabs dock on first use; None while unknown
};
TabRule& tabRule();

// Once a frame, after every window: one frame less of the countdown.
void tickTabRule();

// The rule around a tab window that another part begins (with begin()): before it,
// a pending focus for `title` whose countdown has run out is taken and the window
// docks in the tab region when it has no place yet; after it, the tab region is
// remembered from `title` while none is known.
void beforeTab(std::string_view title);
void afterTab(std::string_view title);

// begin() for the tab window `title` between beforeTab and afterTab; call end()
// after it, whatever it returned.
bool beginTab(const char* title, bool* open, ImGuiWindowFlags flags = 0);

// ---- What the last beginSpace showed ----

struct TabView {
    std::string title; // the window's identity (after any "###")
    Rect rect{};       // framebuffer pixels
};

struct RegionView {
    Region region = Region::None;
    Rect rect{};               // framebuffer pixels; zero size when collapsed
    bool collapsed = true;     // no member shown: the space went to the centre
    std::vector<TabView> tabs; // the shown members, in order, row by row (none while the region is too small to draw)
    std::string selected;      // empty when none
};

// Left, Centre, Right, Bottom.
std::vector<RegionView> regionViews();

// The "regions" member of the frame JSON: {Left: {rect, collapsed, tabs:
// [{title, rect}], selected}, ...}.
twk::JsonValue regionsJson();

namespace detail {
// Forgets every place, flag binding and pending request, the tab rule's too (tests).
void reset();
} // namespace detail

} // namespace twkui::dock
