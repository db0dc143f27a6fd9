#include "platform/Shell.h"

#include "platform/Os.h"
#include "platform/Process.h"

#include <cstdlib>
#include <string>

namespace twk::platform {

bool openUrl(std::string_view url) {
    const char* path = std::getenv("PATH");
    const std::filesystem::path exe = searchPath("xdg-open", path ? path : "");
    if (exe.empty()) return false;
    SpawnOptions options;
    options.exe = exe.string();
    options.args = {std::string(url)};
    options.env = environmentEntries();
    options.discardOutput = true;
    ChildProcess child;
    if (child.spawn(options).failure != SpawnFailure::none) return false;
    // Never the group kill of close(): a browser that xdg-open started in the
    // background shares its group.
    const bool ended = child.waitExit(5000);
    const ExitStatus st = child.status();
    child.detach();
    if (!ended) return true;
    return st.known && st.signal == 0 && st.code == 0;
}

} // namespace twk::platform
