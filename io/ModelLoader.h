#pragma once
// One entry for turning a model file into meshes for previews: the native reader
// is picked by the file's extension; FBX and .blend must be converted first.

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Mesh.h"

namespace twk {

// Reads `path` with the reader of its lower-case extension: "obj" (at most 4,000,000
// triangles), "gltf"/"glb", "stl", "ply". A regular file above 256 MiB is refused
// first with "file is larger than 256 MB", whatever its kind but a GLB, whose reader holds
// only its JSON and geometry within 256 MiB and takes a file up to 4 GiB; any other extension
// fails with "'<ext>' is not read natively (fbx and blend need Blender)". On failure
// `meshes` holds whatever the reader left and `error` its message. Safe on
// untrusted files; keeps no state. `cancel` (may be null) is looked at before the
// read and by each reader between its steps: turning true fails with "cancelled".
bool loadModelFile(const std::filesystem::path& path, std::vector<Mesh>& meshes, std::string& error,
                   const std::atomic<bool>* cancel = nullptr);

} // namespace twk
