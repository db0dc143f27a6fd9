#pragma once
// The "Asset Browser" tab: a folder of models and images as a grid of thumbnails
// made in the background, a details line for the selected file and its actions
// (view it, preview it through Blender, add it to the library, show its folder in
// the file manager), and a large view of images.
//
// No file is read on the UI thread: the folder scan, each thumbnail and the large
// view are tasks on threads of their own over copies of what they need, started
// through a Launcher and polled with a zero wait in draw(). At most three
// automatic thumbnails run at once, only for cells in view; a thumbnail whose big
// read finds the turn taken ends at once and waits for it without a task, holding
// none of the three, so small files go on past it. Everything outside the
// panel reaches it through Hooks. The panel's operations without a window are in
// AssetBrowserModel.cpp, the task bodies in AssetBrowserTasks.cpp, the window in
// AssetBrowserPanel.cpp. UI thread only.

#include "Application/Widgets/TaskState.h"
#include "core/Mesh.h"
#include "io/FileKinds.h"
#include "io/MeshPreview.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct ImDrawListSplitter;

namespace twkui {

// A texture a panel can draw: a GL texture name, drawn as (ImTextureID)(uintptr_t)id.
// `resource` keeps it alive; the maker's deleter frees it when the last copy goes.
// Copies share it; an empty value has id 0 and no resource.
struct BrowserTexture {
    std::uint64_t id = 0;
    std::shared_ptr<void> resource;
};

// The turn of the big reads, which a panel's tasks share: model reads of files over
// 16 MiB and decodes of pictures whose header declares over 16 Mpx. Those run one at
// a time, so that a folder of heavy models costs about one bounded read of memory,
// not one per task. A read that waits for the turn ends once its own task's stop
// request is set: whoever sets one calls wake() after it. Any thread.
class BrowserReadTurn {
public:
    static constexpr std::uint64_t kBigReadBytes = std::uint64_t{16} << 20;
    static constexpr std::uint64_t kBigPicturePixels = 16000000;

    // Waits for the turn: true once it is this caller's (end it with endBigRead),
    // false when `stop` (may be null) was set first.
    bool beginBigRead(const std::atomic<bool>* stop = nullptr);
    // The turn without waiting: false when another holds it or `stop` is set.
    bool tryBeginBigRead(const std::atomic<bool>* stop = nullptr);
    void endBigRead();
    // Wakes every read that waits for the turn, to look at its stop request again.
    void wake();
    // True while someone holds the turn.
    bool bigReadRunning() const;
    // The most big reads that ever ran at once (tests).
    int mostBigReads() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    int running_ = 0;
    int most_ = 0;
};

// What a task body gets from its panel: its own stop request and the shared turn.
// Either may be null: no stop, no turns.
struct BrowserTaskLink {
    const std::atomic<bool>* stop = nullptr;
    BrowserReadTurn* turn = nullptr;
    bool stopped() const { return stop != nullptr && stop->load(); }
};

class AssetBrowserPanel {
public:
    // Limits of the tasks.
    static constexpr std::size_t kScanLimit = 5000;
    static constexpr std::int32_t kThumbEdge = 160;
    static constexpr std::int32_t kViewEdge = 768;
    static constexpr std::int32_t kBlenderTimeoutSeconds = 120;
    static constexpr int kMaxLoadingThumbs = 3;
    static constexpr int kTexturesPerFrame = 2; // finished thumbnails handed to makeTexture in one frame

    // What the shell binds; each may be empty, and an empty one is skipped.
    struct Hooks {
        std::function<BrowserTexture(const twk::Image&)> makeTexture;               // a picture arrived
        std::function<void(std::vector<twk::Mesh>, const std::string&)> showMeshes; // a model's view arrived
        std::function<void(const twk::FileEntry&)> addToLibrary;                    // "Add to library"
        std::function<void(const std::string&)> log;                                // a view failed
        std::function<void(const std::string&, std::function<void(const std::string&)>)> chooseFolder; // "..."
        std::function<void()> beforeWindow; // before the window is begun
        std::function<void()> afterWindow;  // right after it is begun, also when collapsed
    };

    // The thumbnail task's record.
    struct Result {
        twk::Image image;            // at most 160 pixels a side
        twk::MeshSummary stats;      // of a model
        std::int32_t imageWidth = 0; // stored size of an image file
        std::int32_t imageHeight = 0;
        std::string message;       // why there is none; empty on success
        bool waitsForTurn = false; // its big read found the turn taken and did not begin
    };

    // The folder scan's record.
    struct ScanResult {
        std::vector<twk::FileEntry> entries; // at most kScanLimit
        bool truncated = false;
        std::string error;
    };

    // The large view's record.
    struct ViewResult {
        std::vector<twk::Mesh> meshes;
        twk::Image image; // at most 768 pixels a side
        bool isImage = false;
        std::string error;
        std::string name; // the file's name
    };

