// The test aids' input script (TWK_INPUT): its lines parsed into events, and the player
// that feeds them to Dear ImGui frame by frame. Sections: Input script, Input player.

#include "Application/Widgets/TestAids.h"

#include "Application/Widgets/TestAidsInternal.h"

#include <imgui_internal.h>

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace twkui::testaid {

using detail::framebufferScale;
using detail::parseFloat;
using detail::parseWhole;
using detail::splitBlanks;

// ---- Input script -----------------------------------------------------------

namespace {

// Beyond any screen; keeps a typo from asking for a framebuffer of gigabytes.
constexpr int kMaxWindowSide = 16384;
constexpr float kMaxQuietSeconds = 3600.0f; // an hour: far beyond any test

// A key name of the script and the GLFW code it stands for; letters, digits and function keys are
// computed in keyCode() instead.
struct NamedKey {
    const char* name;
    int code;
};

constexpr NamedKey kNamedKeys[] = {
    {"enter", GLFW_KEY_ENTER},
    {"keypadenter", GLFW_KEY_KP_ENTER},
    {"escape", GLFW_KEY_ESCAPE},
    {"tab", GLFW_KEY_TAB},
    {"backspace", GLFW_KEY_BACKSPACE},
    {"delete", GLFW_KEY_DELETE},
    {"insert", GLFW_KEY_INSERT},
    {"home", GLFW_KEY_HOME},
    {"end", GLFW_KEY_END},
    {"pageup", GLFW_KEY_PAGE_UP},
    {"pagedown", GLFW_KEY_PAGE_DOWN},
    {"left", GLFW_KEY_LEFT},
    {"right", GLFW_KEY_RIGHT},
    {"up", GLFW_KEY_UP},
    {"down", GLFW_KEY_DOWN},
    {"space", GLFW_KEY_SPACE},
};

// Returns the GLFW code of a key name, or -1 for an unknown one. Names are compared exactly, so
// only lower case matches. GLFW numbers letters, digits and function keys in sequence: "c" gives
// GLFW_KEY_A + 2, which is GLFW_KEY_C.
int keyCode(std::string_view name) {
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return GLFW_KEY_A + (name[0] - 'a');
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return GLFW_KEY_0 + (name[0] - '0');
    if (name.size() >= 2 && name[0] == 'f') {
        int n = 0;
        // "f12" gives GLFW_KEY_F1 + 11. The test of name[1] refuses a leading zero as in "f05",
        // and a lone "f" was already taken as the letter above.
        if (parseWhole(name.substr(1), n) && n >= 1 && n <= 12 && name[1] != '0') return GLFW_KEY_F1 + (n - 1);
    }
    for (const NamedKey& k : kNamedKeys)
        if (name == k.name) return k.code;
    return -1;
}

struct KindName {
    const char* name;
    EventKind kind;
};

constexpr KindName kKinds[] = {
    {"move", EventKind::Move},
    {"down", EventKind::Down},
    {"up", EventKind::Up},
    {"click", EventKind::Click},
    {"dblclick", EventKind::DoubleClick},
    {"wheel", EventKind::Wheel},
    {"key", EventKind::Key},
    {"keydown", EventKind::KeyDown},
    {"keyup", EventKind::KeyUp},
    {"text", EventKind::Text},
    {"clickitem", EventKind::ClickItem},
    {"combo", EventKind::Combo},
    {"menu", EventKind::Menu},
    {"focus", EventKind::Focus},
    {"resize", EventKind::Resize},
    {"await", EventKind::Await},
};

// Parses one line of the form "frame kind argument", with a single blank between the parts: a
// second blank before the kind makes the kind name empty, which matches nothing. On false, `event`
// may be partly filled, and parseInputScript() throws it away.
bool parseLine(std::string_view line, InputEvent& event) {
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos || !parseWhole(line.substr(0, blank), event.frame)) return false;
    std::string_view after = line.substr(blank + 1);
    const auto kindEnd = after.find(' ');
    const std::string_view kindName = after.substr(0, kindEnd);
    // The argument is kept as it stands, blanks included, for the kinds that take a text; the
    // kinds that take numbers or keys use the split `words` below.
    const std::string_view rest = kindEnd == std::string_view::npos ? std::string_view() : after.substr(kindEnd + 1);
    const KindName* kind =
        std::find_if(std::begin(kKinds), std::end(kKinds), [&](const KindName& k) { return kindName == k.name; });
    if (kind == std::end(kKinds)) return false;
    event.kind = kind->kind;
    const std::vector<std::string_view> words = splitBlanks(rest);
    switch (event.kind) {
    case EventKind::Move: return words.size() == 2 && parseFloat(words[0], event.x) && parseFloat(words[1], event.y);
    case EventKind::Resize:
        return words.size() == 2 && parseWhole(words[0], event.width) && parseWhole(words[1], event.height) &&
               event.width >= 1 && event.height >= 1 && event.width <= kMaxWindowSide && event.height <= kMaxWindowSide;
    case EventKind::Down:
    case EventKind::Up:
    case EventKind::Click:
    // At most 4, because the player's buttons are copied to the five entries of io.MouseDown.
    case EventKind::DoubleClick: return words.size() == 1 && parseWhole(words[0], event.button) && event.button <= 4;
    case EventKind::Wheel: return words.size() == 1 && parseFloat(words[0], event.wheel);
    case EventKind::Key:
    case EventKind::KeyDown:
    case EventKind::KeyUp: return words.size() == 1 && parseKeySpec(words[0], event.key);
    case EventKind::Text:
    case EventKind::Focus: event.text = std::string(rest); return !rest.empty();
    case EventKind::ClickItem: event.text = std::string(rest); return rest.find('/') != std::string_view::npos;
    case EventKind::Await:
        if (rest == "tasks") {
            event.sign = AwaitSign::Tasks;
            return true;
        }
        // The size test demands at least one character after "file ". The path is all the rest, so
        // it may contain blanks.
        if (rest.rfind("file ", 0) == 0 && rest.size() > 5) {
            event.sign = AwaitSign::File;
            event.text = std::string(rest.substr(5));
            return true;
        }
        if (words.size() == 2 && words[0] == "quiet") {
            event.sign = AwaitSign::Quiet;
            // The lower bound refuses a wait of no length, and a NaN fails the comparisons too.
            return parseFloat(words[1], event.seconds) && event.seconds > 0.0f && event.seconds <= kMaxQuietSeconds;
        }
        return false;
    case EventKind::Combo: {
        // Splits at the first bar: "Main/Size|Big" gives the text "Main/Size" and the one item
        // "Big". A later bar belongs to the item. The item must not be empty, since the player
        // reads items.front().
        const auto bar = rest.find('|');
        if (bar == std::string_view::npos) return false;
        event.text = std::string(rest.substr(0, bar));
        event.items.emplace_back(rest.substr(bar + 1));
        return event.text.find('/') != std::string::npos && !event.items[0].empty();
    }
    // "File/Export/PNG" gives the text "File" and the items "Export" and "PNG". An empty part, as
    // in "File//PNG", is refused, and so is a menu name without an item.
    case EventKind::Menu: {
        std::string_view parts = rest;
        std::vector<std::string> names;
        while (true) {
            const auto slash = parts.find('/');
            names.emplace_back(parts.substr(0, slash));
            if (names.back().empty()) return false;
            if (slash == std::string_view::npos) break;
            parts.remove_prefix(slash + 1);
        }
        if (names.size() < 2) return false;
        event.text = names.front();
        event.items.assign(names.begin() + 1, names.end());
        return true;
    }
    }
    return false;
}

} // namespace

