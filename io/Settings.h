#pragma once
// The desktop settings file (settings.json in the Tarnwick folder of the per-user application-data
// folder) and the recent-files list. Several modules keep keys in the one document; each writer
// reads the whole document under the settings lock and changes only its own keys.

#include "core/Json.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace twk {

struct AppSettings {
    bool showStart = true;
    std::vector<std::string> recent; // newest first, at most 8
    std::string notifiedUpdate;      // last release version announced to the user
    std::string gpuBackend;          // preferred compute backend id
    std::int32_t gpuAdapter = -1;    // -1: the default adapter
    std::int32_t vramBudgetMB = 0;   // 0: no budget
};

// ---- The file -----------------------------------------------------------------------------------

// <application-data folder>/Tarnwick/settings.json; empty when no such folder can be formed.
// Creates nothing.
std::filesystem::path settingsFilePath();

// The stored document, always an object: an empty one when the file is missing, unreadable,
// larger than 16 MiB, not JSON or not an object (readStoredJsonObject). Takes no lock.
JsonValue readSettingsFile();

// Writes the document (indent 2) through a temporary file and a rename, creating the folder.
// A settings.json that did not parse is first kept as settings.json.broken, with a warning on
// standard error. False when the path is empty, the file may not be replaced ("cannot
// replace": this user may not write it) or writing fails; the old file then stays and no
// temporary file remains. Keeps the file's permission bits. Takes no lock.
bool writeSettingsFile(const JsonValue& document);

// readSettingsFile / writeSettingsFile under the process-wide settings lock. A module owning
// other keys loads, sets its keys and saves.
JsonValue loadSettingsJson();
bool saveSettingsJson(const JsonValue& document);

// ---- The desktop record -------------------------------------------------------------------------

// The desktop settings from the file; missing, mistyped or out-of-range values give the defaults.
AppSettings loadAppSettings();

// Merges the six fields into the stored document and writes it, holding the lock throughout so
// other modules' keys survive. False when writing fails.
bool saveAppSettings(const AppSettings& settings);

// Puts path at the front of the in-memory list, dropping entries equal to it but for the case of
// ASCII letters, and keeps at most 8. An empty path changes nothing. Callers save afterwards.
void addRecentFile(AppSettings& settings, const std::string& path);

// Moves the entries whose ASCII-lower-cased form differs from the lower-cased key to the front,
// keeping their order, and returns the new end (as std::remove_if does).
std::vector<std::string>::iterator removeMatchingPaths(std::vector<std::string>::iterator first,
                                                       std::vector<std::string>::iterator last, const std::string& key);

} // namespace twk
