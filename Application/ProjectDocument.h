#pragma once
// The one project document of the desktop program. It is not a model of its
// own: the working state (the scene, the node graph, the texture settings and
// the export folder) is captured into a twk::Project when it is saved, and
// poured back into the working state when a file is opened. Whether it changed
// since is told by the revisions and edit counts the working state keeps, so
// that no frame writes the document to find out.
// This file owns the document's identity (path, name, stamps), the
// unsaved-changes tracking and prompt, the New, Open, Save and Save As
// commands and the window title. UI thread only.

#include "Application/AppState.h"
#include "core/Json.h"
#include "io/ProjectFile.h"
#include "io/Settings.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace twk::app {

// ---- The document ----

struct ProjectDocument {
    std::string path;                                // empty for a document never saved
    std::string name = "Untitled";                   // in the title and the unsaved-changes prompt
    std::string created;                             // stamps as the file stores them; empty when new
    std::string modified;                            //
    twk::JsonValue extra = twk::JsonValue::object(); // unknown top-level keys of the opened file
    // The opened project's graph text when the Node Editor could not take it (or
    // there is none): it is what the document holds while the editor holds no node.
    std::string keptGraph;
    std::uint64_t nameEdits = 0; // grows with every renameDocument

    // What tells one state of the document from another without writing it: the
    // scene's and the graph's revisions, the small settings as they are, and how
    // often the name and the output folder were edited.
    struct Marks {
        std::uint64_t scene = 0; // AppState::sceneRevision
        std::uint64_t graph = 0; // the Node Editor's revision (0 without one)
        std::uint64_t nameEdits = 0;
        std::uint64_t folderEdits = 0; // AppState::outputFolderEdits
        std::array<std::uint32_t, 16> transform{};
        std::int32_t textureMaterial = 0;
        std::int32_t textureResolution = 0;
        twk::ComputeMode textureMode = twk::ComputeMode::Cpu;
        std::int32_t textureSeed = 0;
        bool overwrite = false;
        bool operator==(const Marks&) const = default;
    };
    // A text of any length, compared with its copy at the last New, Open or Save
    // only on the frame after it was edited.
    struct CleanText {
        std::string text;
        std::uint64_t edits = 0; // the edit count the comparison saw
        bool differs = false;
    };
    // The document at the last New, Open or Save.
    bool baseline = false; // taken at all
    Marks clean;
    CleanText cleanName;
    CleanText cleanFolder;
    bool dirty = false; // as last computed (refreshDirty)
};

// The process-wide document.
ProjectDocument& projectDocument();

// The program's settings, read once at start-up; the project commands add
// recent files to them and save them.
twk::AppSettings& appSettings();

// ---- State ----

// The record of the working state and the document's identity.
twk::Project captureProject(const AppState& app);
// The record as compact JSON: equal texts mean equal documents.
std::string projectStateText(const AppState& app);
// The document's name := name, an edit the modified check sees.
void renameDocument(std::string name);
// The baseline := the document now, dirty := false. Copies the name and the
// output folder; writes nothing.
void markProjectClean(const AppState& app);
// dirty := the document differs from the baseline: the scene or the graph is at
// another revision (an edit since, not undone), a texture setting, the overwrite
// flag or the scene transform differs, or the name or output folder differs from
// the one saved (compared only after an edit of it). Left as it is while no
// baseline was taken. Costs no more than the edits since the last call.
void refreshDirty(const AppState& app);

// Pours a loaded record into the working state and the document's identity:
// spec and parts (no selection, rebuilt), transform, texture preset (an
// unknown name keeps the current one), resolution and seed as stored, mode
// clamped to 0..3, export folder (an empty one keeps the current folder),
// overwrite flag, the graph, name, stamps, unknown keys; both undo stacks
// emptied. A graph the Node Editor refuses is logged ("Project graph could not
// be loaded: ..."), the editor is emptied and the text kept (keptGraph), so a
// save writes it back as it was read, never the last project's graph.
void applyProject(AppState& app, const twk::Project& project);

// ---- Commands ----

// True when the caller may go on: a clean document (dirty computed afresh) at
// once; else the question Save changes to "NAME"? (NAME terminal-safe, at most
// 500 characters) answered No, or Yes with a save that succeeded. Cancel is
// false. When no dialog program can be started, the question is asked in the
// window instead (drawUnsavedChangesQuestion): false at once, and `then` runs
// in a later frame once the question is answered No, or Yes with a save that
// succeeded. A later request replaces the `then` of a question still open.
bool confirmUnsavedChanges(AppState& app, std::function<void()> then = {});

