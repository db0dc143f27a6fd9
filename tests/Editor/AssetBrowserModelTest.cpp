// The asset browser's grid rules, without any window.

#include "Editor/AssetBrowserModel.h"
#include "Editor/AssetBrowserPanel.h"
#include "tests/Editor/AssetBrowserFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using twk::FileCategory;

// Checks with plain values how the grid filters its files, captions them and lays out its cells.
// Most tests call free functions that keep no state, so their order does not matter. The last one
// builds a panel on a manual launcher, because the limits on folder and search text belong to the
// panel.
TEST(AssetBrowserModel, KindFiltersPassTheirCategoriesOnly) {
    const FileCategory categories[] = {FileCategory::nativeModel, FileCategory::blenderModel, FileCategory::image,
                                       FileCategory::noPreview};
    // Rows: filters 0..3 (all, 3D models, images, other); columns: categories 0..3.
    const bool expected[4][4] = {
        {true, true, true, true}, {true, true, false, false}, {false, false, true, false}, {false, false, false, true}};
    for (int filter = 0; filter < 4; ++filter)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(twkui::passesKindFilter(filter, categories[c]), expected[filter][c])
                << "filter " << filter << ", category " << c;
    // A filter outside 0..3 passes nothing; it does not fall back to showing all.
    EXPECT_FALSE(twkui::passesKindFilter(4, FileCategory::image));
    EXPECT_FALSE(twkui::passesKindFilter(-1, FileCategory::image));
}

TEST(AssetBrowserModel, SearchIgnoresCaseAndIncludesTheExtension) {
    EXPECT_TRUE(twkui::passesSearch("CUBE", "cube.obj"));
    EXPECT_TRUE(twkui::passesSearch(".OBJ", "cube.obj"));
    // The match may span the dot, and case is ignored on both sides.
    EXPECT_TRUE(twkui::passesSearch("e.O", "Cube.OBJ"));
    EXPECT_FALSE(twkui::passesSearch("cubes", "cube.obj"));
    EXPECT_TRUE(twkui::passesSearch("", "cube.obj"));
}

TEST(AssetBrowserModel, CaptionsGiveTheSizeInItsUnit) {
    twk::FileEntry entry;
    entry.description = "COLLADA (no preview)";
    // The unit is chosen before rounding: 1048575 bytes is just under 1 MB, so it stays in KB and
    // rounds to 1024. MB is the largest unit, and UINT64_MAX drops the size from the caption.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "COLLADA (no preview)  0 B"},          {1023, "COLLADA (no preview)  1023 B"},
        {1024, "COLLADA (no preview)  1 KB"},      {1048575, "COLLADA (no preview)  1024 KB"},
        {1048576, "COLLADA (no preview)  1.0 MB"}, {std::uint64_t{5} << 30, "COLLADA (no preview)  5120.0 MB"},
        {UINT64_MAX, "COLLADA (no preview)"},
    };
    for (const auto& [size, caption] : cases) {
        entry.size = size;
        EXPECT_EQ(twkui::captionText(entry), caption) << size;
    }
}

TEST(AssetBrowserModel, GridMath) {
    // A pitch is 140 + 8 = 148, and 600 / 148 gives 4 whole columns; 10 items then need 3 rows,
    // the last one partly filled.
    const twkui::GridLayout g = twkui::gridLayout(600.0f, 140.0f, 8.0f, 17.0f, 10);
    EXPECT_EQ(g.columns, 4);
    EXPECT_EQ(g.rows, 3);
    EXPECT_FLOAT_EQ(g.rowHeight, 190.0f);
    EXPECT_FLOAT_EQ(g.pitch, 148.0f);
    // 592 is exactly 4 x 148. Losing a column to rounding would put 8 items in 3 rows.
    EXPECT_EQ(twkui::gridLayout(592.0f, 140.0f, 8.0f, 17.0f, 8).rows, 2) << "4 whole pitches fit exactly";
    const twkui::GridLayout narrow = twkui::gridLayout(100.0f, 140.0f, 8.0f, 17.0f, 3);
    EXPECT_EQ(narrow.columns, 1);
    EXPECT_EQ(narrow.rows, 3);
    EXPECT_EQ(twkui::gridLayout(-50.0f, 140.0f, 8.0f, 17.0f, 2).columns, 1) << "a window with no room";
    EXPECT_EQ(twkui::gridLayout(600.0f, 140.0f, 8.0f, 17.0f, 0).rows, 0);
}

TEST(AssetBrowserModel, TheFolderIsKeptWholeAndTheSearch63Bytes) {
    // Declared before the panel so that it outlives it: the launcher's functions point back into
    // this object.
    twk::test::ManualLauncher tasks;
    twkui::AssetBrowserPanel panel({}, tasks.launcher());
    panel.setFolder(std::string(600, 'f'), false);
    EXPECT_EQ(panel.folder(), std::string(600, 'f'));
    panel.setSearch(std::string(100, 's'));
    EXPECT_EQ(std::strlen(panel.search()), 63u);
    EXPECT_EQ(tasks.scans.started(), 0u) << "no scan without the flag";
}

} // namespace
