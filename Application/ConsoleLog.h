#pragma once
// The console log: every outcome, warning and progress note of the desktop
// program as one line of text, in the order appended, without limit. Any
// thread may append (logLine is the log hook handed to every panel); the
// Console window shows the lines. The log is never written to a file and only
// "Clear" empties it.

#include <string>
#include <string_view>
#include <vector>

namespace twk::app {

// ---- The log ----

// Appends a copy of `line` under the log's mutex. Any thread. With the stderr
// mirror on, the line also goes to standard error under the same mutex, so
// mirrored entries never interleave.
void logLine(std::string_view line);

// A copy of every line, taken under the mutex.
std::vector<std::string> consoleLines();

// Removes every line.
void clearConsole();

// Mirrors each new entry on standard error as "console: TEXT" (further lines
// of a multi-line entry as "console+ TEXT"). Off at start.
void setConsoleMirror(bool on);

// ---- The Console window ----

// The window "Console" bound to `open` (a panel of the dock layer): a "Clear"
// button, a separator and a scrolling region "scroll" with every line. The
// view follows new lines only while it shows the end. UI thread.
void drawConsoleWindow(bool* open);

// The window's contents, for a window the caller has begun.
void drawConsoleContents();

namespace detail {
// The mirror text of one entry: "console: " before its first line and
// "console+ " before each further one, every line ending in '\n'. A final
// line break ends the entry's last line and starts no further one.
std::string consoleMirrorText(std::string_view entry);
} // namespace detail

} // namespace twk::app
