// What the Share asset window decides without drawing: the captured request, when an
// upload may start, the review states' labels and colours, and the checklist of a
// folder as the real summary counts it.

#include "Editor/ShareAssetModel.h"
#include "Editor/ShareAssetPanel.h"

#include "tests/Editor/ShareAssetFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using twkui::ShareAssetPanel;
using twkui::ShareCheckLine;
using twkui::ShareLineTone;

// Checks the share window's rules on panels that are never drawn, by setting their fields and
// asking for the captured request, the readiness or the checklist. Text reaches the fixed-size
// fields through a bounds-checked copy. A folder's checklist is counted in the background, so it
// is asked for again until it is no longer pending and then reduced to pairs of text and tone that
// can be compared in order. Table rows that need a panel build a fresh one, which keeps one row's
// state out of the next.
void put(char* field, std::size_t size, const char* text) {
    // Strictly less, because strcpy also writes the terminating zero: a text of exactly size bytes
    // would not fit. The assertion leaves this function before the copy.
    ASSERT_LT(std::strlen(text), size);
    std::strcpy(field, text);
}

// The channels are compared exactly, with no tolerance, so a colour passes only if all four values
// are identical.
bool operator==(const twkui::ShareColour& a, const twkui::ShareColour& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// The checklist once its summary is counted.
twkui::ShareChecklist settled(ShareAssetPanel& panel) {
    twkui::ShareChecklist list;
    EXPECT_TRUE(twk::test::waitUntil([&] {
        list = panel.checklist();
        return !list.pending;
    }));
    // If the wait runs out, the failure is recorded and the last list, still pending, is returned,
    // so the caller's own comparisons run as well.
    return list;
}

// Pairs already have the comparison and printing that the test macros use; the order of the lines
// is kept, so it is checked too.
std::vector<std::pair<std::string, ShareLineTone>> linesOf(const twkui::ShareChecklist& list) {
    std::vector<std::pair<std::string, ShareLineTone>> out;
    for (const ShareCheckLine& l : list.lines) out.emplace_back(l.text, l.tone);
    return out;
}

TEST(ShareAssetModel, ANewPanelCapturesOtherAndCcByAndTheRowsKeysAreSent) {
    ShareAssetPanel panel{ShareAssetPanel::Hooks{}};
    put(panel.title, sizeof panel.title, "Barn");
    put(panel.description, sizeof panel.description, "A red barn");
    twk::UploadRequest r = panel.capturedRequest();
    EXPECT_EQ("Barn", r.title);
    EXPECT_EQ("A red barn", r.description);
    EXPECT_EQ("other", r.category);
    EXPECT_EQ("cc-by", r.license);
    EXPECT_STREQ("Other", twkui::shareCategory(panel.categoryIndex).label);
    EXPECT_STREQ("CC BY 4.0 (credit the author)", twkui::shareLicence(panel.licenceIndex).label);
    // Index 0 is a different entry in both tables from the one a new panel starts with, so the
    // second capture shows that the keys follow the indices and are not fixed.
    panel.categoryIndex = 0;
    panel.licenceIndex = 0;
    r = panel.capturedRequest();
    EXPECT_EQ("buildings", r.category);
    EXPECT_EQ("cc0", r.license);
}

TEST(ShareAssetModel, CheckAndUploadNeedsEveryFieldASessionAndNoTaskRunning) {
    twk::test::ShareHome home;
    // The rows below keep pointers into this string, so it has to stay alive and unchanged for the
    // whole loop.
    const std::string a = home.a().string();
    struct Row {
        bool signedIn;
        const char* source;
        const char* title;
        const char* description;
        bool uploadRunning, consentRunning;
        bool enabled;
    };
    // The second row is the complete one, and the disabled rows each spoil one condition of it: a
    // title of 2 bytes, a description of 9, no source, no session, a running upload, a running
    // consent.
    const Row rows[] = {
        {true, a.c_str(), "ab", "0123456789", false, false, false},
        {true, a.c_str(), "abc", "0123456789", false, false, true},
        {true, a.c_str(),
         "\xC3\xA9"
         "a",
         "0123456789", false, false, true}, // "éa": 3 bytes
        {true, a.c_str(), "abc", "012345678", false, false, false},
        {true, "", "abc", "0123456789", false, false, false},
        {false, a.c_str(), "abc", "0123456789", false, false, false},
        {true, a.c_str(), "abc", "0123456789", true, false, false},
        {true, a.c_str(), "abc", "0123456789", false, true, false},
    };
    for (const Row& row : rows) {
        ShareAssetPanel panel{ShareAssetPanel::Hooks{}};
        panel.source = row.source;
        put(panel.title, sizeof panel.title, row.title);
        put(panel.description, sizeof panel.description, row.description);
        // ready() answers for the panel's fields alone. Session and running tasks are passed in as
        // plain values, so no task has to be started for these rows.
        EXPECT_EQ(row.enabled,
                  twkui::shareUploadEnabled(row.signedIn, panel.ready(), row.uploadRunning, row.consentRunning))
            << row.signedIn << " '" << row.source << "' '" << row.title << "' '" << row.description << "' "
            << row.uploadRunning << row.consentRunning;
    }
}

TEST(ShareAssetModel, StatusLabelsAndColours) {
    const twkui::ShareColour red{1.0f, 0.42f, 0.42f, 1.0f};
    // The last two rows show the fallback: a status that matches no known one comes back as its
    // own text, in red. "Published" with a capital therefore gets red and not the green of
    // "published".
    const struct {
        const char* status;
        const char* label;
        twkui::ShareColour colour;
    } rows[] = {
        {"published", "Published", {0.30f, 0.85f, 0.55f, 1.0f}},
        {"pending_review", "Waiting for review", {0.40f, 0.70f, 1.0f, 1.0f}},
        {"needs_changes", "Needs changes", {1.0f, 0.78f, 0.25f, 1.0f}},
        {"blocked", "Blocked", red},
        {"rejected", "Rejected", red},
        {"withdrawn", "Withdrawn", red},
        {"archived", "archived", red},
        {"Published", "Published", red}, // the match is exact
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.label, twkui::shareStatusLabel(row.status)) << row.status;
        // The operator above is in this file's unnamed namespace, where gtest's own comparison
        // would not find it, so == is written out here.
        EXPECT_TRUE(twkui::shareStatusColour(row.status) == row.colour) << row.status;
    }
}

