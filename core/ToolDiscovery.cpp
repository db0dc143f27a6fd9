#include "core/ToolDiscovery.h"

#include "core/TextUtil.h"
#include "platform/KnownFolders.h"
#include "platform/Os.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace twk {
namespace {

// "Exists" for discovery: an entry of any type, links followed; a failed test is absence.
bool entryExists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The features that need the scripts vanish when their folder is refused, so the first
// refusal of a run says why.
void warnOnce(const std::string& text) {
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true)) std::cerr << text << '\n' << std::flush;
}

std::string overrideFrom(const char* variable) {
    std::string value = getEnv(variable);
    return !value.empty() && entryExists(value) ? value : std::string();
}

} // namespace

bool compareToolFolders(const std::string& a, const std::string& b) {
    const std::string na = fs::path(a).parent_path().filename().string();
    const std::string nb = fs::path(b).parent_path().filename().string();
    return std::lexicographical_compare(nb.begin(), nb.end(), na.begin(), na.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

namespace detail {

std::string findBlenderIn(const std::vector<fs::path>& roots, const std::string& pathVar) {
    if (std::string o = overrideFrom("TWK_BLENDER"); !o.empty()) return o;
    std::vector<std::string> candidates;
    for (const fs::path& root : roots) {
        if (root.empty() || !entryExists(root)) continue;
        std::error_code ec;
        fs::directory_iterator it(root, ec), end;
        // An entry that cannot be read ends this root; what it gave so far stays.
        for (; !ec && it != end; it.increment(ec)) {
            fs::path candidate = it->path() / "blender";
            if (entryExists(candidate)) candidates.push_back(candidate.string());
        }
    }
    if (!candidates.empty()) {
        std::stable_sort(candidates.begin(), candidates.end(), compareToolFolders);
        return candidates.front();
    }
    return platform::searchPath("blender", pathVar).string();
}

std::string findPythonIn(const std::string& pathVar) {
    if (std::string o = overrideFrom("TWK_PYTHON"); !o.empty()) return o;
    fs::path found = platform::searchPath("python3", pathVar);
    if (found.empty()) found = platform::searchPath("python", pathVar);
    std::string path = found.string();
    return path.find("WindowsApps") == std::string::npos ? path : std::string();
}

std::string findBundledScriptsDirFrom(const fs::path& programPath) {
    if (programPath.empty()) return {};
    fs::path dir = programPath.parent_path();
    for (int tries = 0; tries < 6 && !dir.empty(); ++tries) {
        const fs::path candidate = dir / "python";
        // Scripts in this folder run as shipped code, so it must not be one that a
        // stranger could have put into a shared parent such as /tmp.
        if (entryExists(candidate / "twk_sdk.py")) {
            std::string why;
            if (platform::isPrivateFolder(candidate, &why)) return candidate.string();
            warnOnce("warning: the scripts folder " + candidate.string() + " is not used: " + why);
        }
        fs::path parent = dir.parent_path();
        if (parent == dir) break;
        dir = parent;
    }
    return {};
}

} // namespace detail

std::string findBlender() {
    std::vector<fs::path> roots = {"/opt", "/usr/local"};
    if (fs::path home = platform::userProfileDir(); !home.empty()) roots.push_back(home / ".local" / "opt");
    return detail::findBlenderIn(roots, getEnv("PATH"));
}

std::string findPython() { return detail::findPythonIn(getEnv("PATH")); }

std::string findBundledScriptsDir() { return detail::findBundledScriptsDirFrom(platform::programPath()); }

} // namespace twk
