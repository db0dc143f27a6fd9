#pragma once
// The program's own check of a GIANTS .i3d scene file: root and version, the game's i3d schema,
// referenced files, the external shapes file and unique node ids.

#include "export/Fs25Check.h"
#include "export/Fs25Environment.h"

#include <filesystem>
#include <string>

namespace twk::cli {

// Checks the .i3d file at path against env (the schema folder and the install for "$data/"
// names). Never fails as a whole: an unreadable or malformed file is an error of the report.
// Prints nothing; safe on untrusted files.
Fs25CheckReport checkI3d(const std::string& path, const Fs25Environment& env);

// True when something (file, folder, anything) is at path, or when path ends in ".png" in any
// letter case and the same path ending in ".dds" exists; false otherwise and on any file-system
// error.
bool referencedFileExists(const std::filesystem::path& path);

} // namespace twk::cli
