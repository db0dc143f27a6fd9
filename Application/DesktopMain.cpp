// The desktop program from its start to its end. Sections, in order:
//   Frame helpers   printError, noteShellState (the shell's members of the test aids' frame
//                   record), settleFirstFrame, inputHeld, askForCaretBlink
//   desktopMain
//     Start-up      the test aids' session; the window and its close handler; Dear ImGui, the
//                   dock layer and the layout file; the compute probes; the scene and the asset
//                   library; the tabs; the update check; the tool panels and the busy probe
//                   (twkui::anyTaskHeld); the extensions and the dialogs; the start-up switches
//     Frame loop    events and the aids' input, the tasks' polls, the windows, the title, the
//                   picture presented or kept, the exit frame, the wait for the next frame
//     Shutdown      every window's task owner told to stop, then waited for
//                   (twkui::stopAllTasks); the tool panels, the layout file, Dear ImGui, the window

#include "Application/DesktopMain.h"

#include "Application/AppState.h"
#include "Application/AssetLibraryPanel.h"
#include "Application/CommandLine.h"
#include "Application/ComponentsPanel.h"
#include "Application/ConsoleLog.h"
#include "Application/ExportPanel.h"
#include "Application/FrameWindows.h"
#include "Application/GeneratorPanel.h"
#include "Application/GpuPanel.h"
#include "Application/MainMenu.h"
#include "Application/NativeDialogs.h"
#include "Application/OnlineTasks.h"
#include "Application/Panels.h"
#include "Application/PerformancePanel.h"
#include "Application/ProjectDocument.h"
#include "Application/ShellWiring.h"
#include "Application/Startup.h"
#include "Application/Style.h"
#include "Application/Switches.h"
#include "Application/TexturePanel.h"
#include "Application/ViewportPanel.h"
#include "Application/Widgets/Dock.h"
#include "Application/Widgets/FitText.h"
#include "Application/Widgets/Gizmo.h"
#include "Application/Widgets/Redraw.h"
#include "Application/Widgets/TaskState.h"
#include "Application/Widgets/TestAids.h"
#include "Editor/FileDialogService.h"
#include "io/Settings.h"
#include "online/ExtensionRegistry.h"
#include "online/UpdatePrefs.h"
#include "platform/Dialogs.h"
#include "platform/KnownFolders.h"
#include "platform/Window.h"

#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <GL/gl.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <string>

namespace twk::app {

namespace {

namespace dock = twkui::dock;
namespace ta = twkui::testaid;

// ---- Frame helpers ----------------------------------------------------------

constexpr const char* kCaption = "Tarnwick";

// A still window sleeps until input comes. What changes with time alone asks
// for its own frame (redraw::drawWithin: a notice's end, a caret's blink, a
// running task's poll); a close signal wakes the wait (platform::Window).
constexpr double kNoTimeLimit = std::numeric_limits<double>::infinity();
// Frames drawn after input before the loop may sleep: Dear ImGui shows some of
// what input changed (hover, a popup's size) a frame or two later.
constexpr int kSettleFrames = 3;

void printError(const std::string& text) {
    std::fputs((text + "\n").c_str(), stderr);
    std::fflush(stderr);
}

// What the shell adds to the frame JSON of the test aids.
void noteShellState() {
    if (!ta::isRecording()) return;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ta::setMember("workArea", ta::rectJson(ta::framebufferRect(viewport->WorkPos,
                                                               ImVec2(viewport->WorkPos.x + viewport->WorkSize.x,
                                                                      viewport->WorkPos.y + viewport->WorkSize.y))));
    ta::setMember("regions", dock::regionsJson());
    twk::JsonValue members = twk::JsonValue::object();
    addPanelsJson(members);
    for (twk::JsonMember& m : members.members) ta::setMember(m.key, std::move(m.value));
    twk::JsonValue app = appStateJson();
    app.set("dirty", projectDocument().dirty);
    ta::setMember("app", std::move(app));
    ta::setMember("compute", computeProbesJson());
}

// Dear ImGui shows a tab bar's tabs, and moves the work area below the main
// menu bar, one frame after it first meets them. One frame laid out and thrown
// away before frame 0 (without input, switches, windows or rendering; only the
// dock layer and the menu bar) lets the first frame be drawn whole.
void settleFirstFrame(AppState& app) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    std::fill(std::begin(io.MouseDown), std::end(io.MouseDown), false);
    std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
    io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
    io.MouseWheel = io.MouseWheelH = 0.0f;
    io.InputQueueCharacters.resize(0);
    ImGui::NewFrame();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    dock::beginSpace(viewport->WorkPos, viewport->WorkSize);
    bool quit = false; // no input reaches this frame
    drawMainMenuBar(app, quit);
    ImGui::EndFrame();
}

// A button or key held: drags and key repeat go on without new events.
bool inputHeld(const ImGuiIO& io) {
    return std::any_of(std::begin(io.MouseDown), std::end(io.MouseDown), [](bool b) { return b; }) ||
           std::any_of(std::begin(io.KeysDown), std::end(io.KeysDown), [](bool b) { return b; });
}

// A modal's dimming of the window behind it still fades in.
bool modalDimming() { return ImGui::GetTopMostPopupModal() != nullptr && GImGui->DimBgRatio < 1.0f; }

// The caret of an active text field blinks: Dear ImGui shows it for the first
// 0.8 s of every 1.2 s since the last key (and always in the first 0.3 s after one).
void askForCaretBlink() {
    const ImGuiContext& g = *GImGui;
    if (!g.IO.ConfigInputTextCursorBlink || g.ActiveId == 0 || g.ActiveId != g.InputTextState.ID) return;
    const float phase = std::fmod(g.InputTextState.CursorAnim, 1.2f);
    twkui::redraw::drawWithin(phase < 0.8f ? 0.8f - phase : 1.2f - phase);
}

} // namespace

