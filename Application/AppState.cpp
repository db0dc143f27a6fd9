/*
 * Keeps the edited part list, its meshes and the renderer's buffers in step, and moves the scene
 * back and forth through snapshots. An edit calls pushSceneUndo, which stores `previous`, then
 * changes asset.parts and calls rebuildScene; the undo entry is right when refreshPreviousSnapshot
 * ran after the last rebuild. rebuildChangedRun finds the stretch of parts that differs from
 * builtParts and remakes its meshes and checks; rebuildSceneRun hands that stretch to the
 * renderer. sceneGeneration tells the snapshot code to copy the parts again, while sceneRevision
 * names the scene's content and goes back on undo.
 */
#include "Application/AppState.h"

#include "Application/BuildSettings.h"
#include "Application/ConsoleLog.h"
#include "Application/TexturePanel.h"
#include "core/MeshValidation.h"

#include <algorithm>
#include <bit>
#include <iterator>

namespace twk::app {

namespace {

// The bytes are measured on the finished copy, because they count the capacity of the copy's own
// buffers.
SceneSnapshot currentSnapshot(const AppState& state) {
    SceneSnapshot snapshot{state.spec, state.asset.parts, state.sceneRevision};
    snapshot.bytes = snapshotBytes(snapshot);
    return snapshot;
}

// Past the budget the oldest undo snapshots go first, then the redo ones farthest away.
void trimSceneHistory(AppState& state) {
    while (!state.undoStack.empty() && sceneHistoryBytes(state) > state.undoBudget) state.undoStack.pop_front();
    while (!state.redoStack.empty() && sceneHistoryBytes(state) > state.undoBudget) state.redoStack.pop_front();
}

// With duplicate names the earliest part wins. The pointer leads into asset.parts, so it is good
// only until that vector changes.
const twk::ScenePart* firstPartNamed(const AppState& state, std::string_view name) {
    const auto& parts = state.asset.parts;
    const auto found =
        std::find_if(parts.begin(), parts.end(), [name](const twk::ScenePart& p) { return p.name == name; });
    return found == parts.end() ? nullptr : &*found;
}

twk::ScenePart newPart(const AppState& state, std::string_view kind) {
    if (kind == "door") {
        const twk::ScenePart* wall = firstPartNamed(state, "wall_front");
        // Puts the door 0.02 in front of the wall's face: a wall at z 5 with depth 0.2 gives 5 +
        // 0.1 + 0.02 = 5.12. Without a wall_front the door goes to z 0.
        return twk::newDoorPart({0.0f, 1.6f, wall ? wall->position.z + wall->size.z * 0.5f + 0.02f : 0.0f});
    }
    if (kind == "window") {
        const twk::ScenePart* wall = firstPartNamed(state, "wall_left");
        // The same on the negative x side: a wall at x -4 that is 0.2 thick gives -4 - 0.1 - 0.02
        // = -4.12.
        return twk::newWindowPart({wall ? wall->position.x - wall->size.x * 0.5f - 0.02f : 0.0f, 4.0f, 0.0f});
    }
    if (kind == "cylinder") return twk::newCylinderPart({0.0f, 1.5f, 0.0f});
    if (kind == "sphere")
        return twk::makePart("sphere", "metal", twk::PartShape::Sphere, {0.0f, 1.0f, 0.0f}, {2.0f, 2.0f, 2.0f});
    if (kind == "cone")
        return twk::makePart("cone", "metal", twk::PartShape::Cone, {0.0f, 1.5f, 0.0f}, {2.0f, 3.0f, 2.0f});
    return twk::newBoxPart({0.0f, 1.0f, 0.0f});
}

// Compares bits and not values: a NaN equals itself, so a part holding one is not remade at each
// rebuild, and 0.0 differs from -0.0, which == would treat as the same.
bool sameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

bool sameBits(const twk::Vec3& a, const twk::Vec3& b) {
    return sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.z, b.z);
}

// twk::partGeometry gives both the same mesh, byte for byte.
bool sameGeometry(const twk::ScenePart& a, const twk::ScenePart& b) {
    return a.shape == b.shape && sameBits(a.position, b.position) && sameBits(a.size, b.size) &&
           sameBits(a.rotationDeg, b.rotationDeg) && sameBits(a.overhang, b.overhang) && a.name == b.name &&
           a.material == b.material;
}

// The meshes [first, first + removed) were replaced; or all of them, when the
// meshes did not match the parts they were made from.
struct ChangedRun {
    // The start index holds for the old and the new meshes alike, since what lies before the run
    // is unchanged; `removed` counts old meshes.
    std::size_t first = 0;
    std::size_t removed = 0;
    bool all = false;
};

// v[at, end) := the moved items of run; a vector that grows gets room for an
// eighth more, so that the edits after it move nothing.
template <typename T>
void replaceRun(std::vector<T>& v, std::size_t at, std::size_t end, std::vector<T>& run) {
    // Replacing one item of ten by two gives 10 - 1 + 2 = 11; if that exceeds the capacity, room
    // for 11 + 11 / 8 = 12 is reserved.
    const std::size_t size = v.size() - (end - at) + run.size();
    if (size > v.capacity()) v.reserve(size + size / 8);
    // Taken after the reserve, which may move the buffer and invalidate earlier iterators.
    const auto from = v.begin() + static_cast<std::ptrdiff_t>(at);
    v.erase(from, v.begin() + static_cast<std::ptrdiff_t>(end));
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(run.begin()),
             std::make_move_iterator(run.end()));
}

