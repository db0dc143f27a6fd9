/*
 * Runs an outside tool and turns its raw output into events and one result record.
 * runWorkerProcess checks the executable, spawns it, then alternates drainWorkerPipe with short
 * waits until the tool ends or is stopped. The drain cuts the bytes into lines, carries an
 * unfinished tail from call to call in `pending`, and gives each line to parseWorkerLine, which
 * updates the result and calls the callback. The verdict comes after the last, flushing drain,
 * because an error line may arrive only there. quoteWindowsArg stands apart and takes no part in a
 * run.
 */
#include "core/WorkerProcess.h"

#include "core/CLocaleNumbers.h"
#include "platform/Os.h"
#include "platform/Process.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

namespace twk {
namespace {

constexpr size_t kOutputLimit = 262144; // stored log text stops growing past this
constexpr size_t kReadSize = 4096;      // one read from the pipe
constexpr size_t kLongLine = 1048576;   // text without LF is handed on in pieces of this size
// 256 reads of 4096 bytes: one drain takes at most 1 MiB before the run loop looks at the cancel
// flag and the clock again.
constexpr size_t kReadsPerDrain = 256;  // bounds one drain, so cancel and time-out stay prompt
constexpr int kPollMs = 15;
constexpr int kKillWaitMs = 5000;
// Reported as the exit code when the tool has not ended even after the kill wait.
constexpr int32_t kStillActive = 259;

bool startsWith(const std::string& s, std::string_view prefix) {
    return s.size() >= prefix.size() && std::memcmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// Later writes win: the inherited variables, then the two Python settings, then request.env, so a
// caller can override even those two. The map leaves one entry per name.
std::vector<std::string> buildEnvironment(const WorkerRequest& request) {
    std::map<std::string, std::string> vars;
    for (const std::string& entry : platform::environmentEntries()) {
        if (entry.size() < 2) continue;
        // From the second character on, so a name may itself begin with '='.
        size_t eq = entry.find('=', 1);
        if (eq == std::string::npos) continue;
        // "=A=b" gives the name "=A" and the value "b"; "A=b=c" gives "A" and "b=c".
        vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    vars["PYTHONIOENCODING"] = "utf-8";
    vars["PYTHONUNBUFFERED"] = "1";
    for (const auto& [name, value] : request.env) vars[name] = value;
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

} // namespace

void parseWorkerLine(const std::string& line, WorkerResult& result, const WorkerRequest& request) {
    static constexpr std::string_view kProgress = "TWK:progress ", kResult = "TWK:result ", kError = "TWK:error ";
    WorkerEvent ev;
    if (startsWith(line, kProgress)) {
        ev.kind = 1;
        const char* rest = line.c_str() + kProgress.size();
        const char* end = rest;
        ev.fraction = parseCDouble(rest, &end);
        std::string text(end); // stops at the first NUL
        // Only the one separating blank goes: "TWK:progress 0.5 Baking" gives 0.5 and "Baking",
        // and further leading blanks stay in the text.
        if (!text.empty() && text[0] == ' ') text.erase(0, 1);
        ev.text = std::move(text);
    } else if (startsWith(line, kResult)) {
        ev.kind = 2;
        ev.text = line.substr(kResult.size());
        result.result = ev.text;
    } else if (startsWith(line, kError)) {
        ev.kind = 3;
        ev.text = line.substr(kError.size());
        if (result.error.empty()) result.error = ev.text;
    } else {
        ev.kind = 0;
        ev.text = line;
        // The size is tested before the append, so a line that starts below the limit is stored
        // whole and the output may end somewhat above it. The event is sent either way.
        if (result.output.size() < kOutputLimit) {
            result.output += line;
            result.output += '\n';
        }
    }
    if (request.onEvent) request.onEvent(ev);
}

void drainWorkerPipe(int fd, std::string& pending, WorkerResult& result, const WorkerRequest& request, bool flush) {
    char buf[kReadSize];
    for (size_t reads = 0; fd >= 0 && reads < kReadsPerDrain; ++reads) {
        size_t n = platform::readSome(fd, buf, sizeof buf);
        if (n == 0) break;
        // What was pending before this read holds no LF, so the first search can start at the new
        // bytes. With "ab" pending, a read of "c\nd" hands on "abc" and leaves "d".
        const size_t searchFrom = pending.size();
        pending.append(buf, n);
        size_t start = 0;
        for (size_t lf = pending.find('\n', searchFrom); lf != std::string::npos; lf = pending.find('\n', start)) {
            size_t len = lf - start;
            // A CR at the end of one read waits in `pending` until its LF comes, so a CR LF pair
            // split over two reads is still trimmed.
            if (len > 0 && pending[start + len - 1] == '\r') --len;
            parseWorkerLine(pending.substr(start, len), result, request);
            start = lf + 1;
        }
        pending.erase(0, start);
        // A tool that never writes LF (a \r progress bar) must not grow this without end.
        while (pending.size() > kLongLine) {
            parseWorkerLine(pending.substr(0, kLongLine), result, request);
            // The rest counts as a new line: after a prefixed line is cut, its remainder has no
            // prefix and becomes log text.
            pending.erase(0, kLongLine);
        }
    }
    // Runs even when fd is negative or the read bound was reached, so a last line without LF is
    // not lost.
    if (flush && !pending.empty()) {
        parseWorkerLine(pending, result, request);
        pending.clear();
    }
}

WorkerResult runWorkerProcess(const WorkerRequest& request) {
    WorkerResult result;

    std::error_code ec;
    std::filesystem::path exe(request.exe);
    if (request.exe.empty() || !std::filesystem::exists(exe, ec)) {
        result.error = "executable not found: " + request.exe;
        // Plain absence needs no reason; any other error code, such as a denied folder, is added
        // to the message.
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
            result.error += " (" + ec.message() + ")";
        return result;
    }
    // The tool's working folder is set before exec, so a relative path would be looked
    // up there; the caller meant its own folder.
    if (exe.is_relative()) {
        std::filesystem::path abs = std::filesystem::absolute(exe, ec);
        if (!ec) exe = abs;
    }

    platform::SpawnOptions options;
    options.exe = exe.string();
    options.args = request.args;
    options.cwd = request.cwd;
    options.env = buildEnvironment(request);
    options.guardTree = true;

    platform::ChildProcess child;
    const platform::SpawnResult spawned = child.spawn(options);
    if (spawned.failure == platform::SpawnFailure::pipe) {
        result.error = "CreatePipe failed";
        return result;
    }
    if (spawned.failure == platform::SpawnFailure::start) {
        result.error = "could not start process (error " + std::to_string(static_cast<unsigned>(spawned.error)) + ")";
        return result;
    }

    const auto start = std::chrono::steady_clock::now();
    const auto timeout = std::chrono::milliseconds(request.timeoutMs);
    std::string pending;
    drainWorkerPipe(child.outputFd(), pending, result, request, false);
    bool ended = child.waitOutputOrExit(kPollMs);
    while (!ended) {
        // Tested before the time-out, so a run that meets both is reported as cancelled. Neither
        // is tested once the wait has reported the end, so a tool that finished by itself keeps
        // its own result.
        if (request.cancel != nullptr && request.cancel->load()) {
            result.cancelled = true;
            break;
        }
        if (request.timeoutMs > 0 && std::chrono::steady_clock::now() - start > timeout) {
            result.timedOut = true;
            break;
        }
        drainWorkerPipe(child.outputFd(), pending, result, request, false);
        ended = child.waitOutputOrExit(kPollMs);
    }

    const bool stopped = result.cancelled || result.timedOut;
    // Killing and waiting come before the last drain and the status query, so output written up to
    // the end is still read and the exit status has time to arrive.
    if (stopped) {
        child.killGroup();
        child.waitExit(kKillWaitMs);
    }
    drainWorkerPipe(child.outputFd(), pending, result, request, true);

    const platform::ExitStatus st = child.status();
    // 1 stands when the tool ended with an unknown status, or by SIGKILL after a cancel or
    // time-out. Any other signal gives 128 plus its number: a segmentation fault (11) reads 139,
    // and a SIGKILL without a stop reads 137.
    int32_t code = 1;
    if (!st.ended)
        code = kStillActive;
    else if (st.known && st.signal == 0)
        code = st.code;
    else if (st.known && !(stopped && st.signal == SIGKILL))
        code = 128 + st.signal;
    result.exitCode = code;

    // A stop replaces any error text the tool sent, while the exit-code message only fills an
    // empty one.
    if (result.cancelled)
        result.error = "cancelled";
    else if (result.timedOut)
        result.error = "timed out";
    else if (code != 0 && result.error.empty())
        result.error = "process exited with code " + std::to_string(code);
    // A tool that exits with 0 but printed a non-empty error line still counts as failed.
    result.ok = !result.cancelled && !result.timedOut && code == 0 && result.error.empty();

    child.close(); // kills what is left of the group, reaps the tool
    return result;
}

// Backslashes are counted and written only when the next character shows whether they must be
// doubled. So a"b becomes "a\"b", and an empty argument becomes a pair of quotes.
std::u16string quoteWindowsArg(std::u16string_view arg) {
    if (!arg.empty() && arg.find_first_of(u" \t\n\v\"") == std::u16string_view::npos) return std::u16string(arg);
    std::u16string out = u"\"";
    size_t backslashes = 0;
    for (char16_t c : arg) {
        if (c == u'\\') {
            ++backslashes;
        } else if (c == u'"') {
            // Doubled backslashes read back as themselves, and the extra one escapes the quote:
            // one backslash before a quote becomes three.
            out.append(backslashes * 2 + 1, u'\\');
            out.push_back(c);
            backslashes = 0;
        } else {
            out.append(backslashes, u'\\');
            out.push_back(c);
            backslashes = 0;
        }
    }
    out.append(backslashes * 2, u'\\');
    out.push_back(u'"');
    return out;
}

} // namespace twk
