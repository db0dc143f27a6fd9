// The asset browser's window in the headless fixture: real widgets, injected
// mouse, the panel's tasks on a launcher the test finishes.

#include "Application/Widgets/Redraw.h"
#include "Editor/AssetBrowserPanel.h"
#include "tests/Editor/AssetBrowserWindow.h"
#include "tests/support/Wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

namespace {

namespace fs = std::filesystem;
using Panel = twkui::AssetBrowserPanel;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using twk::test::itemIndex;
using twk::test::lines;
using twk::test::readFile;
using twk::test::ScopedEnv;
using twk::test::waitUntil;
using twk::test::writeFile;

// Plays the user against the drawn panel. A test builds a folder under the fixture's home, calls
// makePanel, then alternates input, finished tasks and frame(draw), and reads back the texts and
// widgets recorded while drawing. Running a task only fills its future; in these tests a later
// frame takes the result, so a check placed before that frame still sees the old state. Hooks
// record into hookLog what the panel asks of the program around it.
class AssetBrowserFrames : public twk::test::AssetBrowserWindow {
protected:
    std::vector<std::string> windowTexts() const { return texts("Asset Browser"); }
    // Gives null when no item has that path, which tests also use to prove that a button is not
    // drawn. Look the item up again after a frame instead of keeping the pointer.
    const twkui::testaid::ItemRecord* find(std::string_view path) const {
        return twkui::testaid::findItem(items(), path);
    }
};

TEST_F(AssetBrowserFrames, AnEmptyFolderFieldDisablesScanButTheChooserScansItsChoice) {
    makePanel();
    frame(draw);
    const twkui::testaid::ItemRecord* scan = find("Asset Browser/Scan");
    ASSERT_NE(scan, nullptr);
    EXPECT_TRUE(scan->disabled);
    EXPECT_THAT(windowTexts(), Contains("Choose a folder and press Scan. Models (obj, gltf, glb, stl, ply, fbx, "
                                        "blend) and images (png, jpg, bmp, gif, tif, ico) get previews."));
    // The click lands on the disabled button, so neither the launcher's count nor the panel's
    // state may change.
    clickItem("Asset Browser/Scan", draw);
    EXPECT_EQ(tasks.scans.started(), 0u);
    EXPECT_FALSE(panel->scanning());

    // With false the field is filled and no scan starts, so the count of 1 further down belongs to
    // the chooser alone.
    panel->setFolder("/start/here", false);
    frame(draw);
    EXPECT_FALSE(find("Asset Browser/Scan")->disabled);
    clickItem("Asset Browser/...##assetfolder", draw);
    EXPECT_THAT(hookLog.chooseCalls, ElementsAre("/start/here"));
    ASSERT_TRUE(hookLog.chosen);
    const fs::path d = home.makeDir("D");
    writeFile(d / "cube.obj", twk::test::cubeObj());
    // Calls the stored callback as a finished folder dialog would. The scan must start inside this
    // call, without a press of Scan, since no frame is drawn before the checks.
    hookLog.chosen(d.string());
    EXPECT_EQ(panel->folder(), d.string());
    EXPECT_TRUE(panel->scanning());
    EXPECT_EQ(tasks.scans.started(), 1u);
    frame(draw);
    EXPECT_THAT(windowTexts(), Contains("scanning..."));
    EXPECT_TRUE(find("Asset Browser/Scan")->disabled) << "no second scan while one runs";
}

// A folder of any length is held whole: the field once kept 511 bytes, and a longer choice
// was scanned as another folder (or none).
TEST_F(AssetBrowserFrames, AChosenFolderOver512BytesIsScannedWhole) {
    // Three nested names of 200 bytes, because common file systems allow at most 255 bytes in one
    // name. With the two slashes they give 602 bytes before the home's own path is added.
    const fs::path d = home.makeDir(std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c'));
    ASSERT_GT(d.string().size(), 600u);
    writeFile(d / "cube.obj", twk::test::cubeObj());
    makePanel();
    frame(draw);
    clickItem("Asset Browser/...##assetfolder", draw);
    ASSERT_TRUE(hookLog.chosen);
    hookLog.chosen(d.string());
    ASSERT_EQ(tasks.scans.started(), 1u);
    tasks.scans.run(0);
    frame(draw);
    EXPECT_EQ(panel->folder(), d.string());
    ASSERT_EQ(panel->items().size(), 1u) << panel->status();
    EXPECT_EQ(panel->items()[0]->entry.path, d / "cube.obj");
    // The folder must also be whole in the state kept for the next start, not only in the panel's
    // memory.
    const twk::JsonValue* state = items().state.find("asset-browser");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->find("folder")->text, d.string());
    clickItem("Asset Browser/...##assetfolder", draw);
    EXPECT_THAT(hookLog.chooseCalls, ElementsAre("", d.string())) << "the chooser starts where the field stands";
}

TEST_F(AssetBrowserFrames, ADoubleClickOnACellWithoutPreviewsReportsWhyItCannotOpen) {
    const fs::path d = home.makeDir("D");
    twk::test::makeFolderD(d);
    makePanel();
    scan(d);
    EXPECT_THAT(windowTexts(), Contains("16 files"));
    // The index is looked up by name, and the same number then gives the cell's position and the
    // expected selection.
    const std::int32_t a = itemIndex(*panel, "a.dae");
    const ImVec2 centre = cellCentre(a);
    settle(draw);
    doubleClick(centre.x, centre.y, draw);
    EXPECT_EQ(panel->selected(), a);
    ASSERT_EQ(tasks.views.started(), 1u) << "a double-click starts a view though the button is disabled";
    tasks.views.run(0);
    frame(draw);
    EXPECT_EQ(panel->status(), "Could not open a.dae: no preview for this file type");
    EXPECT_THAT(windowTexts(), Contains("Could not open a.dae: no preview for this file type"));
    // The button is still drawn for a file without previews, but disabled; the failed view must
    // not change that.
    EXPECT_TRUE(find("Asset Browser/View in viewport")->disabled);
    EXPECT_THAT(windowTexts(), Contains(d.string() + "/a.dae"));
    // The caption is cut to its cell, whole in the cell's tooltip.
    EXPECT_THAT(windowTexts(), Contains("COLLADA (no previ\xE2\x80\xA6"));
}

TEST_F(AssetBrowserFrames, TheDetailsShowAModelsCountsAndAPhotosStoredSize) {
    const fs::path d = home.makeDir("D");
    twk::test::makeFolderD(d);
    makePanel();
    scan(d);
    // The scan's frames may have started some of these thumbnails already. Only an item still at
    // kNone is requested, so that no file gets a second task.
    for (const char* name : {"cube.obj", "photo.png"}) {
        const std::int32_t i = itemIndex(*panel, name);
        Panel::Item& item = *panel->items()[static_cast<std::size_t>(i)];
        if (item.thumbState == Panel::kNone) panel->requestThumb(item, false);
    }
    // Ends every started task, those of other files included. A frame takes at most two pictures,
    // in list order, so photo.png, late in the list, may be taken by a later frame than cube.obj.
    for (std::size_t t = 0; t < tasks.thumbs.started(); ++t) tasks.thumbs.run(t);
    frame(draw);
    panel->select(itemIndex(*panel, "cube.obj"));
    frame(draw);
    // The 36 vertices are 12 triangles times 3 corners, although cubeObj lists only 8 points.
    EXPECT_THAT(windowTexts(), Contains("  12 triangles, 36 vertices, 1.00 x 1.00 x 1.00"));
    EXPECT_NE(find("Asset Browser/View in viewport"), nullptr);
    panel->select(itemIndex(*panel, "photo.png"));
    frame(draw);
    // This is the size stored in the file, carried beside the picture in the task's record; the
    // thumbnail itself is far smaller.
    EXPECT_THAT(windowTexts(), Contains("  4000 x 3000 px"));
    EXPECT_NE(find("Asset Browser/View image"), nullptr);
    EXPECT_EQ(find("Asset Browser/Preview with Blender"), nullptr);
    panel->select(itemIndex(*panel, "x.fbx"));
    frame(draw);
    clickItem("Asset Browser/Add to library", draw);
    EXPECT_THAT(hookLog.added, ElementsAre((d / "x.fbx").string()));
}

TEST_F(AssetBrowserFrames, ACollapsedWindowTakesNoFinishedScan) {
    const fs::path d = home.makeDir("D");
    writeFile(d / "cube.obj", twk::test::cubeObj());
    makePanel();
    collapsed = true;
    // Starting a scan does not depend on the window being open. Only taking its result does, so
    // the finished record waits in its future through the three collapsed frames.
    panel->setFolder(d.string(), true);
    tasks.scans.run(0);
    for (int i = 0; i < 3; ++i) frame(draw);
    EXPECT_TRUE(panel->scanning());
    EXPECT_TRUE(panel->items().empty());
    collapsed = false;
    frame(draw);
    EXPECT_FALSE(panel->scanning());
    EXPECT_EQ(panel->items().size(), 1u);
    EXPECT_EQ(panel->status(), "1 files");
}

// While the scan, a thumbnail or the large view runs, the window asks for frames, so
// that what the task brings shows without input; once everything is taken it asks for
// none. The large view opens as a window of its own.
TEST_F(AssetBrowserFrames, RunningTasksKeepFramesComingAndTheLargeViewOpens) {
    const fs::path d = home.makeDir("D");
    twk::test::writePng(d / "p.png", 64, 48);
    makePanel();
    // Gives back 0.5 when no frame asked for a shorter wait, and less when one did. Reading also
    // clears the request, so each check speaks only for the frames since the previous call.
    const auto waitLimit = [] { return twkui::redraw::takeWaitLimit(0.5); };
    waitLimit(); // what earlier frames asked
    frame(draw);
    EXPECT_EQ(waitLimit(), 0.5) << "nothing runs";
    panel->setFolder(d.string(), true);
    frame(draw);
    EXPECT_LT(waitLimit(), 0.5) << "the scan";
    tasks.scans.run(0);
    frame(draw);
    ASSERT_EQ(tasks.thumbs.started(), 1u) << "the frame that took the scan started the thumbnail";
    EXPECT_LT(waitLimit(), 0.5) << "the thumbnail";
    tasks.thumbs.run(0);
    frame(draw);
    EXPECT_EQ(waitLimit(), 0.5) << "everything taken";

    panel->select(0);
    panel->viewSelected();
    frame(draw);
    EXPECT_LT(waitLimit(), 0.5) << "the large view";
    tasks.views.run(0);
    frame(draw);
    EXPECT_EQ(waitLimit(), 0.5) << "the view taken";
    ASSERT_TRUE(panel->showView());
    // The view was taken in the frame before; this one draws it with showView already set.
    frame(draw);
    const auto& windows = items().windows;
    EXPECT_TRUE(std::any_of(windows.begin(), windows.end(),
                            [](const auto& w) { return w.name == "Image: p.png###imgpreview"; }));
}

TEST_F(AssetBrowserFrames, ASelectionOutsideTheListShowsTheHint) {
    const fs::path d = home.makeDir("D");
    writeFile(d / "cube.obj", twk::test::cubeObj());
    makePanel();
    scan(d);
    panel->select(0);
    frame(draw);
    EXPECT_THAT(windowTexts(), Not(Contains("Click a file to see details. Double-click to open it.")));
    // The list holds one item, so 5 is past its end. The panel must treat it as no selection
    // instead of indexing with it.
    panel->select(5);
    frame(draw);
    EXPECT_THAT(windowTexts(), Contains("Click a file to see details. Double-click to open it."));
    EXPECT_EQ(find("Asset Browser/View in viewport"), nullptr);
}

TEST_F(AssetBrowserFrames, ShowInFileManagerHandsTheOpenerOnlyTheFolder) {
    const fs::path d = home.makeDir("D");
    // Holds both kinds of quote, a command substitution and semicolons: a shell that parsed this
    // name would create a file called pwned.
    const std::string hostile = "a'$(touch pwned)'\";touch pwned;\".png";
    writeFile(d / hostile, "");
    const fs::path log = home.root.path() / "opener.log";
    const fs::path opener = home.root.path() / "opener.sh";
    // Writes one argument a line to a temporary name and then renames it, so the log is complete
    // as soon as it exists and the wait below cannot read half of it.
    writeFile(opener, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log.string() + ".tmp'\nmv '" +
                          log.string() + ".tmp' '" + log.string() + "'\n");
    ::chmod(opener.c_str(), 0755);
    ScopedEnv openerEnv("TWK_OPENER", opener.string());
    makePanel();
    scan(d);
    ASSERT_EQ(panel->items().size(), 1u);
    panel->select(0);
    frame(draw);
    clickItem("Asset Browser/Show in file manager", draw);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(log); })) << "the opener never ran";
    EXPECT_THAT(lines(readFile(log)), ElementsAre(d.string()));
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(home.root.path()))
        EXPECT_NE(e.path().filename(), "pwned") << e.path();
    // A relative touch would write to the working directory, which the walk through the home does
    // not cover.
    EXPECT_FALSE(fs::exists("pwned"));
}

} // namespace

