// Sections: Registry of items and texts, Item match, Frame JSON, Environment, Session.
// The input script and its player are in TestAidInput.cpp.

#include "Application/Widgets/TestAids.h"

#include "Application/Widgets/Redraw.h"
#include "Application/Widgets/TestAidsInternal.h"
#include "core/Png.h"
#include "core/TextUtil.h"
#include "platform/AtomicWrite.h"
#include "platform/FileRead.h"

#include <imgui_internal.h>

#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <utility>

namespace twkui::testaid {

// ---- Registry of items and texts --------------------------------------------

namespace detail {
// The note functions in detail (noteId, notePushedLabel, noteItem, noteRenderedText) do not test
// this flag themselves, while the setters and beginPanel below do.
bool recording = false;

// A zero or negative axis counts as 1. With a factor of 0, noteView would report a scrolling
// window as one that cannot scroll.
ImVec2 framebufferScale() {
    const ImVec2 s = ImGui::GetIO().DisplayFramebufferScale;
    return ImVec2(s.x > 0.0f ? s.x : 1.0f, s.y > 0.0f ? s.y : 1.0f);
}
} // namespace detail

namespace {

// Dear ImGui's fallback window, which holds widgets submitted outside any Begin. endFrame leaves
// it out of the record and popupOpener does not accept it as an opener.
constexpr const char* kImplicitWindow = "Debug##Default";

struct PanelScope {
    bool active = false;
    // An index and not a pointer, because a later beginPanel can make the vector reallocate.
    std::size_t index = 0; // into Collecting::panels
};

struct PanelEntry {
    // The root window current at beginPanel. endFrame places the panel's record right after this
    // window's, so a panel with a null host never reaches the finished frame.
    const ImGuiWindow* host = nullptr;
    WindowRecord record;
};

// The frame being built. It stays apart from finished(), so that code asking for lastFrame() in
// the middle of a frame sees the whole previous one and not half of this one.
struct Collecting {
    FrameRecord frame;
    std::unordered_map<ImGuiID, std::string> labels; // label that gave each id this frame
    std::unordered_map<ImGuiID, std::string> pushed; // label of each pushed string id
    std::unordered_map<const ImGuiWindow*, std::vector<std::string>> texts;
    // Runs parallel to texts: entry i is the place of text i, or nullopt when the text was noted
    // without a position. Push to both or to neither.
    std::unordered_map<const ImGuiWindow*, std::vector<std::optional<TextPlace>>> textPlaces;
    std::vector<PanelEntry> panels;
    PanelScope panel;
    std::unordered_map<std::string, std::string> regions; // noted this frame, by window name
    std::string defaultRegion;                            // kept across frames
};

// One state for the whole process, built at first use. No lock guards it, so all recording calls
// must stay on one thread.
Collecting& collecting() {
    static Collecting c;
    return c;
}

FrameRecord& finished() {
    static FrameRecord f;
    return f;
}

bool isPopup(const ImGuiWindow* w) { return (w->Flags & ImGuiWindowFlags_Popup) != 0; }

// The top-level window that opened popup `w`: its parent chain through popups,
// or, for a popup begun outside every window, the window focused when it opened.
std::string popupOpener(const ImGuiWindow* w) {
    // A popup opened from a docked panel's body belongs to that panel, not to
    // the dock layer's host window around it. Begun inside the body (a child
    // of the host), the popup's tree starts at the body itself.
    const auto opener = [](const ImGuiWindow* top) -> std::string {
        const std::vector<PanelEntry>& panels = collecting().panels;
        // Searched from the newest, so that of two panels in one host the one begun last wins.
        // That is the panel being drawn when a popup is begun inside it.
        for (auto p = panels.rbegin(); p != panels.rend(); ++p)
            if (p->host == top || p->host == top->RootWindow) return p->record.name;
        // A popup begun inside a child window (a canvas, a list) belongs to the
        // window the child sits in.
        return (top->RootWindow ? top->RootWindow : top)->Name;
    };
    // This root climbs through parent popups, so a submenu of a menu resolves to the window below
    // both. If the climb ends at a popup or at the fallback window, the stack of open popups is
    // asked instead.
    const ImGuiWindow* root = w->RootWindowPopupTree;
    if (root && !isPopup(root) && std::strcmp(root->Name, kImplicitWindow) != 0) return opener(root);
    for (const ImGuiPopupData& data : GImGui->OpenPopupStack) {
        if (data.Window != w || !data.SourceWindow) continue;
        const ImGuiWindow* source = data.SourceWindow->RootWindowPopupTree;
        if (source && !isPopup(source) && std::strcmp(source->Name, kImplicitWindow) != 0) return opener(source);
    }
    // With no opener found, noteItem stores an empty window name. findItem can still reach the
    // item by its popup's name.
    return {};
}

// Where texts of the current window go: the open panel's lists, else the
// root's. A popup or tooltip begun inside a panel keeps its own.
void addText(std::string_view text, std::optional<TextPlace> place) {
    // Empty texts are dropped before either list is touched, which keeps texts and textPlaces the
    // same length.
    if (text.empty() || !GImGui || !GImGui->CurrentWindow) return;
    Collecting& c = collecting();
    const ImGuiWindow* root = GImGui->CurrentWindow->RootWindow;
    const bool own = root && (isPopup(root) || (root->Flags & ImGuiWindowFlags_Tooltip));
    if (c.panel.active && !own) {
        WindowRecord& panel = c.panels[c.panel.index].record;
        panel.texts.emplace_back(text);
        panel.textPlaces.push_back(place);
        return;
    }
    c.texts[root].emplace_back(text);
    c.textPlaces[root].push_back(place);
}

// A text laid out from `min` over `size` (screen units) in the current window,
// clipped by its draw list and by `clip` when given.
TextPlace textPlace(ImVec2 min, ImVec2 size, const ImRect* clip) {
    const ImDrawList* list = GImGui->CurrentWindow->DrawList;
    ImRect shown(list->GetClipRectMin(), list->GetClipRectMax());
    // ClipWithFull clamps both corners, so two areas that do not meet give an empty area and not
    // an inverted one: x 0 to 50 within 80 to 120 becomes 80 to 80.
    if (clip) shown.ClipWithFull(*clip);
    TextPlace place;
    place.rect = framebufferRect(min, ImVec2(min.x + size.x, min.y + size.y));
    place.clip =
        framebufferRect(shown.Min, ImVec2(std::max(shown.Max.x, shown.Min.x), std::max(shown.Max.y, shown.Min.y)));
    return place;
}

// Where a window's content shows and how far it scrolls.
void noteView(WindowRecord& record, const ImGuiWindow* w) {
    // The values are in framebuffer pixels: a ScrollMax.y of 300 at scale 2 is recorded as 600.
    record.clip = framebufferRect(w->InnerClipRect.Min, w->InnerClipRect.Max);
    const ImVec2 scale = detail::framebufferScale();
    // Only an axis with a scrollbar scrolls for a person: content past the edge
    // of one without is cut.
    record.scrollMax = {w->ScrollbarX ? w->ScrollMax.x * scale.x : 0.0f,
                        w->ScrollbarY ? w->ScrollMax.y * scale.y : 0.0f};
}

} // namespace

namespace detail {

// Keeps the label behind an id, since an id is a hash that cannot be turned back into text. The
// label is copied with its ## suffix; a null end means a zero-terminated string. noteItem looks it
// up later in the same frame.
void noteId(const char* begin, const char* end, ImGuiID id) {
    if (!end) end = begin + std::strlen(begin);
    collecting().labels[id].assign(begin, end);
}

// Call it right after PushID: the id is read from the top of the stack, and noteItem uses that
// same top as its key while the scope is open.
void notePushedLabel(const char* label) {
    const ImGuiWindow* w = GImGui->CurrentWindow;
    if (!w || w->IDStack.empty()) return;
    collecting().pushed[w->IDStack.back()] = label;
}

void noteItem(const ImRect& bb, ImGuiID id, const ImRect* navBb) {
    // Id 0 belongs to items that take no input, such as plain text.
    if (id == 0) return;
    Collecting& c = collecting();
    const auto found = c.labels.find(id);
    // An item whose id came from no noted label is skipped, since a window/label path could not
    // name it.
    if (found == c.labels.end()) return;
    ImGuiContext& g = *GImGui;
    ImGuiWindow* window = g.CurrentWindow;
    std::string label = found->second;
    // For PushID("Open") followed by Selectable(""), the item's own label is empty and the pushed
    // "Open" is used in its place.
    if (label.empty() && !window->IDStack.empty()) {
        // A menu item is Selectable("") under PushID(label).
        const auto parent = c.pushed.find(window->IDStack.back());
        if (parent != c.pushed.end()) label = parent->second;
    }
    if (label.empty()) return;

    ItemRecord item;
    item.label = std::move(label);
    // For a slider, for example, Dear ImGui passes the frame with its label as bb and the frame
    // alone as navBb. The frame is the part that reacts to the mouse, so it is preferred.
    const ImRect& frame = navBb ? *navBb : bb;
    item.rect = framebufferRect(frame.Min, frame.Max);
    // Reads the flags of the last item, so noteItem must run after Dear ImGui has stored them for
    // this item.
    item.disabled = (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;
    const ImGuiWindow* root = window->RootWindow;
    // Tested before the open panel, because a popup begun while a panel is open is still a window
    // of its own. popupOpener brings the panel's name back as the item's window, so both names are
    // kept.
    if (isPopup(root)) {
        item.inPopup = true;
        item.popup = root->Name;
        item.window = popupOpener(root);
    } else if (c.panel.active) {
        item.window = c.panels[c.panel.index].record.name;
    } else {
        item.window = root->Name;
    }
    c.frame.items.push_back(std::move(item));
}

void noteRenderedText(const char* begin, const char* end, bool hideAfterHash, ImVec2 min, ImVec2 size,
                      const ImRect* clip) {
    if (!begin) return;
    if (!end) end = begin + std::strlen(begin);
    // Keeps what is visible on screen: "Save##2" is recorded as "Save".
    if (hideAfterHash) end = ImGui::FindRenderedTextEnd(begin, end);
    // addText tests for a current window too, but textPlace is evaluated before that call and
    // reads the window's draw list.
    if (!GImGui->CurrentWindow) return;
    addText(std::string_view(begin, static_cast<std::size_t>(end - begin)), textPlace(min, size, clip));
}

} // namespace detail

void setRecording(bool on) { detail::recording = on; }
bool isRecording() { return detail::recording; }

// Drops all that was noted for a frame except defaultRegion. It runs at the end of endFrame and
// again from Session::afterNewFrame, so whatever is noted between the two is lost.
void beginFrame() {
    Collecting& c = collecting();
    c.frame = FrameRecord{};
    c.labels.clear();
    c.pushed.clear();
    c.texts.clear();
    c.textPlaces.clear();
    c.panels.clear();
    c.panel = PanelScope{};
    c.regions.clear();
}

// Turns the collected notes into the finished frame. It has to run after the last widget and
// before the next ImGui::NewFrame, while the windows' Active flags still describe this frame.
void endFrame() {
    Collecting& c = collecting();
    ImGuiContext& g = *GImGui;
    std::vector<ImGuiWindow*> tops;
    for (ImGuiWindow* w : g.Windows) {
        // Child windows need no record of their own: addText and noteItem have already filed their
        // contents under the root window or the open panel.
        if (!w->Active || (w->Flags & ImGuiWindowFlags_ChildWindow) || std::strcmp(w->Name, kImplicitWindow) == 0)
            continue;
        tops.push_back(w);
    }
    // Dear ImGui keeps its windows in display order, which changes with focus. Sorting by Begin
    // order keeps the record's order steady when another window is clicked.
    std::stable_sort(tops.begin(), tops.end(), [](const ImGuiWindow* a, const ImGuiWindow* b) {
        return a->BeginOrderWithinContext < b->BeginOrderWithinContext;
    });
    // Focus can sit in a child window, so its root is compared with the top-level windows.
    const ImGuiWindow* focusedRoot = g.NavWindow ? g.NavWindow->RootWindow : nullptr;
    // A region noted for the name this frame wins over the default, even when the noted one is
    // empty.
    const auto regionOf = [&c](const std::string& name) {
        const auto found = c.regions.find(name);
        return found != c.regions.end() ? found->second : c.defaultRegion;
    };
    for (const ImGuiWindow* w : tops) {
        WindowRecord record;
        record.name = w->Name;
        record.rect = framebufferRect(w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y));
        record.focused = w == focusedRoot;
        // Moving out of the maps is fine here, as beginFrame clears them below.
        if (auto t = c.texts.find(w); t != c.texts.end()) record.texts = std::move(t->second);
        if (auto t = c.textPlaces.find(w); t != c.textPlaces.end()) record.textPlaces = std::move(t->second);
        noteView(record, w);
        record.region = regionOf(record.name);
        c.frame.windows.push_back(std::move(record));
        // Panels follow their host directly, in the order they were begun. Those whose host is not
        // among the windows kept above are left out.
        for (PanelEntry& panel : c.panels)
            if (panel.host == w) {
                panel.record.region = regionOf(panel.record.name);
                c.frame.windows.push_back(std::move(panel.record));
            }
    }
    // A popup can be on the open stack without having been begun this frame; its window is then
    // null or inactive and is not listed.
    for (const ImGuiPopupData& data : g.OpenPopupStack)
        if (data.Window && data.Window->Active) c.frame.popups.emplace_back(data.Window->Name);
    // Publishing replaces the previous frame in place, so a reference from lastFrame() shows new
    // contents after this line, and a pointer from findItem into the old items must no longer be
    // used.
    finished() = std::move(c.frame);
    beginFrame();
}

// Empty until the first endFrame. During a frame it describes the one before, which is what
// Session::beforeNewFrame hands to the player.
const FrameRecord& lastFrame() { return finished(); }

// For text with a known position. It is measured whole, so a ## suffix counts towards its width.
void noteText(std::string_view text, ImVec2 pos) {
    if (detail::recording && GImGui && GImGui->CurrentWindow)
        addText(text, textPlace(pos, ImGui::CalcTextSize(text.data(), text.data() + text.size()), nullptr));
}

// For text whose position is unknown. frameJson writes null at its index in textRects and
// textClips.
void noteText(std::string_view text) {
    if (detail::recording) addText(text, std::nullopt);
}

// Records a part of a host window as if it were a window. Texts and items noted until endPanel go
// to it, apart from those of popups. Panels do not nest: a second beginPanel takes over, and one
// endPanel returns to no panel at all.
void beginPanel(std::string title, Rect rect, bool focused) {
    if (!detail::recording) return;
    Collecting& c = collecting();
    PanelEntry entry;
    entry.host = GImGui->CurrentWindow ? GImGui->CurrentWindow->RootWindow : nullptr;
    entry.record.name = std::move(title);
    entry.record.rect = rect;
    entry.record.focused = focused;
    // Takes the current window and not its root, so a body in a child window reports its own clip
    // and scroll range.
    if (GImGui->CurrentWindow) noteView(entry.record, GImGui->CurrentWindow);
    c.panels.push_back(std::move(entry));
    c.panel = PanelScope{true, c.panels.size() - 1};
}

// Does not test the recording flag, so a panel is closed even if recording was switched off while
// it was open.
void endPanel() { collecting().panel = PanelScope{}; }

void setState(std::string_view key, twk::JsonValue value) {
    if (detail::recording) collecting().frame.state.set(key, std::move(value));
}

// Members end up as top-level keys of the frame JSON, beside "state" and not inside it.
void setMember(std::string_view key, twk::JsonValue value) {
    if (detail::recording) collecting().frame.members.set(key, std::move(value));
}

// The name must equal Dear ImGui's full window name, ## suffix included. Regions are cleared with
// each frame, so note them again in the next one.
void noteWindowRegion(std::string_view window, std::string region) {
    if (detail::recording) collecting().regions[std::string(window)] = std::move(region);
}

// Works with recording off too and survives beginFrame, so one call holds until the next.
void setDefaultWindowRegion(std::string region) { collecting().defaultRegion = std::move(region); }

Rect lastItemRect() { return framebufferRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()); }

