#pragma once
// Desktop test aids: one set for every desktop program (the panel host now, the
// desktop shell later). A run is steered through environment variables only:
//   TWK_SHOT_DIR=D, TWK_SHOT_FRAMES=N[,M...]  frame PNG and JSON dumps
//   TWK_EXIT_AFTER_FRAME=N                    end after frame N
//   TWK_INPUT=FILE                            scripted input (format below)
//   TWK_FIXED_DT=1                            io.DeltaTime = 1/60 s every frame
//   TWK_CONSOLE_STDERR=1                      console lines mirrored on stderr
//   TWK_FRAME_LOG=FILE                        one "N MS T" line a frame
// docs/DESKTOP_TESTING.md describes every one of them, the input script and the
// frame JSON. Debian's Dear ImGui has no test-engine hooks, so the items and
// texts that widgets submit are seen through GNU ld --wrap hooks (TestAidHooks.cpp)
// that feed the registry below; own widgets that draw text straight into a
// draw list add it with noteText. Nothing is recorded unless recording is on:
// with dumps, or with a script that finds items.

#include "Application/Widgets/PixelRect.h"
#include "core/Json.h"

#include <imgui.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twkui::testaid {

// ---- What one frame drew ----

using twkui::Rect; // x, y, w, h in framebuffer pixels from the top-left

struct ItemRecord {
    std::string window; // top-level window or docked panel holding the item (a popup's opener)
    std::string popup;  // the popup holding the item; empty with inPopup false when none
    bool inPopup = false;
    std::string label; // full label, "##" part included
    Rect rect{};       // the item's interactive frame
    bool disabled = false;
};

// Where a text was drawn: laid out over `rect` before any clipping, shown only
// inside `clip` (its window's, column's or frame's clip, whichever is
// tightest). A text whose rect reaches past its clip is cut.
struct TextPlace {
    Rect rect{};
    Rect clip{};
};

struct WindowRecord {
    std::string name; // as given to Dear ImGui
    Rect rect{};
    bool focused = false;
    std::vector<std::string> texts; // non-empty texts drawn in it, in order, visible parts only
    // Parallel to texts: where each was drawn; empty for a text an own widget
    // noted without a place.
    std::vector<std::optional<TextPlace>> textPlaces;
    Rect clip{};                      // where its content shows (inside padding and scrollbars)
    std::array<float, 2> scrollMax{}; // how far its scrollbars scroll it, x and y; 0: no scrollbar
    std::string region;               // where a program with a dock layer shows it; empty: no such member
};

struct FrameRecord {
    std::vector<WindowRecord> windows;                 // in drawing order
    std::vector<std::string> popups;                   // open popups, modals, menus and combo lists, outermost first
    std::vector<ItemRecord> items;                     // in drawing order
    twk::JsonValue state = twk::JsonValue::object();   // panel test state by panel name
    twk::JsonValue members = twk::JsonValue::object(); // further top-level members a program adds
};

// ---- Recording ----

// Recording costs a little on every widget; it runs only while an aid asks for it.
void setRecording(bool on);
bool isRecording();

// Call after ImGui::NewFrame: starts collecting this frame.
void beginFrame();
// Call after ImGui::Render (or EndFrame): what was collected becomes lastFrame().
void endFrame();
// The last frame that endFrame() closed.
const FrameRecord& lastFrame();

// Text an own widget drew into a draw list, counted for the current window:
// drawn at `pos` (screen units) in the current font, or without a place.
void noteText(std::string_view text, ImVec2 pos);
void noteText(std::string_view text);

// While a docked panel's body is drawn, its items and texts count for `title`;
// the panel is listed among the windows with `rect` (framebuffer pixels), and
// with the clip and scroll of the current window (the body, begun just before).
void beginPanel(std::string title, Rect rect, bool focused);
void endPanel();

// Test state a panel hands in for this frame's JSON (state.KEY). Replaces an
// earlier value of the same key in this frame.
void setState(std::string_view key, twk::JsonValue value);

// A top-level member of this frame's JSON that a program adds after the kit's
// own ("workArea", "regions", ...). Replaces an earlier value of the same key.
void setMember(std::string_view key, twk::JsonValue value);

// Programs with a dock layer: the region a window or docked panel is shown in
// this frame (windows[].region), and the region of every window not noted
// (kept across frames; empty, the start value, leaves the member out).
void noteWindowRegion(std::string_view window, std::string region);
void setDefaultWindowRegion(std::string region);

// A rect of Dear ImGui's screen space in framebuffer pixels (PixelRect.h); the
// last item's.
using twkui::framebufferRect;
Rect lastItemRect();
twk::JsonValue rectJson(const Rect& rect);

// ---- Item match ----

// WINDOW matches a window or popup name whole, by its part before "##", or by
// its part after "###".
bool windowNameMatches(std::string_view pattern, std::string_view name);
// LABEL matches a label whole or by its part before "##".
bool labelMatches(std::string_view pattern, std::string_view label);
// The first item in drawing order whose window or popup matches the part of
// `path` before its first "/" and whose label matches the rest; null when none.
const ItemRecord* findItem(const FrameRecord& frame, std::string_view path);

