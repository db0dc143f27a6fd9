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
constexpr const char* kNotBegun = "not begun"; // decodeImageFile's, when beforePixels refused

bool cancelled(const BrowserTaskControl* control) { return control != nullptr && control->cancelled(); }
const std::atomic<bool>* flagOf(const BrowserTaskControl* control) { return control ? control->flag() : nullptr; }

// The turn of a big read while held: given back on every way out, a thrown one included.
using HeldTurn = std::unique_ptr<BrowserTaskControl, void (*)(BrowserTaskControl*)>;
HeldTurn holding(BrowserTaskControl* control) {
    return HeldTurn(control, [](BrowserTaskControl* c) { c->endBigRead(); });
}

// Takes the turn: waiting for it without `waits`, else only when it is free (with
// *waits set when another holds it). False also when the flag was set.
bool takeTurn(BrowserTaskControl& control, bool* waits) {
    if (waits == nullptr) return control.beginBigRead();
    if (control.tryBeginBigRead()) return true;
    *waits = !control.cancelled();
    return false;
}

// A model read, in its turn when the file is over 16 MiB: a file read whole costs
// memory in proportion to its contents (a glTF of millions of JSON values over a GB).
bool readModel(const std::filesystem::path& path, std::uint64_t knownSize, std::vector<twk::Mesh>& meshes,
               std::string& message, BrowserTaskControl* control, bool* waits) {
    if (control == nullptr) return twk::loadModelFile(path, meshes, message);
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    const bool big = (ec ? knownSize : size) > BrowserTaskControl::kBigReadBytes;
    if (big && !takeTurn(*control, waits)) {
        if (waits == nullptr || !*waits) message = kCancelled;
        return false;
    }
    const HeldTurn turn = holding(big ? control : nullptr);
    return twk::loadModelFile(path, meshes, message, control->flag());
}

// An image decoded to `edge`, in its turn when its header declares over 16 Mpx
// (a decode's memory and time grow with the picture): see takeTurn for `waits`.
void decodePicture(const twk::FileEntry& entry, std::int32_t edge, twk::Image& image, std::int32_t& width,
                   std::int32_t& height, std::string& message, BrowserTaskControl* control, bool* waits) {
    HeldTurn turn = holding(nullptr);
    const auto inTurn = [&](std::uint32_t w, std::uint32_t h) {
        if (control == nullptr || std::uint64_t{w} * h <= BrowserTaskControl::kBigPicturePixels) return true;
        if (!takeTurn(*control, waits)) return false;
        turn = holding(control);
        return true;
    };
    std::uint32_t w = 0, h = 0;
    const bool ok = twk::decodeImageFile(entry.path, edge, image, w, h, message, flagOf(control), inTurn);
    width = static_cast<std::int32_t>(w);
    height = static_cast<std::int32_t>(h);
    // The turn not taken: waiting for it, or the flag was set.
    if (!ok && message == kNotBegun) message = waits != nullptr && *waits ? "" : kCancelled;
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

bool BrowserTaskControl::tryBeginBigRead() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (cancel_ || running_ != 0) return false;
    most_ = std::max(most_, ++running_);
    return true;
}

bool BrowserTaskControl::bigReadRunning() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return running_ != 0;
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
            decodePicture(entry, AssetBrowserPanel::kThumbEdge, result.image, result.imageWidth, result.imageHeight,
                          result.message, control, &result.waitsForTurn);
        } else if (entry.category == twk::FileCategory::nativeModel ||
                   (entry.category == twk::FileCategory::blenderModel && allowBlender)) {
            std::vector<twk::Mesh> meshes;
            if (loadModelPreview(entry, meshes, result.message, control, &result.waitsForTurn)) {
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
            std::int32_t width = 0, height = 0;
            decodePicture(entry, AssetBrowserPanel::kViewEdge, result.image, width, height, result.error, control,
                          nullptr);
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
                      BrowserTaskControl* control, bool* waitsForTurn) {
    if (entry.category == twk::FileCategory::nativeModel)
        return readModel(entry.path, entry.size, meshes, message, control, waitsForTurn);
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
    // What Blender made is read in its turn, however long that is.
    return readModel(converted, UINT64_MAX, meshes, message, control, nullptr);
}

} // namespace twkui
