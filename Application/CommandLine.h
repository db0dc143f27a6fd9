#pragma once
// The desktop program's command line, read as one text the way the program
// has always read it: switches are found by a plain substring search of the
// whole line (so "--gpu" also matches a longer word beginning with it), and the
// few that take a value read it from the text right after them.

#include <string>
#include <string_view>

namespace twk::app {

// ---- The line ----

// The program path and its arguments joined by single blanks; an argument
// holding a blank or a tab is put in double quotes. argv[0..argc-1] must be
// valid strings.
std::string commandLineText(int argc, const char* const* argv);

// True when `text` occurs anywhere in `line`.
bool hasSwitch(std::string_view line, std::string_view text);

// The value after `prefix` (such as "--assets "): when it begins with a double
// quote, up to the next double quote (quotes dropped; the rest of the line
// without a closing quote), else up to the first blank. Empty when `prefix`
// does not occur or nothing follows it.
std::string switchArgument(std::string_view line, std::string_view prefix);

// The start-up preset: the text after "--preset " (blank included) up to the
// first blank; "empty" when the line has no "--preset ".
std::string startupPresetName(std::string_view line);

// ---- Switches found once before the first frame ----

struct StartupSwitches {
    bool nodes = false, autorun = false, focus = false, example2 = false;
    bool account = false, updates = false, gpu = false, exportPanel = false;
};

StartupSwitches findStartupSwitches(std::string_view line);

// Start-page mode: the Start page is enabled and none of --nodes, --account,
// --updates, --focus, --gpu, --export is given (--autorun and --example2 do
// not count).
bool startPageMode(bool showStart, const StartupSwitches& switches);

} // namespace twk::app
