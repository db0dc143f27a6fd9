#pragma once
// Building the export scene of one asset for one engine profile: scaled
// meshes, the profile's node naming, LOD and collision layout, attachment
// points as empty nodes, and palette materials with optional textures.

#include "core/Assembly.h"
#include "core/Mesh.h"
#include "export/EngineProfiles.h"
#include "export/ExportRequest.h"
#include "io/ExportScene.h"

#include <string>
#include <vector>

namespace twk {

// ---- Scene ----

// The scene of `asset` for `profile`, reading the request's name, scale, lods,
// collision, textures, textureResolution, device and kind. Node order: root,
// the "<name>_LOD0" group when made, the parts, attachment points, LOD nodes,
// collision. Never fails: texture generation that fails leaves the palette
// colour. Nothing is checked here; checkExportScene does that.
ExportScene buildExportScene(const GeneratedAsset& asset, const EngineProfile& profile, const ExportRequest& request);

// ---- Helpers ----

// True when the export carries LOD meshes: the request asks for them, the profile
// has a LOD style and the asset has at least two LODs.
bool exportsLods(const GeneratedAsset& asset, const EngineProfile& profile, const ExportRequest& request);

// True when the export carries the collision mesh: the request asks for it and
// the asset's collision mesh has positions.
bool exportsCollision(const GeneratedAsset& asset, const ExportRequest& request);

// "UCX_<name>_00" for unreal, "<name>-colonly" for godot, "<name>_collision"
// for every other profile.
std::string collisionNodeName(const EngineProfile& profile, const std::string& name);

// A copy of mesh with every position multiplied by factor; factor exactly 1
// gives a plain copy (bit-identical positions).
Mesh scaledMesh(const Mesh& mesh, float factor);

// One mesh per material key (the material, or "default" when empty), named
// baseName + "_" + key, in first-appearance order. Normals and uvs survive only
// when every mesh of that key had them.
std::vector<Mesh> mergeMeshesByMaterial(const std::vector<Mesh>& meshes, const std::string& baseName);

} // namespace twk
