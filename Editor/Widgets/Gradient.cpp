/*
 * Draws a bar with one triangular marker per stop and turns mouse input on it into calls on the
 * delegate, which owns the stops. A press near a marker selects it and starts a drag that is
 * remembered between frames in one shared record, tagged with the widget's id. Later calls for
 * that id move the stop until the button is released. Since the delegate may reorder or reallocate
 * stops, the code takes back the index it returns and fetches the array again before drawing.
 */
#include "Editor/Widgets/Gradient.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace twkui::gradient {

namespace {

constexpr float kHandleHalfWidth = 6.0f;
constexpr float kMarkerHeight = 10.0f;

// The stop being dragged; one drag at a time in the whole program.
struct Drag {
    // Zero means no drag is under way.
    ImGuiID id = 0;
    int index = -1;
    float startMouseX = 0.0f;
    float startPos = 0.0f;
};

Drag& drag() {
    static Drag d;
    return d;
}

float stopX(const ImRect& bb, float pos) { return bb.Min.x + std::clamp(pos, 0.0f, 1.0f) * bb.GetWidth(); }

} // namespace

bool Edit(Delegate& delegate, const ImVec2& size, int& selection) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const ImGuiIO& io = ImGui::GetIO();
    const ImGuiID id = window->GetID("##gradient");
    const ImRect bb(window->DC.CursorPos, ImVec2(window->DC.CursorPos.x + size.x, window->DC.CursorPos.y + size.y));
    ImGui::ItemSize(bb);
    if (!ImGui::ItemAdd(bb, id)) return false;
    bool hovered = false, held = false;
    ImGui::ButtonBehavior(bb, id, &hovered, &held);

    ImDrawList* list = window->DrawList;
    list->AddRectFilled(bb.Min, bb.Max, ImGui::GetColorU32(ImGuiCol_FrameBg));
    list->AddRect(bb.Min, bb.Max, ImGui::GetColorU32(ImGuiCol_Border));

    const int count = static_cast<int>(delegate.GetPointCount());
    const ImVec4* stops = delegate.GetPoints();
    int hit = -1;
    if (hovered) {
        // The reach starts at 7 pixels and shrinks to the nearest stop found; on a tie the later
        // stop wins, which is also the one drawn on top.
        float best = kHandleHalfWidth + 1.0f;
        for (int i = 0; i < count; ++i) {
            const float d = std::fabs(io.MousePos.x - stopX(bb, stops[i].w));
            if (d <= best) {
                best = d;
                hit = i;
            }
        }
    }

    bool changed = false;
    Drag& d = drag();
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        if (hit >= 0) {
            selection = hit;
            d = Drag{id, hit, io.MousePos.x, stops[hit].w};
        } else if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && bb.GetWidth() > 0.0f) {
            const float t = std::clamp((io.MousePos.x - bb.Min.x) / bb.GetWidth(), 0.0f, 1.0f);
            delegate.AddPoint(delegate.GetPoint(t));
            changed = true;
        }
    }
    if (d.id == id) {
        // The stop count may have dropped since the press, so the index is checked before it is
        // used.
        if (!io.MouseDown[ImGuiMouseButton_Left] || d.index >= static_cast<int>(delegate.GetPointCount())) {
            d = Drag{};
        } else if (bb.GetWidth() > 0.0f) {
            ImVec4 value = delegate.GetPoints()[d.index];
            // Measured from the press, so rounding does not add up: on a 200 pixel bar, a stop at
            // 0.25 dragged 50 pixels goes to 0.5. The value passed to the delegate is not clamped
            // here.
            const float pos = d.startPos + (io.MousePos.x - d.startMouseX) / bb.GetWidth();
            if (pos != value.w) {
                value.w = pos;
                // The stop may pass a neighbour and change its index; following the returned one
                // keeps the drag on the same stop.
                d.index = delegate.EditPoint(d.index, value);
                selection = d.index;
                changed = true;
            }
        }
    }

    // Handles below the bar, so the bar itself shows every colour unhidden.
    const int n = static_cast<int>(delegate.GetPointCount());
    stops = delegate.GetPoints();
    const ImU32 outline = ImGui::GetColorU32(ImGuiCol_Text);
    for (int i = 0; i < n; ++i) {
        const float x = stopX(bb, stops[i].w);
        const ImVec2 tip(x, bb.Max.y - kMarkerHeight);
        const ImVec2 left(x - kHandleHalfWidth + 1.0f, bb.Max.y - 1.0f);
        const ImVec2 right(x + kHandleHalfWidth - 1.0f, bb.Max.y - 1.0f);
        list->AddTriangleFilled(tip, right, left, ImGui::GetColorU32(ImVec4(stops[i].x, stops[i].y, stops[i].z, 1.0f)));
        list->AddTriangle(tip, right, left, i == selection ? ImGui::GetColorU32(ImGuiCol_SliderGrabActive) : outline,
                          i == selection ? 2.0f : 1.0f);
    }
    return changed;
}

} // namespace twkui::gradient
