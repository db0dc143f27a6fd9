// The application state's scene editing without a GL context: the renderer
// keeps the contents of its buffers (and the meshes' colours and boxes, which is
// all picking needs) without making GL objects.

#include "Application/AppState.h"
#include "Application/ConsoleLog.h"
#include "core/MeshValidation.h"

#include "tests/support/ExpectVec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace twk::app {
namespace {

using twk::test::expectVecFloatEq;
using twk::test::expectVecNear;

// A fresh record and an empty console. Every edit runs as its own frame: the
// start-of-frame snapshot is refreshed first, as the frame loop does.
struct Scene {
    std::unique_ptr<AppState> app = std::make_unique<AppState>();
    // The console takes no instance argument, so its lines outlast a test. Clearing it here lets
    // the exact comparisons with consoleLines() start from nothing.
    Scene() { clearConsole(); }
    AppState& operator*() { return *app; }
    AppState* operator->() { return app.get(); }
    template <class Edit>
    void frame(Edit edit) {
        // This must run before the edit: an edit pushes the snapshot held in the state, not a copy
        // made on the spot. Skipped, the undo step would hold the scene of an earlier frame.
        refreshPreviousSnapshot(*app);
        edit(*app);
    }
};

// Bit for bit, NaNs included.
template <class T>
bool sameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    // Comparing with == would call two NaNs different and -0 equal to 0; comparing bytes does
    // neither. The sizes are compared first so that memcmp stays within both buffers, and empty
    // vectors skip it because their data() may be null.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// What the renderer was given equals what one upload of `meshes` gives it.
void expectUploadOf(const ViewportRenderer& renderer, const std::vector<twk::Mesh>& meshes) {
    // The renderer's copy may have been put together from several partial uploads, while the
    // expected one is prepared in one go from the full list. Equality therefore shows that the
    // partial updates left no stale offsets behind.
    const MeshUpload& held = renderer.uploaded();
    const MeshUpload whole = prepareMeshUpload(meshes);
    EXPECT_TRUE(sameBytes(held.vertices, whole.vertices));
    EXPECT_TRUE(sameBytes(held.colours, whole.colours));
    EXPECT_EQ(held.indices, whole.indices);
    EXPECT_EQ(held.labels, whole.labels);
    // The loop indexes both lists by the first one's size, so a mismatch has to stop here. The
    // assertion returns from this helper alone; the calling test goes on.
    ASSERT_EQ(held.meshes.size(), whole.meshes.size());
    for (std::size_t i = 0; i < held.meshes.size(); ++i) {
        EXPECT_EQ(held.meshes[i].firstIndex, whole.meshes[i].firstIndex) << i;
        EXPECT_EQ(held.meshes[i].indexCount, whole.meshes[i].indexCount) << i;
        // The two fields above give readable failures; the byte comparison then covers the rest of
        // the struct.
        EXPECT_EQ(std::memcmp(&held.meshes[i], &whole.meshes[i], sizeof(GpuMesh)), 0) << i;
    }
    ASSERT_EQ(held.spans.size(), whole.spans.size());
    for (std::size_t i = 0; i < held.spans.size(); ++i)
        EXPECT_TRUE(held.spans[i].vertices == whole.spans[i].vertices &&
                    held.spans[i].indices == whole.spans[i].indices && held.spans[i].drawn == whole.spans[i].drawn)
            << i;
}

// Names come out in list order, so comparing two results also checks the order of the parts.
std::vector<std::string> partNames(const AppState& app) {
    std::vector<std::string> names;
    for (const twk::ScenePart& p : app.asset.parts) names.push_back(p.name);
    return names;
}

TEST(SceneUndo, TwoHundredAndOneAddsKeepTwoHundredSteps) {
    Scene s;
    // Add number i pushes the scene as it was before it, with i parts: 201 snapshots holding 0 to
    // 200 parts. With 200 kept, the one with 0 parts is dropped.
    for (int i = 0; i < 201; ++i) s.frame([](AppState& a) { addScenePart(a, "box"); });
    EXPECT_EQ(s->undoStack.size(), 200u);
    EXPECT_EQ(s->asset.parts.size(), 201u);
    // The oldest step (the empty scene) went: the first entry holds one part.
    EXPECT_EQ(s->undoStack.front().parts.size(), 1u);
    EXPECT_EQ(s->renderer.meshes().size(), 201u);
}

TEST(SceneUndo, UndoAndRedoRestoreThePartListsAndANewEditEmptiesRedo) {
    Scene s;
    // The preset is applied outside a frame and pushes no undo step, so the two adds below are the
    // whole history and two undos lead back to it.
    applyPreset(*s, "garage");
    const std::vector<std::string> garage = partNames(*s);
    s.frame([](AppState& a) { addScenePart(a, "cylinder"); });
    s.frame([](AppState& a) { addScenePart(a, "cone"); });
    std::vector<std::string> both = garage;
    both.insert(both.end(), {"cylinder", "cone"});
    ASSERT_EQ(partNames(*s), both);
    EXPECT_EQ(s->selection, static_cast<int>(both.size()) - 1);

    clearConsole();
    // The first undo takes back the cone, the second the cylinder. The redo stack then has the
    // cylinder's state on top, which is why a single redo below brings back the cylinder and not
    // the cone.
    s.frame([](AppState& a) { undoSceneEdit(a); });
    s.frame([](AppState& a) { undoSceneEdit(a); });
    EXPECT_EQ(partNames(*s), garage);
    EXPECT_EQ(s->selection, -1) << "the added part's index no longer fits";
    EXPECT_EQ(s->redoStack.size(), 2u);
    EXPECT_EQ(s->renderer.meshes().size(), garage.size()) << "the meshes follow the restored parts";
    s.frame([](AppState& a) { undoSceneEdit(a); }); // empty stack: nothing, no line
    EXPECT_EQ(consoleLines(), (std::vector<std::string>{"Undo", "Undo"}));

    s.frame([](AppState& a) { redoSceneEdit(a); });
    EXPECT_EQ(partNames(*s).back(), "cylinder");
    EXPECT_EQ(s->redoStack.size(), 1u);
    // One redo step, the one with the cone, is still waiting here. It belongs to a line of edits
    // that this box replaces, so the add has to drop it.
    s.frame([](AppState& a) { addScenePart(a, "box"); });
    EXPECT_TRUE(s->redoStack.empty());
    EXPECT_EQ(consoleLines().back(), "Added box");

    // Two edits in one frame push the same start-of-frame state twice.
    const std::size_t parts = s->asset.parts.size();
    // The snapshot is refreshed once per frame, before the first add, so the second add pushes the
    // same list without the first box. One undo would therefore take back both boxes.
    s.frame([](AppState& a) {
        addScenePart(a, "box");
        addScenePart(a, "box");
    });
    // Stops before size() - 2 could wrap round on a shorter stack.
    ASSERT_GE(s->undoStack.size(), 2u);
    EXPECT_EQ(s->undoStack[s->undoStack.size() - 1].parts.size(), parts);
    EXPECT_EQ(s->undoStack[s->undoStack.size() - 2].parts.size(), parts);
}

// The two stacks hold at most undoBudget bytes, the oldest going first, and each snapshot
// keeps the scene's revision, so that undoing to a state gives its revision back.
TEST(SceneUndo, TheHistoryHoldsAtMostItsByteBudgetAndUndoGivesTheRevisionBack) {
    EXPECT_EQ(kSceneHistoryBudget, std::size_t{256} << 20);
    Scene s;
    applyPreset(*s, "warehouse");
    const std::uint64_t start = s->sceneRevision;
    // Ten boxes are added below, and a redo entry can hold the scene with all ten, so the upper
    // bound is the preset plus ten parts.
    SceneSnapshot largest{s->spec, s->asset.parts};
    largest.parts.resize(largest.parts.size() + 10, s->asset.parts.back());
    const std::size_t one = snapshotBytes(largest); // no snapshot below holds more
    // Room for three and a half of the largest snapshots: three fit whatever their size, while the
    // ten pushed below do not, so the loop is sure to make the history drop some.
    s->undoBudget = 3 * one + one / 2;
    for (int i = 0; i < 10; ++i) {
        s.frame([](AppState& a) { addScenePart(a, "box"); });
        // Summed here independently of sceneHistoryBytes(). The undo stack alone is enough because
        // an add leaves the redo stack empty.
        std::size_t held = 0;
        for (const SceneSnapshot& snap : s->undoStack) held += snapshotBytes(snap);
        EXPECT_EQ(sceneHistoryBytes(*s), held);
        EXPECT_LE(held, s->undoBudget) << i;
    }
    ASSERT_GE(s->undoStack.size(), 3u);
    EXPECT_LT(s->undoStack.size(), 10u) << "the oldest went";
    // The top entry is the scene just before the last add, one part short of the current one.
    // Dropping entries from the wrong end would break this.
    EXPECT_EQ(s->undoStack.back().parts.size() + 1, s->asset.parts.size()) << "the newest stayed";
    EXPECT_NE(s->sceneRevision, start);
    // Undoing moves states over to the redo stack, which counts against the same budget, so the
    // limit is checked again after each step.
    while (!s->undoStack.empty()) {
        s.frame([](AppState& a) { undoSceneEdit(a); });
        EXPECT_LE(sceneHistoryBytes(*s), s->undoBudget);
    }
    // This is the oldest state still within reach, not the preset's own, since the first snapshots
    // were dropped on the way.
    const std::uint64_t oldest = s->sceneRevision;
    s.frame([](AppState& a) { redoSceneEdit(a); });
    s.frame([](AppState& a) { undoSceneEdit(a); });
    EXPECT_EQ(s->sceneRevision, oldest) << "the state undone to has its revision again";
    s.frame([](AppState& a) { addScenePart(a, "box"); });
    s.frame([](AppState& a) { undoSceneEdit(a); });
    EXPECT_EQ(s->sceneRevision, oldest);
    // A new edit from the same state must get a different revision; otherwise the changed scene
    // would pass for the one undone to.
    s.frame([](AppState& a) { addScenePart(a, "box"); });
    EXPECT_NE(s->sceneRevision, oldest);
}

// Meshes the same, byte for byte.
bool sameMesh(const twk::Mesh& a, const twk::Mesh& b) {
    // Gives the length of a buffer in bytes. sizeof does not evaluate v[0], so an empty vector is
    // fine here.
    const auto bytes = [](const auto& v) { return v.size() * sizeof(v[0]); };
    // The && chain stops at the first difference, so memcmp runs only once the sizes match and the
    // byte count taken from a also holds for b.
    return a.name == b.name && a.material == b.material && a.positions.size() == b.positions.size() &&
           a.normals.size() == b.normals.size() && a.uvs.size() == b.uvs.size() && a.indices == b.indices &&
           std::memcmp(a.positions.data(), b.positions.data(), bytes(a.positions)) == 0 &&
           std::memcmp(a.normals.data(), b.normals.data(), bytes(a.normals)) == 0 &&
           std::memcmp(a.uvs.data(), b.uvs.data(), bytes(a.uvs)) == 0;
}

// An edit rebuilds the meshes of the parts it changed and keeps every other one (the
// same buffer); the meshes are always those a whole assembly of the part list makes,
// and the findings those of the merged mesh.
TEST(SceneRebuild, AnEditRebuildsOnlyTheChangedPartsAndGivesTheAssembledMeshes) {
    Scene s;
    applyPreset(*s, "warehouse");
    // Forty added parts, boxes at even steps and cylinders at odd ones, make the indices used
    // below, up to 31, valid whatever the preset holds.
    for (int i = 0; i < 40; ++i) s.frame([i](AppState& a) { addScenePart(a, i % 2 ? "cylinder" : "box"); });
    // The rows run in order on one scene, each starting from the result of the one before. The
    // undo row relies on the delete directly above it, so rows cannot be reordered freely.
    const struct {
        const char* what;
        void (*edit)(AppState&);
        std::size_t rebuilt; // meshes made again
    } edits[] = {
        {"move one part", [](AppState& a) { a.asset.parts[7].position.x += 1.0f; }, 1},
        {"delete one in the middle",
         [](AppState& a) {
             a.selection = 12;
             deleteSelection(a);
         },
         0},
        {"undo it", [](AppState& a) { undoSceneEdit(a); }, 1},
        {"duplicate the last",
         [](AppState& a) {
             a.selection = static_cast<std::int32_t>(a.asset.parts.size()) - 1;
             duplicateSelection(a);
         },
         1},
        {"-0 for 0", [](AppState& a) { a.asset.parts[3].position.y = -a.asset.parts[3].position.y * 0.0f; }, 1},
        {"a NaN angle", [](AppState& a) { a.asset.parts[20].rotationDeg.y = std::numeric_limits<float>::quiet_NaN(); },
         1},
        {"rename", [](AppState& a) { a.asset.parts[0].name = "renamed"; }, 1},
        {"swap two neighbours", [](AppState& a) { std::swap(a.asset.parts[30], a.asset.parts[31]); }, 2},
        {"nothing", [](AppState&) {}, 0},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.what);
        // A mesh that is kept still owns the same positions buffer even when its index shifts, so
        // the buffer's address serves as its identity across the edit.
        std::vector<const void*> before;
        for (const twk::Mesh& m : s->asset.meshes) before.push_back(m.positions.data());
        s.frame([&](AppState& a) {
            e.edit(a);
            // Several rows write to asset.parts directly, which leaves the meshes as they were
            // until this call.
            rebuildScene(a);
        });
        // The reference is assembled from nothing, with no reuse, from the part list as edited.
        const twk::GeneratedAsset whole = twk::assembleAsset(s->asset.parts);
        ASSERT_EQ(s->asset.meshes.size(), whole.meshes.size());
        std::size_t kept = 0;
        for (std::size_t i = 0; i < whole.meshes.size(); ++i) {
            // The NaN angle stays in the scene for the later rows, so the comparison has to be by
            // bytes: a NaN vertex would differ from itself under ==.
            EXPECT_TRUE(sameMesh(s->asset.meshes[i], whole.meshes[i])) << i;
            kept += std::count(before.begin(), before.end(), s->asset.meshes[i].positions.data()) ? 1 : 0;
        }
        // What was not kept was made again. A delete shifts the later parts down and still
        // rebuilds none, while swapping two neighbours rebuilds both, although their old meshes
        // would have fitted.
        EXPECT_EQ(whole.meshes.size() - kept, e.rebuilt);
        const std::vector<twk::ValidationIssue> issues = twk::validateMesh(twk::mergeAssetMeshes(whole));
        EXPECT_EQ(s->validationText, issues.empty()
                                         ? std::string("Valid mesh")
                                         : std::to_string(issues.size()) + " issue(s): " + issues[0].message);
        EXPECT_EQ(s->renderer.meshes().size(), whole.meshes.size());
        expectUploadOf(s->renderer, whole.meshes); // given only the changed run
    }
    // While other meshes are shown, an edit gives the renderer the whole scene.
    s->renderer.upload(std::vector<twk::Mesh>{twk::partGeometry(s->asset.parts[0])});
    // The flag says that the renderer's buffers do not hold the scene. Sending just the changed
    // run would then mix the cone with the foreign mesh uploaded above.
    s->showingGraphResult = true;
    s.frame([](AppState& a) { addScenePart(a, "cone"); });
    expectUploadOf(s->renderer, s->asset.meshes);
}

