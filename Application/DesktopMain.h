#pragma once
// The desktop program Tarnwick from start to end: the start-up steps, the
// frame loop and the shutdown.
//
// Start-up, in order: the window and its OpenGL 3.3 context (without one: an
// error box "Could not create an OpenGL 3.3 context." and exit code 1), Dear
// ImGui with the dock layer's settings handler, the saved layout
// (APPDATA/Tarnwick/layout_v8.ini), the theme and the GLFW and OpenGL 3 back
// ends, the settings and the CUDA and Vulkan compute probes on a worker thread
// (their lines, the VRAM budget and the backend choice are applied when they
// end, Startup.h), the viewport renderer (when its shaders or its
// off-screen target fail: an error box "Viewport shader initialisation
// failed." and exit code 1) and the start-up preset, the tabs, the update preferences, the UI extension
// switches and the file dialog, the command-line switches. The frame loop runs
// until the window closes or File > Exit's path is taken, sleeping until input
// while nothing moves (Redraw.h); the shutdown waits for the probes, saves a
// changed layout and releases Dear ImGui before the window.

namespace twk::app {

// The entry point: 0 after a normal run, 1 without a window or OpenGL context
// or viewport shaders (or when a frame dump cannot be written), 2 for a bad test-aid variable or a
// scripted item that is missing (docs/DESKTOP_TESTING.md).
int desktopMain(int argc, char** argv);

} // namespace twk::app
