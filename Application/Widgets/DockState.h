#pragma once
// The dock layer's own state, shared by its files (Dock.cpp: the layout, the frame and
// the tab rule; DockSettings.cpp: the settings text). Nothing outside the layer uses it.

#include "Application/Widgets/Dock.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace twkui::dock::detail {

constexpr float kMinFraction = 0.05f;
constexpr float kMaxFraction = 0.8f;
constexpr float kSplitterThickness = 6.0f;
constexpr ImGuiWindowFlags kHostFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

struct Entry {
    std::string title;  // the identity: the part after any "###"
    std::string label;  // the whole title last begun with
    std::string tab;    // the tab's label: label's part before "###", "###", the identity
    bool known = false; // bound, placed or begun by the program
    bool* open = nullptr;
    Region region = Region::None;
    int order = 0;             // sort key inside the region
    bool wantFocus = false;    // focus() asked for it
    int focusBodyFrame = -1;   // the frame whose body begin takes the keyboard focus
    int insideGeneration = -1; // the keepInsideGeneration this floating window was last kept inside for
    // A floating window the work area squeezed: the size it had before (its own, or
    // its first-use size), given back as the area grows and saved in its place; and
    // the size it showed at the last look, so that a resize by hand (which makes the
    // squeezed size its own) is noticed. ownSize.x 0: not squeezed.
    ImVec2 ownSize{0.0f, 0.0f};
    ImVec2 shownSize{-1.0f, -1.0f};
};

struct RegionState {
    Region region = Region::None;
    std::string host; // the host window's name
    ImRect rect;
    bool collapsed = true;
    bool drawn = false; // the host was drawn this frame
    std::string selected;
    std::vector<TabView> tabs;
};

struct ParsedPlace {
    std::string region;
    int order = 0; // absent: 0
    bool selected = false;
};

struct Parsed {
    bool sawLayout = false;
    int version = 1;
    Fractions fractions;
    std::map<std::string, ParsedPlace, std::less<>> places;
    int layoutTag = 0; // the entry pointer handed back for the Layout section
};

enum class Opened { Nothing, Floating, Docked };

struct State {
    std::vector<Entry> entries; // in registration order
    std::unordered_map<std::string, std::size_t> byTitle;
    Fractions fractions;
    bool loaded = false;
    int nextOrder = 0;
    std::array<RegionState, 4> regions;
    ImU32 emptyColour = IM_COL32(16, 19, 24, 255);
    Region nextDock = Region::None;
    ImGuiCond nextDockCond = 0;
    std::vector<Opened> stack;
    std::vector<Region> current;
    Parsed parsed;
    ImRect workArea;              // as the last beginSpace was given it
    int keepInsideGeneration = 0; // grows when the work area changes or settings text is read
    TabRule tabs;

    State() {
        for (std::size_t i = 0; i < kRegions.size(); ++i) {
            regions[i].region = kRegions[i];
            regions[i].host = std::string(regionName(kRegions[i])) + "##dock";
        }
    }
};

State& state();
// A window's identity: the part of its title after "###", else the whole title.
std::string_view identity(std::string_view title);
// The tab's id is always that of "###<identity>", so a title that changes
// keeps its tab from the first frame on.
void setLabel(Entry& e, std::string_view title);
// The entry of `title`'s identity, made when there is none.
Entry& entry(std::string_view title);
// The entry of `title`'s identity; null when there is none.
Entry* findEntry(std::string_view title);
// The members of `region` in their order (registration order breaks ties).
std::vector<Entry*> members(Region region);
// Puts `e` into `region`, last.
void place(Entry& e, Region region);

inline RegionState& regionState(Region region) { return state().regions[static_cast<std::size_t>(region) - 1]; }
inline bool shown(const Entry& e) { return !e.open || *e.open; }
inline float clampFraction(float v) { return std::clamp(v, kMinFraction, kMaxFraction); }

} // namespace twkui::dock::detail
