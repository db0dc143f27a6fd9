#pragma once
// Message boxes of the desktop program. The text always reaches standard
// error; the box itself is zenity's (TWK_ZENITY names another program of the
// same arguments), started with an argument vector, never through a shell.

#include <string>

namespace twk::platform {

// Writes `text` and a line break to standard error, then shows an error box
// with `caption` and `text` (shown as plain text, never as markup) and waits
// until the user closes it. When no box program starts (none installed, or it
// fails at once without a display), standard error alone carries the text.
void showErrorBox(const std::string& caption, const std::string& text);

} // namespace twk::platform
