#pragma once
// fs25: what of Farming Simulator 25 and the GIANTS tools is installed, the item and .i3d
// checks, building an .i3d through Blender, and staging an item into a mod folder.

#include "cli/Args.h"
#include "export/Fs25Check.h"

#include <string>

namespace twk::cli {

// fs25 tools | check <xml> | check-i3d <i3d> | build-i3d <glb> --out X.i3d | stage ... (tools when
// no subcommand is given). Returns 0, 1 (a check found errors, building or staging failed) or 2
// (a missing argument, an unknown subcommand).
int cmdFs25(const Args& args);

// The report as one compact JSON object {ok, errors, warnings, info} with --json; otherwise info
// lines (indented by two spaces), "warning: " lines, "ERROR: " lines, then "OK" or "FAILED". All
// on standard output.
void printCheckReport(const Args& args, const Fs25CheckReport& report);

// "  label: value", or "  label: not found" for an empty value, on standard output.
void printToolLine(const std::string& label, const std::string& value);

} // namespace twk::cli
