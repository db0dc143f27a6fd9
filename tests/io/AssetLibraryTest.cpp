/*
 * Tests the SQLite asset library through its own calls and looks at the resulting file over a
 * second, raw connection. The fixture opens a new library.db in a scratch folder before each test,
 * and small helpers add records and list the names found. Tests of refused files prepare them
 * first, close the raw connection and then let the library try to open them. The last tests have
 * another process hold a lock, and tell waiting from failing at once by counting SQLite's sleeps
 * or the library's lock-wait calls.
 */
#include "io/AssetLibrary.h"

#include "tests/support/Files.h"
#include "tests/support/LockingChild.h"
#include "tests/support/Processes.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using Library = twk::AssetLibrary;
using twk::AssetQuery;
using twk::AssetRecord;
using twk::decodeTags;
using twk::encodeTags;
using twk::escapeLike;
using twk::normalizeTag;
using twk::nowSeconds;
using twk::test::ScratchDir;

// A second, raw connection for looking at and adjusting the file behind the library's back.
class RawDb {
public:
    // sqlite3_open also creates a database that does not exist, which is how the tests prepare
    // files for the library to refuse.
    explicit RawDb(const std::filesystem::path& p) { sqlite3_open(p.c_str(), &db_); }
    // Tests put a RawDb in a block of its own where the file must be closed again before the next
    // step.
    ~RawDb() { sqlite3_close(db_); }
    // A failed ASSERT leaves this function only; the calling test goes on with the failure
    // recorded.
    void exec(const std::string& sql) {
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }
    // Gives the first column of each row as text, with NULL as "". A statement that does not
    // compile leaves st null and gives an empty vector, just as a query without rows does.
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            // The text belongs to SQLite and lasts only until the next step or the finalize, so it
            // is copied here.
            out.push_back(t ? reinterpret_cast<const char*>(t) : "");
        }
        // Finalizing comes before the connection closes, since sqlite3_close refuses while a
        // statement is open. A null statement is a harmless no-op.
        sqlite3_finalize(st);
        return out;
    }
    std::string scalar(const std::string& sql) {
        auto c = column(sql);
        return c.empty() ? std::string("<none>") : c[0];
    }

private:
    sqlite3* db_ = nullptr;
};

// Builds a record in memory only. The category stays empty unless given, which leaves the choice
// of a default to the library.
AssetRecord asset(const std::string& name, const std::string& path, std::vector<std::string> tags = {},
                  const std::string& category = "", const std::string& kind = "model") {
    AssetRecord r;
    r.name = name;
    r.path = path;
    r.kind = kind;
    r.category = category;
    r.tags = std::move(tags);
    return r;
}

// The fixture takes the name AssetLibrary so that the tests are listed under it; inside this
// namespace the class under test is therefore reached through the alias Library.
class AssetLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs on a
        // library that did not open.
        ASSERT_FALSE(tmp.path().empty());
        std::string error;
        ASSERT_TRUE(lib.open(dbPath().string(), error)) << error;
    }
    std::filesystem::path dbPath() const { return tmp / "library.db"; }
    // Id 0 stands for failure; real ids come from AUTOINCREMENT and start at 1.
    int64_t add(const AssetRecord& r) {
        std::string error;
        int64_t id = lib.addAsset(r, error);
        EXPECT_NE(id, 0) << error;
        return id;
    }
    // Keeps the order in which search returned the rows, so a comparison checks the sorting as
    // well as the filter.
    std::vector<std::string> names(const AssetQuery& q) {
        std::vector<std::string> out;
        for (const AssetRecord& r : lib.search(q)) out.push_back(r.name);
        return out;
    }

    // Declared before lib, so that lib is destroyed first and closes its file while the folder
    // still stands.
    ScratchDir tmp;
    Library lib;
};

