// twk_panel_host PANEL [--call F:ACTION[:ARG]]...
//
// Shows one panel of the desktop kit in a real GLFW + OpenGL 3.3 core window
// (1680 x 960, Dear ImGui's Dark style), so that it can be driven and looked at
// through the desktop test aids (docs/DESKTOP_TESTING.md). A panel either fills one
// window named after it at (0,0), or begins its own window, placed at (0,0) with
// the display's size unless it sizes itself (tests/Editor/host/HostPanel.h).
// --call runs ACTION on frame F, before the panel is drawn. Hooks print one stdout
// line each ("hook:chosen <path>", "hook:log <line>").
//
// Panels and their actions (more in tests/Editor/host/, one file each):
//   widgets     knob "k", spinner "s", toggle "t"
//   ramp        colorRampEditor; ramp-preset:NAME, curve-preset:NAME, ramp-on, curve-on
//   filedialog  request:KIND:START[:NAME[:FILTER]], native:on|off
//
// Exit codes: 0 after a normal end, 1 when no window or GL context can be had
// or a dump cannot be written, 2 for a bad argument, a bad TWK_* value or a
// scripted item that is missing.

#include "Application/Widgets/FitText.h"
#include "Application/Widgets/Redraw.h"
#include "Application/Widgets/SmallWidgets.h"
#include "Application/Widgets/SmallWidgetsInternal.h"
#include "Application/Widgets/TestAids.h"
#include "Editor/FileDialogService.h"
#include "Editor/FileDialogServiceInternal.h"
#include "Editor/Widgets/ColorRamp.h"
#include "Editor/Widgets/ColorRampInternal.h"
#include "Editor/Widgets/FileDialog.h"
#include "core/Grading.h"
#include "tests/Editor/host/HostPanel.h"

#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace twk::host {
namespace {

// A function-local static is built on the first call, so a Registrar in another source file can
// add its panel before this file's own globals exist. A plain namespace-scope map would give no
// such order across files. The map keeps its keys sorted, which fixes the order of names in the
// usage text.
std::map<std::string, PanelFactory>& registry() {
    static std::map<std::string, PanelFactory> panels;
    return panels;
}

} // namespace

// Panel names must be unique: operator[] replaces an earlier factory of the same name, and the
// order in which the Registrars of different files run is not fixed.
Registrar::Registrar(const char* name, PanelFactory factory) { registry()[name] = std::move(factory); }

// The flush matters when stdout is a pipe, which the C library normally buffers in blocks: a
// reader waiting for a hook line would otherwise get it late, perhaps not before the program ends.
void line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

} // namespace twk::host