    // thumbState values.
    static constexpr std::int32_t kNone = 0;
    static constexpr std::int32_t kLoading = 1;
    static constexpr std::int32_t kReady = 2;
    static constexpr std::int32_t kNoPreview = 3;
    static constexpr std::int32_t kNeedsBlender = 4;

    // One listed file.
    struct Item {
        twk::FileEntry entry;
        std::int32_t thumbState = kNone;
        BrowserTexture thumbnail;
        twk::MeshSummary stats;
        std::int32_t imageWidth = 0;
        std::int32_t imageHeight = 0;
        std::string message;                           // shown for state 4; the reason for state 3
        TaskGroup<Result>::Entry* thumbTask = nullptr; // the running thumbnail task
        // State 1 without a task: its big read waits for the turn and is started again
        // once the turn is free and one of the three is.
        bool waitingTurn = false;
        bool triesTurn = false; // started again for the turn, its record not taken yet
    };

    // How tasks start: each takes the task's body and returns its pending result.
    struct Launcher {
        std::function<std::future<ScanResult>(std::function<ScanResult()>)> scan;
        std::function<std::future<Result>(std::function<Result()>)> thumb;
        std::function<std::future<ViewResult>(std::function<ViewResult()>)> view;
    };
    // twkui::startTask: every task on a thread of its own; a start without a thread or
    // a body that throws gives "exception: " + what as the record's message or error.
    static Launcher asyncLauncher();

    explicit AssetBrowserPanel(Hooks hooks, Launcher launcher = asyncLauncher());
    // Cancels every task first (a Blender conversion ends through the worker runner's
    // cancel, the scan, a decode or a read at its next step, a read waiting for its turn
    // at once), then waits for the scan, the large view, every item's untaken thumbnail
    // and the thumbnails of items that rescans dropped.
    ~AssetBrowserPanel();
    AssetBrowserPanel(const AssetBrowserPanel&) = delete;
    AssetBrowserPanel& operator=(const AssetBrowserPanel&) = delete;

    // ---- Frame ----

    // Draws the tab once a frame; `open` (may be null) is the tab's visibility flag,
    // cleared by its close button. Results are taken only while the window shows.
    void draw(bool* open);

    // ---- Operations ----

    // Puts `folder` into the folder field, whole, and with `scan` starts a scan.
    void setFolder(const std::string& folder, bool scan);
    // Starts the scan of the folder field unless one runs; clears the status.
    void startScan();
    // Puts `item` in state 1 and starts its thumbnail; `allowBlender` lets fbx and
    // .blend be converted.
    void requestThumb(Item& item, bool allowBlender);
    // Starts the large view of the selected item unless none is selected or one runs.
    void viewSelected();
    // Takes a finished scan: replaces the items and clears the selection.
    void pollScan();
    // Takes finished thumbnails in list order, and drops finished ones of dropped items;
    // hands at most kTexturesPerFrame pictures to makeTexture (the rest wait for the next
    // frames); starts the first item waiting for the turn again once the turn and a
    // slot are free.
    void pollThumbs();
    // Takes a finished large view: an image opens the large-view window, a model
    // goes to showMeshes, a failure to the status line and log.
    void pollView();
    // Selects the item at `index` (-1 or an index outside the list: none).
    void select(std::int32_t index) { selected_ = index; }
    // Tells every running task to stop (the program is quitting); the destructor
    // waits for them. Tasks started later stop at once.
    void cancelTasks() { tasks_.cancel(); }
    // The panel's tasks, for the shell's busy probe and shutdown.
    TaskOwner& tasks() { return tasks_; }
    // The turn its tasks share (tests hold it through this).
    BrowserReadTurn& readTurn() { return turn_; }

    // ---- State ----

    const std::string& folder() const { return folder_; }
    const char* search() const { return search_; }
    void setSearch(const std::string& text);
    std::int32_t kindFilter() const { return kindFilter_; }
    bool includeSubfolders() const { return includeSubfolders_; }
    float cellSize() const { return cellSize_; }
    const std::vector<std::unique_ptr<Item>>& items() const { return items_; }
    std::int32_t selected() const { return selected_; }
    bool scanning() const { return scanning_; }
    bool truncated() const { return truncated_; }
    const std::string& status() const { return status_; }
    bool viewPending() const { return viewPending_; }
    const BrowserTexture& viewTexture() const { return viewTexture_; }
    bool showView() const { return showView_; }
    const std::string& viewName() const { return viewName_; }
    // Items in state 1 with a task: those that hold one of the three.
    int loadingCount() const;
    // Items in state 1 that wait for the turn without a task.
    int waitingCount() const;
    // Thumbnail tasks of dropped items that have not finished yet.
    std::size_t orphanCount() const { return orphans_.size(); }
    // True while a scan, a large view or a thumbnail (of a listed or a dropped
    // item) runs or its result has not been taken yet, or an item waits for the turn.
    bool tasksPending() const;

private:
    using ThumbTask = TaskGroup<Result>::Entry;