TEST_F(AssetLibrary, NewFileGetsTheSchemaOnceAndReopens) {
    const auto path = tmp / "fresh.db";
    std::string error;
    {
        // A separate Library in its own block: leaving the block closes the file before the raw
        // connection looks at it.
        Library lib;
        ASSERT_TRUE(lib.open(path.string(), error)) << error;
        ASSERT_NE(lib.addAsset(asset("Barn", "/a/barn.twkproj"), error), 0) << error;
    }
    {
        RawDb raw(path);
        EXPECT_EQ(raw.scalar("PRAGMA user_version"), "1");
        // The name filter leaves out sqlite_sequence, the table SQLite adds by itself for
        // AUTOINCREMENT.
        EXPECT_EQ(
            raw.column("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{"assets", "versions"}));
        // SQLite keeps the text of a CREATE statement as it was given, so a changed column,
        // default or even space shows up in these comparisons.
        EXPECT_EQ(
            raw.scalar("SELECT sql FROM sqlite_master WHERE name='assets'"),
            "CREATE TABLE assets(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, category TEXT NOT NULL "
            "DEFAULT 'uncategorized', kind TEXT NOT NULL, path TEXT NOT NULL UNIQUE, tags TEXT NOT NULL DEFAULT ',', "
            "metadata TEXT NOT NULL DEFAULT '{}', thumbnail TEXT NOT NULL DEFAULT '', favorite INTEGER NOT NULL "
            "DEFAULT 0, created INTEGER NOT NULL, modified INTEGER NOT NULL)");
        EXPECT_EQ(raw.scalar("SELECT sql FROM sqlite_master WHERE name='idx_assets_category'"),
                  "CREATE INDEX idx_assets_category ON assets(category)");
        EXPECT_EQ(raw.scalar("SELECT sql FROM sqlite_master WHERE name='versions'"),
                  "CREATE TABLE versions(id INTEGER PRIMARY KEY AUTOINCREMENT, asset_id INTEGER NOT NULL REFERENCES "
                  "assets(id) ON DELETE CASCADE, version INTEGER NOT NULL, path TEXT NOT NULL, note TEXT NOT NULL "
                  "DEFAULT '', created INTEGER NOT NULL, UNIQUE(asset_id, version))");
    }
    // Rerunning the script would fail on the existing tables, so a successful reopen with the row
    // still there shows it was not run again.
    Library again;
    ASSERT_TRUE(again.open(path.string(), error)) << error;
    ASSERT_EQ(again.search({}).size(), 1u);
    EXPECT_EQ(again.search({})[0].name, "Barn");
}

TEST_F(AssetLibrary, RefusesNewerOrForeignFiles) {
    std::string error;
    {
        RawDb raw(tmp / "newer.db");
        // Schema 1 is what a new library gets, so 2 is the smallest version that counts as newer.
        raw.exec("PRAGMA user_version=2;");
    }
    EXPECT_FALSE(lib.open((tmp / "newer.db").string(), error));
    EXPECT_EQ(error, "library was created by a newer version (schema 2)");
    // SetUp had already opened library.db, so this shows that a failed open leaves the object
    // closed and not on its former file.
    EXPECT_FALSE(lib.isOpen());
    error.clear();
    // From here each call meets a closed library and must answer with its failing or empty value:
    // 0, false or an empty list.
    EXPECT_EQ(lib.addAsset(asset("A", "/a"), error), 0);
    EXPECT_EQ(error, "library not open");
    error.clear();
    EXPECT_FALSE(lib.addVersion(1, "/v", "", error));
    EXPECT_EQ(error, "library not open");
    EXPECT_TRUE(lib.search({}).empty());
    EXPECT_TRUE(lib.categories().empty());
    EXPECT_FALSE(lib.setFavorite(1, true));
    EXPECT_FALSE(lib.removeAsset(1));

    // An unrelated database that already has a table named assets: the script fails and is rolled back.
    {
        RawDb raw(tmp / "other.db");
        raw.exec("CREATE TABLE assets(x);");
    }
    EXPECT_FALSE(lib.open((tmp / "other.db").string(), error));
    // This file fails at the script's own CREATE TABLE, with SQLite's message, while the notes
    // database further down is turned away by the library's own check.
    EXPECT_EQ(error, "table assets already exists");
    EXPECT_FALSE(lib.isOpen());
    {
        RawDb raw(tmp / "other.db");
        // Neither the second table nor the version number may remain from the failed script, or a
        // later open could take the file for a finished library.
        EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name='versions'"), "0");
        EXPECT_EQ(raw.scalar("PRAGMA user_version"), "0");
    }

    // Another program's database (its own tables, user_version 0) is refused and left byte for byte.
    {
        RawDb raw(tmp / "foreign.db");
        raw.exec("CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes(body) VALUES('keep');");
    }
    // Read after the raw connection has closed, so that its writes are complete in the file.
    const std::string foreignBefore = twk::test::readFile(tmp / "foreign.db");
    EXPECT_FALSE(lib.open((tmp / "foreign.db").string(), error));
    EXPECT_EQ(error, (tmp / "foreign.db").string() + " is not a Tarnwick asset library");
    EXPECT_FALSE(lib.isOpen());
    EXPECT_EQ(twk::test::readFile(tmp / "foreign.db"), foreignBefore);

    // 4096 bytes of 'x' lack the header that each SQLite file begins with.
    twk::test::writeFile(tmp / "text.db", std::string(4096, 'x'));
    EXPECT_FALSE(lib.open((tmp / "text.db").string(), error));
    EXPECT_EQ(error, "file is not a database");

    // The parent folder does not exist, and open does not make it.
    EXPECT_FALSE(lib.open((tmp / "missing" / "library.db").string(), error));
    EXPECT_EQ(error, "unable to open database file");
}

// SQLite would open these too and make its journal beside them: they are refused
// before it sees them, and nothing appears next to them.
TEST_F(AssetLibrary, RefusesDevicesAndPipesAndLeavesNothingBesideThem) {
    namespace fs = std::filesystem;
    const fs::path fifo = tmp / "pipe.db", node = tmp / "node.db", link = tmp / "zero.db";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", link);
    // The list has devices, a pipe, a link that leads to a device, and a folder. The link shows
    // that the check looks at the target and not at the link.
    std::vector<fs::path> refused = {"/dev/null", "/dev/zero", fifo, link, tmp.path()};
    // 1, 3 is the device number of /dev/null on Linux, so this is a second null device, in a
    // folder where a stray journal would be noticed. Without the right to make it, the case is
    // left out.
    if (::mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) refused.push_back(node); // as root only
    // Something else on the machine may have made this file earlier, so the test compares before
    // and after and does not demand that it be absent.
    const bool journalBefore = fs::exists("/dev/null-journal");
    // Counted after the pipe, link and node are made, so that only entries added by the open calls
    // can change the number.
    const auto entriesBefore = std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator());
    for (const fs::path& path : refused) {
        SCOPED_TRACE(path.string());
        std::string error;
        EXPECT_FALSE(lib.open(path.string(), error));
        EXPECT_EQ(error, path.string() + ": not a regular file");
        EXPECT_FALSE(lib.isOpen());
    }
    EXPECT_EQ(fs::exists("/dev/null-journal"), journalBefore);
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), entriesBefore);
    // The pipe must still be a pipe, not replaced by a regular file.
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// A new library that cannot be written whole (here: a file-size limit, as on a full disk)
// is not left behind as an empty file that later opens would take for a library.
TEST_F(AssetLibrary, ANewLibraryThatCannotBeWrittenIsNotLeftBehind) {
    const std::filesystem::path fresh = tmp / "fresh.db";
    // The limit holds for a whole process, so the attempt is made in a child and the test's own
    // writes stay unaffected. The child reports success when open failed and gave a reason.
    EXPECT_TRUE(twk::test::inChildWithFileSizeLimit(512, [&] {
        Library child;
        std::string error;
        return !child.open(fresh.string(), error) && !error.empty();
    }));
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_FALSE(std::filesystem::exists(tmp / "fresh.db-journal"));
    std::string error;
    // The same path opens once the limit is out of the way, so nothing from the failed attempt
    // stands in its way.
    ASSERT_TRUE(lib.open(fresh.string(), error)) << error;
}

