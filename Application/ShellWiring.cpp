/*
 * Connects the tool panels to the application by filling their hooks with callbacks.
 * createToolPanels builds each panel with its hook bundle, then fills two process-wide tables, the
 * node editor link and the library document, with lambdas that look up their target when called
 * instead of holding a pointer to it. What the panels hand out ends in the renderer, the log, the
 * file-dialog service or platform::openPath. Names, paths and error texts that this code logs
 * itself pass through twk::terminalSafe first. The panels live in one static ToolPanels, which has
 * to be emptied by the destroy functions while the GL context exists.
 */
#include "Application/ShellWiring.h"

#include "Application/AssetLibraryPanel.h"
#include "Application/ConsoleLog.h"
#include "Application/ImageTextures.h"
#include "Application/NodeEditorLink.h"
#include "Application/Panels.h"
#include "Application/ProjectDocument.h"
#include "Application/Toasts.h"
#include "Editor/FileDialogService.h"
#include "core/TextUtil.h"
#include "graph/GraphText.h"
#include "io/Settings.h"
#include "online/WebLinks.h"
#include "platform/AtomicWrite.h"
#include "platform/Shell.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace twk::app {

namespace {

namespace fs = std::filesystem;

// Gives logLine the signature of the log hook that all five hook bundles take; the line is passed
// on as it is.
void consoleLog(const std::string& line) { logLine(line); }

// The strings and the callback are taken by value and moved into the request, so the request owns
// them after the caller's arguments are gone. The answer arrives only through `picked`.
void request(twkui::DialogKind kind, const char* title, const char* filter, std::string startFolder,
             std::string defaultName, PathChosen picked) {
    twkui::DialogRequest r;
    r.kind = kind;
    r.title = title;
    r.filter = filter;
    r.startFolder = std::move(startFolder);
    r.defaultName = std::move(defaultName);
    r.onChosen = std::move(picked);
    twkui::requestFileDialog(std::move(r));
}

// Each entry is a label with its extensions in braces, and commas separate the entries; {.*} lets
// every file through.
constexpr const char* kGraphFilter = "Node graphs{.twkgraph},All files{.*}";
constexpr const char* kZipFilter = "Zip files{.zip},All files{.*}";

} // namespace

// ---- Viewport ----

void showGraphResult(AppState& app, const std::vector<twk::Mesh>& meshes) {
    app.renderer.upload(meshes);
    // The old selection was made on meshes the viewport no longer shows, so it is dropped along
    // with them.
    app.selection = -1;
    app.showingGraphResult = true;
    logLine("Showing graph result in viewport (" + std::to_string(meshes.size()) + " meshes)");
}

void showMeshesInViewport(AppState& app, std::vector<twk::Mesh> meshes, const std::string& name) {
    // Taken before the move below: afterwards the vector's size can no longer be relied on for the
    // log line.
    const std::size_t count = meshes.size();
    // A browsed model may hold millions of triangles: its buffers' contents are made on a task.
    app.renderer.uploadInBackground(std::move(meshes));
    app.selection = -1;
    app.showingGraphResult = true;
    focusPanel("Viewport");
    logLine("Showing " + twk::terminalSafe(name) + " in the viewport (" + std::to_string(count) + " meshes)");
}

twkui::BrowserTexture makeBrowserTexture(const twk::Image& image) {
    const ImageTexture texture = createImageTexture(image);
    if (!texture) return {};
    twkui::BrowserTexture out;
    // The id is a bare GL name and keeps nothing alive. It can be drawn only as long as some copy
    // of `resource` holds the texture, so the two have to be kept together.
    out.id = texture->name;
    // The handle shares the texture's owner, whose deleter knows whether GL lives.
    out.resource = std::shared_ptr<void>(texture, const_cast<void*>(static_cast<const void*>(texture.get())));
    return out;
}

// ---- Files ----

void revealPath(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    // The error_code overload reports a failure instead of throwing. With /home/u as the working
    // folder, "models/a.obj" becomes /home/u/models/a.obj, and in the end /home/u/models is
    // opened.
    fs::path target = fs::absolute(fs::path(path), ec);
    if (ec || target.empty()) return;
    // Removes "." and ".." by text alone but keeps a trailing separator: "/a/b/" still has an
    // empty filename, and parent_path then turns it into "/a/b". The root has no filename either
    // and is left as it is.
    target = target.lexically_normal();
    // "dir/" names dir: its parent is not what was asked for.
    if (!target.has_filename() && target != target.root_path()) target = target.parent_path();
    // symlink_status looks at the link itself, so a link to a folder is not taken for a directory
    // and the folder that holds the link is opened. A missing path takes the same branch, whether
    // or not it sets the error code.
    const fs::file_status status = fs::symlink_status(target, ec);
    if (ec || status.type() != fs::file_type::directory) target = target.parent_path();
    (void)platform::openPath(target.string());
}

