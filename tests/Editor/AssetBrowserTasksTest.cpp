// The asset browser's tasks: how the panel starts and takes them (on a launcher
// whose tasks end when the test says), and the task bodies on real files, the
// fake Blender included.

#include "Application/Widgets/TaskState.h"
#include "Editor/AssetBrowserPanel.h"
#include "tests/Editor/AssetBrowserWindow.h"
#include "tests/Editor/EndSignalChild.h"
#include "tests/support/HugePictures.h"
#include "tests/support/Processes.h"
#include "tests/support/SparseGlb.h"
#include "tests/support/Wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

namespace {

namespace fs = std::filesystem;
using Panel = twkui::AssetBrowserPanel;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using twk::test::BrowserHome;
using twk::test::HookLog;
using twk::test::itemIndex;
using twk::test::lines;
using twk::test::ManualLauncher;
using twk::test::readFile;
using twk::test::ScopedEnv;
using twk::test::waitUntil;
using twk::test::writeFile;

const std::string kFakeBlender = std::string(TWK_SOURCE_DIR) + "/tests/fakes/blender.sh";
const char* const kNoBlender = "Blender not found (install it or set TWK_BLENDER); it is needed for .fbx and .blend";

// `count` empty files named p0.png, p1.png, ...
fs::path emptyPngs(const BrowserHome& home, const std::string& name, int count) {
    const fs::path dir = home.makeDir(name);
    for (int i = 0; i < count; ++i) writeFile(dir / ("p" + std::to_string(i) + ".png"), "");
    return dir;
}

// A thumbnail record with a `width` x `width` picture.
Panel::Result picture(std::int32_t width) {
    Panel::Result r;
    r.image.width = width;
    r.image.height = width;
    r.image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(width) * 4, 200);
    return r;
}

std::vector<fs::path> previewFolders(const fs::path& tmp) {
    std::vector<fs::path> found;
    for (const fs::directory_entry& e : fs::directory_iterator(tmp))
        if (e.path().filename().string().rfind("twk_preview_", 0) == 0) found.push_back(e.path());
    return found;
}

class AssetBrowserTasks : public twk::test::AssetBrowserWindow {
protected:
    // The panel scanned `folder` with the scan's real body, without a frame.
    void scanNow(const fs::path& folder) {
        const std::size_t before = tasks.scans.started();
        panel->setFolder(folder.string(), true);
        ASSERT_EQ(tasks.scans.started(), before + 1);
        tasks.scans.run(before);
        panel->pollScan();
        ASSERT_FALSE(panel->scanning());
    }
    Panel::Item& item(const std::string& name) {
        const std::int32_t i = itemIndex(*panel, name);
        EXPECT_GE(i, 0) << name;
        return *panel->items().at(static_cast<std::size_t>(std::max(i, 0)));
    }
    std::vector<std::int32_t> states() const {
        std::vector<std::int32_t> out;
        for (const auto& i : panel->items()) out.push_back(i->thumbState);
        return out;
    }
};

// ---- Scheduling ----

