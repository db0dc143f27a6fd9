#pragma once
// The guards that every writer of output files shares: a path may not climb out
// of where it is put with a ".." element, and a name that becomes one file name is a
// plain one. Windows path rules apply on every platform, so "/" and "\" both separate.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace twk {

// True when the path is non-empty and none of its elements is exactly "..".
// Root names (a drive letter "C:", a "\\server" prefix) and root directories are
// allowed, so absolute paths pass. Safe on untrusted input; looks at no file.
bool isSafeRelativePath(const std::filesystem::path& path);

// The one check of text that becomes a single file name (an asset or texture name, a
// node's output name): true when `name` is 1 to `maxBytes` bytes long, holds no NUL, no
// control byte (below 0x20, or 0x7F), no "/", "\\" or ":", is well-formed UTF-8 without
// U+FFFE or U+FFFF (the JSON and XML that name the file could not name it otherwise), and
// is not "." or "..". 255 is the longest name the file systems here take. Looks at no
// file; safe on untrusted input.
inline constexpr std::size_t kMaxFileNameBytes = 255;
bool isPlainFileName(std::string_view name, std::size_t maxBytes = kMaxFileNameBytes);

// The same rule for text that goes into a file name as part of it: well-formed UTF-8
// without U+FFFE or U+FFFF.
bool isFileNameText(std::string_view text);

// The rule's replacing form, for a name that is made from other text (a project's name):
// `text` with "_" for each control byte, each ill-formed UTF-8 sequence (one for each of
// Unicode's maximal subparts), U+FFFE, U+FFFF and each byte of `alsoReplaced`. Used for
// the file name and every reference to it alike. Safe on untrusted input.
std::string withPlainCharacters(std::string_view text, std::string_view alsoReplaced);

// True when something is at `path` (a link counts by its target); one that cannot be
// looked at counts as nothing.
bool entryExists(const std::filesystem::path& path);

} // namespace twk