TEST_F(AssetLibrary, AddAssetStoresDefaultsAndRefusesBadRecords) {
    std::string error;
    // The kind is the empty field here; the empty category beside it is allowed and would get a
    // default.
    EXPECT_EQ(lib.addAsset(asset("A", "/a", {}, "", ""), error), 0);
    EXPECT_EQ(error, "name, kind and path are required");
    EXPECT_EQ(lib.addAsset(asset("", "/a"), error), 0);
    EXPECT_EQ(error, "name, kind and path are required");
    EXPECT_EQ(lib.addAsset(asset("A", ""), error), 0);
    EXPECT_EQ(error, "name, kind and path are required");

    // Of these six tags three survive: " Barn " becomes barn, farm and FARM become one farm, and
    // "big barn" is cut to big. "x!" has a character that is not allowed and the last is one
    // longer than the limit of 32.
    AssetRecord r =
        asset("Barn", "/p/barn.twkproj", {" Barn ", "farm", "FARM", "big barn", "x!", std::string(33, 'a')});
    r.metadata = "";
    const int64_t before = nowSeconds();
    const int64_t id = add(r);
    ASSERT_NE(id, 0);
    // The path is the unique key: another name does not help, and the message is the library's own
    // wording.
    EXPECT_EQ(lib.addAsset(asset("Other", "/p/barn.twkproj"), error), 0);
    EXPECT_EQ(error, "an asset with this path already exists");

    // Quotes and SQL in the values are stored as plain text.
    const std::string hostile = "x'); DROP TABLE assets; --";
    add(asset(hostile, "/p/" + hostile, {}, hostile));

    RawDb raw(dbPath());
    EXPECT_EQ(raw.scalar("SELECT tags FROM assets WHERE id=" + std::to_string(id)), ",barn,big,farm,");
    // The doubled quote is SQL's way to write one quote inside a literal. Finding the row shows
    // that the name was stored unchanged and the table still exists; "," is the stored form of no
    // tags.
    EXPECT_EQ(raw.scalar("SELECT tags FROM assets WHERE name='" + std::string("x''); DROP TABLE assets; --") + "'"),
              ",");

    auto rows = lib.search({});
    ASSERT_EQ(rows.size(), 2u);
    // Picked by id, so that the check does not depend on how the two rows are sorted.
    const AssetRecord& got = rows[0].id == id ? rows[0] : rows[1];
    EXPECT_EQ(got.name, "Barn");
    EXPECT_EQ(got.category, "uncategorized");
    EXPECT_EQ(got.metadata, "{}");
    EXPECT_EQ(got.kind, "model");
    EXPECT_EQ(got.tags, (std::vector<std::string>{"barn", "big", "farm"}));
    EXPECT_EQ(got.created, got.modified);
    // The clock is read before and after the add, so the stored time must lie between the two.
    EXPECT_GE(got.created, before);
    EXPECT_LE(got.created, nowSeconds());
    EXPECT_EQ(got.versionCount, 0);
    EXPECT_FALSE(got.favorite);
}