    Hooks hooks_;
    Launcher launcher_;
    std::string folder_;
    char search_[64] = {};
    bool includeSubfolders_ = true;
    std::int32_t kindFilter_ = 0;
    float cellSize_ = 140.0f;
    std::vector<std::unique_ptr<Item>> items_;
    std::int32_t selected_ = -1;
    bool scanning_ = false;
    bool truncated_ = false;
    std::string status_;
    bool viewPending_ = false;
    std::string viewTaskName_; // the name a failed launch or a thrown view reports
    BrowserTexture viewTexture_;
    bool showView_ = false;
    std::string viewName_;
    // Running thumbnails of items a rescan dropped, told to stop: dropping a running
    // task's result would wait for it on the UI thread.
    std::vector<ThumbTask*> orphans_;
    // The chosen-folder callback may outlive the panel; it checks this first.
    std::shared_ptr<AssetBrowserPanel*> self_;
    // Set by the window's teardown or the quit: tasks started later stop at once.
    bool stopping_ = false;
    BrowserReadTurn turn_;

    // What draw() records for the test aids: each drawn cell's rect.
    struct CellRect {
        float x = 0, y = 0, w = 0, h = 0;
        bool drawn = false;
    };
    std::vector<CellRect> cellRects_;

    void dropItems();
    void stopThumb(Item& item);
    void drawControls();
    void drawGrid();
    void drawCell(std::int32_t index, float rowHeight, int& loading, ImDrawListSplitter& layers);
    void drawDetails();
    void drawLargeView();
    void publishState() const;
    void beginStopping();

    // What the owner sees of the items that wait for the turn without a task: they
    // keep the window busy, and nothing runs to stop or wait for.
    struct Waiting final : TaskSlot {
        Waiting(TaskOwner& owner, AssetBrowserPanel& panel) : TaskSlot(owner), panel(panel) {}
        bool held() const override { return panel.waitingCount() > 0; }
        void cancel() override {}
        void wait() override {}
        AssetBrowserPanel& panel;
    };
    // Each task has its own stop request; the owner's cancel sets them all, then
    // wakes the reads that wait for the turn.
    TaskOwner tasks_{"Asset Browser", {[this] { beginStopping(); }, {}}};
    Task<ScanResult> scanTask_{tasks_};
    Task<ViewResult> viewTask_{tasks_};
    TaskGroup<Result> thumbTasks_{tasks_};
    Waiting waiting_{tasks_, *this};
};

// ---- Task bodies ----
// Each works on copies, touches no panel and never throws: a thrown error becomes
// the record's message or error. Safe on untrusted files (bounded readers only).
// `task` is what the panel gives the one task: a set stop request ends the body at
// its next step with "cancelled", and with a turn big reads (models over 16 MiB,
// pictures over 16 Mpx) take it: the large view and a read after a Blender
// conversion wait for it, a thumbnail does not (waitsForTurn).

// Lists the known files of `folder` (with sub-folders when asked), at most 5000,
// sorted by name; "not a folder: " + folder when it is not one.
AssetBrowserPanel::ScanResult scanAssetFolder(const std::filesystem::path& folder, bool includeSubfolders,
                                              const std::atomic<bool>* stop = nullptr);

// A 160 x 160 thumbnail: images decoded (with their stored size), models read and
// drawn (with their counts and extent), fbx and .blend converted first only with
// `allowBlender`. Anything else: "no preview". A big read of a picture or a native
// model whose turn another holds does not begin: waitsForTurn, no message.
AssetBrowserPanel::Result makeThumbnail(const twk::FileEntry& entry, bool allowBlender, BrowserTaskLink task = {});

// The large view: an image decoded at 768 x 768, or a model's meshes (fbx and .blend
// through Blender); category 3 fails with "no preview for this file type".
AssetBrowserPanel::ViewResult loadAssetView(const twk::FileEntry& entry, BrowserTaskLink task = {});

// Reads a model for a preview: category 0 by its native reader; category 1 converted
// by Blender into "preview.glb" in a new private temporary folder "twk_preview_XXXXXX"
// (removed on every way out, also when a signal ends the program), started with
// --background --factory-startup --disable-autoexec so that a file's scripts never
// run, with a 120 s time-out. False with `message`: the reader's or the conversion's
// text, "Blender could not read the file", TempDir's "cannot create a temporary folder
// in ...", or for any other category "no preview for this file type". With
// `waitsForTurn` a category 0 read over 16 MiB whose turn another holds does not wait:
// false with it set and no message.
bool loadModelPreview(const twk::FileEntry& entry, std::vector<twk::Mesh>& meshes, std::string& message,
                      BrowserTaskLink task = {}, bool* waitsForTurn = nullptr);

} // namespace twkui
