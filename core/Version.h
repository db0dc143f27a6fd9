#pragma once
// The version of this build: the programs print it, the update check compares
// releases against it and the HTTPS client names it in its user agent.

namespace twk {

inline constexpr const char* kProgramVersion = "0.4.0";

} // namespace twk
