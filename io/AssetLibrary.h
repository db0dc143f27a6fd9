#pragma once
// The asset library: a catalogue of the user's asset files in one SQLite database (library.db).
// It stores paths and descriptions only; removing an entry never touches its files.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace twk {

struct AssetRecord {
    int64_t id = 0;
    std::string name;
    std::string category = "uncategorized";
    std::string kind;
    std::string path;
    std::vector<std::string> tags;
    std::string metadata = "{}";
    std::string thumbnail;
    bool favorite = false;
    int64_t created = 0;      // seconds since 1970-01-01 UTC
    int64_t modified = 0;     // seconds since 1970-01-01 UTC
    int32_t versionCount = 0; // filled by search only
};

// A search filter; an empty text field filters nothing.
struct AssetQuery {
    std::string text;
    std::string category;
    std::string tag;
    bool favoritesOnly = false;
    int32_t limit = 200;
};

// One version snapshot row as the database holds it; written by addVersion, counted by search.
struct AssetVersion {
    int64_t assetId = 0;
    int32_t version = 0;
    std::string path;
    std::string note;
    int64_t created = 0;
};

// ---- The library connection ---------------------------------------------------------------------

// Owns one SQLite connection, closed on destruction. Use from one thread at a time. A statement that
// meets another process's lock waits for it (5 s unless setLockWait says otherwise) and then fails
// with SQLite's message ("database is locked"). All outside text reaches SQL as bound parameters, so
// any text is safe to pass.
class AssetLibrary {
public:
    AssetLibrary();
    ~AssetLibrary();
    AssetLibrary(const AssetLibrary&) = delete;
    AssetLibrary& operator=(const AssetLibrary&) = delete;
    AssetLibrary(AssetLibrary&& other) noexcept;
    AssetLibrary& operator=(AssetLibrary&& other) noexcept;

    // Opens (creating when missing) the database at path (UTF-8), closing an open one first, and
    // creates the schema in a new file. False with error set, and not open, when SQLite cannot open
    // the file, the file's schema is newer than this build, the file is another program's database
    // ("<path> is not a Tarnwick asset library": tables but no assets table; left unchanged), or the
    // schema cannot be created. A path that exists and is not a regular file (links followed: a
    // device, a FIFO, a folder) is refused before SQLite sees it ("<path>: not a regular file"), and
    // so is whatever SQLite then opened when that is not a regular file (the name swapped for a
    // link to a device meanwhile: the descriptor decides, before anything is read or written), so
    // nothing is created beside it; a new file whose schema could not be written (a full disk) is
    // removed again.
    bool open(const std::string& path, std::string& error);

    // Closes the connection when there is one. Safe to call at any time.
    void close();

    bool isOpen() const { return db_ != nullptr; }

    // How long a statement (and a later open) waits for another process's lock: `milliseconds`
    // (0: not at all, it fails at once with "database is locked", as a UI thread needs), ended
    // early when `cancel` (may be null; it must outlive the connection) turns true.
    void setLockWait(int milliseconds, const std::atomic<bool>* cancel = nullptr);

    // Inserts a new asset from the record's name, category, kind, path, tags, metadata, thumbnail and
    // favorite (id, stamps and versionCount are ignored). Returns the new id, or 0 with error set.
    int64_t addAsset(const AssetRecord& record, std::string& error);

    // Appends the next numbered version row (1, 2, ...) of an asset. False with error set on failure,
    // "no such asset" when the id is unknown.
    bool addVersion(int64_t assetId, const std::string& path, const std::string& note, std::string& error);

    // Every distinct category in byte order; empty when not open or on failure.
    std::vector<std::string> categories();
    // The same into `out`; false with error set ("library not open", SQLite's message) on failure.
    bool categories(std::vector<std::string>& out, std::string& error);

    // The matching assets with their version counts: favourites first, then newest modified, then
    // highest id; at most limit rows (clamped to 1..5000). Empty when not open, when the tag filter
    // normalises to nothing, or on failure; a failing step returns the rows read so far.
    std::vector<AssetRecord> search(const AssetQuery& query);
    // The same into `out`; false with error set on failure ("library not open", SQLite's message),
    // `out` then holding the rows read so far.
    bool search(const AssetQuery& query, std::vector<AssetRecord>& out, std::string& error);

    // Sets the favourite flag and the modified stamp. True when a row was changed; otherwise error
    // says why ("no such asset", "library not open", SQLite's message).
    bool setFavorite(int64_t id, bool favorite);
    bool setFavorite(int64_t id, bool favorite, std::string& error);

    // Deletes the asset and its version rows (never its files). True when a row was deleted;
    // otherwise error says why, as setFavorite's.
    bool removeAsset(int64_t id);
    bool removeAsset(int64_t id, std::string& error);

    struct LockWait; // what the connection's busy handler follows

private:
    sqlite3* db_ = nullptr;
    std::unique_ptr<LockWait> lockWait_; // its own place, so a moved library keeps the handler's
};

// True for the error of a statement or open that met another process's lock.
bool isLockedError(std::string_view error);

// ---- Tags and helpers ---------------------------------------------------------------------------

// One tag in stored form: leading blanks skipped, ended by the first blank after it, ASCII letters
// lower-cased, digits, '_' and '-' kept. Empty when any other byte occurs or it exceeds 32 bytes.
// Locale-independent; safe on any bytes.
std::string normalizeTag(std::string_view text);

// The stored form of a tag list: normalised, rejected ones dropped, unique, in byte order, written
// as ",a,b,". No tags gives ",".
std::string encodeTags(const std::vector<std::string>& tags);

// The tags of a stored text: the non-empty pieces between commas, in order.
std::vector<std::string> decodeTags(std::string_view stored);

// The text with a backslash before every '\', '%' and '_', for LIKE ... ESCAPE '\'.
std::string escapeLike(std::string_view text);

// The desktop program's library folder: `documents` + "Tarnwick", or the relative
// "Documents/Tarnwick" when `documents` is empty (no home folder known). library.db and the
// "versions" folder of project snapshots lie in it. Looks at no file.
std::filesystem::path libraryFolderIn(const std::filesystem::path& documents);

// Seconds since 1970-01-01 UTC from the system clock, truncated.
int64_t nowSeconds();

// The record of the current row of the search statement (its column order); null texts read as empty.
AssetRecord readAssetRow(sqlite3_stmt* statement);

namespace detail {
// How often a connection's busy handler was called (a statement met a lock) on `thread`, and
// on every thread together, since the program started.
std::uint64_t lockWaitCalls(std::thread::id thread);
std::uint64_t lockWaitCallsTotal();
} // namespace detail

} // namespace twk
