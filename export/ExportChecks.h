#pragma once
// The two checks around every engine export: the scene before anything is
// written, and each file after it was written. Both only read and report;
// severity-2 findings are what fail an export.

#include "export/EngineProfiles.h"
#include "export/ExportRequest.h"
#include "io/ExportScene.h"

#include <filesystem>
#include <string>
#include <vector>

namespace twk {

// ---- Checks ----

// Findings on the scene for `profile` and the asset name, in node order:
// invalid node names (error), duplicate names (warning), empty / non-triangle /
// non-finite meshes (error), size warnings, the profile's naming rules, and
// always last the info "<t> triangles, <n> nodes, <m> materials".
std::vector<ExportIssue> checkExportScene(const EngineProfile& profile, const ExportScene& scene,
                                          const std::string& assetName);

// Findings on one written file: "output file missing or empty: <path>" when it
// is not there or has 0 bytes; for .glb/.gltf the glTF check's errors and
// warnings prefixed "glTF: ", then "glTF valid: ..." when it found no error.
// Other files give nothing. Safe on any path; reads at most the file.
std::vector<ExportIssue> checkWrittenFile(const std::filesystem::path& path);

// True when no node is named exactly assetName + "_LOD0".
bool lacksLod0Node(const std::vector<ExportNode>& nodes, const std::string& assetName);

} // namespace twk
