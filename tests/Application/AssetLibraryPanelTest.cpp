// The Asset Library window's actions and window on a real library.db in a
// scratch documents folder.

#include "Application/AssetLibraryPanel.h"
#include "io/ProjectFile.h"
#include "tests/support/Files.h"
#include "tests/support/ImGuiFixture.h"
#include "tests/support/LockingChild.h"
#include "tests/support/Processes.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using twk::app::AddProjectOutcome;
using twk::app::AssetLibraryState;
using twk::app::LibraryDocument;
using twk::test::ScratchDir;

// One SQL answer as text: the first column of the first row ("" for none).
std::string queryText(const fs::path& db, const std::string& sql) {
    // Opened read-only, so a missing database is an error here and is not created by the check
    // itself. A failed open, a failed prepare and an SQL NULL give "" as well, just as no row
    // does.
    sqlite3* handle = nullptr;
    std::string out;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        // The column may be read only after a step that returned a row. Its text belongs to the
        // statement, so it is copied into out before the finalize.
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            if (const unsigned char* t = sqlite3_column_text(st, 0)) out = reinterpret_cast<const char*>(t);
        sqlite3_finalize(st);
    }
    // Stands outside the if because SQLite usually hands out a handle even when the open fails,
    // and that one must be closed too. Closing a null handle does nothing.
    sqlite3_close(handle);
    return out;
}

// A library under a scratch documents folder, a recorded log and a document
// whose fields the test sets.
struct Library {
    // Declared first, because the paths below are built from it in member order. It is also
    // destroyed last, after the state that holds the open database inside it.
    ScratchDir home;
    fs::path documents = home.path() / "Documents";
    fs::path folder = documents / "Tarnwick";
    std::unique_ptr<AssetLibraryState> state = std::make_unique<AssetLibraryState>();
    std::vector<std::string> log;
    // This lambda and those in document capture this, so a Library has to stay at the address
    // where it was built.
    twk::app::LibraryLog logger = [this](const std::string& line) { log.push_back(line); };

    std::string docPath, docName = "Untitled";
    bool docDirty = false;
    // saves counts every call of the document's save, askedSaves only those that passed ask as
    // true.
    int saves = 0, askedSaves = 0;
    std::vector<std::string> opened;
    // Decides what the document's save reports. A test replaces it with one returning false to
    // play a cancelled save. The save itself writes no file and leaves docDirty as it is.
    std::function<bool(bool)> onSave = [](bool) { return true; };
    // The callbacks read the fields when they are called, so a test may change docPath, docName or
    // docDirty after construction, up to the action it tries.
    LibraryDocument document{[this] { return docPath; }, [this] { return docName; }, [this] { return docDirty; },
                             [this](bool ask) {
                                 ++saves;
                                 if (ask) ++askedSaves;
                                 return onSave(ask);
                             },
                             [this](const std::string& p) {
                                 opened.push_back(p);
                                 return true;
                             }};

    // Opens on the calling thread, so a test can look at the library right after it. The open on a
    // task goes through startLibraryOpen and pollAssetLibrary instead.
    void open() { twk::app::openAssetLibrary(*state, documents, logger); }

    // A project file at home/NAME.twkproj made the document's.
    fs::path project(const std::string& name) {
        const fs::path p = home.path() / (name + ".twkproj");
        twk::Project record;
        record.name = name;
        std::string error;
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns a path.
        EXPECT_TRUE(twk::saveProject(p.string(), record, error)) << error;
        docPath = p.string();
        docName = name;
        return p;
    }

    std::vector<twk::AssetRecord> rows() {
        // The flag is raised by hand so that the refresh reads the database again even when the
        // panel thinks its list is current. The caller gets a copy of the results, which later
        // refreshes do not change.
        state->refreshNeeded = true;
        twk::app::refreshLibrary(*state);
        return state->results;
    }

    // Written into the fixed buffer behind the tags field. A longer text is cut to fit and still
    // ends in a zero.
    void setTags(const char* tags) { std::snprintf(state->tagsText.data(), state->tagsText.size(), "%s", tags); }
};

