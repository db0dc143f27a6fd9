/*
 * Shows the scene, rendered to an off-screen target, as an image in a docked tab, with
 * manipulation handles, mouse camera control and a toolbar on top. Each frame the body resizes and
 * renders the target, runs the handles for the selected part or else the whole scene, then gives
 * the mouse to the camera and picking, and draws the toolbar last. As input is handled before the
 * toolbar exists, the pointer is tested against the toolbar rectangles of the frame before. The
 * same per-frame record and the application state are also reported as JSON.
 */
#include "Application/ViewportPanel.h"

#include "Application/AppState.h"
#include "Application/Panels.h"
#include "Application/ProjectDocument.h"
#include "Application/Widgets/Dock.h"
#include "Application/Widgets/Gizmo.h"
#include "Application/Widgets/Redraw.h"
#include "Application/Widgets/TestAids.h"
#include "Application/Widgets/ViewMath.h"
#include "core/TextUtil.h"

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace twk::app {

namespace dock = twkui::dock;
namespace gizmo = twkui::gizmo;
namespace ta = twkui::testaid;

namespace {

constexpr float kMinSize = 0.01f; // of a part's size and of each scene axis
constexpr float kMoveSnap[3] = {0.25f, 0.25f, 0.25f};
constexpr float kRotateSnap[3] = {15.0f, 15.0f, 15.0f};
constexpr float kScaleSnap[3] = {0.1f, 0.1f, 0.1f};

// What the last frame drew, for input and the test aids (not scene state).
struct PanelView {
    // Cleared at the start of each panel call and set once the image is submitted, so it stays
    // false while the tab is closed or not visible.
    bool drawn = false;
    // Screen coordinates of the image's corners, left from an earlier frame whenever drawn is
    // false.
    ImVec2 imageMin, imageMax;
    std::vector<ImRect> toolbar;     // this frame's toolbar items
    std::vector<ImRect> lastToolbar; // the previous frame's, which the pointer is tested against
};

PanelView& panelView() {
    static PanelView v;
    return v;
}

// The answer lags one frame behind the layout: a button that appears in this frame blocks the
// pointer from the next one on.
bool overToolbar(ImVec2 pointer) {
    const auto& rects = panelView().lastToolbar;
    return std::any_of(rects.begin(), rects.end(), [pointer](const ImRect& r) { return r.Contains(pointer); });
}

// Reads the rectangle of the last submitted item, so it must follow its button before any other
// item is submitted.
void noteToolbarItem() { panelView().toolbar.emplace_back(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()); }

// Null when Shift is up, which hands the gizmo no snap steps; otherwise the steps that belong to
// the operation, with the move steps as the fallback.
const float* snapValues(gizmo::Operation operation, bool shift) {
    if (!shift) return nullptr;
    if (operation == gizmo::ROTATE) return kRotateSnap;
    if (operation == gizmo::SCALE) return kScaleSnap;
    return kMoveSnap;
}

// Each scene axis at least kMinSize long, so the transform stays invertible.
void clampSceneScale(glm::mat4& m) {
    for (int i = 0; i < 3; ++i) {
        glm::vec3 axis(m[i]);
        const float len = glm::length(axis);
        if (std::isfinite(len) && len >= kMinSize) continue;
        if (std::isfinite(len) && len > 0.0f) {
            // Lengthens the axis without turning it: a length of 0.002 is multiplied by 0.01 /
            // 0.002 = 5 and becomes 0.01.
            axis *= kMinSize / len;
        } else {
            // A zero or non-finite axis has no direction to keep, so it becomes the matching
            // coordinate axis at the minimum length.
            axis = glm::vec3(0.0f);
            axis[i] = kMinSize;
        }
        // The fourth component stays 0 because these columns are directions; the translation in
        // column 3 is not touched.
        m[i] = glm::vec4(axis, 0.0f);
    }
}

// Edits a part by way of a temporary matrix: size, position and scene transform are combined for
// the handles, and after a change the scene transform is taken out again and the rest split into
// size and position. The index must be that of an existing part, as it is used unchecked.
void partGizmo(AppState& app, int index, const glm::mat4& view, const glm::mat4& proj, const float* snap) {
    if (app.gizmoOperation == gizmo::ROTATE) {
        // Parts turn in the Properties panel; Rotate acts on the whole scene.
        app.gizmoWasUsing = false;
        return;
    }
    twk::ScenePart& part = app.asset.parts[static_cast<std::size_t>(index)];
    // Size, then position, then the scene: the handles follow the scene's axes.
    glm::mat4 m = app.sceneTransform *
                  glm::translate(glm::mat4(1.0f), glm::vec3(part.position.x, part.position.y, part.position.z)) *
                  glm::scale(glm::mat4(1.0f), glm::vec3(part.size.x, part.size.y, part.size.z));
    const bool changed = gizmo::manipulate(glm::value_ptr(view), glm::value_ptr(proj), app.gizmoOperation, gizmo::LOCAL,
                                           glm::value_ptr(m), nullptr, snap);
    // The flag holds the previous frame's state, so this is true only on the first frame of a
    // drag: one undo step for each drag, not one for each frame. It must come before the part is
    // written below, while the part still has its old values.
    if (gizmo::isUsing() && !app.gizmoWasUsing) pushSceneUndo(app);
    glm::mat4 inverseScene(1.0f);
    // The inverse brings the edited matrix back into the scene's own space. With a scene scaled by
    // 2, a part at x = 3 has its handles at x = 6; dragged to 8, it gets x = 4. If the scene
    // transform cannot be inverted the part keeps its values.
    if (changed && twkui::invertMatrix(app.sceneTransform, inverseScene)) {
        glm::vec3 scale(1.0f), translation(0.0f), skew(0.0f);
        glm::quat rotation(1.0f, 0.0f, 0.0f, 0.0f);
        glm::vec4 perspective(0.0f);
        // A matrix that cannot be decomposed leaves the part as it was. Rotation, skew and
        // perspective are outputs the call requires, but they are not used, since only size and
        // position are written back.
        if (glm::decompose(inverseScene * m, scale, rotation, translation, skew, perspective)) {
            // The lower limit keeps a part from being scaled flat, which would make next frame's
            // matrix, built from this size, singular.
            part.size = {std::max(scale.x, kMinSize), std::max(scale.y, kMinSize), std::max(scale.z, kMinSize)};
            part.position = {translation.x, translation.y, translation.z};
            rebuildScene(app, static_cast<std::size_t>(index), 1);
        }
    }
    app.gizmoWasUsing = gizmo::isUsing();
}

// Lets the gizmo edit the scene transform in place and clamps it directly after a change, because
// the part handles need its inverse. Clearing the flag makes a later part drag start afresh.
void sceneGizmo(AppState& app, const glm::mat4& view, const glm::mat4& proj, const float* snap) {
    if (gizmo::manipulate(glm::value_ptr(view), glm::value_ptr(proj), app.gizmoOperation, gizmo::LOCAL,
                          glm::value_ptr(app.sceneTransform), nullptr, snap))
        clampSceneScale(app.sceneTransform);
    app.gizmoWasUsing = false;
}

// Frames the asset's bounds, or takes the default camera when there are no vertices to enclose. An
// asset without meshes counts as empty too, as all_of is true for an empty range.
void resetView(AppState& app) {
    const bool none = std::all_of(app.asset.meshes.begin(), app.asset.meshes.end(),
                                  [](const twk::Mesh& m) { return m.positions.empty(); });
    if (none) {
        app.renderer.resetCamera();
        return;
    }
    const twk::Bounds b = twk::assetBounds(app.asset);
    app.renderer.frameBounds(b.min, b.max);
}

// Lays the controls over the image, 8 units in from its corner. Each button, radio button and
// checkbox in the row is noted so that it blocks the scene beneath; the plain texts are not, so a
// click on them still reaches the scene.
void toolbar(AppState& app, ImVec2 origin) {
    ImGui::SetCursorScreenPos(ImVec2(origin.x + 8.0f, origin.y + 8.0f));
    ImGui::BeginGroup();
    const struct {
        const char* label;
        gizmo::Operation operation;
    } ops[] = {{"Move", gizmo::TRANSLATE}, {"Rotate", gizmo::ROTATE}, {"Scale", gizmo::SCALE}};
    for (const auto& op : ops) {
        if (ImGui::RadioButton(op.label, app.gizmoOperation == op.operation)) app.gizmoOperation = op.operation;
        noteToolbarItem();
        ImGui::SameLine();
    }
    ImGui::Checkbox("Wireframe", &app.wireframe);
    noteToolbarItem();
    ImGui::SameLine();
    if (ImGui::Button("Reset view")) resetView(app);
    noteToolbarItem();
    ImGui::SameLine();
    // Removes the scene's move, rotation and scale together; the parts' own positions and sizes
    // stay.
    if (ImGui::Button("Reset transform")) app.sceneTransform = glm::mat4(1.0f);
    noteToolbarItem();
    ImGui::SameLine();
    if (ImGui::Button("Panels")) ImGui::OpenPopup("panels_popup");
    // Noted before the popup is drawn, since the popup's items would replace the button as the
    // last item.
    noteToolbarItem();
    if (ImGui::BeginPopup("panels_popup")) {
        drawPanelsMenu();
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Add")) ImGui::OpenPopup("add_popup");
    noteToolbarItem();
    if (ImGui::BeginPopup("add_popup")) {
        const struct {
            const char* label;
            const char* kind;
        } kinds[] = {{"Door", "door"},         {"Window", "window"}, {"Box", "box"},
                     {"Cylinder", "cylinder"}, {"Sphere", "sphere"}, {"Cone", "cone"}};
        for (const auto& k : kinds)
            if (ImGui::MenuItem(k.label)) addScenePart(app, k.kind);
        ImGui::EndPopup();
    }
    if (app.selection >= 0) {
        ImGui::SameLine();
        ImGui::TextDisabled("Shift = snap");
    }
    if (app.showingGraphResult) {
        ImGui::SameLine();
        ImGui::TextColored(ImVec4(1.0f, 0.690f, 0.125f, 1.0f), "Showing graph result");
        ImGui::SameLine();
        if (ImGui::Button("Back to building")) {
            // Uploads the asset's own meshes in place of the graph result, and the selection is
            // dropped with it.
            app.renderer.upload(app.asset.meshes);
            app.showingGraphResult = false;
            app.selection = -1;
        }
        noteToolbarItem();
    }
    // A project being opened: the scene shown stays until it is ready.
    std::string opening;
    std::size_t done = 0, total = 0;
    if (projectOpenProgress(opening, done, total)) {
        ImGui::SameLine();
        const std::string name = twk::terminalSafe(std::filesystem::path(opening).filename().string());
        // Without a total there is no count to show, so only the name appears.
        if (total > 0)
            ImGui::TextDisabled("Opening %s: %zu of %zu parts", name.c_str(), done, total);
        else
            ImGui::TextDisabled("Opening %s...", name.c_str());
        ImGui::SameLine();
        if (ImGui::Button("Cancel##open")) cancelProjectOpen();
        noteToolbarItem();
    }
    ImGui::EndGroup();
}

// Must be entered with the window padding style still pushed: it pops that style itself.
void drawBody(AppState& app) {
    PanelView& pv = panelView();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Popped once the space is measured, so the toolbar's popups get the normal padding again.
    ImGui::PopStyleVar();
    // A tab squeezed to nothing still gives the renderer a target of at least 8 by 8 pixels.
    const int w = std::max(static_cast<int>(avail.x), 8), h = std::max(static_cast<int>(avail.y), 8);
    ViewportRenderer& renderer = app.renderer;
    renderer.resize(w, h);
    // The target keeps the last picture: a still scene is not drawn again. A large
    // one takes several frames, which come without input.
    if (renderer.renderIfChanged(app.sceneTransform, app.wireframe, app.selection)) twkui::redraw::pixelsChanged();
    if (renderer.busy()) twkui::redraw::keepDrawing();

    // Taken before the image is submitted, because that moves the cursor; the gizmo, picking and
    // toolbar all measure from this corner.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec2 size(static_cast<float>(renderer.width()), static_cast<float>(renderer.height()));
    // GL targets start at the bottom row.
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(renderer.colourTexture())), size,
                 ImVec2(0.0f, 1.0f), ImVec2(1.0f, 0.0f));
    const ImGuiIO& io = ImGui::GetIO();
    const bool blocked = overToolbar(io.MousePos);
    const bool hovered = ImGui::IsItemHovered() && !blocked;
    pv.drawn = true;
    pv.imageMin = p;
    pv.imageMax = ImVec2(p.x + size.x, p.y + size.y);

    const glm::mat4 view = renderer.view(), proj = renderer.projection();
    gizmo::setOrthographic(false);
    gizmo::setDrawlist();
    gizmo::setRect(p.x, p.y, size.x, size.y);
    // Turned off under the toolbar, so that pressing a button does not also grab a handle behind
    // it.
    gizmo::setEnabled(!blocked);
    const float* snap = snapValues(app.gizmoOperation, io.KeyShift);
    const int part = selectedPart(app);
    if (part >= 0)
        partGizmo(app, part, view, proj, snap);
    else
        sceneGizmo(app, view, proj, snap);

    // Asked after the gizmo has run for this frame, so a press on a handle neither moves the
    // camera nor changes the selection.
    if (hovered && !gizmo::isUsing() && !gizmo::isOver()) {
        // The threshold of 0 lets the camera follow from the first movement instead of after Dear
        // ImGui's usual drag distance.
        if (ImGui::IsMouseDragging(ImGuiMouseButton_Right, 0.0f)) renderer.orbit(io.MouseDelta.x, io.MouseDelta.y);
        if (ImGui::IsMouseDragging(ImGuiMouseButton_Middle, 0.0f)) renderer.pan(io.MouseDelta.x, io.MouseDelta.y);
        if (io.MouseWheel != 0.0f) renderer.zoom(io.MouseWheel);
        // Picking takes coordinates relative to the image: with its corner at (300, 200), a click
        // at (310, 220) is passed as (10, 20).
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left))
            app.selection = renderer.pick(io.MousePos.x - p.x, io.MousePos.y - p.y, app.sceneTransform);
    }
    // Drawn last to lie over the image and the handles; the rectangles it notes are used by the
    // next frame's pointer test.
    toolbar(app, p);
}

