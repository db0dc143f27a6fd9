#pragma once
// generate building and generate texture.

#include "cli/Args.h"
#include "core/Building.h"

namespace twk::cli {

// ---- Specs ----

// The building or equipment spec of --preset (default "modern-barn")
// with --width, --length, --height (floats, the preset's own values by default)
// and --seed (default 1). ok is false for a name that is neither a building
// preset nor an equipment kind; the spec is then the lookup's, unchanged.
BuildingSpec buildingSpecFromArgs(const Args& args, bool& ok);

// ---- Commands ----

// Builds the asset, checks the merged mesh and, with --output, exports it; prints
// a summary line or one JSON object. Returns 0, 1 (invalid mesh, failed export)
// or 2 (unknown preset, bad --device, bad export options).
int cmdGenerateBuilding(const Args& args);

// Renders a material preset as albedo and normal map and, with --output, writes
// both as PNG files; prints a summary line or one JSON object. Returns 0, 1
// (folder or file cannot be written) or 2 (bad request, unsafe output path).
int cmdGenerateTexture(const Args& args);

} // namespace twk::cli
