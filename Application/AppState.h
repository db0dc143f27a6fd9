#pragma once
// The desktop program's one application state record: the scene being edited
// (a building description and the asset built from it, whose part list is
// what the user edits), the viewport renderer with its camera, the selection,
// the gizmo operation, the Texture panel's settings and the undo and redo
// history; and the scene-editing operations that the menus and panels call.
//
// Undo works on whole snapshots of the description (spec and part list), never
// on meshes: an edit pushes the snapshot taken at the start of its frame,
// changes the description, then rebuilds the meshes of the parts that changed.
// UI thread only.

#include "Application/ImageTextures.h"
#include "Application/ViewportRenderer.h"
#include "Application/Widgets/Gizmo.h"
#include "Application/Widgets/TaskState.h"
#include "core/Assembly.h"
#include "core/Building.h"
#include "core/Grading.h"
#include "core/Mesh.h"
#include "core/MeshValidation.h"
#include "core/TextureJob.h"
#include "online/AccountSession.h"
#include "online/UpdateCheck.h"

#include <glm/mat4x4.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <string>
#include <string_view>
#include <vector>

namespace twk::app {

inline constexpr std::size_t kFrameTimeHistory = 240;

// One texture-benchmark measurement: "CPU", "GPU <id>" or "Hybrid <id>", with
// " (ran <mode>)" when the job ran in another mode than asked.
struct BenchRow {
    std::string label;
    double ms = 0.0; // as the texture job reported it
};

// One undo entry: the scene description, copied deeply, and the scene revision it had.
struct SceneSnapshot {
    twk::BuildingSpec spec;
    std::vector<twk::ScenePart> parts;
    std::uint64_t revision = 0;
    std::size_t bytes = 0; // snapshotBytes, once the snapshot is in a history
};

// The most bytes the scene's undo and redo snapshots hold together (snapshotBytes): at
// 100,000 parts a snapshot is some 10 MB.
inline constexpr std::size_t kSceneHistoryBudget = std::size_t{256} << 20;

// About the bytes a snapshot holds in memory: its records and their strings. Linear in its parts.
std::size_t snapshotBytes(const SceneSnapshot& snapshot);

// What the Texture panel's task hands back: the job's outcome for the request
// it was given, with both images and their preview-sized copies when it
// succeeded.
struct PanelTextureJob {
    std::string preset;
    std::int32_t resolution = 0;
    twk::TextureResult result;
    twk::Image albedo; // ungraded
    twk::Image normal;
    twk::Image albedoSmall; // both at most 256 px a side
    twk::Image normalSmall;
};

struct AppState {
    ViewportRenderer renderer;
    twk::BuildingSpec spec; // the default building until a preset is applied
    // The part list (edited) and one mesh per part. Collision and LODs stay empty
    // here: an export assembles its own asset from the parts (twk::assembleAsset).
    twk::GeneratedAsset asset;
    std::vector<twk::ScenePart> builtParts; // what asset.meshes were made from, in order
    std::vector<twk::MeshCheck> meshChecks; // twk::checkMesh of each of asset.meshes
    std::uint64_t sceneGeneration = 0;      // grows with every rebuild: every change of the parts makes one
    glm::mat4 sceneTransform{1.0f};         // whole-scene transform for drawing and picking
    std::int32_t selection = -1;            // a part index; -1 for none
    bool wireframe = false;
    // Move, Rotate or Scale (the frame JSON shows its number: 7, 120, 896).
    twkui::gizmo::Operation gizmoOperation = twkui::gizmo::TRANSLATE;
    // Which state the scene (spec and parts) is in: every rebuild gives it a revision never used
    // before, and undo and redo bring back the one of the snapshot they restore, so that a
    // document saved at revision R is unchanged exactly while sceneRevision is R.
    std::uint64_t sceneRevision = 0;
    std::uint64_t sceneRevisions = 0;    // the last revision handed out
    std::string outputFolder;            // the Generator's and Export's folder field, whole
    std::uint64_t outputFolderEdits = 0; // grows with every change of outputFolder
    bool overwriteExisting = false;
    std::int32_t textureMaterial = 0; // index into twk::texturePresetNames
    std::int32_t textureResolution = 1024;
    twk::ComputeMode textureMode = twk::ComputeMode::Auto;
    std::int32_t textureSeed = 1; // never negative
    ImageTexture albedoPreview;
    ImageTexture normalPreview;
    std::string textureStatus;
    std::deque<float> frameTimesMs;       // oldest first, at most kFrameTimeHistory
    std::uint64_t frameTimesRecorded = 0; // every sample so far
    std::string validationText;           // "Valid mesh" or the count and the first finding

    // The Performance window's task: held from the start until the result is taken.
    twkui::TaskOwner benchmarkTasks{"Performance"};
    twkui::Task<std::vector<BenchRow>> benchmarkTask{benchmarkTasks};
    std::vector<BenchRow> benchmarkRows; // of the last finished run

    std::uint64_t undoLimit = 200;
    std::size_t undoBudget = kSceneHistoryBudget;         // bytes of both stacks
    std::deque<SceneSnapshot> undoStack;                  // newest last
    std::deque<SceneSnapshot> redoStack;                  // newest last
    SceneSnapshot previous;                               // the scene at the start of this frame
    std::uint64_t previousGeneration = ~std::uint64_t{0}; // sceneGeneration of previous.parts
    bool gizmoWasUsing = false;                           // a part drag was running in the previous frame

