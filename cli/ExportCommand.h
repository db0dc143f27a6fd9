#pragma once
// export: an asset from a project file or a building preset, written for a
// game engine through the engine export.

#include "cli/Args.h"
#include "core/Assembly.h"
#include "export/ExportRequest.h"

#include <string>

namespace twk::cli {

// ---- Request and source ----

// The export request of --engine, --format, --output, --name, --overwrite,
// --textures, --texture-resolution, --device, --no-lods, --no-collision,
// --scale, --timeout, --kind, --title, --brand, --category and --price, with
// their defaults. ok is false for a --device that names no mode (message
// "bad --device") and for a --name, --title, --brand or --category that is not
// valid UTF-8 ("--title is not valid UTF-8"): their text goes into the files.
// Every field is filled all the same. Ranges are the export's.
ExportRequest exportOptionsFromArgs(const Args& args, bool& ok, std::string& message);

// The asset to export: the project of --project (default: the first positional
// argument) when there is one, its name (else the file's stem) as base name;
// otherwise the building of --preset and the size options, named after the
// preset. False with message when the project cannot be read or the preset is
// unknown. Safe on untrusted project files.
bool loadExportSource(const Args& args, GeneratedAsset& asset, std::string& baseName, std::string& message);

// ---- Output ----

// The result as one JSON line with --json (success and failure alike), else
// the error on standard error, then "wrote <file>" per written file and one
// line per issue on standard output.
void printExportResult(const Args& args, const ExportResult& result, const ExportRequest& request);

// ---- Command ----

// Exports and prints the result. Returns 0 on success, 1 when the source or
// the export fails, 2 for bad options or a missing --output.
int cmdExport(const Args& args);

} // namespace twk::cli