// Reads modifiers and at most one key joined by "+", in any order: "ctrl+shift+s" sets ctrl, shift
// and the code of S. Modifiers alone are accepted. `spec` is written only on success.
bool parseKeySpec(std::string_view text, KeySpec& spec) {
    KeySpec out;
    if (text.empty()) return false;
    while (true) {
        const auto plus = text.find('+');
        const std::string_view part = text.substr(0, plus);
        if (part == "ctrl")
            out.ctrl = true;
        else if (part == "shift")
            out.shift = true;
        else if (part == "alt")
            out.alt = true;
        else if (part == "super")
            out.super = true;
        else {
            const int code = keyCode(part);
            // Refuses an unknown name, a second key as in "a+b", and the empty part that a
            // trailing "+" leaves, for which keyCode() returns -1.
            if (code < 0 || out.key >= 0) return false;
            out.key = code;
        }
        if (plus == std::string_view::npos) break;
        text.remove_prefix(plus + 1);
    }
    spec = out;
    return true;
}

// All or nothing: `events` is replaced only when every line parses, and the first bad line ends
// the parse with its number and text in `error`.
bool parseInputScript(std::string_view text, std::vector<InputEvent>& events, std::string& error) {
    std::vector<InputEvent> out;
    int number = 0;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        // Blank lines and comment lines count too, so the number in the error is the one an editor
        // shows.
        ++number;
        // Accepts files with CR LF line ends; a CR left in place would become part of the last
        // word.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == '#') continue;
        InputEvent event;
        event.line = number;
        if (!parseLine(line, event)) {
            error = "TWK_INPUT line " + std::to_string(number) + ": " + std::string(line);
            return false;
        }
        out.push_back(std::move(event));
    }
    events = std::move(out);
    return true;
}

