#pragma once
// Seams of the colour-ramp editor for tests and the panel host.

#include "Application/Widgets/TestAids.h"
#include "Editor/Widgets/CurveEdit.h"
#include "Editor/Widgets/Gradient.h"
#include "core/Grading.h"

#include <memory>
#include <vector>

namespace twkui::detail {

// The editor's delegates over a ramp or a curve (the lists must outlive them).
std::unique_ptr<gradient::Delegate> makeGradientDelegate(std::vector<twk::RampStop>& ramp);
std::unique_ptr<curve::Delegate> makeCurveDelegate(std::vector<twk::CurvePoint>& curve);

// The process-wide selection of the editor.
int& selectedStop();
ImVector<curve::EditPoint>& selectedPoints();

// Where the last colorRampEditor call drew the bar and the curve square
// (framebuffer pixels; zero when that section was hidden).
struct RampEditorRects {
    testaid::Rect bar{};
    testaid::Rect curve{};
};
const RampEditorRects& lastRampEditorRects();

} // namespace twkui::detail