twk::JsonValue vec3Json(const twk::Vec3& v) {
    return twk::JsonValue::array()
        .push(static_cast<double>(v.x))
        .push(static_cast<double>(v.y))
        .push(static_cast<double>(v.z));
}

// Converts a point as a rectangle whose two corners coincide, and keeps the first two values as
// its x and y.
twk::JsonValue pointJson(ImVec2 p) {
    const ta::Rect r = ta::framebufferRect(p, p);
    return twk::JsonValue::array().push(static_cast<double>(r[0])).push(static_cast<double>(r[1]));
}

} // namespace

void viewportPanel() {
    PanelView& pv = panelView();
    pv.drawn = false;
    // Done before the check for a closed panel, so that old rectangles do not outlive it: by the
    // second closed frame both lists are empty.
    pv.lastToolbar = std::move(pv.toolbar);
    // A moved-from vector has no specified content, so it is emptied before this frame's items are
    // added.
    pv.toolbar.clear();
    bool& open = panelVisibility().tab(Tab::Viewport);
    if (!open) return;
    // Pushed before the tab begins so that the image reaches its edges. Either branch below leads
    // to exactly one pop: inside the body when visible, here when not.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    const bool visible =
        dock::beginTab("Viewport", &open, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    if (visible)
        drawBody(appState());
    else
        ImGui::PopStyleVar();
    // Called whether or not the tab was visible, but not when the panel was closed and no tab was
    // begun.
    dock::end();
}

twk::JsonValue appStateJson() {
    const AppState& app = appState();
    const PanelView& pv = panelView();
    twk::JsonValue out = twk::JsonValue::object();
    out.set("selection", app.selection)
        .set("gizmoOperation", static_cast<int>(app.gizmoOperation))
        .set("wireframe", app.wireframe);
    out.set("showingGraphResult", app.showingGraphResult).set("preset", app.spec.preset);
    twk::JsonValue transform = twk::JsonValue::array();
    const float* m = glm::value_ptr(app.sceneTransform);
    // glm stores matrices column by column, so the translation is in elements 12 to 14.
    for (int i = 0; i < 16; ++i) transform.push(static_cast<double>(m[i]));
    out.set("sceneTransform", std::move(transform));
    out.set("undo", static_cast<double>(app.undoStack.size())).set("redo", static_cast<double>(app.redoStack.size()));
    twk::JsonValue parts = twk::JsonValue::array();
    for (const twk::ScenePart& part : app.asset.parts)
        parts.push(twk::JsonValue::object()
                       .set("name", part.name)
                       .set("position", vec3Json(part.position))
                       .set("size", vec3Json(part.size)));
    out.set("parts", std::move(parts)).set("validationText", app.validationText);
    const OrbitCamera& c = app.renderer.camera;
    out.set("camera", twk::JsonValue::object()
                          .set("yaw", static_cast<double>(c.yaw))
                          .set("pitch", static_cast<double>(c.pitch))
                          .set("distance", static_cast<double>(c.distance))
                          .set("target", vec3Json(c.target)));
    out.set("renderTarget", twk::JsonValue::array().push(app.renderer.width()).push(app.renderer.height()));
    out.set("renders", static_cast<double>(app.renderer.renderCount()));
    // Null unless the image was drawn in the latest panel call, so a stale rectangle is not
    // reported.
    out.set("image", pv.drawn ? ta::rectJson(ta::framebufferRect(pv.imageMin, pv.imageMax)) : twk::JsonValue());
    const gizmo::View& g = gizmo::lastView();
    twk::JsonValue handles = twk::JsonValue::object();
    // Gives the keys x, y and z; an axis without a handle in the gizmo's last view is reported as
    // null.
    for (std::size_t i = 0; i < 3; ++i)
        handles.set(std::string(1, static_cast<char>('x' + i)),
                    g.hasHandle[i] ? pointJson(g.handles[i]) : twk::JsonValue());
    out.set("gizmo", twk::JsonValue::object()
                         .set("drawn", g.drawn)
                         .set("using", gizmo::isUsing())
                         .set("over", gizmo::isOver())
                         .set("origin", g.drawn ? pointJson(g.origin) : twk::JsonValue())
                         .set("handles", std::move(handles)));
    return out;
}

} // namespace twk::app
