#include "io/AssetLibrary.h"

#include "platform/SharedLibrary.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace twk {
namespace {

// SQLite is opened by the first AssetLibrary::open: the commands that use no library never load it.
#define TWK_SQLITE_FUNCTIONS(X)                                                                                        \
    X(sqlite3_bind_int64)                                                                                              \
    X(sqlite3_bind_text)                                                                                               \
    X(sqlite3_busy_handler)                                                                                            \
    X(sqlite3_changes)                                                                                                 \
    X(sqlite3_close)                                                                                                   \
    X(sqlite3_column_int64)                                                                                            \
    X(sqlite3_column_text)                                                                                             \
    X(sqlite3_errcode)                                                                                                 \
    X(sqlite3_errmsg)                                                                                                  \
    X(sqlite3_errstr)                                                                                                  \
    X(sqlite3_exec)                                                                                                    \
    X(sqlite3_file_control)                                                                                            \
    X(sqlite3_finalize)                                                                                                \
    X(sqlite3_free)                                                                                                    \
    X(sqlite3_last_insert_rowid)                                                                                       \
    X(sqlite3_open)                                                                                                    \
    X(sqlite3_prepare_v2)                                                                                              \
    X(sqlite3_sleep)                                                                                                   \
    X(sqlite3_step)                                                                                                    \
    X(sqlite3_vfs_find)
TWK_SHARED_LIBRARY_TABLE(SqliteLibrary, TWK_SQLITE_FUNCTIONS)

using Sqlite = platform::SharedLibraryOnce<SqliteLibrary>;
constexpr const char* kSqliteName = "libsqlite3.so.0";

// Only code that runs on a connection (so after open loaded SQLite) calls this.
const SqliteLibrary& sqlite() { return Sqlite::opened(); }

// Used byte for byte: existing libraries were created by exactly this script.
constexpr const char* kSchemaScript =
    "BEGIN;CREATE TABLE assets(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, category TEXT NOT NULL "
    "DEFAULT 'uncategorized', kind TEXT NOT NULL, path TEXT NOT NULL UNIQUE, tags TEXT NOT NULL DEFAULT ',', "
    "metadata TEXT NOT NULL DEFAULT '{}', thumbnail TEXT NOT NULL DEFAULT '', favorite INTEGER NOT NULL DEFAULT 0, "
    "created INTEGER NOT NULL, modified INTEGER NOT NULL);CREATE INDEX idx_assets_category ON assets(category);"
    "CREATE TABLE versions(id INTEGER PRIMARY KEY AUTOINCREMENT, asset_id INTEGER NOT NULL REFERENCES assets(id) "
    "ON DELETE CASCADE, version INTEGER NOT NULL, path TEXT NOT NULL, note TEXT NOT NULL DEFAULT '', created "
    "INTEGER NOT NULL, UNIQUE(asset_id, version));PRAGMA user_version=1;COMMIT;";

constexpr int kMaxTagLength = 32;
constexpr int kBusyTimeoutMs = 5000;
constexpr int32_t kMaxSearchRows = 5000;

// Finalises its statement on every path out of the scope that prepared it.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { rc_ = sqlite().sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite().sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }
    void bindText(int index, std::string_view text) {
        sqlite().sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void bindInt(int index, int64_t value) { sqlite().sqlite3_bind_int64(stmt_, index, value); }
    int step() { return sqlite().sqlite3_step(stmt_); }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

std::string columnText(sqlite3_stmt* stmt, int column) {
    const unsigned char* p = sqlite().sqlite3_column_text(stmt, column);
    return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
}

std::string lastError(sqlite3* db) {
    const char* msg = sqlite().sqlite3_errmsg(db);
    return msg ? std::string(msg) : std::string();
}

// True when the database has tables but no table named assets. A file that is not a
// database, or whose schema cannot be read, is left to the schema script to report.
bool holdsForeignTables(sqlite3* db) {
    Statement st(db, "SELECT count(*), coalesce(sum(name='assets'),0) FROM sqlite_master WHERE type='table'");
    if (!st.ok() || st.step() != SQLITE_ROW) return false;
    return sqlite().sqlite3_column_int64(st.get(), 0) > 0 && sqlite().sqlite3_column_int64(st.get(), 1) == 0;
}

// True when the database SQLite has open is a regular file: the descriptor it opened, not the
// name, which another process may have turned into a link to a device by then. The unix VFS's
// file object begins with its methods, its VFS, its inode record and the descriptor (so since
// SQLite 3.6). The file must come from the unix VFS's open (a VFS that wraps it by copying, as
// a test's does, shares it) and hold the VFS it came from before the descriptor is read;
// anything else counts as not a regular file.
bool opensRegularFile(sqlite3* db) {
    struct UnixFileHead {
        const sqlite3_io_methods* methods;
        sqlite3_vfs* vfs;
        void* inode;
        int fd;
    };
    sqlite3_file* file = nullptr;
    sqlite3_vfs* vfs = nullptr;
    const sqlite3_vfs* unixVfs = sqlite().sqlite3_vfs_find("unix");
    if (!unixVfs || sqlite().sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods || sqlite().sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK ||
        !vfs || vfs->xOpen != unixVfs->xOpen || vfs->szOsFile < static_cast<int>(sizeof(UnixFileHead)))
        return false;
    UnixFileHead head{};
    std::memcpy(&head, file, sizeof head);
    struct stat st;
    return head.vfs == vfs && head.fd >= 0 && ::fstat(head.fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The busy handler's calls by thread: what a test looks at to see that a thread never
// waited for a lock. Never destroyed, as a connection may close at any time of exit.
struct LockWaitCounts {
    std::mutex mutex;
    std::map<std::thread::id, std::uint64_t> byThread;
    std::uint64_t total = 0;
};

LockWaitCounts& lockWaitCounts() {
    static LockWaitCounts* counts = new LockWaitCounts;
    return *counts;
}

// Byte classes of the POSIX locale, whatever locale the process runs in.
bool isBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

// ---- The library connection ---------------------------------------------------------------------

struct AssetLibrary::LockWait {
    int limitMs = kBusyTimeoutMs;
    const std::atomic<bool>* cancel = nullptr;
};

namespace {

// SQLite's own busy time-out, with the cancel flag and the count by thread: sleeps that grow
// from 1 to 100 ms until the limit has been spent.
int waitForLock(void* context, int attempt) {
    {
        LockWaitCounts& counts = lockWaitCounts();
        const std::lock_guard<std::mutex> lock(counts.mutex);
        ++counts.byThread[std::this_thread::get_id()];
        ++counts.total;
    }
    const auto* wait = static_cast<const AssetLibrary::LockWait*>(context);
    if (wait->cancel != nullptr && wait->cancel->load()) return 0;
    static constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr int kSteps = static_cast<int>(sizeof kDelays / sizeof kDelays[0]);
    int spent = 0;
    for (int i = 0; i < std::min(attempt, kSteps); ++i) spent += kDelays[i];
    if (attempt > kSteps) spent += (attempt - kSteps) * kDelays[kSteps - 1];
    if (spent >= wait->limitMs) return 0;
    sqlite().sqlite3_sleep(std::min(attempt < kSteps ? kDelays[attempt] : kDelays[kSteps - 1], wait->limitMs - spent));
    return 1;
}

void applyLockWait(sqlite3* db, AssetLibrary::LockWait* wait) {
    if (wait->limitMs > 0)
        sqlite().sqlite3_busy_handler(db, waitForLock, wait);
    else
        sqlite().sqlite3_busy_handler(db, nullptr, nullptr);
}

} // namespace

AssetLibrary::AssetLibrary() : lockWait_(std::make_unique<LockWait>()) {}

AssetLibrary::~AssetLibrary() { close(); }

AssetLibrary::AssetLibrary(AssetLibrary&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), lockWait_(std::move(other.lockWait_)) {}

AssetLibrary& AssetLibrary::operator=(AssetLibrary&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        lockWait_ = std::move(other.lockWait_);
    }
    return *this;
}

void AssetLibrary::setLockWait(int milliseconds, const std::atomic<bool>* cancel) {
    if (!lockWait_) lockWait_ = std::make_unique<LockWait>();
    lockWait_->limitMs = std::max(milliseconds, 0);
    lockWait_->cancel = cancel;
    if (db_ != nullptr) applyLockWait(db_, lockWait_.get());
}

void AssetLibrary::close() {
    if (db_ != nullptr) {
        sqlite().sqlite3_close(db_);
        db_ = nullptr;
    }
}

bool AssetLibrary::open(const std::string& path, std::string& error) {
    close();
    // SQLite would open a device or FIFO as well and put its journal beside it
    // (/dev/null-journal): only a regular file, or none yet, is a library.
    struct stat st;
    const bool existed = path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
    if (existed && !S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    if (!Sqlite::open(kSqliteName, error)) return false;
    sqlite3* db = nullptr;
    // A NUL inside the path would silently open a different, shorter file name.
    int rc = path.find('\0') == std::string::npos ? sqlite().sqlite3_open(path.c_str(), &db) : SQLITE_CANTOPEN;
    if (rc != SQLITE_OK) {
        error = db ? lastError(db) : std::string("cannot open database");
        if (db) sqlite().sqlite3_close(db);
        return false;
    }
    // The name may have been swapped since the check above; what was opened decides, before
    // anything is read or written (a journal would go beside a device).
    if (!opensRegularFile(db)) {
        sqlite().sqlite3_close(db);
        error = path + ": not a regular file";
        return false;
    }
    // A lock the other program holds for a moment is waited for instead of failing at once.
    if (!lockWait_) lockWait_ = std::make_unique<LockWait>();
    applyLockWait(db, lockWait_.get());
    sqlite().sqlite3_exec(db, "PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr);

    int32_t version = 0;
    bool versionRead = false;
    {
        // A version that cannot be read (a lock held past the wait) must not pass for a new file.
        Statement st(db, "PRAGMA user_version;");
        versionRead = st.ok() && st.step() == SQLITE_ROW;
        if (versionRead)
            version = static_cast<int32_t>(sqlite().sqlite3_column_int64(st.get(), 0));
        else
            error = lastError(db);
    }
    // Closed only once the statement is finalised: a connection with a live statement stays open.
    if (!versionRead) {
        sqlite().sqlite3_close(db);
        return false;
    }
    if (version == 1) {
        db_ = db;
        return true;
    }
    if (version >= 2) {
        error = "library was created by a newer version (schema " + std::to_string(version) + ")";
        sqlite().sqlite3_close(db);
        return false;
    }
    // Another program's database (tables, but none of ours, at version 0) is left as it is.
    if (holdsForeignTables(db)) {
        error = path + " is not a Tarnwick asset library";
        sqlite().sqlite3_close(db);
        return false;
    }
    char* msg = nullptr;
    if (sqlite().sqlite3_exec(db, kSchemaScript, nullptr, nullptr, &msg) != SQLITE_OK) {
        const int code = sqlite().sqlite3_errcode(db) & 0xFF;
        error = msg ? std::string(msg) : std::string("schema creation failed");
        sqlite().sqlite3_free(msg);
        sqlite().sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite().sqlite3_close(db);
        // A library this call began that could not be written whole (a full disk) is not
        // left behind as an empty file; anything that was there before stays.
        if (!existed && (code == SQLITE_FULL || code == SQLITE_IOERR)) {
            ::unlink(path.c_str());
            ::unlink((path + "-journal").c_str());
        }
        return false;
    }
    db_ = db;
    return true;
}

int64_t AssetLibrary::addAsset(const AssetRecord& record, std::string& error) {
    if (!db_) {
        error = "library not open";
        return 0;
    }
    if (record.name.empty() || record.kind.empty() || record.path.empty()) {
        error = "name, kind and path are required";
        return 0;
    }
    Statement st(db_, "INSERT INTO assets(name,category,kind,path,tags,metadata,thumbnail,favorite,created,modified) "
                      "VALUES(?,?,?,?,?,?,?,?,?,?)");
    if (!st.ok()) {
        error = lastError(db_);
        return 0;
    }
    const int64_t now = nowSeconds();
    const std::string tags = encodeTags(record.tags);
    st.bindText(1, record.name);
    st.bindText(2, record.category.empty() ? std::string_view("uncategorized") : std::string_view(record.category));
    st.bindText(3, record.kind);
    st.bindText(4, record.path);
    st.bindText(5, tags);
    st.bindText(6, record.metadata.empty() ? std::string_view("{}") : std::string_view(record.metadata));
    st.bindText(7, record.thumbnail);
    st.bindInt(8, record.favorite ? 1 : 0);
    st.bindInt(9, now);
    st.bindInt(10, now);
    if (st.step() == SQLITE_DONE) return sqlite().sqlite3_last_insert_rowid(db_);
    error = sqlite().sqlite3_errcode(db_) == SQLITE_CONSTRAINT ? std::string("an asset with this path already exists")
                                                               : lastError(db_);
    return 0;
}

bool AssetLibrary::addVersion(int64_t assetId, const std::string& path, const std::string& note, std::string& error) {
    if (!db_) {
        error = "library not open";
        return false;
    }
    Statement st(db_, "INSERT INTO versions(asset_id,version,path,note,created) VALUES(?, COALESCE((SELECT "
                      "MAX(version) FROM versions WHERE asset_id=?),0)+1, ?, ?, ?)");
    if (!st.ok()) {
        error = lastError(db_);
        return false;
    }
    st.bindInt(1, assetId);
    st.bindInt(2, assetId);
    st.bindText(3, path);
    st.bindText(4, note);
    st.bindInt(5, nowSeconds());
    if (st.step() == SQLITE_DONE) return true;
    error = sqlite().sqlite3_errcode(db_) == SQLITE_CONSTRAINT ? std::string("no such asset") : lastError(db_);
    return false;
}

std::vector<std::string> AssetLibrary::categories() {
    std::vector<std::string> out;
    std::string error;
    if (!categories(out, error)) out.clear();
    return out;
}

bool AssetLibrary::categories(std::vector<std::string>& out, std::string& error) {
    out.clear();
    if (!db_) {
        error = "library not open";
        return false;
    }
    Statement st(db_, "SELECT DISTINCT category FROM assets ORDER BY category");
    if (!st.ok()) {
        error = lastError(db_);
        return false;
    }
    int rc = SQLITE_ROW;
    while ((rc = st.step()) == SQLITE_ROW) out.push_back(columnText(st.get(), 0));
    if (rc == SQLITE_DONE) return true;
    error = lastError(db_);
    return false;
}

std::vector<AssetRecord> AssetLibrary::search(const AssetQuery& query) {
    std::vector<AssetRecord> out;
    std::string error;
    search(query, out, error);
    return out;
}

bool AssetLibrary::search(const AssetQuery& query, std::vector<AssetRecord>& out, std::string& error) {
    out.clear();
    if (!db_) {
        error = "library not open";
        return false;
    }
    // Only fixed pieces go into the statement text; every value from the query is a parameter.
    std::string sql = "SELECT id,name,category,kind,path,tags,metadata,thumbnail,favorite,created,modified,"
                      "(SELECT COUNT(*) FROM versions v WHERE v.asset_id=assets.id) FROM assets WHERE 1=1";
    std::vector<std::string> params;
    if (!query.text.empty()) {
        sql += " AND (name LIKE ? ESCAPE '\\' OR tags LIKE ? ESCAPE '\\' OR category LIKE ? ESCAPE '\\' OR kind "
               "LIKE ? ESCAPE '\\')";
        const std::string pattern = "%" + escapeLike(query.text) + "%";
        for (int i = 0; i < 4; ++i) params.push_back(pattern);
    }
    if (!query.category.empty()) {
        sql += " AND category=?";
        params.push_back(query.category);
    }
    if (!query.tag.empty()) {
        const std::string t = normalizeTag(query.tag);
        if (t.empty()) return true;
        sql += " AND tags LIKE ? ESCAPE '\\'";
        params.push_back("%," + escapeLike(t) + ",%");
    }
    if (query.favoritesOnly) sql += " AND favorite=1";
    sql += " ORDER BY favorite DESC, modified DESC, id DESC LIMIT ?";

    Statement st(db_, sql.c_str());
    if (!st.ok()) {
        error = lastError(db_);
        return false;
    }
    int index = 1;
    for (const std::string& p : params) st.bindText(index++, p);
    st.bindInt(index, std::clamp<int32_t>(query.limit, 1, kMaxSearchRows));
    int rc = SQLITE_ROW;
    while ((rc = st.step()) == SQLITE_ROW) out.push_back(readAssetRow(st.get()));
    if (rc == SQLITE_DONE) return true;
    error = lastError(db_);
    return false;
}

namespace {

// One statement that changes the row `id`; false with why when none changed.
bool changeRow(sqlite3* db, Statement& st, std::string& error) {
    if (!st.ok()) {
        error = lastError(db);
        return false;
    }
    if (st.step() != SQLITE_DONE) {
        error = lastError(db);
        return false;
    }
    if (sqlite().sqlite3_changes(db) < 1) {
        error = "no such asset";
        return false;
    }
    return true;
}

} // namespace

bool AssetLibrary::setFavorite(int64_t id, bool favorite) {
    std::string error;
    return setFavorite(id, favorite, error);
}

bool AssetLibrary::setFavorite(int64_t id, bool favorite, std::string& error) {
    if (!db_) {
        error = "library not open";
        return false;
    }
    Statement st(db_, "UPDATE assets SET favorite=?, modified=? WHERE id=?");
    st.bindInt(1, favorite ? 1 : 0);
    st.bindInt(2, nowSeconds());
    st.bindInt(3, id);
    return changeRow(db_, st, error);
}

bool AssetLibrary::removeAsset(int64_t id) {
    std::string error;
    return removeAsset(id, error);
}

bool AssetLibrary::removeAsset(int64_t id, std::string& error) {
    if (!db_) {
        error = "library not open";
        return false;
    }
    Statement st(db_, "DELETE FROM assets WHERE id=?");
    st.bindInt(1, id);
    return changeRow(db_, st, error);
}

bool isLockedError(std::string_view error) {
    // Without SQLite loaded no error came from it.
    std::string unused;
    const SqliteLibrary* lib = Sqlite::open(kSqliteName, unused);
    return lib && (error == lib->sqlite3_errstr(SQLITE_BUSY) || error == lib->sqlite3_errstr(SQLITE_LOCKED));
}

std::uint64_t detail::lockWaitCalls(std::thread::id thread) {
    LockWaitCounts& counts = lockWaitCounts();
    const std::lock_guard<std::mutex> lock(counts.mutex);
    const auto found = counts.byThread.find(thread);
    return found == counts.byThread.end() ? 0 : found->second;
}

std::uint64_t detail::lockWaitCallsTotal() {
    LockWaitCounts& counts = lockWaitCounts();
    const std::lock_guard<std::mutex> lock(counts.mutex);
    return counts.total;
}

// ---- Tags and helpers ---------------------------------------------------------------------------

std::string normalizeTag(std::string_view text) {
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isBlank(c)) {
            if (out.empty()) continue;
            break;
        }
        if (isAsciiAlnum(c)) {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : ch);
        } else if (c == '_' || c == '-') {
            out.push_back(ch);
        } else {
            return {};
        }
    }
    if (out.size() > static_cast<size_t>(kMaxTagLength)) return {};
    return out;
}

std::string encodeTags(const std::vector<std::string>& tags) {
    std::vector<std::string> kept;
    for (const std::string& tag : tags) {
        std::string t = normalizeTag(tag);
        if (!t.empty()) kept.push_back(std::move(t));
    }
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    std::string out = ",";
    for (const std::string& t : kept) out += t + ",";
    return out;
}

std::vector<std::string> decodeTags(std::string_view stored) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= stored.size()) {
        size_t comma = stored.find(',', start);
        if (comma == std::string_view::npos) comma = stored.size();
        if (comma > start) out.emplace_back(stored.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

std::string escapeLike(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::filesystem::path libraryFolderIn(const std::filesystem::path& documents) {
    return (documents.empty() ? std::filesystem::path("Documents") : documents) / "Tarnwick";
}

int64_t nowSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

AssetRecord readAssetRow(sqlite3_stmt* statement) {
    AssetRecord r;
    r.id = sqlite().sqlite3_column_int64(statement, 0);
    r.name = columnText(statement, 1);
    r.category = columnText(statement, 2);
    r.kind = columnText(statement, 3);
    r.path = columnText(statement, 4);
    r.tags = decodeTags(columnText(statement, 5));
    r.metadata = columnText(statement, 6);
    r.thumbnail = columnText(statement, 7);
    r.favorite = sqlite().sqlite3_column_int64(statement, 8) != 0;
    r.created = sqlite().sqlite3_column_int64(statement, 9);
    r.modified = sqlite().sqlite3_column_int64(statement, 10);
    r.versionCount = static_cast<int32_t>(sqlite().sqlite3_column_int64(statement, 11));
    return r;
}

} // namespace twk
