// Sections: State, Regions and layout, Frame, Tab windows, Views. The settings text
// (the layout file's sections of the layer) is read and written in DockSettings.cpp.

#include "Application/Widgets/Dock.h"

#include "Application/Widgets/DockState.h"
#include "Application/Widgets/TestAids.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace twkui::dock {

using namespace detail;

// ---- State ------------------------------------------------------------------

namespace detail {

State& state() {
    static State s;
    return s;
}

std::string_view identity(std::string_view title) {
    const auto id = title.find("###");
    return id == std::string_view::npos ? title : title.substr(id + 3);
}

void setLabel(Entry& e, std::string_view title) {
    if (e.label == title && !e.tab.empty()) return;
    e.label = std::string(title);
    e.tab = std::string(title.substr(0, title.find("###"))) + "###" + e.title;
}

Entry& entry(std::string_view title) {
    State& s = state();
    const std::string key(identity(title));
    if (const auto found = s.byTitle.find(key); found != s.byTitle.end()) return s.entries[found->second];
    s.byTitle.emplace(key, s.entries.size());
    Entry e;
    e.title = key;
    setLabel(e, key);
    s.entries.push_back(std::move(e));
    return s.entries.back();
}

Entry* findEntry(std::string_view title) {
    State& s = state();
    const auto found = s.byTitle.find(std::string(identity(title)));
    return found == s.byTitle.end() ? nullptr : &s.entries[found->second];
}

std::vector<Entry*> members(Region region) {
    std::vector<Entry*> out;
    for (Entry& e : state().entries)
        if (e.region == region) out.push_back(&e);
    std::stable_sort(out.begin(), out.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
    return out;
}

void place(Entry& e, Region region) {
    e.region = region;
    e.order = state().nextOrder++;
}

} // namespace detail

// ---- Regions and layout -----------------------------------------------------

const char* regionName(Region region) {
    switch (region) {
    case Region::Left: return "Left";
    case Region::Centre: return "Centre";
    case Region::Right: return "Right";
    case Region::Bottom: return "Bottom";
    case Region::None: break;
    }
    return "Floating";
}

bool parseRegion(std::string_view name, Region& region) {
    for (Region r : kRegions)
        if (name == regionName(r)) {
            region = r;
            return true;
        }
    return false;
}

void bindOpenFlag(std::string_view title, bool* open) {
    Entry& e = entry(title);
    e.open = open;
    e.known = true;
}

void setEmptyColour(ImU32 colour) { state().emptyColour = colour; }

void resetLayout(float left, float right, float bottom) {
    State& s = state();
    for (Entry& e : s.entries) e.region = Region::None;
    for (RegionState& r : s.regions) r.selected.clear();
    s.fractions = Fractions{clampFraction(left), clampFraction(right), clampFraction(bottom)};
    s.loaded = false;
    s.nextOrder = 0;
}

void dockWindow(std::string_view title, Region region) {
    Entry& e = entry(title);
    e.known = true;
    place(e, region);
}

bool layoutLoaded() { return state().loaded; }

Fractions fractions() { return state().fractions; }

Region windowRegion(std::string_view title) {
    const Entry* e = findEntry(title);
    return e ? e->region : Region::None;
}

// ---- Frame ------------------------------------------------------------------

namespace {

// A floating window that the work area does not hold whole (after the program's
// window shrank, or settings text placed it far off) is moved in and, when it
// is larger, made as large as the work area, before it is begun; a window
// squeezed so gets its own size back, as far as the area holds it, when the
// area grows again. Where it stands comes from the window, or for one not yet
// created from its settings. False when that is not known yet (a new window
// without settings: Dear ImGui places it itself), so the next begin looks again.
bool keepInside(Entry& e, ImGuiWindowFlags flags) {
    const ImRect& work = state().workArea;
    if (work.GetWidth() < 1.0f || work.GetHeight() < 1.0f) return false;
    ImVec2 pos, size;
    if (const ImGuiWindow* w = ImGui::FindWindowByName(e.label.c_str())) {
        pos = w->Pos;
        size = w->SizeFull;
    } else if (const ImGuiWindowSettings* ws = ImGui::FindWindowSettings(ImHashStr(e.label.c_str()))) {
        pos = ImVec2(ws->Pos.x, ws->Pos.y);
        size = ImVec2(ws->Size.x, ws->Size.y);
        const ImGuiNextWindowData& next = GImGui->NextWindowData;
        if ((size.x <= 0.0f || size.y <= 0.0f) && (next.Flags & ImGuiNextWindowDataFlags_HasSize)) size = next.SizeVal;
    } else {
        return false;
    }
    const bool sized = !(flags & ImGuiWindowFlags_AlwaysAutoResize);
    const ImVec2 own = sized && e.ownSize.x > 0.0f ? e.ownSize : size;
    const ImVec2 fitted(std::min(std::max(own.x, 0.0f), work.GetWidth()),
                        std::min(std::max(own.y, 0.0f), work.GetHeight()));
    const ImVec2 moved(std::clamp(pos.x, work.Min.x, work.Max.x - fitted.x),
                       std::clamp(pos.y, work.Min.y, work.Max.y - fitted.y));
    if (moved.x != pos.x || moved.y != pos.y) ImGui::SetNextWindowPos(moved, ImGuiCond_Always);
    if (sized && (fitted.x != size.x || fitted.y != size.y)) ImGui::SetNextWindowSize(fitted, ImGuiCond_Always);
    const bool squeezed = sized && (fitted.x < own.x || fitted.y < own.y);
    e.ownSize = squeezed ? own : ImVec2(0.0f, 0.0f);
    e.shownSize = ImVec2(-1.0f, -1.0f);
    return true;
}

// A squeezed window resized by hand keeps that size: it is its own from then on.
void noteHandResize(Entry& e) {
    if (e.ownSize.x <= 0.0f) return;
    const ImGuiWindow* w = ImGui::FindWindowByName(e.label.c_str());
    if (w == nullptr) return;
    if (e.shownSize.x >= 0.0f && (w->SizeFull.x != e.shownSize.x || w->SizeFull.y != e.shownSize.y))
        e.ownSize = ImVec2(0.0f, 0.0f);
    e.shownSize = w->SizeFull;
}

// Size limits a caller set for the next floating window are held to the work
// area, so a window with a fixed width still fits a smaller program window.
void fitSizeConstraints() {
    ImGuiNextWindowData& next = GImGui->NextWindowData;
    const ImRect& work = state().workArea;
    if (!(next.Flags & ImGuiNextWindowDataFlags_HasSizeConstraint) || work.GetWidth() < 1.0f || work.GetHeight() < 1.0f)
        return;
    ImRect& limits = next.SizeConstraintRect; // Min: the smallest size, Max: the largest
    limits.Min.x = std::min(limits.Min.x, work.GetWidth());
    limits.Min.y = std::min(limits.Min.y, work.GetHeight());
    limits.Max.x = std::max(std::min(limits.Max.x, work.GetWidth()), limits.Min.x);
    limits.Max.y = std::max(std::min(limits.Max.y, work.GetHeight()), limits.Min.y);
}

// The tabs of one region in rows that each fit `width`: a tab goes on to the
// next row when the row's tabs, the spacing between them and it would pass the
// edge; a tab wider than `width` has a row of its own. `widths` are the tabs'
// whole widths, as Dear ImGui sizes them (label, frame padding, close button).
std::vector<std::size_t> tabRowStarts(const std::vector<float>& widths, float width, float spacing) {
    std::vector<std::size_t> starts;
    float used = 0.0f;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        if (starts.empty() || used + spacing + widths[i] > width) {
            starts.push_back(i);
            used = widths[i];
        } else {
            used += spacing + widths[i];
        }
    }
    return starts;
}

// A Dear ImGui tab bar lays out the tabs it kept from the last frame, as they
// were then, and shows a tab new to it from the next frame on. A row's bar is
// given this frame's tabs before it is begun, in order, each as the item (the
// selected tab, with its close button when it has a flag) or a button, so a
// tab that changed rows, or lost or gained its close button, is laid out at
// its place on this very frame and the bar never picks a button as its
// selection.
void seedRow(ImGuiTabBar& bar, ImGuiID barId, const std::vector<Entry*>& tabs, const std::string& selected) {
    const int frame = ImGui::GetFrameCount();
    ImVector<ImGuiTabItem> seeded;
    ImGuiID selectedId = 0;
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        const Entry& e = *tabs[i];
        const ImGuiID id = ImHashStr(e.tab.c_str(), 0, barId); // as Dear ImGui hashes a tab's label
        const ImGuiTabItem* kept = ImGui::TabBarFindTabByID(&bar, id);
        ImGuiTabItem tab = kept ? *kept : ImGuiTabItem();
        if (!kept) {
            tab.ID = id;
            tab.LastFrameVisible = frame - 1;
            tab.NameOffset = bar.TabsNames.size();
            bar.TabsNames.append(e.tab.c_str(), e.tab.c_str() + e.tab.size() + 1);
        }
        if (e.title == selected) {
            selectedId = id;
            tab.Flags = e.open ? 0 : ImGuiTabItemFlags_NoCloseButton;
        } else {
            tab.Flags = ImGuiTabItemFlags_Button | ImGuiTabItemFlags_NoCloseButton | ImGuiTabItemFlags_NoReorder;
        }
        tab.BeginOrder = static_cast<ImS16>(i);
        seeded.push_back(tab);
    }
    bar.Tabs.swap(seeded);
    bar.SelectedTabId = bar.NextSelectedTabId = selectedId;
}