// ---- Input player -----------------------------------------------------------

struct InputPlayer::Step {
    // The single actions that script events are broken into. A click becomes Down and, a frame
    // later, Up; a click on an item has a Locate before them.
    enum class Op { Move, Down, Up, Wheel, KeyDown, KeyUp, Text, Locate, Focus, Resize, Await };
    // Where locate() searches: Item through findItem(), MenuBar among the items of the main menu
    // bar, ComboList only in the popups of combos, OpenPopup in any recorded popup.
    enum class Find { Item, MenuBar, ComboList, OpenPopup };
    int frame = 0;
    int phase = 1; // 0: a release due from an earlier event, 1: an event of this frame
    int order = 0; // file order
    Op op = Op::Move;
    ImVec2 pos;
    int width = 0, height = 0;
    int button = 0;
    float wheel = 0.0f;
    KeySpec key;
    std::string text; // typed text, focus title, what to locate, or the awaited file
    Find find = Find::Item;
    AwaitSign sign = AwaitSign::Tasks;
    float seconds = 0.0f; // of an await quiet
    int line = 0;
    std::string source; // the event's argument, for the error text
};

// Turns each event into steps and sorts them by the frame they are due. The pointer starts at
// -FLT_MAX, which Dear ImGui takes as no mouse, until a Move or a Locate places it.
InputPlayer::InputPlayer(std::vector<InputEvent> events) : pointer_(-FLT_MAX, -FLT_MAX) {
    int order = 0;
    for (const InputEvent& e : events) {
        Step base;
        base.line = e.line;
        base.source = e.kind == EventKind::Combo ? e.text + "|" + e.items.front() : e.text;
        if (e.kind == EventKind::Menu)
            for (const std::string& item : e.items) base.source += "/" + item;
        // Appends a step that copies the event's line, source and button. The returned reference
        // is used up before the next add, because growing steps_ can move the steps.
        const auto add = [&](int frame, int phase, Step::Op op) -> Step& {
            Step s = base;
            s.frame = frame;
            s.phase = phase;
            s.order = order++;
            s.op = op;
            s.button = e.button;
            steps_.push_back(std::move(s));
            return steps_.back();
        };
        // Dear ImGui sees one button state per frame, so press and release need different frames.
        // Phase 0 puts the release ahead of the next frame's own events: with "11 down 0" written
        // before "10 click 0", the button still ends frame 11 pressed.
        const auto click = [&](int frame) {
            add(frame, 1, Step::Op::Down);
            add(frame + 1, 0, Step::Op::Up);
        };
        // Must be added before the click of the same frame: both have phase 1, so the order of
        // adding decides that the pointer is on the item when the button goes down.
        const auto locate = [&](int frame, Step::Find find, const std::string& what) {
            Step& s = add(frame, 1, Step::Op::Locate);
            s.find = find;
            s.text = what;
        };
        switch (e.kind) {
        case EventKind::Move: add(e.frame, 1, Step::Op::Move).pos = ImVec2(e.x, e.y); break;
        case EventKind::Down: add(e.frame, 1, Step::Op::Down); break;
        case EventKind::Up: add(e.frame, 1, Step::Op::Up); break;
        case EventKind::Click: click(e.frame); break;
        // At frame 10 this presses on 10 and 12 and releases on 11 and 13. Two frames is the
        // closest spacing that lets Dear ImGui see the button up in between.
        case EventKind::DoubleClick:
            click(e.frame);
            click(e.frame + 2);
            break;
        case EventKind::Wheel: add(e.frame, 1, Step::Op::Wheel).wheel = e.wheel; break;
        case EventKind::Key:
            add(e.frame, 1, Step::Op::KeyDown).key = e.key;
            // The release carries the same KeySpec, so its modifiers are let go together with the
            // key.
            add(e.frame + 1, 0, Step::Op::KeyUp).key = e.key;
            break;
        case EventKind::KeyDown: add(e.frame, 1, Step::Op::KeyDown).key = e.key; break;
        case EventKind::KeyUp: add(e.frame, 1, Step::Op::KeyUp).key = e.key; break;
        case EventKind::Text: add(e.frame, 1, Step::Op::Text).text = e.text; break;
        case EventKind::Focus: add(e.frame, 1, Step::Op::Focus).text = e.text; break;
        case EventKind::Resize: {
            Step& s = add(e.frame, 1, Step::Op::Resize);
            s.width = e.width;
            s.height = e.height;
            break;
        }
        case EventKind::Await: {
            Step& s = add(e.frame, 1, Step::Op::Await);
            s.sign = e.sign;
            s.text = e.text;
            s.seconds = e.seconds;
            break;
        }
        case EventKind::ClickItem:
            locate(e.frame, Step::Find::Item, e.text);
            click(e.frame);
            break;
        case EventKind::Combo:
            locate(e.frame, Step::Find::Item, e.text);
            click(e.frame);
            // The list is searched in the frame record, so it must have been opened and drawn
            // first. The button goes up at frame + 1, and the gap of three leaves time for the
            // list to appear before the search.
            locate(e.frame + 3, Step::Find::ComboList, e.items.front());
            click(e.frame + 3);
            break;
        // Each level opens a popup that the next one is sought in. "File/Export/PNG" at frame 10
        // clicks File on 10, Export on 13 and PNG on 16.
        case EventKind::Menu: {
            locate(e.frame, Step::Find::MenuBar, e.text);
            click(e.frame);
            int frame = e.frame;
            for (const std::string& item : e.items) {
                frame += 3;
                locate(frame, Step::Find::OpenPopup, item);
                click(frame);
            }
            break;
        }
        }
    }
    // apply() walks the steps once from front to back and relies on this order: by frame, then due
    // releases before the frame's own events, then as added.
    std::stable_sort(steps_.begin(), steps_.end(), [](const Step& a, const Step& b) {
        if (a.frame != b.frame) return a.frame < b.frame;
        if (a.phase != b.phase) return a.phase < b.phase;
        return a.order < b.order;
    });
}

