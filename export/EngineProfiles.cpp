/*
 * Turns each target engine's export conventions into one row of plain data and finds a row by its
 * id. A lookup walks a table that is built on first use and then stays unchanged, so the pointer
 * it hands out remains good for the rest of the run. The export reads id, name, formats and
 * defaultFormat to accept or refuse a request, while the long strings are text for people. Other
 * code compares some ids literally, so an id is part of the behaviour and not just a label.
 */
#include "export/EngineProfiles.h"

namespace twk {

// Each row is filled as a local and moved into the vector, so the push_back order is the table
// order. Two rules hold for each row. The default format must also stand in formats, because
// runExport checks it against that list even when it chose it itself. Each format must be one that
// writeFormatFiles has a branch for, because an unknown one falls through there and returns true
// without a file.
std::vector<EngineProfile> buildEngineProfiles() {
    std::vector<EngineProfile> rows;
    // Matches the five rows pushed below, so the vector never has to move finished rows; it is no
    // upper limit.
    rows.reserve(5);

    EngineProfile generic;
    generic.id = "generic";
    generic.name = "Generic 3D";
    generic.formats = {"glb", "gltf", "obj"};
    // Used when a request leaves its format empty.
    generic.defaultFormat = "glb";
    generic.upAxis = "Y";
    generic.handedness = "right";
    generic.unit = "1 unit = 1 m";
    generic.scale = "Metres, no conversion.";
    generic.collision = "<name>_collision node";
    generic.lods = "<name>_LOD0.._LODn nodes under the root";
    generic.materials = "glTF PBR metallic-roughness; OBJ writes a minimal .mtl.";
    generic.checks = {"glTF structure (buffers, accessors, indices, references)", "no empty or non-finite meshes",
                      "node names free of path characters"};
    generic.importNotes = "Open the .glb/.gltf in any glTF viewer, Blender or engine importer.";
    generic.singleVisualNode = false;
    generic.lodStyle = 1;
    rows.push_back(std::move(generic));

    EngineProfile unity;
    unity.id = "unity";
    unity.name = "Unity";
    unity.formats = {"glb", "gltf", "fbx", "obj"};
    // A Unity request without a format therefore goes through writeFbx, which needs a Blender that
    // runs; glb, gltf and obj do without it.
    unity.defaultFormat = "fbx";
    unity.upAxis = "Y";
    unity.handedness = "left";
    unity.unit = "1 unit = 1 m";
    unity.scale = "Metres, no conversion. glTF is right-handed; the Unity glTF importer (glTFast / UnityGLTF "
                  "package) mirrors it. FBX is written by Blender.";
    unity.collision = "<name>_collision node (Unity has no naming rule: add a MeshCollider or enable 'Generate "
                      "Colliders' for it)";
    unity.lods = "<name>_LOD0, _LOD1, _LOD2 children under the root: Unity builds a LOD Group from them on FBX import";
    unity.materials = "Materials arrive as PBR (Standard/URP/HDRP need the importer's conversion). Textures are "
                      "referenced from the file.";
    unity.needs = {"Unity 2021.3+ (to import)", "glTFast or UnityGLTF package for .glb/.gltf",
                   "Blender (only to write .fbx)"};
    unity.checks = {"glTF structure", "collision node present when collision is exported", "LOD nodes named _LODn"};
    unity.importNotes = "Copy the output folder into Assets/. FBX imports natively; glb/gltf need the glTFast "
                        "package. Not tested inside Unity (not installed here).";
    unity.singleVisualNode = false;
    // Style 1 includes a <name>_LOD0 node, the one checkExportScene looks for when a Unity scene
    // has LOD nodes.
    unity.lodStyle = 1;
    rows.push_back(std::move(unity));

    EngineProfile unreal;
    // checkExportScene compares this id to apply its Unreal naming rules; with another spelling
    // they would be skipped without a message.
    unreal.id = "unreal";
    unreal.name = "Unreal Engine";
    unreal.formats = {"fbx", "glb", "gltf", "obj"};
    unreal.defaultFormat = "fbx";
    unreal.upAxis = "Z";
    unreal.handedness = "left";
    unreal.unit = "1 unit = 1 cm";
    unreal.scale = "Files are written in metres; the FBX route sets the FBX unit scale so Unreal shows 100 units "
                   "per metre. glTF importers convert units themselves.";
    unreal.collision = "UCX_<name>_00 (convex collision), recognised by the FBX importer when the main mesh is "
                       "called <name>";
    unreal.lods = "<name>_LOD1, <name>_LOD2 as separate nodes (Unreal can also generate LODs itself on import)";
    unreal.materials = "The visual mesh is one static mesh with one material slot per material. Textures are "
                       "referenced, not packed into Unreal assets.";
    unreal.needs = {"Unreal Engine 5.x (to import)", "glTF Importer plugin for .glb/.gltf",
                    "Blender (only to write .fbx)"};
    unreal.checks = {"glTF structure", "exactly one visual node called <name>", "collision nodes prefixed UCX_<name>_",
                     "LOD nodes called <name>_LODn"};
    unreal.importNotes = "Import the FBX through Content Browser > Import. Collision meshes are picked up from the "
                         "UCX_ prefix. Not tested inside Unreal (not installed here).";
    // Goes with the rule in checkExportScene that an Unreal scene needs a node called exactly
    // <name> that holds meshes; parts left as separate nodes under other names would fail it.
    unreal.singleVisualNode = true;
    unreal.lodStyle = 2;
    rows.push_back(std::move(unreal));

    EngineProfile godot;
    godot.id = "godot";
    godot.name = "Godot 4";
    // There is no fbx here, so asking for it ends in the "does not support format" error, which
    // lists these three.
    godot.formats = {"glb", "gltf", "obj"};
    godot.defaultFormat = "glb";
    godot.upAxis = "Y";
    godot.handedness = "right";
    godot.unit = "1 unit = 1 m";
    godot.scale = "Metres, no conversion. glTF 2.0 matches Godot's axes.";
    godot.collision = "<name>-colonly (Godot's import hint: trimesh StaticBody, mesh not rendered)";
    godot.lods = "none exported: Godot generates LODs on import";
    godot.materials = "glTF PBR maps to StandardMaterial3D. Textures are referenced from the .gltf or embedded in "
                      "the .glb.";
    godot.needs = {"Godot 4.x (to import)"};
    godot.checks = {"glTF structure", "collision node uses the -colonly suffix", "no LOD nodes (Godot builds them)"};
    godot.importNotes = "Drop the .glb into the project; Godot imports it as a scene. Not tested inside Godot (not "
                        "installed here).";
    godot.singleVisualNode = false;
    // Must stay 0 to agree with checkExportScene, which warns about LOD nodes in a Godot scene.
    godot.lodStyle = 0;
    rows.push_back(std::move(godot));

    EngineProfile fs25;
    // runExport compares this id to switch on the item folder, the kind check, the item XML and
    // the next steps file.
    fs25.id = "fs25";
    fs25.name = "Farming Simulator 25";
    // With obj the package step still adds <name>.glb, since the item XML refers to it; with glb
    // that file is already written and is not written twice.
    fs25.formats = {"glb", "obj"};
    fs25.defaultFormat = "glb";
    fs25.upAxis = "Y";
    fs25.handedness = "left";
    fs25.unit = "1 unit = 1 m";
    fs25.scale = "Metres, Y-up. This is a STAGING export: the GIANTS I3D file must be produced with the GIANTS "
                 "Blender exporter or GIANTS Editor.";
    fs25.collision = "<name>_collision file/node; collision flags are set in GIANTS Editor";
    fs25.lods = "lodTriangles listed in the manifest; LOD nodes are set up in GIANTS Editor";
    fs25.materials = "Materials are names only; FS25 shaders/material XML are authored in GIANTS Editor.";
    fs25.needs = {"Blender", "GIANTS Blender I3D exporter or GIANTS Editor", "FS25"};
    fs25.checks = {"mesh validation", "collision mesh present", "manifest written"};
    fs25.importNotes = "Import the OBJ/GLB into Blender, export with the GIANTS I3D exporter, then author the "
                       "placeable XML. Not an .i3d.";
    fs25.singleVisualNode = false;
    fs25.lodStyle = 1;
    rows.push_back(std::move(fs25));

    return rows;
}

const std::vector<EngineProfile>& engineProfiles() {
    // A function-local static: built by the first caller, other callers wait.
    static const std::vector<EngineProfile> table = buildEngineProfiles();
    return table;
}

// A linear scan is enough for a handful of rows. The result points into the static table, so
// callers may keep it but must not free it.
const EngineProfile* findEngineProfile(std::string_view id) {
    for (const EngineProfile& profile : engineProfiles())
        if (profile.id == id) return &profile;
    // runExport turns null into its "unknown engine" error.
    return nullptr;
}

} // namespace twk
