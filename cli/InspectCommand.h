#pragma once
// inspect: what a model or project file holds (counts, bounds, the readers' and the mesh
// check's findings), without changing it.

#include "cli/Args.h"
#include "core/Json.h"
#include "core/Mesh.h"

namespace twk::cli {

// inspect <file.glb|gltf|obj|twkproj> [--json]: indented "key: value" lines ending in OK or
// INVALID, or one compact JSON object. Returns 0 (no errors; warnings allowed), 1 (errors, a
// missing or unreadable path) or 2 (no path, an unsupported type).
int cmdInspect(const Args& args);

// {"min":[x,y,z],"max":[x,y,z],"size":[x,y,z]} with size = max - min in single precision.
JsonValue boundsToJson(const Bounds& bounds);

} // namespace twk::cli
