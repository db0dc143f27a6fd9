#pragma once
// The "Optional components" window: the outside tools the program can use
// (twk::optionalComponents), each installed or missing, what it unlocks and
// where to get it, and "Re-check", which detects them again.
//
// Detection only looks up files (PATH, the known folders, the TWK_* names and
// the FS25 install), so a re-check runs at once on the UI thread, and the row
// list drawn after the button in that frame is already the new one.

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

// ---- The window ----

// What the window reads and calls; the defaults are the process-wide table,
// its detection, platform::openPath and the material swatches.
struct ComponentsPanelHooks {
    std::function<std::vector<twk::OptionalComponent>()> rows = twk::optionalComponents;
    std::function<void()> recheck = twk::refreshOptionalComponents;
    std::function<bool(std::string_view)> open;            // empty: twk::platform::openPath
    std::function<ImTextureID(const std::string&)> swatch; // empty: materialSwatch
};

// Draws the window "Optional components" (720 x 420 on first use) while its
// window flag is set; the close button clears it. UI thread, once a frame.
void componentsPanel();

// The window's contents, for a window the caller has begun.
void drawComponentsContents(const ComponentsPanelHooks& hooks = {});

} // namespace twk::app
