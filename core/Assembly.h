#pragma once
// Turning a part list into a finished asset: one mesh per part, collision boxes
// and three levels of detail.

#include "core/Building.h"
#include "core/Mesh.h"

#include <vector>

namespace twk {

// A generated asset. meshes holds exactly one mesh per part, in part order and
// named after the part. collision ("collision"/"collision") holds a box around
// the body parts and a box around the roof parts, each only when present. lods:
// [0] every non-attachment part, [1] the same without doors and windows, [2] a
// copy of collision; the first two are unnamed.
struct GeneratedAsset {
    std::vector<ScenePart> parts;
    std::vector<Mesh> meshes;
    Mesh collision;
    std::vector<Mesh> lods;

    GeneratedAsset() = default;
    GeneratedAsset(const GeneratedAsset&) = default;
    GeneratedAsset(GeneratedAsset&&) noexcept = default;
    GeneratedAsset& operator=(const GeneratedAsset&) = default;
    GeneratedAsset& operator=(GeneratedAsset&&) noexcept = default;
    // Frees the part meshes in order, fetching the ones ahead early (see Assembly.cpp).
    ~GeneratedAsset();
};

// ---- Assembly ----------------------------------------------------------------
// None of these fails; bad sizes are clamped to small floors, so any part list
// (also one read from a file) is safe to assemble.

// The placed, scaled and rotated mesh of one part, named and textured after it.
Mesh partGeometry(const ScenePart& part);

// The asset of a part list (see GeneratedAsset). Attachment parts get a mesh but
// take part in no LOD and no collision.
GeneratedAsset assembleAsset(const std::vector<ScenePart>& parts);

// assembleAsset(buildingParts(spec)).
GeneratedAsset buildAsset(const BuildingSpec& spec);

// Every mesh of the asset appended in order (attachments included) into one mesh
// named "building" with an empty material.
Mesh mergeAssetMeshes(const GeneratedAsset& asset);

// mergeAssetMeshes(asset).bounds(), without merging.
Bounds assetBounds(const GeneratedAsset& asset);

} // namespace twk