// The way out (File > Exit, the window's close button, the exit frame of the
// test aids; `bySignal` for SIGTERM, SIGHUP and SIGINT): confirmUnsavedChanges,
// whose later consent through the window's question sets quitGranted. A close
// signal that comes while the question is open (the dialog program's, which it
// then closes, or the window's), or after a close signal's question was answered
// Cancel, is true at once without saving: the console and standard error say
// 'Ended by a close signal: the changes to "NAME" were not saved'.
bool confirmQuit(AppState& app, bool bySignal = false);
// True once the window's question allowed the way out.
bool quitGranted();
// True while the window's question waits for an answer.
bool unsavedChangesQuestionAsked();

// The window's question: the modal "Tarnwick###unsaved-changes" with the text
// and the buttons "Yes", "No" and "Cancel" (Escape is Cancel), opened once no
// other modal is open. UI thread, once a frame, after the other windows.
void drawUnsavedChangesQuestion(AppState& app);

// After confirmation: an "Untitled" document without path, the "empty" scene,
// the identity transform, an empty graph, no undo. The texture settings, the
// output folder and the overwrite flag stay.
void newProject(AppState& app);

// Asks for a project file through the file-dialog service and opens it.
void projectOpen(AppState& app);
// After confirmation: starts reading the file, making its part meshes and
// reading its graph for the Node Editor on a task, and returns true (false
// when the question was not answered yet or no task could start). The scene
// stays as it is until pollProjectOpen takes the result. An open started
// meanwhile, or a new project, drops the earlier one.
bool openProjectFile(AppState& app, const std::string& path);
// The frame loop's poll: takes a finished open. On success it is applied, made
// the document's path and a recent file, and "Opened PATH" is logged; a failure
// logs "Open failed: ..." and shows "Could not open the project:" with the
// reason, leaving the document as it was. When the working state changed after
// the open was confirmed (an edit while the file was read), the unsaved-changes
// question is asked again first (confirmUnsavedChanges): Cancel drops the
// opened project. True when it took one.
bool pollProjectOpen(AppState& app);
// An open is running or its result is not taken yet.
bool projectOpenPending();
// Where the running open stands, for the window: its path, and parts made of
// all (0 of 0 while it reads the file). False when none runs.
bool projectOpenProgress(std::string& path, std::size_t& done, std::size_t& total);
// Stops the running opens (they end at their next part) and drops their results;
// the document's task owner does the same at the shutdown.
void cancelProjectOpen();

// Saves to the document's path, asking with the save dialog first when
// `askPath` or when there is none (a cancel returns false silently). Success
// logs "Saved PATH"; a failure logs "Save failed: ..." and shows "Could not
// save the project:" with the reason, keeping the path. When no dialog program
// can be started, the in-app save dialog asks instead: false at once, and
// Save As (saveProjectAs) with its answer, then `afterSave` when that save
// succeeded.
bool saveCurrentProject(AppState& app, bool askPath, std::function<void()> afterSave = {});

// Asks for a new file name through the file-dialog service, then saveProjectAs.
void projectSaveAsDialog(AppState& app);
// Saves under `picked` (".twkproj" added when it has no extension), naming the
// document after the file's stem; a failed save brings back the old path and
// name.
bool saveProjectAs(AppState& app, const std::string& picked);

// ---- Title ----

// The most bytes of the window title: the X server refuses a title property
// of megabytes (BadLength), which ends the program.
inline constexpr std::size_t kWindowTitleLimit = 200;

// "Tarnwick - NAME", then " *" when modified, in at most kWindowTitleLimit
// bytes: a name too long for that is cut at a whole UTF-8 character and ends
// in "…". The document keeps its whole name.
std::string windowTitle(std::string_view name, bool modified);

struct TitleState {
    std::string title = "Tarnwick";
    bool shown = false; // the document's title has replaced the creation title
};

// The frame loop's step, after the frame's windows: the baseline at the end of
// frame 3; on every frame after it the modified check (refreshDirty), so the
// title follows the document's name and dirty flag on the frame either changes
// (an edit, an undo, a Save As, an Open, a New); the start-up document keeps the
// creation title "Tarnwick" until frame 120. True when the title changed.
bool refreshTitle(TitleState& state, const AppState& app, int frame);

namespace detail {
// The document back at its start values (tests); with it the unsaved question
// (resetUnsavedQuestion).
void resetProjectDocument();
// The unsaved question back at its start: none asked, no way out granted.
void resetUnsavedQuestion();
// How often the working state was captured into a record (captureProject,
// projectStateText): each writes the graph's text and builds the document.
std::uint64_t documentCaptures();
} // namespace detail

} // namespace twk::app
