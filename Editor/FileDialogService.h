#pragma once
// The one way any window asks the user for a file or folder. A request is
// answered by the program's in-app dialog (drawn by drawFileDialog every frame)
// or, with the in-app switch off, by the native hook that the shell installs.
// Either way the requester learns the chosen path only through its callback,
// on the UI thread, at most once. UI thread only.

#include "platform/Dialogs.h"

#include <cstdint>
#include <functional>
#include <string>

namespace twkui {

// ---- Requests ----

// Open an existing file, save to a file, or choose a folder.
using DialogKind = twk::platform::FileSelectionMode;

struct DialogRequest {
    DialogKind kind = DialogKind::Open;
    std::string title = "Select"; // window title
    std::string filter;           // "Label{.a,.b},...", empty = all files; ignored for a folder
    std::string startFolder;      // folder to open in; a file names its folder and proposes its name
    std::string defaultName;      // proposed file name
    std::function<void(const std::string&)> onChosen; // called once with the chosen path
};

// Shows the platform's modal dialog for the request and blocks; true with
// `path` filled when the user picked something.
using NativeDialogHook = std::function<bool(const DialogRequest& request, std::string& path)>;

// ---- Service ----

// Answers `request`: natively at once (the callback may run inside this call),
// else by opening the in-app dialog, which replaces any request it was
// answering (that callback is dropped uncalled). A request without a callback
// does nothing. Failures are silent: the callback is simply not called.
void requestFileDialog(DialogRequest request);

// As requestFileDialog with the in-app dialog, whichever the switch chooses:
// for a requester whose native dialog could not be shown at all.
void requestInAppFileDialog(DialogRequest request);

// Draws the in-app dialog while it is open and delivers its answer; once a
// frame, after all panels.
void drawFileDialog();

// Makes `hook` the native hook (the previous one is destroyed).
void setNativeFileDialog(NativeDialogHook hook);

// Chooses the in-app dialog (true, the start value) or the native hook. A
// dialog already open stays open and is still answered.
void setInAppFileDialog(bool inApp);

} // namespace twkui
