#pragma once
// The program's own move / rotate / scale gizmo, drawn into a Dear ImGui draw
// list over a rendered 3D image: axis arrows and plane squares for move, axis
// rings and a screen ring for rotate, axis boxes for scale. The handles keep
// about a tenth of the image's height on screen whatever the distance, and a
// drag keeps the grabbed point under the pointer along its axis or plane.
//
// One gizmo per frame, process-wide state, UI thread only:
//   beginFrame()                       once a frame, after ImGui::NewFrame
//   setOrthographic, setDrawlist, setRect
//   manipulate(view, proj, op, mode, matrix, delta, snap)
//   isUsing(), isOver()                after manipulate, for the caller's input
// Matrices are 16 floats, column-major (GLM's order; translation at [12..14]),
// OpenGL clip depth -1 to 1.

#include <imgui.h>

#include <array>

namespace twkui::gizmo {

// ---- Operations ----

// Bits of the handles to show; the codes the application state stores.
enum Operation : int {
    TRANSLATE_X = 1,
    TRANSLATE_Y = 2,
    TRANSLATE_Z = 4,
    ROTATE_X = 8,
    ROTATE_Y = 16,
    ROTATE_Z = 32,
    ROTATE_SCREEN = 64,
    SCALE_X = 128,
    SCALE_Y = 256,
    SCALE_Z = 512,
    TRANSLATE = TRANSLATE_X | TRANSLATE_Y | TRANSLATE_Z,     // 7
    ROTATE = ROTATE_X | ROTATE_Y | ROTATE_Z | ROTATE_SCREEN, // 120
    SCALE = SCALE_X | SCALE_Y | SCALE_Z,                     // 896
};

// LOCAL: the handles follow the matrix's own axes; WORLD: the world axes.
enum Mode : int { LOCAL = 0, WORLD = 1 };

// ---- Frame ----

// Starts the frame: nothing drawn or hovered yet; a drag whose gizmo was not
// manipulated in the last frame ends.
void beginFrame();
void setOrthographic(bool orthographic);
// The list to draw into; null: the current window's.
void setDrawlist(ImDrawList* drawList = nullptr);
// The image rectangle in Dear ImGui screen coordinates.
void setRect(float x, float y, float w, float h);
// While false the gizmo is drawn but takes no new grab and is not over (a
// widget of the caller lies under the pointer). True at every beginFrame.
void setEnabled(bool enabled);

// Draws the handles of `operation` for `matrix` and runs a drag: a left press
// on a handle (the pointer in the rect, the current window hovered) starts it,
// the release ends it. Snap (null for none) holds one value per axis for
// move (units) and scale (factor steps), or degrees in [0] for rotate, each
// applied to the change since the drag began; scaling never goes below a
// factor of 0.001. True when this call changed `matrix`; `delta` (optional)
// then receives the change (new * inverse(old)), the identity otherwise.
bool manipulate(const float* view, const float* projection, int operation, Mode mode, float* matrix,
                float* delta = nullptr, const float* snap = nullptr);

// A drag is running.
bool isUsing();
// The pointer is over a handle (or a drag is running) in this frame.
bool isOver();

// ---- What the last manipulate showed (test aids) ----

struct View {
    bool drawn = false;
    ImVec2 origin;                   // screen coordinates
    std::array<bool, 3> hasHandle{}; // x, y, z shown for the operation
    std::array<ImVec2, 3> handles{}; // a point that grabs that axis's handle
};

const View& lastView();

} // namespace twkui::gizmo
