// The asset browser's task bodies: they run on threads of their own, read files
// only through the bounded readers below them, and turn every thrown error into
// their record's text, so a pending result never carries an exception.

#include "Editor/AssetBrowserPanel.h"

#include "io/BlenderConvert.h"
#include "io/ImageDecode.h"
#include "io/MeshPreview.h"
#include "io/ModelLoader.h"
#include "platform/TempDir.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <system_error>

namespace twkui {

namespace {

constexpr const char* kUnexpected = "unexpected error";
constexpr const char* kCancelled = "cancelled";

bool cancelled(const BrowserTaskControl* control) { return control != nullptr && control->cancelled(); }
const std::atomic<bool>* flagOf(const BrowserTaskControl* control) { return control ? control->flag() : nullptr; }

// A model read, in its turn when the file is over 16 MiB: a file read whole costs
// memory in proportion to its contents (a glTF of millions of JSON values over a GB).
bool readModel(const std::filesystem::path& path, std::uint64_t knownSize, std::vector<twk::Mesh>& meshes,
               std::string& message, BrowserTaskControl* control) {
    if (control == nullptr) return twk::loadModelFile(path, meshes, message);
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    const bool big = (ec ? knownSize : size) > BrowserTaskControl::kBigReadBytes;
    if (big && !control->beginBigRead()) {
        message = kCancelled;
        return false;
    }
    // The turn is given back on every way out, a thrown one included.
    const std::unique_ptr<BrowserTaskControl, void (*)(BrowserTaskControl*)> turn(
        big ? control : nullptr, [](BrowserTaskControl* c) { c->endBigRead(); });
    return twk::loadModelFile(path, meshes, message, control->flag());
}

} // namespace

// ---- Shared with the panel ----

void BrowserTaskControl::cancel() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        cancel_ = true;
    }
    turn_.notify_all();
}

bool BrowserTaskControl::beginBigRead() {
    std::unique_lock<std::mutex> lock(mutex_);
    turn_.wait(lock, [this] { return cancel_.load() || running_ == 0; });
    if (cancel_) return false;
    most_ = std::max(most_, ++running_);
    return true;
}

void BrowserTaskControl::endBigRead() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        --running_;
    }
    turn_.notify_all();
}

int BrowserTaskControl::mostBigReads() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return most_;
}

// ---- Task bodies ----

AssetBrowserPanel::ScanResult scanAssetFolder(const std::filesystem::path& folder, bool includeSubfolders,
                                              const BrowserTaskControl* control) {
    AssetBrowserPanel::ScanResult result;
    try {
        result.entries = twk::listFolder(folder, includeSubfolders, AssetBrowserPanel::kScanLimit, &result.truncated,
                                         &result.error, flagOf(control));
    } catch (const std::exception& e) {
        result = {};
        result.error = e.what();
    } catch (...) {
        result = {};
        result.error = kUnexpected;
    }
    return result;
}

AssetBrowserPanel::Result makeThumbnail(const twk::FileEntry& entry, bool allowBlender, BrowserTaskControl* control) {
    AssetBrowserPanel::Result result;
    try {
        if (cancelled(control)) {
            result.message = kCancelled;
        } else if (entry.category == twk::FileCategory::image) {
            std::uint32_t width = 0, height = 0;
            twk::decodeImageFile(entry.path, AssetBrowserPanel::kThumbEdge, result.image, width, height, result.message,
                                 flagOf(control));
            result.imageWidth = static_cast<std::int32_t>(width);
            result.imageHeight = static_cast<std::int32_t>(height);
        } else if (entry.category == twk::FileCategory::nativeModel ||
                   (entry.category == twk::FileCategory::blenderModel && allowBlender)) {
            std::vector<twk::Mesh> meshes;
            if (loadModelPreview(entry, meshes, result.message, control)) {
                if (cancelled(control)) {
                    result.message = kCancelled;
                } else {
                    result.stats = twk::summarizeMeshes(meshes);
                    result.image = twk::renderMeshPreview(meshes, AssetBrowserPanel::kThumbEdge);
                }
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

AssetBrowserPanel::ViewResult loadAssetView(const twk::FileEntry& entry, BrowserTaskControl* control) {
    AssetBrowserPanel::ViewResult result;
    result.name = entry.name;
    try {
        if (cancelled(control)) {
            result.error = kCancelled;
        } else if (entry.category == twk::FileCategory::image) {
            result.isImage = true;
            std::uint32_t width = 0, height = 0;
            twk::decodeImageFile(entry.path, AssetBrowserPanel::kViewEdge, result.image, width, height, result.error,
                                 flagOf(control));
        } else if (!loadModelPreview(entry, result.meshes, result.error, control)) {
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

bool loadModelPreview(const twk::FileEntry& entry, std::vector<twk::Mesh>& meshes, std::string& message,
                      BrowserTaskControl* control) {
    if (entry.category == twk::FileCategory::nativeModel)
        return readModel(entry.path, entry.size, meshes, message, control);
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
    // Quitting ends Blender and its children through the worker runner's cancel.
    const twk::BlenderConvertResult run =
        twk::convertWithBlender(entry.path, converted, AssetBrowserPanel::kBlenderTimeoutSeconds, flagOf(control), {});
    if (!run.ok) {
        message = run.message.empty() ? "Blender could not read the file" : run.message;
        return false;
    }
    return readModel(converted, UINT64_MAX, meshes, message, control);
}

} // namespace twkui
