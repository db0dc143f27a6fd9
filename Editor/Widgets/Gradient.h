#pragma once
// A colour-gradient editor: a bar of stops that the caller's delegate owns.
// Each stop is four floats (r, g, b, position 0..1). A click on a stop's handle
// selects it and a drag moves it along the bar; a double-click elsewhere on the
// bar adds a stop with the colour the delegate gives for that position.

#include <imgui.h>

#include <cstddef>

namespace twkui::gradient {

struct Delegate {
    virtual std::size_t GetPointCount() = 0;
    virtual ImVec4* GetPoints() = 0;
    // Stores `value` for stop `pointIndex`; returns the stop's index afterwards.
    virtual int EditPoint(int pointIndex, ImVec4 value) = 0;
    // The colour at position t, as (r, g, b, t).
    virtual ImVec4 GetPoint(float t) = 0;
    virtual void AddPoint(ImVec4 value) = 0;
    virtual ~Delegate() = default;
};

// Draws the editor as one item of `size` at the cursor. `selection` is the
// selected stop (any value; one outside the stops selects nothing). Returns
// true when a stop was moved or added this frame.
bool Edit(Delegate& delegate, const ImVec2& size, int& selection);

} // namespace twkui::gradient
