#include "Application/ProjectDocument.h"

#include "Application/BuildSettings.h"
#include "Application/ConsoleLog.h"
#include "Application/NativeDialogs.h"
#include "Application/NodeEditorLink.h"
#include "Application/Panels.h"
#include "Application/Widgets/TaskState.h"
#include "Editor/FileDialogService.h"
#include "Editor/NodeEditorModel.h"
#include "core/TextUtil.h"
#include "core/Texture.h"
#include "platform/Dialogs.h"

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <utility>

namespace twk::app {

namespace {

constexpr const char* kCaption = "Tarnwick";
constexpr const char* kProjectFilter = "Tarnwick projects{.twkproj},All files{.*}";

// A project file read and its scene made off the UI thread.
struct OpenedProject {
    std::string path;
    bool ok = false;
    bool cancelled = false;
    std::string error;
    twk::Project project;
    PreparedScene scene;                   // of project.parts
    twk::NodeEditorModel::ReadGraph graph; // of project.graph, for the Node Editor
};

// What an open shares with the window beside its stop request: the progress
// counters (the task's), and what the UI thread keeps with it (never read by the
// task): its path and the working state when the open was confirmed, what the
// unsaved-changes question covered.
struct OpenShare {
    std::atomic<std::size_t> done{0};
    std::atomic<std::size_t> total{0};
    std::string path;
    std::uint64_t sceneGeneration = 0;
    ProjectDocument::Marks marks;
};

// The document's tasks: the opens started, oldest first; only the newest one
// that was not cancelled is applied.
using OpenTasks = twkui::TaskGroup<OpenedProject, OpenShare>;
struct DocumentTasks {
    twkui::TaskOwner owner{"Project"};
    OpenTasks opens{owner};
};

OpenTasks& openTasks() {
    static DocumentTasks tasks;
    return tasks.opens;
}

OpenedProject readProjectForOpen(const std::string& path, OpenTasks::Entry& task) {
    OpenShare& shared = task.share;
    OpenedProject out;
    out.path = path;
    if (!twk::loadProject(path, out.project, out.error)) return out;
    const std::vector<twk::ScenePart>& parts = out.project.parts;
    shared.total = parts.size();
    PreparedScene& scene = out.scene;
    // Room for the parts an edit adds, so that the first one moves none of them.
    const std::size_t room = parts.size() + parts.size() / 8;
    scene.meshes.reserve(room);
    scene.checks.reserve(room);
    for (const twk::ScenePart& part : parts) {
        if (task.cancel.load()) {
            out.cancelled = true;
            return out;
        }
        scene.meshes.push_back(twk::partGeometry(part));
        scene.checks.push_back(twk::checkMesh(scene.meshes.back()));
        ++shared.done;
    }
    out.graph = twk::NodeEditorModel::readGraphText(out.project.graph, &task.cancel);
    if (task.cancel.load()) {
        out.cancelled = true;
        return out;
    }
    // What the frame that applies it would cost most: the viewport's buffers.
    scene.upload = prepareMeshUpload(scene.meshes);
    scene.parts.reserve(room);
    scene.parts.assign(parts.begin(), parts.end());
    out.ok = true;
    return out;
}

void startNewProject(AppState& app);
ProjectDocument::Marks marksOf(const AppState& app);

std::uint64_t documentCaptureCount = 0; // detail::documentCaptures

std::string stemOf(const std::string& path) { return std::filesystem::path(path).stem().string(); }

void rememberRecent(const std::string& path) {
    twk::addRecentFile(appSettings(), path);
    twk::saveAppSettings(appSettings());
}

// A failed document command: the console line and the error box.
void reportFailure(const std::string& line, const std::string& box, const std::string& error) {
    const std::string reason = twk::terminalSafe(error);
    logLine(line + reason);
    twk::platform::showErrorBox(kCaption, box + "\n" + reason);
}

} // namespace

ProjectDocument& projectDocument() {
    static ProjectDocument document;
    return document;
}

namespace {

// Whether `now` differs from the text saved, compared again only after an edit of it.
bool differsFromClean(ProjectDocument::CleanText& clean, const std::string& now, std::uint64_t edits) {
    if (edits != clean.edits) {
        clean.edits = edits;
        clean.differs = now != clean.text;
    }
    return clean.differs;
}

void takeClean(ProjectDocument::CleanText& clean, const std::string& now, std::uint64_t edits) {
    clean.text = now;
    clean.edits = edits;
    clean.differs = false;
}

} // namespace

void refreshDirty(const AppState& app) {
    ProjectDocument& doc = projectDocument();
    // Before the baseline is taken nothing counts as changed.
    if (!doc.baseline) return;
    ProjectDocument::Marks now = marksOf(app);
    // The edit counts say when to compare the texts; the texts say whether they differ.
    const bool name = differsFromClean(doc.cleanName, doc.name, now.nameEdits);
    const bool folder = differsFromClean(doc.cleanFolder, app.outputFolder, now.folderEdits);
    now.nameEdits = doc.clean.nameEdits;
    now.folderEdits = doc.clean.folderEdits;
    doc.dirty = name || folder || !(now == doc.clean);
}

void renameDocument(std::string name) {
    ProjectDocument& doc = projectDocument();
    doc.name = std::move(name);
    ++doc.nameEdits;
}

twk::AppSettings& appSettings() {
    static twk::AppSettings settings;
    return settings;
}

// ---- State ----

namespace {

ProjectDocument::Marks marksOf(const AppState& app) {
    ProjectDocument::Marks m;
    m.scene = app.sceneRevision;
    const NodeEditorLink& editor = nodeEditorLink();
    m.graph = editor.graphRevision ? editor.graphRevision() : 0;
    m.nameEdits = projectDocument().nameEdits;
    m.folderEdits = app.outputFolderEdits;
    const float* t = glm::value_ptr(app.sceneTransform);
    for (std::size_t i = 0; i < m.transform.size(); ++i) m.transform[i] = std::bit_cast<std::uint32_t>(t[i]);
    m.textureMaterial = app.textureMaterial;
    m.textureResolution = app.textureResolution;
    m.textureMode = app.textureMode;
    m.textureSeed = app.textureSeed;
    m.overwrite = app.overwriteExisting;
    return m;
}

// The record without its part list (filled by the caller when it wants it).
twk::Project captureWithoutParts(const AppState& app) {
    const ProjectDocument& doc = projectDocument();
    ++documentCaptureCount;
    twk::Project p;
    p.name = doc.name;
    p.created = doc.created;
    p.modified = doc.modified;
    p.building = app.spec;
    const float* m = glm::value_ptr(app.sceneTransform);
    std::copy(m, m + 16, p.transform.begin());
    const NodeEditorLink& editor = nodeEditorLink();
    if (editor.graphText) p.graph = editor.graphText();
    if (p.graph.empty()) p.graph = doc.keptGraph;
    const std::vector<std::string> presets = twk::texturePresetNames();
    if (app.textureMaterial >= 0 && static_cast<std::size_t>(app.textureMaterial) < presets.size())
        p.texPreset = presets[static_cast<std::size_t>(app.textureMaterial)];
    p.texResolution = app.textureResolution;
    p.processingMode = static_cast<std::int32_t>(app.textureMode);
    p.texSeed = static_cast<std::uint32_t>(app.textureSeed);
    p.exportFolder = app.outputFolder.data();
    p.exportOverwrite = app.overwriteExisting;
    p.extra = doc.extra;
    return p;
}

} // namespace

twk::Project captureProject(const AppState& app) {
    twk::Project p = captureWithoutParts(app);
    p.parts = app.asset.parts;
    return p;
}

std::string projectStateText(const AppState& app) { return twk::projectToJson(captureProject(app)).dump(-1); }

void markProjectClean(const AppState& app) {
    ProjectDocument& doc = projectDocument();
    doc.clean = marksOf(app);
    takeClean(doc.cleanName, doc.name, doc.clean.nameEdits);
    takeClean(doc.cleanFolder, app.outputFolder, doc.clean.folderEdits);
    doc.baseline = true;
    doc.dirty = false;
}

namespace {

// Hands the project's graph to the Node Editor: read already when `read` is given.
bool handGraphOver(const NodeEditorLink& editor, const std::string& text, twk::NodeEditorModel::ReadGraph* read,
                   std::string& error) {
    if (read == nullptr || !editor.takeGraph) return editor.loadGraphText(text, error);
    if (!read->ok) {
        error = read->error;
        return false;
    }
    editor.takeGraph(std::move(read->graph));
    return true;
}

void applyProjectWith(AppState& app, const twk::Project& project, twk::NodeEditorModel::ReadGraph* read) {
    app.spec = project.building;
    app.asset.parts = project.parts;
    app.selection = -1;
    rebuildScene(app);
    app.sceneTransform = glm::make_mat4(project.transform.data());
    const std::vector<std::string> presets = twk::texturePresetNames();
    const auto preset = std::find(presets.begin(), presets.end(), project.texPreset);
    if (preset != presets.end()) app.textureMaterial = static_cast<std::int32_t>(preset - presets.begin());
    app.textureResolution = project.texResolution;
    app.textureMode = static_cast<twk::ComputeMode>(std::clamp(project.processingMode, 0, 3));
    app.textureSeed = static_cast<std::int32_t>(project.texSeed);
    if (!project.exportFolder.empty()) {
        app.outputFolder = project.exportFolder;
        ++app.outputFolderEdits;
    }
    app.overwriteExisting = project.exportOverwrite;
    ProjectDocument& doc = projectDocument();
    const NodeEditorLink& editor = nodeEditorLink();
    doc.keptGraph.clear();
    std::string error;
    if (!editor.loadGraphText) {
        doc.keptGraph = project.graph;
    } else if (!handGraphOver(editor, project.graph, read, error)) {
        // Not the last project's graph: a save would write it into this one.
        std::string ignored;
        editor.loadGraphText("", ignored);
        doc.keptGraph = project.graph;
        logLine("Project graph could not be loaded: " + twk::terminalSafe(error));
        logLine("The Node Editor starts empty; the project keeps its graph as read until a node is made there.");
    }
    renameDocument(project.name);
    doc.created = project.created;
    doc.modified = project.modified;
    doc.extra = project.extra;
    app.undoStack.clear();
    app.redoStack.clear();
}

} // namespace

void applyProject(AppState& app, const twk::Project& project) { applyProjectWith(app, project, nullptr); }

// ---- Commands ----

void newProject(AppState& app) {
    if (confirmUnsavedChanges(app, [&app] { startNewProject(app); })) startNewProject(app);
}

namespace {

void startNewProject(AppState& app) {
    cancelProjectOpen();
    ProjectDocument& doc = projectDocument();
    doc.path.clear();
    renameDocument("Untitled");
    doc.created.clear();
    doc.modified.clear();
    doc.extra = twk::JsonValue::object();
    doc.keptGraph.clear();
    bool ok = false;
    app.spec = twk::buildingSpecForPreset("empty", ok);
    regenerateBuilding(app);
    app.sceneTransform = glm::mat4(1.0f);
    const NodeEditorLink& editor = nodeEditorLink();
    if (editor.loadGraphText) {
        std::string error;
        editor.loadGraphText("", error);
    }
    app.undoStack.clear();
    app.redoStack.clear();
    markProjectClean(app);
    focusPanel("Viewport");
}

bool openConfirmed(AppState& app, const std::string& path) {
    // A file can take longer than a frame (a large scene, a slow disk): read on a task.
    cancelProjectOpen();
    // A failed start or a body that throws (no memory) comes back as the open's error.
    OpenTasks::Entry& task =
        openTasks().start([path](OpenTasks::Entry& self) { return readProjectForOpen(path, self); },
                          [path](const std::string& error) {
                              OpenedProject failed;
                              failed.path = path;
                              failed.error = error;
                              return failed;
                          });
    task.share.path = path;
    task.share.sceneGeneration = app.sceneGeneration;
    task.share.marks = marksOf(app);
    return true;
}

void applyOpened(AppState& app, OpenedProject& opened) {
    if (!opened.ok) {
        reportFailure("Open failed: ", "Could not open the project:", opened.error);
        return;
    }
    // The scene was made on the task: applying rebuilds, checks and interleaves none of it.
    adoptPartMeshes(app, std::move(opened.scene));
    applyProjectWith(app, opened.project, &opened.graph);
    focusPanel("Viewport");
    projectDocument().path = opened.path;
    markProjectClean(app);
    rememberRecent(opened.path);
    logLine("Opened " + twk::terminalSafe(opened.path));
}

// A save dialog for the document that saves under the chosen name
// (saveProjectAs), then runs `then` when that save succeeded.
twkui::DialogRequest saveAsRequest(AppState& app, const char* title, std::function<void()> then) {
    const ProjectDocument& doc = projectDocument();
    twkui::DialogRequest request;
    request.kind = twkui::DialogKind::Save;
    request.title = title;
    request.filter = kProjectFilter;
    request.startFolder = doc.path;
    request.defaultName = (doc.name.empty() ? std::string("Untitled") : doc.name) + ".twkproj";
    request.onChosen = [&app, then = std::move(then)](const std::string& path) {
        if (saveProjectAs(app, path) && then) then();
    };
    return request;
}

} // namespace

void projectOpen(AppState& app) {
    const ProjectDocument& doc = projectDocument();
    twkui::DialogRequest request;
    request.kind = twkui::DialogKind::Open;
    request.title = "Open project";
    request.filter = kProjectFilter;
    request.startFolder = doc.path.empty() ? std::string(defaultProjectFolder()) : doc.path;
    request.onChosen = [&app](const std::string& path) {
        openProjectFile(app, path);
        focusPanel("Viewport");
    };
    requestProjectFileDialog(std::move(request));
}

bool openProjectFile(AppState& app, const std::string& path) {
    if (!confirmUnsavedChanges(app, [&app, path] { openConfirmed(app, path); })) return false;
    return openConfirmed(app, path);
}

bool pollProjectOpen(AppState& app) {
    OpenTasks& tasks = openTasks();
    OpenTasks::Entry* ended = tasks.firstEnded();
    if (ended == nullptr) return false;
    const bool cancelled = ended->cancel.load();
    // The scene stays editable while the file is read; edits made since the
    // question was answered are asked about before the project replaces them.
    const bool changed = ended->share.sceneGeneration != app.sceneGeneration || !(ended->share.marks == marksOf(app));
    auto opened = std::make_shared<OpenedProject>(tasks.take(*ended));
    const bool dropped = cancelled || opened->cancelled;
    const bool edited = opened->ok && changed;
    if (dropped) return true;
    if (!edited || confirmUnsavedChanges(app, [&app, opened] { applyOpened(app, *opened); })) applyOpened(app, *opened);
    return true;
}

bool projectOpenPending() { return openTasks().held(); }

bool projectOpenProgress(std::string& path, std::size_t& done, std::size_t& total) {
    for (const OpenTasks::Entry& t : openTasks().entries()) {
        if (t.cancel.load()) continue;
        path = t.share.path;
        done = t.share.done.load();
        total = t.share.total.load();
        return true;
    }
    return false;
}

void cancelProjectOpen() { openTasks().cancel(); }

bool saveCurrentProject(AppState& app, bool askPath, std::function<void()> afterSave) {
    ProjectDocument& doc = projectDocument();
    std::string target = doc.path;
    if (askPath || target.empty()) {
        bool toolMissing = false;
        if (!chooseProjectSavePath(doc.name, target, &toolMissing)) {
            // No dialog program: the in-app dialog asks instead.
            if (toolMissing) twkui::requestInAppFileDialog(saveAsRequest(app, "Save project", std::move(afterSave)));
            return false;
        }
        renameDocument(stemOf(target));
    }
    twk::Project record = captureProject(app);
    std::string error;
    if (!twk::saveProject(target, record, error)) {
        reportFailure("Save failed: ", "Could not save the project:", error);
        return false;
    }
    doc.path = target;
    doc.created = record.created;
    doc.modified = record.modified;
    markProjectClean(app);
    rememberRecent(target);
    logLine("Saved " + twk::terminalSafe(target));
    return true;
}

void projectSaveAsDialog(AppState& app) { requestProjectFileDialog(saveAsRequest(app, "Save project as", {})); }

bool saveProjectAs(AppState& app, const std::string& picked) {
    ProjectDocument& doc = projectDocument();
    const std::string target = withProjectExtension(picked);
    std::string oldPath = std::exchange(doc.path, target);
    std::string oldName = doc.name;
    renameDocument(stemOf(target));
    if (saveCurrentProject(app, false)) return true;
    doc.path = std::move(oldPath);
    renameDocument(std::move(oldName));
    return false;
}

// ---- Title ----

std::string windowTitle(std::string_view name, bool modified) {
    static constexpr std::string_view kHead = "Tarnwick - ", kMark = " *", kCut = "\xE2\x80\xA6"; // U+2026
    std::string title(kHead);
    const std::size_t room = kWindowTitleLimit - kHead.size() - kMark.size();
    if (name.size() <= room) {
        title += name;
    } else {
        title += twk::utf8Prefix(name, room - kCut.size());
        title += kCut;
    }
    if (modified) title += kMark;
    return title;
}

bool refreshTitle(TitleState& state, const AppState& app, int frame) {
    if (frame == 3) markProjectClean(app);
    if (frame <= 3) return false;
    const ProjectDocument& doc = projectDocument();
    refreshDirty(app);
    // At most a few hundred bytes of the name are read, however long it is.
    std::string title = windowTitle(doc.name, doc.dirty);
    if (!state.shown) {
        static const std::string startTitle = windowTitle(ProjectDocument{}.name, false);
        if (frame < 120 && title == startTitle) return false;
        state.shown = true;
    } else if (title == state.title) {
        return false;
    }
    state.title = std::move(title);
    return true;
}

namespace detail {
void resetProjectDocument() {
    cancelProjectOpen();
    openTasks().drop();
    projectDocument() = ProjectDocument{};
    resetUnsavedQuestion();
}

std::uint64_t documentCaptures() { return documentCaptureCount; }
} // namespace detail

} // namespace twk::app
