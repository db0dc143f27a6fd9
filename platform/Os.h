#pragma once
// Process and file-system services: the running program's path, a search of the
// PATH for an executable, the process environment, whole-file reads and a durable
// replacing rename.

#include "platform/FileRead.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace twk::platform {

// ---- The running program ----------------------------------------------------

// Absolute path of the running executable (from /proc/self/exe); empty when unknown.
std::filesystem::path programPath();

// Copy of the process environment as "name=value" entries, in the order the process
// holds them. Not safe against another thread calling setenv at the same time.
std::vector<std::string> environmentEntries();

// ---- Executable search ------------------------------------------------------

// Looks for `name` in the ':'-separated folder list `pathVar` and returns the first
// regular file (links followed) that this process may execute. Empty and relative
// entries are skipped: they would name the current folder, where anyone who can
// plant a file could choose what runs. Returns an empty path when nothing is found.
std::filesystem::path searchPath(std::string_view name, std::string_view pathVar);

// ---- Ownership --------------------------------------------------------------

// True when `folder` is a folder (links followed) owned by the effective user or root
// that no one but its owner may write, so files in it were placed by the user or the
// system, not by someone sharing the parent folder. Other users may not write it; its
// group may only when that is the owner's own group: the owner's primary group, which
// no other user has as primary group or lists as a member (every folder made under
// umask 002 where each user has a group of their own). Otherwise false, with `why`
// (when given) saying what was found, for example "it belongs to another user" or
// "its group 'staff' may write to it and other users belong to that group".
bool isPrivateFolder(const std::filesystem::path& folder, std::string* why = nullptr);
// The same rule for the file or folder open as `fd`, whatever its kind (fstat), so that what
// is judged is what was opened.
bool isPrivateEntry(int fd, std::string* why = nullptr);

// ---- Reading files ----------------------------------------------------------

// Reads the whole regular file at `path` into `bytes` (replacing what it held) through
// readRegularFile (platform/FileRead.h), at most `maxBytes` of it.
// False when `path` is not a regular file, cannot be opened, is larger than the limit
// or a read fails; `bytes` is then empty.
bool readWholeFile(const std::filesystem::path& path, std::string& bytes, std::uint64_t maxBytes = kInputFileLimit);

// ---- Replacing files --------------------------------------------------------

// Moves the file `from` over `to`, replacing it atomically: flushes `from` to disk,
// renames it, then flushes the folder entry. Both must be on one file system. On
// failure returns false with a plain-English `error`; `to` is then unchanged.
bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error);

// ---- Private folders --------------------------------------------------------

// Creates `folder` and every missing parent with mode 0700 exactly (whatever the
// umask); folders that exist already keep their mode. False with `error` = "cannot
// create <folder>: <reason>" when a part cannot be made or exists as something other
// than a folder (links followed).
bool makePrivateFolders(const std::filesystem::path& folder, std::string& error);

// ---- Thread priority --------------------------------------------------------

// How far below the thread that starts it a background thread runs: its nice value is
// this much higher (at most 19).
constexpr int kBelowNormalNice = 5;

// Lowers the calling thread's scheduling priority (the thread's nice value on Linux,
// where it belongs to the thread) by kBelowNormalNice, so that background work gives
// way to the UI thread on a shared core; threads and processes it starts later inherit
// it. The calling thread cannot raise it again. False when the system refused.
bool setThreadBelowNormal();

} // namespace twk::platform
