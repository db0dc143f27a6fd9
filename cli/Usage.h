#pragma once
// The program's name, version and usage text.

#include "core/Version.h"

namespace twk::cli {

inline constexpr const char* kProgramName = "Tarnwick.CLI";
using twk::kProgramVersion;

// Writes "Tarnwick.CLI 0.4.0", an empty line and the command list to standard output.
void printUsage();

// Writes "Tarnwick.CLI 0.4.0" and a line break to standard output.
void printVersion();

} // namespace twk::cli
