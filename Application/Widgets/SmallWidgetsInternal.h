#pragma once
// Seams of the small widgets for tests and the test aids.

namespace twkui::detail {

// The slide position (0 off .. 1 on) of the switch `label` in the current
// window, as the last toggle() call left it; -1 when none was drawn yet.
float toggleProgress(const char* label);

} // namespace twkui::detail