TEST_F(AssetLibrary, NormalizeEncodeDecodeAndEscape) {
    struct Case {
        std::string in, out;
    };
    // A tag loses its leading white space, is cut at the next space and is put in lower case. The
    // rest must be 1 to 32 ASCII letters, digits, '-' or '_', or the result is empty. The cut
    // comes before the check: "a b!" gives "a", because the '!' is already gone.
    const std::vector<Case> tags = {
        {" Barn ", "barn"},
        {"big barn", "big"},
        {"Hay-Loft_2", "hay-loft_2"},
        {"barn!", ""},
        {"\t\n\v\f\r x", "x"},
        {"a,b", ""},
        {"caf\xc3\xa9", ""},
        {std::string(32, 'Q'), std::string(32, 'q')},
        {std::string(33, 'q'), ""},
        {"   ", ""},
        {"", ""},
        {"a b!", "a"},
    };
    for (const Case& c : tags) EXPECT_EQ(normalizeTag(c.in), c.out) << "[" << c.in << "]";

    EXPECT_EQ(encodeTags({}), ",");
    EXPECT_EQ(encodeTags({"x!", ""}), ",");
    // Sorted, without duplicates, and with a comma on both sides of each tag, so that ",barn," can
    // only match a whole tag.
    EXPECT_EQ(encodeTags({"farm", "Barn", "barn"}), ",barn,farm,");

    EXPECT_EQ(decodeTags(",barn,farm,"), (std::vector<std::string>{"barn", "farm"}));
    // Empty parts between commas are dropped, and the next line shows that the outer commas may be
    // absent.
    EXPECT_EQ(decodeTags(",barn,,farm,"), (std::vector<std::string>{"barn", "farm"}));
    EXPECT_EQ(decodeTags("solo"), (std::vector<std::string>{"solo"}));
    EXPECT_TRUE(decodeTags(",").empty());
    EXPECT_TRUE(decodeTags("").empty());

    // Without the C++ escapes, 50%_a\b becomes 50\%\_a\\b. The backslash has to be escaped too, or
    // it would itself act as the escape of the character after it.
    EXPECT_EQ(escapeLike("50%_a\\b"), "50\\%\\_a\\\\b");
    EXPECT_EQ(escapeLike("plain"), "plain");
}