InputPlayer::~InputPlayer() = default;

// Puts the pointer on the centre of the item that the step names, as recorded in `last`. When none
// is found, it returns false with `error` set and the pointer stays where it was.
bool InputPlayer::locate(const Step& step, const FrameRecord& last, std::string& error) {
    const ItemRecord* found = nullptr;
    const auto inPopup = [&](const std::string& popup) -> const ItemRecord* {
        for (const ItemRecord& item : last.items)
            if (item.inPopup && item.popup == popup && labelMatches(step.text, item.label)) return &item;
        return nullptr;
    };
    switch (step.find) {
    case Step::Find::Item: found = findItem(last, step.text); break;
    // "##MainMenuBar" is the name Dear ImGui gives the window of the main menu bar. Items in
    // popups are left out, so an entry of an open menu is not taken for the menu itself.
    case Step::Find::MenuBar:
        for (const ItemRecord& item : last.items)
            if (!item.inPopup && item.window == "##MainMenuBar" && labelMatches(step.text, item.label)) {
                found = &item;
                break;
            }
        break;
    case Step::Find::ComboList:
    case Step::Find::OpenPopup:
        // Goes from the last recorded popup to the first and stops at the first match, so the
        // later of two popups with a matching label wins. For a combo, only names beginning with
        // "##Combo_" count, the prefix Dear ImGui gives its combo popups.
        for (auto p = last.popups.rbegin(); p != last.popups.rend() && !found; ++p) {
            if (step.find == Step::Find::ComboList && p->rfind("##Combo_", 0) != 0) continue;
            found = inPopup(*p);
        }
        break;
    }
    if (!found) {
        error = "TWK_INPUT line " + std::to_string(step.line) + ": no item " + step.source;
        return false;
    }
    // rect holds x, y, width and height: x 100 and width 40 put the pointer at 120.
    pointer_ = ImVec2(found->rect[0] + found->rect[2] * 0.5f, found->rect[1] + found->rect[3] * 0.5f);
    return true;
}

