#pragma once
// Shared helper of the command line tests: the options of a command line.

#include "cli/Args.h"

#include <vector>

namespace twk::test {

// The Args of `words`, as parseArgs reads them after the program's name and the command.
inline twk::cli::Args argsOf(std::vector<const char*> words) {
    words.insert(words.begin(), {"Tarnwick.CLI", "cmd"});
    return twk::cli::parseArgs(static_cast<int>(words.size()), words.data(), 2);
}

} // namespace twk::test