// The start-of-frame snapshot is taken again only after the scene changed, and is then
// the scene as it stood.
TEST(SceneUndo, TheFrameSnapshotIsCopiedOnlyAfterAChange) {
    Scene s;
    applyPreset(*s, "garage");
    // A frame without an edit, so that the snapshot of the preset is taken before its address is
    // noted.
    s.frame([](AppState&) {});
    const twk::ScenePart* copied = s->previous.parts.data();
    for (int i = 0; i < 5; ++i) s.frame([](AppState&) {});
    EXPECT_EQ(s->previous.parts.data(), copied) << "a still scene is not copied again";
    s.frame([](AppState& a) { addScenePart(a, "box"); });
    // The add came after its own frame's refresh, so the snapshot catches up with it at the start
    // of the next frame.
    s.frame([](AppState&) {});
    EXPECT_EQ(s->previous.parts.size(), s->asset.parts.size());
    s.frame([](AppState& a) {
        a.selection = 0;
        deleteSelection(a);
    });
    ASSERT_FALSE(s->undoStack.empty());
    EXPECT_EQ(s->undoStack.back().parts.size(), s->asset.parts.size() + 1) << "undo holds the scene before the delete";
}

TEST(AppState, DoorAndWindowSitAtTheWallsOrAtTheOrigin) {
    struct Case {
        const char* preset;
        const char* kind;
    };
    for (const Case c :
         {Case{"garage", "door"}, Case{"garage", "window"}, Case{"empty", "door"}, Case{"empty", "window"}}) {
        SCOPED_TRACE(std::string(c.preset) + " " + c.kind);
        Scene s;
        applyPreset(*s, c.preset);
        const bool door = std::string(c.kind) == "door";
        // Stays null for the empty preset, which is the case where the new part falls back to the
        // origin.
        const twk::ScenePart* wall = nullptr;
        for (const twk::ScenePart& p : s->asset.parts)
            if (!wall && p.name == (door ? "wall_front" : "wall_left")) wall = &p;
        ASSERT_EQ(wall != nullptr, std::string(c.preset) == "garage");
        // Copied before the add, because appending to asset.parts may move the parts and leave the
        // pointer dangling. Below, the pointer is just tested for null.
        const twk::ScenePart expectedWall = wall ? *wall : twk::ScenePart{};
        s.frame([&](AppState& a) { addScenePart(a, c.kind); });
        const twk::ScenePart& added = s->asset.parts.back();
        EXPECT_EQ(added.name, c.kind);
        if (door) {
            EXPECT_EQ(added.material, "door");
            // The door is thin along z, to lie flat on the front wall, and its centre at 1.6 is
            // half its height of 3.2, so it stands on the ground.
            expectVecFloatEq(added.size, 3.0f, 3.2f, 0.08f);
            expectVecFloatEq(added.position, 0.0f, 1.6f,
                             wall ? expectedWall.position.z + expectedWall.size.z * 0.5f + 0.02f : 0.0f);
        } else {
            EXPECT_EQ(added.material, "glass");
            // The window is thin along x because it goes on the left wall. Its offset is
            // subtracted, as the outside of that wall faces -x.
            expectVecFloatEq(added.size, 0.08f, 1.5f, 2.0f);
            expectVecFloatEq(added.position, wall ? expectedWall.position.x - expectedWall.size.x * 0.5f - 0.02f : 0.0f,
                             4.0f, 0.0f);
        }
        // The checks above follow whatever wall the preset has; these pin the actual numbers, 5.0
        // + 0.02 and -4.0 - 0.02.
        if (wall) {
            // The garage's walls: front face at z = 5.0, left face at x = -4.0.
            if (door)
                EXPECT_NEAR(added.position.z, 5.02f, 1e-5f);
            else
                EXPECT_NEAR(added.position.x, -4.02f, 1e-5f);
        }
    }
}

