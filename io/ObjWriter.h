#pragma once
// Wavefront OBJ with its MTL material library, as the engine export, the FS25
// staging, the Blender node and the converter write it: CR LF line ends and a
// fixed, locale-free number format, so the bytes are the same on every machine.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "core/Assembly.h"
#include "core/Mesh.h"
#include "io/FileRead.h"

namespace twk {
namespace platform {
class ReplacingFileGroup;
}

// Running counts of the "v", "vt" and "vn" lines written so far into one OBJ
// file: each kind is numbered on its own, so a mesh without uvs or normals does
// not shift the references of the meshes after it.
struct ObjLineCounts {
    std::uint32_t positions = 0;
    std::uint32_t uvs = 0;
    std::uint32_t normals = 0;
};

// Writes asset.meshes, in order, to folder/name.obj and folder/name.mtl, both
// or neither; creates folder with its parents. On failure
// returns false and sets error ("unsafe output path or name" for a folder with a
// ".." element or a name that is not one plain file name (isPlainFileName: empty,
// "/", "\", ":" or a control byte in it),
// "cannot create <folder>: <reason>", "cannot write <file>: <reason>" or "cannot
// replace <file>: <reason>"); every old file then stays as it was. On success
// error is untouched. The .obj holds at most maxBytes (0: any size; by default what the
// OBJ reader here takes, kModelFileLimit), so that the program can read back every file it
// writes: a larger one is refused before anything is written or created, with "export too
// large for an OBJ reader (N MiB, limit 256 MiB)", N its size rounded up. The size is bounded
// from the counts of lines first; only an .obj whose bound passes maxBytes has its text made
// once more to be counted. `cancel` (may be null) turning true stops it before its next mesh
// and before the files are put in place: "cancelled", and neither file is there.
bool writeObj(const GeneratedAsset& asset, const std::filesystem::path& folder, const std::string& name,
              std::string& error, std::uint64_t maxBytes = kModelFileLimit, const std::atomic<bool>* cancel = nullptr);

// The same two files as part of a larger output: they are written into `group`'s
// temporary files and appear only when the caller commits the group. False with
// the messages above when the files cannot be set up, the .obj is too large or `cancel`
// turned true ("cancelled"); a write that fails later is reported by the group's commit.
bool writeObj(const GeneratedAsset& asset, const std::filesystem::path& folder, const std::string& name,
              platform::ReplacingFileGroup& group, std::string& error, std::uint64_t maxBytes = kModelFileLimit,
              const std::atomic<bool>* cancel = nullptr);

// Writes one mesh as an OBJ group ("g", "usemtl", "v", "vt", "vn", "f" lines,
// each ending in CR LF) and adds the lines it wrote to `counts`. uv and normal
// lines are written only when their count equals the position count; each face
// corner then takes the form v, v/vt, v//vn or v/vt/vn that the mesh has.
// Leftover indices are ignored. In the group and material names every byte below
// 0x20 and 0x7F is written as '_', so a name can never start a line of its own.
void writeObjGroup(std::ostream& out, const Mesh& mesh, ObjLineCounts& counts);

namespace detail {
// Test seam: called on the writing thread after each mesh writeObj wrote, with the
// mesh's index and the writer's stop request (may be null), before the writer looks
// at that request; empty: nothing. Set it while no writer runs.
void setObjMeshWritten(std::function<void(std::size_t, const std::atomic<bool>*)> hook);
} // namespace detail

} // namespace twk
