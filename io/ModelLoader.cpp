#include "io/ModelLoader.h"

#include <system_error>

#include "io/FileKinds.h"
#include "io/FileRead.h"
#include "io/GltfReader.h"
#include "io/ObjReader.h"
#include "io/PlyReader.h"
#include "io/StlReader.h"

namespace twk {
namespace {

// The native readers by lower-case extension; a new format is a reader and a row here.
// Each looks at the cancel flag between its steps while it reads. A reader that holds all
// of a file is given none above 256 MiB; the GLB reader holds only its JSON and geometry,
// within the same 256 MiB, and bounds the file by the format's 4 GiB itself.
using Cancel = const std::atomic<bool>*;
struct ModelReader {
    const char* extension;
    bool (*read)(const std::filesystem::path& path, std::vector<Mesh>& meshes, std::string& error, Cancel cancel);
    bool wholeFile = true;
};

bool readObjFile(const std::filesystem::path& path, std::vector<Mesh>& meshes, std::string& error, Cancel cancel) {
    return readObj(path.string(), meshes, error, kObjTriangleLimit, cancel);
}

bool readGltfFile(const std::filesystem::path& path, std::vector<Mesh>& meshes, std::string& error, Cancel cancel) {
    GltfReport report;
    const bool ok = readGltf(path, meshes, report, error, cancel);
    if (!ok && error.empty() && !report.errors.empty()) error = report.errors.front();
    return ok;
}

bool readStlFile(const std::filesystem::path& path, std::vector<Mesh>& meshes, std::string& error, Cancel cancel) {
    return readStl(path, meshes, error, cancel);
}

bool readPlyFile(const std::filesystem::path& path, std::vector<Mesh>& meshes, std::string& error, Cancel cancel) {
    return readPly(path, meshes, error, cancel);
}

constexpr ModelReader kModelReaders[] = {
    {"obj", readObjFile}, {"gltf", readGltfFile}, {"glb", readGltfFile, false},
    {"stl", readStlFile}, {"ply", readPlyFile},
};

} // namespace

bool loadModelFile(const std::filesystem::path& path, std::vector<Mesh>& meshes, std::string& error,
                   const std::atomic<bool>* cancel) {
    if (cancel != nullptr && cancel->load()) {
        error = "cancelled";
        return false;
    }
    const std::string ext = lowerExtension(path);
    const ModelReader* reader = nullptr;
    for (const ModelReader& r : kModelReaders) {
        if (ext == r.extension) reader = &r;
    }
    std::error_code ec;
    if ((reader == nullptr || reader->wholeFile) && std::filesystem::is_regular_file(path, ec)) {
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        if (ec || size > kModelFileLimit) {
            error = "file is larger than 256 MB";
            return false;
        }
    }
    if (reader != nullptr) return reader->read(path, meshes, error, cancel);
    error = "'" + ext + "' is not read natively (fbx and blend need Blender)";
    return false;
}

} // namespace twk