// Replaces the run [head, meshes.size() - tail) of the meshes, of their checks and of
// the parts they were made from, by the meshes of parts[head, parts.size() - tail).
// `known` (may be null) is the run an edit changed: the parts need not be compared.
ChangedRun rebuildChangedRun(AppState& state, const ChangedRun* known) {
    const std::vector<twk::ScenePart>& parts = state.asset.parts;
    std::vector<twk::Mesh>& meshes = state.asset.meshes;
    std::vector<twk::MeshCheck>& checks = state.meshChecks;
    std::vector<twk::ScenePart>& built = state.builtParts;
    // The three vectors are parallel by index. If their lengths differ, no index can be relied on,
    // so they are emptied; m is then 0, head and tail stay 0 and the whole list is made again.
    const bool all = meshes.size() != built.size() || checks.size() != built.size();
    if (all) {
        meshes.clear();
        checks.clear();
        built.clear();
    }
    const std::size_t n = parts.size(), m = built.size(), shorter = std::min(n, m);
    // The unchanged parts at the front and at the back. The tail may not reach into the head, or
    // equal parts would count twice: going from A A to A A A gives head 2 and tail 0, so one mesh
    // is made.
    std::size_t head = 0, tail = 0;
    // The sums are arranged so that unsigned subtraction cannot wrap. Deleting part 3 of 10 has m
    // 10, n 9, first 3, removed 1: the run fits, head becomes 3 and tail 10 - 3 - 1 = 6, so no
    // mesh is made and one is dropped.
    if (!all && known && known->first <= m && known->removed <= m - known->first && n + known->removed >= m &&
        n + known->removed - m <= n - known->first) {
        head = known->first;
        tail = m - known->first - known->removed;
    } else {
        while (head < shorter && sameGeometry(parts[head], built[head])) ++head;
        while (tail < shorter - head && sameGeometry(parts[n - 1 - tail], built[m - 1 - tail])) ++tail;
    }
    // The new meshes and checks are made aside first, so an exception while making one leaves the
    // three vectors matching each other.
    std::vector<twk::Mesh> fresh;
    std::vector<twk::MeshCheck> freshChecks;
    fresh.reserve(n - head - tail);
    freshChecks.reserve(n - head - tail);
    for (std::size_t i = head; i < n - tail; ++i) {
        fresh.push_back(twk::partGeometry(parts[i]));
        freshChecks.push_back(twk::checkMesh(fresh.back()));
    }
    // Copies, because the parts are edited in place and the next rebuild compares them with what
    // the meshes were made from.
    std::vector<twk::ScenePart> freshParts(parts.begin() + static_cast<std::ptrdiff_t>(head),
                                           parts.begin() + static_cast<std::ptrdiff_t>(n - tail));
    // The same old range is replaced in all three, which keeps index i meaning the same part in
    // each.
    replaceRun(meshes, head, m - tail, fresh);
    replaceRun(checks, head, m - tail, freshChecks);
    replaceRun(built, head, m - tail, freshParts);
    return {head, m - tail - head, all};
}

// Declared ahead because rebuildScene calls it before its definition.
void rebuildSceneRun(AppState& state, const ChangedRun* known);

// One step in either direction; `from` and `to` are the two stacks. An entry leaves one as another
// enters the other, so a step does not raise their joint count, and only the byte budget has to be
// applied again.
void stepHistory(AppState& state, std::deque<SceneSnapshot>& from, std::deque<SceneSnapshot>& to, const char* line) {
    if (from.empty()) return;
    // Saved before the restore overwrites the scene, with its present revision, so that the
    // opposite step brings that revision back.
    to.push_back(currentSnapshot(state));
    SceneSnapshot snapshot = std::move(from.back());
    from.pop_back();
    restoreSnapshot(state, snapshot);
    trimSceneHistory(state);
    logLine(line);
}

} // namespace

// The texture callback captures `this`, so the record has to stay at the address where it was
// constructed.
AppState::AppState()
    : outputFolder(defaultOutputFolder()), textureTasks("Texture", {{}, [this] { abandonPanelTexture(*this); }}) {}