    // Program-wide companions, kept with the record.
    bool showingGraphResult = false; // the viewport shows meshes a tool panel handed in
    twk::Image albedoImage;          // the Texture panel's last albedo, ungraded
    twk::Image normalImage;          // and its normal map
    twk::Image albedoSmall;          // albedoImage at preview size, ungraded
    twk::GradingSettings textureGrading;
    // The Texture window's tasks: the job, and the PNG saves not taken yet,
    // oldest first, each yielding its console line. The saves read the images
    // above, so they end before those go; the shutdown takes them (logged).
    twkui::TaskOwner textureTasks;
    twkui::Task<PanelTextureJob> textureTask{textureTasks};
    twkui::TaskGroup<std::string> textureSaves{textureTasks};
    // The images a new job's replaced, freed on tasks (2 x 64 MiB at 4096 px cost a frame tens of ms).
    twkui::TaskGroup<int> textureReleases{textureTasks};

    // The account snapshot the frame loop refreshes and the update state, read
    // by the menu bar's right end.
    twk::AccountProfile accountProfile;
    bool accountSignedIn = false;
    bool accountRefreshRequested = true;
    double accountRefreshTime = 0.0;    // Dear ImGui time of the last refresh
    twk::UpdateStatus lastUpdateStatus; // level 0 until a check finished
    bool updateChecked = false;         // an update check finished since start

    AppState();
};

// The process-wide record (UI thread only).
AppState& appState();

// Appends one frame time, dropping the oldest beyond kFrameTimeHistory.
void recordFrameTime(AppState& state, float milliseconds);

// The frame loop's clock for the frame-time history. A frame's own work runs
// from the end of the loop's wait for input to the end of its swap, so the
// sleep between frames never counts. A still window draws no frame, so its
// plot gains no sample; a frame something asked for (a task's poll, a notice's
// end) is a frame like any other.
struct FrameClock {
    std::chrono::steady_clock::time_point workStart{};
};
// The wait for input ended at `now`.
void frameWorkStarted(FrameClock& clock, std::chrono::steady_clock::time_point now);
// The frame's work ended at `now`: its milliseconds go into the history
// (recordFrameTime).
void frameWorkEnded(AppState& state, const FrameClock& clock, std::chrono::steady_clock::time_point now);

// ---- Snapshots and undo ----

// The start-of-frame snapshot: previous := spec, the parts of asset and
// sceneRevision. The parts are copied only when a rebuild happened since the
// last copy.
void refreshPreviousSnapshot(AppState& state);
// Pushes previous onto the undo stack, empties the redo stack and keeps at most
// undoLimit entries and undoBudget bytes (the oldest go first).
void pushSceneUndo(AppState& state);
// Steps back (forward) one snapshot and logs "Undo" ("Redo"); an empty stack
// does nothing and logs nothing. The selection is kept while it still fits.
// Past undoBudget the oldest undo snapshots go, then the redo ones farthest away.
void undoSceneEdit(AppState& state);
void redoSceneEdit(AppState& state);
// The bytes the two stacks hold, as undoBudget counts them.
std::size_t sceneHistoryBytes(const AppState& state);
// spec, parts and sceneRevision := the snapshot's, after rebuildScene.
void restoreSnapshot(AppState& state, const SceneSnapshot& snapshot);

// ---- Rebuilding ----

// A new sceneRevision, then brings asset.meshes in line with the part list: the meshes of the parts that
// are bit for bit those they were made from are kept, the run of changed ones
// between is made again (twk::partGeometry), so one edit costs one part's mesh.
// Then shows the scene (showingGraphResult false; the renderer is given only the
// changed run while it shows the scene), validates the meshes as their merged
// mesh into validationText (from meshChecks) and drops a selection beyond the
// parts.
void rebuildScene(AppState& state);
// The same after an edit that replaced the parts [first, first + removed) of
// the last rebuild by those from `first` on (as many as the count changed by,
// plus `removed`): the parts are not compared, so the edit costs what it
// changed. A run that does not fit the part counts is found as above.
void rebuildScene(AppState& state, std::size_t first, std::size_t removed);

// A part list's meshes with what showing and checking them takes, made off the
// UI thread (the task that opens a project), so that taking them costs a frame
// little more than handing the buffers to GL.
struct PreparedScene {
    std::vector<twk::ScenePart> parts;
    std::vector<twk::Mesh> meshes;      // twk::partGeometry of each part
    std::vector<twk::MeshCheck> checks; // twk::checkMesh of each mesh
    MeshUpload upload;                  // prepareMeshUpload of the meshes
};
// Hands over a scene made elsewhere: the meshes, their checks and the
// renderer's buffers. The next rebuildScene keeps the meshes whose parts it
// still finds. The part list itself is not changed.
void adoptPartMeshes(AppState& state, PreparedScene scene);
// parts := the spec's part list, no selection, rebuild; the camera frames the
// result when it has positions. Logs "Generated <preset> (<n> triangles)".
void regenerateBuilding(AppState& state);
// A building preset, equipment kind or "empty": spec := its preset description,
// then regenerateBuilding. Any other name changes and logs nothing. No undo.
void applyPreset(AppState& state, std::string_view name);

// ---- Editing (each pushes undo first) ----

// The selected part's index: selection while the scene (not a graph result)
// is shown and the index is valid; else -1.
int selectedPart(const AppState& state);

// Appends a "door", "window", "cylinder", "sphere", "cone" or (any other
// kind) "box" part, selects it and logs "Added <kind>".
void addScenePart(AppState& state, std::string_view kind);
// Removes the selected part ("Deleted <name>"); nothing without a selection.
void deleteSelection(AppState& state);
// Appends a copy of the selected part moved by 1.2 times its longer horizontal
// side (ties: along x), selects it ("Duplicated <name>"); nothing without one.
void duplicateSelection(AppState& state);

} // namespace twk::app
