#pragma once
// The guard that every writer of output folders shares: a path may not climb out
// of where it is put with a ".." element. Windows path rules apply on every
// platform, so "/" and "\" both separate.

#include <filesystem>

namespace twk {

// True when the path is non-empty and none of its elements is exactly "..".
// Root names (a drive letter "C:", a "\\server" prefix) and root directories are
// allowed, so absolute paths pass. Safe on untrusted input; looks at no file.
bool isSafeRelativePath(const std::filesystem::path& path);

} // namespace twk
