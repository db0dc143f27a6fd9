/*
 * Draws a rotary knob, a busy spinner and a sliding switch straight into the window's draw list,
 * with invisible buttons taking the mouse input for the knob and the switch. Each widget reserves
 * its room in the layout and returns at once when the window skips its items. The caller owns the
 * values; only the switch's slide position is kept between calls, in the window's state storage.
 * Motion goes on because the spinner and an unfinished slide ask the redraw module for another
 * frame each time they are drawn.
 */
#include "Application/Widgets/SmallWidgets.h"

#include "Application/Widgets/Redraw.h"
#include "Application/Widgets/SmallWidgetsInternal.h"
#include "Application/Widgets/TestAids.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace twkui {

namespace {

constexpr float kKnobStart = 2.3561945f;  // 135 degrees: down-left, y pointing down
constexpr float kKnobSweep = 4.712389f;   // 270 degrees, clockwise over the top
constexpr float kSpinnerArc = 4.2411504f; // 243 degrees

bool skipping() { return ImGui::GetCurrentWindow()->SkipItems; }

// Draws `text` (up to any "##") centred on [x, x + width) at y.
void centredText(ImDrawList* list, float x, float width, float y, const char* text, ImU32 colour) {
    const char* end = ImGui::FindRenderedTextEnd(text);
    const float textWidth = ImGui::CalcTextSize(text, end).x;
    const ImVec2 at(x + (width - textWidth) * 0.5f, y);
    list->AddText(at, colour, text, end);
    testaid::noteText(std::string_view(text, static_cast<std::size_t>(end - text)), at);
}

// Rebuilds the id that toggle() gives its button, so both must use the same label scope and
// "##toggle" string. It matches only under the same window and id stack as the toggle() call.
ImGuiID toggleButtonId(const char* label) {
    ImGui::PushID(label);
    const ImGuiID id = ImGui::GetID("##toggle");
    ImGui::PopID();
    return id;
}

} // namespace

bool knob(const char* label, float* value, float min, float max, float defaultValue, float size, const char* format) {
    // Leaves before PushID, so the id stack stays balanced.
    if (skipping()) return false;
    ImGui::PushID(label);
    const ImGuiIO& io = ImGui::GetIO();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float h = ImGui::GetFontSize();
    // The knob stands centred over its texts, so a label wider than the knob
    // stays inside the room it takes.
    char text[32];
    std::snprintf(text, sizeof text, format, static_cast<double>(*value));
    const float width = std::max({size, ImGui::CalcTextSize(text).x, ImGui::CalcTextSize(label, nullptr, true).x});
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const ImVec2 p(start.x + std::floor((width - size) * 0.5f), start.y);
    ImGui::SetCursorScreenPos(p);

    ImGui::InvisibleButton("##knob", ImVec2(size, size));
    const bool active = ImGui::IsItemActive();
    const bool hovered = ImGui::IsItemHovered();
    bool changed = false;
    if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f)) {
        // A full sweep takes 160 pixels of vertical travel, or 800 with Shift for fine control. On
        // a range of 0 to 1, moving up 16 pixels gives a MouseDelta.y of -16 and adds 0.1, or 0.02
        // with Shift.
        const float pixelsPerRange = io.KeyShift ? 800.0f : 160.0f;
        const float candidate = *value - io.MouseDelta.y / pixelsPerRange * (max - min);
        const float next = std::clamp(candidate, min, max);
        if (!(next == *value)) changed = true;
        *value = next;
    }
    // Comes after the drag step, so on a double click the default replaces whatever the drag has
    // just stored.
    if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        *value = defaultValue;
        changed = true;
    }
    if (hovered || active) ImGui::SetTooltip("%s", label);

    ImDrawList* list = ImGui::GetWindowDrawList();
    const float r = size * 0.5f;
    const ImVec2 c(p.x + r, p.y + r);
    // An empty range puts the pointer at the start instead of dividing by zero. For 5 in 0 to 10,
    // t is 0.5 and the angle 2.356 + 2.356 = 4.712, which points straight up because y grows
    // downwards.
    const float t = max > min ? (*value - min) / (max - min) : 0.0f;
    const float a = kKnobStart + t * kKnobSweep;
    const ImGuiCol face = active ? ImGuiCol_FrameBgActive : hovered ? ImGuiCol_FrameBgHovered : ImGuiCol_FrameBg;
    list->AddCircleFilled(c, r - 2.0f, ImGui::GetColorU32(face), 32);
    list->PathArcTo(c, r - 5.0f, kKnobStart, kKnobStart + kKnobSweep, 32);
    list->PathStroke(ImGui::GetColorU32(ImGuiCol_Border), 0, 3.0f);
    list->PathArcTo(c, r - 5.0f, kKnobStart, a, 32);
    list->PathStroke(ImGui::GetColorU32(ImGuiCol_SliderGrabActive), 0, 3.0f);
    const ImVec2 dir(std::cos(a), std::sin(a));
    list->AddLine(ImVec2(c.x + dir.x * (r - 2.0f) * 0.25f, c.y + dir.y * (r - 2.0f) * 0.25f),
                  ImVec2(c.x + dir.x * (r - 7.0f), c.y + dir.y * (r - 7.0f)), ImGui::GetColorU32(ImGuiCol_Text), 2.0f);

    // Formatted again because the drag or double click may have changed the value since the width
    // was measured.
    std::snprintf(text, sizeof text, format, static_cast<double>(*value));
    const float textY = p.y + size + style.ItemInnerSpacing.y;
    centredText(list, start.x, width, textY, text, ImGui::GetColorU32(ImGuiCol_Text));
    centredText(list, start.x, width, textY + h, label, ImGui::GetColorU32(ImGuiCol_TextDisabled));

    // Back to the corner, so that one Dummy covers knob and texts and the layout advances past the
    // whole block. That Dummy, not the button, is then the last item for the caller.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(width, size + style.ItemInnerSpacing.y + 2.0f * h));
    ImGui::PopID();
    return changed;
}

