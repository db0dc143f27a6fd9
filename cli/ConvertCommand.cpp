#include "cli/ConvertCommand.h"

#include "core/Assembly.h"
#include "core/Json.h"
#include "core/MeshValidation.h"
#include "core/TextUtil.h"
#include "export/MaterialPalette.h"
#include "io/BlenderConvert.h"
#include "io/ExportScene.h"
#include "io/FileKinds.h"
#include "io/FileRead.h"
#include "io/GltfConstants.h"
#include "io/GltfReader.h"
#include "io/GltfWriter.h"
#include "io/ObjReader.h"
#include "io/ObjWriter.h"
#include "io/SafePath.h"
#include "platform/AtomicWrite.h"
#include "platform/FileRead.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

namespace twk::cli {
namespace fs = std::filesystem;
namespace {

bool isFormat(const std::string& ext) {
    return ext == "obj" || ext == "glb" || ext == "gltf" || ext == "fbx" || ext == "blend";
}

bool isNative(const std::string& ext) { return ext == "obj" || ext == "glb" || ext == "gltf"; }

ConvertResult refused(std::string error, std::string route = {}) {
    ConvertResult result;
    result.error = std::move(error);
    result.route = std::move(route);
    return result;
}

// Every file the conversion writes, in write order, the typed output first: the native OBJ
// writer names its files after the stem (so "Y.OBJ" becomes Y.obj and Y.mtl), and OBJ and glTF
// outputs bring a material library or a buffer file along on either route.
std::vector<fs::path> filesToWrite(const std::string& output, const std::string& outExt, bool native) {
    const fs::path typed(output);
    const fs::path folder = typed.parent_path();
    const std::string stem = typed.stem().string();
    std::vector<fs::path> files{typed};
    auto add = [&](const fs::path& file) {
        if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
    };
    if (outExt == "obj") {
        if (native) add(folder / (stem + ".obj"));
        add(folder / (stem + ".mtl"));
    } else if (outExt == "gltf") {
        add(folder / (stem + ".bin"));
    }
    return files;
}

// Up to `count` bytes from where `in` stands; fewer at the end of the file or after a
// failed read.
std::string readUpTo(platform::RegularFileReader& in, std::uint64_t count) {
    std::string bytes(static_cast<std::size_t>(count), '\0');
    std::size_t have = 0;
    std::string error;
    while (have < bytes.size()) {
        const std::ptrdiff_t got = in.read(bytes.data() + have, bytes.size() - have, error);
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    bytes.resize(have);
    return bytes;
}

std::uint32_t littleU32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The JSON of a .gltf, or the JSON chunk of a .glb; empty when there is none. Only a
// regular file within the reader's limits is read, as the reader itself would: a .gltf
// within the model file limit, a .glb within its format's 4 GiB and a JSON chunk within 256 MiB.
std::string gltfJsonText(const fs::path& path, const std::string& ext) {
    platform::RegularFileReader in;
    std::string error;
    if (!in.open(path, ext == "gltf" ? kModelFileLimit : gltf::kGlbFileLimit, error)) return {};
    if (ext == "gltf") return readUpTo(in, in.size());
    const std::string head = readUpTo(in, 20);
    if (head.size() < 20 || head.compare(0, 4, "glTF") != 0 || littleU32(head, 16) != 0x4E4F534Au) return {};
    const std::uint64_t length = littleU32(head, 12);
    if (length > in.size() - 20 || length > kModelFileLimit) return {};
    return readUpTo(in, length);
}

// The files a glTF document consists of besides itself: external buffers and images, resolved
// as the reader resolves them ("\" separates too, relative to the document's folder).
void addGltfReferences(const fs::path& input, const std::string& ext, std::vector<fs::path>& files) {
    JsonValue doc;
    std::string error;
    if (!parseJson(gltfJsonText(input, ext), doc, error)) return;
    for (const char* key : {"buffers", "images"}) {
        const JsonValue* list = doc.find(key);
        if (!list || list->kind != JsonKind::Array) continue;
        for (const JsonValue& item : list->items) {
            const JsonValue* uri = item.find("uri");
            if (!uri || uri->kind != JsonKind::String || uri->text.empty() || uri->text.starts_with("data:")) continue;
            std::string text = uri->text;
            std::replace(text.begin(), text.end(), '\\', '/');
            files.push_back(input.parent_path() / text);
        }
    }
}

std::vector<fs::path> inputFiles(const std::string& input, const std::string& inExt) {
    std::vector<fs::path> files{fs::path(input)};
    if (inExt == "gltf" || inExt == "glb") {
        try {
            addGltfReferences(input, inExt, files);
        } catch (const std::bad_alloc&) {
            // A document too large to hold twice; the reader reports it on its own.
        }
    }
    return files;
}

// Refuses writing over any file the input consists of; "" when nothing stands in the way.
std::string sameFileProblem(const std::vector<fs::path>& outputs, const std::vector<fs::path>& inputs) {
    for (const fs::path& out : outputs) {
        if (!entryExists(out)) continue;
        for (const fs::path& in : inputs) {
            if (!entryExists(in)) continue;
            std::error_code ec;
            const bool same = fs::equivalent(out, in, ec);
            if (ec) return "cannot compare " + out.string() + " with " + in.string() + ": " + ec.message();
            if (same) return "input and output are the same file";
        }
    }
    return {};
}

ExportScene convertScene(std::vector<Mesh>& meshes) {
    ExportScene scene;
    scene.generator = "Tarnwick convert";
    std::vector<std::string> materials; // in order of first use
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        const std::string material = meshes[i].material.empty() ? "default" : meshes[i].material;
        if (seen.insert(material).second) materials.push_back(material);
        const std::string name = meshes[i].name.empty() ? "mesh" + std::to_string(i) : meshes[i].name;
        const std::int32_t node = scene.addNode(name, -1);
        scene.nodes[static_cast<std::size_t>(node)].meshes.push_back(std::move(meshes[i]));
    }
    for (const std::string& name : materials) {
        const PaletteMaterial& row = findPaletteMaterial(name);
        ExportMaterial material;
        material.name = name;
        std::copy(std::begin(row.baseColor), std::end(row.baseColor), std::begin(material.baseColor));
        material.metallic = row.metallic;
        material.roughness = row.roughness;
        material.blend = row.blend;
        scene.materials.push_back(std::move(material));
    }
    return scene;
}

ConvertResult convertNative(const std::string& input, const std::string& output, const std::string& inExt,
                            const std::string& outExt, bool overwrite) {
    std::vector<Mesh> meshes;
    std::string error;
    bool read = false;
    if (inExt == "obj") {
        read = readObj(input, meshes, error, kObjTriangleLimit);
    } else {
        GltfReport report;
        read = readGltf(input, meshes, report, error);
    }
    if (!read) return refused(error, "native");
    if (meshes.empty()) return refused("input contains no meshes", "native");
    // A NaN or an infinity would give a file that other tools (and our own reader) refuse.
    for (const Mesh& mesh : meshes) {
        if (!positionsAreFinite(mesh))
            return refused("non-finite vertex position in mesh '" + mesh.name + "'", "native");
    }

    // Without overwrite the files go in place only where nothing is by then: a file that
    // another program put there since the check above is not replaced.
    platform::ReplacingFileGroup group;
    if (!overwrite) group.keepExisting();
    bool written = false;
    std::string file = output;
    const fs::path parent = fs::path(output).parent_path();
    if (outExt == "obj") {
        GeneratedAsset asset;
        asset.meshes = std::move(meshes);
        const std::string stem = fs::path(output).stem().string();
        written = writeObj(asset, parent.empty() ? fs::path(".") : parent, stem, group, error);
        file = (parent / (stem + ".obj")).string();
    } else {
        const ExportScene scene = convertScene(meshes);
        written = outExt == "glb" ? writeGlb(scene, output, group, error) : writeGltf(scene, output, group, error);
    }
    if (written) group.commit();
    if (group.failure() == platform::AtomicWriteStatus::exists)
        return refused("output exists (use overwrite): " + (parent / group.failedTarget().filename()).string(),
                       "native");
    if (!written) return refused(error, "native");
    if (group.failure() != platform::AtomicWriteStatus::ok) return refused(group.message(), "native");
    ConvertResult result;
    result.ok = true;
    result.route = "native";
    result.output = std::move(file);
    return result;
}

} // namespace

ConvertResult convertModel(const std::string& input, const std::string& output, bool overwrite,
                           std::int32_t timeoutSeconds, const std::atomic<bool>* cancel) {
    const std::string inExt = lowerExtension(input);
    const std::string outExt = lowerExtension(output);
    if (!isFormat(inExt)) return refused("unsupported input format '" + inExt + "' (obj, glb, gltf, fbx)");
    if (!isFormat(outExt)) {
        return refused("unsupported output format '" + outExt + "' (obj, glb, gltf, fbx, blend)");
    }
    std::error_code ec;
    if (!fs::exists(input, ec)) return refused("input not found: " + input);
    if (!isSafeRelativePath(output)) return refused("unsafe output path");

    const bool native = isNative(inExt) && isNative(outExt);
    const std::vector<fs::path> outputs = filesToWrite(output, outExt, native);
    if (!overwrite) {
        for (const fs::path& file : outputs) {
            if (entryExists(file)) return refused("output exists (use overwrite): " + file.string());
        }
    }
    if (std::string problem = sameFileProblem(outputs, inputFiles(input, inExt)); !problem.empty()) {
        return refused(problem);
    }

    if (native) return convertNative(input, output, inExt, outExt, overwrite);
    const BlenderConvertResult blender = convertWithBlender(input, output, timeoutSeconds, cancel, {});
    ConvertResult result;
    result.ok = blender.ok;
    result.error = blender.message;
    result.route = blender.tool;
    if (result.ok) result.output = output;
    return result;
}

int cmdConvert(const Args& args) {
    if (args.positional.size() < 2) return args.fail(2, "convert needs <input> <output>");
    const std::string& input = args.positional[0];
    const std::string& output = args.positional[1];
    const ConvertResult result =
        convertModel(input, output, args.has("overwrite"), args.getInt("timeout", 300), nullptr);
    // The file that was written, under the name it has on disk.
    const std::string& shown = result.ok ? result.output : output;
    if (args.has("json")) {
        std::cout << "{\"ok\":" << (result.ok ? "true" : "false") << ",\"route\":\"" << result.route
                  << "\",\"error\":\"" << jsonEscape(result.error) << "\",\"output\":\"" << jsonEscape(shown) << "\"}\n"
                  << std::flush;
    } else if (result.ok) {
        std::cout << "converted " << input << " -> " << shown << " (" << result.route << ")\n" << std::flush;
    } else {
        std::cerr << "error: " << terminalSafe(result.error) << '\n' << std::flush;
    }
    return result.ok ? 0 : 1;
}

} // namespace twk::cli
