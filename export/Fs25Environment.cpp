/*
 * Finds the game install, the mods folder and the GIANTS tools by probing environment variables
 * and known folders. detectFs25Environment lists install candidates in order of preference and
 * takes the first that passes isFs25InstallDir; version, schema and sdk are then read from that
 * folder. The Steam candidates come from findSteamLibraries, which follows the library lists from
 * folder to folder, and the Wine prefix serves both the install and the editor search. Mods
 * folder, editor and exporter are looked for even when no install was found.
 */
#include "export/Fs25Environment.h"

#include "core/TextUtil.h"
#include "export/OutputFiles.h"
#include "platform/KnownFolders.h"
#include "platform/Os.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace twk {
namespace fs = std::filesystem;
namespace {

// The error code form keeps an unreadable path from throwing; it counts as not a folder.
bool isFolder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool isRegularFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The Wine prefix whose drive_c stands in for C:. A relative WINEPREFIX is ignored like an
// unset one, so that no candidate depends on the current folder.
fs::path winePrefix() {
    std::string v = getEnv("WINEPREFIX");
    if (!v.empty() && fs::path(v).is_absolute()) return v;
    fs::path home = platform::userProfileDir();
    return home.empty() ? fs::path{} : home / ".wine";
}

std::string sameSeparators(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Steam's list of libraries is a small text file; a larger one is not read.
constexpr std::uint64_t kLibraryListLimit = std::uint64_t{16} << 20;

// The form in which two library paths compare: both separators alike, lexically
// normalised ("a//b", "a/./b" and "a/b/" are "a/b").
std::string libraryKey(const fs::path& p) {
    // lexically_normal keeps a trailing slash, so the loop below strips it; the size test leaves
    // the root "/" intact.
    std::string key = fs::path(sameSeparators(p.string())).lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

// The libraries found so far, in discovery order, and their keys for the test "already listed".
struct LibraryList {
    std::vector<fs::path> paths;
    std::unordered_set<std::string> keys;

    void add(const fs::path& p) {
        // The first spelling of a library is the one kept; a later one with the same key is
        // dropped.
        if (keys.insert(libraryKey(p)).second) paths.push_back(p);
    }
};

// Reads the "path" values of one libraryfolders.vdf into `list`.
void readLibraryFolders(const fs::path& vdf, LibraryList& list) {
    std::string text;
    // A list that is absent, unreadable or over the limit adds nothing.
    if (!platform::readWholeFile(vdf, text, kLibraryListLimit)) return;
    static const std::string kKey = "\"path\"";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack a line break and is still read.
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.size() < kKey.size()) continue;
        size_t key = line.find(kKey);
        if (key == std::string::npos) continue;
        // The search starts behind the key, so the key's own closing quote is not taken for the
        // opening one. In a line that reads "path" "/mnt/games", open is 7, close is 18 and the 10
        // characters between them are the value.
        size_t open = line.find('"', key + kKey.size());
        if (open == std::string::npos) continue;
        size_t close = line.find('"', open + 1);
        if (close == std::string::npos) continue;
        std::string_view raw = line.substr(open + 1, close - open - 1);
        std::string value;
        for (size_t i = 0; i < raw.size(); ++i) {
            value.push_back(raw[i]);
            // An escaped backslash is stored once and its second half skipped; a single backslash
            // stays as it is.
            if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '\\') ++i;
        }
        // A Windows path ("D:\\SteamLibrary") or any other relative text would name a folder
        // below wherever the program runs.
        if (!fs::path(value).is_absolute()) continue;
        list.add(value);
    }
}

std::string firstGiantsEditor() {
    // A variable that names no regular file does not end the search; the Wine prefix is tried
    // next.
    if (std::string named = getEnv("TWK_GIANTS_EDITOR"); !named.empty() && isRegularFile(named)) return named;
    fs::path drive = winePrefix();
    if (drive.empty()) return {};
    drive /= "drive_c";
    for (const fs::path& root :
         {drive / "Program Files" / "GIANTS Software", drive / "Program Files (x86)" / "GIANTS Software"}) {
        if (!isFolder(root)) continue;
        std::error_code ec;
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code typeEc;
            if (!it->is_directory(typeEc)) continue;
            if (toLower(it->path().filename().string()).find("editor") == std::string::npos) continue;
            const fs::path& dir = it->path();
            // Both spellings of the name are tried because file names may be case-sensitive on the
            // host.
            for (const fs::path& exe :
                 {dir / "editor.exe", dir / "Editor.exe", dir / "GIANTS_Editor.exe", dir / "bin" / "editor.exe"})
                if (isRegularFile(exe)) return exe.string();
        }
    }
    return {};
}

} // namespace

