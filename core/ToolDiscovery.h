#pragma once
// Finding the outside tools (Blender, Python) and the helper-scripts folder that
// ships beside the programs. Every call looks afresh; nothing is cached. An empty
// result means "not there": callers switch off only the feature that needs it.

#include <filesystem>
#include <string>
#include <vector>

namespace twk {

// ---- Tools ------------------------------------------------------------------

// The Blender executable: $TWK_BLENDER when set and existing (returned unchanged, a
// folder passes too); else the greatest-named folder under /opt, /usr/local or
// ~/.local/opt holding a "blender" entry; else "blender" on PATH. Empty when none.
std::string findBlender();

// The Python executable: $TWK_PYTHON when set and existing (returned unchanged); else
// "python3", then "python", in the absolute PATH entries. A found path containing
// "WindowsApps" counts as missing. Empty when none.
std::string findPython();

// The "python" folder holding twk_sdk.py, tried beside the running program and in up to
// five folders above it. A folder that another user could have planted or changed
// (not owned by this user or root, writable by every user, or by a group other than
// its owner's own: platform::isPrivateFolder) is passed over, and the first such
// refusal of a run says why on standard error. Returned without a trailing
// separator; empty when none is found.
std::string findBundledScriptsDir();

// Sort order of Blender candidates: true when the name of the folder holding `a` is
// byte-wise (unsigned) greater than that of `b`. "Blender 4.2" comes before "Blender 4.10".
bool compareToolFolders(const std::string& a, const std::string& b);

// ---- Seams ------------------------------------------------------------------
// The searches above with their fixed inputs made explicit, for tests.
namespace detail {

std::string findBlenderIn(const std::vector<std::filesystem::path>& roots, const std::string& pathVar);
std::string findPythonIn(const std::string& pathVar);
std::string findBundledScriptsDirFrom(const std::filesystem::path& programPath);

} // namespace detail
} // namespace twk
