#pragma once
// The desktop program's one application state record. The scene, its undo
// stacks and the viewport renderer join it with the scene-editing code; the
// shell keeps the frame-time history here.

#include <cstddef>
#include <deque>

namespace twk::app {

inline constexpr std::size_t kFrameTimeHistory = 240;

struct AppState {
    std::deque<float> frameTimesMs; // oldest first, at most kFrameTimeHistory
};

// The process-wide record (UI thread only).
AppState& appState();

// Appends one frame time, dropping the oldest beyond kFrameTimeHistory.
void recordFrameTime(AppState& state, float milliseconds);

} // namespace twk::app