bool isFs25InstallDir(const fs::path& folder) {
    return entryExistsAt(folder / "data") && entryExistsAt(folder / "shared" / "xml" / "schema");
}

std::string readTextFile(const fs::path& path) {
    std::string bytes;
    if (!platform::readWholeFile(path, bytes)) return {};
    return bytes;
}

std::string trimLine(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    size_t start = 0;
    while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
    return std::string(text.substr(start, end - start));
}

void findDirsContaining(const fs::path& root, std::string_view word, std::vector<fs::path>& list, int depth,
                        const std::atomic<bool>* cancel) {
    // Depth drops by one per level: with 1, the root's sub-folders and their sub-folders are
    // examined, and the next call gets -1 and returns. The limit also ends a cycle of linked
    // folders, since is_directory follows links.
    if (depth < 0 || !isFolder(root)) return;
    std::error_code ec;
    for (fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end && !(cancel != nullptr && cancel->load()); it.increment(ec)) {
        std::error_code typeEc;
        if (!it->is_directory(typeEc)) continue;
        // Only the folder name is lower-cased, so the word must be passed in lower case: "I3D"
        // would match nothing.
        if (toLower(it->path().filename().string()).find(word) != std::string::npos)
            list.push_back(it->path());
        else
            findDirsContaining(it->path(), word, list, depth - 1, cancel);
    }
}

std::vector<fs::path> findSteamLibraries() {
    LibraryList list;
    fs::path home = platform::userProfileDir();
    if (!home.empty()) {
        // ~/.steam/steam plays the registry's SteamPath, ~/.local/share/Steam the fixed fallback.
        if (fs::path p = home / ".steam" / "steam"; isFolder(p)) list.add(p);
        // Listed without a test; if it is missing, its library list cannot be read and its install
        // candidate fails the test.
        list.add(home / ".local" / "share" / "Steam");
        if (fs::path p = home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam"; isFolder(p))
            list.add(p);
    }
    // Libraries added while walking are read too.
    for (size_t i = 0; i < list.paths.size(); ++i) {
        fs::path vdf = list.paths[i] / "steamapps" / "libraryfolders.vdf";
        readLibraryFolders(vdf, list);
    }
    // A member of a local is not moved on return by itself, so the move is spelled out to avoid a
    // copy.
    return std::move(list.paths);
}

Fs25Environment detectFs25Environment(const std::atomic<bool>* cancel) {
    Fs25Environment env;

    std::vector<fs::path> candidates;
    // Comes first so that the named folder wins, but it must pass the same install test; if it
    // fails, the search goes on.
    if (std::string named = getEnv("TWK_FS25_DIR"); !named.empty()) candidates.emplace_back(named);
    for (const fs::path& steam : findSteamLibraries())
        candidates.push_back(steam / "steamapps" / "common" / "Farming Simulator 25");
    if (fs::path prefix = winePrefix(); !prefix.empty()) {
        candidates.push_back(prefix / "drive_c" / "Program Files (x86)" / "Farming Simulator 2025");
        candidates.push_back(prefix / "drive_c" / "Program Files" / "Farming Simulator 2025");
    }
    for (const fs::path& c : candidates) {
        if (!isFs25InstallDir(c)) continue;
        env.gameDir = c.string();
        break;
    }
    if (!env.gameDir.empty()) {
        fs::path game = env.gameDir;
        // Without a readable VERSION file the version stays empty while the install still counts
        // as found.
        env.gameVersion = trimLine(readTextFile(game / "VERSION"));
        env.schemaDir = (game / "shared" / "xml" / "schema").string();
        if (entryExistsAt(game / "sdk" / "xmlDoku")) env.sdkDir = (game / "sdk").string();
    }

    if (fs::path docs = platform::documentsDir(); !docs.empty()) {
        fs::path mods = docs / "My Games" / "FarmingSimulator2025" / "mods";
        if (isFolder(mods)) env.modsDir = mods.string();
    }

    env.giantsEditor = firstGiantsEditor();

    // The user's add-ons are searched before the system's, and only the first hit is used. A
    // cancel reaches just these two walks, so the fields set above are kept.
    std::vector<fs::path> exporters;
    if (fs::path appData = platform::appDataDir(); !appData.empty())
        findDirsContaining(appData / "blender", "i3d", exporters, 4, cancel);
    findDirsContaining("/usr/share/blender", "i3d", exporters, 5, cancel);
    if (!exporters.empty()) env.blenderExporter = exporters.front().string();
    return env;
}

} // namespace twk
