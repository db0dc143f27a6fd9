#pragma once
// What this installation can do: generators, engine profiles, compute devices;
// and the texture benchmark.

#include "cli/Args.h"

#include <string>

namespace twk::cli {

// ---- Listings ----

// Prints the list named by the command word through printStringList (one line
// per entry, or one JSON array with --json). Returns 0.
int cmdList(const std::string& word, const Args& args);

} // namespace twk::cli
