#pragma once
// The engine export: one generated asset into engine-ready files in a folder,
// with the chosen profile's naming, LOD and collision conventions, checked
// before and after writing.

#include "core/Assembly.h"
#include "export/ExportRequest.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace twk {

// ---- Export ----

// Checks the request, refuses to replace planned files unless overwrite is set,
// builds and checks the scene, writes the format's files (and texture images),
// checks every written file and returns the result. Never throws: every
// failure, bad input included, is a result with ok false, its error text and
// whatever format and issues were filled so far. The files of one export appear
// together or not at all: a failure while writing leaves every old file as it
// was and lists none (an .fbx is written by Blender itself). Files that fail the
// check after writing stay and are listed. A set `request.cancel` ends the export
// before its next step (the scene, a texture, Blender, the commit of the files) with
// "cancelled", every old file as it was. Safe on untrusted requests (names and
// folders are checked).
ExportResult exportForEngine(const GeneratedAsset& asset, const ExportRequest& request);

// ---- Helpers ----

// The files the format's writer will create, each under outputDir:
// obj: name.obj, name.mtl, [name_collision.obj], [name_LOD1.obj .. name_LOD(n-1).obj
// when lods and n >= 2], [name_fs25.json]; glb: name.glb; gltf: name.gltf,
// name.bin; fbx: name.fbx; any other format: nothing. Textures are never planned.
std::vector<std::filesystem::path> plannedExportFiles(const std::filesystem::path& outputDir, const std::string& name,
                                                      const std::string& format, bool collision, bool lods,
                                                      std::size_t lodCount, bool fs25);

// Sets the pending result's error and returns a copy; ok stays false and the
// format, files and issues filled so far remain.
ExportResult failExport(ExportResult& pending, std::string error);

} // namespace twk
