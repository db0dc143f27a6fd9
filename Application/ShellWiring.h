#pragma once
// What the shell binds to the tool panels' hooks: the node editor's, the Script
// Editor's, the Asset Browser's, the Share asset window's and the Extensions
// window's. Results go to the viewport, files are revealed through the one
// opener of platform/Shell.h (never waited on), every file or folder question
// goes through the file-dialog service, and the extension switches are saved
// in settings.json and steer the in-app file dialog. The tool panels the shell
// creates at start-up live here too. UI thread only, except where a function
// says otherwise.

#include "Application/AppState.h"
#include "Editor/AssetBrowserPanel.h"
#include "Editor/ExtensionsPanel.h"
#include "Editor/NodeEditorPanel.h"
#include "Editor/ScriptEditorPanel.h"
#include "Editor/ShareAssetPanel.h"
#include "online/ExtensionRegistry.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace twk::app {

using PathChosen = std::function<void(const std::string&)>;

// ---- Viewport ----

// The meshes in the viewport, nothing selected, the banner of a graph result;
// logs "Showing graph result in viewport (N meshes)". The focus stays.
void showGraphResult(AppState& app, const std::vector<twk::Mesh>& meshes);

// The same for an asset browser model, then the Viewport in front (leaving
// start-page mode); logs "Showing NAME in the viewport (N meshes)".
void showMeshesInViewport(AppState& app, std::vector<twk::Mesh> meshes, const std::string& name);

// The image as a texture the asset browser can draw; its handle frees the GL
// texture only while GL is alive. A failure gives id 0 and no handle.
twkui::BrowserTexture makeBrowserTexture(const twk::Image& image);

// ---- Files ----

// Opens a folder itself, anything else (a file, a link, a missing path) its
// parent folder, made absolute first so that no target begins with '-'.
// Returns at once; a failure is not reported. An empty path does nothing.
void revealPath(const std::string& path);

// Opens the graph file in the node editor, which reads it on a task: when the
// editor takes it, the Node Editor in front and "Opened graph PATH"; when it
// refuses it, "Could not open the graph: ERROR" and a red 8 s toast "Could not
// open the file", and the editor keeps its graph.
void openGraphInEditor(twk::NodeEditorPanel& panel, const std::string& path);

// ---- Dialogs (each a request to the file-dialog service) ----

// "Save node graph" (save) or "Open node graph", graph files, starting at `path`.
void graphFileDialog(bool save, const std::string& path, PathChosen picked);
// "Choose a folder of assets", starting at `current`.
void chooseAssetFolder(const std::string& current, PathChosen picked);
// "Choose the folder to share" (folder) or "Choose a zip to share".
void chooseShareSource(bool folder, const std::string& current, PathChosen picked);
// "Save extensions manifest" proposing extensions_manifest.json; the chosen
// path gets the text through writeExtensionsManifest.
void saveExtensionsManifest(const std::string& json);

// Writes the text through the replacing writer: "Saved PATH" on success, else
// "Could not write PATH" (an old file keeps its bytes). True when written.
bool writeExtensionsManifest(const std::string& json, const std::string& path);

// ---- Settings and links ----

// The Extensions window's onToggled: the registry's switches stored into
// settings.json (its other keys kept), then the in-app file dialog on exactly
// while "imguifiledialog" is enabled.
void saveExtensionSwitches(const twk::ExtensionRegistry& registry);

// The Share window's openUrl: opens the address (without waiting) only when
// twk::isAllowedLink accepts it; a refused one is neither opened nor reported.
// True when the opener was started.
bool openShareLink(const std::string& url);

// ---- Hook bundles ----

twk::NodeEditorPanel::Hooks nodeEditorHooks();
twkui::ScriptEditorPanel::Hooks scriptEditorHooks();
twkui::AssetBrowserPanel::Hooks assetBrowserHooks();
twkui::ShareAssetPanel::Hooks shareAssetHooks();
twkui::ExtensionsPanelHooks extensionsHooks(const twk::ExtensionRegistry& registry);

// ---- The tool panels ----

struct ToolPanels {
    std::unique_ptr<twk::NodeEditorPanel> nodeEditor;
    std::unique_ptr<twkui::ScriptEditorPanel> scriptEditor;
    std::unique_ptr<twkui::AssetBrowserPanel> assetBrowser;
    std::unique_ptr<twkui::ShareAssetPanel> shareAsset;
};

// The process-wide panels; empty until createToolPanels.
ToolPanels& toolPanels();

// The start-up step: the node editor, the Script Editor, the Asset Browser and
// the Share asset window, in this order, each with its hook bundle.
void createToolPanels();

// The shutdown steps: the node editor first (its destructor cancels and waits
// for a run), then the others, all while the GL context lives so that their
// textures go with it.
void destroyNodeEditor();
void destroyToolPanels();

} // namespace twk::app
