#pragma once
// Thin fronts over services of the core: update, trust, components, list-extensions and
// validate building.

#include "cli/Args.h"

#include <cstdint>

namespace twk::cli {

// ---- Commands ---------------------------------------------------------------

// update [--no-beta] [--json]: checks the release manifest (TWK_UPDATE_URL or the built-in
// address) for this build's version and prints "<GREEN|YELLOW|RED|UNKNOWN>  headline", the
// detail and for an offer "  get it: <url>", or one JSON object. Never fails through
// Args::fail. Returns 0 up to date, 3 an update or beta, 4 an important update, 1 when the
// check failed.
int cmdUpdate(const Args& args);

// trust <script.py>: records the script's current SHA-256 in the trust list and prints
// "Trusted <path> (sha256 recorded); editing the file revokes trust" (also with --json).
// Returns 0, 1 with the trust list's message, 2 without a path.
int cmdTrust(const Args& args);

// components [--json]: one "[installed]   " / "[missing]     " line per optional component
// (name, version, what it enables, the download page of a missing one), or a JSON array.
// Returns 0.
int cmdComponents(const Args& args);

// list-extensions [--json]: the UI extension catalogue checked for the desktop program's Dear
// ImGui (kRegistryImguiVersionNum, 18600), one
// line per entry or the extensions report (indent 2). Returns 1 when an integrated entry
// has a problem, else 0.
int cmdListExtensions(const Args& args);

// validate building [--preset P --width W --length L --height H --seed N]: builds the
// preset and checks its merged mesh; prints each issue ("error: " / "warning: " lines on
// standard output) and "valid" when none is an error (also with --json). Returns 0, 1 when
// an error was found, 2 for an unknown preset.
int cmdValidateBuilding(const Args& args);

// ---- Seams ----------------------------------------------------------------------
namespace detail {

// cmdListExtensions with the registry built for another Dear ImGui version number.
int listExtensionsFor(const Args& args, std::int32_t imguiVersionNum);

} // namespace detail
} // namespace twk::cli
