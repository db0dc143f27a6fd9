/*
 * Edits curves held by a delegate, in immediate mode. Each frame Edit finds what lies under the
 * pointer, turns a press into a selection, a new point or the start of a drag, moves the dragged
 * points through the delegate, and then draws, so the picture already holds this frame's change.
 * View converts between values and screen pixels in both directions. The drag lives in one static
 * record across frames, tied to a widget by its ID; the selection is the caller's list or a shared
 * static one.
 */
#include "Editor/Widgets/CurveEdit.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace twkui::curve {

namespace {

constexpr float kPointRadius = 4.0f;
constexpr float kPointHit = 7.0f;
constexpr float kLineHit = 8.0f;

// The drag in progress; one at a time in the whole program.
struct Drag {
    // The widget that owns the drag; 0 while there is none.
    ImGuiID id = 0;
    ImVec2 startValue;
    std::vector<ImVec2> start; // the selected points' values when it began
};

Drag& drag() {
    static Drag d;
    return d;
}

struct View {
    ImRect bb;
    ImVec2 min, range;
    // Screen y grows downwards, so values are measured up from the bottom edge: with min 0 and
    // range 1, a y of 0.25 in a box 200 pixels high lies 50 pixels above it.
    ImVec2 toScreen(ImVec2 v) const {
        return ImVec2(bb.Min.x + (v.x - min.x) / range.x * bb.GetWidth(),
                      bb.Max.y - (v.y - min.y) / range.y * bb.GetHeight());
    }
    ImVec2 toValue(ImVec2 s) const {
        return ImVec2(min.x + (s.x - bb.Min.x) / bb.GetWidth() * range.x,
                      min.y + (bb.Max.y - s.y) / bb.GetHeight() * range.y);
    }
};

float segmentDistance(ImVec2 p, ImVec2 a, ImVec2 b) {
    const ImVec2 ab(b.x - a.x, b.y - a.y);
    const float len2 = ab.x * ab.x + ab.y * ab.y;
    // The projection is then held to the segment: for a (0,0), b (10,0) and p (13,4), t falls from
    // 1.3 to 1 and the distance is 5. Two equal points give t 0, without a division by zero.
    float t = len2 > 0.0f ? ((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) / len2 : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    const float dx = a.x + ab.x * t - p.x, dy = a.y + ab.y * t - p.y;
    return std::sqrt(dx * dx + dy * dy);
}

bool isSelected(const ImVector<EditPoint>& sel, int curve, int point) {
    for (const EditPoint& e : sel)
        if (e.curveIndex == curve && e.pointIndex == point) return true;
    return false;
}

} // namespace

int Edit(Delegate& delegate, const ImVec2& size, unsigned int id, const ImRect* clippingRect,
         ImVector<EditPoint>* selectedPoints) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return 0;
    static ImVector<EditPoint> localSelection;
    ImVector<EditPoint>& sel = selectedPoints ? *selectedPoints : localSelection;
    const ImGuiIO& io = ImGui::GetIO();
    const ImGuiID wid = window->GetID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(id)));
    const ImRect bb(window->DC.CursorPos, ImVec2(window->DC.CursorPos.x + size.x, window->DC.CursorPos.y + size.y));
    ImGui::ItemSize(bb);
    if (!ImGui::ItemAdd(bb, wid)) return 0;
    bool hovered = false, held = false;
    ImGui::ButtonBehavior(bb, wid, &hovered, &held);

    View view;
    view.bb = bb;
    view.min = delegate.GetMin();
    const ImVec2 max = delegate.GetMax();
    // x spans one unit more than the delegate's limits say, so a delegate gives a GetMax().x that
    // is 1 less than the value at the right edge.
    view.range = ImVec2(max.x - view.min.x + 1.0f, max.y - view.min.y);
    // Both conversions divide by these sizes; the negated tests also turn away NaN.
    if (!(view.range.x > 0.0f) || !(view.range.y > 0.0f) || bb.GetWidth() <= 0.0f || bb.GetHeight() <= 0.0f) return 0;

    const std::size_t curves = delegate.GetCurveCount();
    int ret = 0;
    // What lies under the pointer: the nearest point, else the nearest line.
    int hitCurve = -1, hitPoint = -1, lineCurve = -1;
    if (hovered) {
        float bestPoint = kPointHit, bestLine = kLineHit;
        for (std::size_t c = 0; c < curves; ++c) {
            if (!delegate.IsVisible(c)) continue;
            const ImVec2* pts = delegate.GetPoints(c);
            const int n = static_cast<int>(delegate.GetPointCount(c));
            for (int i = 0; i < n; ++i) {
                const ImVec2 s = view.toScreen(pts[i]);
                const float d = std::hypot(s.x - io.MousePos.x, s.y - io.MousePos.y);
                // The bound shrinks with each hit, and at equal distance the later point wins,
                // which is the one drawn on top.
                if (d <= bestPoint) {
                    bestPoint = d;
                    hitCurve = static_cast<int>(c);
                    hitPoint = i;
                }
                if (i + 1 < n) {
                    const float l = segmentDistance(io.MousePos, s, view.toScreen(pts[i + 1]));
                    if (l <= bestLine) {
                        bestLine = l;
                        lineCurve = static_cast<int>(c);
                    }
                }
            }
        }
    }

    Drag& d = drag();
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        if (hitPoint >= 0) {
            // A press on a point already selected keeps the whole selection, so a group can be
            // dragged by any of its points; Shift adds a point to it.
            if (!isSelected(sel, hitCurve, hitPoint)) {
                if (!io.KeyShift) sel.clear();
                sel.push_back(EditPoint{hitCurve, hitPoint});
            }
            d.id = wid;
            d.startValue = view.toValue(io.MousePos);
            d.start.clear();
            // One entry per selected point, stale ones included, since the drag loop pairs both
            // lists by position.
            for (const EditPoint& e : sel) {
                const bool valid = e.curveIndex >= 0 && static_cast<std::size_t>(e.curveIndex) < curves &&
                                   e.pointIndex >= 0 &&
                                   static_cast<std::size_t>(e.pointIndex) < delegate.GetPointCount(e.curveIndex);
                d.start.push_back(valid ? delegate.GetPoints(e.curveIndex)[e.pointIndex] : ImVec2());
            }
            delegate.BeginEdit(hitCurve);
        } else if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && lineCurve >= 0) {
            delegate.AddPoint(static_cast<std::size_t>(lineCurve), view.toValue(io.MousePos));
            // The insertion may have shifted the indices the selection holds.
            sel.clear();
            ret = 1;
        } else if (!io.KeyShift) {
            sel.clear();
        }
    }
    // Not tied to hovering, so a drag goes on outside the box until the button is released.
    if (d.id == wid) {
        if (!io.MouseDown[ImGuiMouseButton_Left]) {
            d.id = 0;
            delegate.EndEdit();
        } else {
            const ImVec2 now = view.toValue(io.MousePos);
            const ImVec2 delta(now.x - d.startValue.x, now.y - d.startValue.y);
            for (int k = 0; k < sel.Size && k < static_cast<int>(d.start.size()); ++k) {
                EditPoint& e = sel[k];
                if (e.curveIndex < 0 || static_cast<std::size_t>(e.curveIndex) >= curves || e.pointIndex < 0 ||
                    static_cast<std::size_t>(e.pointIndex) >= delegate.GetPointCount(e.curveIndex))
                    continue;
                const ImVec2 old = delegate.GetPoints(e.curveIndex)[e.pointIndex];
                // Start value plus the whole movement, not a step per frame, so a limit in the
                // delegate loses nothing: from y 0.9 with a limit of 1, +0.3 is cut to 1, and
                // moving back to +0.05 gives 0.95.
                const ImVec2 value(d.start[k].x + delta.x, d.start[k].y + delta.y);
                // The delegate may answer with another index; storing it keeps the selection and
                // the drag on the same point.
                e.pointIndex = delegate.EditPoint(e.curveIndex, e.pointIndex, value);
                const ImVec2 now2 = delegate.GetPoints(e.curveIndex)[e.pointIndex];
                // Compared after the delegate's limits, so pushing against a limit reports no
                // change.
                if (now2.x != old.x || now2.y != old.y) ret = 1;
            }
        }
    }

    ImDrawList* list = window->DrawList;
    if (clippingRect) list->PushClipRect(clippingRect->Min, clippingRect->Max, true);
    list->AddRectFilled(bb.Min, bb.Max, delegate.GetBackgroundColor());
    const ImU32 grid = IM_COL32(255, 255, 255, 28);
    for (int g = 0; g <= 4; ++g) {
        const float v = g * 0.25f;
        const ImVec2 a = view.toScreen(ImVec2(v, 0.0f)), b = view.toScreen(ImVec2(v, 1.0f));
        list->AddLine(ImVec2(a.x, b.y), ImVec2(a.x, a.y), grid);
        const ImVec2 c = view.toScreen(ImVec2(0.0f, v)), e = view.toScreen(ImVec2(1.0f, v));
        list->AddLine(c, ImVec2(e.x, c.y), grid);
    }
    std::vector<ImVec2> screen;
    for (std::size_t c = 0; c < curves; ++c) {
        if (!delegate.IsVisible(c) || delegate.GetCurveType(c) == CurveNone) continue;
        // Fetched anew, because an added point may have moved the delegate's array.
        const ImVec2* pts = delegate.GetPoints(c);
        const int n = static_cast<int>(delegate.GetPointCount(c));
        const ImU32 colour = delegate.GetCurveColor(c);
        screen.clear();
        for (int i = 0; i < n; ++i) screen.push_back(view.toScreen(pts[i]));
        if (n >= 2) list->AddPolyline(screen.data(), n, colour, 0, 2.0f);
        for (int i = 0; i < n; ++i) {
            if (isSelected(sel, static_cast<int>(c), i)) {
                list->AddCircleFilled(screen[static_cast<std::size_t>(i)], kPointRadius + 1.0f, IM_COL32_WHITE, 12);
            } else {
                list->AddCircleFilled(screen[static_cast<std::size_t>(i)], kPointRadius, colour, 12);
            }
        }
    }
    list->AddRect(bb.Min, bb.Max, ImGui::GetColorU32(ImGuiCol_Border));
    if (clippingRect) list->PopClipRect();
    delegate.focused = hovered;
    return ret;
}

} // namespace twkui::curve