TEST_F(AssetBrowserTasks, AtMostThreeThumbnailsLoadAndEachTakenOneLetsOneMoreStart) {
    makePanel();
    scan(emptyPngs(home, "ten", 10));
    EXPECT_THAT(states(), ElementsAre(1, 1, 1, 0, 0, 0, 0, 0, 0, 0)) << "the first frame starts three";
    EXPECT_EQ(tasks.thumbs.started(), 3u);
    frame(draw);
    EXPECT_EQ(tasks.thumbs.started(), 3u) << "none finished, none more";

    tasks.thumbs.answer(1, picture(8));
    frame(draw);
    EXPECT_THAT(states(), ElementsAre(1, 2, 1, 1, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(tasks.thumbs.started(), 4u);
    frame(draw);
    EXPECT_EQ(tasks.thumbs.started(), 4u);
}

TEST_F(AssetBrowserTasks, PreviewWithBlenderStartsBeyondTheThreeWithBlenderAllowed) {
    ScopedEnv noBlender("TWK_BLENDER", nullptr);
    ScopedEnv path("PATH", "/nonexistent");
    const fs::path dir = emptyPngs(home, "four", 4);
    writeFile(dir / "x.fbx", "fbx");
    makePanel();
    scan(dir);
    EXPECT_EQ(panel->loadingCount(), 3);
    panel->select(itemIndex(*panel, "x.fbx"));
    frame(draw);
    clickItem("Asset Browser/Preview with Blender", draw);
    EXPECT_EQ(panel->loadingCount(), 4);
    EXPECT_EQ(item("x.fbx").thumbState, Panel::kLoading);
    ASSERT_EQ(tasks.thumbs.started(), 4u);
    // Only a conversion that was allowed looks for Blender.
    tasks.thumbs.run(3);
    panel->pollThumbs();
    EXPECT_EQ(item("x.fbx").thumbState, Panel::kNoPreview);
    EXPECT_EQ(item("x.fbx").message, kNoBlender);
}

// ---- Taking thumbnails ----

TEST_F(AssetBrowserTasks, PollThumbsTurnsEachRecordIntoItsState) {
    const fs::path dir = emptyPngs(home, "one", 1);
    Panel::Result failed;
    failed.message = "cannot decode this image";
    Panel::Result good = picture(16);
    good.stats.triangleCount = 7;
    good.imageWidth = 4000;
    good.imageHeight = 3000;
    Panel::Result lying = picture(16);
    lying.image.pixels.resize(10);
    struct Case {
        const char* what;
        Panel::Result result;
        bool hook, zeroIds;
        std::int32_t state;
        std::string message;
        std::size_t textures; // makeTexture calls
    };
    const Case cases[] = {
        {"a message", failed, true, false, Panel::kNoPreview, "cannot decode this image", 0},
        {"an empty picture", Panel::Result{}, true, false, Panel::kNoPreview, "no preview", 0},
        {"pixels that do not fill the size", lying, true, false, Panel::kNoPreview, "no preview", 0},
        {"a texture with id 0", good, true, true, Panel::kNoPreview, "", 1},
        {"no makeTexture hook", good, false, false, Panel::kNoPreview, "", 0},
        {"a good picture", good, true, false, Panel::kReady, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ManualLauncher launcher;
        HookLog log;
        log.zeroIds = c.zeroIds;
        Panel::Hooks hooks = log.hooks();
        if (!c.hook) hooks.makeTexture = nullptr;
        Panel p(std::move(hooks), launcher.launcher());
        p.setFolder(dir.string(), true);
        launcher.scans.run(0);
        p.pollScan();
        Panel::Item& it = *p.items().at(0);
        p.requestThumb(it, false);
        launcher.thumbs.answer(0, c.result);
        p.pollThumbs();
        EXPECT_EQ(it.thumbState, c.state);
        EXPECT_EQ(it.message, c.message);
        EXPECT_EQ(log.made.size(), c.textures);
        if (c.state == Panel::kReady) {
            EXPECT_EQ(it.thumbnail.id, 1u);
            EXPECT_EQ(it.stats.triangleCount, 7u);
            EXPECT_EQ(it.imageWidth, 4000);
            EXPECT_EQ(it.imageHeight, 3000);
        }
    }
}

// A frame hands at most two pictures to makeTexture; what it leaves waits with its task.
TEST_F(AssetBrowserTasks, ResultsAreTakenInListOrderAtMostTwoPicturesAFrame) {
    makePanel();
    scanNow(emptyPngs(home, "four", 4));
    for (int i = 0; i < 4; ++i) panel->requestThumb(*panel->items()[static_cast<std::size_t>(i)], false);
    Panel::Result failed;
    failed.message = "disk on fire";
    tasks.thumbs.answer(2, picture(30));
    tasks.thumbs.answer(0, picture(10));
    tasks.thumbs.answer(3, failed);
    tasks.thumbs.answer(1, picture(20));
    panel->pollThumbs();
    EXPECT_THAT(hookLog.made, ElementsAre(10, 20));
    EXPECT_THAT(states(), ElementsAre(2, 2, 1, 1));
    panel->pollThumbs();
    EXPECT_THAT(hookLog.made, ElementsAre(10, 20, 30));
    EXPECT_THAT(states(), ElementsAre(2, 2, 2, 3));
    EXPECT_EQ(panel->items()[3]->message, "disk on fire");
}

// A start that finds no thread and a body that throws (say for want of memory) end
// the task with "exception: " + what where the window shows its failures; the
// program goes on and the next start works.
TEST_F(AssetBrowserTasks, AStartWithoutAThreadOrABodyThatThrowsShowsItsTextAndTheNextStartWorks) {
    const fs::path dir = home.makeDir("faults");
    twk::test::writePng(dir / "a.png", 8, 8);
    makePanel(Panel::asyncLauncher());
    const std::string noThread = "exception: no thread for the task: Resource temporarily unavailable";
    const auto scanned = [&] {
        return waitUntil([&] {
            frame(draw);
            return !panel->scanning();
        });
    };
    const auto thumbTaken = [&] {
        return waitUntil([&] {
            frame(draw);
            return panel->loadingCount() == 0;
        });
    };
    const auto viewTaken = [&] {
        return waitUntil([&] {
            frame(draw);
            return !panel->viewPending();
        });
    };
    const auto shown = [&](const std::string& text) {
        const std::vector<std::string> t = texts("Asset Browser");
        return std::find(t.begin(), t.end(), text) != t.end();
    };

    twkui::detail::failTaskStarts(1);
    panel->setFolder(dir.string(), true);
    ASSERT_TRUE(scanned());
    EXPECT_EQ(panel->status(), noThread);
    EXPECT_TRUE(panel->items().empty());
    EXPECT_TRUE(shown(noThread));
    panel->startScan();
    ASSERT_TRUE(scanned());
    ASSERT_EQ(panel->items().size(), 1u) << panel->status();
    Panel::Item& a = *panel->items()[0];

    // The first frame asked for the thumbnail already: ask again with each fault.
    ASSERT_TRUE(thumbTaken());
    for (const auto& [fault, text] :
         {std::pair<void (*)(int), std::string>{twkui::detail::throwInTaskBodies, "exception: std::bad_alloc"},
          {twkui::detail::failTaskStarts, noThread}}) {
        SCOPED_TRACE(text);
        fault(1);
        panel->requestThumb(a, false);
        ASSERT_TRUE(thumbTaken());
        EXPECT_EQ(a.thumbState, Panel::kNoPreview);
        EXPECT_EQ(a.message, text);
    }
    panel->requestThumb(a, false);
    ASSERT_TRUE(thumbTaken());
    EXPECT_EQ(a.thumbState, Panel::kReady);

    panel->select(0);
    for (const auto& [fault, text] :
         {std::pair<void (*)(int), std::string>{twkui::detail::throwInTaskBodies, "exception: std::bad_alloc"},
          {twkui::detail::failTaskStarts, noThread}}) {
        SCOPED_TRACE(text);
        fault(1);
        panel->viewSelected();
        ASSERT_TRUE(viewTaken());
        EXPECT_EQ(panel->status(), "Could not open a.png: " + text);
        EXPECT_EQ(hookLog.logs.back(), panel->status());
        EXPECT_TRUE(shown(panel->status()));
    }
    panel->viewSelected();
    ASSERT_TRUE(viewTaken());
    EXPECT_TRUE(panel->showView());
}

// ---- The scan ----

TEST_F(AssetBrowserTasks, ScanningDGivesItsFilesInNameOrderWithTheirStartStates) {
    const fs::path d = home.makeDir("D");
    twk::test::makeFolderD(d);
    makePanel();
    scanNow(d);
    std::vector<std::string> names;
    for (const auto& i : panel->items()) names.push_back(i->entry.name);
    EXPECT_THAT(names, ElementsAre("a.dae", "b.dae", "c.dae", "cube.obj", "p0.png", "p1.png", "p2.png", "p3.png",
                                   "p4.png", "p5.png", "p6.png", "p7.png", "p8.png", "p9.png", "photo.png", "x.fbx"));
    EXPECT_EQ(panel->status(), "16 files");
    EXPECT_FALSE(panel->truncated());
    EXPECT_EQ(item("x.fbx").thumbState, Panel::kNeedsBlender);
    EXPECT_EQ(item("x.fbx").message, "needs Blender");
    for (const char* dae : {"a.dae", "b.dae", "c.dae"}) {
        EXPECT_EQ(item(dae).thumbState, Panel::kNoPreview) << dae;
        EXPECT_EQ(item(dae).message, "No preview for this type") << dae;
    }
    EXPECT_EQ(item("cube.obj").thumbState, Panel::kNone);
    EXPECT_EQ(item("photo.png").thumbState, Panel::kNone);
    EXPECT_EQ(tasks.thumbs.started(), 0u) << "the scan starts no thumbnail";
    for (const auto& i : panel->items()) EXPECT_EQ(i->thumbTask, nullptr) << i->entry.name;

    // The grid starts thumbnails, never for x.fbx or the .dae files.
    for (int f = 0; f < 20 && tasks.thumbs.started() < 12; ++f) {
        frame(draw);
        for (std::size_t t = 0; t < tasks.thumbs.started(); ++t)
            if (!tasks.thumbs.tasks[t].done) tasks.thumbs.answer(t, picture(4));
    }
    frame(draw);
    EXPECT_EQ(tasks.thumbs.started(), 12u);
    EXPECT_EQ(item("x.fbx").thumbState, Panel::kNeedsBlender);
}

TEST_F(AssetBrowserTasks, AFolderBeyondTheLimitGives5000Items) {
    const fs::path dir = home.makeDir("many");
    for (int i = 0; i <= 5000; ++i) writeFile(dir / ("f" + std::to_string(i) + ".png"), "");
    makePanel();
    scanNow(dir);
    EXPECT_EQ(panel->items().size(), 5000u);
    EXPECT_TRUE(panel->truncated());
    EXPECT_EQ(panel->status(), "5000 files (list limited to 5000)");
}

TEST_F(AssetBrowserTasks, AMissingFolderGivesTheListingsError) {
    makePanel();
    scanNow(emptyPngs(home, "two", 2));
    ASSERT_EQ(panel->items().size(), 2u);
    const fs::path missing = home.root.path() / "missing";
    scanNow(missing);
    EXPECT_TRUE(panel->items().empty());
    EXPECT_EQ(panel->status(), "not a folder: " + missing.string());
}

TEST_F(AssetBrowserTasks, ARescanClearsTheSelectionAndASecondScanWaitsForTheFirst) {
    const fs::path dir = emptyPngs(home, "five", 5);
    makePanel();
    scanNow(dir);
    panel->select(3);
    panel->startScan();
    EXPECT_TRUE(panel->scanning());
    EXPECT_EQ(panel->status(), "") << "a scan clears the status";
    panel->startScan();
    panel->setFolder(dir.string(), true);
    EXPECT_EQ(tasks.scans.started(), 2u) << "no scan starts while one runs";
    EXPECT_EQ(panel->selected(), 3) << "the old list stays until the scan is taken";
    tasks.scans.run(1);
    panel->pollScan();
    EXPECT_EQ(panel->selected(), -1);
    EXPECT_EQ(panel->items().size(), 5u);
}

// ---- Task bodies on real files ----

TEST_F(AssetBrowserTasks, TaskBodiesReadImagesAndModels) {
    const fs::path d = home.makeDir("D");
    twk::test::makeFolderD(d);
    makePanel();
    scanNow(d);

    const Panel::Result photo = twkui::makeThumbnail(item("photo.png").entry, false);
    EXPECT_EQ(photo.message, "");
    EXPECT_EQ(photo.image.width, 160);
    EXPECT_EQ(photo.image.height, 160);
    EXPECT_EQ(photo.image.pixels.size(), 160u * 160u * 4u);
    EXPECT_EQ(photo.imageWidth, 4000);
    EXPECT_EQ(photo.imageHeight, 3000);
    const Panel::ViewResult large = twkui::loadAssetView(item("photo.png").entry);
    EXPECT_EQ(large.error, "");
    EXPECT_TRUE(large.isImage);
    EXPECT_EQ(large.image.width, 768);
    EXPECT_EQ(large.image.height, 768);
    EXPECT_EQ(large.name, "photo.png");

    const Panel::Result cube = twkui::makeThumbnail(item("cube.obj").entry, false);
    EXPECT_EQ(cube.message, "");
    EXPECT_EQ(cube.stats.triangleCount, 12u);
    EXPECT_FLOAT_EQ(cube.stats.size.x, 1.0f);
    EXPECT_FLOAT_EQ(cube.stats.size.y, 1.0f);
    EXPECT_FLOAT_EQ(cube.stats.size.z, 1.0f);
    EXPECT_EQ(cube.image.width, 160);
    EXPECT_EQ(cube.image.height, 160);

    EXPECT_EQ(twkui::makeThumbnail(item("a.dae").entry, false).message, "no preview");
    EXPECT_EQ(twkui::makeThumbnail(item("x.fbx").entry, false).message, "no preview") << "no Blender unless allowed";

    // A view of a file without previews fails into the status line and the log.
    panel->select(itemIndex(*panel, "a.dae"));
    panel->viewSelected();
    EXPECT_TRUE(panel->viewPending());
    panel->viewSelected();
    ASSERT_EQ(tasks.views.started(), 1u) << "no second view while one runs";
    tasks.views.run(0);
    panel->pollView();
    EXPECT_FALSE(panel->viewPending());
    EXPECT_EQ(panel->status(), "Could not open a.dae: no preview for this file type");
    EXPECT_THAT(hookLog.logs, ElementsAre("Could not open a.dae: no preview for this file type"));

    // An image's view opens the large view with its texture; a model goes to showMeshes.
    panel->select(itemIndex(*panel, "p3.png"));
    panel->viewSelected();
    tasks.views.run(1);
    panel->pollView();
    EXPECT_TRUE(panel->showView());
    EXPECT_EQ(panel->viewName(), "p3.png");
    EXPECT_NE(panel->viewTexture().id, 0u);
    EXPECT_THAT(hookLog.made, ElementsAre(768));
    panel->select(itemIndex(*panel, "cube.obj"));
    panel->viewSelected();
    tasks.views.run(2);
    panel->pollView();
    EXPECT_EQ(hookLog.shown, (std::vector<std::pair<std::size_t, std::string>>{{1, "cube.obj"}}));
    EXPECT_EQ(panel->viewName(), "p3.png") << "a model keeps the last image";
}

TEST_F(AssetBrowserTasks, AFifoOrADeviceLinkNamedLikeAPictureEndsAtOnceInState3) {
    const fs::path dir = home.makeDir("odd");
    writeFile(dir / "f.png", "");
    writeFile(dir / "z.png", "");
    makePanel(Panel::asyncLauncher());
    panel->setFolder(dir.string(), true);
    ASSERT_TRUE(waitUntil([&] {
        panel->pollScan();
        return !panel->scanning();
    }));
    ASSERT_EQ(panel->items().size(), 2u);
    // Swapped after the scan listed them as files.
    fs::remove(dir / "f.png");
    fs::remove(dir / "z.png");
    ASSERT_EQ(::mkfifo((dir / "f.png").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "z.png");
    for (const auto& i : panel->items()) panel->requestThumb(*i, false);
    ASSERT_TRUE(waitUntil([&] {
        panel->pollThumbs();
        return panel->loadingCount() == 0;
    })) << "a reader blocked on the FIFO or read /dev/zero";
    for (const auto& i : panel->items()) {
        EXPECT_EQ(i->thumbState, Panel::kNoPreview) << i->entry.name;
        EXPECT_EQ(i->message, "not a file") << i->entry.name;
    }
    panel.reset(); // the destructor waits for no task
}

// ---- Blender route, on the fake ----

struct FakeBlender {
    const fs::path dir;
    ScopedEnv blender{"TWK_BLENDER", kFakeBlender};
    ScopedEnv log{"TWK_FAKE_BLENDER_LOG", (dir / "argv.log").string()};
    ScopedEnv found{"TWK_FAKE_BLENDER_FOUND", (dir / "found.log").string()};
    ScopedEnv copy{"TWK_FAKE_BLENDER_COPY", (dir / "tri.glb").string()};
    ScopedEnv mode;
    FakeBlender(const fs::path& folder, const char* m) : dir(folder), mode("TWK_FAKE_BLENDER_MODE", m) {
        twk::test::writeOneTriangleGlb(dir / "tri.glb");
    }
    std::vector<std::string> argv() const { return lines(readFile(dir / "argv.log")); }
    std::vector<std::string> foundLines() const { return lines(readFile(dir / "found.log")); }
};

// The fake in "hang" mode: it writes its own pid and its child's to `pids` and waits.
struct HangingBlender : FakeBlender {
    const fs::path pids = dir / "pids";
    ScopedEnv pidsEnv{"TWK_FAKE_BLENDER_PIDS", pids.string()};
    explicit HangingBlender(const fs::path& folder) : FakeBlender(folder, "hang") {}
    bool running() const { return readFile(pids).find('\n') != std::string::npos; }
    // Neither of its processes is left, nor a preview folder in `tmp`.
    void expectGone(const fs::path& tmp) const {
        EXPECT_TRUE(previewFolders(tmp).empty());
        std::istringstream in(readFile(pids));
        pid_t blender = 0, child = 0;
        in >> blender >> child;
        ASSERT_GT(blender, 0);
        ASSERT_GT(child, 0);
        EXPECT_TRUE(twk::test::processGone(blender));
        EXPECT_TRUE(twk::test::processGone(child));
    }
};

TEST_F(AssetBrowserTasks, AnFbxPreviewRunsBlenderSafelyInAPrivateFolderThatIsRemovedAfterwards) {
    const fs::path d = home.makeDir("D");
    writeFile(d / "x.fbx", "fbx");
    const FakeBlender fake(home.makeDir("fake"), "write");
    makePanel();
    scanNow(d);
    Panel::Item& x = item("x.fbx");
    panel->requestThumb(x, true);
    tasks.thumbs.run(0);
    panel->pollThumbs();
    EXPECT_EQ(x.thumbState, Panel::kReady);
    EXPECT_EQ(x.stats.triangleCount, 1u);

    const std::vector<std::string> argv = fake.argv();
    ASSERT_GE(argv.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(argv.begin(), argv.begin() + 3),
                ElementsAre("--background", "--factory-startup", "--disable-autoexec"));
    const auto dashes = std::find(argv.begin(), argv.end(), "--");
    ASSERT_NE(dashes, argv.end());
    const std::vector<std::string> after(dashes + 1, argv.end());
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0], "--in");
    EXPECT_EQ(after[1], (d / "x.fbx").string());
    EXPECT_EQ(after[2], "--out");
    const fs::path out(after[3]);
    EXPECT_EQ(out.filename(), "preview.glb");
    EXPECT_EQ(out.parent_path().parent_path(), home.tmp);
    const std::string folder = out.parent_path().filename().string();
    EXPECT_THAT(folder, StartsWith("twk_preview_"));
    EXPECT_EQ(folder.size(), std::string("twk_preview_").size() + 6);
    const std::vector<std::string> found = fake.foundLines();
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[4], "700") << "the folder is private";
    EXPECT_TRUE(previewFolders(home.tmp).empty());

    panel->select(itemIndex(*panel, "x.fbx"));
    panel->viewSelected();
    tasks.views.run(0);
    panel->pollView();
    EXPECT_EQ(panel->status(), "1 files") << "no failure";
    EXPECT_EQ(hookLog.shown, (std::vector<std::pair<std::size_t, std::string>>{{1, "x.fbx"}}));
    EXPECT_TRUE(previewFolders(home.tmp).empty());
}

TEST_F(AssetBrowserTasks, FailedBlenderPreviewsEndInState3AndLeaveNoFolder) {
    const fs::path d = home.makeDir("D");
    writeFile(d / "x.fbx", "fbx");
    const fs::path fakeDir = home.makeDir("fake");
    const fs::path plainFile = home.root.path() / "not-a-folder";
    writeFile(plainFile, "x");
    struct Case {
        const char* what;
        const char* mode; // null: no Blender at all
        bool tmpIsFile;
        std::string message; // whole, or the start with `prefix`
        bool prefix;
    };
    const Case cases[] = {
        {"a fake that writes nothing", "nothing", false, "Blender finished but wrote no output", false},
        {"no Blender", nullptr, false, kNoBlender, false},
        {"TMPDIR naming a file", "write", true, "cannot create a temporary folder in ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(fakeDir / "argv.log");
        std::optional<FakeBlender> fake;
        std::optional<ScopedEnv> noBlender, path, tmp;
        if (c.mode) {
            fake.emplace(fakeDir, c.mode);
        } else {
            noBlender.emplace("TWK_BLENDER", nullptr);
            path.emplace("PATH", "/nonexistent");
        }
        if (c.tmpIsFile) tmp.emplace("TMPDIR", plainFile.string());
        ManualLauncher launcher;
        Panel p(hookLog.hooks(), launcher.launcher());
        p.setFolder(d.string(), true);
        launcher.scans.run(0);
        p.pollScan();
        Panel::Item& x = *p.items().at(0);
        p.requestThumb(x, true);
        launcher.thumbs.run(0);
        p.pollThumbs();
        EXPECT_EQ(x.thumbState, Panel::kNoPreview);
        if (c.prefix) {
            EXPECT_THAT(x.message, StartsWith(c.message));
        } else {
            EXPECT_EQ(x.message, c.message);
        }
        EXPECT_TRUE(previewFolders(home.tmp).empty());
        if (c.tmpIsFile) {
            EXPECT_FALSE(fs::exists(fakeDir / "argv.log")) << "Blender was started";
        }
    }
}

// A signal that ends the program during a conversion (a closed terminal, say) ends
// Blender's tree and still removes the private folder with what Blender wrote.
TEST_F(AssetBrowserTasks, ASignalDuringABlenderPreviewLeavesNeitherFolderNorBlender) {
    const fs::path d = home.makeDir("D");
    writeFile(d / "x.fbx", "fbx");
    const HangingBlender fake(home.makeDir("fake"));
    const Panel::ScanResult scanned = twkui::scanAssetFolder(d, false);
    ASSERT_EQ(scanned.entries.size(), 1u);
    const twk::FileEntry entry = scanned.entries[0];
    EXPECT_TRUE(twk::test::endedBySignalDuring(
        SIGHUP,
        [&] {
            std::vector<twk::Mesh> meshes;
            std::string message;
            twkui::loadModelPreview(entry, meshes, message);
        },
        [&] { return fake.running(); }));
    fake.expectGone(home.tmp);
}

// ---- Cancel and turns ----

// A one-triangle glTF whose top-level extras are `values` zeros (with a string of
// `padding` bytes beside them): reading it costs in proportion to the values.
void writeHeavyGltf(const fs::path& path, std::size_t values, std::size_t padding = 0) {
    std::string json = R"({"asset":{"version":"2.0"},"extras":{"pad":")" + std::string(padding, 'x') + R"(","v":[)";
    json.reserve(json.size() + values * 2 + 600);
    for (std::size_t i = 0; i < values; ++i) json += i ? ",0" : "0";
    json += R"(]},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
            R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
            R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3",)"
            R"("min":[0,0,0],"max":[1,1,0]}],"bufferViews":[{"buffer":0,"byteLength":36}],)"
            R"("buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,)"
            R"(AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}]})";
    writeFile(path, json);
}

twk::FileEntry modelEntry(const fs::path& path) {
    twk::FileEntry e;
    e.path = path;
    e.name = path.filename().string();
    e.category = twk::FileCategory::nativeModel;
    e.size = fs::file_size(path);
    return e;
}

// Reads of models over 16 MiB take turns: while another holds the turn the large
// view waits for it and a thumbnail ends at once without reading (waitsForTurn);
// smaller ones never wait; a read that waits ends at once when its own task is
// stopped, and another task's waiting read goes on waiting.
TEST_F(AssetBrowserTasks, BigModelReadsTakeTurnsAndACancelledWaitEndsAtOnce) {
    const fs::path d = home.makeDir("turns");
    writeHeavyGltf(d / "big.gltf", 1, 17u << 20);
    writeHeavyGltf(d / "small.gltf", 1);
    twkui::BrowserReadTurn turn;
    const twkui::BrowserTaskLink link{nullptr, &turn};
    const auto view = [&turn](const fs::path& path, const std::atomic<bool>* stop = nullptr) {
        return std::async(std::launch::async, [&turn, stop, entry = modelEntry(path)] {
            return twkui::loadAssetView(entry, {stop, &turn});
        });
    };

    ASSERT_TRUE(turn.beginBigRead()); // the test holds the turn
    auto big = view(d / "big.gltf");
    const Panel::Result small = twkui::makeThumbnail(modelEntry(d / "small.gltf"), false, link);
    EXPECT_EQ(small.message, "");
    EXPECT_EQ(small.stats.triangleCount, 1u);
    const Panel::Result waits = twkui::makeThumbnail(modelEntry(d / "big.gltf"), false, link);
    EXPECT_TRUE(waits.waitsForTurn);
    EXPECT_EQ(waits.message, "");
    EXPECT_EQ(waits.stats.triangleCount, 0u) << "nothing read";
    EXPECT_NE(big.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "read out of its turn";
    turn.endBigRead();
    const Panel::ViewResult bigResult = big.get();
    EXPECT_EQ(bigResult.error, "");
    EXPECT_EQ(bigResult.meshes.size(), 1u);
    const Panel::Result made = twkui::makeThumbnail(modelEntry(d / "big.gltf"), false, link);
    EXPECT_FALSE(made.waitsForTurn);
    EXPECT_EQ(made.stats.triangleCount, 1u);
    EXPECT_EQ(turn.mostBigReads(), 1);
    EXPECT_FALSE(turn.bigReadRunning()) << "every turn was given back";

    // Two views wait for the turn; the first one's stop ends it alone.
    std::atomic<bool> stopFirst{false}, stopSecond{false};
    ASSERT_TRUE(turn.beginBigRead());
    auto first = view(d / "big.gltf", &stopFirst);
    auto second = view(d / "big.gltf", &stopSecond);
    stopFirst = true;
    turn.wake();
    EXPECT_EQ(first.get().error, "cancelled");
    EXPECT_NE(second.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "another task's stop ended it";
    turn.endBigRead();
    EXPECT_EQ(second.get().meshes.size(), 1u);
    EXPECT_FALSE(turn.beginBigRead(&stopFirst)) << "a stopped task gets no turn";
    EXPECT_FALSE(turn.tryBeginBigRead(&stopFirst));
    EXPECT_TRUE(turn.tryBeginBigRead(&stopSecond));
    turn.endBigRead();
}

// A 1-bit BMP of width x height: small on disk however large its picture.
void writeOneBitBmp(const fs::path& path, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t stride = (width + 31) / 32 * 4, data = stride * height, offset = 14 + 40 + 8;
    std::string b;
    const auto u16 = [&b](std::uint32_t v) {
        b += static_cast<char>(v & 255);
        b += static_cast<char>(v >> 8 & 255);
    };
    const auto u32 = [&u16](std::uint32_t v) {
        u16(v & 0xffff);
        u16(v >> 16);
    };
    b += "BM";
    for (std::uint32_t v : {offset + data, 0u, offset, 40u, width, height}) u32(v);
    u16(1);
    u16(1);
    for (std::uint32_t v : {0u, data, 2835u, 2835u, 2u, 0u, 0x00ff8040u, 0x00ffffffu}) u32(v);
    b.append(data, '\x55');
    writeFile(path, b);
}

// A picture whose header declares over 16 Mpx is decoded in the turn of the big reads:
// a thumbnail whose turn another holds ends at once without decoding (waitsForTurn),
// the large view waits for it.
TEST_F(AssetBrowserTasks, PicturesOver16MpxTakeTheTurnAndAThumbnailDoesNotWaitForIt) {
    const fs::path d = home.makeDir("pictures");
    writeOneBitBmp(d / "big.bmp", 4001, 4000);
    makePanel();
    scanNow(d);
    twkui::BrowserReadTurn turn;
    std::atomic<bool> stop{false};
    const twkui::BrowserTaskLink link{&stop, &turn};

    ASSERT_TRUE(turn.beginBigRead()); // the test holds the turn
    const Panel::Result waits = twkui::makeThumbnail(item("big.bmp").entry, false, link);
    EXPECT_TRUE(waits.waitsForTurn);
    EXPECT_EQ(waits.message, "");
    EXPECT_EQ(waits.image.width, 0) << "nothing decoded";
    EXPECT_EQ(waits.imageWidth, 4001);
    auto view = std::async(std::launch::async,
                           [link, entry = item("big.bmp").entry] { return twkui::loadAssetView(entry, link); });
    EXPECT_NE(view.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "decoded out of its turn";
    turn.endBigRead();
    const Panel::ViewResult shown = view.get();
    EXPECT_EQ(shown.error, "");
    EXPECT_EQ(shown.image.width, 768);
    const Panel::Result made = twkui::makeThumbnail(item("big.bmp").entry, false, link);
    EXPECT_FALSE(made.waitsForTurn);
    EXPECT_EQ(made.image.width, 160);
    EXPECT_EQ(turn.mostBigReads(), 1);
    EXPECT_FALSE(turn.bigReadRunning()) << "every turn was given back";

    ASSERT_TRUE(turn.beginBigRead());
    auto cancelled = std::async(std::launch::async,
                                [link, entry = item("big.bmp").entry] { return twkui::loadAssetView(entry, link); });
    stop = true;
    turn.wake();
    EXPECT_EQ(cancelled.get().error, "cancelled");
    turn.endBigRead();
    EXPECT_EQ(twkui::makeThumbnail(item("big.bmp").entry, false, link).message, "cancelled");
}

// Three glTF files over 16 MiB sort before ten small PNGs and take the three slots
// first. With the turn held elsewhere each ends at once and waits for it holding no
// slot, so every PNG's thumbnail shows meanwhile; once the turn is free they are
// started again one at a time.
TEST_F(AssetBrowserTasks, ThumbnailsWaitingForTheTurnHoldNoSlot) {
    const fs::path d = home.makeDir("mixed");
    for (int i = 0; i < 3; ++i) writeHeavyGltf(d / ("heavy" + std::to_string(i) + ".gltf"), 1, 17u << 20);
    for (int i = 0; i < 10; ++i) twk::test::writePng(d / ("p" + std::to_string(i) + ".png"), 8, 8);
    makePanel();
    twkui::BrowserReadTurn& turn = panel->readTurn();
    ASSERT_TRUE(turn.beginBigRead()); // the test holds the turn
    scan(d);
    // Each frame first runs the real body of every task started since the last.
    std::size_t ran = 0;
    const auto frames = [&](std::size_t made) {
        for (int f = 0; f < 40 && hookLog.made.size() < made; ++f) {
            for (; ran < tasks.thumbs.started(); ++ran) tasks.thumbs.run(ran);
            frame(draw);
        }
    };
    frames(10);
    EXPECT_EQ(hookLog.made.size(), 10u) << "every PNG's thumbnail shows";
    EXPECT_THAT(states(), ElementsAre(1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2));
    EXPECT_EQ(panel->waitingCount(), 3);
    EXPECT_EQ(panel->loadingCount(), 0);
    EXPECT_TRUE(panel->tasksPending()) << "the waiting ones count for the busy probe";
    frame(draw);
    EXPECT_EQ(tasks.thumbs.started(), ran) << "nothing starts while the turn is held";

    turn.endBigRead();
    frame(draw);
    EXPECT_EQ(tasks.thumbs.started(), ran + 1) << "one tries for the turn";
    frames(13);
    EXPECT_EQ(hookLog.made.size(), 13u);
    EXPECT_THAT(states(), ::testing::Each(Panel::kReady));
    EXPECT_EQ(tasks.thumbs.started(), 16u) << "each heavy one started twice";
    EXPECT_EQ(turn.mostBigReads(), 1);
    EXPECT_FALSE(panel->tasksPending());
}

// A task's stop request ends its running work: a read of a glTF of millions of values
// at its next few thousand values, a hanging Blender through the runner's cancel.
TEST_F(AssetBrowserTasks, TheStopRequestEndsARunningHeavyReadAndAHangingBlender) {
    const fs::path d = home.makeDir("heavy");
    writeHeavyGltf(d / "heavy.gltf", 15000000);
    {
        twkui::BrowserReadTurn turn;
        std::atomic<bool> stop{false};
        auto read = std::async(std::launch::async, [&, entry = modelEntry(d / "heavy.gltf")] {
            return twkui::makeThumbnail(entry, false, {&stop, &turn});
        });
        ASSERT_TRUE(waitUntil([&] { return turn.mostBigReads() == 1; })) << "the read never began";
        stop = true;
        EXPECT_EQ(read.get().message, "cancelled");
    }

    writeFile(d / "x.fbx", "fbx");
    const HangingBlender fake(home.makeDir("fake"));
    twk::FileEntry fbx = modelEntry(d / "x.fbx");
    fbx.category = twk::FileCategory::blenderModel;
    twkui::BrowserReadTurn turn;
    std::atomic<bool> stop{false};
    auto preview = std::async(std::launch::async, [&, fbx] { return twkui::makeThumbnail(fbx, true, {&stop, &turn}); });
    ASSERT_TRUE(waitUntil([&] { return fake.running(); }));
    stop = true;
    EXPECT_EQ(preview.get().message, "cancelled") << "not the conversion's time-out";
    fake.expectGone(home.tmp);
}

// What the program's quit calls first: the panel's cancelTasks ends a running preview
// through the flag ("cancelled"; the conversion's time-out says "timed out"), Blender's
// tree with it, and its private folder goes.
TEST_F(AssetBrowserTasks, CancelTasksEndsARunningBlenderPreview) {
    const fs::path d = home.makeDir("D");
    writeFile(d / "x.fbx", "fbx");
    const HangingBlender fake(home.makeDir("fake"));
    makePanel(Panel::asyncLauncher());
    panel->setFolder(d.string(), true);
    ASSERT_TRUE(waitUntil([&] {
        panel->pollScan();
        return !panel->scanning();
    }));
    Panel::Item& x = item("x.fbx");
    panel->requestThumb(x, true);
    ASSERT_TRUE(waitUntil([&] { return fake.running(); })) << "Blender never began";
    panel->cancelTasks();
    ASSERT_TRUE(waitUntil([&] {
        panel->pollThumbs();
        return x.thumbState != Panel::kLoading;
    }));
    EXPECT_EQ(x.thumbState, Panel::kNoPreview);
    EXPECT_EQ(x.message, "cancelled");
    fake.expectGone(home.tmp);
}

// A set stop request ends the folder walk too: a tree with few known files can take minutes.
TEST_F(AssetBrowserTasks, TheStopRequestEndsAFolderScan) {
    const fs::path dir = emptyPngs(home, "two", 2);
    std::atomic<bool> stop{false};
    EXPECT_EQ(twkui::scanAssetFolder(dir, true, &stop).entries.size(), 2u);
    stop = true;
    const Panel::ScanResult cancelled = twkui::scanAssetFolder(dir, true, &stop);
    EXPECT_TRUE(cancelled.entries.empty());
    EXPECT_EQ(cancelled.error, "cancelled");
}

// ---- Dropping running tasks ----

TEST_F(AssetBrowserTasks, ARescanNeverWaitsForARunningThumbnailButTheDestructorDoes) {
    // The thumbnail waits for the gate, which opens once the test has looked (or, when a
    // poll blocked on the task, after the hang ceiling: the test then fails on `finished`).
    std::promise<void> gate;
    const std::shared_future<void> opened = gate.get_future().share();
    const auto finished = std::make_shared<std::atomic<bool>>(false);
    Panel::Launcher launcher = Panel::asyncLauncher();
    launcher.thumb = [opened, finished](std::function<Panel::Result()> body) {
        return std::async(std::launch::async, [opened, finished, body] {
            opened.wait_for(twk::test::hangCeiling());
            Panel::Result r = body();
            *finished = true;
            return r;
        });
    };
    makePanel(std::move(launcher));
    const fs::path dir = emptyPngs(home, "three", 3);
    panel->setFolder(dir.string(), true);
    ASSERT_TRUE(waitUntil([&] {
        panel->pollScan();
        return !panel->scanning();
    }));
    panel->requestThumb(*panel->items()[0], false);
    panel->startScan();
    ASSERT_TRUE(waitUntil([&] {
        panel->pollScan();
        return !panel->scanning();
    }));
    EXPECT_FALSE(*finished) << "taking the rescan waited for the running thumbnail";
    EXPECT_EQ(panel->orphanCount(), 1u);
    EXPECT_EQ(panel->loadingCount(), 0) << "the new list starts afresh";
    panel->pollThumbs();
    EXPECT_EQ(panel->orphanCount(), 1u) << "a running orphan stays";
    gate.set_value();
    panel.reset();
    EXPECT_TRUE(*finished) << "the destructor returned before the task ended";
}

// Each task has its own stop request: a rescan stops the thumbnails of the items it
// drops, not the large view that runs meanwhile nor the new list's thumbnails; the
// quit's cancel stops every task, and one started after it stops at once.
TEST_F(AssetBrowserTasks, ARescanStopsTheDroppedThumbnailsAloneAndTheQuitStopsAll) {
    const fs::path dir = home.makeDir("four");
    for (int i = 0; i < 4; ++i) twk::test::writePng(dir / ("p" + std::to_string(i) + ".png"), 8, 8);
    makePanel();
    scan(dir);
    ASSERT_EQ(tasks.thumbs.started(), 3u);
    panel->select(3);
    panel->viewSelected();
    ASSERT_EQ(tasks.views.started(), 1u);
    panel->startScan();
    tasks.scans.run(1);
    frame(draw); // the rescan drops the three running thumbnails and starts three new ones
    ASSERT_EQ(tasks.thumbs.started(), 6u);
    const auto runThumb = [&](std::size_t i) {
        Panel::Result r = tasks.thumbs.tasks.at(i).body();
        const std::string message = r.message;
        tasks.thumbs.answer(i, std::move(r));
        return message;
    };
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(runThumb(i), "cancelled") << "dropped thumbnail " << i;
    for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(runThumb(i), "") << "new thumbnail " << i;
    Panel::ViewResult view = tasks.views.tasks.at(0).body();
    EXPECT_EQ(view.error, "") << "the rescan stopped the large view";
    tasks.views.answer(0, std::move(view));
    frame(draw);
    frame(draw); // two thumbnails a frame
    EXPECT_TRUE(panel->showView());
    EXPECT_THAT(states(), ElementsAre(2, 2, 2, 1));
    EXPECT_EQ(panel->orphanCount(), 0u);

    panel->select(3);
    panel->viewSelected();
    panel->cancelTasks();
    panel->requestThumb(*panel->items()[0], false);
    EXPECT_EQ(tasks.views.tasks.at(1).body().error, "cancelled");
    EXPECT_EQ(tasks.thumbs.tasks.at(6).body().message, "cancelled") << "the running one";
    EXPECT_EQ(tasks.thumbs.tasks.at(7).body().message, "cancelled") << "one started after the quit's cancel";
}

// ---- What a thumbnail may cost ----

twk::FileEntry imageEntry(const fs::path& path) {
    twk::FileEntry e = modelEntry(path);
    e.category = twk::FileCategory::image;
    return e;
}

// Small files that declare a 24,609 x 13,184 picture, each made a thumbnail in a child of
// its own whose CPU time and peak memory say what it cost; then six copies of the 202-byte
// progressive JPEG, six cells of one folder, all at once in one child: each is refused, or
// waits for the turn of big pictures that another holds.
TEST(AssetBrowserThumbnails, SmallFilesThatDeclareHugePicturesCostLittle) {
    twk::test::ScratchDir dir;
    const char* const budget = "too large to decode for its file size";
    std::vector<std::pair<std::string, std::string>> cases; // file, message
    writeFile(dir / "arithmetic.jpg", twk::test::hugeJpeg(1));
    writeFile(dir / "progressive.jpg", twk::test::hugeJpeg(0));
    writeFile(dir / "442-scans.jpg", twk::test::hugeJpeg(442));
    cases = {{"arithmetic.jpg", ""}, {"progressive.jpg", budget}, {"442-scans.jpg", budget}};
    if (TIFFIsCODECConfigured(COMPRESSION_ZSTD) && TIFFIsCODECConfigured(COMPRESSION_LZMA)) {
        twk::test::writeHugeTiff(dir / "zstd-strips.tif", COMPRESSION_ZSTD, 3, 16);
        twk::test::writeHugeTiff(dir / "lzma.tif", COMPRESSION_LZMA, 3, twk::test::kHugeHeight);
        cases.insert(cases.end(), {{"zstd-strips.tif", ""}, {"lzma.tif", budget}});
    }
    const fs::path result = dir / "result";
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        const twk::test::ChildCost cost = twk::test::costInChild([&, file = dir / name] {
            twkui::BrowserReadTurn turn;
            const Panel::Result r = twkui::makeThumbnail(imageEntry(file), false, {nullptr, &turn});
            std::ofstream(result) << r.message << '\n' << r.imageWidth << 'x' << r.imageHeight << ' ' << r.image.width;
            return 0;
        });
        ASSERT_TRUE(cost.exited);
        EXPECT_EQ(readFile(result), message + "\n24609x13184 " + (message.empty() ? "160" : "0"));
        EXPECT_LT(cost.cpuSeconds, 0.5 * twk::test::kCpuTimeScale);
        EXPECT_LT(cost.peakBytes, 300u << 20);
    }

    for (int i = 0; i < 6; ++i) fs::copy_file(dir / "progressive.jpg", dir / ("copy" + std::to_string(i) + ".jpg"));
    const twk::test::ChildCost six = twk::test::costInChild([&] {
        twkui::BrowserReadTurn turn;
        std::vector<std::thread> cells;
        std::atomic<int> refused{0};
        for (int i = 0; i < 6; ++i)
            cells.emplace_back([&, i] {
                const fs::path file = dir / ("copy" + std::to_string(i) + ".jpg");
                const Panel::Result r = twkui::makeThumbnail(imageEntry(file), false, {nullptr, &turn});
                if (r.message == budget || (r.message.empty() && r.waitsForTurn)) ++refused;
            });
        for (std::thread& t : cells) t.join();
        return refused.load();
    });
    EXPECT_EQ(six.code, 6);
    EXPECT_LT(six.peakBytes, std::uint64_t{1} << 30);
}

// A GLB of 600 MiB, nearly all of it an embedded texture (as the exports at 4096 px and more
// write), is read for its thumbnail and its large view holding its geometry alone.
TEST(AssetBrowserThumbnails, ATexturedGlbPastTheReadLimitIsPreviewedAndViewed) {
    twk::test::ScratchDir dir;
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_TRUE(twk::test::writeTexturedGlb(dir / "barn.glb", std::uint64_t{600} << 20, png));
    const twk::test::ChildCost cost = twk::test::costInChild([&] {
        twkui::BrowserReadTurn turn;
        const twk::FileEntry entry = modelEntry(dir / "barn.glb");
        const Panel::Result thumb = twkui::makeThumbnail(entry, false, {nullptr, &turn});
        if (!thumb.message.empty() || thumb.stats.triangleCount != 1 || thumb.image.width != 160) return 1;
        const Panel::ViewResult view = twkui::loadAssetView(entry, {nullptr, &turn});
        return view.error.empty() && view.meshes.size() == 1 ? 0 : 2;
    });
    EXPECT_TRUE(cost.exited && cost.code == 0) << cost.code;
    EXPECT_LT(cost.peakBytes, std::uint64_t{200} << 20);
}

} // namespace
