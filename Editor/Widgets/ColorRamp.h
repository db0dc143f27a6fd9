#pragma once
// The colour-ramp and tone-curve editor for a twk::GradingSettings: switches for
// both effects, the strength knob, the ramp's stops on a gradient bar with
// presets and a stop editor, and the curve's points with presets.

#include "core/Grading.h"

namespace twkui {

// Draws the editor for `settings` and edits it in place. Returns true when
// anything in it changed this frame. The selected stop and curve points are
// shared by every caller (a selection may point past a shorter ramp).
bool colorRampEditor(twk::GradingSettings& settings);

} // namespace twkui
