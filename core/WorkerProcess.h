#pragma once
// Outside tools (Python, Blender, converters) run as supervised child processes.
// The tool's standard output and standard error arrive on one pipe, line by line;
// lines that start with "TWK:progress ", "TWK:result " or "TWK:error " become
// progress, result and error events, every other line is a log line.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace twk {

// ---- Records ----------------------------------------------------------------

struct WorkerEvent {
    int32_t kind = 0;    // 0 log line, 1 progress, 2 result, 3 error
    std::string text;    // log: the whole line; progress: the message after the number; else the text after the prefix
    double fraction = 0; // progress value as the tool wrote it (not clamped); 0 for other kinds
};

struct WorkerRequest {
    std::string exe;                                      // must name an existing entry; no PATH search
    std::vector<std::string> args;                        // arguments, in order
    std::string cwd;                                      // tool's working folder; empty = the caller's
    std::vector<std::pair<std::string, std::string>> env; // variables to set or replace, case-sensitive names
    int32_t timeoutMs = 0;                                // 0 or less: no time-out
    const std::atomic<bool>* cancel = nullptr;            // polled during the run; may be null
    std::function<void(const WorkerEvent&)> onEvent;      // every event, on the calling thread; may be empty
};

struct WorkerResult {
    bool ok = false;       // exit code 0, neither cancelled nor timed out, and no error text
    int32_t exitCode = -1; // -1 when the tool never started
    bool cancelled = false;
    bool timedOut = false;
    std::string error;  // failure text
    std::string result; // text of the last result line
    std::string output; // log lines, each followed by LF (stops growing at 262,144 bytes)
};

// ---- Running ----------------------------------------------------------------

// Runs `request.exe` with `request.args` (an argument vector, never a shell) in its own
// process group below a tree guard (platform/Process.h), standard input /dev/null, and
// blocks until it ends or is stopped by the cancel flag or the time-out; every process the
// tool started, in any group or session, is killed before this returns, and the whole tree
// ends with this program too. Events go to `onEvent` on this thread, one per line, in
// order. All failures are reported through the result.
WorkerResult runWorkerProcess(const WorkerRequest& request);

// ---- Protocol ---------------------------------------------------------------

// Classifies one output line, updates `result` (last result line wins, first non-empty
// error line wins, log lines are stored while `output` is shorter than 262,144 bytes)
// and calls `request.onEvent` when set. Safe on any bytes.
void parseWorkerLine(const std::string& line, WorkerResult& result, const WorkerRequest& request);

// Reads what the non-blocking pipe `fd` holds (pieces of at most 4096 bytes) and hands
// every complete line, without its LF and one CR before it, to parseWorkerLine. Text
// without a LF that grows past 1 MiB is handed over in pieces of 1 MiB. With `flush`,
// whatever is left in `pending` afterwards is handed over as it is and cleared.
void drainWorkerPipe(int fd, std::string& pending, WorkerResult& result, const WorkerRequest& request, bool flush);

// Quotes one argument by the Windows command-line rules: unchanged when non-empty and
// free of blank, tab, LF, VT and '"'; otherwise in double quotes with backslashes
// doubled before a quote or the closing quote.
std::u16string quoteWindowsArg(std::u16string_view arg);

} // namespace twk
