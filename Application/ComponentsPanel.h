#pragma once
// The "Optional components" window: the outside tools the program can use
// (twk::optionalComponents), each installed or missing, what it unlocks and
// where to get it, and "Re-check", which detects them again.
//
// Detection looks through folders and PATH, so a re-check runs as a task; the
// window shows the table as it is in each frame and the new one from the frame
// after the task swapped it in.

#include "online/OptionalComponents.h"

#include <imgui.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace twk::app {

// ---- Row texts ----

// "installed", with a space and the version when there is one; "not installed"
// for a missing row.
std::string componentStateText(const twk::OptionalComponent& row);

// True for a download page the button may hand to the opener: it starts with
// "https://" and holds no blank and no control byte. Anything else (file:
// URLs, paths, options, other schemes) the system opener would act on too.
bool isOpenableDownloadUrl(std::string_view url);

// Hands `url` to `open` when isOpenableDownloadUrl allows it; otherwise does
// nothing. True when it was handed over and the opener started.
bool openDownloadPage(std::string_view url, const std::function<bool(std::string_view)>& open);

// ---- Re-check ----

// Starts detecting the table again on a task, unless one runs; the table is
// swapped in under its lock when the task ends. UI thread.
void startComponentsRecheck();
// True while a re-check runs (keeps frames coming while it does).
bool componentsRecheckRunning();
// Shutdown: waits for a running re-check.
void finishComponentsRecheck();

// ---- The window ----

// What the window reads and calls; the defaults are the process-wide table,
// the re-check task, platform::openPath and the material swatches.
struct ComponentsPanelHooks {
    std::function<std::vector<twk::OptionalComponent>()> rows = twk::optionalComponents;
    std::function<void()> recheck = startComponentsRecheck;
    std::function<bool()> checking = componentsRecheckRunning;
    std::function<bool(std::string_view)> open;            // empty: twk::platform::openPath
    std::function<ImTextureID(const std::string&)> swatch; // empty: materialSwatch
};

// Draws the window "Optional components" (720 x 420 on first use) while its
// window flag is set; the close button clears it. UI thread, once a frame.
void componentsPanel();

// The window's contents, for a window the caller has begun.
void drawComponentsContents(const ComponentsPanelHooks& hooks = {});

} // namespace twk::app
