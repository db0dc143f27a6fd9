#include "platform/Dialogs.h"

#include "platform/Os.h"
#include "platform/Process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace twk::platform {

namespace {

// Far above any path or answer; a longer answer is no answer.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

std::string envText(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The box program: $TWK_ZENITY, else zenity on the PATH; empty when none.
std::string boxProgram() {
    if (std::string tool = envText("TWK_ZENITY"); !tool.empty()) return tool;
    return searchPath("zenity", envText("PATH")).string();
}

struct Reply {
    int exitCode = -1; // -1: killed, or no exit code known
    std::string output;
    bool overflow = false;
};

// Runs the box program with `args` and waits for it, keeping its standard
// output (its warnings on standard error are dropped). False with `problem`
// when no program could be started. `abandon` (may be empty) true closes the
// box, which then answers nothing.
bool runBox(const std::vector<std::string>& args, Reply& reply, std::string& problem,
            const std::function<bool()>& abandon = {}) {
    const std::string tool = boxProgram();
    if (tool.empty()) {
        problem = "zenity is not installed (not found on the PATH)";
        return false;
    }
    SpawnOptions options;
    options.exe = tool;
    options.args = args;
    options.env = environmentEntries();
    options.discardErrors = true;
    ChildProcess child;
    const SpawnResult spawned = child.spawn(options);
    if (spawned.failure != SpawnFailure::none) {
        problem = "cannot run " + tool + ": " + std::strerror(spawned.error);
        return false;
    }
    char buffer[4096];
    const auto drain = [&] {
        while (const std::size_t n = readSome(child.outputFd(), buffer, sizeof buffer)) {
            if (reply.output.size() + n > kMaxAnswerBytes)
                reply.overflow = true;
            else
                reply.output.append(buffer, n);
        }
    };
    // No deadline: the dialog is modal and stays until the user closes it, or the
    // caller gives it up.
    while (!child.waitOutputOrExit(abandon ? 100 : 1000)) {
        drain();
        if (abandon && abandon()) {
            child.close();
            reply.output.clear();
            return true;
        }
    }
    drain();
    const ExitStatus status = child.status();
    reply.exitCode = status.known && status.signal == 0 ? status.code : -1;
    child.close();
    return true;
}

// The one line of an answer: the output without its one trailing line break;
// false for an empty answer or one holding a NUL or a further line break.
bool oneLine(const Reply& reply, std::string& line) {
    if (reply.overflow) return false;
    std::string text = reply.output;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.empty() || text.find('\n') != std::string::npos || text.find('\0') != std::string::npos) return false;
    line = std::move(text);
    return true;
}

} // namespace

void showErrorBox(const std::string& caption, const std::string& text) {
    std::fputs((text + "\n").c_str(), stderr);
    std::fflush(stderr);
    Reply reply;
    std::string problem;
    runBox({"--error", "--no-markup", "--title=" + caption, "--text=" + text}, reply, problem);
}

std::vector<std::string> fileSelectionArguments(const FileSelection& request) {
    std::vector<std::string> args = {"--file-selection"};
    if (request.mode == FileSelectionMode::Folder) args.emplace_back("--directory");
    if (request.mode == FileSelectionMode::Save) {
        args.emplace_back("--save");
        args.emplace_back("--confirm-overwrite");
    }
    if (!request.title.empty()) args.push_back("--title=" + request.title);
    if (!request.fileName.empty()) args.push_back("--filename=" + request.fileName);
    if (request.mode != FileSelectionMode::Folder)
        for (const std::string& filter : request.filters) args.push_back("--file-filter=" + filter);
    return args;
}

bool chooseFile(const FileSelection& request, std::string& path, std::string& problem) {
    problem.clear();
    Reply reply;
    if (!runBox(fileSelectionArguments(request), reply, problem)) return false;
    std::string line;
    if (reply.exitCode != 0 || !oneLine(reply, line)) return false;
    path = std::move(line);
    return true;
}

Answer askYesNoCancel(const std::string& caption, const std::string& text, std::string& problem,
                      const std::function<bool()>& abandon) {
    problem.clear();
    Reply reply;
    if (!runBox({"--question", "--no-markup", "--title=" + caption, "--text=" + text, "--ok-label=Yes",
                 "--extra-button=No", "--cancel-label=Cancel"},
                reply, problem, abandon))
        return Answer::Cancel;
    if (reply.exitCode == 0) return Answer::Yes;
    std::string line;
    if (reply.exitCode == 1 && oneLine(reply, line) && line == "No") return Answer::No;
    return Answer::Cancel;
}

} // namespace twk::platform