twk::JsonValue rectJson(const Rect& rect) {
    twk::JsonValue out = twk::JsonValue::array();
    for (float v : rect) out.push(static_cast<double>(v));
    return out;
}

// ---- Item match -------------------------------------------------------------

bool windowNameMatches(std::string_view pattern, std::string_view name) {
    if (name == pattern) return true;
    if (const auto hash = name.find("##"); hash != std::string_view::npos && name.substr(0, hash) == pattern)
        return true;
    // Dear ImGui takes the identity from ### onwards, so this form keeps matching when the title
    // in front changes.
    if (const auto id = name.find("###"); id != std::string_view::npos && name.substr(id + 3) == pattern) return true;
    return false;
}

// Unlike a window name, a label is not matched by the part after ###. One that is all suffix, such
// as "##search", is found by its whole text.
bool labelMatches(std::string_view pattern, std::string_view label) {
    if (label == pattern) return true;
    const auto hash = label.find("##");
    return hash != std::string_view::npos && label.substr(0, hash) == pattern;
}

// Splits at the first slash: "File/Open/Recent" means label "Open/Recent" in window "File", so a
// label may hold slashes and the window part cannot. The first match in drawing order is returned,
// and null for a path without a slash. The pointer leads into frame.items and lives no longer than
// they do.
const ItemRecord* findItem(const FrameRecord& frame, std::string_view path) {
    const auto slash = path.find('/');
    if (slash == std::string_view::npos) return nullptr;
    const std::string_view window = path.substr(0, slash);
    const std::string_view label = path.substr(slash + 1);
    for (const ItemRecord& item : frame.items) {
        // An item in a popup is reached through the window that opened it or through the popup
        // itself.
        const bool inWindow =
            windowNameMatches(window, item.window) || (item.inPopup && windowNameMatches(window, item.popup));
        if (inWindow && labelMatches(label, item.label)) return &item;
    }
    return nullptr;
}

