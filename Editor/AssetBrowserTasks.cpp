// The asset browser's task bodies: they run on threads of their own, read files
// only through the bounded readers below them, and turn every thrown error into
// their record's text, so a pending result never carries an exception.

#include "Editor/AssetBrowserPanel.h"

#include "io/BlenderConvert.h"
#include "io/ImageDecode.h"
#include "io/MeshPreview.h"
#include "io/ModelLoader.h"
#include "platform/TempDir.h"

#include <exception>

namespace twkui {

namespace {

constexpr const char* kUnexpected = "unexpected error";

} // namespace

AssetBrowserPanel::ScanResult scanAssetFolder(const std::filesystem::path& folder, bool includeSubfolders) {
    AssetBrowserPanel::ScanResult result;
    try {
        result.entries =
            twk::listFolder(folder, includeSubfolders, AssetBrowserPanel::kScanLimit, &result.truncated, &result.error);
    } catch (const std::exception& e) {
        result = {};
        result.error = e.what();
    } catch (...) {
        result = {};
        result.error = kUnexpected;
    }
    return result;
}

AssetBrowserPanel::Result makeThumbnail(const twk::FileEntry& entry, bool allowBlender) {
    AssetBrowserPanel::Result result;
    try {
        if (entry.category == twk::FileCategory::image) {
            std::uint32_t width = 0, height = 0;
            twk::decodeImageFile(entry.path, AssetBrowserPanel::kThumbEdge, result.image, width, height,
                                 result.message);
            result.imageWidth = static_cast<std::int32_t>(width);
            result.imageHeight = static_cast<std::int32_t>(height);
        } else if (entry.category == twk::FileCategory::nativeModel ||
                   (entry.category == twk::FileCategory::blenderModel && allowBlender)) {
            std::vector<twk::Mesh> meshes;
            if (loadModelPreview(entry, meshes, result.message)) {
                result.stats = twk::summarizeMeshes(meshes);
                result.image = twk::renderMeshPreview(meshes, AssetBrowserPanel::kThumbEdge);
            }
        } else {
            result.message = "no preview";
        }
    } catch (const std::exception& e) {
        result = {};
        result.message = e.what();
    } catch (...) {
        result = {};
        result.message = kUnexpected;
    }
    return result;
}

AssetBrowserPanel::ViewResult loadAssetView(const twk::FileEntry& entry) {
    AssetBrowserPanel::ViewResult result;
    result.name = entry.name;
    try {
        if (entry.category == twk::FileCategory::image) {
            result.isImage = true;
            std::uint32_t width = 0, height = 0;
            twk::decodeImageFile(entry.path, AssetBrowserPanel::kViewEdge, result.image, width, height, result.error);
        } else if (!loadModelPreview(entry, result.meshes, result.error)) {
            result.meshes.clear();
            if (result.error.empty()) result.error = "no preview";
        }
    } catch (const std::exception& e) {
        result.meshes.clear();
        result.image = {};
        result.error = e.what();
    } catch (...) {
        result.meshes.clear();
        result.image = {};
        result.error = kUnexpected;
    }
    return result;
}

bool loadModelPreview(const twk::FileEntry& entry, std::vector<twk::Mesh>& meshes, std::string& message) {
    if (entry.category == twk::FileCategory::nativeModel) return twk::loadModelFile(entry.path, meshes, message);
    if (entry.category != twk::FileCategory::blenderModel) {
        message = "no preview for this file type";
        return false;
    }
    // A private folder of our own: a fixed or guessable name in the shared temporary
    // folder could already be someone else's, or a link, and the model would be read
    // back from there. A signal that ends the program removes it too.
    const twk::platform::TempDir folder("twk_preview_", twk::platform::OnEndSignal::remove);
    if (folder.path().empty()) {
        message = folder.error();
        return false;
    }
    const std::filesystem::path converted = folder.path() / "preview.glb";
    const twk::BlenderConvertResult run =
        twk::convertWithBlender(entry.path, converted, AssetBrowserPanel::kBlenderTimeoutSeconds, nullptr, {});
    if (!run.ok) {
        message = run.message.empty() ? "Blender could not read the file" : run.message;
        return false;
    }
    return twk::loadModelFile(converted, meshes, message);
}

} // namespace twkui
