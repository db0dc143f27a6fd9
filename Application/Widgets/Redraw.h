#pragma once
// When the desktop frame loop may sleep. A still window waits for input
// instead of drawing the same pixels again, so whatever moves or changes on
// its own says so while it is drawn: a spinner, a sliding switch, a running
// task's progress, a notice that expires. A request holds for the next frame
// only; ask again on every frame while the motion lasts. UI thread only.
//
// A frame drawn while nothing changed (a timed wake-up, the frames after an
// event that changed nothing) need not reach the screen: FrameFilter tells
// whether its draw lists differ from those last presented.

#include <imgui.h>

#include <vector>

namespace twkui::redraw {

// The next frame comes at once, without waiting for input.
void keepDrawing();

// The next frame comes within `seconds` at the latest (something changes at
// a known time); 0 or less is keepDrawing().
void drawWithin(double seconds);

// For the frame loop, once a frame after the windows are drawn: the longest it
// may wait for input before the next frame, at most `idle` seconds (0: do not
// wait). Forgets this frame's requests.
double takeWaitLimit(double idle);

// A texture that frames show got new pixels under its old id (a render
// target drawn again, an image replaced): the next frame is presented even
// when its draw lists are the same.
void pixelsChanged();

// Remembers the draw lists of the frames it lets through.
class FrameFilter {
public:
    // True when `data` must be rendered and presented: its draw lists (vertices,
    // indices, commands, display rect) differ from the last frame let through,
    // pixelsChanged() was called since then, or `force` (the screen may have
    // lost the picture, a dump reads it back). Reads and clears pixelsChanged.
    bool needsPresent(const ImDrawData* data, bool force);

private:
    std::vector<unsigned char> last_, next_;
    bool valid_ = false;
};

} // namespace twkui::redraw