TEST(ShareAssetModel, ServerTextKeepsItsLinesAndLosesControlBytes) {
    // Traced: the escape byte becomes "?", the printable "[31m" after it stays, the carriage
    // return is dropped and the line feed is kept.
    EXPECT_EQ("a?[31mb\nc", twkui::shownServerText("a\x1b[31mb\r\nc"));
    EXPECT_EQ("", twkui::shownServerText(""));
}

TEST(ShareAssetModel, ChecklistOfFoldersOnlyAndCountedOncePerEdit) {
    twk::test::ShareHome home;
    const fs::path onlyObj = home.root() / "obj", empty = home.root() / "empty", big = home.root() / "big";
    twk::test::writeFile(onlyObj / "barn.obj", twk::test::kBarnObj);
    fs::create_directories(empty);
    fs::create_directories(big);
    {
        twk::test::writeFile(big / "huge.bin", "");
        // 104857601 is 100 * 1024 * 1024 + 1, one byte over the limit. The summary still rounds it
        // to "100.0 MB" while the red line already appears.
        fs::resize_file(big / "huge.bin", 104857601); // sparse
    }
    // This file exists, so its row shows that a zip has no checklist; the "missing" row covers a
    // path that leads nowhere.
    twk::test::writeFile(home.root() / "x.zip", "PK");

    using Lines = std::vector<std::pair<std::string, ShareLineTone>>;
    const Lines noPreview = {{"No preview image yet: add preview.png.", ShareLineTone::Amber},
                             {"Tip: add a LICENSE.txt.", ShareLineTone::Disabled}};
    // Takes the head by value and appends the tail to that copy, so noPreview itself stays
    // unchanged; nested calls put the red size line last.
    const auto with = [](Lines head, const Lines& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const struct {
        fs::path source;
        bool shown;
        Lines lines;
    } rows[] = {
        {onlyObj, true, with({{"1 files, 0.0 MB: 1 model(s), 0 image(s)", ShareLineTone::Disabled}}, noPreview)},
        {empty, true,
         with({{"0 files, 0.0 MB: 0 model(s), 0 image(s)", ShareLineTone::Disabled},
               {"No 3D model found in this folder yet.", ShareLineTone::Amber}},
              noPreview)},
        {big, true,
         with(with({{"1 files, 100.0 MB: 0 model(s), 0 image(s)", ShareLineTone::Disabled},
                    {"No 3D model found in this folder yet.", ShareLineTone::Amber}},
                   noPreview),
              {{"More than 100 MB: too large to upload.", ShareLineTone::Red}})},
        {home.a(), true, {{"2 files, 0.0 MB: 1 model(s), 1 image(s)", ShareLineTone::Disabled}, noPreview[1]}},
        {home.root() / "x.zip", false, {}},
        {home.root() / "missing", false, {}},
    };
    for (const auto& row : rows) {
        ShareAssetPanel panel{ShareAssetPanel::Hooks{}};
        panel.setSource(row.source.string());
        const twkui::ShareChecklist list = settled(panel);
        EXPECT_EQ(row.shown, list.shown) << row.source;
        EXPECT_EQ(row.lines, linesOf(list)) << row.source;
    }

    // The summary is not counted again when the folder changes, only after an edit.
    ShareAssetPanel panel{ShareAssetPanel::Hooks{}};
    panel.setSource(onlyObj.string());
    const Lines before = linesOf(settled(panel));
    // The folder now holds a second file, but the panel's source was not edited, so the next
    // checklist must still equal the earlier one.
    twk::test::writeFile(onlyObj / "preview.png", twk::test::previewPng());
    EXPECT_EQ(before, linesOf(settled(panel)));
    // Setting the very same path again counts as an edit and is enough to have the folder counted
    // anew.
    panel.setSource(onlyObj.string());
    EXPECT_EQ((Lines{{"2 files, 0.0 MB: 1 model(s), 1 image(s)", ShareLineTone::Disabled},
                     {"Tip: add a LICENSE.txt.", ShareLineTone::Disabled}}),
              linesOf(settled(panel)));
}

} // namespace
