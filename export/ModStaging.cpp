#include "export/ModStaging.h"

#include "export/OutputFiles.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace twk {
namespace fs = std::filesystem;
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Windows rules applied by hand: a leading separator (a root, or "\\server"), or a drive
// letter followed by ":" and a separator. On Linux std::filesystem knows neither.
bool isAbsoluteText(const std::string& s) {
    if (!s.empty() && isSeparator(s[0])) return true;
    return s.size() >= 3 && isAsciiLetter(s[0]) && s[1] == ':' && isSeparator(s[2]);
}

} // namespace

bool stageIntoModFolder(const std::string& exportFolder, const std::string& itemFolder, const std::string& modFolder,
                        bool overwrite, std::string& error) {
    if (itemFolder.empty() || itemFolder.find("..") != std::string::npos || isAbsoluteText(itemFolder)) {
        error = "unsafe relative folder";
        return false;
    }
    if (modFolder.empty() || modFolder.find("..") != std::string::npos) {
        error = "unsafe mod folder";
        return false;
    }
    std::error_code ec;
    if (!fs::is_directory(modFolder, ec)) {
        error = "mod folder does not exist: " + modFolder;
        return false;
    }
    // Both separators divide the item folder, as they do where the item folder text comes from.
    std::string item = itemFolder;
    std::replace(item.begin(), item.end(), '\\', '/');
    const fs::path source = fs::path(exportFolder) / item;
    const fs::path targetRoot = fs::path(modFolder) / item;
    if (!fs::is_directory(source, ec)) {
        error = "nothing staged at " + source.string();
        return false;
    }

    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(source, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        if (it->is_regular_file(typeEc)) files.push_back(it->path());
    }

    const fs::path normalSource = source.lexically_normal();
    auto targetOf = [&](const fs::path& file) { return targetRoot / file.lexically_normal().lexically_relative(normalSource); };

    if (!overwrite) {
        for (const fs::path& file : files) {
            fs::path target = targetOf(file);
            if (entryExistsAt(target)) {
                error = "would overwrite " + target.string() + " (confirm overwrite to replace it)";
                return false;
            }
        }
    }
    for (const fs::path& file : files) {
        fs::path target = targetOf(file);
        std::error_code dirEc;
        fs::create_directories(target.parent_path(), dirEc);
        std::error_code copyEc;
        if (!fs::copy_file(file, target, fs::copy_options::overwrite_existing, copyEc)) {
            error = "cannot copy " + file.string() + ": " + copyEc.message();
            return false;
        }
    }
    return true;
}

} // namespace twk
