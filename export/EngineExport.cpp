#include "export/EngineExport.h"

#include "core/Building.h"
#include "core/Fnv1a.h"
#include "export/EngineProfiles.h"
#include "export/ExportChecks.h"
#include "export/Fs25Check.h"
#include "export/Fs25Environment.h"
#include "export/Fs25Item.h"
#include "export/Fs25Stage.h"
#include "export/OutputFiles.h"
#include "export/SceneAssembly.h"
#include "io/BlenderConvert.h"
#include "io/FileKinds.h"
#include "io/GltfBuilder.h"
#include "io/GltfWriter.h"
#include "io/ObjWriter.h"
#include "io/SafePath.h"
#include "platform/AtomicWrite.h"
#include "platform/FileRead.h"
#include "platform/TempDir.h"

#include <cmath>
#include <new>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

namespace twk {
namespace {

// Blender's .fbx is copied into the export's group; a file past this is no model of ours.
constexpr std::uint64_t kFbxFileLimit = std::uint64_t{16} << 30;

std::string joinFormats(const std::vector<std::string>& formats) {
    std::string text;
    for (const std::string& f : formats) {
        if (!text.empty()) text += ", ";
        text += f;
    }
    return text;
}

bool listsFormat(const EngineProfile& profile, const std::string& format) {
    for (const std::string& f : profile.formats)
        if (f == format) return true;
    return false;
}

std::vector<Mesh> scaledVisualMeshes(const GeneratedAsset& asset, float scale) {
    std::vector<Mesh> visual;
    for (const Mesh& mesh : asset.meshes)
        if (!isAttachmentName(mesh.name)) visual.push_back(scaledMesh(mesh, scale));
    return visual;
}

// One mesh written alone as base.obj / base.mtl.
bool writeSingleObj(const Mesh& mesh, const std::filesystem::path& folder, const std::string& base,
                    platform::ReplacingFileGroup& group, std::string& error) {
    GeneratedAsset single;
    single.meshes.push_back(mesh);
    return writeObj(single, folder, base, group, error);
}

// The obj files come from the asset itself, not from the scene: each mesh
// keeps its own name, and there is no merged node or LOD grouping.
bool writeObjFiles(const GeneratedAsset& asset, const ExportRequest& request, bool collisionOn, bool lodsOn,
                   platform::ReplacingFileGroup& group, ExportResult& result, std::string& error) {
    const std::filesystem::path& dir = request.outputDir;
    GeneratedAsset visual;
    visual.meshes = scaledVisualMeshes(asset, request.scale);
    if (!writeObj(visual, dir, request.name, group, error)) return false;
    result.files.push_back(dir / (request.name + ".obj"));
    result.files.push_back(dir / (request.name + ".mtl"));

    if (collisionOn) {
        const std::string base = request.name + "_collision";
        if (!writeSingleObj(scaledMesh(asset.collision, request.scale), dir, base, group, error)) return false;
        result.files.push_back(dir / (base + ".obj"));
    }
    if (lodsOn) {
        for (std::size_t i = 1; i < asset.lods.size(); ++i) {
            const std::string base = request.name + "_LOD" + std::to_string(i);
            if (!writeSingleObj(scaledMesh(asset.lods[i], request.scale), dir, base, group, error)) return false;
            result.files.push_back(dir / (base + ".obj"));
        }
    }
    return true;
}

struct TextureImage {
    const std::vector<std::uint8_t>* bytes;
    std::filesystem::path path;
};

// The scene's texture images where the writers put them: outputDir/textures/
// <material>_albedo.png and _normal.png (named as the glTF writer names them),
// material by material as the document keeps them, empty ones left out.
std::vector<TextureImage> textureImages(const ExportScene& scene, const std::filesystem::path& outputDir) {
    std::vector<TextureImage> images;
    std::set<std::string> seen;
    std::uint32_t index = 0;
    for (const ExportMaterial& material : scene.materials) {
        if (!seen.insert(material.name).second) continue; // the document keeps the first of a name
        if (!material.albedoPng.empty())
            images.push_back(
                {&material.albedoPng, outputDir / "textures" / gltfImageFileName(material.name, index, "_albedo.png")});
        if (!material.normalPng.empty())
            images.push_back(
                {&material.normalPng, outputDir / "textures" / gltfImageFileName(material.name, index, "_normal.png")});
        ++index;
    }
    return images;
}

// The images go into the export's group of files; each one is listed.
bool writeTextureImages(const ExportScene& scene, const std::filesystem::path& outputDir,
                        platform::ReplacingFileGroup& group, ExportResult& result, std::string& error) {
    std::string ignored; // a folder that cannot be made shows as the image that cannot be written
    group.createFolders(outputDir / "textures", ignored);
    for (const TextureImage& image : textureImages(scene, outputDir)) {
        const std::string_view bytes(reinterpret_cast<const char*>(image.bytes->data()), image.bytes->size());
        if (!group.addFile(image.path, bytes)) {
            error = group.message();
            return false;
        }
        result.files.push_back(image.path);
    }
    return true;
}

// The scene goes to Blender as a temporary .glb in a private folder of its own
// (mode 0700), never straight into the shared temporary folder, and Blender writes
// its .fbx there too; the .fbx then joins the export's group like every other file,
// so a Blender that fails or is stopped half way leaves no part-written file where
// the user looks. The folder goes whatever the outcome.
bool writeFbx(const ExportScene& scene, const ExportRequest& request, const EngineProfile& profile,
              const std::filesystem::path& output, platform::ReplacingFileGroup& group, std::string& error) {
    const platform::TempDir temp("twk_fbx_");
    if (temp.path().empty()) {
        error = temp.error();
        return false;
    }
    const std::string stem = "twk_fbx_" + std::to_string(fnv1a64(request.outputDir.string())) + request.name;
    const std::filesystem::path glb = temp.path() / (stem + ".glb");
    const std::filesystem::path fbx = temp.path() / (stem + ".fbx");
    if (!writeGlb(scene, glb, error, 0)) return false; // for Blender alone, which takes any size
    const BlenderConvertResult converted =
        convertWithBlender(glb, fbx, request.timeout, request.cancel,
                           {"--embed-textures", request.textures ? "1" : "0", "--engine", profile.id});
    if (!converted.ok) {
        error = converted.message;
        return false;
    }
    platform::RegularFileReader reader;
    if (!reader.open(fbx, kFbxFileLimit, error)) return false;
    platform::ReplacingFile* file = group.add(output);
    if (!file) {
        error = group.message();
        return false;
    }
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
        if (request.cancel && request.cancel->load(std::memory_order_relaxed)) {
            error = "cancelled";
            return false;
        }
        const std::ptrdiff_t got = reader.read(buffer.data(), buffer.size(), error);
        if (got < 0) return false;
        if (got == 0) break;
        // A failed write is reported by the group's commit, as for the other files.
        if (!file->write(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) break;
    }
    return true;
}

// The stage takes the scaled visual and collision meshes; its manifest reads the
// LOD meshes as generated.
bool writeFs25ObjStage(const GeneratedAsset& asset, const ExportRequest& request, platform::ReplacingFileGroup& group,
                       ExportResult& result, std::string& error) {
    GeneratedAsset staged;
    staged.meshes = scaledVisualMeshes(asset, request.scale);
    staged.collision = scaledMesh(asset.collision, request.scale);
    staged.lods = asset.lods;
    const std::filesystem::path& dir = request.outputDir;
    if (!writeFs25Stage(staged, dir, request.name, request.overwrite, group, error)) return false;
    for (const char* suffix : {".obj", ".mtl", "_collision.obj", "_fs25.json"})
        result.files.push_back(dir / (request.name + suffix));
    return true;
}

bool writeFs25Package(const GeneratedAsset& asset, const ExportRequest& request, const ExportScene& scene,
                      const std::string& format, const std::string& itemFolder, const Fs25Environment& environment,
                      platform::ReplacingFileGroup& group, ExportResult& result, std::string& error) {
    const std::filesystem::path& dir = request.outputDir;
    if (format != "glb") {
        const std::filesystem::path glb = dir / (request.name + ".glb");
        if (!writeGlb(scene, glb, group, error)) return false;
        result.files.push_back(glb);
    }

    Fs25Item item;
    item.kind = request.kind;
    item.name = request.name;
    item.title = request.title;
    item.price = request.price;
    item.brand = request.brand;
    item.category = request.category;
    item.bounds = fs25MeshBounds(scaledVisualMeshes(asset, request.scale));

    const std::filesystem::path xmlPath = dir / itemFolder / (request.name + ".xml");
    std::string ignored; // a folder that cannot be made shows as the XML that cannot be written
    group.createFolders(xmlPath.parent_path(), ignored);
    const std::filesystem::path stepsPath = dir / "FS25_NEXT_STEPS.txt";
    if (!group.addFile(xmlPath, fs25ItemXml(item, scene.i3dMappings, itemFolder)) ||
        !group.addFile(stepsPath, fs25NextStepsText(item, environment), "FS25_NEXT_STEPS.txt")) {
        error = group.message();
        return false;
    }
    result.files.push_back(xmlPath);
    result.files.push_back(stepsPath);
    return true;
}

// The check of the item XML, once the package is on disk.
void checkFs25Package(const ExportRequest& request, const std::string& itemFolder, const Fs25Environment& environment,
                      ExportResult& result) {
    const std::filesystem::path xmlPath = request.outputDir / itemFolder / (request.name + ".xml");
    const Fs25CheckReport report = checkFs25Xml(xmlPath, request.outputDir, environment);
    for (const std::string& text : report.info) addExportIssue(result.issues, 0, text);
    for (const std::string& text : report.warnings) addExportIssue(result.issues, 1, text);
    for (const std::string& text : report.errors) addExportIssue(result.issues, 2, "FS25 XML: " + text);
}

// The files of the export's format into the group, each listed in result.files.
bool writeFormatFiles(const GeneratedAsset& asset, const ExportRequest& request, const EngineProfile& profile,
                      const ExportScene& scene, const std::string& format, bool collisionOn, bool lodsOn,
                      platform::ReplacingFileGroup& group, ExportResult& result, std::string& error) {
    const std::filesystem::path& dir = request.outputDir;
    const bool isFs25 = profile.id == "fs25";
    if (format == "glb") {
        const std::filesystem::path path = dir / (request.name + ".glb");
        if (!writeGlb(scene, path, group, error)) return false;
        result.files.push_back(path);
    } else if (format == "gltf") {
        const std::filesystem::path path = dir / (request.name + ".gltf");
        if (!writeGltf(scene, path, group, error)) return false;
        result.files.push_back(path);
        result.files.push_back(dir / (request.name + ".bin"));
        for (const TextureImage& image : textureImages(scene, dir)) result.files.push_back(image.path);
    } else if (format == "obj") {
        const bool objWritten = isFs25 ? writeFs25ObjStage(asset, request, group, result, error)
                                       : writeObjFiles(asset, request, collisionOn, lodsOn, group, result, error);
        if (!objWritten) return false;
        if (request.textures && !writeTextureImages(scene, dir, group, result, error)) return false;
    } else if (format == "fbx") {
        const std::filesystem::path path = dir / (request.name + ".fbx");
        if (!writeFbx(scene, request, profile, path, group, error)) return false;
        result.files.push_back(path);
    }
    return true;
}

} // namespace

std::vector<std::filesystem::path> plannedExportFiles(const std::filesystem::path& outputDir, const std::string& name,
                                                      const std::string& format, bool collision, bool lods,
                                                      std::size_t lodCount, bool fs25) {
    std::vector<std::filesystem::path> plan;
    if (format == "obj") {
        plan.push_back(outputDir / (name + ".obj"));
        plan.push_back(outputDir / (name + ".mtl"));
        if (collision) plan.push_back(outputDir / (name + "_collision.obj"));
        if (lods && lodCount >= 2)
            for (std::size_t i = 1; i < lodCount; ++i)
                plan.push_back(outputDir / (name + "_LOD" + std::to_string(i) + ".obj"));
        if (fs25) plan.push_back(outputDir / (name + "_fs25.json"));
    } else if (format == "glb") {
        plan.push_back(outputDir / (name + ".glb"));
    } else if (format == "gltf") {
        plan.push_back(outputDir / (name + ".gltf"));
        plan.push_back(outputDir / (name + ".bin"));
    } else if (format == "fbx") {
        plan.push_back(outputDir / (name + ".fbx"));
    }
    return plan;
}

ExportResult failExport(ExportResult& pending, std::string error) {
    pending.ok = false;
    pending.error = std::move(error);
    return pending;
}

namespace {

ExportResult runExport(const GeneratedAsset& asset, const ExportRequest& request, ExportResult& result) {
    // 1-3: profile and format.
    const EngineProfile* found = findEngineProfile(request.engine);
    if (found == nullptr) return failExport(result, "unknown engine '" + request.engine + "' (see list-engines)");
    const EngineProfile& profile = *found;
    const std::string format = request.format.empty() ? profile.defaultFormat : request.format;
    if (!listsFormat(profile, format))
        return failExport(result, profile.name + " does not support format '" + format +
                                      "' (supported: " + joinFormats(profile.formats) + ")");
    result.format = format;

    // 4-8: the rest of the request.
    if (!isSafeRelativePath(request.outputDir)) return failExport(result, "unsafe output path");
    // The name is the base of every file name, so it must be a plain one (no control byte).
    if (!isValidAssetName(request.name) || !isPlainFileName(request.name))
        return failExport(result, "invalid asset name");
    if (asset.meshes.empty()) return failExport(result, "nothing to export: the building has no parts");
    if (!(request.scale > 0.0f && request.scale <= 1000.0f))
        return failExport(result, "scale must be between 0 and 1000");
    if (request.textureResolution < 16 || request.textureResolution > 8192)
        return failExport(result, "texture resolution must be 16..8192");

    // 9-10: switches and the plan.
    const bool isFs25 = profile.id == "fs25";
    const bool lodsOn = exportsLods(asset, profile, request);
    const bool collisionOn = exportsCollision(asset, request);
    std::vector<std::filesystem::path> plan =
        plannedExportFiles(request.outputDir, request.name, format, collisionOn, lodsOn, asset.lods.size(), isFs25);

    // 11-12: the FS25 item folder, kind and package files.
    const std::string itemFolder = fs25ItemFolder(request.kind, request.name);
    if (isFs25) {
        if (!isFs25ItemKind(request.kind))
            return failExport(result, "unknown FS25 kind '" + request.kind + "' (placeable, trailer)");
        plan.push_back(request.outputDir / (request.name + ".glb"));
        plan.push_back(request.outputDir / itemFolder / (request.name + ".xml"));
        plan.push_back(request.outputDir / "FS25_NEXT_STEPS.txt");
    }

    // 13-14: refuse to replace, then make the folder.
    if (!request.overwrite) {
        for (const std::filesystem::path& path : plan)
            if (entryExistsAt(path))
                return failExport(result, "output exists: " + path.filename().string() + " (use overwrite)");
    }
    // Every file of the export goes into one group: on a failure part-way the old
    // files stay and the new ones go, folders made for them included.
    // Without overwrite the planned files go in place only where nothing is by then, so
    // another run writing the same folder is never replaced by this one.
    std::string error;
    platform::ReplacingFileGroup group;
    if (!request.overwrite) group.keepExisting(plan);
    if (!group.createFolders(request.outputDir, error)) return failExport(result, error);

    // 15: the scene and its check.
    const auto cancelled = [&request] { return request.cancel != nullptr && request.cancel->load(); };
    const ExportScene scene = buildExportScene(asset, profile, request);
    // A texture job that was cancelled leaves its material without images.
    if (cancelled()) return failExport(result, "cancelled");
    result.issues = checkExportScene(profile, scene, request.name);
    if (hasExportErrors(result.issues)) return failExport(result, "scene validation failed");

    // 16-17: the format's files, then the FS25 package (the .glb the XML refers to,
    // the item XML and the next steps), all put in place together. They are listed
    // only once they are there.
    const Fs25Environment environment = isFs25 ? detectFs25Environment() : Fs25Environment{};
    ExportResult written;
    const bool filesSetUp =
        writeFormatFiles(asset, request, profile, scene, format, collisionOn, lodsOn, group, written, error) &&
        (!isFs25 || writeFs25Package(asset, request, scene, format, itemFolder, environment, group, written, error));
    if (filesSetUp && cancelled()) return failExport(result, "cancelled");
    if (filesSetUp) group.commit();
    if (group.failure() == platform::AtomicWriteStatus::exists)
        return failExport(result, "output exists: " + group.failedTarget().filename().string() + " (use overwrite)");
    if (!filesSetUp) return failExport(result, error);
    if (group.failure() != platform::AtomicWriteStatus::ok) return failExport(result, group.message());
    result.files = std::move(written.files);
    if (isFs25) checkFs25Package(request, itemFolder, environment, result);

    // 18-19: every written file but the images is checked again.
    for (const std::filesystem::path& path : result.files) {
        if (lowerExtension(path) == "png") continue;
        std::vector<ExportIssue> found = checkWrittenFile(path);
        result.issues.insert(result.issues.end(), found.begin(), found.end());
    }
    if (hasExportErrors(result.issues)) return failExport(result, "exported file failed validation");
    result.ok = true;
    result.error.clear();
    return result;
}

} // namespace

ExportResult exportForEngine(const GeneratedAsset& asset, const ExportRequest& request) {
    ExportResult result;
    try {
        return runExport(asset, request, result);
    } catch (const std::bad_alloc&) {
        // A huge asset or texture resolution; the files are listed once they are all in place.
        return failExport(result, "not enough memory for the export");
    }
}

} // namespace twk