// ---- Frame JSON -------------------------------------------------------------

namespace {

// Labels and file names can hold any bytes; the JSON text stays valid UTF-8.
twk::JsonValue textJson(std::string_view text) { return twk::JsonValue(twk::toValidUtf8(text)); }

} // namespace

twk::JsonValue frameJson(int frame, std::string_view title, int framebufferWidth, int framebufferHeight,
                         const FrameRecord& record) {
    twk::JsonValue doc = twk::JsonValue::object();
    doc.set("frame", frame);
    doc.set("title", textJson(title));
    twk::JsonValue fb = twk::JsonValue::array();
    fb.push(framebufferWidth).push(framebufferHeight);
    doc.set("framebuffer", std::move(fb));

    twk::JsonValue windows = twk::JsonValue::array();
    for (const WindowRecord& w : record.windows) {
        twk::JsonValue texts = twk::JsonValue::array();
        for (const std::string& t : w.texts) texts.push(textJson(t));
        twk::JsonValue textRects = twk::JsonValue::array(), textClips = twk::JsonValue::array();
        // Null stands in for a missing place, so that index i in texts, textRects and textClips
        // means the same text.
        for (const std::optional<TextPlace>& p : w.textPlaces) {
            textRects.push(p ? rectJson(p->rect) : twk::JsonValue());
            textClips.push(p ? rectJson(p->clip) : twk::JsonValue());
        }
        twk::JsonValue scrollMax = twk::JsonValue::array();
        scrollMax.push(static_cast<double>(w.scrollMax[0])).push(static_cast<double>(w.scrollMax[1]));
        twk::JsonValue entry = twk::JsonValue::object();
        entry.set("name", textJson(w.name)).set("rect", rectJson(w.rect)).set("focused", w.focused);
        entry.set("texts", std::move(texts))
            .set("textRects", std::move(textRects))
            .set("textClips", std::move(textClips));
        entry.set("clip", rectJson(w.clip)).set("scrollMax", std::move(scrollMax));
        if (!w.region.empty()) entry.set("region", textJson(w.region));
        windows.push(std::move(entry));
    }
    doc.set("windows", std::move(windows));

    twk::JsonValue popups = twk::JsonValue::array();
    for (const std::string& p : record.popups) popups.push(textJson(p));
    doc.set("popups", std::move(popups));

    twk::JsonValue items = twk::JsonValue::array();
    for (const ItemRecord& item : record.items) {
        twk::JsonValue entry = twk::JsonValue::object();
        entry.set("window", textJson(item.window));
        entry.set("popup", item.inPopup ? textJson(item.popup) : twk::JsonValue());
        entry.set("label", textJson(item.label)).set("rect", rectJson(item.rect)).set("disabled", item.disabled);
        items.push(std::move(entry));
    }
    doc.set("items", std::move(items));
    doc.set("state", record.state);
    // Written last, after the fixed keys.
    for (const twk::JsonMember& member : record.members.members) doc.set(member.key, member.value);
    return doc;
}