// Draws the region's tabs with the layer's selected tab, in as many rows as
// its width needs, so every label stays whole (down to one tab a row). Each
// row is a tab bar of its own: the selected tab is its row's one tab item
// (with its close button), the others are tab buttons; a click on one becomes
// the selection at once, and shows in the bar from the next frame. The bars
// are told the selection before they are begun, so it shows on this frame.
// The window's body starts below the last row.
void drawTabBar(RegionState& r, const std::vector<Entry*>& list) {
    for (Entry* e : list)
        if (e->wantFocus) {
            r.selected = e->title;
            e->wantFocus = false;
            e->focusBodyFrame = ImGui::GetFrameCount();
        }
    if (std::none_of(list.begin(), list.end(), [&r](const Entry* e) { return e->title == r.selected; }))
        r.selected = list.empty() ? std::string() : list.front()->title;

    const ImGuiStyle& style = ImGui::GetStyle();
    std::vector<float> widths;
    widths.reserve(list.size());
    for (const Entry* e : list)
        widths.push_back(ImGui::TabItemCalcSize(e->tab.c_str(), e->title == r.selected && e->open).x);
    const float width = GImGui->CurrentWindow->WorkRect.Max.x - ImGui::GetCursorScreenPos().x;
    std::vector<std::size_t> starts = tabRowStarts(widths, width, style.ItemInnerSpacing.x);
    starts.push_back(list.size());

    const Entry* clicked = nullptr;
    for (std::size_t row = 0; row + 1 < starts.size(); ++row) {
        const std::vector<Entry*> tabs(list.begin() + static_cast<std::ptrdiff_t>(starts[row]),
                                       list.begin() + static_cast<std::ptrdiff_t>(starts[row + 1]));
        char name[24];
        std::snprintf(name, sizeof name, row == 0 ? "##tabs" : "##tabs%zu", row);
        const ImGuiID barId = ImGui::GetID(name);
        seedRow(*GImGui->TabBars.GetOrAddByKey(barId), barId, tabs, r.selected);
        // A row holds only tabs that fit it, so its bar never scrolls; a lone
        // tab wider than the region is clipped rather than shortened.
        if (!ImGui::BeginTabBar(name, ImGuiTabBarFlags_FittingPolicyScroll)) continue;
        for (Entry* e : tabs) {
            const bool selected = e->title == r.selected;
            const bool open =
                selected ? ImGui::BeginTabItem(e->tab.c_str(), e->open) : ImGui::TabItemButton(e->tab.c_str());
            r.tabs.push_back({e->title, framebufferRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax())});
            if (selected && open) ImGui::EndTabItem();
            // A tab bar met for the first time answers true for its lone tab,
            // even clipped: only a press on the tab counts.
            if (!selected && open && ImGui::IsItemHovered()) clicked = e;
        }
        ImGui::EndTabBar();
    }
    if (clicked) r.selected = clicked->title;
}