// ---- Frame JSON ----

// The frame document: frame, title, framebuffer, windows, popups, items, state.
twk::JsonValue frameJson(int frame, std::string_view title, int framebufferWidth, int framebufferHeight,
                         const FrameRecord& record);

// ---- Environment ----

struct Settings {
    std::string shotDir;         // TWK_SHOT_DIR
    std::vector<int> shotFrames; // TWK_SHOT_FRAMES, sorted, unique
    int exitAfterFrame = -1;     // TWK_EXIT_AFTER_FRAME, -1 when unset
    std::string inputPath;       // TWK_INPUT
    bool fixedDt = false;        // TWK_FIXED_DT
    bool consoleStderr = false;  // TWK_CONSOLE_STDERR
    std::string frameLogPath;    // TWK_FRAME_LOG
    bool any() const { return !shotFrames.empty() || exitAfterFrame >= 0 || !inputPath.empty(); }
};

// Reads the variables through `lookup` (empty = unset). False with `error` set
// to "NAME: value" for a value that does not parse (frames are integers >= 0;
// the switches take 0 or 1; shot frames need a folder and a folder needs frames).
bool readSettings(const std::function<std::string(const char*)>& lookup, Settings& settings, std::string& error);

// ---- Input script ----
// One event per line, "F KIND ARGS"; '#' starts a comment; PATH, ITEM, TITLE and
// CHARS are the rest of the line after one blank, kept verbatim.

enum class EventKind {
    Move,
    Down,
    Up,
    Click,
    DoubleClick,
    Wheel,
    Key,
    KeyDown,
    KeyUp,
    Text,
    ClickItem,
    Combo,
    Menu,
    Focus,
    Resize,
    Await
};

// What an `await` step waits for.
enum class AwaitSign {
    Tasks, // no background task of the program is held (Session::setBusyProbe)
    File,  // the file at InputEvent::text exists
    Quiet  // InputEvent::seconds have passed since the hold began, the program running as a still one
};

struct KeySpec {
    bool ctrl = false, shift = false, alt = false, super = false;
    int key = -1; // GLFW key code; -1 for modifiers alone
};

struct InputEvent {
    int line = 0; // 1-based line in the script
    int frame = 0;
    EventKind kind = EventKind::Move;
    float x = 0.0f, y = 0.0f;  // move
    int width = 0, height = 0; // resize: the window's size in screen units, each >= 1
    int button = 0;            // down, up, click, dblclick
    float wheel = 0.0f;        // wheel notches
    KeySpec key;               // key, keydown, keyup
    std::string text;          // text CHARS, clickitem PATH, combo PATH, menu MENU, focus TITLE, await file PATH
    AwaitSign sign = AwaitSign::Tasks; // await
    float seconds = 0.0f;              // await quiet
    std::vector<std::string> items;    // combo ITEM (one), menu ITEMs
};

// Parses a whole script. False with `error` = "TWK_INPUT line L: <line>" for the
// first bad line. Safe on any text.
bool parseInputScript(std::string_view text, std::vector<InputEvent>& events, std::string& error);
// "ctrl+shift+z", "f11", "enter", "shift": modifiers and at most one key.
bool parseKeySpec(std::string_view text, KeySpec& spec);

// ---- Playing a script ----

// Owns the pointer, buttons and keys of a scripted run: the real ones play no
// part. apply() runs once a frame after the platform back end's NewFrame and
// before ImGui::NewFrame; it writes the whole input state into io.
class InputPlayer {
public:
    explicit InputPlayer(std::vector<InputEvent> events);
    ~InputPlayer();
    InputPlayer(const InputPlayer&) = delete;
    InputPlayer& operator=(const InputPlayer&) = delete;

    // Applies the events due on `frame` (releases first, then in file order).
    // Items are looked up in `last` (the previous frame). False with `error` =
    // "TWK_INPUT line L: no item PATH" when an item is not found.
    bool apply(int frame, ImGuiIO& io, const FrameRecord& last, std::string& error);
    // Window titles that the applied `focus` events ask for, cleared by the call.
    std::vector<std::string> takeFocusRequests();
    // The size the last applied `resize` event asks for; false when none since
    // the last call.
    bool takeResizeRequest(int& width, int& height);
    // Whether some step finds an item in the previous frame (clickitem, combo,
    // menu), which needs the frames recorded.
    bool findsItems() const;
    // Every step has been applied.
    bool finished() const;
    // Whether every `await` step due on `frame` holds by `holds` (given the
    // step's sign, file and seconds); true when there is none. The steps stay
    // due: apply() passes over them.
    bool awaitsHold(int frame, const std::function<bool(AwaitSign, const std::string&, float)>& holds) const;
    // A frame the aids' clock does not count (an await does not hold): writes
    // the input state as it stands into io, applying no step.
    void hold(ImGuiIO& io) const;

private:
    struct Step;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    ImVec2 pointer_;
    bool buttons_[5] = {};
    std::vector<int> keys_;
    bool ctrl_ = false, shift_ = false, alt_ = false, super_ = false;
    std::vector<std::string> focus_;
    int resizeWidth_ = 0, resizeHeight_ = 0; // 0: no request

