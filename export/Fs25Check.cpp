#include "export/Fs25Check.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <utility>

namespace twk {
namespace fs = std::filesystem;
namespace {

// FS25 files come from Windows tools, where both separators split folders.
std::string forwardSlashes(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string joinPath(const std::string& folder, std::string_view rest) {
    return (fs::path(folder) / forwardSlashes(rest)).string();
}

} // namespace

void Fs25CheckReport::addError(std::string text) {
    errors.push_back(std::move(text));
    ok = false;
}

I3dScene loadI3dScene(const std::string& path) {
    I3dScene loaded;
    loaded.root = parseXmlFile(path, loaded.error);
    if (loaded.root) {
        loaded.error.clear();
        loaded.scene = loaded.root->child("Scene");
    }
    return loaded;
}

std::string resolveFs25Path(const std::string& reference, const std::string& baseFolder,
                            const std::string& modRoot, const Fs25Environment& env, bool* isGameFile) {
    const std::string_view ref = reference;
    const bool game = ref.starts_with('$');
    if (isGameFile) *isGameFile = game;
    if (ref.starts_with("$data/")) {
        return env.gameDir.empty() ? std::string() : joinPath(joinPath(env.gameDir, "data"), ref.substr(6));
    }
    if (ref.starts_with("$dataS/")) {
        return env.gameDir.empty() ? std::string() : joinPath(joinPath(env.gameDir, "dataS"), ref.substr(7));
    }
    if (game) return {};
    return joinPath(modRoot.empty() ? baseFolder : modRoot, ref);
}

} // namespace twk
