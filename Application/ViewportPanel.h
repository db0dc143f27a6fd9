#pragma once
// The "Viewport" tab: the scene rendered by the application state's renderer
// into its off-screen target and shown as an image filling the tab, camera
// moves by mouse (right drag orbits, middle drag pans, the wheel zooms), a left
// click picks a part, a move / scale gizmo on the selected part (none while
// Rotate is chosen) or a move / rotate / scale gizmo on the whole scene when
// nothing is selected (Shift snaps), and a toolbar over the image.
//
// A part drag pushes one undo step at its start and rebuilds the scene while
// it changes; the scene gizmo records no undo. A click on the toolbar never
// reaches the image below it. The target is rendered again only when what it
// shows changed (camera, meshes, selection, scene transform, wireframe, size),
// and never while the tab is not the selected one of its region.

#include "core/Json.h"

namespace twk::app {

// Draws the tab (returns at once while its tab flag is false) and applies its
// edits to appState(). The frame loop calls it after the Asset Library panel
// and before the Node Editor. UI thread.
void viewportPanel();

// The frame JSON's "app" member: selection, gizmoOperation, wireframe,
// showingGraphResult, preset, sceneTransform, undo, redo, parts,
// validationText, camera, renderTarget, renders (the renders of the target
// so far), image (null while the tab was not drawn this frame) and gizmo
// {drawn, using, over, origin, handles}, positions in framebuffer pixels.
twk::JsonValue appStateJson();

} // namespace twk::app
