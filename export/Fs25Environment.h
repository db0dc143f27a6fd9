#pragma once
// Where Farming Simulator 25, its schemas, the user's mods folder and the GIANTS tools are.
// Every call searches afresh; nothing is cached.

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// Texts of what was found; each stays empty when nothing was.
struct Fs25Environment {
    std::string gameDir;         // the install folder that passed the install test
    std::string gameVersion;     // its VERSION file, trimmed
    std::string schemaDir;       // gameDir/shared/xml/schema, set whenever gameDir is
    std::string sdkDir;          // gameDir/sdk, only when sdk/xmlDoku exists
    std::string giantsEditor;    // the GIANTS Editor executable
    std::string blenderExporter; // folder of the GIANTS Blender I3D exporter add-on
    std::string blender;         // never filled by detection (callers ask the Blender discovery)
    std::string modsDir;         // the user's FS25 mods folder
};

// ---- Detection --------------------------------------------------------------------------------

// Looks for the install (TWK_FS25_DIR, the Steam libraries, the Wine prefix's Program Files),
// the mods folder below Documents, GIANTS Editor (TWK_GIANTS_EDITOR, the Wine prefix's GIANTS
// Software folder) and the exporter add-on (Blender's user and system add-on folders).
// Never fails; candidates are never relative to the current folder except a relative
// TWK_FS25_DIR or TWK_GIANTS_EDITOR, which the user named. `cancel` (may be null) set ends
// the add-on search at its next folder: the result then holds what was found before.
Fs25Environment detectFs25Environment(const std::atomic<bool>* cancel = nullptr);

// The Steam folders in discovery order: ~/.steam/steam when it exists, ~/.local/share/Steam,
// the Flatpak Steam folder when it exists, then every library that a steamapps/libraryfolders.vdf
// of a listed folder names (libraries found on the way are read too). Duplicates are dropped
// with "/" and "\" counting alike; library paths that are not absolute are passed over.
std::vector<std::filesystem::path> findSteamLibraries();

// True when `folder`/data and `folder`/shared/xml/schema both exist (any kind of entry).
bool isFs25InstallDir(const std::filesystem::path& folder);

// ---- Helpers ----------------------------------------------------------------------------------

// The whole regular file as bytes, at most 256 MiB of it; empty when it is not a regular
// file, is larger or cannot be read.
std::string readTextFile(const std::filesystem::path& path);

// Appends to `list` the folders below `root` whose lower-cased name contains `word` (an empty
// word matches every name). A matching folder is taken and not descended into; depth 0 examines
// only the root's own sub-folders, depth 4 reaches five levels down. Unreadable folders count
// as empty; a negative depth or a root that is not a folder adds nothing. `cancel` (may be
// null) set ends the walk before its next entry.
void findDirsContaining(const std::filesystem::path& root, std::string_view word,
                        std::vector<std::filesystem::path>& list, int depth, const std::atomic<bool>* cancel = nullptr);

// Removes trailing CR, LF, space and tab, then leading space and tab (leading line breaks stay).
std::string trimLine(std::string_view text);

} // namespace twk
