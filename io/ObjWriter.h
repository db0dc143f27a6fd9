#pragma once
// Wavefront OBJ with its MTL material library, as the engine export, the FS25
// staging, the Blender node and the converter write it: CR LF line ends and a
// fixed, locale-free number format, so the bytes are the same on every machine.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>

#include "core/Assembly.h"
#include "core/Mesh.h"

namespace twk {

// Writes asset.meshes, in order, to folder/name.obj and folder/name.mtl, each
// replacing an existing file; creates folder with its parents. On failure
// returns false and sets error ("unsafe output path or name" for a folder with a
// ".." element or a name that is empty or holds "/", "\" or ":", "cannot create
// <folder>: <reason>", "cannot write obj", "write failed"); files already written
// stay. On success error is untouched.
bool writeObj(const GeneratedAsset& asset, const std::filesystem::path& folder, const std::string& name,
              std::string& error);

// Writes one mesh as an OBJ group ("g", "usemtl", "v", "vt", "vn", "f" lines,
// each ending in CR LF) and adds its position count to vertexOffset. uv and
// normal lines are written only when their count equals the position count; the
// faces then refer to exactly the lines written. Leftover indices are ignored.
void writeObjGroup(std::ostream& out, const Mesh& mesh, std::uint32_t& vertexOffset);

} // namespace twk
