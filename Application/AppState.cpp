#include "Application/AppState.h"

namespace twk::app {

AppState& appState() {
    static AppState state;
    return state;
}

void recordFrameTime(AppState& state, float milliseconds) {
    state.frameTimesMs.push_back(milliseconds);
    if (state.frameTimesMs.size() > kFrameTimeHistory) state.frameTimesMs.pop_front();
}

} // namespace twk::app
