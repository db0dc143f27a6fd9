#pragma once
// Message boxes, questions and file selection of the desktop program, all
// through zenity (TWK_ZENITY names another program of the same arguments and
// exit codes), started with an argument vector, never through a shell. Each
// call waits until the user closes the dialog, as a modal dialog does; a
// missing tool ends at once with nothing chosen and a problem text saying so.
// UI thread.

#include <functional>
#include <string>
#include <vector>

namespace twk::platform {

// Writes `text` and a line break to standard error, then shows an error box
// with `caption` and `text` (shown as plain text, never as markup) and waits
// until the user closes it. When no box program starts (none installed, or it
// fails at once without a display), standard error alone carries the text.
void showErrorBox(const std::string& caption, const std::string& text);

// ---- File selection ----

enum class FileSelectionMode { Open, Save, Folder };

struct FileSelection {
    FileSelectionMode mode = FileSelectionMode::Open;
    std::string title;                // --title; empty: none
    std::string fileName;             // --filename (the proposed name); empty: none
    std::vector<std::string> filters; // one --file-filter each ("Label | *.a *.b"); ignored for folders
};

// zenity's arguments for the request: "--file-selection", then "--directory"
// for a folder or "--save --confirm-overwrite" for a save, then --title,
// --filename and the filters where given.
std::vector<std::string> fileSelectionArguments(const FileSelection& request);

// Shows the selection and waits. True with `path` set when the tool ended with
// 0 and printed one non-empty line (its one trailing line break removed); an
// answer holding a NUL or another line break, a cancel, Escape, a closed or
// killed dialog are no choice. `problem` is set only when no tool could be
// run ("zenity is not installed", ...), and is empty otherwise.
bool chooseFile(const FileSelection& request, std::string& path, std::string& problem);

// ---- Questions ----

enum class Answer { Yes, No, Cancel };

// A Yes / No / Cancel question with `caption` and `text` (plain text, never
// markup), waited for. Exit 0 is Yes; exit 1 with the answer "No" (the extra
// button) is No; anything else (Cancel, Escape, a closed or killed dialog, no
// tool) is Cancel, never No. `problem` as for chooseFile. `abandon` (may be
// empty) is asked about every 100 ms while the dialog is up: true closes it
// (its process group killed), and the answer is Cancel.
Answer askYesNoCancel(const std::string& caption, const std::string& text, std::string& problem,
                      const std::function<bool()>& abandon = {});

} // namespace twk::platform
