/*
 * Turns the command line into a plan once, then replays it by frame number while the frame loop
 * runs. Each call compares its frame with fixed numbers, so the loop must pass each number exactly
 * once: a skipped number drops its action and a repeated one runs it again. Later frames build on
 * earlier ones, as focusing the Viewport on frame 3 comes before the GPU or Export tab on frame
 * 11.
 */
#include "Application/Switches.h"

#include "Application/AppState.h"
#include "Application/BuildSettings.h"
#include "Application/ConsoleLog.h"
#include "Application/Panels.h"
#include "Application/ShellWiring.h"
#include "Application/TexturePanel.h"
#include "Application/Widgets/Dock.h"
#include "Editor/FileDialogService.h"
#include "core/Grading.h"
#include "core/TextUtil.h"

namespace twk::app {

SwitchPlan planSwitches(std::string line, bool showStart, bool savedLayout) {
    SwitchPlan plan;
    plan.found = findStartupSwitches(line);
    plan.startPageMode = startPageMode(showStart, plan.found);
    plan.startPageFrame = savedLayout ? 0 : 11;
    // Moved only after the search, which still reads it.
    plan.line = std::move(line);
    return plan;
}

// Frame 13 is the --ramp focus on the Texture tab, the latest action when --focus is absent.
int lastSwitchFrame(const SwitchPlan& plan) { return plan.found.focus ? 599 : 13; }

void runSwitchActions(const SwitchPlan& plan, int frame) {
    const StartupSwitches& s = plan.found;
    const std::string& line = plan.line;
    PanelVisibility& v = panelVisibility();
    const auto has = [&line](const char* text) { return hasSwitch(line, text); };

    if (plan.startPageMode && frame == plan.startPageFrame) {
        // Captured before focus mode changes what is shown; a layout text that is already stored
        // is kept.
        if (layoutState().text.empty()) captureLayout();
        layoutState().startPage = true;
        toggleFocusMode();
        logLine("Start page: side panels hidden until a project or the Viewport is opened");
    }
    if (frame == 2 && s.nodes) focusPanel("Node Editor");
    if (frame == 3 && s.account) focusPanel("Account");
    if (frame == 3 && s.updates) focusPanel("Updates");
    if (frame == 3 && (s.gpu || s.exportPanel)) focusPanel("Viewport");
    if (frame == 11 && s.exportPanel) twkui::dock::focus("Export");
    if (frame == 11 && s.gpu) twkui::dock::focus("GPU");
    if (frame == 5) {
        if (has("--extensions")) v.window(WindowFlag::Extensions) = true;
        if (has("--share")) v.window(WindowFlag::ShareAsset) = true;
        ToolPanels& panels = toolPanels();
        if (has("--assets ")) {
            if (panels.assetBrowser) panels.assetBrowser->setFolder(switchArgument(line, "--assets "), true);
            focusPanel("Asset Browser");
        }
        if (has("--script ")) {
            std::string reason;
            if (panels.scriptEditor && !panels.scriptEditor->openFile(switchArgument(line, "--script "), reason))
                logLine("script hook: " + twk::terminalSafe(reason));
            focusPanel("Script Editor");
        }
        if (has("--ramp")) {
            // The job does not read the grading; it is applied to the preview when the finished
            // job is taken, so these settings must be in place by then.
            twk::GradingSettings& g = appState().textureGrading;
            g.rampEnabled = true;
            g.curveEnabled = true;
            g.ramp = twk::rampPreset("sunset");
            g.curve = twk::curvePreset("contrast");
            generatePanelTexture(appState());
        }
    }
    if (frame == 7 && has("--filedialog")) {
        twkui::DialogRequest request;
        request.kind = twkui::DialogKind::Open;
        request.title = "Open project";
        request.filter = "Tarnwick projects{.twkproj},All files{.*}";
        request.startFolder = defaultProjectFolder();
        request.onChosen = [](const std::string& path) { logLine("picked " + path); };
        twkui::requestFileDialog(std::move(request));
    }
    if (frame == 9 && s.autorun && toolPanels().nodeEditor) toolPanels().nodeEditor->startRun();
    if (frame == 13 && has("--ramp")) twkui::dock::focus("Texture");
    if (frame == 3 && !s.nodes && !s.account && !s.updates && !s.gpu && !s.exportPanel && v.tab(Tab::Start))
        focusPanel("Start");
    if (frame == 1 && s.example2 && toolPanels().nodeEditor) toolPanels().nodeEditor->loadExample(2);
    // This toggles rather than sets, so frame 199 turns focus mode on only if it was off before.
    if ((frame == 199 || frame == 599) && s.focus) toggleFocusMode();
}

} // namespace twk::app
