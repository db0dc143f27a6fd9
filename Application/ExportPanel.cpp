/*
 * Draws the Export window and hands its slow work to tasks: the engine export, the GIANTS .i3d
 * build, the XML check, staging into a mod folder and the search for the FS25 tools. A button
 * copies what its task needs out of the app and panel state, and the task works on those copies.
 * While the window is open, a frame first collects ended tasks in pollExportTasks, then draws from
 * the updated state, and asks for another frame soon while work goes on. A single
 * ExportPanelState, created on first use, holds choices, tasks and results.
 */
#include "Application/ExportPanel.h"
#include "Application/Widgets/TaskState.h"

#include "Application/BuildSettings.h"
#include "Application/ConsoleLog.h"
#include "Application/GeneratorPanel.h"
#include "Application/NativeDialogs.h"
#include "Application/Panels.h"
#include "Application/Widgets/Dock.h"
#include "Application/Widgets/FitText.h"
#include "Application/Widgets/ImGuiCompat.h"
#include "Application/Widgets/Redraw.h"
#include "Application/Widgets/SmallWidgets.h"
#include "core/TextUtil.h"
#include "export/EngineExport.h"
#include "export/EngineProfiles.h"
#include "export/Fs25Environment.h"
#include "export/I3dBuild.h"
#include "export/ModStaging.h"
#include "online/OptionalComponents.h"
#include "platform/Shell.h"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <utility>

