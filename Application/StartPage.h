#pragma once
// The "Start" tab (the project actions, the recent projects, the account and
// update summary with shortcuts into their tabs, and help links) and the
// "Welcome to Tarnwick" window, shown once after a new version first starts
// and again on Help > What's new...; closing it records the version seen in
// settings.json ("lastSeenVersion", "showWelcome"). UI thread only.

#include "Application/AppState.h"
#include "core/Json.h"

#include <string>
#include <vector>

namespace twk::app {

// ---- Recent projects ----

struct RecentItem {
    std::string path;   // as stored
    std::string label;  // the file name without its extension, terminal-safe
    std::string parent; // the parent folder, terminal-safe
};

// The entries of `recent`, in order, whose file system entry exists; missing
// ones and those whose status cannot be read are skipped (and stay stored).
std::vector<RecentItem> recentProjectItems(const std::vector<std::string>& recent);

// ---- Welcome ----

// Whether the welcome window opens, from the settings document: "showWelcome"
// (a bool; otherwise true) and "lastSeenVersion" (a string; otherwise empty)
// other than "0.4.0".
bool welcomeShouldOpen(const twk::JsonValue& settings);

// Closing the window: the settings file read again, "lastSeenVersion" :=
// "0.4.0" and "showWelcome" := `showWelcome` set in it, every other member
// kept, and written back. False when the write failed.
bool recordWelcomeSeen(bool showWelcome);

// ---- Windows ----

void startPanel(AppState& app);

// Decides once per run, at its first call, whether the window opens, then
// draws it while the What's new flag is set.
void welcomeWindow();

namespace detail {
// The welcome window undecided again (tests).
void resetWelcome();
} // namespace detail

} // namespace twk::app
