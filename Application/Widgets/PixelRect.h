#pragma once
// Rectangles in framebuffer pixels: what the dock layer reports of its regions
// and tabs and what the test aids write into their dumps. Dear ImGui works in
// screen units, which differ from pixels by io.DisplayFramebufferScale.

#include <imgui.h>

#include <array>

namespace twkui {

using Rect = std::array<float, 4>; // x, y, w, h in framebuffer pixels from the top-left

// The rect from `min` to `max` of Dear ImGui's screen space in framebuffer
// pixels of the current context (a scale of 0 counts as 1).
Rect framebufferRect(const ImVec2& min, const ImVec2& max);

} // namespace twkui