void drawHost(RegionState& r) {
    ImGui::SetNextWindowPos(r.rect.Min);
    ImGui::SetNextWindowSize(r.rect.GetSize());
    ImGui::Begin(r.host.c_str(), nullptr, kHostFlags);
    drawTabBar(r, [&r] {
        std::vector<Entry*> list = members(r.region);
        list.erase(std::remove_if(list.begin(), list.end(), [](const Entry* e) { return !shown(*e); }), list.end());
        return list;
    }());
    twkui::testaid::noteWindowRegion(r.host, regionName(r.region));
    ImGui::End();
    r.drawn = true;
}

// A thin window over the border between two regions; dragging it moves the
// border. `vertical`: the border runs top to bottom. Returns the drag in pixels.
// It may come to the front: Dear ImGui keeps windows that never do (the
// hosts) behind all others, and the splitter must lie above the hosts.
float splitter(const char* name, const ImRect& bb, bool vertical) {
    ImGui::SetNextWindowPos(bb.Min);
    ImGui::SetNextWindowSize(bb.GetSize());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1.0f, 1.0f));
    ImGui::Begin(name, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
    ImGui::InvisibleButton("##split", bb.GetSize());
    float delta = 0.0f;
    const bool hot = ImGui::IsItemHovered() || ImGui::IsItemActive();
    if (hot) ImGui::SetMouseCursor(vertical ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
    if (ImGui::IsItemActive()) delta = vertical ? ImGui::GetIO().MouseDelta.x : ImGui::GetIO().MouseDelta.y;
    if (hot)
        ImGui::GetWindowDrawList()->AddRectFilled(
            bb.Min, bb.Max,
            ImGui::GetColorU32(ImGui::IsItemActive() ? ImGuiCol_SeparatorActive : ImGuiCol_SeparatorHovered));
    ImGui::End();
    ImGui::PopStyleVar(2);
    return delta;
}

} // namespace

