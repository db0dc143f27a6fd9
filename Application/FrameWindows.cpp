/*
 * Draws the windows of one frame one after another on the UI thread. Some panels are called
 * without a test here, because they poll their tasks before looking at their own flag and so must
 * run while hidden. The tool panels from toolPanels() may be null, so each call is guarded by its
 * pointer, and each draw gets the address of its visibility flag.
 */
#include "Application/FrameWindows.h"

#include "Application/AppState.h"
#include "Application/AssetLibraryPanel.h"
#include "Application/ComponentsPanel.h"
#include "Application/ConsoleLog.h"
#include "Application/ExportPanel.h"
#include "Application/GeneratorPanel.h"
#include "Application/GpuPanel.h"
#include "Application/OnlineWindows.h"
#include "Application/Panels.h"
#include "Application/PerformancePanel.h"
#include "Application/ProjectDocument.h"
#include "Application/ScenePanels.h"
#include "Application/ShellWiring.h"
#include "Application/StartPage.h"
#include "Application/TexturePanel.h"
#include "Application/Toasts.h"
#include "Application/ViewportPanel.h"
#include "Application/Widgets/Dock.h"
#include "Editor/ExtensionsPanel.h"
#include "Editor/FileDialogService.h"
#include "core/Grading.h"

#include <imgui.h>

namespace twk::app {

namespace dock = twkui::dock;

void drawFrameWindows(twk::ExtensionRegistry& registry) {
    PanelVisibility& v = panelVisibility();
    ToolPanels& tools = toolPanels();
    startPanel(appState());
    accountPanel(appState());
    updatesPanel(appState());
    // The tab needs its flag, a created panel and the enabled extension. Switching the extension
    // off hides the editor but leaves the flag as it was.
    if (v.tab(Tab::ScriptEditor) && tools.scriptEditor && registry.isEnabled("imguicolortextedit"))
        tools.scriptEditor->draw(&v.tab(Tab::ScriptEditor));
    if (v.tab(Tab::AssetBrowser) && tools.assetBrowser) tools.assetBrowser->draw(&v.tab(Tab::AssetBrowser));
    if (v.window(WindowFlag::ShareAsset) && tools.shareAsset) tools.shareAsset->draw(&v.window(WindowFlag::ShareAsset));
    assetLibraryPanel();
    viewportPanel();
    if (tools.nodeEditor) {
        // The panel draws nothing while its flag is false, and learns so.
        const bool shown = v.tab(Tab::NodeEditor);
        // Uses the copy taken before draw: draw gets the flag's address and may clear it, and
        // beforeTab and afterTab must still run as a pair.
        if (shown) dock::beforeTab("Node Editor");
        tools.nodeEditor->draw(&v.tab(Tab::NodeEditor));
        if (shown) dock::afterTab("Node Editor");
    }
    hierarchyPanel(appState());
    propertiesPanel(appState());
    generatorPanel(appState());
    texturePanel(appState());
    exportPanel(appState());
    componentsPanel();
    // Needed also while the GPU window is closed: it takes a finished adapter switch before it
    // tests its flag.
    gpuPanel(appSettings());
    performancePanel(appState());
    if (v.panel(Panel::Console)) drawConsoleWindow(&v.panel(Panel::Console));
    if (v.window(WindowFlag::Extensions)) {
        static twk::GradingSettings demo; // the window's demonstration, for the run
        twkui::extensionsPanel(&v.window(WindowFlag::Extensions), registry, demo, extensionsHooks(registry));
    }
    welcomeWindow();
    twkui::drawFileDialog();
    drawToasts();
}

} // namespace twk::app
