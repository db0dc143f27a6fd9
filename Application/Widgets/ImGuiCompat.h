#pragma once
// What the program's windows need of Dear ImGui that the 1.86 library lacks:
// keys beyond its short ImGuiKey_ list, the labelled separator and the item
// tooltip. 1.86 has no key events: the GLFW back end writes GLFW key codes into
// io.KeysDown, and the named keys reach it through io.KeyMap.

namespace twkui {

// ---- Keys ----

// True when `key` went down this frame (and, with `repeat`, on each repeat
// while held). A value below ImGuiKey_COUNT is a named key (ImGuiKey_Tab ...
// ImGuiKey_Z) looked up through GetKeyIndex; anything else is a GLFW key code
// (GLFW_KEY_D, GLFW_KEY_F11, ...) that indexes io.KeysDown directly. Enter also
// accepts the keypad's Enter. Modifiers are read from io.KeyCtrl / io.KeyShift.
bool keyPressed(int key, bool repeat = false);

// ---- Widgets ----

// A text label followed by a horizontal separator line to the right edge of
// the content region. The label is drawn up to any "##".
void separatorText(const char* label);

// A tooltip with `text` while the last item is hovered, disabled items included;
// a long text wraps at 40 font heights (at most the display's width).
void itemTooltip(const char* text);

} // namespace twkui