AppState& appState() {
    static AppState state;
    return state;
}

// The counter goes on past the history's length: after 241 samples it reads 241 while 240 are
// kept.
void recordFrameTime(AppState& state, float milliseconds) {
    state.frameTimesMs.push_back(milliseconds);
    ++state.frameTimesRecorded;
    if (state.frameTimesMs.size() > kFrameTimeHistory) state.frameTimesMs.pop_front();
}

void frameWorkStarted(FrameClock& clock, std::chrono::steady_clock::time_point now) { clock.workStart = now; }

// Needs frameWorkStarted first, or the time is counted from the clock's epoch. 16,600,000 ns
// become 16.6 ms.
void frameWorkEnded(AppState& state, const FrameClock& clock, std::chrono::steady_clock::time_point now) {
    const auto work = std::chrono::duration_cast<std::chrono::nanoseconds>(now - clock.workStart);
    recordFrameTime(state, static_cast<float>(work.count()) / 1000000.0f);
}

// ---- Snapshots and undo -----------------------------------------------------

std::size_t snapshotBytes(const SceneSnapshot& snapshot) {
    // A string's own buffer, beyond what fits in the string itself.
    const auto heap = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : std::size_t{0}; };
    // Counts capacity, which is what the buffers occupy, not the size in use. A string with
    // capacity 40 adds 41 for its terminator, one with capacity 15 adds nothing.
    std::size_t bytes =
        sizeof(SceneSnapshot) + heap(snapshot.spec.preset) + snapshot.parts.capacity() * sizeof(twk::ScenePart);
    for (const twk::ScenePart& p : snapshot.parts) bytes += heap(p.name) + heap(p.material);
    return bytes;
}

// Adds the sizes stored in the entries and does not walk their parts, since trimming calls this
// again for each entry it drops.
std::size_t sceneHistoryBytes(const AppState& state) {
    std::size_t bytes = 0;
    for (const SceneSnapshot& s : state.undoStack) bytes += s.bytes;
    for (const SceneSnapshot& s : state.redoStack) bytes += s.bytes;
    return bytes;
}

void refreshPreviousSnapshot(AppState& state) {
    state.previous.spec = state.spec;
    state.previous.revision = state.sceneRevision;
    // Every change of the parts goes through rebuildScene: a large scene is not
    // copied on every frame, only after it changed.
    if (state.previousGeneration == state.sceneGeneration) return;
    // previousGeneration starts at the largest value, so the first call gets here and copies.
    state.previous.parts = state.asset.parts;
    state.previousGeneration = state.sceneGeneration;
}

// Stores the scene as of the last refreshPreviousSnapshot, not the present one. A second push
// without a refresh in between stores the same scene again.
void pushSceneUndo(AppState& state) {
    state.undoStack.push_back(state.previous);
    state.undoStack.back().bytes = snapshotBytes(state.undoStack.back());
    while (state.undoStack.size() > state.undoLimit) state.undoStack.pop_front();
    // Emptied before the trim, so that redo entries about to go do not cost undo entries. A
    // snapshot larger than the whole budget is itself dropped, which leaves that edit without
    // undo.
    state.redoStack.clear();
    trimSceneHistory(state);
}

void undoSceneEdit(AppState& state) { stepHistory(state, state.undoStack, state.redoStack, "Undo"); }

void redoSceneEdit(AppState& state) { stepHistory(state, state.redoStack, state.undoStack, "Redo"); }

// The revision is set last because rebuildScene hands out a new one. From revision 7 an edit gives
// 8; undo draws 9 while rebuilding and then puts back 7; the next edit gets 10, so no number
// stands for two scenes.
void restoreSnapshot(AppState& state, const SceneSnapshot& snapshot) {
    state.spec = snapshot.spec;
    state.asset.parts = snapshot.parts;
    rebuildScene(state);
    state.sceneRevision = snapshot.revision;
}

// ---- Rebuilding -------------------------------------------------------------

void rebuildScene(AppState& state) { rebuildSceneRun(state, nullptr); }

// A run that fits the counts is believed without comparing parts, so the caller must name it
// exactly; a wrong one would leave old meshes beside changed parts.
void rebuildScene(AppState& state, std::size_t first, std::size_t removed) {
    const ChangedRun known{first, removed, false};
    rebuildSceneRun(state, &known);
}