void openGraphInEditor(twk::NodeEditorPanel& panel, const std::string& path) {
    // The callback holds its own copy of the path, because the file is read on a task and the
    // caller's string may be gone by the time the result comes.
    panel.openGraphFile(path, [path](bool ok, const std::string& error) {
        if (ok) {
            focusPanel("Node Editor");
            logLine("Opened graph " + twk::terminalSafe(path));
            return;
        }
        logLine("Could not open the graph: " + twk::terminalSafe(error));
        pushToast("Could not open the file", twk::terminalSafe(error),
                  ImVec4(255.0f / 255.0f, 92.0f / 255.0f, 92.0f / 255.0f, 1.0f), {}, {}, 8.0, false);
    });
}

// ---- Dialogs ----

void graphFileDialog(bool save, const std::string& path, PathChosen picked) {
    // `path` is handed over as the start folder in both cases, and no file name is proposed, not
    // even for saving.
    request(save ? twkui::DialogKind::Save : twkui::DialogKind::Open, save ? "Save node graph" : "Open node graph",
            kGraphFilter, path, {}, std::move(picked));
}

void chooseAssetFolder(const std::string& current, PathChosen picked) {
    request(twkui::DialogKind::Folder, "Choose a folder of assets", "", current, {}, std::move(picked));
}

void chooseShareSource(bool folder, const std::string& current, PathChosen picked) {
    request(folder ? twkui::DialogKind::Folder : twkui::DialogKind::Open,
            folder ? "Choose the folder to share" : "Choose a zip to share", kZipFilter, current, {},
            std::move(picked));
}

void saveExtensionsManifest(const std::string& json) {
    // The text is copied into the callback, since the dialog is answered after this function has
    // returned. The result of the write is dropped here; its log line is what reports it.
    request(twkui::DialogKind::Save, "Save extensions manifest", "JSON{.json}", {}, "extensions_manifest.json",
            [json](const std::string& path) { writeExtensionsManifest(json, path); });
}

bool writeExtensionsManifest(const std::string& json, const std::string& path) {
    std::string error;
    const bool ok = platform::writeFileReplacing(path, json, error);
    logLine((ok ? "Saved " : "Could not write ") + twk::terminalSafe(path));
    return ok;
}

// ---- Settings and links ----

void saveExtensionSwitches(const twk::ExtensionRegistry& registry) {
    // The settings are read again right before each save, so values stored since the last one are
    // carried over rather than replaced by an old copy. The line after it applies the dialog
    // switch to the running program as well.
    twk::saveSettingsJson(registry.saveEnabled(twk::loadSettingsJson()));
    twkui::setInAppFileDialog(registry.isEnabled("imguifiledialog"));
}

// The order of the two operands matters: openPath also opens folders, as revealPath uses it, so it
// must not see an address before isAllowedLink has accepted it.
bool openShareLink(const std::string& url) { return twk::isAllowedLink(url) && platform::openPath(url); }

// ---- Hook bundles ----

twk::NodeEditorPanel::Hooks nodeEditorHooks() {
    twk::NodeEditorPanel::Hooks h;
    h.makeImageTexture = makeNodeEditorTexture;
    h.showMeshes = [](const std::vector<twk::Mesh>& meshes) { showGraphResult(appState(), meshes); };
    h.log = consoleLog;
    // The hook gets revealPath, not the plain opener, so a file named by the node editor has its
    // folder shown instead of being opened itself.
    h.openPath = revealPath;
    h.fileDialog = graphFileDialog;
    h.panelsMenu = drawPanelsMenu;
    return h;
}

twkui::ScriptEditorPanel::Hooks scriptEditorHooks() {
    // Filled by position: the log, then the calls before and after the window. Both calls have to
    // name the same tab.
    return {consoleLog, [] { twkui::dock::beforeTab("Script Editor"); },
            [] { twkui::dock::afterTab("Script Editor"); }};
}

twkui::AssetBrowserPanel::Hooks assetBrowserHooks() {
    twkui::AssetBrowserPanel::Hooks h;
    h.makeTexture = makeBrowserTexture;
    // The meshes come by value and are moved on at each step, so a large model reaches the
    // background upload without being copied here.
    h.showMeshes = [](std::vector<twk::Mesh> meshes, const std::string& name) {
        showMeshesInViewport(appState(), std::move(meshes), name);
    };
    h.addToLibrary = [](const twk::FileEntry& entry) { addFileToLibrary(entry); };
    h.log = consoleLog;
    h.chooseFolder = chooseAssetFolder;
    h.beforeWindow = [] { twkui::dock::beforeTab("Asset Browser"); };
    h.afterWindow = [] { twkui::dock::afterTab("Asset Browser"); };
    return h;
}

