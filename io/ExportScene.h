#pragma once
// The scene that the engine export assembles for one asset and the glTF writers
// write: a flat list of nodes with parent indices, PBR materials with optional
// texture images, the generator text and the FS25 i3dMappings.

#include "core/Mesh.h"

#include <cstdint>
#include <string>
#include <vector>

namespace twk {

// One node. A node's index is its position in ExportScene::nodes.
struct ExportNode {
    std::string name;
    std::int32_t parent = -1;                  // -1 for a top-level node, else an earlier node's index
    bool hasTranslation = false;               // translation is written only when set
    float translation[3] = {0.0f, 0.0f, 0.0f}; // offset from the parent, metres
    std::vector<Mesh> meshes;                  // each one primitive of the node's glTF mesh
};

// One material; meshes refer to it by name.
struct ExportMaterial {
    std::string name;
    float baseColor[4] = {1.0f, 1.0f, 1.0f, 1.0f}; // RGBA, 0 to 1
    float metallic = 0.0f;
    float roughness = 1.0f;
    bool blend = false;                  // alpha blending
    std::vector<std::uint8_t> albedoPng; // PNG file bytes, or empty
    std::vector<std::uint8_t> normalPng; // PNG file bytes, or empty
};

// One FS25 i3dMapping: the id the item XML uses and an .i3d index path ("0>0|1").
struct I3dMapping {
    std::string id;
    std::string node;
};

struct ExportScene {
    std::vector<ExportNode> nodes;
    std::vector<ExportMaterial> materials;
    std::string generator = "Tarnwick";  // written as the glTF asset's generator
    std::vector<I3dMapping> i3dMappings; // not read by the glTF writers

    // Appends a node with this name and parent, no translation and no meshes,
    // and returns its index (node count - 1). Checks nothing: buildGltf refuses
    // a parent that is not -1 or an earlier node.
    std::int32_t addNode(std::string name, std::int32_t parent);
};

} // namespace twk
