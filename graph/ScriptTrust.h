#pragma once
// The list of approved Python scripts that both programs share. Approval belongs to a
// script's contents: approving records the SHA-256 of its bytes, and a script stays
// trusted while its current bytes hash to a recorded digest, wherever it lies. Editing
// it revokes the approval at once. The helper scripts shipped in the "builtin" folder
// beside the programs are trusted without approval, while that folder and the file are as
// private as the scripts folder (platform::isPrivateEntry).
//
// The trust file, <application data>/Tarnwick/trusted_scripts.txt, holds one line per
// approval, "<64 lower-case hex digits> <normalised path>\n", and is only ever appended
// to. Nothing is cached: every question hashes the script and rereads the file. Any
// thread may call these; one process-wide lock serialises reading and appending, and
// each line is one write(2) in append mode, so lines of two programs never interleave.

#include <filesystem>
#include <string>
#include <string_view>

namespace twk {

// ---- Locations --------------------------------------------------------------

// The trust file's full path (platform::appDataDir() + "/Tarnwick/trusted_scripts.txt"),
// or "" when no absolute application-data folder can be formed. Creates nothing.
std::string trustFilePath();

// The weakly canonical absolute form of `path`: the longest leading part that exists is
// resolved with links followed, the rest folded lexically. A relative path is taken
// against the current folder. When the file system refuses (a link loop, a denied
// folder), the text exactly as given. Never fails.
std::string normaliseScriptPath(const std::string& path);

// ---- Questions --------------------------------------------------------------

// True when the path `script` lies below the "builtin" folder of findBundledScriptsDir():
// the normalised texts compared byte for byte (case counts), "/" right after the folder's
// text. The folder itself, a sibling "builtin2/..." and a file "builtin\x.py" are not
// shipped; without a scripts folder nothing is. The script need not exist. A path only
// names a place: trust goes by bytes (isScriptSourceTrusted).
bool isBundledScript(const std::string& script);

// isScriptSourceTrusted for the script's current bytes, read once (at most 256 MiB); false
// when the script is not a readable regular file. A trust file or folder that belongs to
// another user (not root) or that others may write is ignored: nothing is trusted, and the
// first time in a run a warning on standard error says why.
bool isScriptTrusted(const std::string& script);

// True when `source`, bytes the caller has read from `script`, is a shipped script: the path
// lies below the "builtin" folder and the shipped file there, opened without following a
// link at any part below that folder, holds exactly these bytes, and neither that folder nor
// the file belongs to another user (not root) or may be written by others (the rule of
// platform::isPrivateFolder, on what was opened). Otherwise true when the
// SHA-256 of `source` is the key of a line of the trust file (the text before its first
// space, compared case-sensitively); false without a readable trust file. A caller that runs
// the script hands exactly these bytes on, so a file or link swapped after the check never
// runs in their place nor borrows the shipped scripts' trust.
bool isScriptSourceTrusted(const std::string& script, std::string_view source);

// ---- Approving --------------------------------------------------------------

// Appends "<digest> <normaliseScriptPath(script)>\n" to the trust file, creating the file
// (mode 0600) and its missing folders (0700) whatever the umask; an equal line already there
// is appended again. False with `error` = "cannot read script" (not a readable regular file;
// checked first), "no trust file location", "cannot use the trust list <file>: <why>" (a
// file or folder isScriptTrusted would ignore) or "cannot write trust list"; `error` is
// untouched on success.
// Bytes below 0x20 and 0x7F in the path are written as '?', so a file's name cannot add a line.
bool trustScript(const std::string& script, std::string& error);

// trustScript for bytes the caller has read from `script` and shown: approves exactly these
// bytes, whatever the file holds by now. Errors as trustScript's, but for "cannot read script".
bool trustScriptSource(const std::string& script, std::string_view source, std::string& error);

// ---- Seams ------------------------------------------------------------------
// The functions above with the application-data folder and the scripts folder made
// explicit (empty means none), for tests and the seams of the nodes that use them.
namespace detail {

std::string trustFilePathIn(const std::filesystem::path& appData);
bool isBundledScriptIn(const std::string& script, const std::string& scriptsDir);
bool isScriptTrustedIn(const std::string& script, const std::string& scriptsDir, const std::filesystem::path& appData);
bool isScriptSourceTrustedIn(const std::string& script, std::string_view source, const std::string& scriptsDir,
                             const std::filesystem::path& appData);
bool trustScriptIn(const std::string& script, const std::filesystem::path& appData, std::string& error);
bool trustScriptSourceIn(const std::string& script, std::string_view source, const std::filesystem::path& appData,
                         std::string& error);

} // namespace detail
} // namespace twk
