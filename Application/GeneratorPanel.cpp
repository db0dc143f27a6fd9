/*
 * Edits the scene's building description and writes the asset to disk in the background. Each
 * frame generatorPanel first collects an ended export, then draws the body if the window is open.
 * The controls change app.spec directly, and one regeneration at the end of the controls covers
 * all that moved in the frame. The export buttons hand copies of the parts and settings to a
 * single task, so the scene can be edited while it writes. That task reports through the console
 * alone.
 */
#include "Application/GeneratorPanel.h"

#include "Application/ConsoleLog.h"
#include "Application/NativeDialogs.h"
#include "Application/Panels.h"
#include "Application/Widgets/Dock.h"
#include "Application/Widgets/FitText.h"
#include "Application/Widgets/ImGuiCompat.h"
#include "Application/Widgets/Redraw.h"
#include "Application/Widgets/TaskState.h"
#include "core/Building.h"
#include "core/Equipment.h"
#include "core/TextUtil.h"
#include "export/Fs25Stage.h"
#include "io/ObjWriter.h"

#include <imgui.h>

#include <algorithm>
#include <filesystem>

namespace twk::app {

namespace dock = twkui::dock;

namespace {

// Without this flag Dear ImGui limits dragging but lets a number typed after Ctrl+click leave the
// range.
constexpr ImGuiSliderFlags kHardRange = ImGuiSliderFlags_AlwaysClamp;

// The window's one task: an export, one at a time.
struct GeneratorTasks {
    // Declared before the task, which is built from it; members are destroyed in reverse order, so
    // the owner also outlives the task.
    twkui::TaskOwner owner{"Generator"};
    twkui::Task<void> exportTask{owner};
};

// Built on the first call and kept for the run, so every caller sees the same task.
twkui::Task<void>& exportTask() {
    static GeneratorTasks tasks;
    return tasks.exportTask;
}

// Takes an ended export (its console line is written already).
bool running() {
    // An ended task counts as held until it is taken. Taking it here frees the slot, so the next
    // startExport can go ahead.
    twkui::Task<void>& task = exportTask();
    if (!task.held()) return false;
    if (!task.ended()) return true;
    task.take();
    return false;
}

enum class ExportKind { Obj, Fs25 };

// Writes a copy of the asset on a task; its console line says how it went.
void startExport(const AppState& app, ExportKind kind) {
    // Holds the rule of one export at a time even if a caller does not disable its buttons.
    if (running()) return;
    const std::string folder = app.outputFolder.data();
    const std::string name = exportAssetName(folder, app.spec.preset);
    twkui::Task<void>& task = exportTask();
    // Everything the work needs is captured by value; it must not reach into app, which the UI
    // thread goes on changing. The second callback receives an error text and logs it with the
    // prefix of the same export kind.
    task.start(
        [kind, folder, name, parts = app.asset.parts, overwrite = app.overwriteExisting, cancel = task.flag()] {
            // The scene keeps no collision or LODs: the export assembles its whole asset here.
            const twk::GeneratedAsset asset = twk::assembleAsset(parts);
            // The writers look at the stop request between files and meshes; a stopped one
            // puts nothing in place.
            std::string error;
            // For the console lines only; the writers get the folder as it was entered.
            const std::string shown = twk::terminalSafe(folder);
            if (kind == ExportKind::Obj) {
                if (twk::writeObj(asset, folder, name, error, twk::kModelFileLimit, cancel))
                    logLine("Exported OBJ to " + shown);
                else
                    logLine("Export failed: " + twk::terminalSafe(error));
            } else {
                // The overwrite choice goes to this writer; the OBJ writer takes a file size limit
                // instead.
                if (twk::writeFs25Stage(asset, folder, name, overwrite, error, cancel))
                    logLine("Exported FS25 staging to " + shown);
                else
                    logLine("FS25 export failed: " + twk::terminalSafe(error));
            }
        },
        [kind](const std::string& error) {
            logLine((kind == ExportKind::Obj ? "Export failed: " : "FS25 export failed: ") + error);
        });
}

// Draws the preset list and applies a choice once the combo is closed. The undo step is pushed
// before applyPreset, so it holds the scene as it was. Picking the preset that is already selected
// applies it again, which rebuilds the scene from it.
void presetCombo(AppState& app, bool labelAbove) {
    // A project file may name any preset: it shows as one line.
    const std::string label = twkui::rowLabel("Preset", labelAbove);
    if (!ImGui::BeginCombo(label.c_str(), twk::terminalSafe(app.spec.preset).c_str(), ImGuiComboFlags_HeightLargest))
        return;
    std::string chosen;
    const auto entry = [&](const std::string& name, const char* label) {
        if (ImGui::Selectable(label, app.spec.preset == name)) chosen = name;
    };
    ImGui::TextDisabled("Buildings");
    for (const std::string& name : twk::buildingPresetNames()) entry(name, name.c_str());
    ImGui::Separator();
    ImGui::TextDisabled("Equipment and props");
    for (const std::string& name : twk::equipmentKindNames()) entry(name, name.c_str());
    ImGui::Separator();
    entry("empty", "empty (build it yourself)");
    ImGui::EndCombo();
    if (!chosen.empty()) {
        pushSceneUndo(app);
        applyPreset(app, chosen);
    }
}

// A slider with an undo step when it becomes active; true when it moved.
bool slider(AppState& app, const std::string& label, float& value, float min, float max, const char* format) {
    // The result is true on each frame the value changes, while IsItemActivated is true just on
    // the frame the slider is grabbed, so a long drag gives many regenerations but one undo step.
    // The caller regenerates after this returns, hence after the undo step is pushed.
    const bool moved = ImGui::SliderFloat(label.c_str(), &value, min, max, format, kHardRange);
    twkui::holdTypedValue(min, max, format);
    if (ImGui::IsItemActivated()) pushSceneUndo(app);
    return moved;
}

bool slider(AppState& app, const std::string& label, std::int32_t& value, int min, int max) {
    const bool moved = ImGui::SliderInt(label.c_str(), &value, min, max, "%d", kHardRange);
    twkui::holdTypedValue(min, max);
    if (ImGui::IsItemActivated()) pushSceneUndo(app);
    return moved;
}

void generatorBody(AppState& app) {
    const bool above = twkui::pushItemWidthForLabels(
        {"Preset", "Width", "Length", "Height", "Roof pitch", "Doors", "Windows", "Seed"});
    const auto label = [above](const char* text) { return twkui::rowLabel(text, above); };
    presetCombo(app, above);
    twk::BuildingSpec& spec = app.spec;
    // Read after presetCombo, which may have applied another preset in this same frame; the ranges
    // below depend on it.
    const bool equipment = twk::isEquipmentKind(spec.preset);
    bool moved = false;
    // The |= evaluates its right side even when moved is already true, so every slider is still
    // drawn; a short-circuiting || would make the later ones vanish during a drag.
    moved |= slider(app, label("Width"), spec.width, equipment ? 0.3f : 3.0f, equipment ? 12.0f : 80.0f, "%.2f m");
    moved |= slider(app, label("Length"), spec.length, equipment ? 0.6f : 3.0f, equipment ? 20.0f : 120.0f, "%.2f m");
    moved |= slider(app, label("Height"), spec.height, equipment ? 0.4f : 2.0f, equipment ? 12.0f : 30.0f, "%.2f m");
    if (equipment) {
        twkui::textDisabledWrapped(
            "Seed changes the paint colour. Parts named attach_* are attachment points (hitch, wheels, fill point).");
    } else {
        moved |= slider(app, label("Roof pitch"), spec.roofPitchDeg, 0.0f, 50.0f, "%.0f deg");
        moved |= slider(app, label("Doors"), spec.doors, 0, 8);
        moved |= slider(app, label("Windows"), spec.windows, 0, 24);
    }
    // A negative seed shows and is stored as 0.
    int seed = static_cast<int>(std::min<std::uint32_t>(spec.seed, static_cast<std::uint32_t>(INT32_MAX)));
    // The field edits an int copy: a stored seed of 3000000000 shows as 2147483647, and spec.seed
    // keeps its value until the field reports a change.
    if (twkui::inputInt(label("Seed").c_str(), seed, 0, INT32_MAX, 1, 100)) {
        // Pushed before spec.seed is written, so undo brings back the old seed as well as the old
        // building.
        pushSceneUndo(app);
        spec.seed = static_cast<std::uint32_t>(seed);
        regenerateBuilding(app);
    } else if (moved) {
        regenerateBuilding(app);
    }
    ImGui::PopItemWidth();
    twkui::textDisabledWrapped("Changing these regenerates the building and discards manual edits (Ctrl+Z restores "
                               "them).");
    twkui::textDisabledWrapped(app.validationText);

    ImGui::Separator();
    folderField("Output folder", app.outputFolder, "...##outdir", "Choose the output folder", &app.outputFolderEdits);
    twkui::checkboxWrapped("Overwrite existing", &app.overwriteExisting);

    // Read once before the buttons, so the click's own frame still draws them enabled and
    // "Writing..." appears from the next frame.
    const bool busy = running();
    ImGui::BeginDisabled(busy);
    if (twkui::buttonWrapped("Export OBJ")) startExport(app, ExportKind::Obj);
    twkui::sameLineIfFits(twkui::buttonWidth("Export FS25 staging"));
    if (twkui::buttonWrapped("Export FS25 staging")) startExport(app, ExportKind::Fs25);
    ImGui::EndDisabled();
    if (busy) {
        twkui::sameLineIfFits(ImGui::CalcTextSize("Writing...").x);
        twkui::textDisabledWrapped("Writing...");
    }
    ImGui::TextWrapped("FS25 staging produces OBJ + collision + manifest. A GIANTS .i3d needs the GIANTS exporter.");
}

} // namespace

// Calls running() ahead of the flag test, so an export that ends while the window is closed is
// still taken. While one runs, a redraw is requested within 0.05 seconds.
void generatorPanel(AppState& app) {
    // A running export's end shows without waiting for input.
    if (running()) twkui::redraw::drawWithin(0.05);
    bool& open = panelVisibility().panel(Panel::Generator);
    if (!open) return;
    if (dock::begin("Generator", &open)) generatorBody(app);
    dock::end();
}

// Both separators count, and the last one of either kind decides: "out\mods/barn" gives "barn",
// and so does plain "barn", while "out/mods/" leaves nothing after the slash and gives the preset.
std::string exportAssetName(std::string_view outputFolder, const std::string& preset) {
    const std::size_t slash = outputFolder.find_last_of("/\\");
    const std::string_view last = slash == std::string_view::npos ? outputFolder : outputFolder.substr(slash + 1);
    return last.empty() ? preset : std::string(last);
}

} // namespace twk::app