// Runs the steps of `frame`, then writes the resulting input to `io`. Pointer, buttons and keys
// are members and last until a later step changes them, while wheel and typed text are local and
// last one frame. Frames must come in rising order, as next_ never goes back.
bool InputPlayer::apply(int frame, ImGuiIO& io, const FrameRecord& last, std::string& error) {
    float wheel = 0.0f;
    std::string typed;
    bool ok = true;
    // Modifiers are flags, not counts: a KeyUp that names ctrl releases it whatever pressed it. A
    // spec of modifiers alone has a negative key and ends early.
    const auto setKey = [&](const KeySpec& k, bool down) {
        if (k.ctrl) ctrl_ = down;
        if (k.shift) shift_ = down;
        if (k.alt) alt_ = down;
        if (k.super) super_ = down;
        if (k.key < 0) return;
        // Removing the code before adding it keeps each key at most once in keys_, so one release
        // is enough after repeated presses.
        keys_.erase(std::remove(keys_.begin(), keys_.end(), k.key), keys_.end());
        if (down) keys_.push_back(k.key);
    };
    while (next_ < steps_.size() && steps_[next_].frame < frame) ++next_; // frames that never ran
    for (; next_ < steps_.size() && steps_[next_].frame == frame; ++next_) {
        const Step& s = steps_[next_];
        switch (s.op) {
        case Step::Op::Move: pointer_ = s.pos; break;
        case Step::Op::Down: buttons_[s.button] = true; break;
        case Step::Op::Up: buttons_[s.button] = false; break;
        // Several wheel steps of one frame add up, as the typed texts do.
        case Step::Op::Wheel: wheel += s.wheel; break;
        case Step::Op::KeyDown: setKey(s.key, true); break;
        case Step::Op::KeyUp: setKey(s.key, false); break;
        case Step::Op::Text: typed += s.text; break;
        case Step::Op::Focus: focus_.push_back(s.text); break;
        case Step::Op::Resize:
            resizeWidth_ = s.width;
            resizeHeight_ = s.height;
            break;
        case Step::Op::Locate:
            // After a failed search the later ones are skipped, so `error` keeps the first
            // failure. The other steps of the frame still run, and the caller learns of it from
            // the result.
            if (ok && !locate(s, last, error)) ok = false;
            break;
        case Step::Op::Await: break; // held by the session until it holds
        }
    }
    // Written also when no step was due, so that held buttons and keys stay down in `io`.
    write(io, wheel, typed);
    return ok;
}

