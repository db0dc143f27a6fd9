#pragma once
// The Hierarchy and Properties side panels, on the scene of the application
// state. Hierarchy lists the meshes the viewport shows under "Scene" and the
// preset name, selects them and offers Duplicate and Delete on each row.
// Properties edits the selected part field by field (one undo step when a
// field becomes active, one rebuild per frame), or shows the one selected
// graph node's settings once the Node Editor had the focus with it. Every
// range is a hard limit, also for a value typed after Ctrl+click. Each returns
// at once while its panel flag is off. UI thread only.

#include "Application/AppState.h"

namespace twk::app {

// The window "Hierarchy".
void hierarchyPanel(AppState& app);

// The window "Properties".
void propertiesPanel(AppState& app);

// The shape's text: "Box", "Gable roof", "Cylinder", "Sphere", "Cone".
const char* shapeText(twk::PartShape shape);

// The Size field's label: "Size (w, rise, len)" for a gable roof, "Size (dia,
// h, dia)" for a cylinder or cone, "Size (x, y, z)" for a sphere, else "Size".
const char* sizeLabel(twk::PartShape shape);

namespace detail {
// The node-settings latch back at its start (latched off, selection -2).
void resetPropertiesLatch();
} // namespace detail

} // namespace twk::app