void beginSpace(ImVec2 pos, ImVec2 size) {
    State& s = state();
    const ImRect work(pos, ImVec2(pos.x + std::max(size.x, 0.0f), pos.y + std::max(size.y, 0.0f)));
    if (work.Min.x != s.workArea.Min.x || work.Min.y != s.workArea.Min.y || work.Max.x != s.workArea.Max.x ||
        work.Max.y != s.workArea.Max.y) {
        s.workArea = work;
        ++s.keepInsideGeneration;
    }
    bool any[4] = {};
    for (const Entry& e : s.entries)
        if (e.region != Region::None && shown(e)) any[static_cast<std::size_t>(e.region) - 1] = true;
    for (std::size_t i = 0; i < s.regions.size(); ++i) {
        s.regions[i].collapsed = !any[i];
        s.regions[i].drawn = false;
        s.regions[i].tabs.clear();
    }
    const RegionState& left = regionState(Region::Left);
    const RegionState& right = regionState(Region::Right);
    const RegionState& bottom = regionState(Region::Bottom);
    const float W = std::max(size.x, 0.0f), H = std::max(size.y, 0.0f);
    const float L = left.collapsed ? 0.0f : std::floor(W * s.fractions.left);
    const float R = right.collapsed ? 0.0f : std::floor((W - L) * s.fractions.right);
    const float B = bottom.collapsed ? 0.0f : std::floor(H * s.fractions.bottom);
    const float x0 = pos.x, y0 = pos.y;
    regionState(Region::Left).rect = ImRect(x0, y0, x0 + L, y0 + H);
    regionState(Region::Right).rect = ImRect(x0 + W - R, y0, x0 + W, y0 + H);
    regionState(Region::Bottom).rect = ImRect(x0 + L, y0 + H - B, x0 + W - R, y0 + H);
    regionState(Region::Centre).rect = ImRect(x0 + L, y0, x0 + W - R, y0 + H - B);

    // Dear ImGui asserts on empty items and sizes an empty window to its
    // contents: what has no pixel to show is not begun at all.
    const auto drawable = [](const ImRect& r) { return r.GetWidth() >= 1.0f && r.GetHeight() >= 1.0f; };
    for (RegionState& r : s.regions) {
        if (r.collapsed) {
            r.rect = ImRect(r.rect.Min, r.rect.Min);
            continue;
        }
        if (drawable(r.rect)) drawHost(r);
    }
    const RegionState& centre = regionState(Region::Centre);
    if (centre.collapsed)
        ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(x0 + L, y0), ImVec2(x0 + W - R, y0 + H - B),
                                                      s.emptyColour);

    const float half = kSplitterThickness * 0.5f;
    const ImRect leftBar(x0 + L - half, y0, x0 + L + half, y0 + H);
    if (!left.collapsed && W >= 1.0f && drawable(leftBar)) {
        const float d = splitter("##dock_split_left", leftBar, true);
        if (d != 0.0f) s.fractions.left = clampFraction((L + d) / W);
    }
    const ImRect rightBar(x0 + W - R - half, y0, x0 + W - R + half, y0 + H);
    if (!right.collapsed && W - L >= 1.0f && drawable(rightBar)) {
        const float d = splitter("##dock_split_right", rightBar, true);
        if (d != 0.0f) s.fractions.right = clampFraction((R - d) / (W - L));
    }
    const ImRect bottomBar(x0 + L, y0 + H - B - half, x0 + W - R, y0 + H - B + half);
    if (!bottom.collapsed && H >= 1.0f && drawable(bottomBar)) {
        const float d = splitter("##dock_split_bottom", bottomBar, false);
        if (d != 0.0f) s.fractions.bottom = clampFraction((B - d) / H);
    }
}

