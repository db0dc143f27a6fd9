/*
 * Turns an asset into a node tree and a material list, working on scaled copies so that the asset
 * stays unchanged. Meshes are first split into visual parts and attachment markers; the parts are
 * then merged into the root or given a node each, and marker, LOD and collision nodes follow.
 * Material names gather in a sorted set along the way and become materials at the end. The steps
 * rely on the root having index 0 and on the order in which nodes are appended.
 */
#include "export/SceneAssembly.h"

#include "core/Building.h"
#include "core/Png.h"
#include "core/Texture.h"
#include "export/Fs25Item.h"
#include "export/MaterialPalette.h"

#include <map>
#include <set>
#include <utility>

namespace twk {
namespace {

// An attachment part as it goes into the scene: an empty node at the centre of
// its scaled bounds.
struct AttachmentPoint {
    std::string name;
    Vec3 centre;
};

// The middle of the bounding box, not the average of the vertices: x from -1 to 3 gives 1 however
// the points are spread.
Vec3 boundsCentre(const Mesh& mesh) {
    const Bounds b = mesh.bounds();
    return Vec3{(b.min.x + b.max.x) / 2.0f, (b.min.y + b.max.y) / 2.0f, (b.min.z + b.max.z) / 2.0f};
}

// Node names are unique per base text; the counter looks only at the base, so
// an existing "wall_2" and a second "wall" both end up as wall_2.
std::string uniqueNodeName(std::map<std::string, int>& counters, const std::string& meshName) {
    const std::string base = meshName.empty() ? std::string("part") : meshName;
    const int count = ++counters[base];
    return count == 1 ? base : base + "_" + std::to_string(count);
}

ExportMaterial sceneMaterial(const std::string& name, const ExportRequest& request) {
    const PaletteMaterial& row = findPaletteMaterial(name);
    ExportMaterial material;
    // The requested name is kept instead of the row's, so a material unknown to the palette has
    // the "default" values under its own name.
    material.name = name;
    for (int i = 0; i < 4; ++i) material.baseColor[i] = row.baseColor[i];
    material.metallic = row.metallic;
    material.roughness = row.roughness;
    material.blend = row.blend;
    if (!request.textures || row.texturePreset.empty()) return material;

    TextureParams params;
    params.preset = row.texturePreset;
    params.resolution = request.textureResolution;
    // Seeding by material name rather than preset gives "door" and "wood" their own seeds although
    // both use the "wood" preset.
    params.seed = materialTextureSeed(name);
    Image albedo;
    Image normal;
    // The palette colour is still untouched here, so a failed or cancelled generation leaves a
    // complete untextured material.
    if (!generateTexture(params, request.device, albedo, &normal, request.cancel).ok) return material;
    material.albedoPng = encodePng(albedo);
    material.normalPng = encodePng(normal);
    // White keeps the palette colour from tinting the albedo texture where the two are multiplied.
    // Alpha keeps its palette value.
    material.baseColor[0] = 1.0f;
    material.baseColor[1] = 1.0f;
    material.baseColor[2] = 1.0f;
    return material;
}

void addFs25Helpers(ExportScene& scene, const ExportRequest& request, const std::vector<Mesh>& visual,
                    const std::vector<AttachmentPoint>& attachments) {
    Fs25Item item;
    item.kind = request.kind;
    item.name = request.name;
    // A later attachment of the same name replaces an earlier one.
    const Vec3* hitch = nullptr;
    const Vec3* wheelLeft = nullptr;
    const Vec3* wheelRight = nullptr;
    for (const AttachmentPoint& point : attachments) {
        if (point.name == "attach_hitch")
            hitch = &point.centre;
        else if (point.name == "attach_wheelLeft")
            wheelLeft = &point.centre;
        else if (point.name == "attach_wheelRight")
            wheelRight = &point.centre;
    }
    // The three points count only as a set: with one missing, none is passed on. The pointers lead
    // into `attachments`, which does not change here, and the values are copied.
    if (hitch && wheelLeft && wheelRight) {
        item.hasAttachPoints = true;
        item.hitch = *hitch;
        item.wheelLeft = *wheelLeft;
        item.wheelRight = *wheelRight;
    }
    // Measured on the scaled visual parts alone, without attachment markers. The meshes must still
    // be in `visual`, so this has to run before they are moved into their nodes.
    item.bounds = fs25MeshBounds(visual);
    const std::vector<I3dMapping> mappings = addFs25HelperNodes(scene, 0, item);
    scene.i3dMappings.insert(scene.i3dMappings.end(), mappings.begin(), mappings.end());
}

} // namespace

bool exportsLods(const GeneratedAsset& asset, const EngineProfile& profile, const ExportRequest& request) {
    // Two are needed because entry 0 is not exported from this list: the visual parts stand in for
    // it, and the LOD nodes start at entry 1.
    return request.lods && profile.lodStyle != 0 && asset.lods.size() >= 2;
}

bool exportsCollision(const GeneratedAsset& asset, const ExportRequest& request) {
    return request.collision && !asset.collision.positions.empty();
}

std::string collisionNodeName(const EngineProfile& profile, const std::string& name) {
    if (profile.id == "unreal") return "UCX_" + name + "_00";
    if (profile.id == "godot") return name + "-colonly";
    return name + "_collision";
}

Mesh scaledMesh(const Mesh& mesh, float factor) {
    Mesh copy = mesh;
    if (factor == 1.0f) return copy;
    // Only positions change: a uniform positive factor leaves the directions of normals as they
    // are.
    for (Vec3& p : copy.positions) {
        p.x *= factor;
        p.y *= factor;
        p.z *= factor;
    }
    return copy;
}

std::vector<Mesh> mergeMeshesByMaterial(const std::vector<Mesh>& meshes, const std::string& baseName) {
    std::vector<Mesh> merged;
    // Holds indices into `merged` rather than pointers, which would dangle when the vector grows.
    std::map<std::string, std::size_t> slotOfKey;
    for (const Mesh& mesh : meshes) {
        const std::string key = mesh.material.empty() ? std::string("default") : mesh.material;
        const auto found = slotOfKey.find(key);
        if (found == slotOfKey.end()) {
            // The first mesh of a key brings its own normals and uvs.
            slotOfKey.emplace(key, merged.size());
            Mesh first = mesh;
            first.name = baseName + "_" + key;
            first.material = key;
            merged.push_back(std::move(first));
            continue;
        }
        Mesh& target = merged[found->second];
        // Taken before the positions are appended, since it shifts the new indices past the
        // vertices already there: with 8 in the target, index 3 becomes 11.
        const std::uint32_t offset = static_cast<std::uint32_t>(target.positions.size());
        target.positions.insert(target.positions.end(), mesh.positions.begin(), mesh.positions.end());
        target.indices.reserve(target.indices.size() + mesh.indices.size());
        for (const std::uint32_t index : mesh.indices) target.indices.push_back(index + offset);
        // A partly filled array would no longer line up with the positions. Once cleared it stays
        // empty, because later meshes of this key fail the test too.
        if (!target.normals.empty() && !mesh.normals.empty())
            target.normals.insert(target.normals.end(), mesh.normals.begin(), mesh.normals.end());
        else
            target.normals.clear();
        if (!target.uvs.empty() && !mesh.uvs.empty())
            target.uvs.insert(target.uvs.end(), mesh.uvs.begin(), mesh.uvs.end());
        else
            target.uvs.clear();
    }
    return merged;
}

ExportScene buildExportScene(const GeneratedAsset& asset, const EngineProfile& profile, const ExportRequest& request) {
    ExportScene scene;
    std::set<std::string> materialNames;

    std::vector<Mesh> visual;
    std::vector<AttachmentPoint> attachments;
    for (const Mesh& mesh : asset.meshes) {
        if (!isAttachmentName(mesh.name)) {
            // Only visual parts register a material. An attachment gives up its geometry and keeps
            // just a name and a point, so its material alone adds nothing to the scene.
            visual.push_back(scaledMesh(mesh, request.scale));
            addMaterialName(materialNames, mesh.material);
        } else if (!mesh.positions.empty()) {
            // Scaled before measuring, so the point stays in place relative to the scaled parts.
            attachments.push_back(AttachmentPoint{mesh.name, boundsCentre(scaledMesh(mesh, request.scale))});
        }
    }

    const bool lodsOn = exportsLods(asset, profile, request);

    // Must be the first node: the code below uses 0 as the parent index for the root's children.
    scene.addNode(request.name, -1);

    if (profile.singleVisualNode) {
        scene.nodes[0].meshes = mergeMeshesByMaterial(visual, request.name);
    } else {
        // The FS25 helper nodes are the root's first children, so that the item
        // XML's index paths can count them from 0.
        if (profile.id == "fs25") addFs25Helpers(scene, request, visual, attachments);
        // Parts hang directly below the root unless LOD style 1 is exported; then they share a
        // "_LOD0" group that sits beside the further LOD nodes.
        std::int32_t partParent = 0;
        if (lodsOn && profile.lodStyle == 1) partParent = scene.addNode(request.name + "_LOD0", 0);
        std::map<std::string, int> counters;
        for (Mesh& mesh : visual) {
            const std::int32_t index = scene.addNode(uniqueNodeName(counters, mesh.name), partParent);
            // The node is looked up by index after it was added, as adding nodes can move the
            // earlier ones in memory. Only the node gets the unique name; the mesh keeps its own.
            scene.nodes[static_cast<std::size_t>(index)].meshes.push_back(std::move(mesh));
        }
    }

    for (const AttachmentPoint& point : attachments)
        addHelperNode(scene, point.name, 0, point.centre.x, point.centre.y, point.centre.z);

    if (lodsOn) {
        // Style 1 places the LOD nodes under the root, any other style beside it at top level.
        const std::int32_t lodParent = profile.lodStyle == 1 ? 0 : -1;
        for (std::size_t i = 1; i < asset.lods.size(); ++i) {
            Mesh lod = scaledMesh(asset.lods[i], request.scale);
            // Filled in so that the mesh refers to the same name that goes into the material set.
            if (lod.material.empty()) lod.material = "default";
            addMaterialName(materialNames, lod.material);
            lod.name = request.name + "_LOD" + std::to_string(i);
            const std::int32_t index = scene.addNode(lod.name, lodParent);
            scene.nodes[static_cast<std::size_t>(index)].meshes.push_back(std::move(lod));
        }
    }

    if (exportsCollision(asset, request)) {
        Mesh collision = scaledMesh(asset.collision, request.scale);
        // Replaces whatever material the asset's collision mesh had, so it takes the palette's
        // "collision" row.
        collision.material = "collision";
        addMaterialName(materialNames, collision.material);
        collision.name = collisionNodeName(profile, request.name);
        const std::int32_t index = scene.addNode(collision.name, profile.id == "unreal" ? -1 : 0);
        scene.nodes[static_cast<std::size_t>(index)].meshes.push_back(std::move(collision));
    }

    // Runs last, when every exported mesh has added its name. The set yields each name once and in
    // sorted order, so a texture is generated once per material however many meshes share it.
    for (const std::string& name : materialNames) scene.materials.push_back(sceneMaterial(name, request));
    return scene;
}

} // namespace twk
