#pragma once
// The windows of one frame, in their fixed order: the Start, Account and
// Updates tabs, the Script Editor, the Asset Browser, the Share asset window,
// the Asset Library, the Viewport, the Node Editor, Hierarchy, Properties,
// Generator, Texture, Export, Optional components, GPU, Performance, the
// Console, Extensions, the welcome window, the file dialog and the toasts.
//
// The tool panels are those of toolPanels() (ShellWiring.h); one that was not
// created is not drawn.

#include "online/ExtensionRegistry.h"

namespace twk::app {

// Draws every window of the frame (the frame loop's window step). UI thread.
// The Extensions window stores its switches in `registry`.
void drawFrameWindows(twk::ExtensionRegistry& registry);

} // namespace twk::app