namespace {

namespace ta = twkui::testaid;
using twk::host::Call;
using twk::host::line;

constexpr const char* kTitle = "twk_panel_host";

// Reads the registry, so the text is complete only once static initialisation is over, as it is in
// main. The three panels of this file alone would give "filedialog|ramp|widgets".
std::string usage() {
    std::string names;
    for (const auto& [name, factory] : twk::host::registry()) names += (names.empty() ? "" : "|") + name;
    return "usage: twk_panel_host " + names + " [--call F:ACTION[:ARG]]...";
}

bool known(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// F:ACTION[:ARG]; whether the panel takes ACTION is its own question.
bool parseCall(const std::string& text, Call& call) {
    // Only the first two colons split the text. "12:request:0:/tmp:a.txt" gives frame 12, action
    // "request" and argument "0:/tmp:a.txt", which the panel takes apart itself.
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    const char* end = text.data() + colon;
    const auto [ptr, ec] = std::from_chars(text.data(), end, call.frame);
    // An empty or overflowing number sets ec, "3x:" stops before the colon and so fails the ptr
    // test, and "-1:" parses but is refused as negative.
    if (ec != std::errc() || ptr != end || call.frame < 0) return false;
    const std::string rest = text.substr(colon + 1);
    const auto split = rest.find(':');
    // With no second colon split is npos, and substr(0, npos) takes the whole rest as the action.
    call.action = rest.substr(0, split);
    call.arg = split == std::string::npos ? std::string() : rest.substr(split + 1);
    // Tells "ramp-on:" from "ramp-on": both leave arg empty, but the first has an argument, and
    // RampPanel::accepts refuses it for that.
    call.hasArg = split != std::string::npos;
    return true;
}

twk::JsonValue colourJson(const ImVec4& c) {
    twk::JsonValue out = twk::JsonValue::array();
    for (float v : {c.x, c.y, c.z}) out.push(static_cast<std::int32_t>(v * 255.0f + 0.5f));
    return out;
}

// Turns a position and a size into the two corners framebufferRect takes. The sides may differ:
// the toggle passes a width of 1.9 times its height.
ta::Rect square(ImVec2 p, float w, float h) { return ta::framebufferRect(p, ImVec2(p.x + w, p.y + h)); }

// ---- Panels ----

struct WidgetsPanel : twk::host::Panel {
    float knob = 0.5f;
    bool toggle = false;

    // No action is taken here, so any --call for this panel ends the program with code 2 before a
    // window is made.
    bool accepts(const Call&) const override { return false; }

    void draw() override {
        // Each cursor position is read before its widget is drawn, because drawing moves the
        // cursor on and the rectangle needs the widget's own starting corner.
        ImVec2 p = ImGui::GetCursorScreenPos();
        twkui::knob("k", &knob, 0.0f, 1.0f, 0.5f, 40.0f, "%.2f");
        const ta::Rect knobRect = square(p, 40.0f, 40.0f);
        p = ImGui::GetCursorScreenPos();
        twkui::spinner("s", 10.0f, 3.0f, 0);
        const ta::Rect spinnerRect = square(p, 20.0f, 20.0f);
        p = ImGui::GetCursorScreenPos();
        twkui::toggle("t", &toggle);
        // The toggle's size is worked out here, not asked of the widget, so the two must be
        // changed together. A frame height of 20 gives 16 high and 30.4 wide.
        const float h = ImGui::GetFrameHeight() * 0.8f;
        const ta::Rect toggleRect = square(p, h * 1.9f, h);
        // The widgets above are drawn in every frame; only the building of the JSON state is saved
        // when nobody records it.
        if (!ta::isRecording()) return;
        twk::JsonValue state = twk::JsonValue::object();
        state.set("knob",
                  twk::JsonValue::object().set("value", static_cast<double>(knob)).set("rect", ta::rectJson(knobRect)));
        state.set("spinner", twk::JsonValue::object().set("rect", ta::rectJson(spinnerRect)));
        state.set("toggle", twk::JsonValue::object()
                                .set("value", toggle)
                                .set("k", static_cast<double>(twkui::detail::toggleProgress("t")))
                                .set("rect", ta::rectJson(toggleRect)));
        state.set("sliderGrabActive", colourJson(ImGui::GetStyleColorVec4(ImGuiCol_SliderGrabActive)));
        ta::setState("widgets", std::move(state));
    }
};

struct RampPanel : twk::host::Panel {
    twk::GradingSettings settings;

    // The one check on a preset name: act hands the name straight to rampPreset or curvePreset, so
    // an unknown one has to be stopped here, before the window opens.
    bool accepts(const Call& call) const override {
        if (call.action == "ramp-on" || call.action == "curve-on") return !call.hasArg;
        if (call.action == "ramp-preset") return known(twk::rampPresetNames(), call.arg);
        if (call.action == "curve-preset") return known(twk::curvePresetNames(), call.arg);
        return false;
    }

    // Expects a call that accepts has passed. A preset replaces the stops or points but leaves the
    // enabled flag alone, so a test that wants a preset switched on needs two calls, such as
    // ramp-preset:NAME and ramp-on.
    void act(const Call& call) override {
        if (call.action == "ramp-on")
            settings.rampEnabled = true;
        else if (call.action == "curve-on")
            settings.curveEnabled = true;
        else if (call.action == "ramp-preset")
            settings.ramp = twk::rampPreset(call.arg);
        else if (call.action == "curve-preset")
            settings.curve = twk::curvePreset(call.arg);
    }

    void draw() override {
        // Stands before the recording test, so the editor is drawn and its hook line printed
        // whether or not state is being recorded.
        if (twkui::colorRampEditor(settings)) line("hook:log ramp changed");
        if (!ta::isRecording()) return;
        twk::JsonValue ramp = twk::JsonValue::array();
        for (const twk::RampStop& s : settings.ramp) {
            twk::JsonValue stop = twk::JsonValue::array();
            // A stop is written as [r, g, b, pos], with the position last; readers of the state
            // depend on that order.
            for (float v : {s.r, s.g, s.b, s.pos}) stop.push(static_cast<double>(v));
            ramp.push(std::move(stop));
        }
        twk::JsonValue curve = twk::JsonValue::array();
        for (const twk::CurvePoint& p : settings.curve) {
            twk::JsonValue point = twk::JsonValue::array();
            point.push(static_cast<double>(p.x)).push(static_cast<double>(p.y));
            curve.push(std::move(point));
        }
        // Read after colorRampEditor has run, so the rectangles belong to the editor as drawn in
        // this frame.
        const twkui::detail::RampEditorRects& rects = twkui::detail::lastRampEditorRects();
        twk::JsonValue state = twk::JsonValue::object();
        state.set("rampEnabled", settings.rampEnabled).set("curveEnabled", settings.curveEnabled);
        state.set("strength", static_cast<double>(settings.strength));
        state.set("ramp", std::move(ramp)).set("curve", std::move(curve));
        state.set("selectedStop", twkui::detail::selectedStop());
        state.set("barRect", ta::rectJson(rects.bar)).set("curveRect", ta::rectJson(rects.curve));
        ta::setState("ramp", std::move(state));
    }
};

struct FileDialogPanel : twk::host::Panel {
    // A request starts with one digit from 0 to 2 that is followed by the end or a colon: "1" and
    // "1:/tmp" pass, "12" and "3:/tmp" do not. The empty test comes first because arg[0] is read
    // after it, and the size test guards arg[1] likewise.
    bool accepts(const Call& call) const override {
        if (call.action == "native") return call.arg == "on" || call.arg == "off";
        if (call.action == "request")
            return !call.arg.empty() && call.arg[0] >= '0' && call.arg[0] <= '2' &&
                   (call.arg.size() == 1 || call.arg[1] == ':');
        return false;
    }

    void act(const Call& call) override {
        if (call.action == "native") {
            // The sense is turned round: native "off" means that the in-app dialog is on.
            twkui::setInAppFileDialog(call.arg == "off");
            return;
        }
        // KIND:START[:NAME[:FILTER]]; the filter is the rest, colons and all.
        twkui::DialogRequest request;
        // accepts has limited the digit to 0, 1 or 2. It is the enumerator's number, so reordering
        // DialogKind would change what existing --call texts ask for.
        request.kind = static_cast<twkui::DialogKind>(call.arg[0] - '0');
        // Skips the digit and its colon. "1" and "1:" both leave nothing, and then folder, name
        // and filter are all empty.
        std::string rest = call.arg.size() > 2 ? call.arg.substr(2) : std::string();
        // Cuts the next part off the front of rest. With "/tmp:a.txt:Images:*.png" the first call
        // gives "/tmp", the second "a.txt", and "Images:*.png" is left as the filter. A start
        // folder can therefore hold no colon. Once rest is used up, further calls give empty
        // strings.
        const auto take = [&rest]() {
            const auto colon = rest.find(':');
            std::string part = rest.substr(0, colon);
            rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
            return part;
        };
        request.startFolder = take();
        request.defaultName = take();
        request.filter = rest;
        // Captures nothing, so it can be called in a later frame, long after act has returned.
        request.onChosen = [](const std::string& path) { line("hook:chosen " + path); };
        twkui::requestFileDialog(std::move(request));
    }

    void draw() override {
        ImGui::TextUnformatted("File dialog requests arrive through --call.");
        if (!ta::isRecording()) return;
        // main draws the dialog after the panel, so this state shows it as the last frame's
        // drawing left it, plus any call that ran at the start of this frame.
        const twkui::detail::FileDialogServiceState service = twkui::detail::fileDialogServiceState();
        const twkui::FileDialog& dialog = twkui::FileDialog::instance();
        std::string filter;
        // A folder dialog, or an index past the end of the groups, leaves the filter empty instead
        // of reading outside the list.
        if (!dialog.foldersOnly() && dialog.selectedGroup() < static_cast<int>(dialog.groups().size()))
            filter = dialog.groups()[static_cast<std::size_t>(dialog.selectedGroup())].label;
        twk::JsonValue state = twk::JsonValue::object();
        state.set("open", service.open).set("inApp", service.inApp);
        state.set("folder", dialog.currentPath()).set("name", dialog.name()).set("filter", filter);
        ta::setState("filedialog", std::move(state));
    }
};

// These run before main and store factories only; no panel is constructed until main has matched
// the name on the command line.
const twk::host::Registrar kWidgets("widgets", [] { return std::make_unique<WidgetsPanel>(); });
const twk::host::Registrar kRamp("ramp", [] { return std::make_unique<RampPanel>(); });
const twk::host::Registrar kFileDialog("filedialog", [] { return std::make_unique<FileDialogPanel>(); });

// Goes to stderr, so that stdout keeps to the hook lines.
void errorCallback(int code, const char* text) { std::fprintf(stderr, "GLFW error %d: %s\n", code, text); }

} // namespace

// Checks everything that needs no display first: panel name, call syntax, the panel's own view of
// each call, then the session's settings. Bad input thus gives code 2 even where no window could
// be opened. After that come window, Dear ImGui, the frame loop and a teardown in reverse.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "%s\n", usage().c_str());
        return 2;
    }
    const std::string name = argv[1];
    const auto found = twk::host::registry().find(name);
    if (found == twk::host::registry().end()) {
        std::fprintf(stderr, "unknown panel: %s\n%s\n", name.c_str(), usage().c_str());
        return 2;
    }
    std::vector<Call> calls;
    for (int i = 2; i < argc; ++i) {
        Call call;
        if (std::string(argv[i]) != "--call" || i + 1 >= argc || !parseCall(argv[i + 1], call)) {
            std::fprintf(stderr, "bad argument: %s\n%s\n", argv[i], usage().c_str());
            return 2;
        }
        calls.push_back(std::move(call));
        // Steps over the value just parsed; the loop's own increment steps over "--call".
        ++i;
    }
    // Made before the window: a panel's constructor needs no GL context.
    std::unique_ptr<twk::host::Panel> panel = found->second();
    // A second pass over the parsed calls, so that every one is known to be acceptable before the
    // first of them runs.
    for (const Call& call : calls) {
        if (!panel->accepts(call)) {
            std::fprintf(stderr, "bad argument: %d:%s%s%s\n%s\n", call.frame, call.action.c_str(),
                         call.hasArg ? ":" : "", call.arg.c_str(), usage().c_str());
            return 2;
        }
    }

    ta::Session session;
    std::string error;
    if (!session.init(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    // Holds the panel pointer by reference, so the session must not ask after panel.reset() below;
    // the loop is over by then.
    session.setBusyProbe([&panel] { return panel->busy(); });

    // GLFW allows this before glfwInit, and it has to come first for a failing glfwInit to report
    // its reason.
    glfwSetErrorCallback(errorCallback);
    if (!glfwInit()) {
        std::fprintf(stderr, "Could not create an OpenGL 3.3 context.\n");
        return 1;
    }
    // Hints act on windows created afterwards, so they must precede glfwCreateWindow. The 3.3 core
    // profile matches the "#version 330 core" given to the renderer below.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(1680, 960, kTitle, nullptr, nullptr);
    if (!window) {
        std::fprintf(stderr, "Could not create an OpenGL 3.3 context.\n");
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // No imgui.ini is read or written, so window places and sizes left by one run cannot alter the
    // next.
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ImGui::StyleColorsDark();
    twkui::buildFonts();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330 core");

    int exitCode = 0;
    double wait = 0.0; // before the next frame
    for (int frame = 0; !glfwWindowShouldClose(window); ++frame) {
        if (wait > 0.0)
            glfwWaitEventsTimeout(wait);
        else
            glfwPollEvents();
        session.frameStarted(frame);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        bool last = false;
        // On failure the frame is still finished: NewFrame and Render stay paired, and the loop is
        // left at its usual exit after the swap.
        if (!session.beforeNewFrame(frame, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            exitCode = 2;
            last = true;
        }
        ImGui::NewFrame();
        // Runs after NewFrame because focusing a window by title needs a frame in progress.
        session.afterNewFrame(frame, [](const std::string& title) { ImGui::SetWindowFocus(title.c_str()); });

        // Calls for the same frame run in command-line order. The frame number is matched against
        // the session's clock, not the loop counter, and nothing runs while the session holds.
        for (const Call& call : calls)
            if (!session.holding() && call.frame == session.clock(frame)) panel->act(call);
        // Both settings apply to the next Begin, be it the one below or the one inside a panel
        // that opens its own window.
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(io.DisplaySize);
        if (panel->ownWindow()) {
            panel->draw();
        } else {
            if (ImGui::Begin(name.c_str(), nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus))
                panel->draw();
            // Dear ImGui wants End after every Begin, even one that returned false, so this stands
            // outside the if.
            ImGui::End();
        }
        // Drawn for every panel and outside the panel's window, so a request from any panel can
        // show its dialog.
        twkui::drawFileDialog();
        ImGui::Render();

        int width = 0, height = 0;
        // The viewport is measured in pixels, and on a scaled display the framebuffer can be
        // larger than the window's 1680 x 960.
        glfwGetFramebufferSize(window, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(0.063f, 0.075f, 0.094f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        // Must come before the swap: once buffers are swapped, the contents of the back buffer are
        // undefined.
        if (!session.afterRender(frame, kTitle, width, height, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            exitCode = 1;
            last = true;
        }
        glfwSwapBuffers(window);
        session.afterSwap(frame);
        if (last || session.exitAfter(frame)) break;
        // A frame held by an await waits as the desktop program's does: for input, for
        // what a panel asks (redraw::drawWithin), at most a 60 Hz display's frame. Every
        // other frame comes at once.
        wait = twkui::redraw::takeWaitLimit(session.holding() ? twkui::testaid::Session::kHeldFrameSeconds : 0.0);
    }

    // The panel goes first, while the GL context and Dear ImGui still exist for it to release
    // things. The two backends follow, then the ImGui context they hang on, and the window with
    // its GL context last.
    panel->shutdown();
    panel.reset();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return exitCode;
}