namespace {

void rebuildSceneRun(AppState& state, const ChangedRun* known) {
    const ChangedRun run = rebuildChangedRun(state, known);
    // Makes refreshPreviousSnapshot copy the parts at its next call.
    ++state.sceneGeneration;
    state.sceneRevision = ++state.sceneRevisions;
    // While the renderer shows the scene it holds the meshes as they were before.
    if (state.showingGraphResult || run.all ||
        !state.renderer.replaceMeshes(state.asset.meshes, run.first, run.removed))
        state.renderer.upload(state.asset.meshes);
    // Cleared after the test above has read it: while it is true a partial replacement is not
    // tried and the full upload runs.
    state.showingGraphResult = false;
    const std::vector<twk::ValidationIssue> issues = twk::validateMeshes(state.asset.meshes, state.meshChecks);
    state.validationText = issues.empty() ? std::string("Valid mesh")
                                          : std::to_string(issues.size()) + " issue(s): " + issues.front().message;
    // Compared as signed numbers so that -1 stays below the size. Selection 4 with 4 parts left is
    // dropped.
    if (state.selection >= static_cast<std::int32_t>(state.asset.parts.size())) state.selection = -1;
}

} // namespace

// Leaves the generation, the revision and validationText as they were; a rebuildScene after the
// part list is set brings those up to date. The upload must come from the same meshes, as later
// partial replacements count on matching indexes.
void adoptPartMeshes(AppState& state, PreparedScene scene) {
    state.builtParts = std::move(scene.parts);
    state.asset.meshes = std::move(scene.meshes);
    state.meshChecks = std::move(scene.checks);
    state.renderer.upload(std::move(scene.upload));
    state.showingGraphResult = false;
}

void regenerateBuilding(AppState& state) {
    state.asset.parts = twk::buildingParts(state.spec);
    // Cleared first, since the old index could fit the new list and select an unrelated part.
    state.selection = -1;
    rebuildScene(state);
    std::size_t positions = 0, indices = 0;
    for (const twk::Mesh& m : state.asset.meshes) {
        positions += m.positions.size();
        indices += m.indices.size();
    }
    // Without positions there are no bounds to frame, so the camera stays. Three indices make a
    // triangle: 36 are logged as 12.
    if (positions > 0) {
        const twk::Bounds b = twk::assetBounds(state.asset);
        state.renderer.frameBounds(b.min, b.max);
    }
    logLine("Generated " + state.spec.preset + " (" + std::to_string(indices / 3) + " triangles)");
}

void applyPreset(AppState& state, std::string_view name) {
    bool ok = false;
    // Held in a local until the name is known to be valid, so an unknown one leaves state.spec
    // alone.
    twk::BuildingSpec spec = twk::buildingSpecForPreset(std::string(name), ok);
    if (!ok) return;
    state.spec = std::move(spec);
    regenerateBuilding(state);
}

// ---- Editing ----------------------------------------------------------------

int selectedPart(const AppState& state) {
    // A result of 0 or more can index asset.parts directly; callers test only for a negative one.
    if (state.showingGraphResult || state.selection < 0 ||
        state.selection >= static_cast<std::int32_t>(state.asset.parts.size()))
        return -1;
    return state.selection;
}

void addScenePart(AppState& state, std::string_view kind) {
    pushSceneUndo(state);
    // newPart runs before the list grows, so a door or window is placed against the walls already
    // there.
    state.asset.parts.push_back(newPart(state, kind));
    state.selection = static_cast<std::int32_t>(state.asset.parts.size()) - 1;
    // With ten parts before, the run is (10, 0): nothing replaced, one mesh added at the end.
    rebuildScene(state, state.asset.parts.size() - 1, 0);
    logLine("Added " + std::string(kind));
}

void deleteSelection(AppState& state) {
    const int index = selectedPart(state);
    if (index < 0) return;
    pushSceneUndo(state);
    auto& parts = state.asset.parts;
    // Logged before the erase, which destroys the name.
    logLine("Deleted " + parts[static_cast<std::size_t>(index)].name);
    parts.erase(parts.begin() + index);
    // The index would now mean the part that moved up into the gap.
    state.selection = -1;
    rebuildScene(state, static_cast<std::size_t>(index), 1);
}

void duplicateSelection(AppState& state) {
    const int index = selectedPart(state);
    if (index < 0) return;
    pushSceneUndo(state);
    // A copy and not a reference, because push_back may move the parts. It keeps the name, so
    // names can repeat.
    twk::ScenePart copy = state.asset.parts[static_cast<std::size_t>(index)];
    // A part 2 wide in x and 5 in z moves by 5 * 1.2 = 6 along z, which leaves a gap of 1 between
    // the two if neither is rotated.
    if (copy.size.z > copy.size.x)
        copy.position.z += copy.size.z * 1.2f;
    else
        copy.position.x += copy.size.x * 1.2f;
    // Kept for the log, as `copy` is moved from on the next line.
    const std::string name = copy.name;
    state.asset.parts.push_back(std::move(copy));
    state.selection = static_cast<std::int32_t>(state.asset.parts.size()) - 1;
    rebuildScene(state, state.asset.parts.size() - 1, 0);
    logLine("Duplicated " + name);
}

} // namespace twk::app
