#pragma once
// A curve editor for piecewise-linear curves that the caller's delegate owns.
// The view spans GetMin() .. GetMax() with 1 added to the horizontal extent
// (a delegate that wants 0..1 plus margins gives max.x = margin). Clicking a
// point selects it (Shift adds to the selection), dragging moves the selected
// points through the delegate, and a double-click on a curve's line adds a
// point there.

#include <imgui.h>

#include <cstddef>
#include <cstdint>

struct ImRect;

namespace twkui::curve {

enum CurveType { CurveNone, CurveDiscrete, CurveLinear, CurveSmooth, CurveBezier };

struct EditPoint {
    int curveIndex = 0;
    int pointIndex = 0;
};

struct Delegate {
    bool focused = false;
    virtual std::size_t GetCurveCount() = 0;
    virtual bool IsVisible(std::size_t) { return true; }
    virtual CurveType GetCurveType(std::size_t) const { return CurveLinear; }
    virtual ImVec2& GetMin() = 0;
    virtual ImVec2& GetMax() = 0;
    virtual std::size_t GetPointCount(std::size_t curveIndex) = 0;
    virtual std::uint32_t GetCurveColor(std::size_t curveIndex) = 0;
    virtual ImVec2* GetPoints(std::size_t curveIndex) = 0;
    // Stores `value` for the point; returns the point's index afterwards.
    virtual int EditPoint(std::size_t curveIndex, int pointIndex, ImVec2 value) = 0;
    virtual void AddPoint(std::size_t curveIndex, ImVec2 value) = 0;
    virtual std::uint32_t GetBackgroundColor() { return IM_COL32(32, 32, 32, 255); }
    virtual void BeginEdit(int) {}
    virtual void EndEdit() {}
    virtual ~Delegate() = default;
};

// Draws the editor as one item of `size` at the cursor, under the widget id
// `id`. `clippingRect` (optional) limits the drawing; `selectedPoints`
// (optional) holds the selection between frames. Returns non-zero when a point
// was moved or added this frame.
int Edit(Delegate& delegate, const ImVec2& size, unsigned int id, const ImRect* clippingRect = nullptr,
         ImVector<EditPoint>* selectedPoints = nullptr);

} // namespace twkui::curve