// Fills just these three fields. The tests pass paths of files that were never created, as adding
// a file does not need it to exist.
twk::FileEntry entry(const fs::path& path, twk::FileCategory category) {
    twk::FileEntry e;
    e.path = path;
    e.name = path.filename().string();
    e.category = category;
    return e;
}

TEST(AssetLibraryPanel, OpeningMakesTheFolderAndTheDatabaseAlsoRelativeWithoutAHome) {
    Library lib;
    lib.open();
    EXPECT_TRUE(lib.state->library.isOpen()) << lib.state->libraryError;
    EXPECT_EQ(lib.state->libraryFolder, lib.folder.string());
    EXPECT_TRUE(fs::is_directory(lib.folder / "versions"));
    EXPECT_TRUE(fs::is_regular_file(lib.folder / "library.db"));
    EXPECT_THAT(lib.log, IsEmpty());

    // No documents folder known: Documents/Tarnwick below the working folder.
    Library relative;
    const fs::path before = fs::current_path();
    // The working folder belongs to the whole process, so it is put back right after the open,
    // before any check. The checks on disk below then use full paths, while libraryFolder keeps
    // the relative form.
    fs::current_path(relative.home.path());
    twk::app::openAssetLibrary(*relative.state, fs::path(), relative.logger);
    fs::current_path(before);
    EXPECT_TRUE(relative.state->library.isOpen()) << relative.state->libraryError;
    EXPECT_EQ(relative.state->libraryFolder, (fs::path("Documents") / "Tarnwick").string());
    EXPECT_TRUE(fs::is_directory(relative.home.path() / "Documents" / "Tarnwick" / "versions"));
    EXPECT_TRUE(fs::is_regular_file(relative.home.path() / "Documents" / "Tarnwick" / "library.db"));
}

