#pragma once
// The desktop program's theme on Dear ImGui's Dark style, and the frame's
// clear colour.

#include <imgui.h>

namespace twk::app {

// The clear colour of every frame (16, 19, 24), also the colour of an empty
// centre of the dock layer.
inline const ImVec4 kClearColour{16.0f / 255.0f, 19.0f / 255.0f, 24.0f / 255.0f, 1.0f};

// Sets the program's spacing, rounding and colours on the current context's
// style and the dock layer's empty colour; everything else keeps Dear ImGui's
// Dark values.
void applyStyle();

} // namespace twk::app
