#include "Application/FrameWindows.h"

#include "Application/ConsoleLog.h"
#include "Application/Panels.h"
#include "Application/Toasts.h"
#include "Application/ViewportPanel.h"
#include "Application/Widgets/Dock.h"
#include "Editor/FileDialogService.h"

#include <imgui.h>

namespace twk::app {

namespace dock = twkui::dock;

namespace {

// A tab window while its tab is shown: the tab focus rule, then the window,
// which tells the shell its dock node while none is known.
void tabPlaceholder(Tab tab) {
    bool& open = panelVisibility().tab(tab);
    if (!open) return;
    const char* title = kTabTitles[static_cast<std::size_t>(tab)];
    applyTabFocusRule(title);
    dock::begin(title, &open);
    rememberTabDockNode(title);
    dock::end();
}

void panelPlaceholder(Panel panel) {
    bool& open = panelVisibility().panel(panel);
    if (!open) return;
    dock::begin(kPanelTitles[static_cast<std::size_t>(panel)], &open);
    dock::end();
}

// A floating window with its size on first use.
void floatingPlaceholder(WindowFlag flag, const char* title, ImVec2 size, ImGuiWindowFlags flags = 0) {
    bool& open = panelVisibility().window(flag);
    if (!open) return;
    ImGui::SetNextWindowSize(size, ImGuiCond_FirstUseEver);
    dock::begin(title, &open, flags);
    dock::end();
}

void welcomePlaceholder() {
    bool& open = panelVisibility().window(WindowFlag::WhatsNew);
    if (!open) return;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(560.0f, 0.0f), ImGuiCond_Appearing);
    dock::begin("Welcome to Tarnwick", &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize);
    dock::end();
}

} // namespace

void drawFrameWindows(const twk::ExtensionRegistry& registry) {
    PanelVisibility& v = panelVisibility();
    tabPlaceholder(Tab::Start);
    tabPlaceholder(Tab::Account);
    tabPlaceholder(Tab::Updates);
    if (registry.isEnabled("imguicolortextedit")) tabPlaceholder(Tab::ScriptEditor);
    tabPlaceholder(Tab::AssetBrowser);
    floatingPlaceholder(WindowFlag::ShareAsset, "Share asset", ImVec2(680.0f, 640.0f));
    panelPlaceholder(Panel::AssetLibrary);
    viewportPanel();
    tabPlaceholder(Tab::NodeEditor);
    panelPlaceholder(Panel::Hierarchy);
    panelPlaceholder(Panel::Properties);
    panelPlaceholder(Panel::Generator);
    panelPlaceholder(Panel::Texture);
    panelPlaceholder(Panel::Export);
    floatingPlaceholder(WindowFlag::OptionalComponents, "Optional components", ImVec2(720.0f, 420.0f));
    panelPlaceholder(Panel::Gpu);
    panelPlaceholder(Panel::Performance);
    if (v.panel(Panel::Console)) drawConsoleWindow(&v.panel(Panel::Console));
    floatingPlaceholder(WindowFlag::Extensions, "Extensions", ImVec2(900.0f, 560.0f));
    welcomePlaceholder();
    twkui::drawFileDialog();
    drawToasts();
}

} // namespace twk::app
