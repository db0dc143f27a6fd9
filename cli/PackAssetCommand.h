#pragma once
// pack-asset: a folder's model, image and document files in one stored ZIP for upload.

#include "cli/Args.h"

namespace twk::cli {

// pack-asset <folder> <out.zip>: packs with the asset packer and prints "packed <n> files
// into <zip>" and one "  skipped (not an asset file type): <name>" line per file left out;
// a failure is "error: <message>" on standard error, also with --json (the command has no
// JSON form). Returns 0, 1 when the packer fails, 2 without both paths.
int cmdPackAsset(const Args& args);

} // namespace twk::cli
