#pragma once
// The per-user folders that the programs keep their files in.

#include <filesystem>

namespace twk::platform {

// The roaming application-data folder: $APPDATA, else $XDG_CONFIG_HOME, else ~/.config.
// Empty when none of them can be found (no HOME). The folder may not exist yet.
std::filesystem::path appDataDir();

// The user's documents folder: XDG_DOCUMENTS_DIR from ~/.config/user-dirs.dirs, else ~/Documents.
// Empty when no home folder is known. The folder may not exist yet.
std::filesystem::path documentsDir();

// The per-user data folder: an absolute $XDG_DATA_HOME, else the profile folder's
// .local/share. Empty when no home folder is known. It lies apart from appDataDir(), so
// a copied application-data folder leaves behind what is kept here. May not exist yet.
std::filesystem::path dataHomeDir();

// The user's profile (home) folder: $HOME, else the password database entry. Empty when unknown.
std::filesystem::path userProfileDir();

} // namespace twk::platform