void spinner(const char* label, float radius, float thickness, std::uint32_t colour) {
    if (skipping()) return;
    ImGui::PushID(label);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(radius * 2.0f, radius * 2.0f));
    const ImU32 col = colour != 0 ? colour : ImGui::GetColorU32(ImGuiCol_SliderGrabActive);
    const float s = static_cast<float>(ImGui::GetTime());
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The angle follows the clock at 5 radians a second, about 1.26 seconds a turn, so the speed
    // does not depend on the frame rate. Taking off half the thickness keeps the stroke inside the
    // reserved square.
    list->PathArcTo(ImVec2(p.x + radius, p.y + radius), radius - thickness * 0.5f, 5.0f * s, 5.0f * s + kSpinnerArc,
                    24);
    list->PathStroke(col, 0, thickness);
    redraw::keepDrawing();
    ImGui::PopID();
}

namespace {
float toggleHeight() { return ImGui::GetFrameHeight() * 0.8f; }
} // namespace

float toggleWidth(const char* label) {
    // Mirrors the layout in toggle(): track, item spacing, label. The factor 1.9 has to stay the
    // same in both.
    return toggleHeight() * 1.9f + ImGui::GetStyle().ItemSpacing.x + ImGui::CalcTextSize(label, nullptr, true).x;
}

float knobWidth(const char* label, float size) { return std::max(size, ImGui::CalcTextSize(label, nullptr, true).x); }

bool toggle(const char* label, bool* value) {
    if (skipping()) return false;
    ImGui::PushID(label);
    const float h = toggleHeight();
    const float w = h * 1.9f;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    bool changed = false;
    if (ImGui::InvisibleButton("##toggle", ImVec2(w, h))) {
        *value = !*value;
        changed = true;
    }
    const bool hovered = ImGui::IsItemHovered();
    const float target = *value ? 1.0f : 0.0f;
    // A switch drawn for the first time starts at its target, so it appears in place without
    // sliding.
    float* k = ImGui::GetStateStorage()->GetFloatRef(ImGui::GetItemID(), target);
    *k += (target - *k) * std::min(ImGui::GetIO().DeltaTime * 14.0f, 1.0f);
    // Each step covers only a share of the remaining distance, about 23% at 60 frames a second, so
    // the slide would linger short of its end. Snapping within 0.002 ends it and lets the redraw
    // requests stop.
    if (std::fabs(target - *k) < 0.002f) *k = target;
    if (*k != target) redraw::keepDrawing();

    const ImVec4 off = ImGui::GetStyleColorVec4(ImGuiCol_FrameBg);
    const ImVec4 on = ImGui::GetStyleColorVec4(ImGuiCol_SliderGrabActive);
    const ImVec4 bg(off.x + (on.x - off.x) * *k, off.y + (on.y - off.y) * *k, off.z + (on.z - off.z) * *k, 1.0f);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(p, ImVec2(p.x + w, p.y + h), ImGui::GetColorU32(bg), h * 0.5f);
    // The dot's centre runs from h / 2 to w - h / 2, staying within the rounded ends.
    list->AddCircleFilled(ImVec2(p.x + h * 0.5f + (w - h) * *k, p.y + h * 0.5f), h * 0.5f - 2.0f,
                          IM_COL32(245, 247, 250, 255), 24);
    if (hovered) ImGui::SetTooltip("%s", label);
    ImGui::SameLine();
    ImGui::TextUnformatted(label);
    ImGui::PopID();
    return changed;
}

namespace detail {

// Gives -1 when no slide position is stored under that id, which differs from the stored range of
// 0 to 1.
float toggleProgress(const char* label) { return ImGui::GetStateStorage()->GetFloat(toggleButtonId(label), -1.0f); }

} // namespace detail

} // namespace twkui
