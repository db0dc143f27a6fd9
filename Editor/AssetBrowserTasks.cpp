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

// The turn of a big read while held: given back on every way out, a thrown one included.
using HeldTurn = std::unique_ptr<BrowserReadTurn, void (*)(BrowserReadTurn*)>;
HeldTurn holding(BrowserReadTurn* turn) {
    return HeldTurn(turn, [](BrowserReadTurn* t) { t->endBigRead(); });
}

// Takes the task's turn: waiting for it without `waits`, else only when it is free
// (with *waits set when another holds it). False also when the task's stop was set.
bool takeTurn(const BrowserTaskLink& task, bool* waits) {
    if (waits == nullptr) return task.turn->beginBigRead(task.stop);
    if (task.turn->tryBeginBigRead(task.stop)) return true;
    *waits = !task.stopped();
    return false;
}

// A model read, in its turn when the file is over 16 MiB: a file read whole costs
// memory in proportion to its contents (a glTF of millions of JSON values over a GB).
bool readModel(const std::filesystem::path& path, std::uint64_t knownSize, std::vector<twk::Mesh>& meshes,
               std::string& message, const BrowserTaskLink& task, bool* waits) {
    if (task.turn == nullptr) return twk::loadModelFile(path, meshes, message, task.stop);
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    const bool big = (ec ? knownSize : size) > BrowserReadTurn::kBigReadBytes;
    if (big && !takeTurn(task, waits)) {
        if (waits == nullptr || !*waits) message = kCancelled;
        return false;
    }
    const HeldTurn turn = holding(big ? task.turn : nullptr);
    return twk::loadModelFile(path, meshes, message, task.stop);
}

// An image decoded to `edge`, in its turn when its header declares over 16 Mpx
// (a decode's memory and time grow with the picture): see takeTurn for `waits`.
void decodePicture(const twk::FileEntry& entry, std::int32_t edge, twk::Image& image, std::int32_t& width,
                   std::int32_t& height, std::string& message, const BrowserTaskLink& task, bool* waits) {
    HeldTurn turn = holding(nullptr);
    const auto inTurn = [&](std::uint32_t w, std::uint32_t h) {
        if (task.turn == nullptr || std::uint64_t{w} * h <= BrowserReadTurn::kBigPicturePixels) return true;
        if (!takeTurn(task, waits)) return false;
        turn = holding(task.turn);
        return true;
    };
    std::uint32_t w = 0, h = 0;
    const bool ok = twk::decodeImageFile(entry.path, edge, image, w, h, message, task.stop, inTurn);
    width = static_cast<std::int32_t>(w);
    height = static_cast<std::int32_t>(h);
    // The turn not taken: waiting for it, or the task's stop was set.
    if (!ok && message == kNotBegun) message = waits != nullptr && *waits ? "" : kCancelled;
}

} // namespace

// ---- Shared with the panel ----

void BrowserReadTurn::wake() {
    // A waiter that has just looked at its stop request sleeps before this lock is
    // free, so the notification cannot fall between its look and its sleep.
    { const std::lock_guard<std::mutex> lock(mutex_); }
    turn_.notify_all();
}

bool BrowserReadTurn::beginBigRead(const std::atomic<bool>* stop) {
    const auto stopped = [stop] { return stop != nullptr && stop->load(); };
    std::unique_lock<std::mutex> lock(mutex_);
    turn_.wait(lock, [&] { return stopped() || running_ == 0; });
    if (stopped()) return false;
    most_ = std::max(most_, ++running_);
    return true;
}

bool BrowserReadTurn::tryBeginBigRead(const std::atomic<bool>* stop) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if ((stop != nullptr && stop->load()) || running_ != 0) return false;
    most_ = std::max(most_, ++running_);
    return true;
}

bool BrowserReadTurn::bigReadRunning() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return running_ != 0;
}

void BrowserReadTurn::endBigRead() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        --running_;
    }
    turn_.notify_all();
}

int BrowserReadTurn::mostBigReads() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return most_;
}

// ---- Task bodies ----

AssetBrowserPanel::ScanResult scanAssetFolder(const std::filesystem::path& folder, bool includeSubfolders,
                                              const std::atomic<bool>* stop) {
    AssetBrowserPanel::ScanResult result;
    try {
        result.entries = twk::listFolder(folder, includeSubfolders, AssetBrowserPanel::kScanLimit, &result.truncated,
                                         &result.error, stop);
    } catch (const std::exception& e) {
        result = {};
        result.error = e.what();
    } catch (...) {
        result = {};
        result.error = kUnexpected;
    }
    return result;
}

AssetBrowserPanel::Result makeThumbnail(const twk::FileEntry& entry, bool allowBlender, BrowserTaskLink task) {
    AssetBrowserPanel::Result result;
    try {
        if (task.stopped()) {
            result.message = kCancelled;
        } else if (entry.category == twk::FileCategory::image) {
            decodePicture(entry, AssetBrowserPanel::kThumbEdge, result.image, result.imageWidth, result.imageHeight,
                          result.message, task, &result.waitsForTurn);
        } else if (entry.category == twk::FileCategory::nativeModel ||
                   (entry.category == twk::FileCategory::blenderModel && allowBlender)) {
            std::vector<twk::Mesh> meshes;
            if (loadModelPreview(entry, meshes, result.message, task, &result.waitsForTurn)) {
                if (task.stopped()) {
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

AssetBrowserPanel::ViewResult loadAssetView(const twk::FileEntry& entry, BrowserTaskLink task) {
    AssetBrowserPanel::ViewResult result;
    result.name = entry.name;
    try {
        if (task.stopped()) {
            result.error = kCancelled;
        } else if (entry.category == twk::FileCategory::image) {
            result.isImage = true;
            std::int32_t width = 0, height = 0;
            decodePicture(entry, AssetBrowserPanel::kViewEdge, result.image, width, height, result.error, task,
                          nullptr);
        } else if (!loadModelPreview(entry, result.meshes, result.error, task)) {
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
                      BrowserTaskLink task, bool* waitsForTurn) {
    if (entry.category == twk::FileCategory::nativeModel)
        return readModel(entry.path, entry.size, meshes, message, task, waitsForTurn);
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
        twk::convertWithBlender(entry.path, converted, AssetBrowserPanel::kBlenderTimeoutSeconds, task.stop, {});
    if (!run.ok) {
        message = run.message.empty() ? "Blender could not read the file" : run.message;
        return false;
    }
    // What Blender made is read in its turn, however long that is.
    return readModel(converted, UINT64_MAX, meshes, message, task, nullptr);
}

} // namespace twkui