// ---- Environment ------------------------------------------------------------

namespace detail {

// Takes plain digits and nothing else: the sign is refused here because from_chars would accept a
// minus, and "12x", " 5" or a number too large for int fail below. The value counts only on true,
// as "12x" leaves 12 in it.
bool parseWhole(std::string_view text, int& value) {
    if (text.empty() || text.front() == '-' || text.front() == '+') return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// A leading minus is allowed here. from_chars also reads "inf" and "nan", which the finite test
// turns away.
bool parseFloat(std::string_view text, float& value) {
    if (text.empty() || text.front() == '+') return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// Runs of blanks yield no empty parts: "  key  a " gives "key" and "a". The parts are views, so
// the text must outlive them.
std::vector<std::string_view> splitBlanks(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        std::size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

} // namespace detail

// Fills a local copy and moves it out at the end, so settings stays untouched on failure. An empty
// string from lookup counts as not set. The lookup is passed in, so values need not come from the
// environment.
bool readSettings(const std::function<std::string(const char*)>& lookup, Settings& settings, std::string& error) {
    Settings out;
    const auto fail = [&](const char* name, const std::string& value) {
        error = std::string(name) + ": " + value;
        return false;
    };
    // Empty or "0" leaves the target as it is, "1" sets it, and anything else, such as "yes", is
    // an error.
    const auto flag = [&](const char* name, bool& target) {
        const std::string v = lookup(name);
        if (v.empty() || v == "0") return true;
        if (v != "1") return fail(name, v);
        target = true;
        return true;
    };
    out.shotDir = lookup("TWK_SHOT_DIR");
    if (const std::string v = lookup("TWK_SHOT_FRAMES"); !v.empty()) {
        std::string_view rest = v;
        while (true) {
            const auto comma = rest.find(',');
            int frame = 0;
            // An empty piece fails too, so "5," and "1,,2" are refused.
            if (!detail::parseWhole(rest.substr(0, comma), frame)) return fail("TWK_SHOT_FRAMES", v);
            out.shotFrames.push_back(frame);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        // "12,3,3" becomes 3, 12. Session::dumps searches this list by halves and drivesFrames
        // takes its last entry as the highest, so it must stay sorted.
        std::sort(out.shotFrames.begin(), out.shotFrames.end());
        out.shotFrames.erase(std::unique(out.shotFrames.begin(), out.shotFrames.end()), out.shotFrames.end());
        // Frames to dump need a directory. A directory without frames is accepted and dumps
        // nothing.
        if (out.shotDir.empty()) return fail("TWK_SHOT_DIR", out.shotDir);
    }
    if (const std::string v = lookup("TWK_EXIT_AFTER_FRAME"); !v.empty()) {
        if (!detail::parseWhole(v, out.exitAfterFrame)) return fail("TWK_EXIT_AFTER_FRAME", v);
    }
    out.inputPath = lookup("TWK_INPUT");
    out.frameLogPath = lookup("TWK_FRAME_LOG");
    if (!flag("TWK_FIXED_DT", out.fixedDt) || !flag("TWK_CONSOLE_STDERR", out.consoleStderr)) return false;
    settings = std::move(out);
    return true;
}

// ---- Session ----------------------------------------------------------------

namespace {

constexpr std::uint64_t kMaxScriptBytes = 4u << 20;

// Writes frame_N.png and then frame_N.json; if the image fails, no JSON is written. Needs the GL
// context to be current and must run before the buffers are swapped.
bool writeDumps(const Settings& settings, int frame, std::string_view title, int width, int height,
                std::string& error) {
    std::error_code ec;
    const std::filesystem::path dir = settings.shotDir;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = "TWK_SHOT_DIR: " + settings.shotDir + ": " + ec.message();
        return false;
    }
    twk::Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4u);
    if (width > 0 && height > 0) {
        std::vector<std::uint8_t> rows(image.pixels.size());
        // Makes GL write rows without padding, as the stride below assumes.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        // The frame just rendered is in the back buffer, whose contents are undefined after a
        // swap.
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
        const std::size_t stride = static_cast<std::size_t>(width) * 4u;
        // With a height of 3, image row 0 is copied from GL row 2.
        for (int y = 0; y < height; ++y) // GL rows start at the bottom
            std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * stride,
                        rows.data() + static_cast<std::size_t>(height - 1 - y) * stride, stride);
        // Blending leaves arbitrary alpha in the framebuffer, which would make parts of the image
        // see-through.
        for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    }
    const std::vector<std::uint8_t> png = twk::encodePng(image);
    const std::string base = "frame_" + std::to_string(frame);
    if (png.empty()) {
        error = "TWK_SHOT_DIR: cannot encode " + base + ".png";
        return false;
    }
    if (!twk::platform::writeFileReplacing(
            dir / (base + ".png"), std::string_view(reinterpret_cast<const char*>(png.data()), png.size()), error))
        return false;
    // Session::afterRender has called endFrame by now, so lastFrame() is the very frame in the
    // image.
    const std::string json = frameJson(frame, title, width, height, lastFrame()).dump(2) + "\n";
    return twk::platform::writeFileReplacing(dir / (base + ".json"), json, error);
}

} // namespace

namespace {

// The kernel counts process start times on this same clock, suspend included, so the two can be
// subtracted.
double boottimeMs() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1.0e6;
}

// The process's start on CLOCK_BOOTTIME (field 22 of /proc/self/stat, in clock
// ticks), so the log's times include what happened before main; the time of this
// call when it cannot be read.
double processStartBoottimeMs() {
    std::string stat, error;
    if (twk::platform::readRegularFile("/proc/self/stat", 4096, stat, error)) {
        // The process name stands in brackets and may itself hold spaces and brackets, so the
        // fields are counted from the last closing one.
        const auto close = stat.rfind(')');
        if (close != std::string::npos) {
            std::string_view rest = std::string_view(stat).substr(close + 1);
            // Fields after the name start with field 3 (state); the start time is field 22.
            int field = 2;
            std::size_t at = 0;
            // The first pass skips a blank, counts the state as field 3 and steps over it. At 22
            // the loop stops with `at` on the first digit of the start time.
            while (at < rest.size() && field < 22) {
                while (at < rest.size() && rest[at] == ' ') ++at;
                ++field;
                if (field == 22) break;
                while (at < rest.size() && rest[at] != ' ') ++at;
            }
            unsigned long long ticks = 0;
            const auto [ptr, ec] = std::from_chars(rest.data() + at, rest.data() + rest.size(), ticks);
            const long hz = ::sysconf(_SC_CLK_TCK);
            // At 100 ticks a second, 123456 ticks give 1234560 ms.
            if (ec == std::errc() && ptr != rest.data() + at && hz > 0)
                return static_cast<double>(ticks) * 1000.0 / static_cast<double>(hz);
        }
    }
    return boottimeMs();
}

} // namespace