void InputPlayer::write(ImGuiIO& io, float wheel, const std::string& typed) const {
    const ImVec2 scale = framebufferScale();
    // Script positions are in framebuffer pixels and Dear ImGui's are divided by the scale: 300 at
    // a scale of 2 becomes 150. A negative coordinate in either direction means no mouse at all.
    io.MousePos = pointer_.x < 0.0f || pointer_.y < 0.0f ? ImVec2(-FLT_MAX, -FLT_MAX)
                                                         : ImVec2(pointer_.x / scale.x, pointer_.y / scale.y);
    for (int b = 0; b < 5; ++b) io.MouseDown[b] = buttons_[b];
    io.MouseWheel = wheel;
    io.MouseWheelH = 0.0f;
    // Clears the whole array first, so that a key released in the script, or set in `io` by
    // something else, does not stay down.
    std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
    for (int k : keys_) io.KeysDown[k] = true;
    // Each modifier is set twice, as a key in KeysDown and as the io.Key flag, to keep both views
    // of it equal.
    io.KeysDown[GLFW_KEY_LEFT_CONTROL] = io.KeyCtrl = ctrl_;
    io.KeysDown[GLFW_KEY_LEFT_SHIFT] = io.KeyShift = shift_;
    io.KeysDown[GLFW_KEY_LEFT_ALT] = io.KeyAlt = alt_;
    io.KeysDown[GLFW_KEY_LEFT_SUPER] = io.KeySuper = super_;
    // Empties the queue first, so that the frame receives only the characters typed by the script.
    io.InputQueueCharacters.resize(0);
    if (!typed.empty()) io.AddInputCharactersUTF8(typed.c_str());
}

// Writes the held state again without running any step; wheel and text are empty, so a frame spent
// waiting does not repeat them.
void InputPlayer::hold(ImGuiIO& io) const { write(io, 0.0f, std::string()); }

// True when every await due on `frame` holds, or when there is none. It must be asked before
// apply() for that frame, which moves next_ past the awaits. One await that does not hold stands
// for the whole frame, steps written ahead of it included.
bool InputPlayer::awaitsHold(int frame, const std::function<bool(AwaitSign, const std::string&, float)>& holds) const {
    for (std::size_t i = next_; i < steps_.size() && steps_[i].frame <= frame; ++i) {
        const Step& s = steps_[i];
        if (s.frame == frame && s.op == Step::Op::Await && !holds(s.sign, s.text, s.seconds)) return false;
    }
    return true;
}

// Hands over the focus titles gathered by apply() and leaves the list empty, so each request is
// delivered once.
std::vector<std::string> InputPlayer::takeFocusRequests() { return std::exchange(focus_, {}); }

// A width of 0 means no request, which works because the parser accepts only sides of 1 or more.
// Of several resizes before a call, the last one counts.
bool InputPlayer::takeResizeRequest(int& width, int& height) {
    if (resizeWidth_ <= 0) return false;
    width = std::exchange(resizeWidth_, 0);
    height = std::exchange(resizeHeight_, 0);
    return true;
}

// True once the last step has run, including the release that follows a final click or key; true
// from the start for an empty script.
bool InputPlayer::finished() const { return next_ >= steps_.size(); }

// Looks at all the steps, those already run included, so the answer stays the same for the whole
// script.
bool InputPlayer::findsItems() const {
    return std::any_of(steps_.begin(), steps_.end(), [](const Step& s) { return s.op == Step::Op::Locate; });
}

// Tells Dear ImGui which index of io.KeysDown to read for each of its own keys.
// InputPlayer::write() fills that array by GLFW code, so without this map keys such as Tab, Enter
// and the arrows would have no effect.
void setGlfwKeyMap(ImGuiIO& io) {
    io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
    io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = GLFW_KEY_PAGE_UP;
    io.KeyMap[ImGuiKey_PageDown] = GLFW_KEY_PAGE_DOWN;
    io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
    io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
    io.KeyMap[ImGuiKey_Insert] = GLFW_KEY_INSERT;
    io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
    io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
    // The letters that Dear ImGui's text fields use in their shortcuts: select all, copy, paste,
    // cut, redo and undo.
    io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
    io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
    io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
    io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
    io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
    io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
}

} // namespace twkui::testaid
