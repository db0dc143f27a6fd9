#pragma once
// Reads Wavefront OBJ files written by this system or any other tool into
// triangle meshes: one mesh per run of faces sharing a group and a material,
// every polygon fanned, every corner its own vertex. MTL files are not read.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Mesh.h"

namespace twk {

// Empties meshes, then reads the file at pathText (UTF-8). True with at least one
// mesh, each with one normal and uv per position and indices 0, 1, 2, ...
// False with error set ("cannot open <path>", followed by ": not a regular file"
// for a folder, FIFO or device and ": file is larger than 268435456 bytes" past
// the model file limit; "line N: vertex index out of range", "line N: attribute
// index out of range", "OBJ exceeds the triangle limit", "no geometry in <path>",
// "not enough memory to read <path>", "cancelled"); meshes then holds a partial
// result not to be used. Safe on untrusted files; the output is bounded by
// triangleLimit, the statement lists by the file's size, which is at most
// kModelFileLimit. `cancel` (may be null) is looked at before each MiB of the file.
// The most triangles the programs read from one OBJ file.
inline constexpr std::uint64_t kObjTriangleLimit = 4000000;

bool readObj(const std::string& pathText, std::vector<Mesh>& meshes, std::string& error, std::uint64_t triangleLimit,
             const std::atomic<bool>* cancel = nullptr);

// Closes current and starts the next: current moves to the end of meshes when it
// has at least one triangle; it is then a fresh mesh named "mesh" with material
// "default" in any case.
void beginObjMesh(std::vector<Mesh>& meshes, Mesh& current);

} // namespace twk
