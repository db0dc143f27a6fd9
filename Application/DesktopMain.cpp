#include "Application/DesktopMain.h"

#include "Application/AppState.h"
#include "Application/CommandLine.h"
#include "Application/ConsoleLog.h"
#include "Application/FrameWindows.h"
#include "Application/Panels.h"
#include "Application/Startup.h"
#include "Application/Style.h"
#include "Application/Switches.h"
#include "Application/ViewportPanel.h"
#include "Application/Widgets/Dock.h"
#include "Application/Widgets/Gizmo.h"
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

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace twk::app {

namespace {

namespace dock = twkui::dock;
namespace ta = twkui::testaid;

constexpr const char* kCaption = "Tarnwick";

void printError(const std::string& text) {
    std::fputs((text + "\n").c_str(), stderr);
    std::fflush(stderr);
}

// The window title: "Tarnwick" until the first refresh, then "Tarnwick - "
// with the project's name and " *" while it is modified. The project
// documents bring the name and the modified check; until then the project is
// a new one, "Untitled", never modified.
struct TitleState {
    std::string title = "Tarnwick";
    bool modified = false;

    void refresh(int frame, platform::Window& window) {
        if (frame <= 3 || frame % 20 != 0) return;
        const bool now = false;
        if (now == modified && frame % 120 != 0) return;
        modified = now;
        title = std::string("Tarnwick - ") + "Untitled" + (modified ? " *" : "");
        window.setTitle(title);
    }
};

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
    ta::setMember("app", appStateJson());
}

} // namespace

int desktopMain(int argc, char** argv) {
    ta::Session session;
    std::string error;
    if (!session.init(error)) {
        printError(error);
        return 2;
    }
    setConsoleMirror(session.settings().consoleStderr);
    const std::string commandLine = commandLineText(argc, argv);

    // The window and its context, shown once it exists. Closing asks the
    // close handler; with project documents it asks about unsaved changes.
    platform::Window window;
    platform::WindowOptions options;
    options.title = "Tarnwick";
    if (!window.create(options, error)) {
        printError("GLFW: " + error);
        platform::showErrorBox(kCaption, "Could not create an OpenGL 3.3 context.");
        return 1;
    }
    const auto closeHandler = [] { return true; };
    window.setCloseHandler(closeHandler);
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
    loadLayoutFile(platform::appDataDir());

    applyStyle();
    ImGui_ImplGlfw_InitForOpenGL(window.handle(), true);
    ImGui_ImplOpenGL3_Init("#version 330 core");

    probeCuda();
    const twk::AppSettings appSettings = twk::loadAppSettings();
    probeVulkanCompute(appSettings.gpuAdapter);
    applyStartupSettings(appSettings);

    // The viewport renderer, the identity scene transform and the start-up
    // preset ("empty" without --preset: no parts, the constructor's camera).
    // The asset library comes with its panel.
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

    PanelVisibility& visibility = panelVisibility();
    visibility.tab(Tab::Start) = appSettings.showStart;
    visibility.tab(Tab::Viewport) = !appSettings.showStart;
    visibility.tab(Tab::NodeEditor) = !appSettings.showStart;
    visibility.tab(Tab::Account) = false;
    visibility.tab(Tab::Updates) = false;
    visibility.tab(Tab::ScriptEditor) = false;
    visibility.tab(Tab::AssetBrowser) = false;

    // Read now; the update check that they steer comes with the Updates window.
    const twk::UpdatePrefs updatePrefs = twk::loadUpdatePrefs();
    (void)updatePrefs;

    twk::ExtensionRegistry registry(twk::kRegistryImguiVersionNum);
    registry.loadEnabled(twk::loadSettingsJson());
    twkui::setInAppFileDialog(registry.isEnabled("imguifiledialog"));

    const SwitchPlan plan = planSwitches(commandLine, appSettings.showStart, !layoutState().text.empty());

    int exitCode = 0;
    TitleState title;
    auto previous = std::chrono::steady_clock::now();
    for (int frame = 0;; ++frame) {
        window.pollEvents();
        if (window.shouldClose()) break;

        const auto now = std::chrono::steady_clock::now();
        recordFrameTime(
            app, static_cast<float>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - previous).count()) /
                     1000000.0f);
        previous = now;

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

        title.refresh(frame, window);
        refreshPreviousSnapshot(app);
        layoutUpkeep(frame);

        if (frame == 0 && !dock::layoutLoaded()) buildDefaultDockLayout();
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        dock::beginSpace(viewport->WorkPos, viewport->WorkSize);

        if (ImGui::BeginMainMenuBar()) {
            if (ImGui::BeginMenu("View")) {
                drawPanelsMenu();
                ImGui::EndMenu();
            }
            ImGui::EndMainMenuBar();
        }

        runSwitchActions(plan, frame);
        drawFrameWindows(registry);

        FocusRequest& request = focusRequest();
        if (request.countdown > 0) --request.countdown;

        noteShellState();
        ImGui::Render();
        int width = 0, height = 0;
        window.framebufferSize(width, height);
        const bool visible = width > 0 && height > 0;
        if (visible) {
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
        if (visible)
            window.swapBuffers();
        else
            window.waitEvents(1.0 / 60.0); // minimised: nothing to draw, no frame to pace

        // File > Exit's path: the close handler decides, the frame is finished.
        if (session.exitAfter(frame) && closeHandler()) last = true;
        if (last) break;
    }

    if (!layoutState().text.empty()) saveLayoutIfChanged(layoutState().text);
    app.renderer.release();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    window.destroy();
    return exitCode;
}

} // namespace twk::app
