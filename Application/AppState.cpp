#include "Application/AppState.h"

#include "Application/BuildSettings.h"
#include "Application/ConsoleLog.h"
#include "core/MeshValidation.h"

#include <algorithm>
#include <cstring>

namespace twk::app {

namespace {

SceneSnapshot currentSnapshot(const AppState& state) { return SceneSnapshot{state.spec, state.asset.parts}; }

const twk::ScenePart* firstPartNamed(const AppState& state, std::string_view name) {
    const auto& parts = state.asset.parts;
    const auto found =
        std::find_if(parts.begin(), parts.end(), [name](const twk::ScenePart& p) { return p.name == name; });
    return found == parts.end() ? nullptr : &*found;
}

twk::ScenePart newPart(const AppState& state, std::string_view kind) {
    if (kind == "door") {
        const twk::ScenePart* wall = firstPartNamed(state, "wall_front");
        return twk::newDoorPart({0.0f, 1.6f, wall ? wall->position.z + wall->size.z * 0.5f + 0.02f : 0.0f});
    }
    if (kind == "window") {
        const twk::ScenePart* wall = firstPartNamed(state, "wall_left");
        return twk::newWindowPart({wall ? wall->position.x - wall->size.x * 0.5f - 0.02f : 0.0f, 4.0f, 0.0f});
    }
    if (kind == "cylinder") return twk::newCylinderPart({0.0f, 1.5f, 0.0f});
    if (kind == "sphere")
        return twk::makePart("sphere", "metal", twk::PartShape::Sphere, {0.0f, 1.0f, 0.0f}, {2.0f, 2.0f, 2.0f});
    if (kind == "cone")
        return twk::makePart("cone", "metal", twk::PartShape::Cone, {0.0f, 1.5f, 0.0f}, {2.0f, 3.0f, 2.0f});
    return twk::newBoxPart({0.0f, 1.0f, 0.0f});
}

void stepHistory(AppState& state, std::deque<SceneSnapshot>& from, std::deque<SceneSnapshot>& to, const char* line) {
    if (from.empty()) return;
    to.push_back(currentSnapshot(state));
    SceneSnapshot snapshot = std::move(from.back());
    from.pop_back();
    restoreSnapshot(state, snapshot);
    logLine(line);
}

} // namespace

AppState::AppState() {
    const char* folder = defaultOutputFolder();
    std::strncpy(outputFolder.data(), folder, outputFolder.size() - 1);
}

AppState& appState() {
    static AppState state;
    return state;
}

void recordFrameTime(AppState& state, float milliseconds) {
    state.frameTimesMs.push_back(milliseconds);
    if (state.frameTimesMs.size() > kFrameTimeHistory) state.frameTimesMs.pop_front();
}

void frameWorkStarted(FrameClock& clock, std::chrono::steady_clock::time_point now, bool timedWake) {
    clock.workStart = now;
    clock.timedWake = timedWake;
}

void frameWorkEnded(AppState& state, const FrameClock& clock, std::chrono::steady_clock::time_point now) {
    if (clock.timedWake) return;
    const auto work = std::chrono::duration_cast<std::chrono::nanoseconds>(now - clock.workStart);
    recordFrameTime(state, static_cast<float>(work.count()) / 1000000.0f);
}

// ---- Snapshots and undo -----------------------------------------------------

void refreshPreviousSnapshot(AppState& state) {
    state.previous.spec = state.spec;
    state.previous.parts = state.asset.parts;
}

void pushSceneUndo(AppState& state) {
    state.undoStack.push_back(state.previous);
    while (state.undoStack.size() > state.undoLimit) state.undoStack.pop_front();
    state.redoStack.clear();
}

void undoSceneEdit(AppState& state) { stepHistory(state, state.undoStack, state.redoStack, "Undo"); }

void redoSceneEdit(AppState& state) { stepHistory(state, state.redoStack, state.undoStack, "Redo"); }

void restoreSnapshot(AppState& state, const SceneSnapshot& snapshot) {
    state.spec = snapshot.spec;
    state.asset.parts = snapshot.parts;
    rebuildScene(state);
}

// ---- Rebuilding -------------------------------------------------------------

void rebuildScene(AppState& state) {
    state.asset = twk::assembleAsset(state.asset.parts);
    state.renderer.upload(state.asset.meshes);
    state.showingGraphResult = false;
    const std::vector<twk::ValidationIssue> issues = twk::validateMesh(twk::mergeAssetMeshes(state.asset));
    state.validationText = issues.empty() ? std::string("Valid mesh")
                                          : std::to_string(issues.size()) + " issue(s): " + issues.front().message;
    if (state.selection >= static_cast<std::int32_t>(state.asset.parts.size())) state.selection = -1;
}

void regenerateBuilding(AppState& state) {
    state.asset.parts = twk::buildingParts(state.spec);
    state.selection = -1;
    rebuildScene(state);
    const twk::Mesh merged = twk::mergeAssetMeshes(state.asset);
    if (!merged.positions.empty()) {
        const twk::Bounds b = merged.bounds();
        state.renderer.frameBounds(b.min, b.max);
    }
    logLine("Generated " + state.spec.preset + " (" + std::to_string(merged.indices.size() / 3) + " triangles)");
}

void applyPreset(AppState& state, std::string_view name) {
    bool ok = false;
    twk::BuildingSpec spec = twk::buildingSpecForPreset(std::string(name), ok);
    if (!ok) return;
    state.spec = std::move(spec);
    regenerateBuilding(state);
}

// ---- Editing ----------------------------------------------------------------

int selectedPart(const AppState& state) {
    if (state.showingGraphResult || state.selection < 0 ||
        state.selection >= static_cast<std::int32_t>(state.asset.parts.size()))
        return -1;
    return state.selection;
}

void addScenePart(AppState& state, std::string_view kind) {
    pushSceneUndo(state);
    state.asset.parts.push_back(newPart(state, kind));
    state.selection = static_cast<std::int32_t>(state.asset.parts.size()) - 1;
    rebuildScene(state);
    logLine("Added " + std::string(kind));
}

void deleteSelection(AppState& state) {
    const int index = selectedPart(state);
    if (index < 0) return;
    pushSceneUndo(state);
    auto& parts = state.asset.parts;
    logLine("Deleted " + parts[static_cast<std::size_t>(index)].name);
    parts.erase(parts.begin() + index);
    state.selection = -1;
    rebuildScene(state);
}

void duplicateSelection(AppState& state) {
    const int index = selectedPart(state);
    if (index < 0) return;
    pushSceneUndo(state);
    twk::ScenePart copy = state.asset.parts[static_cast<std::size_t>(index)];
    if (copy.size.z > copy.size.x)
        copy.position.z += copy.size.z * 1.2f;
    else
        copy.position.x += copy.size.x * 1.2f;
    const std::string name = copy.name;
    state.asset.parts.push_back(std::move(copy));
    state.selection = static_cast<std::int32_t>(state.asset.parts.size()) - 1;
    rebuildScene(state);
    logLine("Duplicated " + name);
}

} // namespace twk::app
