#include "io/ModelLoader.h"

#include <system_error>

#include "io/FileKinds.h"
#include "io/FileRead.h"
#include "io/GltfReader.h"
#include "io/ObjReader.h"
#include "io/PlyReader.h"
#include "io/StlReader.h"

namespace twk {

bool loadModelFile(const std::filesystem::path& path, std::vector<Mesh>& meshes, std::string& error) {
    const std::string ext = lowerExtension(path);
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) {
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        if (ec || size > kModelFileLimit) {
            error = "file is larger than 256 MB";
            return false;
        }
    }
    if (ext == "obj") return readObj(path.string(), meshes, error, 4000000);
    if (ext == "gltf" || ext == "glb") {
        GltfReport report;
        const bool ok = readGltf(path, meshes, report, error);
        if (!ok && error.empty() && !report.errors.empty()) error = report.errors.front();
        return ok;
    }
    if (ext == "stl") return readStl(path, meshes, error);
    if (ext == "ply") return readPly(path, meshes, error);
    error = "'" + ext + "' is not read natively (fbx and blend need Blender)";
    return false;
}

} // namespace twk