namespace twk::app {

namespace {

namespace dock = twkui::dock;
namespace fs = std::filesystem;

// Passed to buildI3dWithBlender as its limit: 300 s, so five minutes for one Blender run.
constexpr std::int32_t kI3dTimeoutSeconds = 300;
constexpr float kTextureSizeWidth = 90.0f; // the "px" field
constexpr float kScaleWidth = 120.0f;
// How soon a window whose spinner is not drawn looks at its tasks again.
constexpr double kPollSeconds = 0.05;

const ImVec4 kErrorColour(1.0f, 0.42f, 0.42f, 1.0f);

// Counts the tool searches started, not the requests: one folded into a running search adds
// nothing until its repeat starts. Read through detail::fs25DetectionCount.
std::atomic<int> fs25Detections{0};
const ImVec4 kWarningColour(1.0f, 0.69f, 0.125f, 1.0f);
const ImVec4 kInfoColour(0.541f, 0.580f, 0.639f, 1.0f);

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
// That matters because fs25Section calls this while drawing, often for files that do not exist
// yet.
bool isFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The one source of the asset's name for both the export request and the FS25 paths. If the two
// derived it separately, the section could look for a .glb under another name than the export was
// given.
std::string assetName(const AppState& app) { return exportAssetName(app.outputFolder.data(), app.spec.preset); }

// Writes the clamped index back, so code that reads engineIndex afterwards agrees with the profile
// returned. Needs at least one profile: with none, the upper bound of the clamp would be -1.
const twk::EngineProfile& selectedProfile(ExportPanelState& s) {
    const std::vector<twk::EngineProfile>& profiles = twk::engineProfiles();
    s.engineIndex = std::clamp(s.engineIndex, 0, static_cast<std::int32_t>(profiles.size()) - 1);
    return profiles[static_cast<std::size_t>(s.engineIndex)];
}

void engineCombo(ExportPanelState& s, bool labelAbove) {
    const std::vector<twk::EngineProfile>& profiles = twk::engineProfiles();
    // EndCombo may only be called when BeginCombo returned true, hence the early return while the
    // list is closed.
    if (!ImGui::BeginCombo(twkui::rowLabel("Engine", labelAbove).c_str(), selectedProfile(s).name.c_str())) return;
    for (std::size_t i = 0; i < profiles.size(); ++i)
        if (ImGui::Selectable(profiles[i].name.c_str(), static_cast<std::size_t>(s.engineIndex) == i)) {
            s.engineIndex = static_cast<std::int32_t>(i);
            // The old index belongs to the previous engine's list. For a different engine,
            // settleFormat replaces this 0 with the default format later in the same frame.
            s.formatIndex = 0;
        }
    ImGui::EndCombo();
}

// Every change of engine (and the first frame) selects the engine's default format.
void settleFormat(ExportPanelState& s, const twk::EngineProfile& p) {
    // Compares ids rather than watching the combo, so the first frame and an index changed
    // elsewhere are caught too. A format the user picked stays as long as the id does.
    if (p.id != s.lastEngineId) {
        s.lastEngineId = p.id;
        const auto at = std::find(p.formats.begin(), p.formats.end(), p.defaultFormat);
        // With formats "glb", "obj", "fbx" and the default "fbx", the index becomes 2. A default
        // that is not in the list falls back to entry 0.
        s.formatIndex = at == p.formats.end() ? 0 : static_cast<std::int32_t>(at - p.formats.begin());
    }
    // Keeps the index valid for formatCombo, which uses it unchecked. The profile must list at
    // least one format.
    s.formatIndex = std::clamp(s.formatIndex, 0, static_cast<std::int32_t>(p.formats.size()) - 1);
}

void formatCombo(ExportPanelState& s, const twk::EngineProfile& p, bool labelAbove) {
    if (!ImGui::BeginCombo(twkui::rowLabel("Format", labelAbove).c_str(),
                           p.formats[static_cast<std::size_t>(s.formatIndex)].c_str()))
        return;
    // FBX needs the "blender" component, so without it that entry is greyed out and carries the
    // component's hint. Only picking is blocked here: an "fbx" already selected, for instance as
    // the default, stays selected.
    const bool blender = twk::isComponentAvailable("blender");
    for (std::size_t i = 0; i < p.formats.size(); ++i) {
        const bool fbx = p.formats[i] == "fbx";
        ImGui::BeginDisabled(fbx && !blender);
        if (ImGui::Selectable(p.formats[i].c_str(), static_cast<std::size_t>(s.formatIndex) == i))
            s.formatIndex = static_cast<std::int32_t>(i);
        ImGui::EndDisabled();
        if (fbx && !blender) twkui::itemTooltip(twk::componentHint("blender").c_str());
    }
    ImGui::EndCombo();
}

// On the same line as the last item when a button labelled `label` still fits
// there; a narrow panel starts a new line, so the button is never cut off.
void sameLineFor(const char* label) { twkui::sameLineIfFits(twkui::buttonWidth(label)); }

// A check box's width on its line.
float checkboxWidth(const char* label) {
    // The square box is one frame height wide, followed by the inner spacing and the label. With
    // 20, 4 and 50 pixels that gives 74. The `true` leaves out whatever follows "##" in the label,
    // as it is not drawn.
    return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(label, nullptr, true).x;
}

// The label of a field of a fixed width, narrower when the room beside its
// label is smaller, or with its label above; pop with ImGui::PopItemWidth.
std::string pushFixedWidthField(const char* label, float width) {
    const bool above = twkui::pushItemWidthForLabels({label});
    // Applies to the next item only, so the caller has to draw the field straight away. A wish of
    // 90 with room for 60 gives 60. The width pushed above stays on the stack until the caller
    // pops it.
    ImGui::SetNextItemWidth(std::min(width, ImGui::CalcItemWidth()));
    return twkui::rowLabel(label, above);
}

void startExport(const AppState& app, ExportPanelState& s) {
    twk::ExportRequest request = exportRequestFor(app, s);
    // Remembered for the log line at the end, as the output folder field can be edited while the
    // export runs.
    s.exportFolder = app.outputFolder.data();
    s.exportTask.start(
        [parts = app.asset.parts, request, cancel = s.exportTask.flag()]() mutable {
            // The flag goes into the task's own copy of the request, which is why the lambda is
            // mutable. It lets the export notice that the task has been told to stop.
            request.cancel = cancel;
            // The scene keeps no collision or LODs: the export assembles its whole asset here.
            return twk::exportForEngine(twk::assembleAsset(parts), request);
        },
        [](const std::string& error) {
            // An error of the task itself becomes an ordinary result, so pollExportTasks and the
            // "Last export" lines need no second path for it.
            twk::ExportResult failed;
            failed.error = error;
            return failed;
        });
}

void startI3dBuild(const AppState& app, ExportPanelState& s, const Fs25Paths& paths) {
    // The task's result is a string in which empty means success; pollExportTasks reads it that
    // way.
    s.i3dTask.start(
        [model = paths.model.string(), i3d = paths.i3d.string(), overwrite = app.overwriteExisting,
         cancel = s.i3dTask.flag()] {
            std::string error;
            if (twk::buildI3dWithBlender(model, i3d, overwrite, kI3dTimeoutSeconds, error, nullptr, cancel))
                return std::string();
            // A failure without a reason gets a text of its own, since an empty string would be
            // reported as a finished build.
            return error.empty() ? std::string("Blender did not build the .i3d") : error;
        },
        [](const std::string& error) { return error; });
}

// Looks for the game and the GIANTS tools again (the add-on search walks Blender's
// folders, which may hold thousands): on a task, one at a time.
void refreshFs25Tools(ExportPanelState& s) {
    if (s.detectTask.held()) {
        // Requests made during a search are merged: three of them still lead to one repeat, which
        // pollExportTasks starts once it has taken the current result. The repeat is needed
        // because the running search may have passed the place that changed.
        s.detectAgain = true;
        return;
    }
    ++fs25Detections;
    s.detectTask.start([cancel = s.detectTask.flag()] { return twk::detectFs25Environment(cancel); },
                       [](const std::string& error) {
                           logLine("FS25 tools: " + error);
                           return twk::Fs25Environment();
                       });
}

// The section's first frame after frames without it, or a new output folder or kind.
void refreshFs25ToolsWhenDue(const AppState& app, ExportPanelState& s) {
    const int frame = ImGui::GetFrameCount();
    // The section counts as opened unless it was also drawn in the frame before. Last drawn in
    // frame 41, it is still open in frame 42, but in frame 50 it counts as opened again, because
    // 41 is not 49.
    const bool opened = s.sectionFrame != frame - 1;
    s.sectionFrame = frame;
    if (!opened && s.detectedFolder == app.outputFolder.data() && s.detectedKind == s.fs25Kind) return;
    // Recorded before the search starts, so the next frame sees no change and does not ask again.
    s.detectedFolder = app.outputFolder.data();
    s.detectedKind = s.fs25Kind;
    refreshFs25Tools(s);
}

void overwritePopup(const AppState& app, ExportPanelState& s, const std::string& itemFolder) {
    // The question is raised by pollExportTasks but opened here, because Dear ImGui ties a popup's
    // id to the window that opens it: OpenPopup and BeginPopupModal must run in the same id scope.
    // Clearing the flag keeps it from opening anew in the next frame.
    if (s.askOverwrite) {
        ImGui::OpenPopup("Overwrite files?");
        s.askOverwrite = false;
    }
    if (!ImGui::BeginPopupModal("Overwrite files?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextWrapped("Files for '%s' already exist in the mod folder. Replace them?",
                       twk::terminalSafe(itemFolder).c_str());
    if (ImGui::Button("Replace")) {
        // Stages again from the panel's current fields, this time with overwriting allowed, so a
        // file conflict cannot lead back to this question.
        stageFs25Item(app, s, true);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void fs25Section(AppState& app, ExportPanelState& s) {
    twkui::separatorText("FS25 package");
    refreshFs25ToolsWhenDue(app, s);
    // A reference into the panel state. It stays steady while the section draws, as only
    // pollExportTasks replaces the environment, and that runs before the window's contents.
    const twk::Fs25Environment& env = s.environment;
    // The kind's names need the room of the longer labels below.
    const bool kindAbove = twkui::pushItemWidthForLabels({"Kind"});
    ImGui::Combo(twkui::rowLabel("Kind", kindAbove).c_str(), &s.fs25Kind,
                 "Placeable (building)\0Trailer (utility template)\0");
    ImGui::PopItemWidth();
    const bool above = twkui::pushItemWidthForLabels({"Store name", "Price"});
    ImGui::InputText(twkui::rowLabel("Store name", above).c_str(), s.storeName.data(), s.storeName.size());
    ImGui::InputInt(twkui::rowLabel("Price", above).c_str(), &s.price, 0, 0);
    ImGui::PopItemWidth();
    if (s.environmentKnown)
        twkui::textDisabledWrapped(
            std::string("FS25 ") +
            (env.gameDir.empty() ? std::string("not found") : twk::terminalSafe(env.gameVersion)) +
            " | GIANTS Editor: " + (env.giantsEditor.empty() ? "no" : "yes") +
            " | Blender I3D exporter: " + (env.blenderExporter.empty() ? "no" : "yes"));
    else
        twkui::textDisabledWrapped("Looking for FS25 and the GIANTS tools...");

    // Worked out anew in each drawn frame, so the buttons below follow the output folder, asset
    // name and kind at once.
    const Fs25Paths paths = fs25PathsFor(app.outputFolder.data(), assetName(app), s.fs25Kind);
    const bool building = i3dBuildRunning(s);
    const bool blender = twk::isComponentAvailable("blender");
    const bool exporter = twk::isComponentAvailable("giants-exporter");
    // The build converts the exported .glb, so the button waits for that file as well as for
    // Blender and the GIANTS exporter.
    ImGui::BeginDisabled(building || !blender || !exporter || !isFile(paths.model));
    if (twkui::buttonWrapped(building ? "Building .i3d..." : "Build .i3d with GIANTS exporter") && !building) {
        startI3dBuild(app, s, paths);
        refreshFs25Tools(s);
    }
    ImGui::EndDisabled();
    if (!blender || !exporter) twkui::itemTooltip(twk::componentHint(!blender ? "blender" : "giants-exporter").c_str());

    const bool haveXml = isFile(paths.itemXml);
    const bool stepRunning = fs25StepRunning(s);
    const bool checking = s.checkTask.running();
    sameLineFor("Check XML + i3d");
    // The check is given a copy of the environment, so it has to wait until the first search has
    // delivered one.
    ImGui::BeginDisabled(!haveXml || stepRunning || !s.environmentKnown);
    if (twkui::buttonWrapped("Check XML + i3d")) startFs25Check(app, s, env);
    ImGui::EndDisabled();
    if (checking) {
        twkui::sameLineIfFits(16.0f);
        twkui::spinner("checkspin", 8.0f, 2.5f, 0);
    }

    folderField("Mod folder", s.modFolder, "...##modfolder", "Choose the mod folder");
    ImGui::BeginDisabled(!haveXml || stepRunning);
    // The first attempt never replaces files. If some exist, the task fails with wouldOverwrite
    // and the popup below asks.
    if (twkui::buttonWrapped("Stage into mod")) stageFs25Item(app, s, false);
    ImGui::EndDisabled();
    // A step that runs and is not the check must be the staging, so the spinner appears beside the
    // button that started it.
    if (stepRunning && !checking) {
        twkui::sameLineIfFits(16.0f);
        twkui::spinner("stagespin", 8.0f, 2.5f, 0);
    }
    overwritePopup(app, s, paths.itemFolder);

    if (!s.fs25Status.empty()) ImGui::TextWrapped("%s", s.fs25Status.c_str());
    twkui::textDisabledWrapped(
        "An .i3d is only written by the GIANTS exporter; see FS25_NEXT_STEPS.txt in the output folder.");
}

void lastResult(const ExportPanelState& s) {
    const twk::ExportResult& r = s.lastResult;
    twkui::separatorText(r.ok ? "Last export: OK" : "Last export: FAILED");
    // The reason and the names on one line each, whole in a tooltip when cut.
    if (!r.ok) twkui::textOneLine(r.error, &kErrorColour);
    const ImVec4 disabled = ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
    for (const fs::path& file : r.files) twkui::textOneLine(file.filename().string(), &disabled);
    for (const twk::ExportIssue& issue : r.issues) {
        // Severity 2 and above is drawn as an error, 1 as a warning and anything lower as
        // information.
        const ImVec4& colour = issue.severity >= 2 ? kErrorColour : issue.severity == 1 ? kWarningColour : kInfoColour;
        twkui::textColouredWrapped(colour, twk::terminalSafe(issue.text));
    }
}

std::string joined(const std::vector<std::string>& texts, const char* separator) {
    std::string out;
    // The separator goes before a text once there is output: "A" and "B" with "; " give "A; B",
    // with none at the end.
    for (const std::string& t : texts) out += (out.empty() ? "" : separator) + t;
    return out;
}

void conventions(const twk::EngineProfile& p) {
    if (!twkui::collapsingHeaderWrapped("Conventions for this engine")) return;
    ImGui::TextWrapped("Axes: %s-up, %s-handed. Unit: %s.", p.upAxis.c_str(), p.handedness.c_str(), p.unit.c_str());
    ImGui::TextWrapped("Scale: %s", p.scale.c_str());
    ImGui::TextWrapped("Collision: %s", p.collision.c_str());
    ImGui::TextWrapped("LODs: %s", p.lods.c_str());
    ImGui::TextWrapped("Materials: %s", p.materials.c_str());
    if (!p.needs.empty()) ImGui::TextWrapped("Needs: %s", joined(p.needs, "; ").c_str());
    ImGui::TextWrapped("Import: %s", p.importNotes.c_str());
}

void exportBody(AppState& app, ExportPanelState& s) {
    const bool above = twkui::pushItemWidthForLabels({"Engine", "Format"});
    engineCombo(s, above);
    const twk::EngineProfile& p = selectedProfile(s);
    // Must come between the two combos: the engine may just have changed, and formatCombo indexes
    // the new profile's formats with whatever formatIndex holds.
    settleFormat(s, p);
    formatCombo(s, p, above);
    ImGui::PopItemWidth();

    folderField("Output folder", app.outputFolder, "...##outdir", "Choose the output folder", &app.outputFolderEdits);
    twkui::checkboxWrapped("Overwrite existing", &app.overwriteExisting);
    twkui::checkboxWrapped("Generate textures", &s.generateTextures);
    if (s.generateTextures) {
        twkui::sameLineIfFits(kTextureSizeWidth + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize("px").x);
        ImGui::InputInt(pushFixedWidthField("px", kTextureSizeWidth).c_str(), &s.textureSize, 0, 0);
        ImGui::PopItemWidth();
    }
    twkui::checkboxWrapped("LODs", &s.lods);
    twkui::sameLineIfFits(checkboxWidth("Collision"));
    twkui::checkboxWrapped("Collision", &s.collision);
    // The range steers dragging only: a typed value reaches the export, which refuses it.
    ImGui::DragFloat(pushFixedWidthField("Scale", kScaleWidth).c_str(), &s.scale, 0.01f, 0.001f, 1000.0f, "%.3f");
    ImGui::PopItemWidth();

    const bool running = exportRunning(s);
    ImGui::BeginDisabled(running);
    if (twkui::buttonWrapped(running ? "Exporting..." : "Export") && !running) startExport(app, s);
    ImGui::EndDisabled();
    if (running) {
        twkui::sameLineIfFits(16.0f);
        twkui::spinner("expspin", 8.0f, 2.5f, 0);
    }
    sameLineFor("Open folder");
    // An empty folder would only make the opener print its usage.
    if (twkui::buttonWrapped("Open folder") && app.outputFolder[0] != '\0')
        twk::platform::openPath(app.outputFolder.data());

    // Drawn for this engine only. Switching to another engine and back therefore counts as opening
    // the section and starts a new tool search.
    if (p.id == "fs25") fs25Section(app, s);
    if (s.hasLastResult) lastResult(s);
    conventions(p);
}

} // namespace

// ---- State ----

ExportPanelState::ExportPanelState() : modFolder(defaultModFolder()) {}

namespace {
std::unique_ptr<ExportPanelState>& statePointer() {
    // Built on first use, which is also when the default mod folder is looked up. Returned as a
    // reference to the pointer so that resetExportPanel can replace the state.
    static std::unique_ptr<ExportPanelState> state = std::make_unique<ExportPanelState>();
    return state;
}
} // namespace

ExportPanelState& exportPanelState() { return *statePointer(); }

// ---- Panel ----

void exportPanel(AppState& app) {
    bool& open = panelVisibility().panel(Panel::Export);
    if (!open) return;
    ExportPanelState& s = exportPanelState();
    // Runs only while the window is open; results that end while it is hidden stay in their tasks
    // until it shows again.
    pollExportTasks(s);
    if (dock::begin("Export", &open)) exportBody(app, s);
    // Called whether or not begin returned true; only the contents depend on its result.
    dock::end();
    // Limits the typed size after the fields are drawn: 8 becomes 16 and 5000 becomes 4096.
    s.textureSize = std::clamp(s.textureSize, 16, 4096);
    // The frame loop sleeps without input, so a task's end would go unseen. The search is tested
    // with held() because its result and a waiting repeat both depend on another poll.
    if (exportRunning(s) || i3dBuildRunning(s) || fs25StepRunning(s) || s.detectTask.held())
        twkui::redraw::drawWithin(kPollSeconds);
}

void pollExportTasks(ExportPanelState& s, bool wait) {
    // With `wait`, a held task is taken even if it has not ended; without it, only ended tasks are
    // taken, so a frame is not held up.
    if (s.detectTask.held() && (wait || s.detectTask.ended())) {
        s.environment = s.detectTask.take();
        s.environmentKnown = true;
        // The exchange clears the request in either case, but a waiting caller starts no new
        // search, as that would leave a task behind after the call.
        if (std::exchange(s.detectAgain, false) && !wait) refreshFs25Tools(s);
    }
    if (s.i3dTask.held() && (wait || s.i3dTask.ended())) {
        const std::string error = s.i3dTask.take();
        s.fs25Status = error.empty() ? std::string("GIANTS export finished: .i3d written")
                                     : "GIANTS export failed: " + twk::terminalSafe(error);
        logLine(s.fs25Status);
    }
    if (s.checkTask.held() && (wait || s.checkTask.ended())) {
        s.fs25Status = s.checkTask.take();
        logLine(s.fs25Status);
    }
    if (s.stageTask.held() && (wait || s.stageTask.ended())) {
        const Fs25Staging r = s.stageTask.take();
        // Three outcomes: staged, files in the way on a first attempt, and any other failure. The
        // second sets no status text and lets overwritePopup ask instead.
        if (r.ok)
            s.fs25Status = "Staged " + twk::terminalSafe(r.itemFolder) + " into " + twk::terminalSafe(r.modFolder) +
                           (r.overwrite ? " (replaced)" : "");
        else if (!r.overwrite && r.failure == twk::StageFailure::wouldOverwrite)
            s.askOverwrite = true;
        else
            s.fs25Status = "Stage failed: " + twk::terminalSafe(r.error);
    }
    if (s.exportTask.held() && (wait || s.exportTask.ended())) {
        s.lastResult = s.exportTask.take();
        s.hasLastResult = true;
        const twk::ExportResult& r = s.lastResult;
        if (r.ok)
            logLine("Exported " + r.format + " (" + std::to_string(r.files.size()) + " files) to " +
                    twk::terminalSafe(s.exportFolder));
        else
            logLine("Export failed: " + twk::terminalSafe(r.error));
    }
}

bool exportRunning(const ExportPanelState& s) { return s.exportTask.running(); }

bool i3dBuildRunning(const ExportPanelState& s) { return s.i3dTask.running(); }

// The check and the staging exclude each other, since both start functions return early on this.
// The .i3d build is not part of it.
bool fs25StepRunning(const ExportPanelState& s) { return s.checkTask.running() || s.stageTask.running(); }

void abandonExportTasks(ExportPanelState& s) {
    // The tasks are listed by hand, so a task added to the panel state needs its own line here.
    s.exportTask.drop();
    s.i3dTask.drop();
    s.checkTask.drop();
    s.stageTask.drop();
    s.detectTask.drop();
}

// ---- What the window works on ----

twk::ExportRequest exportRequestFor(const AppState& app, const ExportPanelState& s) {
    const std::vector<twk::EngineProfile>& profiles = twk::engineProfiles();
    // Clamps copies of the indices, as the state is const here and may not have been drawn yet.
    // The other choices pass through as they stand, including a scale outside the drag range.
    const twk::EngineProfile& p = profiles[static_cast<std::size_t>(
        std::clamp(s.engineIndex, 0, static_cast<std::int32_t>(profiles.size()) - 1))];
    twk::ExportRequest r;
    r.engine = p.id;
    r.format = p.formats[static_cast<std::size_t>(
        std::clamp(s.formatIndex, 0, static_cast<std::int32_t>(p.formats.size()) - 1))];
    r.outputDir = std::string(app.outputFolder.data());
    r.name = assetName(app);
    r.overwrite = app.overwriteExisting;
    r.textures = s.generateTextures;
    r.textureResolution = s.textureSize;
    r.lods = s.lods;
    r.collision = s.collision;
    r.scale = s.scale;
    r.kind = s.fs25Kind == 1 ? "trailer" : "placeable";
    r.title = s.storeName.data();
    r.price = s.price;
    return r;
}

Fs25Paths fs25PathsFor(std::string_view outputFolder, const std::string& name, std::int32_t kind) {
    Fs25Paths p;
    // For "out", "barn" and kind 0 the item folder is "placeables/barn", the XML
    // out/placeables/barn/barn.xml and the .i3d sits beside it, while the model is out/barn.glb.
    // Kind 1 uses "vehicles/"; any other value counts as a placeable.
    p.itemFolder = (kind == 1 ? "vehicles/" : "placeables/") + name;
    const fs::path out{std::string(outputFolder)};
    p.itemXml = out / p.itemFolder / (name + ".xml");
    p.model = out / (name + ".glb");
    p.i3d = out / p.itemFolder / (name + ".i3d");
    return p;
}

std::string fs25CheckText(const twk::Fs25CheckReport& report) {
    // The verdict comes first, then one indented line per entry: information, warnings, errors.
    // One warning "w" in a passed check gives "Check OK", then "  warning: w".
    std::string text = report.ok ? "Check OK" : "Check FAILED";
    for (const std::string& t : report.info) text += "\n  " + twk::terminalSafe(t);
    for (const std::string& t : report.warnings) text += "\n  warning: " + twk::terminalSafe(t);
    for (const std::string& t : report.errors) text += "\n  ERROR: " + twk::terminalSafe(t);
    return text;
}

void startFs25Check(const AppState& app, ExportPanelState& s, const twk::Fs25Environment& environment) {
    if (fs25StepRunning(s)) return;
    const Fs25Paths paths = fs25PathsFor(app.outputFolder.data(), assetName(app), s.fs25Kind);
    s.checkTask.start(
        [xml = paths.itemXml, root = std::string(app.outputFolder.data()), environment, cancel = s.checkTask.flag()] {
            return fs25CheckText(twk::checkFs25Xml(xml, root, environment, cancel));
        },
        [](const std::string& error) {
            twk::Fs25CheckReport failed;
            failed.addError(error);
            return fs25CheckText(failed);
        });
}

void stageFs25Item(const AppState& app, ExportPanelState& s, bool overwrite) {
    if (fs25StepRunning(s)) return;
    Fs25Staging staging;
    staging.itemFolder = fs25PathsFor(app.outputFolder.data(), assetName(app), s.fs25Kind).itemFolder;
    staging.modFolder = s.modFolder.data();
    staging.overwrite = overwrite;
    s.stageTask.start(
        [staging, out = std::string(app.outputFolder.data()), cancel = s.stageTask.flag()]() mutable {
            // Fills in the task's own copy, so the result also carries the folders and overwrite
            // choice it was started with. pollExportTasks relies on them for its message and for
            // deciding whether to ask.
            staging.ok = twk::stageIntoModFolder(out, staging.itemFolder, staging.modFolder, staging.overwrite,
                                                 staging.error, cancel, &staging.failure);
            return staging;
        },
        [staging](const std::string& error) {
            Fs25Staging failed = staging;
            failed.error = error;
            return failed;
        });
}

void detail::resetExportPanel() {
    std::unique_ptr<ExportPanelState>& state = statePointer();
    // Tasks are stopped before their state goes away. The old state is then destroyed before the
    // new one is built, and references from exportPanelState() taken earlier are no longer valid.
    state->tasks.stop();
    state.reset();
    state = std::make_unique<ExportPanelState>();
}

int detail::fs25DetectionCount() { return fs25Detections.load(); }

} // namespace twk::app
