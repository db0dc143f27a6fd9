#pragma once
// The "Extensions" window: the catalogue of Dear ImGui add-ons the program knows,
// with a switch for each built-in one (the registry holds them; the shell stores
// them), a filtered list of the evaluated ones and the candidates, a demonstration
// of the program's own widgets, and "Save manifest...". UI thread only.

#include "core/Grading.h"
#include "online/ExtensionRegistry.h"

#include <functional>
#include <string>

namespace twkui {

struct ExtensionsPanelHooks {
    std::function<void(const std::string&)> log;          // not called by the window
    std::function<void()> onToggled;                      // right after a switch changed in the registry
    std::function<void(const std::string&)> saveManifest; // the registry's report as JSON text (indent 2)
};

// Draws the window while `open` is set (its close button clears it): 900 x 560
// when no size is saved. A switch goes to `registry` at once, then onToggled.
// The demonstration edits `demo`. The candidate filter, the demo knob and the
// demo switch last for the run.
void extensionsPanel(bool* open, twk::ExtensionRegistry& registry, twk::GradingSettings& demo,
                     const ExtensionsPanelHooks& hooks);

} // namespace twkui
