#pragma once
// The project file (.twkproj): one desktop document as a JSON object. Top-level members this build
// does not know are kept in the record and written back after the known ones.

#include "core/Building.h"
#include "core/Json.h"
#include "core/Mesh.h"
#include "core/TextureJob.h"

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// A plain value: copied, moved and owned by its holder.
struct Project {
    std::string name = "Untitled";
    std::string created;  // isoUtcNow stamp; empty until first saved
    std::string modified; // isoUtcNow stamp
    BuildingSpec building;
    std::vector<ScenePart> parts;
    // The whole scene's 4x4 matrix in the viewport gizmo's element order, translation in 12..14.
    std::array<float, 16> transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::string graph; // the node graph's text form, carried unread
    std::string texPreset = "concrete";
    std::int32_t texResolution = 1024;
    std::int32_t processingMode = static_cast<std::int32_t>(ComputeMode::Auto); // any value, stored as read
    std::uint32_t texSeed = 1;
    std::string exportFolder;
    bool exportOverwrite = false;
    JsonValue extra = JsonValue::object(); // unknown top-level members, in file order
};

// The build's name and version as written into "meta"."app".
inline constexpr const char* kProjectAppName = "Tarnwick 0.1.0";

// ---- Loading and saving -------------------------------------------------------------------------

// Reads and parses the project file at path (UTF-8). On success replaces project whole and returns
// true; on failure returns false, sets error and leaves project exactly as it was. Safe on
// untrusted files.
bool loadProject(const std::string& path, Project& project, std::string& error);

// As loadProject, from an already parsed document. A float field that is not finite once read
// (1e39 overflows to infinity) refuses the document: "object '<name>' has a bad position or
// size", "object '<name>' has a bad rotation or overhang", "the building's <field> is not a
// finite number" or "the scene transform is not a finite matrix".
bool parseProject(const JsonValue& json, Project& project, std::string& error);

// The document object of a record, known members first, then the record's unknown ones. Never fails.
JsonValue projectToJson(const Project& project);

// Stamps project (created when empty, modified always; kept even on failure), creates the parent
// folders and writes the file through a temporary file beside it and a rename, so path holds
// either the old or the complete new file, with its permission bits kept (a symbolic link at
// path stays and the file it names is replaced). False with error set on failure ("cannot
// replace <path>: <reason>" for a file this user may not write, "cannot write <path>:
// <reason>", "write failed (disk full?): <reason>"); the temporary file is then gone. A record
// holding a float that is not finite is not written at all (parseProject's errors), nor one
// whose text would pass loadProject's 256 MiB ("project too large to save (N MiB, limit 256
// MiB)", N rounded up), so every file saved opens again. One path must not be saved from two
// threads at once.
bool saveProject(const std::string& path, Project& project, std::string& error);

// ---- Helpers ------------------------------------------------------------------------------------

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ", truncated to whole seconds.
std::string isoUtcNow();

// Shape by its file name: "gable_roof", "cylinder", "sphere", "cone" (exact bytes); anything else
// is a box.
PartShape partShapeFromName(std::string_view name);

// The file name of a shape; a value outside the known ones is "box".
const char* partShapeName(PartShape shape);

// The known top-level keys: format, version, meta, building, graph, settings. Built once.
const std::set<std::string, std::less<>>& projectTopLevelKeys();

// True and out set when value (may be null) is an array of exactly three numbers; else false and
// out untouched.
bool readVec3(const JsonValue* value, Vec3& out);

// An array of the three components, each widened to double.
JsonValue vec3ToJson(const Vec3& v);

} // namespace twk