TEST_F(AssetLibrary, SearchFiltersMatchLiterally) {
    add(asset("Big Barn", "/1", {"Barn", "farm"}, "projects", "project"));
    add(asset("50% silo", "/2", {}, "files"));
    add(asset("500 silo", "/3", {}, "files"));
    add(asset("axb", "/4", {}, "files"));
    add(asset("a_b", "/5", {}, "files"));

    AssetQuery q;
    // The searched tag is normalised like a stored one, so upper case and leading spaces do not
    // matter.
    q.tag = "Barn";
    EXPECT_EQ(names(q), (std::vector<std::string>{"Big Barn"}));
    q.tag = "  FARM";
    EXPECT_EQ(names(q), (std::vector<std::string>{"Big Barn"}));
    // This normalises to an empty tag, which must find nothing and not be taken for a search
    // without a tag.
    q.tag = "x!";
    EXPECT_TRUE(lib.search(q).empty());
    q.tag = "ba"; // whole tags only
    EXPECT_TRUE(lib.search(q).empty());

    q = {};
    // As a wildcard the '%' would also find "500 silo"; in the same way the '_' below would also
    // find "axb".
    q.text = "50%";
    EXPECT_EQ(names(q), (std::vector<std::string>{"50% silo"}));
    q.text = "a_b";
    EXPECT_EQ(names(q), (std::vector<std::string>{"a_b"}));
    // Text search ignores ASCII case, unlike the category filter further down.
    q.text = "BIG";
    EXPECT_EQ(names(q), (std::vector<std::string>{"Big Barn"}));
    q.text = "project"; // kind and category are searched too
    EXPECT_EQ(names(q), (std::vector<std::string>{"Big Barn"}));
    // No name, path, kind or category here has a comma. All five rows match because the stored
    // tags text is searched as well, and it holds at least one comma.
    q.text = ",";
    EXPECT_EQ(lib.search(q).size(), 5u);

    q = {};
    q.category = "files";
    EXPECT_EQ(lib.search(q).size(), 4u);
    // A category must match exactly, case included.
    q.category = "Files";
    EXPECT_TRUE(lib.search(q).empty());

    q = {};
    // A limit below 1 counts as 1, so neither zero nor a negative number means "no limit".
    q.limit = 0;
    EXPECT_EQ(lib.search(q).size(), 1u);
    q.limit = -7;
    EXPECT_EQ(lib.search(q).size(), 1u);
    q.limit = 3;
    EXPECT_EQ(lib.search(q).size(), 3u);
}

