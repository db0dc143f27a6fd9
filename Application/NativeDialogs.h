#pragma once
// The native dialogs behind the file-dialog service, on zenity
// (platform/Dialogs.h): nativeFileDialog is the service's native hook,
// browseFolder fills a folder field (folderField draws one with its button),
// chooseProjectSavePath is the project commands' own save dialog. Each waits on
// the UI thread like the modal dialog it stands for; without zenity it ends at
// once with nothing chosen and one console line naming the missing tool. The
// project commands then ask through the in-app dialog
// (requestProjectFileDialog, and ProjectDocument's save), so that a project can
// always be opened and saved.

#include "Editor/FileDialogService.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace twk::app {

// The service's native hook, with the request's title. A folder request shows a
// folder selection; an open or a save request an open or a save selection (a save asks
// before replacing a file) proposing the default name (cut to 259 bytes) with the
// request's filter, a group each ("JSON{.json}" is "JSON (*.json) | *.json", ".*"
// is "*"; no filter: "All files"); the start folder is not used. An opened path
// must name something that exists and is not a folder. True with `path` when the
// user chose one.
bool nativeFileDialog(const twkui::DialogRequest& request, std::string& path);

// The project commands' requests: as twkui::requestFileDialog, but when the
// native dialog could not be shown at all (no tool), the in-app dialog answers
// the same request instead.
void requestProjectFileDialog(twkui::DialogRequest request);

// Asks for a folder through the file-dialog service (the field's text as the
// start folder) and returns at once; when one is chosen, `field` becomes the
// whole path (a path the system cannot use fails where it is written, with the
// writer's error). A cancelled dialog leaves the field as it was. `field` must
// outlive the dialog (the answer may come on a later frame). `edits` (may be
// null; it must outlive the dialog too) grows by one when the field is set.
void browseFolder(std::string& field, const char* title, std::uint64_t* edits = nullptr);

// A folder text field `label` on `field` and its browse button `button` on one
// line in the current window, the field narrowed (to no less than 60 px) so
// the label and the button keep their room in a narrow panel; the button asks
// through browseFolder with `title`. `edits` (may be null) grows by one with
// every change of the field, typed or chosen, so that a watcher compares the
// field with its saved copy only after one.
void folderField(const char* label, std::string& field, const char* button, const char* title,
                 std::uint64_t* edits = nullptr);

// The save dialog of the project commands, "Save project": proposes `name` +
// ".twkproj" with the filters "Tarnwick projects (*.twkproj)" and "All files"; a chosen name
// without an extension gets ".twkproj". True with `path` when one was chosen;
// `toolMissing` (when given) tells whether no dialog could be shown at all.
bool chooseProjectSavePath(const std::string& name, std::string& path, bool* toolMissing = nullptr);

// `path` with `extension` (".png") appended when its file name has none; any
// other extension stays. What a save dialog's chosen name gets.
std::string withDefaultExtension(const std::string& path, const char* extension);

// withDefaultExtension(path, ".twkproj").
std::string withProjectExtension(const std::string& path);

} // namespace twk::app
