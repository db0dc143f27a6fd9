#pragma once
// What the program's windows need of Dear ImGui that the 1.86 library lacks:
// keys beyond its short ImGuiKey_ list, numeric fields that show what they
// store, the labelled separator and the item tooltip. 1.86 has no key events:
// the GLFW back end writes GLFW key codes into io.KeysDown, and the named keys
// reach it through io.KeyMap.

namespace twkui {

// ---- Keys ----

// True when `key` went down this frame (and, with `repeat`, on each repeat
// while held). A value below ImGuiKey_COUNT is a named key (ImGuiKey_Tab ...
// ImGuiKey_Z) looked up through GetKeyIndex; anything else is a GLFW key code
// (GLFW_KEY_D, GLFW_KEY_F11, ...) that indexes io.KeysDown directly. Enter also
// accepts the keypad's Enter. Modifiers are read from io.KeyCtrl / io.KeyShift.
bool keyPressed(int key, bool repeat = false);

// ---- Numeric fields ----

// What a numeric field shows is what is stored. A value typed past the range
// on the side that further typing cannot come back from (above a positive
// maximum, below a negative minimum) is replaced in the field at once by that
// bound; one short of the range that more digits may still bring into it
// ("2" on the way to "25" when the least is 3) stays as typed, and the field
// shows the stored, clamped value when the edit ends.

// After a slider or drag drawn with ImGuiSliderFlags_AlwaysClamp (which
// clamps what it stores): while its Ctrl+click text is edited, holds that text
// to [min, max] as above. `format` is the widget's.
void holdTypedValue(float min, float max, const char* format);
void holdTypedValue(int min, int max, const char* format = "%d");

// ImGui::InputInt with its step buttons, on `value` held to [min, max]: in
// the field as above and in `value`. True only when `value` changed, so a
// field left holding a typed value past the range changes it once.
bool inputInt(const char* label, int& value, int min, int max, int step = 1, int stepFast = 100);

// ---- Widgets ----

// A text label followed by a horizontal separator line to the right edge of
// the content region. The label is drawn up to any "##", wrapped at the
// window's edge where it is wider.
void separatorText(const char* label);

// A tooltip with `text` while the last item is hovered, disabled items included;
// a long text wraps at 40 font heights (at most the display's width).
void itemTooltip(const char* text);

} // namespace twkui
