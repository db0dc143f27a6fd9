#pragma once
// library: adding to, searching and listing the SQLite asset library.

#include "cli/Args.h"

#include <string>

namespace twk::cli {

// The desktop program's library file: documents folder + "Tarnwick/library.db", or the
// relative "Documents/Tarnwick/library.db" when no documents folder is known.
std::string defaultLibraryPath();

// library [add <file> --name N --kind K [--category C --tags a,b] | search [text] | list]
// [--category C --tag T --favorites] [--db path] [--json]: opens (creating) the library,
// then adds one asset ("added asset <id>", also with --json) or prints the matching
// assets, favourites first, as "id\t*name\t[category/kind]\tpath" lines or a JSON array.
// Returns 0, 1 when the library cannot be opened or refuses the asset, 2 for a missing
// argument or another sub-command.
int cmdLibrary(const Args& args);

} // namespace twk::cli