TEST(AssetLibraryPanel, ANewerLibraryIsRefusedAndLeftAsItWas) {
    Library lib;
    // SQLite creates a missing database file but not its folder, so the folder has to be there
    // before the open.
    fs::create_directories(lib.folder);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((lib.folder / "library.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=2", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    lib.open();
    EXPECT_FALSE(lib.state->library.isOpen());
    EXPECT_THAT(lib.log, ElementsAre("Asset library unavailable: library was created by a newer version (schema 2)"));
    // Still 2, so the refused open did not write its own schema number over the newer one.
    EXPECT_EQ(queryText(lib.folder / "library.db", "PRAGMA user_version"), "2");

    // Emptied so that the next check sees only what the add logs. With the library closed the add
    // is refused with a reason.
    lib.log.clear();
    twk::app::addFileToLibrary(*lib.state, entry(lib.home.path() / "cube.obj", twk::FileCategory::nativeModel),
                               lib.logger);
    EXPECT_THAT(lib.log, ElementsAre("Library: library not open"));
}

TEST(AssetLibraryPanel, AddCurrentProjectStoresCleanTagsOnceAndSavesFirst) {
    Library lib;
    lib.open();
    const fs::path p = lib.project("barn");
    // The file is already on disk from project(), so it is this flag that makes the add save
    // first. The document has a path, hence a save that does not ask.
    lib.docDirty = true;
    lib.setTags("barn, farm");
    EXPECT_EQ(twk::app::addCurrentProject(*lib.state, lib.document, lib.logger), AddProjectOutcome::Added);
    EXPECT_EQ(lib.saves, 1) << "a dirty document is saved to its path first";
    EXPECT_EQ(lib.askedSaves, 0);
    // The typed "barn, farm" loses its space and gets a comma on both sides of each tag. A search
    // for ",barn," therefore cannot hit a longer tag such as "barnyard".
    EXPECT_EQ(queryText(lib.folder / "library.db", "select tags from assets"), ",barn,farm,");
    EXPECT_EQ(queryText(lib.folder / "library.db", "select kind || '/' || category || '/' || path from assets"),
              "project/projects/" + p.string());

    // The same path again is refused and the first row stays alone. docDirty is still true here,
    // which is why the saves were counted before this call.
    EXPECT_EQ(twk::app::addCurrentProject(*lib.state, lib.document, lib.logger), AddProjectOutcome::Refused);
    EXPECT_THAT(lib.log, ElementsAre("Added to library: barn", "Library: an asset with this path already exists"));
    EXPECT_EQ(lib.rows().size(), 1u);
}

TEST(AssetLibraryPanel, ADocumentWithoutPathWhoseSaveIsCancelledAddsNothing) {
    Library lib;
    lib.open();
    // docPath is empty by default, so the add has to ask for a place to save. The false returned
    // here stands for the user cancelling, which ends the add without a log line.
    lib.onSave = [](bool) { return false; };
    EXPECT_EQ(twk::app::addCurrentProject(*lib.state, lib.document, lib.logger), AddProjectOutcome::NotSaved);
    EXPECT_EQ(lib.askedSaves, 1);
    EXPECT_THAT(lib.log, IsEmpty());
    EXPECT_THAT(lib.rows(), IsEmpty());
}

TEST(AssetLibraryPanel, SnapshotsLandInTheVersionsFolderUnderAPlainNameAndRemovalKeepsEveryFile) {
    Library lib;
    lib.open();
    const fs::path p = lib.project("proj");
    // Set after project(), which would overwrite it. The asset's name now holds characters unfit
    // for a file name, while the file on disk is still proj.twkproj.
    lib.docName = "a/b:c*";
    ASSERT_EQ(twk::app::addCurrentProject(*lib.state, lib.document, lib.logger), AddProjectOutcome::Added);

    for (int n = 1; n <= 2; ++n) {
        // Read anew in each round, so the second snapshot works from the record as it stands after
        // the first.
        const std::vector<twk::AssetRecord> rows = lib.rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_TRUE(twk::app::saveVersionSnapshot(*lib.state, rows[0], lib.logger));
    }
    // The characters "/", ":" and "*" each become "_", which makes "a_b_c_". The suffix "_v1"
    // follows, hence the two underscores in a row.
    const fs::path v1 = lib.folder / "versions" / "a_b_c__v1.twkproj";
    const fs::path v2 = lib.folder / "versions" / "a_b_c__v2.twkproj";
    twk::Project loaded;
    std::string error;
    // Loading the copies shows that they are whole project files and not just names in the folder.
    EXPECT_TRUE(twk::loadProject(v1.string(), loaded, error)) << error;
    EXPECT_TRUE(twk::loadProject(v2.string(), loaded, error)) << error;
    EXPECT_EQ(queryText(lib.folder / "library.db", "select group_concat(version || ':' || note) from versions"),
              "1:snapshot,2:snapshot");
    EXPECT_EQ(lib.rows().at(0).versionCount, 2);
    EXPECT_EQ(lib.log.back(), "Saved version 2 of a/b:c*");

    // Removal takes the asset's row and its version rows out of the database. The project and both
    // snapshot files must survive it, as the last three checks show.
    twk::app::removeFromLibrary(*lib.state, lib.rows().at(0).id, lib.logger);
    EXPECT_THAT(lib.rows(), IsEmpty());
    EXPECT_EQ(queryText(lib.folder / "library.db", "select count(*) from versions"), "0");
    EXPECT_TRUE(fs::exists(p));
    EXPECT_TRUE(fs::exists(v1));
    EXPECT_TRUE(fs::exists(v2));
}

TEST(AssetLibraryPanel, ASnapshotOfAMissingProjectCountsNothing) {
    Library lib;
    lib.open();
    const fs::path p = lib.project("gone");
    ASSERT_EQ(twk::app::addCurrentProject(*lib.state, lib.document, lib.logger), AddProjectOutcome::Added);
    // Removed after the add, so the library keeps a row whose file is gone. The snapshot must then
    // fail without raising the version count or leaving a partial file.
    fs::remove(p);
    EXPECT_FALSE(twk::app::saveVersionSnapshot(*lib.state, lib.rows().at(0), lib.logger));
    EXPECT_EQ(lib.log.back(), "Snapshot failed: cannot open " + p.string());
    EXPECT_EQ(lib.rows().at(0).versionCount, 0);
    EXPECT_TRUE(fs::is_empty(lib.folder / "versions"));
}

TEST(AssetLibraryPanel, SnapshotNamesAreOneFileNameComponent) {
    EXPECT_EQ(twk::app::snapshotFileName("a/b:c*", 1), "a_b_c__v1.twkproj");
    // The three characters between x and y give three underscores. The three after y and the one
    // that starts "_v12" give four.
    EXPECT_EQ(twk::app::snapshotFileName("<x>|\"y\"?\\", 12), "_x___y____v12.twkproj");
    // The control characters 0x01, 0x1f and 0x7f each turn into "_", while dots are kept.
    EXPECT_EQ(twk::app::snapshotFileName(std::string("t\x01\x1f\x7f", 4) + "..", 3), "t___.._v3.twkproj");
    // Dots alone are no danger, because the suffix always follows: ".._v1.twkproj" is an ordinary
    // file name and not the parent folder.
    EXPECT_EQ(twk::app::snapshotFileName("..", 1), ".._v1.twkproj");
    // Bytes that are not UTF-8 (a Latin-1 name), U+FFFE and U+FFFF: one "_" each.
    EXPECT_EQ(twk::app::snapshotFileName("caf\xe9 \xEF\xBF\xBF\xEF\xBF\xBE\xC3\xA9", 2), "caf_ __\xC3\xA9_v2.twkproj");
}

TEST(AssetLibraryPanel, BrowsedFilesAreNamedByTheirStemAndKindAndTheFirstRefreshStopsAt200) {
    Library lib;
    lib.open();
    twk::app::addFileToLibrary(*lib.state, entry(lib.home.path() / "wall.png", twk::FileCategory::image), lib.logger);
    twk::app::addFileToLibrary(*lib.state, entry(lib.home.path() / "m" / "cube.obj", twk::FileCategory::nativeModel),
                               lib.logger);
    EXPECT_THAT(lib.log, ElementsAre("Added to library: wall", "Added to library: cube"));
    std::vector<std::string> seen;
    for (const twk::AssetRecord& r : lib.rows()) seen.push_back(r.name + " " + r.kind + " " + r.category);
    EXPECT_THAT(seen, ::testing::UnorderedElementsAre("wall texture files", "cube model files"));

    // With the two files above this makes 201 assets, one more than a first refresh loads. Each
    // gets its own path, since a path already in the library is refused.
    for (int i = 0; i < 199; ++i) {
        twk::AssetRecord r;
        r.name = "a" + std::to_string(i);
        r.kind = "model";
        r.path = (lib.home.path() / (r.name + ".obj")).string();
        std::string error;
        // addAsset returns the new row's id, and 0 means failure with the reason in error.
        ASSERT_NE(lib.state->library.addAsset(r, error), 0) << error;
    }
    // A new panel state loads the first 200 of the 201 on its first refresh.
    AssetLibraryState reopened;
    twk::app::openAssetLibrary(reopened, lib.documents, lib.logger);
    EXPECT_TRUE(reopened.refreshNeeded);
    twk::app::refreshLibrary(reopened);
    EXPECT_EQ(reopened.results.size(), 200u);
    EXPECT_FALSE(reopened.refreshNeeded);
}

// ---- The window ----

class AssetLibraryWindow : public twk::test::ImGuiFixture {
protected:
    Library lib;
    bool open = true;
    Draw draw = [this] {
        // Position and size are set every frame, so the fixed screen coordinates some tests click
        // always mean the same spot in the window.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(900, 500));
        twk::app::drawAssetLibrary(*lib.state, lib.document, lib.logger, &open);
    };

    const twkui::testaid::ItemRecord* row(const std::string& name) {
        // ImGui does not display what follows "##" in a label. Matching the name together with
        // "##" finds the row whose whole name it is, so "farm" does not match a row "farmhouse".
        // The first match wins.
        for (const twkui::testaid::ItemRecord& item : items().items)
            if (item.label.rfind(name + "##", 0) == 0) return &item;
        return nullptr;
    }
    void doubleClickRow(const std::string& name) {
        const twkui::testaid::ItemRecord* r = row(name);
        // A failed ASSERT leaves only this helper, and the test that called it goes on.
        ASSERT_NE(r, nullptr) << name;
        // The point lies 10 pixels in from the row's left edge and halfway down its height, with
        // rect holding left, top, width and height.
        doubleClick(r->rect[0] + 10.0f, r->rect[1] + r->rect[3] * 0.5f, draw);
        settle(draw);
    }
};

TEST_F(AssetLibraryWindow, ShowsTheListOnTheFirstFrameAndADoubleClickOpensOnlyAProject) {
    lib.open();
    lib.project("farm");
    ASSERT_EQ(twk::app::addCurrentProject(*lib.state, lib.document, lib.logger), AddProjectOutcome::Added);
    twk::app::addFileToLibrary(*lib.state, entry(lib.home.path() / "cube.obj", twk::FileCategory::nativeModel),
                               lib.logger);
    frame(draw);
    frame(draw);
    const std::vector<std::string> texts = this->texts("Asset Library");
    for (const char* t : {"All categories", "Favorites", "Add current project", "Name", "Category", "Kind", "Versions",
                          "farm", "cube", "projects", "files"})
        EXPECT_THAT(texts, ::testing::Contains(t));

    // A model is selected by the double click but not opened. Its id is kept to show below that
    // the selection then moves on to the project.
    doubleClickRow("cube");
    EXPECT_THAT(lib.opened, IsEmpty());
    const std::int64_t cubeId = lib.state->selectedId;
    EXPECT_NE(cubeId, 0);

    doubleClickRow("farm");
    EXPECT_THAT(lib.opened, ElementsAre(lib.docPath));
    EXPECT_NE(lib.state->selectedId, cubeId);
}

TEST_F(AssetLibraryWindow, WithoutALibraryItHoldsOnlyTheReason) {
    // The library is never opened here. The error is set by hand, and the exact match below shows
    // that no list, field or button text is drawn beside it.
    lib.state->libraryError = "library was created by a newer version (schema 2)";
    frame(draw);
    frame(draw);
    EXPECT_THAT(texts("Asset Library"),
                ElementsAre("Library unavailable: library was created by a newer version (schema 2)"));
}

// Another program holds library.db: typing a search and opening the category
// list never wait for the lock on this (the UI) thread; the window shows the
// lock's error, the categories are read once per opening of the list, and when
// the lock goes the list comes back by itself.
TEST_F(AssetLibraryWindow, ALockedLibraryNeverHoldsAFrameAndComesBackWhenTheLockGoes) {
    lib.open();
    for (const char* name : {"barn", "shed"})
        twk::app::addFileToLibrary(
            *lib.state, entry(lib.home.path() / (std::string(name) + ".obj"), twk::FileCategory::nativeModel),
            lib.logger);
    frame(draw);
    ASSERT_EQ(lib.state->results.size(), 2u);
    const std::thread::id self = std::this_thread::get_id();
    // The lock waits are counted per thread. The count is taken before the lock exists, so any
    // later rise on this thread means that a frame waited.
    const std::uint64_t waitsBefore = twk::detail::lockWaitCalls(self);
    const auto shows = [&](const std::string& text) {
        const std::vector<std::string> t = texts("Asset Library");
        return std::find(t.begin(), t.end(), text) != t.end();
    };

    twk::test::LockingChild child(lib.folder / "library.db");
    // The child reports once it holds the lock. Without waiting for that line the search below
    // could still find the database free.
    ASSERT_EQ(child.waitForLine(), "locked");
    clickItem("Asset Library/##libsearch", draw);
    // The search needs a new read, which the lock refuses. The error is shown and the old two rows
    // stay, although "shed" does not match the text.
    type("barn", draw);
    frame(draw);
    EXPECT_TRUE(shows("Could not read the library: database is locked"));
    EXPECT_EQ(lib.state->results.size(), 2u) << "the rows shown stay";

    // Taken after the search, so that only reads caused by opening the category list are counted
    // from here on.
    const int reads = lib.state->categoryReads;
    clickItem("Asset Library/##libcat", draw);
    for (int i = 0; i < 100; ++i) frame(draw);
    EXPECT_TRUE(lib.state->categoryListOpen);
    EXPECT_EQ(lib.state->categoryReads, reads + 1) << "once for the opening, not each frame";
    EXPECT_EQ(lib.state->categoriesError, "database is locked");
    click(850.0f, 480.0f, draw); // outside the list: it closes
    settle(draw);
    EXPECT_FALSE(lib.state->categoryListOpen);
    EXPECT_EQ(twk::detail::lockWaitCalls(self), waitsBefore) << "the UI thread waited for the lock";

    child.release();
    EXPECT_EQ(child.finish(), 0);
    // Drawing is what tries the read again, so each round of the wait draws a frame. refreshNeeded
    // stays set until a read succeeds.
    ASSERT_TRUE(twk::test::waitUntil([&] {
        frame(draw);
        return !lib.state->refreshNeeded;
    }));
    // One more frame, so that the texts looked at were drawn after the successful read and not
    // before it.
    frame(draw);
    EXPECT_FALSE(shows("Could not read the library: database is locked"));
    // The search typed under the lock takes effect now: of the two files only "barn" is left.
    ASSERT_EQ(lib.state->results.size(), 1u);
    EXPECT_EQ(lib.state->results[0].name, "barn");
    clickItem("Asset Library/##libcat", draw);
    settle(draw);
    // One read for the opening under the lock and one for this opening. Both assets are in
    // "files", which is listed once.
    EXPECT_EQ(lib.state->categoryReads, reads + 2);
    EXPECT_EQ(lib.state->categories, std::vector<std::string>{"files"});
}

// The open runs on a task: a lock makes it wait there, never on the UI thread,
// the cancel of the shutdown ends that wait, and a locked open is tried again.
TEST(AssetLibraryPanel, TheOpenWaitsForALockOnItsTaskAndIsTriedAgain) {
    Library lib;
    // This first open creates the database that the child will lock. The state is then replaced by
    // a fresh one, which has not opened anything yet.
    lib.open();
    lib.state = std::make_unique<AssetLibraryState>();
    twk::test::LockingChild child(lib.folder / "library.db");
    ASSERT_EQ(child.waitForLine(), "locked");
    const std::uint64_t waitsHere = twk::detail::lockWaitCalls(std::this_thread::get_id());
    const std::uint64_t waitsAll = twk::detail::lockWaitCallsTotal();
    twk::app::startLibraryOpen(*lib.state, lib.documents);
    // A higher total shows that the task has reached the lock and is waiting. Cancelling before
    // that could end the open early and would not test the wait at all.
    ASSERT_TRUE(twk::test::waitUntil([&] { return twk::detail::lockWaitCallsTotal() > waitsAll; }));
    lib.state->opening.cancel();
    // Polling takes over the task's result once it has ended, and from then on opening holds
    // nothing. The time is passed in, so the test sets the clock itself.
    ASSERT_TRUE(twk::test::waitUntil([&] {
        twk::app::pollAssetLibrary(*lib.state, lib.logger, 10.0);
        return !lib.state->opening.held();
    }));
    EXPECT_FALSE(lib.state->library.isOpen());
    EXPECT_EQ(lib.state->libraryError, "database is locked");
    EXPECT_THAT(lib.log, ElementsAre("Asset library unavailable: database is locked"));
    // The failure was taken over at 10.0 and the next try is due one second later. A poll at 10.5
    // must start nothing, and one at 11.0 may.
    EXPECT_EQ(lib.state->retryAt, 11.0);
    EXPECT_EQ(twk::detail::lockWaitCalls(std::this_thread::get_id()), waitsHere);

    child.release();
    EXPECT_EQ(child.finish(), 0);
    twk::app::pollAssetLibrary(*lib.state, lib.logger, 10.5);
    EXPECT_FALSE(lib.state->opening.held()) << "tried again before its time";
    // The first poll at 11.0 starts a new open on a task, and later ones pick up its result, so
    // the poll has to be repeated.
    ASSERT_TRUE(twk::test::waitUntil([&] {
        twk::app::pollAssetLibrary(*lib.state, lib.logger, 11.0);
        return lib.state->library.isOpen();
    }));
    EXPECT_EQ(lib.state->libraryFolder, lib.folder.string());
    EXPECT_EQ(lib.log.size(), 1u) << "a locked open is logged once";
}

// A library this user cannot write (root owns it; the test runs as an ordinary
// user): Favorite and Remove log "Library: " and the reason, a snapshot logs its
// failure and leaves no copy in the versions folder, and nothing is changed.
TEST(AssetLibraryPanel, WritesToALibraryThatCannotBeWrittenSayWhyAndLeaveNoCopy) {
    Library lib;
    lib.open();
    const fs::path project = lib.project("p");
    ASSERT_EQ(twk::app::addCurrentProject(*lib.state, lib.document, lib.logger), AddProjectOutcome::Added);
    // The child opens the library for itself, and an SQLite connection must not be carried over
    // into a forked process.
    lib.state->library.close();
    // Readable by everyone, writable by root only; the versions folder by everyone.
    const fs::perms readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
    for (const fs::path& p : {lib.home.path(), lib.documents, lib.folder}) fs::permissions(p, readable);
    fs::permissions(lib.folder / "library.db", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(project, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Left writable on purpose. The snapshot's copy can be made here, so an empty folder at the
    // end means that it was taken away again or never written.
    fs::permissions(lib.folder / "versions", fs::perms::all);
    fs::create_directories(lib.home.path() / "out");
    fs::permissions(lib.home.path() / "out", fs::perms::all);
    const fs::path out = lib.home.path() / "out" / "log.txt";

    // Variables changed in the child do not change in the test's own process. The log therefore
    // comes back through a file in a folder the child may write.
    const bool ran = twk::test::inChildAsUser([&] {
        AssetLibraryState state;
        std::vector<std::string> log;
        const twk::app::LibraryLog logger = [&log](const std::string& line) { log.push_back(line); };
        twk::app::openAssetLibrary(state, lib.documents, logger);
        state.refreshNeeded = true;
        twk::app::refreshLibrary(state);
        // Failure is returned and not asserted, as a gtest failure recorded in the child would not
        // reach the test's own result.
        if (state.results.size() != 1) return false;
        // A copy, so the three actions work on the same record even if one of them changes the
        // list in state.
        const twk::AssetRecord asset = state.results[0];
        twk::app::toggleFavorite(state, asset, logger);
        twk::app::removeFromLibrary(state, asset.id, logger);
        twk::app::saveVersionSnapshot(state, asset, logger);
        std::string text;
        for (const std::string& line : log) text += line + "\n";
        twk::test::writeFile(out, text);
        return true;
    });
    ASSERT_TRUE(ran) << "no ordinary user to become, or the library could not be read";
    const std::string readOnly = "attempt to write a readonly database";
    EXPECT_EQ(twk::test::readFile(out),
              "Library: " + readOnly + "\nLibrary: " + readOnly + "\nSnapshot failed: " + readOnly + "\n");
    EXPECT_TRUE(fs::is_empty(lib.folder / "versions")) << "the snapshot's copy is left";
    // One row with favorite still 0 answers for two actions at once: the removal did not delete it
    // and the toggle did not mark it.
    EXPECT_EQ(queryText(lib.folder / "library.db", "SELECT count(*) FROM assets WHERE favorite=0"), "1");
}

} // namespace
