#pragma once
// The program's name, version and usage text.

namespace twk::cli {

inline constexpr const char* kProgramName = "Tarnwick.CLI";
// The version of this build; the update check compares releases against it.
inline constexpr const char* kProgramVersion = "0.4.0";

// Writes "Tarnwick.CLI 0.4.0", an empty line and the command list to standard output.
void printUsage();

// Writes "Tarnwick.CLI 0.4.0" and a line break to standard output.
void printVersion();

} // namespace twk::cli