bool Session::init(std::string& error) {
    if (!readSettings([](const char* name) { return twk::getEnv(name); }, settings_, error)) return false;
    if (!settings_.inputPath.empty()) {
        std::string text, readError;
        if (!twk::platform::readRegularFile(settings_.inputPath, kMaxScriptBytes, text, readError)) {
            error = "TWK_INPUT: " + settings_.inputPath + " (" + readError + ")";
            return false;
        }
        std::vector<InputEvent> events;
        if (!parseInputScript(text, events, error)) return false;
        player_ = std::make_unique<InputPlayer>(std::move(events));
    }
    // Needs both the dump frames and the player, so it comes after the script is loaded. A script
    // that finds no items, in a run without dumps, leaves recording off.
    setRecording(!settings_.shotFrames.empty() || (player_ && player_->findsItems()));
    if (!settings_.frameLogPath.empty()) {
        // A log the run appends to, like a console: not a document, so no replacing write.
        frameLog_ =
            ::open(settings_.frameLogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
        // O_NOFOLLOW makes the open fail when the path's last part is a symbolic link.
        if (frameLog_ < 0) {
            error = "TWK_FRAME_LOG: cannot open " + settings_.frameLogPath + ": " + std::strerror(errno);
            return false;
        }
        processStartMs_ = processStartBoottimeMs();
    }
    return true;
}

Session::~Session() {
    if (frameLog_ >= 0) ::close(frameLog_);
}

void Session::frameStarted(int, std::chrono::steady_clock::time_point at) {
    if (frameLog_ >= 0) frameStart_ = at;
}

// Appends one line: frame number, milliseconds from frameStarted to `at`, and milliseconds since
// the process started, as in "12 3.250 845.125".
void Session::afterSwap(int loopFrame, std::chrono::steady_clock::time_point at) {
    if (frameLog_ < 0) return;
    const int frame = clock(loopFrame);
    const double now = boottimeMs();
    const double work = std::chrono::duration<double, std::milli>(at - frameStart_).count();
    char line[96];
    char* p = line;
    char* const end = line + sizeof line;
    // to_chars ignores the locale, so the decimal sign is a point whatever the program has set.
    p = std::to_chars(p, end, frame).ptr;
    *p++ = ' ';
    p = std::to_chars(p, end, work, std::chars_format::fixed, 3).ptr;
    *p++ = ' ';
    p = std::to_chars(p, end, now - processStartMs_, std::chars_format::fixed, 3).ptr;
    *p++ = '\n';
    // One write per line: O_APPEND keeps lines whole.
    if (::write(frameLog_, line, static_cast<std::size_t>(p - line)) < 0) {}
}

namespace {

// Sets the size of the window of the current GL context, then gives Dear ImGui
// this frame the sizes the back end reads at the next frame's start.
void resizeWindow(int width, int height, ImGuiIO& io) {
    GLFWwindow* window = glfwGetCurrentContext();
    if (!window) return;
    glfwSetWindowSize(window, width, height);
    // The window manager may grant another size than the one asked for, so the real sizes are read
    // back.
    int w = 0, h = 0, fw = 0, fh = 0;
    glfwGetWindowSize(window, &w, &h);
    glfwGetFramebufferSize(window, &fw, &fh);
    io.DisplaySize = ImVec2(static_cast<float>(w), static_cast<float>(h));
    // A window without area keeps the former scale and avoids a division by zero. A width of 800
    // with a framebuffer of 1600 gives a scale of 2.
    if (w > 0 && h > 0)
        io.DisplayFramebufferScale =
            ImVec2(static_cast<float>(fw) / static_cast<float>(w), static_cast<float>(fh) / static_cast<float>(h));
}

} // namespace

// Call it after the platform back end's new-frame step, which sets the time step and sizes
// overridden here, and before ImGui::NewFrame, which reads them.
bool Session::beforeNewFrame(int loopFrame, std::string& error) {
    // Counted one frame late on purpose: during the whole held frame, dumps, drivesFrames and the
    // log still work with the old count.
    if (holding_) { // the frame before was held
        ++held_;
        holding_ = false;
    }
    ImGuiIO& io = ImGui::GetIO();
    if (settings_.fixedDt) io.DeltaTime = 1.0f / 60.0f;
    if (!player_) return true;
    const int frame = clock(loopFrame);
    const double nowMs = boottimeMs();
    bool quiet = false;
    double quietLeftMs = 0.0;
    // The callback says whether one sign has come; a true result from awaitsHold lets the frame go
    // on. Without a busy_ function, tasks count as done.
    holding_ = !player_->awaitsHold(frame, [&](AwaitSign sign, const std::string& path, float seconds) {
        if (sign == AwaitSign::Tasks) return !busy_ || !busy_();
        if (sign == AwaitSign::Quiet) {
            // The wait is timed from the first look, and a negative value means none is running.
            // For 0.5 seconds first seen at 1000 ms, a look at 1200 ms leaves 300 ms.
            if (quietSinceMs_ < 0.0) quietSinceMs_ = nowMs;
            const double left = quietSinceMs_ + 1000.0 * seconds - nowMs;
            if (left <= 0.0) return true;
            quiet = true;
            // With several quiet waits, the longest remainder sets how long the program may sleep.
            quietLeftMs = std::max(quietLeftMs, left);
            return false;
        }
        std::error_code ec;
        // A path that cannot be examined counts as not there yet, so the hold goes on.
        return std::filesystem::exists(path, ec);
    });
    // A quiet hold lets the program sleep until its end (the other signs are
    // looked at again then too). Any other hold paces its frames as a display
    // would: the work it waits for keeps the cores, rather than a loop drawing
    // the same frame as fast as it can; the program still draws at once what it
    // asks for itself.
    quiet_ = holding_ && quiet;
    if (quiet_)
        redraw::drawWithin(quietLeftMs / 1000.0);
    else if (holding_)
        redraw::drawWithin(kHeldFrameSeconds);
    // Cleared on release, so the next quiet wait starts from its own beginning.
    if (!holding_) quietSinceMs_ = -1.0;
    // The frame's scripted events are not applied while it is held.
    if (holding_) {
        player_->hold(io);
        return true;
    }
    // Gets the record of the last frame drawn, since this frame's widgets have no positions yet.
    const bool ok = player_->apply(frame, io, lastFrame(), error);
    int width = 0, height = 0;
    // Handled here so that ImGui::NewFrame already lays out with the new size.
    if (player_->takeResizeRequest(width, height)) resizeWindow(width, height, io);
    return ok;
}

// A held frame is never dumped; otherwise the same frame number could be written repeatedly while
// the awaited work is unfinished.
bool Session::dumps(int frame) const {
    return !holding_ && std::binary_search(settings_.shotFrames.begin(), settings_.shotFrames.end(), clock(frame));
}

// Tells whether the session itself needs another frame. A held frame answers no, because
// beforeNewFrame has already asked for the next redraw. With dumps at 5 and 10, frame 9 still
// drives and frame 10 no longer does on their account.
bool Session::drivesFrames(int frame) const {
    if (holding_) return false;
    return settings_.fixedDt || settings_.exitAfterFrame >= 0 ||
           (!settings_.shotFrames.empty() && settings_.shotFrames.back() > clock(frame)) ||
           (player_ && !player_->finished());
}

// Discards notes made before the frame's own widgets, then passes on the focus requests that apply
// left behind in beforeNewFrame.
void Session::afterNewFrame(int, const std::function<void(const std::string&)>& focus) {
    if (isRecording()) beginFrame();
    if (player_)
        for (const std::string& title : player_->takeFocusRequests()) focus(title);
}

bool Session::afterRender(int frame, std::string_view title, int framebufferWidth, int framebufferHeight,
                          std::string& error) {
    // Runs on frames without a dump too, as the player looks items up in the last record. It must
    // precede writeDumps, which reads that record.
    if (isRecording()) endFrame();
    if (!dumps(frame)) return true;
    return writeDumps(settings_, clock(frame), title, framebufferWidth, framebufferHeight, error);
}

} // namespace twkui::testaid
