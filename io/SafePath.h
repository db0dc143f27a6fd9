#pragma once
// The guards that every writer of output files shares: a path may not climb out
// of where it is put with a ".." element, and a name that becomes one file name is a
// plain one. Windows path rules apply on every platform, so "/" and "\" both separate.

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace twk {

// True when the path is non-empty and none of its elements is exactly "..".
// Root names (a drive letter "C:", a "\\server" prefix) and root directories are
// allowed, so absolute paths pass. Safe on untrusted input; looks at no file.
bool isSafeRelativePath(const std::filesystem::path& path);

// The one check of text that becomes a single file name (an asset or texture name, a
// node's output name): true when `name` is 1 to `maxBytes` bytes long, holds no NUL, no
// control byte (below 0x20, or 0x7F), no "/", "\\" or ":", and is not "." or "..".
// 255 is the longest name the file systems here take. Looks at no file; safe on
// untrusted input.
inline constexpr std::size_t kMaxFileNameBytes = 255;
bool isPlainFileName(std::string_view name, std::size_t maxBytes = kMaxFileNameBytes);

} // namespace twk