TEST(AppState, EveryKindOfAddedPart) {
    struct Case {
        const char* kind;
        const char* name;
        twk::PartShape shape;
        twk::Vec3 position, size;
    };
    // The centre's height is half the part's height, 1 for 2 and 1.5 for 3, so each part rests on
    // the ground. The last row is an unknown kind, which becomes a box.
    const Case cases[] = {
        {"box", "box", twk::PartShape::Box, {0, 1, 0}, {2, 2, 2}},
        {"cylinder", "cylinder", twk::PartShape::Cylinder, {0, 1.5f, 0}, {2, 3, 2}},
        {"sphere", "sphere", twk::PartShape::Sphere, {0, 1, 0}, {2, 2, 2}},
        {"cone", "cone", twk::PartShape::Cone, {0, 1.5f, 0}, {2, 3, 2}},
        {"crate?", "box", twk::PartShape::Box, {0, 1, 0}, {2, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Scene s;
        s.frame([&](AppState& a) { addScenePart(a, c.kind); });
        ASSERT_EQ(s->asset.parts.size(), 1u);
        const twk::ScenePart& p = s->asset.parts[0];
        EXPECT_EQ(p.name, c.name);
        EXPECT_EQ(p.material, "metal");
        EXPECT_EQ(p.shape, c.shape);
        expectVecFloatEq(p.position, c.position.x, c.position.y, c.position.z);
        expectVecFloatEq(p.size, c.size.x, c.size.y, c.size.z);
        EXPECT_EQ(s->selection, 0);
        // The line repeats the kind as requested, so the unknown one logs "Added crate?" although
        // the part is named box.
        EXPECT_EQ(consoleLines(), std::vector<std::string>{std::string("Added ") + c.kind});
    }
}

TEST(AppState, DuplicateMovesAlongTheLongerHorizontalSide) {
    struct Case {
        twk::Vec3 size;
        twk::Vec3 moved;
    };
    // The step is 1.2 times the longer of the x and z sides; the height plays no part. A depth of
    // 5 moves the copy 6 along z. With 4 by 4 the tie goes to x, giving 4.8.
    for (const Case& c : {Case{{2, 3, 5}, {0, 0, 6}}, Case{{4, 1, 4}, {4.8f, 0, 0}}}) {
        Scene s;
        twk::ScenePart part = twk::newBoxPart({1, 2, 3});
        part.name = "crate";
        part.size = c.size;
        s->asset.parts = {part};
        // The part was put into the list directly, so the meshes have to be brought in line before
        // the edit under test.
        rebuildScene(*s);
        s->selection = 0;
        s.frame([](AppState& a) { duplicateSelection(a); });
        ASSERT_EQ(s->asset.parts.size(), 2u);
        const twk::ScenePart& copy = s->asset.parts[1];
        expectVecNear(copy.position, 1 + c.moved.x, 2 + c.moved.y, 3 + c.moved.z, 1e-5f);
        expectVecFloatEq(copy.size, c.size.x, c.size.y, c.size.z);
        EXPECT_EQ(copy.name, "crate");
        EXPECT_EQ(s->selection, 1);
        EXPECT_EQ(consoleLines(), std::vector<std::string>{"Duplicated crate"});
    }
}

TEST(AppState, DeleteThenUndoRestoresThePartButNotTheSelection) {
    Scene s;
    applyPreset(*s, "shed");
    const std::vector<std::string> before = partNames(*s);
    s->selection = 1;
    // Drops the line logged by the preset, so that the delete's own line is the only one compared.
    clearConsole();
    s.frame([](AppState& a) { deleteSelection(a); });
    EXPECT_EQ(s->asset.parts.size(), before.size() - 1);
    EXPECT_EQ(s->selection, -1);
    EXPECT_EQ(consoleLines(), std::vector<std::string>{"Deleted " + before[1]});
    s.frame([](AppState& a) { undoSceneEdit(a); });
    EXPECT_EQ(partNames(*s), before);
    // Undo brings the part back but leaves the selection as the delete cleared it.
    EXPECT_EQ(s->selection, -1);
}

TEST(AppState, NoSelectionOrAGraphResultMakesDeleteAndDuplicateDoNothing) {
    Scene s;
    applyPreset(*s, "shed");
    const std::size_t parts = s->asset.parts.size();
    clearConsole();
    // No selection, one past the last part, and an index that would be valid if the scene itself
    // were shown.
    for (int selection : {-1, static_cast<int>(parts), 0}) {
        s->selection = selection;
        s->showingGraphResult = selection == 0; // a mesh index of the shown result, not a part
        EXPECT_EQ(selectedPart(*s), -1);
        s.frame([](AppState& a) { deleteSelection(a); });
        s.frame([](AppState& a) { duplicateSelection(a); });
    }
    EXPECT_EQ(s->asset.parts.size(), parts);
    EXPECT_TRUE(s->undoStack.empty());
    EXPECT_TRUE(consoleLines().empty());
    // The index is still 0, so the flag alone was what held the selection back.
    s->showingGraphResult = false;
    EXPECT_EQ(selectedPart(*s), 0);
}

TEST(AppState, PresetsLogTheirTrianglesAndAnUnknownNameChangesNothing) {
    Scene s;
    const OrbitCamera start = s->renderer.camera;
    applyPreset(*s, "empty");
    EXPECT_EQ(consoleLines(), std::vector<std::string>{"Generated empty (0 triangles)"});
    EXPECT_EQ(s->spec.preset, "empty");
    EXPECT_TRUE(s->asset.parts.empty());
    // An empty scene has nothing to frame, so the distance stays as it was.
    EXPECT_EQ(s->renderer.camera.distance, start.distance);
    expectVecFloatEq(s->renderer.camera.target, 0.0f, 6.0f, 0.0f);

    applyPreset(*s, "garage");
    ASSERT_EQ(consoleLines().size(), 2u);
    // Three indices make a triangle, counted over the merged meshes of the whole asset.
    const std::size_t triangles = twk::mergeAssetMeshes(s->asset).indices.size() / 3;
    EXPECT_GT(triangles, 0u);
    EXPECT_EQ(consoleLines()[1], "Generated garage (" + std::to_string(triangles) + " triangles)");
    EXPECT_EQ(s->validationText, "Valid mesh");
    EXPECT_NE(s->renderer.camera.distance, start.distance) << "the camera frames the building";

    const SceneSnapshot garage{s->spec, s->asset.parts};
    const OrbitCamera framed = s->renderer.camera;
    s->selection = 2;
    // An unknown name has to be turned down before anything is touched: the spec, parts,
    // selection, camera and console are checked against their state before the call.
    applyPreset(*s, "nope");
    EXPECT_EQ(consoleLines().size(), 2u);
    EXPECT_EQ(s->spec.preset, "garage");
    EXPECT_EQ(s->asset.parts.size(), garage.parts.size());
    EXPECT_EQ(s->selection, 2);
    EXPECT_EQ(s->renderer.camera.distance, framed.distance);
    EXPECT_TRUE(s->undoStack.empty()) << "applyPreset pushes no undo";
}

TEST(AppState, ValidationTextCountsTheFindings) {
    Scene s;
    twk::ScenePart part = twk::newBoxPart({0, 0, 0});
    // A NaN coordinate is used to get at least one finding from the validation.
    part.position.x = std::numeric_limits<float>::quiet_NaN();
    s->asset.parts = {part};
    rebuildScene(*s);
    const std::string& text = s->validationText;
    // The position of the first non-digit is also the length of the count. For "2 issue(s): ..."
    // it is 1, and the message starts at 1 + 11 = 12. The text "Valid mesh" would give 0 and fail
    // the next check.
    const std::size_t digits = text.find_first_not_of("0123456789");
    EXPECT_GT(digits, 0u) << text;
    EXPECT_EQ(text.compare(digits, 11, " issue(s): "), 0) << text;
    EXPECT_GT(text.size(), digits + 11) << "the first finding's message follows";
}

// The loop's frames as the clock sees them: the work after each wait, a known
// sleep between them. The samples are the work alone; the history keeps the
// last 240.
TEST(FrameTimes, EachSampleIsTheFramesWorkWithoutTheSleepBeforeIt) {
    using namespace std::chrono_literals;
    Scene s;
    FrameClock clock;
    // Time points are made up and passed in, so the test does not sleep and the samples come out
    // exact.
    auto t = std::chrono::steady_clock::time_point{} + 1h;
    struct Frame {
        std::chrono::milliseconds sleep, work;
    };
    for (const Frame& f : {Frame{0ms, 4ms}, Frame{500ms, 3ms}, Frame{10s, 2ms}, Frame{120ms, 7ms}}) {
        // The sleep passes before the work is marked as started. If the clock measured from the
        // end of the last frame, the second sample would be 503 instead of 3.
        t += f.sleep;
        frameWorkStarted(clock, t);
        t += f.work;
        frameWorkEnded(*s, clock, t);
    }
    EXPECT_EQ(std::vector<float>(s->frameTimesMs.begin(), s->frameTimesMs.end()), (std::vector<float>{4, 3, 2, 7}));
    EXPECT_EQ(s->frameTimesRecorded, 4u);

    // Frame i works for i milliseconds, so each sample names its own frame. Of 0 to 299 the last
    // 240 remain, which makes 300 - 240 = 60 the oldest, at the front.
    for (int i = 0; i < 300; ++i) {
        frameWorkStarted(clock, t);
        t += std::chrono::milliseconds(i);
        frameWorkEnded(*s, clock, t);
    }
    ASSERT_EQ(s->frameTimesMs.size(), kFrameTimeHistory);
    EXPECT_EQ(s->frameTimesMs.front(), 60.0f);
    EXPECT_EQ(s->frameTimesMs.back(), 299.0f);
}

TEST(ViewportMesh, MissingNormalsBecomeAreaWeightedFaceNormals) {
    twk::Mesh mesh;
    // Two triangles sharing vertex 0: a large one in the XZ plane facing +Y and
    // a small one in the XY plane facing +Z; and an unused vertex.
    mesh.positions = {{0, 0, 0}, {0, 0, 4}, {4, 0, 0}, {1, 0, 0}, {0, 1, 0}, {9, 9, 9}};
    // The cross products of the edges are (0, 16, 0) and (0, 0, 1). Their length is twice the
    // triangle's area, so adding them unnormalised weights the larger face more.
    mesh.indices = {0, 1, 2, 0, 3, 4};
    const std::vector<float> v = detail::interleavedVertices(mesh);
    // Six vertices of six floats: the position first, then the normal at offset 3.
    ASSERT_EQ(v.size(), 36u);
    const auto normal = [&v](int i) { return twk::Vec3{v[i * 6 + 3], v[i * 6 + 4], v[i * 6 + 5]}; };
    // Vertex 0: (0, 16, 0) + (0, 0, 1) normalised.
    expectVecNear(normal(0), 0.0f, 16.0f / std::sqrt(257.0f), 1.0f / std::sqrt(257.0f), 1e-6f);
    expectVecNear(normal(1), 0.0f, 1.0f, 0.0f, 1e-6f);
    expectVecNear(normal(3), 0.0f, 0.0f, 1.0f, 1e-6f);
    expectVecNear(normal(5), 0.0f, 1.0f, 0.0f); // no face: up
    expectVecFloatEq({v[30], v[31], v[32]}, 9.0f, 9.0f, 9.0f);

    // A mesh with its own normals keeps them.
    mesh.normals.assign(mesh.positions.size(), twk::Vec3{1, 0, 0});
    expectVecFloatEq({detail::interleavedVertices(mesh)[3], 0, 0}, 1.0f, 0.0f, 0.0f);

    EXPECT_TRUE(detail::indicesInRange(mesh));
    // Six positions make 5 the last valid index, so 6 is the first one out of range.
    mesh.indices.push_back(6);
    EXPECT_FALSE(detail::indicesInRange(mesh));
}

TEST(ViewportMesh, GridHas160LineVerticesAndThreeAxes) {
    const std::vector<float> v = detail::gridVertices();
    // Forty non-zero multiples of 5 from -100 to 100, in two directions with two ends each, make
    // 160 vertices; three axes add 6.
    ASSERT_EQ(v.size(), 166u * 6u);
    const auto at = [&v](int i) { return twk::Vec3{v[i * 6], v[i * 6 + 1], v[i * 6 + 2]}; };
    expectVecFloatEq(at(0), -100.0f, 0.0f, -100.0f);
    // The axes follow the grid lines as pairs: x from 160, z from 162 and y from 164. The y axis
    // ends at a height of 20.
    expectVecFloatEq(at(160), -100.0f, 0.0f, 0.0f);
    expectVecFloatEq(at(161), 100.0f, 0.0f, 0.0f);
    expectVecFloatEq(at(163), 0.0f, 0.0f, 100.0f);
    expectVecFloatEq(at(165), 0.0f, 20.0f, 0.0f);
    for (int i = 0; i < 160; ++i) {
        // One end on the border, the line's own coordinate a non-zero multiple of 5.
        const twk::Vec3 p = at(i);
        // The coordinate at 100 is taken as the border and the other as the line's own. At a
        // corner both are 100, and either choice passes. Zero is ruled out because the axes lie
        // there.
        const float own = std::fabs(p.x) == 100.0f ? p.z : p.x;
        const float other = std::fabs(p.x) == 100.0f ? p.x : p.z;
        EXPECT_EQ(std::fabs(other), 100.0f) << i;
        EXPECT_TRUE(own != 0.0f && std::fmod(own, 5.0f) == 0.0f) << i;
        // Offset 4 is the y component of the normal, so the grid's vertices face up.
        EXPECT_EQ(v[i * 6 + 4], 1.0f);
    }
}

} // namespace
} // namespace twk::app
