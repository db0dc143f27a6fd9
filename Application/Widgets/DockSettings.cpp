// The dock layer's settings text: its [TwkDock] sections of the layout file read
// and laid over the windows' places, and written back; the windows' own sections are
// written at a squeezed floating window's own size.

#include "Application/Widgets/Dock.h"

#include "Application/Widgets/DockState.h"

#include <imgui_internal.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace twkui::dock {

using namespace detail;

// ---- Settings text ----------------------------------------------------------

namespace {

bool parseNumber(std::string_view text, float& out) {
    float v = 0.0f;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool parseInt(std::string_view text, int& out) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    out = v;
    return true;
}

std::string fixed4(float v) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
    return ec == std::errc() ? std::string(buf, end) : std::string("0.0000");
}

void readInit(ImGuiContext*, ImGuiSettingsHandler*) { state().parsed = Parsed{}; }

void* readOpen(ImGuiContext*, ImGuiSettingsHandler*, const char* name) {
    Parsed& p = state().parsed;
    if (std::strcmp(name, "Layout") == 0) {
        p.sawLayout = true;
        return &p.layoutTag;
    }
    return &p.places[name];
}

void readLine(ImGuiContext*, ImGuiSettingsHandler*, void* entryPtr, const char* line) {
    Parsed& p = state().parsed;
    const std::string_view text(line);
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = text.substr(0, eq);
    const std::string_view value = text.substr(eq + 1);
    if (entryPtr == &p.layoutTag) {
        if (key == "Version")
            parseInt(value, p.version);
        else if (key == "Left")
            parseNumber(value, p.fractions.left);
        else if (key == "Right")
            parseNumber(value, p.fractions.right);
        else if (key == "Bottom")
            parseNumber(value, p.fractions.bottom);
        return;
    }
    ParsedPlace& place = *static_cast<ParsedPlace*>(entryPtr);
    if (key == "Region")
        place.region = std::string(value);
    else if (key == "Order")
        parseInt(value, place.order);
    else if (key == "Selected")
        place.selected = value == "1";
}

void applyAll(ImGuiContext*, ImGuiSettingsHandler*) {
    State& s = state();
    // Window positions may have come with the text: floating windows are
    // looked at against the work area again.
    ++s.keepInsideGeneration;
    Parsed parsed = std::move(s.parsed);
    s.parsed = Parsed{};
    if (!parsed.sawLayout || parsed.version != 1) return;
    // Only windows this program has take a place: a file from another version
    // must not add tabs, select one that shows nothing, or grow the entries.
    // A section whose region is not one of ours names no place.
    struct Placed {
        Entry* entry;
        Region region;
        int order;
    };
    std::vector<Placed> placed;
    std::vector<std::pair<Region, std::string>> selected;
    for (const auto& [title, p] : parsed.places) {
        Region region = Region::None;
        Entry* e = findEntry(title);
        if (!e || !e->known || e->title != title || !parseRegion(p.region, region)) continue;
        placed.push_back({e, region, p.order});
        if (p.selected) selected.emplace_back(region, title);
    }
    if (placed.empty()) return;
    // The text is laid over the places the windows have (the default layout
    // at start-up): a window it does not name keeps its region, after the
    // named ones, so an older or partial file never leaves a panel floating.
    std::vector<Entry*> kept;
    for (Entry& e : s.entries) {
        const bool named = std::any_of(placed.begin(), placed.end(), [&e](const Placed& p) { return p.entry == &e; });
        if (!named && e.region != Region::None) kept.push_back(&e);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
    s.fractions = Fractions{clampFraction(parsed.fractions.left), clampFraction(parsed.fractions.right),
                            clampFraction(parsed.fractions.bottom)};
    for (const Placed& p : placed) p.entry->region = p.region;
    for (const auto& [region, title] : selected) regionState(region).selected = title;
    // Renumbered in their read order (ties by registration), so the next
    // window placed goes last without the orders ever overflowing.
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        if (a.order != b.order) return a.order < b.order;
        return a.entry < b.entry;
    });
    int next = 0;
    for (const Placed& p : placed) p.entry->order = next++;
    for (Entry* e : kept) e->order = next++;
    s.nextOrder = next;
    s.loaded = true;
}

// Dear ImGui's own writer of the windows' sections, which writes their sizes.
void (*windowsWriteAll)(ImGuiContext*, ImGuiSettingsHandler*, ImGuiTextBuffer*) = nullptr;

void writeWindowsAtOwnSize(ImGuiContext* context, ImGuiSettingsHandler* handler, ImGuiTextBuffer* out) {
    std::vector<std::pair<ImGuiWindow*, ImVec2>> squeezed;
    for (const Entry& e : state().entries) {
        if (e.region != Region::None || e.ownSize.x <= 0.0f) continue;
        if (ImGuiWindow* w = ImGui::FindWindowByName(e.label.c_str())) {
            squeezed.emplace_back(w, w->SizeFull);
            w->SizeFull = e.ownSize;
        }
    }
    if (windowsWriteAll) windowsWriteAll(context, handler, out);
    for (const auto& [w, size] : squeezed) w->SizeFull = size;
}

void writeAll(ImGuiContext*, ImGuiSettingsHandler* handler, ImGuiTextBuffer* out) {
    const State& s = state();
    std::string text;
    text += "[" + std::string(handler->TypeName) + "][Layout]\nVersion=1\n";
    text += "Left=" + fixed4(s.fractions.left) + "\nRight=" + fixed4(s.fractions.right) +
            "\nBottom=" + fixed4(s.fractions.bottom) + "\n\n";
    for (Region region : kRegions) {
        const std::vector<Entry*> list = members(region);
        const std::string& selected = state().regions[static_cast<std::size_t>(region) - 1].selected;
        for (std::size_t i = 0; i < list.size(); ++i) {
            text += "[" + std::string(handler->TypeName) + "][" + list[i]->title + "]\n";
            text += "Region=" + std::string(regionName(region)) + "\nOrder=" + std::to_string(i) +
                    "\nSelected=" + (list[i]->title == selected ? "1" : "0") + "\n\n";
        }
    }
    out->append(text.data(), text.data() + text.size());
}

} // namespace

void installSettingsHandler() {
    // A squeezed window is saved at its own size: the next run, in a larger window,
    // opens it as it was.
    ImGuiSettingsHandler* windows = ImGui::FindSettingsHandler("Window");
    if (windows != nullptr && windows->WriteAllFn != writeWindowsAtOwnSize) {
        windowsWriteAll = windows->WriteAllFn;
        windows->WriteAllFn = writeWindowsAtOwnSize;
    }
    ImGuiSettingsHandler handler;
    handler.TypeName = "TwkDock";
    handler.TypeHash = ImHashStr("TwkDock");
    handler.ReadInitFn = readInit;
    handler.ReadOpenFn = readOpen;
    handler.ReadLineFn = readLine;
    handler.ApplyAllFn = applyAll;
    handler.WriteAllFn = writeAll;
    GImGui->SettingsHandlers.push_back(handler);
}

} // namespace twkui::dock