TEST_F(AssetLibrary, SearchLimitIsCappedAt5000) {
    RawDb raw(dbPath());
    // The recursion counts from 1 to 5003, three rows over the cap. One raw statement adds them
    // all, and the columns not named take the defaults of the schema.
    raw.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5003) "
             "INSERT INTO assets(name,kind,path,created,modified) SELECT 'a'||i,'model','/p'||i,0,0 FROM n;");
    AssetQuery q;
    q.limit = 10000;
    EXPECT_EQ(lib.search(q).size(), 5000u);
}

TEST_F(AssetLibrary, OrderIsFavouriteThenModifiedThenId) {
    const int64_t a = add(asset("A", "/a"));
    const int64_t b = add(asset("B", "/b"));
    const int64_t c = add(asset("C", "/c"));
    const int64_t d = add(asset("D", "/d"));
    {
        RawDb raw(dbPath());
        // Assets added in quick succession can share one second, so the times are set by hand to
        // make the order certain.
        raw.exec("UPDATE assets SET modified=100 WHERE id=" + std::to_string(a));
        raw.exec("UPDATE assets SET modified=300 WHERE id=" + std::to_string(b));
        // C and D get the same time on purpose, so that only the id can decide between them.
        raw.exec("UPDATE assets SET modified=200 WHERE id IN (" + std::to_string(c) + "," + std::to_string(d) + ")");
        raw.exec("UPDATE assets SET favorite=1 WHERE id=" + std::to_string(a));
    }
    // A leads as the favourite although it is the oldest, B follows with 300, and of the two at
    // 200 D has the higher id.
    EXPECT_EQ(names({}), (std::vector<std::string>{"A", "B", "D", "C"}));
    AssetQuery favs;
    favs.favoritesOnly = true;
    EXPECT_EQ(names(favs), (std::vector<std::string>{"A"}));

    EXPECT_FALSE(lib.setFavorite(9999, true));
    const int64_t before = nowSeconds();
    // Clearing the mark also stamps the asset with the current time. A thus stays first, now
    // through its time, which is far above B's 300.
    EXPECT_TRUE(lib.setFavorite(a, false));
    auto rows = lib.search({});
    EXPECT_EQ(rows[0].name, "A"); // now the most recently modified
    EXPECT_FALSE(rows[0].favorite);
    EXPECT_GE(rows[0].modified, before);
    EXPECT_TRUE(lib.setFavorite(c, true));
    EXPECT_EQ(lib.search({})[0].name, "C");
    EXPECT_TRUE(lib.search({})[0].favorite);
}

