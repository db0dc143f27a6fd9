#pragma once
// The program's own small widgets, drawn with Dear ImGui's draw lists in the
// current style: a rotary knob for a float, a busy spinner, an animated on/off
// switch. Each pushes its label on the id stack while it runs, and draws nothing
// (returning false) while the current window skips its items (collapsed,
// clipped away). A drawn spinner and a switch still sliding keep frames coming
// (Redraw.h).

#include <cstdint>

namespace twkui {

// A rotary control of `size` pixels across for *value in min..max. Dragging
// with the left button moves the value by -dy / 160 of the range per pixel
// (-dy / 800 with Shift), clamped; a double-click sets defaultValue. Below the
// knob: the value printed with the printf `format` (one float) and the label.
// Returns true when the value changed this frame (a double-click always counts).
// It takes the width of the widest of the knob and its texts, the knob centred.
bool knob(const char* label, float* value, float min, float max, float defaultValue, float size, const char* format);

// A turning arc of `radius` and `thickness` pixels in a 2 * radius square;
// colour 0 means the style's SliderGrabActive colour.
void spinner(const char* label, float radius, float thickness, std::uint32_t colour);

// A sliding switch for *value followed by the label. A click flips the value
// and returns true. The slide animation lives in the window's state storage
// under the switch's id, so two switches with one label in a window share it.
bool toggle(const char* label, bool* value);

// The width toggle(label) and knob(label, ..., size) take on their line (a
// knob's value text is taken to be no wider than the knob or its label), so a
// row of them can go on to the next line where the next no longer fits.
float toggleWidth(const char* label);
float knobWidth(const char* label, float size);

} // namespace twkui