    bool locate(const Step& step, const FrameRecord& last, std::string& error);
    void write(ImGuiIO& io, float wheel, const std::string& typed) const;
};

// Dear ImGui's io.KeyMap as the 1.86 GLFW back end fills it.
void setGlfwKeyMap(ImGuiIO& io);

// ---- A whole run ----

// The aids count frames on their own clock: a frame of the program's loop
// (`frame` below, counted from 0 by every frame drawn) is clock frame
// `frame` less the frames held so far. While an `await` step due on clock
// frame F does not hold, each frame drawn is held: the clock stays at F, no
// step is applied, nothing is dumped and the run does not end, and the frame
// log's line carries F. Script steps, TWK_SHOT_FRAMES (frame_N names and the
// JSON's "frame"), TWK_EXIT_AFTER_FRAME and the frame log all use the clock.
//
// Everything a desktop program does for the aids, in frame order:
//   init()                 before any window work (exit 2 on false)
//   beforeNewFrame(n)      after ImGui_ImplGlfw_NewFrame, before ImGui::NewFrame;
//                          decides whether frame n is held (an await);
//                          a scripted resize sets the size of the current GL
//                          context's GLFW window here and this frame's display size
//   afterNewFrame(n)       after ImGui::NewFrame: focus requests, recording
//   frameStarted(n)        where frame n's work begins (after any wait for events)
//   afterRender(n, ...)    after the frame is rendered, before the swap
//   afterSwap(n)           after the buffer swap: appends the frame log's line
//   exitAfter(n)           whether to end after frame n
class Session {
public:
    // Reads the environment and the input script. False with the message for
    // stderr on a bad value or script line.
    bool init(std::string& error);
    const Settings& settings() const { return settings_; }
    bool scripted() const { return player_ != nullptr; }

    // False with the message when a scripted item is missing: the program ends
    // after this frame with exit code 2.
    bool beforeNewFrame(int frame, std::string& error);
    void afterNewFrame(int frame, const std::function<void(const std::string&)>& focus);
    // Closes the frame record; on a dump frame writes frame_N.png (the whole
    // default framebuffer) and frame_N.json. False with the message when a dump
    // cannot be written.
    bool afterRender(int frame, std::string_view title, int framebufferWidth, int framebufferHeight,
                     std::string& error);
    // The frame log (TWK_FRAME_LOG=FILE): afterSwap appends "N MS T": the frame number on the clock,
    // the milliseconds from frameStarted's `at` to afterSwap's, and the milliseconds
    // since the process started. It records nothing else, so it costs next to nothing.
    // The program passes the instants its own frame times are taken from, so that
    // the log and the Performance plot time each frame alike.
    void frameStarted(int frame, std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now());
    void afterSwap(int frame, std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now());
    bool exitAfter(int frame) const {
        return settings_.exitAfterFrame >= 0 && !holding_ && clock(frame) >= settings_.exitAfterFrame;
    }
    // Whether `frame` is the exit frame itself.
    bool isExitFrame(int frame) const {
        return settings_.exitAfterFrame >= 0 && !holding_ && clock(frame) == settings_.exitAfterFrame;
    }
    // Whether frame `frame` is dumped (afterRender reads it back, so it must be rendered).
    bool dumps(int frame) const;
    // The clock frame of the loop's frame `frame`, and whether beforeNewFrame
    // held it.
    int clock(int frame) const { return frame - held_; }
    bool holding() const { return holding_; }
    // The longest a frame held by an `await tasks` or `await file` waits for
    // input: a 60 Hz display's frame.
    static constexpr double kHeldFrameSeconds = 1.0 / 60.0;
    // The program's sign for `await tasks`: true while one of its background
    // tasks is held (running, or ended with its result not taken yet). A
    // program without a probe has no tasks, so the sign holds at once.
    void setBusyProbe(std::function<bool()> probe) { busy_ = std::move(probe); }
    // Whether the aids count on the frames after `frame` coming at once: a fixed
    // time step, an exit frame, a dump or a scripted step still to come. A
    // program that waits for input between frames does not wait then, so every
    // frame number means what it means in a program that never waits. False
    // while an `await` holds the clock: an `await quiet` lets the program wait
    // as a still one does and asks for the frame at its end, any other asks for
    // the next frame within kHeldFrameSeconds (redraw::drawWithin).
    bool drivesFrames(int frame) const;

private:
    Settings settings_;
    std::unique_ptr<InputPlayer> player_;
    int frameLog_ = -1;           // descriptor of TWK_FRAME_LOG, appended to
    double processStartMs_ = 0.0; // on CLOCK_BOOTTIME, from /proc/self/stat
    std::chrono::steady_clock::time_point frameStart_{};
    int held_ = 0;               // loop frames held by awaits before the current one
    bool holding_ = false;       // the current frame is held
    bool quiet_ = false;         // ... by an `await quiet`
    double quietSinceMs_ = -1.0; // when the running hold began (process milliseconds); -1: none runs
    std::function<bool()> busy_;

public:
    Session() = default;
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

} // namespace twkui::testaid
