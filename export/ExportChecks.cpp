/*
 * Judges an export at two moments: the assembled scene before its files are written, and each
 * finished file, images aside, once it is in place. Both checks gather findings in a list instead
 * of stopping at the first, with level 0 for information, 1 for a warning and 2 for an error. The
 * caller joins the lists and fails the export if an error is among them, so the choice between 1
 * and 2 decides whether an export goes through.
 */
#include "export/ExportChecks.h"

#include "export/SceneAssembly.h"
#include "io/FileKinds.h"
#include "io/GltfReader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <unordered_set>

namespace twk {
namespace {

bool isFinite(const Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The marker may stand anywhere in the name and its case counts: "barn_LOD1" matches, "barn_lod1"
// does not.
bool isLodNodeName(const std::string& name) { return name.size() >= 4 && name.find("_LOD") != std::string::npos; }

} // namespace

// Only the exact name counts: for "barn" that is "barn_LOD0". An empty node list also gives true.
bool lacksLod0Node(const std::vector<ExportNode>& nodes, const std::string& assetName) {
    const std::string wanted = assetName + "_LOD0";
    for (const ExportNode& node : nodes)
        if (node.name == wanted) return false;
    return true;
}

// One pass over the nodes collects names, flags, bounds and the triangle count; the size and
// engine rules follow it because they depend on the whole scene.
std::vector<ExportIssue> checkExportScene(const EngineProfile& profile, const ExportScene& scene,
                                          const std::string& assetName) {
    std::vector<ExportIssue> issues;
    const std::string collisionName = collisionNodeName(profile, assetName);
    std::unordered_set<std::string> seen;
    std::size_t lodNodes = 0;
    bool hasCollisionNode = false;
    bool hasVisualNode = false;
    bool hasUcxNode = false;
    bool hasBounds = false;
    // The box starts inside out, lo at the largest float and hi at its negative, so the first
    // point replaces both corners.
    Vec3 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    Vec3 hi{-lo.x, -lo.y, -lo.z};
    std::uint64_t triangles = 0;

    for (const ExportNode& node : scene.nodes) {
        if (!isValidAssetName(node.name))
            addExportIssue(issues, 2, "node name '" + node.name + "' is empty or contains path characters");
        if (!seen.insert(node.name).second)
            addExportIssue(issues, 1, "duplicate node name '" + node.name + "' (some importers rename it)");
        const bool isLod = isLodNodeName(node.name);
        if (isLod) ++lodNodes;
        const bool isCollision = node.name == collisionName;
        if (isCollision) hasCollisionNode = true;
        // A node with the right name but no meshes does not count as the visual node.
        if (node.name == assetName && !node.meshes.empty()) hasVisualNode = true;
        if (node.name.rfind("UCX_", 0) == 0) hasUcxNode = true;

        for (const Mesh& mesh : node.meshes) {
            // Three indices make a triangle, so a list of 7 is an error just as an empty one is.
            if (mesh.positions.empty() || mesh.indices.empty() || mesh.indices.size() % 3 != 0)
                addExportIssue(issues, 2, "mesh '" + mesh.name + "' is empty or not a triangle list");
            for (const Vec3& p : mesh.positions) {
                if (!isFinite(p)) {
                    addExportIssue(issues, 2, "mesh '" + mesh.name + "' has a non-finite position");
                    // One report per mesh is enough, and stopping here also keeps the bad point
                    // out of the bounds.
                    break;
                }
                // LOD and collision points are tested for finite values but left out of the size,
                // which describes the visual parts alone.
                if (isLod || isCollision) continue;
                hasBounds = true;
                lo = Vec3{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
                hi = Vec3{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
            }
            // Unlike the bounds, this total includes LOD and collision meshes.
            triangles += mesh.indices.size() / 3;
        }
    }

    // Without a visual point the box is still inside out and its extent would be negative, which
    // would wrongly read as smaller than 5 cm.
    if (hasBounds) {
        // The longest side decides: a beam of 0.04 x 0.04 x 2 m has extent 2 and gets no warning.
        const float extent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
        if (extent < 0.05f)
            addExportIssue(issues, 1, "asset is smaller than 5 cm; check the scale (source unit is metres)");
        if (extent > 1000.0f)
            addExportIssue(issues, 1, "asset is larger than 1 km; check the scale (source unit is metres)");
    }
    if (profile.id == "unreal") {
        if (!hasVisualNode) addExportIssue(issues, 2, "Unreal needs one visual node called '" + assetName + "'");
        // Raised only when some UCX_ node exists but none has the expected name; a scene exported
        // without collision passes.
        if (!hasCollisionNode && hasUcxNode)
            addExportIssue(issues, 2, "collision node must be called UCX_" + assetName + "_00");
    }
    if (profile.id == "godot" && lodNodes > 0)
        addExportIssue(issues, 1, "Godot generates LODs itself; exported LOD nodes will import as extra meshes");
    if (profile.id == "unity" && lodNodes > 0 && lacksLod0Node(scene.nodes, assetName))
        addExportIssue(issues, 1, "Unity needs a _LOD0 node to build a LOD group");

    // Added whatever was found, so the returned list is never empty and its size says nothing
    // about success.
    addExportIssue(issues, 0,
                   std::to_string(triangles) + " triangles, " + std::to_string(scene.nodes.size()) + " nodes, " +
                       std::to_string(scene.materials.size()) + " materials");
    return issues;
}

// Files other than glb and gltf are only tested for being there and not empty; those two are also
// parsed and validated.
std::vector<ExportIssue> checkWrittenFile(const std::filesystem::path& path) {
    std::vector<ExportIssue> issues;
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    bool missing = ec || !std::filesystem::exists(status);
    if (!missing) {
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        // Only a size that was actually read as zero counts as missing; a failed size query leaves
        // the file to the steps below.
        if (!ec && size == 0) missing = true;
    }
    if (missing) {
        addExportIssue(issues, 2, "output file missing or empty: " + path.string());
        return issues;
    }
    const std::string extension = lowerExtension(path);
    if (extension != "glb" && extension != "gltf") return issues;

    const GltfReport report = validateGltf(path);
    for (const std::string& error : report.errors) addExportIssue(issues, 2, "glTF: " + error);
    for (const std::string& warning : report.warnings) addExportIssue(issues, 1, "glTF: " + warning);
    // Warnings do not hold back this summary, but a single error does.
    if (report.errors.empty())
        addExportIssue(issues, 0,
                       "glTF valid: " + std::to_string(report.triangles) + " triangles, " +
                           std::to_string(report.materials) + " materials, " + std::to_string(report.textures) +
                           " textures");
    return issues;
}

} // namespace twk
