#pragma once
// convert: one model file into another format, OBJ, glTF and GLB with the program's own readers
// and writers, anything with FBX or .blend on either side through Blender.

#include "cli/Args.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace twk::cli {

struct ConvertResult {
    bool ok = false;    // the output was written
    std::string error;  // why not; empty on success
    std::string route;  // "" when refused before a route was chosen, "native" or "blender"
    std::string output; // the file written as a path text: the output path, or for OBJ written
                        // natively the folder's stem + ".obj" (Y.OBJ gives Y.obj)
};

// Converts input into output, the formats taken from the extensions (obj, glb, gltf, fbx, blend,
// any case). Refuses, in this order: an unknown input or output format, a missing input, an
// unsafe output path, a file it would write that exists (without overwrite), a file it would
// write that is part of the input (even with overwrite), and on the native route a mesh with a
// non-finite position ("non-finite vertex position in mesh '<name>'"). The files of one output
// appear together or not at all. timeoutSeconds and cancel (may be null) go to the Blender run
// only. Prints nothing; safe on untrusted input files.
ConvertResult convertModel(const std::string& input, const std::string& output, bool overwrite,
                           std::int32_t timeoutSeconds, const std::atomic<bool>* cancel = nullptr);

// convert <in> <out> [--overwrite] [--timeout S] [--json]: "converted IN -> OUT (route)" or one
// JSON line {ok, route, error, output}, OUT naming the file written (the output as given when
// nothing was). Returns 0, 1 (refused or failed) or 2 (missing paths).
int cmdConvert(const Args& args);

} // namespace twk::cli
