#include "platform/KnownFolders.h"

#include "platform/FileRead.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace twk::platform {
namespace {

std::filesystem::path envPath(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return {};
    std::filesystem::path p(v);
    // A relative value would make the programs write wherever they happen to be started.
    return p.is_absolute() ? p : std::filesystem::path{};
}

// Reads XDG_DOCUMENTS_DIR="$HOME/..." from user-dirs.dirs; only the two forms that file allows.
std::filesystem::path userDirsDocuments(const std::filesystem::path& home) {
    std::filesystem::path config = envPath("XDG_CONFIG_HOME");
    if (config.empty()) config = home / ".config";
    // A small text file: one larger than this, or not a regular file, is not read.
    std::string text;
    std::string error;
    if (!readRegularFile(config / "user-dirs.dirs", std::uint64_t{1} << 20, text, error)) return {};
    std::istringstream in(text);
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        auto end = value.find('"');
        if (end == std::string::npos) return {};
        value.resize(end);
        if (value.rfind("$HOME/", 0) == 0) return home / value.substr(6);
        if (value == "$HOME") return {}; // documents in the bare home folder: keep our own subfolder instead
        if (!value.empty() && value[0] == '/') return value;
        return {};
    }
    return {};
}

} // namespace

std::filesystem::path userProfileDir() {
    std::filesystem::path home = envPath("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/')
        return pw->pw_dir;
    return {};
}

std::filesystem::path appDataDir() {
    if (auto p = envPath("APPDATA"); !p.empty()) return p;
    if (auto p = envPath("XDG_CONFIG_HOME"); !p.empty()) return p;
    auto home = userProfileDir();
    return home.empty() ? std::filesystem::path{} : home / ".config";
}

std::filesystem::path dataHomeDir() {
    if (auto p = envPath("XDG_DATA_HOME"); !p.empty()) return p;
    auto home = userProfileDir();
    return home.empty() ? std::filesystem::path{} : home / ".local" / "share";
}

std::filesystem::path documentsDir() {
    auto home = userProfileDir();
    if (home.empty()) return {};
    if (auto p = userDirsDocuments(home); !p.empty()) return p;
    return home / "Documents";
}

} // namespace twk::platform
