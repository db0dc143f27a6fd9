#pragma once
// Toasts: small notifications stacked at the bottom-right corner of the
// window, oldest at the bottom. Each may carry one action button, can be
// dismissed, and expires after its duration unless sticky; the time does not
// run while the pointer is on it. At most the newest 4 are kept. UI thread.

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace twk::app {

struct Toast {
    std::int32_t id = 0;                   // from 1, one more for every toast pushed
    std::string title;                     // drawn in the toast's colour
    std::string message;                   // wrapped
    std::string actionLabel;               // empty: no action button
    ImVec4 colour{1.0f, 1.0f, 1.0f, 1.0f}; // title and border
    std::function<void()> action;          // run by the action button; may be empty
    double created = 0.0;                  // Dear ImGui time; moved forward while hovered
    double duration = 12.0;                // seconds
    bool sticky = false;                   // never expires by time
    bool dismissed = false;                // removed at the end of the next drawToasts
};

// Appends a toast created now (Dear ImGui time); a fifth drops the oldest.
void pushToast(std::string title, std::string message, ImVec4 colour, std::string actionLabel = {},
               std::function<void()> action = {}, double duration = 12.0, bool sticky = false);

// Draws the toasts as windows "##toast<id>" and removes the dismissed and
// expired ones. Once a frame, after every other window.
void drawToasts();

// The toasts now, oldest first.
const std::vector<Toast>& toasts();

namespace detail {
// Forgets every toast and restarts the ids at 1 (tests).
void resetToasts();
} // namespace detail

} // namespace twk::app
