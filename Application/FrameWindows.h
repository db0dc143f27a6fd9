#pragma once
// The windows of one frame, in their fixed order: the Start, Account and
// Updates tabs, the Script Editor, the Asset Browser, the Share asset window,
// the Asset Library, the Viewport, the Node Editor, Hierarchy, Properties,
// Generator, Texture, Export, Optional components, GPU, Performance, the
// Console, Extensions, the welcome window, the file dialog and the toasts.
//
// The tool panels are those of toolPanels() (ShellWiring.h); one that was not
// created is not drawn. A window whose owner is not part of this program yet
// is a placeholder: its
// exact title, bound to its open flag, docked by the dock layer (the tabs obey
// the tab focus rule), nothing inside; a floating one is drawn only while its
// flag is set. Each owner replaces its placeholder's line in drawFrameWindows.

#include "online/ExtensionRegistry.h"

namespace twk::app {

// Draws every window of the frame (the frame loop's window step). UI thread.
// The Extensions window stores its switches in `registry`.
void drawFrameWindows(twk::ExtensionRegistry& registry);

} // namespace twk::app
