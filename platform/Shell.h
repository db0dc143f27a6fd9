#pragma once
// Opening an address in the user's web browser through xdg-open (xdg-utils), which
// picks the desktop's browser, or the one that $BROWSER names on a machine without a
// desktop.

#include <string_view>

namespace twk::platform {

// Starts xdg-open, found on $PATH, with `url` as its one argument (an argument vector,
// never a shell), in its own process group, the output discarded. True when it exits
// 0 within 5 s, or is still running then (xdg-open waits for a browser that it started
// in the foreground): it is then left to run and reaped in the background, never
// killed. False when xdg-open is not found, cannot be started or exits otherwise.
// Blocks for up to 5 s.
bool openUrl(std::string_view url);

} // namespace twk::platform