twkui::ShareAssetPanel::Hooks shareAssetHooks() {
    twkui::ShareAssetPanel::Hooks h;
    h.log = consoleLog;
    h.openUrl = [](const std::string& url) { (void)openShareLink(url); };
    h.openAccount = [] { focusPanel("Account"); };
    h.pickSource = chooseShareSource;
    return h;
}

twkui::ExtensionsPanelHooks extensionsHooks(const twk::ExtensionRegistry& registry) {
    // The registry is captured by reference, so it has to outlive the panel that holds these
    // hooks. In return each toggle saves the switches as they are at that moment.
    return {consoleLog, [&registry] { saveExtensionSwitches(registry); }, saveExtensionsManifest};
}

// ---- The tool panels ----

ToolPanels& toolPanels() {
    // Built on the first call and destroyed at program exit, which is too late for panels that own
    // GL textures; destroyToolPanels therefore has to empty it earlier.
    static ToolPanels panels;
    return panels;
}

void createToolPanels() {
    ToolPanels& p = toolPanels();
    p.nodeEditor = std::make_unique<twk::NodeEditorPanel>(nodeEditorHooks());
    p.scriptEditor = std::make_unique<twkui::ScriptEditorPanel>(scriptEditorHooks());
    p.assetBrowser = std::make_unique<twkui::AssetBrowserPanel>(assetBrowserHooks());
    p.shareAsset = std::make_unique<twkui::ShareAssetPanel>(shareAssetHooks());

    // What the shell's own windows ask of the node editor, and the library of
    // the project document.
    NodeEditorLink& link = nodeEditorLink();
    // This and the following link callbacks test the pointer on every call, so without an editor
    // they answer with false, zero or empty text instead of reaching a destroyed panel.
    link.focused = [] { return toolPanels().nodeEditor && toolPanels().nodeEditor->focused(); };
    link.selectedNodeCount = [] {
        return toolPanels().nodeEditor ? static_cast<int>(toolPanels().nodeEditor->model().selection.size()) : 0;
    };
    link.drawNodeSettings = [] { return toolPanels().nodeEditor && toolPanels().nodeEditor->drawNodeSettings(); };
    // A missing editor and a graph without nodes both give empty text, so a caller cannot tell
    // them apart and may treat both as nothing to store.
    link.graphText = [] {
        const twk::NodeEditorPanel* panel = toolPanels().nodeEditor.get();
        if (panel == nullptr || panel->model().graph.nodes.empty()) return std::string();
        return twk::graph::writeGraphText(panel->model().graph);
    };
    link.graphRevision = [] {
        const twk::NodeEditorPanel* panel = toolPanels().nodeEditor.get();
        return panel == nullptr ? std::uint64_t{0} : panel->model().revision();
    };
    link.loadGraphText = [](const std::string& text, std::string& error) {
        if (!toolPanels().nodeEditor) {
            error = "no node editor";
            return false;
        }
        return toolPanels().nodeEditor->loadGraphText(text, error);
    };
    // The graph is moved into the editor's model; without an editor it is simply dropped, and the
    // caller gets no sign of it.
    link.takeGraph = [](twk::graph::Graph graph) {
        if (toolPanels().nodeEditor) toolPanels().nodeEditor->model().takeGraph(std::move(graph));
    };

    // The library asks for the project's path, name and dirty flag through callbacks, so it sees
    // the current values after a save under another name or after another project is opened.
    LibraryDocument& document = libraryDocument();
    document.path = [] { return projectDocument().path; };
    document.name = [] { return projectDocument().name; };
    document.dirty = [] { return projectDocument().dirty; };
    document.save = [](bool askPath) { return saveCurrentProject(appState(), askPath); };
    document.open = [](const std::string& path) { return openProjectFile(appState(), path); };
}

void destroyNodeEditor() {
    // The link is emptied before the editor is destroyed, so nothing can call into the panel
    // through it while the destructor waits for a run to end.
    nodeEditorLink() = NodeEditorLink{};
    toolPanels().nodeEditor.reset();
}

void destroyToolPanels() {
    ToolPanels& p = toolPanels();
    // Resetting an empty pointer does nothing, so this works after destroyNodeEditor as well as
    // without it. The other three go in the reverse of their creation order.
    p.nodeEditor.reset();
    p.shareAsset.reset();
    p.assetBrowser.reset();
    p.scriptEditor.reset();
}

} // namespace twk::app