int desktopMain(int argc, char** argv) {
    // ---- Start-up ----
    ta::Session session;
    std::string error;
    if (!session.init(error)) {
        printError(error);
        return 2;
    }
    setConsoleMirror(session.settings().consoleStderr);
    const std::string commandLine = commandLineText(argc, argv);

    // The window and its context, shown once it exists. Closing asks the
    // close handler, which asks about unsaved changes; a close signal caught
    // since main began (catchCloseSignals) is the first frame's request.
    platform::Window window;
    const auto closeHandler = [](platform::CloseOrigin origin) {
        return confirmQuit(appState(), origin == platform::CloseOrigin::Signal);
    };
    window.setCloseHandler(closeHandler);
    platform::WindowOptions options;
    options.title = "Tarnwick";
    if (!window.create(options, error)) {
        printError("GLFW: " + error);
        platform::showErrorBox(kCaption, "Could not create an OpenGL 3.3 context.");
        return 1;
    }
    window.show();

    // Dear ImGui; the dock layer's settings go with the layout text, so its
    // handler is there before anything is loaded. Dear ImGui never reads or
    // writes a file of its own.
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    dock::installSettingsHandler();
    bindDockFlags();
    ta::setDefaultWindowRegion(dock::regionName(dock::Region::None));
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.IniFilename = nullptr;
    // The layout file is laid over the default places, so a window it does
    // not name keeps its home.
    buildDefaultDockLayout();
    loadLayoutFile(platform::appDataDir());

    applyStyle();
    twkui::buildFonts();
    ImGui_ImplGlfw_InitForOpenGL(window.handle(), true);
    ImGui_ImplOpenGL3_Init("#version 330 core");

    // The compute probes load GPU drivers: they run beside the first frames,
    // and what they found is applied on this thread when they end. The
    // program's settings live on for the project commands' recent files.
    const twk::AppSettings appSettings = twk::app::appSettings() = twk::loadAppSettings();
    startComputeProbes(appSettings);

    // The viewport renderer, the identity scene transform and the start-up
    // preset ("empty" without --preset: no parts, the constructor's camera),
    // then the asset library (the program runs on without it).
    AppState& app = appState();
    if (!app.renderer.init()) {
        platform::showErrorBox(kCaption, "Viewport shader initialisation failed.");
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
        window.destroy();
        return 1;
    }
    app.sceneTransform = glm::mat4(1.0f);
    applyPreset(app, startupPresetName(commandLine));
    openAssetLibrary();

    PanelVisibility& visibility = panelVisibility();
    visibility.tab(Tab::Start) = appSettings.showStart;
    visibility.tab(Tab::Viewport) = !appSettings.showStart;
    visibility.tab(Tab::NodeEditor) = !appSettings.showStart;
    visibility.tab(Tab::Account) = false;
    visibility.tab(Tab::Updates) = false;
    visibility.tab(Tab::ScriptEditor) = false;
    visibility.tab(Tab::AssetBrowser) = false;

    onlineState().updatePrefs = twk::loadUpdatePrefs();
    if (onlineState().updatePrefs.checkUpdates) startUpdateCheck(app);

    // The tool panels with their hooks: the node editor, the Script Editor,
    // the Asset Browser and the Share asset window.
    createToolPanels();
    // The test aids' `await tasks` waits until no window's owner holds a task
    // (a window that takes results only while it shows keeps its finished task
    // while hidden).
    session.setBusyProbe(twkui::anyTaskHeld);
    // The Start tab's node-graph dialog ends in the node editor.
    onlineHooks().openGraph = [](const std::string& path) {
        if (toolPanels().nodeEditor) openGraphInEditor(*toolPanels().nodeEditor, path);
    };

    static_assert(IMGUI_VERSION_NUM == twk::kRegistryImguiVersionNum,
                  "kRegistryImguiVersionNum must name the Dear ImGui this program links");
    twk::ExtensionRegistry registry(IMGUI_VERSION_NUM);
    registry.loadEnabled(twk::loadSettingsJson());
    twkui::setNativeFileDialog(nativeFileDialog);
    twkui::setInAppFileDialog(registry.isEnabled("imguifiledialog"));

    const SwitchPlan plan = planSwitches(commandLine, appSettings.showStart, !layoutState().text.empty());

    int exitCode = 0;
    TitleState title;
    settleFirstFrame(app);
    std::uint64_t eventsSeen = window.eventCount();
    bool eventsArrived = true; // since the last frame that reached the screen
    twkui::redraw::FrameFilter presented;
    int settle = kSettleFrames;
    double wait = 0.0; // before the next frame
    FrameClock frameClock;

    // ---- Frame loop ----
    for (int frame = 0;; ++frame) {
        window.waitEvents(wait);
        if (window.shouldClose()) break;
        if (window.eventCount() != eventsSeen) {
            eventsSeen = window.eventCount();
            eventsArrived = true;
            settle = kSettleFrames;
        }
        const auto workStart = std::chrono::steady_clock::now();
        session.frameStarted(frame, workStart);
        frameWorkStarted(frameClock, workStart);

        layoutFrameStart();

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        bool last = false;
        if (!session.beforeNewFrame(frame, error)) {
            printError(error);
            exitCode = 2;
            last = true;
        }
        ImGui::NewFrame();
        session.afterNewFrame(frame, [](const std::string& t) { dock::focus(t); });
        twkui::gizmo::beginFrame();

        refreshPreviousSnapshot(app);
        handleGlobalShortcuts(app);
        layoutUpkeep(frame);

        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        dock::beginSpace(viewport->WorkPos, viewport->WorkSize);

        bool quit = false;
        drawMainMenuBar(app, quit);

        runSwitchActions(plan, frame);
        pollSignInTask(app);
        pollUpdateTask(app);
        pollProjectOpen(app);
        refreshAccountSnapshot(app, ImGui::GetTime());
        // A running task's progress and outcome show without input.
        if (onlineTasksPending() || projectOpenPending()) twkui::redraw::drawWithin(0.1);
        pollComputeProbes();
        drawFrameWindows(registry);
        drawUnsavedChangesQuestion(app);
        askForCaretBlink();
        // After every window: an edit of this frame shows in this frame's title.
        if (refreshTitle(title, app, frame)) window.setTitle(title.title);

        dock::tickTabRule();

        noteShellState();
        ImGui::Render();
        int width = 0, height = 0;
        window.framebufferSize(width, height);
        const bool visible = width > 0 && height > 0;
        // The same pixels as on the screen are not drawn again; after any event
        // the picture is presented, as an exposed window may have lost it.
        const bool present =
            visible && presented.needsPresent(ImGui::GetDrawData(), eventsArrived || session.dumps(frame));
        if (present) {
            glViewport(0, 0, width, height);
            glClearColor(kClearColour.x, kClearColour.y, kClearColour.z, kClearColour.w);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        }
        if (!session.afterRender(frame, title.title, width, height, error)) {
            printError(error);
            exitCode = 1;
            last = true;
        }
        if (present) {
            window.swapBuffers();
            eventsArrived = false;
        }
        const auto workEnd = std::chrono::steady_clock::now();
        session.afterSwap(frame, workEnd);
        frameWorkEnded(app, frameClock, workEnd);

        // File > Exit's path: the close handler decides, the frame is finished.
        // The exit frame asks once; after a refusal only a later close request
        // asks again. A question asked in the window allows it later.
        if (session.isExitFrame(frame) && closeHandler(platform::CloseOrigin::Window)) last = true;
        if (quit || quitGranted()) last = true;
        if (last) break;

        // Draw the next frame at once while something is due or moves, else
        // sleep until input (or what the windows asked for). Minimised, nothing
        // paces the frames the aids still count.
        if (settle > 0) --settle;
        const double asked = twkui::redraw::takeWaitLimit(kNoTimeLimit);
        const bool due = session.drivesFrames(frame) || frame < lastSwitchFrame(plan) || computeProbesPending() ||
                         dock::tabRule().countdown > 0 || layoutState().reloadPending || settle > 0 ||
                         inputHeld(ImGui::GetIO()) || modalDimming();
        if (!visible)
            wait = due ? 1.0 / 60.0 : asked;
        else
            wait = due ? 0.0 : asked;
    }

    // ---- Shutdown ----
    // Every window's tasks are told to stop first, before anything is waited
    // for, so that their tools, requests, loops and lock waits all end at once
    // rather than one after another; then every owner waits (the compute probes'
    // result is applied then, and the Texture window's saves are logged).
    twkui::stopAllTasks();
    // The panels go while GL lives, so that their textures go with it.
    destroyNodeEditor();
    if (!layoutState().text.empty()) saveLayoutIfChanged(layoutState().text);
    destroyToolPanels();
    app.renderer.release();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    window.destroy();
    return exitCode;
}

} // namespace twk::app