TEST_F(AssetLibrary, VersionsAreNumberedAndGoWithTheirAsset) {
    const int64_t id = add(asset("Barn", "/barn.twkproj"));
    const int64_t other = add(asset("Shed", "/shed.twkproj"));
    std::string error;
    ASSERT_TRUE(lib.addVersion(id, "/versions/Barn_v1.twkproj", "snapshot", error)) << error;
    ASSERT_TRUE(lib.addVersion(id, "/versions/Barn_v2.twkproj", "snapshot", error)) << error;
    // The third row in the table, but version 1 of its own asset: numbering runs for each asset
    // separately.
    ASSERT_TRUE(lib.addVersion(other, "/versions/Shed_v1.twkproj", "", error)) << error;
    {
        RawDb raw(dbPath());
        EXPECT_EQ(raw.column("SELECT version FROM versions WHERE asset_id=" + std::to_string(id) + " ORDER BY id"),
                  (std::vector<std::string>{"1", "2"}));
    }
    AssetQuery q;
    q.text = "Barn";
    ASSERT_EQ(lib.search(q).size(), 1u);
    EXPECT_EQ(lib.search(q)[0].versionCount, 2);

    EXPECT_FALSE(lib.addVersion(424242, "/x", "", error));
    EXPECT_EQ(error, "no such asset");

    EXPECT_TRUE(lib.removeAsset(id));
    // The second removal finds no row and returns false.
    EXPECT_FALSE(lib.removeAsset(id));
    RawDb raw(dbPath());
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM versions WHERE asset_id=" + std::to_string(id)), "0");
    // The one row left is the Shed's, so the removal took only the versions of its own asset.
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM versions"), "1");
}

TEST_F(AssetLibrary, CategoriesInByteOrder) {
    add(asset("1", "/1", {}, "projects"));
    add(asset("2", "/2", {}, "alpha"));
    add(asset("3", "/3", {}, "Zeta"));
    add(asset("4", "/4", {}, "alpha"));
    // Byte order puts 'Z' (0x5A) before 'a' (0x61), and alpha appears once although two assets use
    // it.
    EXPECT_EQ(lib.categories(), (std::vector<std::string>{"Zeta", "alpha", "projects"}));
}

// While it lives, new connections go through the default VFS with its sleep counted: SQLite
// sleeps only while it waits for a lock, so a count above zero is the sign that a call waits.
class BusyWatch {
public:
    BusyWatch() {
        // The default VFS is looked up before the copy is registered. Afterwards the lookup would
        // return the copy itself, and its xSleep would call itself without end.
        real() = sqlite3_vfs_find(nullptr);
        watching() = *real();
        watching().zName = "twk-busy-watch";
        // xSleep is a plain C function pointer, so the lambda cannot capture anything; that is why
        // the counter and both VFS structs are reached through static functions.
        watching().xSleep = [](sqlite3_vfs*, int micros) {
            ++sleeps();
            return real()->xSleep(real(), micros);
        };
        // The 1 makes this the default VFS. A connection that is already open keeps the one it was
        // opened with.
        sqlite3_vfs_register(&watching(), 1);
    }
    // Connections opened meanwhile keep the struct, which outlives the test.
    ~BusyWatch() { sqlite3_vfs_unregister(&watching()); }
    // The destructor of a copy would unregister the shared struct while the first object still
    // watches.
    BusyWatch(const BusyWatch&) = delete;
    BusyWatch& operator=(const BusyWatch&) = delete;
    // The total for the whole process; it is never set back, so a second watch would count on from
    // it.
    static int count() { return sleeps().load(); }

private:
    static sqlite3_vfs*& real() {
        static sqlite3_vfs* vfs = nullptr;
        return vfs;
    }
    static sqlite3_vfs& watching() {
        static sqlite3_vfs vfs{};
        return vfs;
    }
    // Atomic, because the writing thread adds to it while the test's thread polls it.
    static std::atomic<int>& sleeps() {
        static std::atomic<int> n{0};
        return n;
    }
};

