#pragma once
// The Generator side panel: the preset or equipment kind of the scene, the
// building description's sliders (which regenerate the building while they
// move, one undo step a drag), the seed, the mesh check's result, the output
// folder and the two exports of the current asset (OBJ, FS25 staging set).
// Every range is a hard limit, also for a value typed after Ctrl+click. The
// exports write on a task over a copy of the asset and report through the
// console; the export buttons are disabled while one runs. The window's task
// owner stops a running export at the shutdown ("Export failed: cancelled",
// "FS25 export failed: cancelled"). Returns at once while its panel flag is
// off. UI thread only.

#include "Application/AppState.h"

#include <string>
#include <string_view>

namespace twk::app {

// The window "Generator".
void generatorPanel(AppState& app);

// The exports' asset name: the text after the last "/" or "\" of the output
// folder; the preset name when that is empty (no folder, or one ending in a
// separator).
std::string exportAssetName(std::string_view outputFolder, const std::string& preset);

} // namespace twk::app