// Each picture is a draw call of its own; the cells' backgrounds, outlines and texts add
// two in all, not some for every cell.
TEST_F(AssetBrowserFrames, TheGridDrawsAPictureACallAndItsTextsInTwo) {
    const fs::path d = home.makeDir("six");
    for (int i = 0; i < 6; ++i) twk::test::writePng(d / ("p" + std::to_string(i) + ".png"), 8, 8);
    makePanel();
    scan(d);
    // Three thumbnails load at once and a frame takes two pictures, so six need several rounds.
    // The cap of 20 frames turns a stall into a failed assertion instead of an endless loop.
    for (int f = 0; f < 20 && hookLog.made.size() < 6; ++f) {
        for (std::size_t i = 0; i < tasks.thumbs.started(); ++i)
            if (!tasks.thumbs.tasks[i].done) tasks.thumbs.run(i);
        frame(draw);
    }
    ASSERT_EQ(hookLog.made.size(), 6u);
    frame(draw);
    const ImGuiWindow* grid = nullptr;
    // ImGui builds a child window's name from its parent's name, its own and an id, so the grid is
    // found by a part of its name.
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(w->Name).find("##grid") != std::string_view::npos) grid = w;
    ASSERT_NE(grid, nullptr);
    int pictures = 0, calls = 0;
    for (const ImDrawCmd& cmd : grid->DrawList->CmdBuffer) {
        // ImGui can leave a command without elements in the list; it draws nothing and must not
        // count.
        if (cmd.ElemCount == 0) continue;
        ++calls;
        // Texts and plain shapes use the font atlas texture, so a command with another texture is
        // a picture.
        if (cmd.TextureId != ImGui::GetIO().Fonts->TexID) ++pictures;
    }
    EXPECT_EQ(pictures, 6);
    // The limit is 6 + 2 = 8. Drawing each cell's text straight after its picture would switch
    // textures every time and need about 12 calls.
    EXPECT_LE(calls, pictures + 2);
}