TEST_F(AssetLibrary, WriteWaitsForABriefLockOfAnotherProcess) {
    add(asset("Before", "/before"));
    // Has to exist before the open below, since a VFS is chosen when a connection is opened.
    BusyWatch watch;
    std::string error;
    ASSERT_TRUE(lib.open(dbPath().string(), error)) << error; // now through the watched VFS
    twk::test::LockingChild child(dbPath());
    // Without this handshake the write could be done before the child holds its lock, and nothing
    // would be tested.
    ASSERT_EQ(child.waitForLine(), "locked");
    // The write blocks until the lock goes, so it needs a thread of its own; the test's thread has
    // to stay free to release the child. The error text comes back with the id and is checked
    // there.
    auto write = std::async(std::launch::async, [this] {
        std::string why;
        const int64_t id = lib.addAsset(asset("During", "/during"), why);
        return std::make_pair(id, why);
    });
    // The lock goes as soon as the write is seen waiting for it (or has given up), so of the
    // library's 5 s of patience only the child's wake-up and rollback are spent.
    const bool settled = twk::test::waitUntil(
        [&] { return BusyWatch::count() > 0 || write.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    child.release();
    // get() returns only once the write has ended, with the lock already released.
    const auto [id, writeError] = write.get();
    EXPECT_TRUE(settled);
    // A write that had failed at once would also have ended the wait above, so the count is
    // checked on its own.
    EXPECT_GT(BusyWatch::count(), 0) << "the write did not wait for the lock";
    EXPECT_NE(id, 0) << writeError;
    EXPECT_EQ(child.finish(), 0);

    // If both fall into the same second, the higher id still puts During first.
    EXPECT_EQ(names({}), (std::vector<std::string>{"During", "Before"})); // the newer first
}

// A UI thread's connection never waits: without a lock wait a statement meets the
// lock and fails at once (the busy handler is not even called), and a set cancel
// flag ends a long wait at its first call. The lock's error is known as one.
TEST_F(AssetLibrary, WithoutALockWaitStatementsFailAtOnceAndTheCancelEndsAWait) {
    const int64_t id = add(asset("Barn", "/barn"));
    twk::test::LockingChild child(dbPath());
    ASSERT_EQ(child.waitForLine(), "locked");
    const std::thread::id self = std::this_thread::get_id();
    // Calls are counted for each thread, so the test compares with its own count from before.
    const std::uint64_t before = twk::detail::lockWaitCalls(self);
    lib.setLockWait(0);
    std::vector<AssetRecord> rows;
    std::vector<std::string> categories;
    std::string error;
    // Even a read fails, so the child's lock keeps out readers as well as writers.
    EXPECT_FALSE(lib.search({}, rows, error));
    EXPECT_TRUE(twk::isLockedError(error)) << error;
    // Emptied between calls, so that each check sees the text of its own call and not the one
    // before.
    error.clear();
    EXPECT_FALSE(lib.categories(categories, error));
    EXPECT_TRUE(twk::isLockedError(error)) << error;
    error.clear();
    EXPECT_FALSE(lib.setFavorite(id, true, error));
    EXPECT_TRUE(twk::isLockedError(error)) << error;
    error.clear();
    EXPECT_FALSE(lib.removeAsset(id, error));
    EXPECT_TRUE(twk::isLockedError(error)) << error;
    EXPECT_EQ(twk::detail::lockWaitCalls(self), before);

    const std::atomic<bool> cancel{true};
    // The wait allowed here is long and the flag is already set, so only the flag can bring the
    // call back soon.
    lib.setLockWait(600000, &cancel);
    EXPECT_FALSE(lib.search({}, rows, error));
    EXPECT_TRUE(twk::isLockedError(error)) << error;
    EXPECT_EQ(twk::detail::lockWaitCalls(self), before + 1) << "one call, then no wait";

    child.release();
    EXPECT_EQ(child.finish(), 0);
    lib.setLockWait(0);
    // The same connection works again without being reopened, so the lock errors did it no lasting
    // harm.
    EXPECT_TRUE(lib.search({}, rows, error)) << error;
    // Barn is still there: the removal refused under the lock changed nothing.
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_TRUE(lib.setFavorite(id, true, error)) << error;
    // No asset has this id. With the lock gone, the error must say so and must not be taken for a
    // lock error, which a caller might simply try again.
    EXPECT_FALSE(lib.setFavorite(id + 1, true, error));
    EXPECT_EQ(error, "no such asset");
    EXPECT_FALSE(twk::isLockedError(error));
}

} // namespace