bool begin(const char* title, bool* open, ImGuiWindowFlags flags) {
    State& s = state();
    Entry& e = entry(title);
    e.known = true;
    setLabel(e, title);
    if (s.nextDock != Region::None) {
        const bool always = s.nextDockCond == 0 || (s.nextDockCond & ImGuiCond_Always) != 0;
        if (always || e.region == Region::None) place(e, s.nextDock);
        s.nextDock = Region::None;
        s.nextDockCond = 0;
    }
    if (e.region == Region::None) {
        fitSizeConstraints();
        noteHandResize(e);
        if (e.insideGeneration != s.keepInsideGeneration && keepInside(e, flags))
            e.insideGeneration = s.keepInsideGeneration;
        if (e.wantFocus) {
            ImGui::SetNextWindowFocus();
            e.wantFocus = false;
        }
        s.stack.push_back(Opened::Floating);
        return ImGui::Begin(title, open, flags);
    }
    RegionState& r = regionState(e.region);
    if (!r.drawn || r.selected != e.title) {
        s.stack.push_back(Opened::Nothing);
        return false;
    }
    // What the caller set for a window of its own does not apply to a tab.
    GImGui->NextWindowData.ClearFlags();
    ImGui::Begin(r.host.c_str(), nullptr, kHostFlags);
    // The body's id follows the identity, so a changing title keeps its state.
    const bool visible =
        ImGui::BeginChild(e.title.c_str(), ImVec2(0.0f, 0.0f), false, flags | ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGuiWindow* body = ImGui::GetCurrentWindow();
    if (e.focusBodyFrame == ImGui::GetFrameCount()) {
        ImGui::SetWindowFocus();
        e.focusBodyFrame = -1;
    }
    bool focused = false;
    for (const ImGuiWindow* w = GImGui->NavWindow; w && !focused; w = w->ParentWindow) focused = w == body;
    twkui::testaid::beginPanel(
        e.label, framebufferRect(body->Pos, ImVec2(body->Pos.x + body->Size.x, body->Pos.y + body->Size.y)), focused);
    twkui::testaid::noteWindowRegion(e.label, regionName(e.region));
    s.stack.push_back(Opened::Docked);
    s.current.push_back(e.region);
    return visible;
}

void end() {
    State& s = state();
    IM_ASSERT(!s.stack.empty() && "dock::end() without dock::begin()");
    if (s.stack.empty()) return;
    const Opened opened = s.stack.back();
    s.stack.pop_back();
    switch (opened) {
    case Opened::Nothing: break;
    case Opened::Floating: ImGui::End(); break;
    case Opened::Docked:
        twkui::testaid::endPanel();
        ImGui::EndChild();
        ImGui::End();
        s.current.pop_back();
        break;
    }
}

void focus(std::string_view title) {
    Entry& e = entry(title);
    if (e.region == Region::None) {
        if (ImGui::FindWindowByName(e.label.c_str())) {
            ImGui::SetWindowFocus(e.label.c_str());
            return;
        }
    }
    e.wantFocus = true;
}

void setNextWindowDock(Region region, ImGuiCond cond) {
    State& s = state();
    s.nextDock = region;
    s.nextDockCond = cond;
}

Region currentRegion() {
    const State& s = state();
    return s.current.empty() ? Region::None : s.current.back();
}

// ---- Tab windows ------------------------------------------------------------

TabRule& tabRule() { return state().tabs; }

void tickTabRule() {
    TabRule& rule = tabRule();
    if (rule.countdown > 0) --rule.countdown;
}

void beforeTab(std::string_view title) {
    TabRule& rule = tabRule();
    if (rule.pending == title && rule.countdown == 0) {
        rule.pending.clear();
        focus(title);
    }
    if (rule.tabRegion != Region::None) setNextWindowDock(rule.tabRegion);
}

void afterTab(std::string_view title) {
    TabRule& rule = tabRule();
    if (rule.tabRegion == Region::None) rule.tabRegion = windowRegion(title);
}

bool beginTab(const char* title, bool* open, ImGuiWindowFlags flags) {
    beforeTab(title);
    const bool visible = begin(title, open, flags);
    afterTab(title);
    return visible;
}

// ---- Views ------------------------------------------------------------------

std::vector<RegionView> regionViews() {
    std::vector<RegionView> out;
    for (const RegionState& r : state().regions) {
        RegionView v;
        v.region = r.region;
        v.rect = framebufferRect(r.rect.Min, r.rect.Max);
        v.collapsed = r.collapsed;
        v.tabs = r.tabs;
        v.selected = r.collapsed ? std::string() : r.selected;
        out.push_back(std::move(v));
    }
    return out;
}

twk::JsonValue regionsJson() {
    twk::JsonValue out = twk::JsonValue::object();
    for (const RegionView& v : regionViews()) {
        twk::JsonValue tabs = twk::JsonValue::array();
        for (const TabView& t : v.tabs)
            tabs.push(twk::JsonValue::object().set("title", t.title).set("rect", twkui::testaid::rectJson(t.rect)));
        twk::JsonValue region = twk::JsonValue::object();
        region.set("rect", twkui::testaid::rectJson(v.rect)).set("collapsed", v.collapsed);
        region.set("tabs", std::move(tabs)).set("selected", v.selected);
        out.set(regionName(v.region), std::move(region));
    }
    return out;
}

namespace detail {
void reset() { state() = State{}; }
} // namespace detail

} // namespace twkui::dock
