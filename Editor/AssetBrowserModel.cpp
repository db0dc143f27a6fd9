// The asset browser's grid rules and the panel's operations on its tasks: nothing
// here draws, so tests drive it without a window.

#include "Editor/AssetBrowserModel.h"
#include "Application/Widgets/TaskState.h"

#include "Editor/AssetBrowserPanel.h"
#include "core/TextUtil.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

namespace twkui {

// ---- Filter and search ----

bool passesKindFilter(std::int32_t kindFilter, twk::FileCategory category) {
    // Filter 1 takes both model categories. A number outside 0 to 3 passes nothing rather than
    // everything.
    switch (kindFilter) {
    case 0: return true;
    case 1: return category == twk::FileCategory::nativeModel || category == twk::FileCategory::blenderModel;
    case 2: return category == twk::FileCategory::image;
    case 3: return category == twk::FileCategory::noPreview;
    default: return false;
    }
}

bool passesSearch(std::string_view search, std::string_view name) {
    if (search.empty()) return true;
    // Both sides are lowered first, so the search ignores case and matches anywhere in the name,
    // not only at its start.
    return twk::toLower(std::string(name)).find(twk::toLower(std::string(search))) != std::string::npos;
}

// ---- Texts ----

std::string sizeText(std::uint64_t bytes) {
    // UINT64_MAX marks a size that is not known; the empty text makes captionText leave the size
    // out. Otherwise the unit is chosen before rounding, so 1048575 bytes read "1024 KB" and
    // 1572864 bytes "1.5 MB".
    if (bytes == UINT64_MAX) return {};
    char text[64];
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    else if (bytes < 1048576)
        std::snprintf(text, sizeof text, "%.0f KB", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
    return text;
}

std::string captionText(const twk::FileEntry& entry) {
    const std::string size = sizeText(entry.size);
    return size.empty() ? entry.description : entry.description + "  " + size;
}

// ---- Layout ----

GridLayout gridLayout(float availWidth, float cellSize, float spacingX, float lineHeightWithSpacing,
                      std::size_t visible) {
    GridLayout g;
    g.pitch = cellSize + spacingX;
    // A width of 500 with cells of 96 and a spacing of 8 gives a pitch of 104 and floor(4.8) = 4
    // columns. A pitch of 0 or less, or a width that is not finite, falls back to one column, and
    // the cap below keeps the cast to int in range.
    const float fit = g.pitch > 0.0f && std::isfinite(availWidth) ? std::floor(availWidth / g.pitch) : 1.0f;
    g.columns = fit >= 1.0f ? static_cast<int>(std::min(fit, 100000.0f)) : 1;
    const std::size_t columns = static_cast<std::size_t>(g.columns);
    // Rounds up, so 10 items in 4 columns take (10 + 3) / 4 = 3 rows and no items take 0. Columns
    // is at least 1, so the division is always defined.
    g.rows = static_cast<int>((visible + columns - 1) / columns);
    g.rowHeight = cellSize + 2.0f * lineHeightWithSpacing + 2.0f * spacingX;
    return g;
}

// ---- Panel operations ----

namespace {

// A picture whose pixels do not match its size would be read past its end.
bool hasPixels(const twk::Image& image) {
    return image.width > 0 && image.height > 0 &&
           image.pixels.size() == static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
}

void copyInto(char* buffer, std::size_t size, const std::string& text) {
    // snprintf cuts a text that is too long and still ends it with a null.
    std::snprintf(buffer, size, "%s", text.c_str());
}

} // namespace

// Each launcher pairs the work with a handler that puts a failure's text into the result's own
// error field (message for thumbnails). The poll methods therefore treat a task that failed like
// one that reported an error itself.
AssetBrowserPanel::Launcher AssetBrowserPanel::asyncLauncher() {
    Launcher l;
    l.scan = [](std::function<ScanResult()> body) {
        return startTask(std::move(body), [](const std::string& error) {
            ScanResult failed;
            failed.error = error;
            return failed;
        });
    };
    l.thumb = [](std::function<Result()> body) {
        return startTask(std::move(body), [](const std::string& error) {
            Result failed;
            failed.message = error;
            return failed;
        });
    };
    l.view = [](std::function<ViewResult()> body) {
        return startTask(std::move(body), [](const std::string& error) {
            ViewResult failed;
            failed.error = error;
            return failed;
        });
    };
    return l;
}

AssetBrowserPanel::AssetBrowserPanel(Hooks hooks, Launcher launcher)
    : hooks_(std::move(hooks)), launcher_(std::move(launcher)), self_(std::make_shared<AssetBrowserPanel*>(this)) {}

// The shared pointer is nulled before the tasks stop, so a holder of self_ finds null instead of a
// panel that is going away.
AssetBrowserPanel::~AssetBrowserPanel() {
    *self_ = nullptr;
    tasks_.stop();
}

// From here on new tasks are cancelled as soon as they start, and pollThumbs no longer restarts
// waiting items. The wake lets tasks blocked on the turn notice the change.
void AssetBrowserPanel::beginStopping() {
    stopping_ = true;
    turn_.wake();
}

void AssetBrowserPanel::setFolder(const std::string& folder, bool scan) {
    folder_ = folder;
    if (scan) startScan();
}

void AssetBrowserPanel::setSearch(const std::string& text) { copyInto(search_, sizeof search_, text); }

bool AssetBrowserPanel::tasksPending() const {
    // An item waiting for the turn has no task, since pollThumbs has already taken it, but its
    // work is still to come; that is why waiting items count here.
    return scanTask_.held() || viewTask_.held() || !thumbTasks_.empty() || waitingCount() > 0;
}

int AssetBrowserPanel::loadingCount() const {
    return static_cast<int>(std::count_if(items_.begin(), items_.end(), [](const std::unique_ptr<Item>& item) {
        // Waiting items stay in kLoading but run nothing, so they must not use up one of the slots
        // that pollThumbs limits by this count.
        return item->thumbState == kLoading && !item->waitingTurn;
    }));
}

int AssetBrowserPanel::waitingCount() const {
    return static_cast<int>(std::count_if(items_.begin(), items_.end(),
                                          [](const std::unique_ptr<Item>& item) { return item->waitingTurn; }));
}

void AssetBrowserPanel::startScan() {
    // scanning_ stays set until pollScan takes the result, so a call in between starts nothing.
    if (scanning_) return;
    scanning_ = true;
    status_.clear();
    // The folder and the subfolder switch are copied for the task, so later changes to the panel
    // do not reach a running scan.
    const std::filesystem::path path(folder_);
    const bool sub = includeSubfolders_;
    scanTask_.hold(launcher_.scan([path, sub, stop = scanTask_.flag()] { return scanAssetFolder(path, sub, stop); }));
    if (stopping_) scanTask_.cancel();
}

// Cancels the task but leaves it in thumbTasks_, because it may still be running. The pointer
// moves to orphans_, where pollThumbs discards the result once the task has ended; the item itself
// can then be dropped or started again.
void AssetBrowserPanel::stopThumb(Item& item) {
    if (item.thumbTask == nullptr) return;
    item.thumbTask->cancel.store(true);
    orphans_.push_back(item.thumbTask);
    item.thumbTask = nullptr;
    turn_.wake(); // a read after a Blender conversion may wait for the turn
}

void AssetBrowserPanel::requestThumb(Item& item, bool allowBlender) {
    stopThumb(item);
    item.thumbState = kLoading;
    item.waitingTurn = false;
    item.triesTurn = false;
    // The task gets its own copy, since a rescan may destroy the item while the thumbnail is being
    // made.
    const twk::FileEntry entry = item.entry;
    // The slot is held empty first because the task needs the address of its cancel flag before it
    // is launched. Held tasks must keep their address: the item, orphans_ and the running task all
    // point to them.
    ThumbTask& task = thumbTasks_.hold({});
    if (stopping_) task.cancel.store(true);
    item.thumbTask = &task;
    task.result = launcher_.thumb([entry, allowBlender, link = BrowserTaskLink{&task.cancel, &turn_}] {
        return makeThumbnail(entry, allowBlender, link);
    });
}

void AssetBrowserPanel::viewSelected() {
    // Only one view loads at a time, and selected_ is -1 after each finished scan.
    if (selected_ < 0 || static_cast<std::size_t>(selected_) >= items_.size() || viewPending_) return;
    const twk::FileEntry entry = items_[static_cast<std::size_t>(selected_)]->entry;
    viewPending_ = true;
    viewTaskName_ = entry.name;
    viewTask_.hold(launcher_.view(
        [entry, link = BrowserTaskLink{viewTask_.flag(), &turn_}] { return loadAssetView(entry, link); }));
    if (stopping_) viewTask_.cancel();
}

void AssetBrowserPanel::dropItems() {
    // Stopping comes first: once the items are cleared, their task pointers would be lost and
    // nothing would take the results.
    for (const std::unique_ptr<Item>& item : items_) stopThumb(*item);
    items_.clear();
}

void AssetBrowserPanel::pollScan() {
    if (!scanning_ || !scanTask_.ended()) return;
    ScanResult result = scanTask_.take();
    scanning_ = false;
    // The old grid goes even when the scan failed, and selected_ is an index into it, so both are
    // reset before the error is looked at.
    dropItems();
    selected_ = -1;
    truncated_ = result.truncated;
    if (!result.error.empty()) {
        status_ = result.error;
        return;
    }
    items_.reserve(result.entries.size());
    for (twk::FileEntry& entry : result.entries) {
        auto item = std::make_unique<Item>();
        // These two categories get a state other than kLoading, so pollThumbs passes over them
        // unless requestThumb is called for the item.
        if (entry.category == twk::FileCategory::blenderModel) {
            item->thumbState = kNeedsBlender;
            item->message = "needs Blender";
        } else if (entry.category == twk::FileCategory::noPreview) {
            item->thumbState = kNoPreview;
            item->message = "No preview for this type";
        }
        // The move comes after the category checks, which still read the entry.
        item->entry = std::move(entry);
        items_.push_back(std::move(item));
    }
    status_ = std::to_string(items_.size()) + " files";
    if (truncated_) status_ += " (list limited to " + std::to_string(kScanLimit) + ")";
}

// Takes finished thumbnails in item order, up to kTexturesPerFrame textures a call, then may
// restart one waiting item and finally clears ended orphans. Failed and waiting results do not
// count towards the texture limit.
void AssetBrowserPanel::pollThumbs() {
    int handed = 0;
    bool trying = false; // an item started again for the turn has not been taken yet
    Item* waiting = nullptr;
    for (const std::unique_ptr<Item>& owned : items_) {
        Item& item = *owned;
        if (item.waitingTurn && waiting == nullptr) waiting = &item;
        if (item.thumbState != kLoading || item.waitingTurn) continue;
        trying = trying || item.triesTurn;
        // What the frame cannot hand over stays with its task until a later frame.
        if (handed == kTexturesPerFrame || item.thumbTask == nullptr || !item.thumbTask->ended()) continue;
        Result result = thumbTasks_.take(*item.thumbTask);
        item.thumbTask = nullptr;
        item.triesTurn = false;
        // The task ended without a picture because the turn was taken. The item keeps kLoading
        // with waitingTurn set, which frees its slot for another item.
        if (result.waitsForTurn) {
            item.waitingTurn = true;
            if (waiting == nullptr) waiting = &item;
            continue;
        }
        if (!result.message.empty() || !hasPixels(result.image)) {
            item.thumbState = kNoPreview;
            item.message = result.message.empty() ? "no preview" : std::move(result.message);
            continue;
        }
        item.stats = result.stats;
        item.imageWidth = result.imageWidth;
        item.imageHeight = result.imageHeight;
        item.thumbnail = hooks_.makeTexture ? hooks_.makeTexture(result.image) : BrowserTexture{};
        item.thumbState = item.thumbnail.id != 0 ? kReady : kNoPreview;
        ++handed;
    }
    // The first waiting item tries again once the turn and one of the three are free,
    // one at a time: a big read that is under way keeps the others waiting.
    if (waiting != nullptr && !trying && !stopping_ && !turn_.bigReadRunning() && loadingCount() < kMaxLoadingThumbs) {
        requestThumb(*waiting, false);
        // Set after requestThumb, which clears the flag. It keeps trying true in later calls until
        // this result is taken, so no second waiting item starts meanwhile.
        waiting->triesTurn = true;
    }
    // What dropped items still make is thrown away once it is there.
    for (std::size_t i = 0; i < orphans_.size();) {
        if (orphans_[i]->ended()) {
            thumbTasks_.take(*orphans_[i]);
            // Erasing moves the next orphan to index i, so i advances only when nothing was
            // erased.
            orphans_.erase(orphans_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

void AssetBrowserPanel::pollView() {
    if (!viewPending_ || !viewTask_.ended()) return;
    ViewResult result = viewTask_.take();
    if (result.name.empty()) result.name = viewTaskName_; // a task that failed to start or threw
    // Cleared before the error return, so that another view can be requested after a failure.
    viewPending_ = false;
    if (!result.error.empty()) {
        status_ = "Could not open " + result.name + ": " + result.error;
        if (hooks_.log) hooks_.log(status_);
        return;
    }
    if (result.isImage) {
        // Without a hook or with pixels that do not fit the size, the texture is empty, its id is
        // 0 and the view is hidden.
        viewTexture_ =
            hooks_.makeTexture && hasPixels(result.image) ? hooks_.makeTexture(result.image) : BrowserTexture{};
        showView_ = viewTexture_.id != 0;
        viewName_ = result.name;
    } else if (hooks_.showMeshes) {
        hooks_.showMeshes(std::move(result.meshes), result.name);
    }
}

} // namespace twkui
