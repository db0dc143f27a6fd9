#include "platform/Dialogs.h"

#include "platform/Os.h"
#include "platform/Process.h"

#include <cstdio>
#include <cstdlib>

namespace twk::platform {

namespace {

std::string envText(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The box program: $TWK_ZENITY, else zenity on the PATH; empty when none.
std::string boxProgram() {
    if (std::string tool = envText("TWK_ZENITY"); !tool.empty()) return tool;
    return searchPath("zenity", envText("PATH")).string();
}

} // namespace

void showErrorBox(const std::string& caption, const std::string& text) {
    std::fputs((text + "\n").c_str(), stderr);
    std::fflush(stderr);
    const std::string tool = boxProgram();
    if (tool.empty()) return;
    SpawnOptions options;
    options.exe = tool;
    options.args = {"--error", "--no-markup", "--title=" + caption, "--text=" + text};
    options.env = environmentEntries();
    ChildProcess child;
    if (child.spawn(options).failure != SpawnFailure::none) return;
    // Drain what it prints (GTK warnings) so it never blocks on a full pipe.
    char buffer[4096];
    while (!child.waitOutputOrExit(1000))
        while (readSome(child.outputFd(), buffer, sizeof buffer) > 0) {}
    child.close();
}

} // namespace twk::platform
