#pragma once
// The "Export" side panel: an engine profile, a file format, the output folder
// and the export's options; "Export" runs twk::exportForEngine on a task over
// a copy of the scene and the filled request, and the window shows the last
// result with its files and coloured issues, and the engine's conventions.
// For Farming Simulator 25 the "FS25 package" section sets the store fields,
// reports the installed tools, builds the .i3d through Blender on a second
// task, checks the item XML and stages the item into a mod folder (asking
// "Overwrite files?" before it replaces anything).
//
// The export, the .i3d build, the check, the staging and the search for the
// FS25 tools each run on a task that owns copies of what it works on and
// touches neither GL nor program state; the window polls them without waiting
// while its flag is set. One check or staging runs at a time: both buttons are
// disabled, with a spinner, while one runs. Quitting stops every one of them
// at its next step (an .i3d build's or an .fbx export's Blender through the
// worker runner's cancel). The window's choices live for the run. UI thread
// only.

#include "Application/AppState.h"
#include "Application/Widgets/TaskState.h"

#include "export/ExportRequest.h"
#include "export/Fs25Check.h"
#include "export/Fs25Environment.h"
#include "export/ModStaging.h"

#include <array>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>

namespace twk::app {

// ---- State ----

// What a staging of the FS25 item hands back.
struct Fs25Staging {
    std::string itemFolder;
    std::string modFolder;
    bool overwrite = false;
    bool ok = false;
    std::string error; // when not ok
    twk::StageFailure failure = twk::StageFailure::none;
};

struct ExportPanelState {
    // The window's tasks, each with its own stop request, set by the shutdown.
    twkui::TaskOwner tasks{"Export"};
    std::int32_t engineIndex = 0; // row of twk::engineProfiles
    std::int32_t formatIndex = 0; // entry of that profile's formats
    std::string lastEngineId;     // profile for which formatIndex was last set to its default
    bool generateTextures = false;
    std::int32_t textureSize = 512; // kept within 16..4096
    bool lods = true;
    bool collision = true;
    float scale = 1.0f;
    twkui::Task<twk::ExportResult> exportTask{tasks};
    std::string exportFolder; // the output folder of the running export
    twk::ExportResult lastResult;
    bool hasLastResult = false;

    // The FS25 package section.
    std::int32_t fs25Kind = 0;        // 0 placeable (building), 1 trailer
    std::array<char, 96> storeName{}; // zero-terminated
    std::int32_t price = 10000;
    std::string modFolder;                     // the field, whole; the defaultModFolder setting at start
    twkui::Task<std::string> i3dTask{tasks};   // empty text: the .i3d was written; else why not
    twkui::Task<std::string> checkTask{tasks}; // the check's text
    twkui::Task<Fs25Staging> stageTask{tasks};
    std::string fs25Status;
    bool askOverwrite = false;
    // The tools line: found on a task when the section opens, when the output
    // folder or the kind changes and on the build button, never every frame.
    twkui::Task<twk::Fs25Environment> detectTask{tasks};
    twk::Fs25Environment environment; // the last one found
    bool environmentKnown = false;
    bool detectAgain = false;   // a refresh was asked for while one ran
    int sectionFrame = -2;      // the Dear ImGui frame the section was last drawn in
    std::string detectedFolder; // the output folder and kind of the last refresh
    std::int32_t detectedKind = -1;

    ExportPanelState();
    ExportPanelState(const ExportPanelState&) = delete;
    ExportPanelState& operator=(const ExportPanelState&) = delete;
};

// The window's state (process-wide, UI thread only).
ExportPanelState& exportPanelState();

// ---- Panel ----

// The window "Export" (nothing while its panel flag is off): polls the .i3d and
// export tasks, then draws.
void exportPanel(AppState& app);

// Takes a finished .i3d build, check, staging and export without waiting;
// `wait` waits for running ones first (tests). The .i3d build, the check and
// the export are logged; a staging only sets fs25Status or askOverwrite.
void pollExportTasks(ExportPanelState& state, bool wait = false);

// True while the task has not ended.
bool exportRunning(const ExportPanelState& state);
bool i3dBuildRunning(const ExportPanelState& state);
// True while a check or a staging has not ended.
bool fs25StepRunning(const ExportPanelState& state);

// The state's owner asks every task to stop at the shutdown (the export, the
// .i3d build's Blender through the worker runner's cancel, the check, the
// staging, the tools search); each ends with "cancelled" and leaves no file
// behind.

// Waits for every task and drops their results.
void abandonExportTasks(ExportPanelState& state);

// ---- What the window works on ----

// The request "Export" fills: the selected profile and format, the output
// folder, its last component as the name (the preset name when that is
// empty), the options, and the FS25 kind, title and price.
twk::ExportRequest exportRequestFor(const AppState& app, const ExportPanelState& state);

// Where an FS25 export of the asset lies, from the output folder.
struct Fs25Paths {
    std::string itemFolder;        // "placeables/NAME" or "vehicles/NAME" (trailer)
    std::filesystem::path itemXml; // OUT/ITEM/NAME.xml
    std::filesystem::path model;   // OUT/NAME.glb
    std::filesystem::path i3d;     // OUT/ITEM/NAME.i3d
};
Fs25Paths fs25PathsFor(std::string_view outputFolder, const std::string& name, std::int32_t kind);

// "Check OK" or "Check FAILED", then "\n  " + each info text, "\n  warning: " +
// each warning and "\n  ERROR: " + each error, every finding made safe to show.
std::string fs25CheckText(const twk::Fs25CheckReport& report);

// Starts the check of the item XML and its .i3d, as "Check XML + i3d" does:
// once taken, fs25Status is fs25CheckText of the report, and it is logged as
// one console entry.
void startFs25Check(const AppState& app, ExportPanelState& state, const twk::Fs25Environment& environment);

// Starts the staging of the item into the mod folder as "Stage into mod"
// (overwrite false) and "Replace" (true) do: once taken, fs25Status is
// "Staged ITEM into MOD" (+ " (replaced)") or "Stage failed: " + error,
// except that a refusal to replace files without overwrite sets askOverwrite
// instead. Nothing starts while a check or staging runs.
void stageFs25Item(const AppState& app, ExportPanelState& state, bool overwrite);

namespace detail {
// Every field back at its start value (tests); waits for running tasks.
void resetExportPanel();
// How often the FS25 section has started looking for the game and the GIANTS tools.
int fs25DetectionCount();
} // namespace detail

} // namespace twk::app
