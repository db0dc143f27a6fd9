/*
 * Scales a screen-space rectangle into framebuffer pixels, each axis by its own factor, for
 * instance on high-density displays.
 */
#include "Application/Widgets/PixelRect.h"

namespace twkui {

Rect framebufferRect(const ImVec2& min, const ImVec2& max) {
    const ImVec2 s = ImGui::GetIO().DisplayFramebufferScale;
    const float sx = s.x > 0.0f ? s.x : 1.0f, sy = s.y > 0.0f ? s.y : 1.0f;
    return {min.x * sx, min.y * sy, (max.x - min.x) * sx, (max.y - min.y) * sy};
}

} // namespace twkui
