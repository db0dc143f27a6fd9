#pragma once
// The "Asset Library" window: the user's library.db (io/AssetLibrary.h) searched
// by text, category and favourites, the open project added with tags and saved
// as numbered snapshots in the library's "versions" folder, entries made
// favourites or removed (their files stay), and the asset browser's "Add to
// library". Files are only referenced: nothing here copies, moves or deletes
// one; only snapshots write new files.
//
// The actions are free functions over the panel state, the open document and
// a log callback, so that they run without a window; the window calls them.
//
// No call on the UI thread waits for another program's lock on library.db:
// the desktop opens the library on a task (retrying an open that met a lock
// once a second), and the connection it hands over has no lock wait, so a
// locked search, category list or write fails at once with the lock's error:
// the window shows a failed query and tries it again a second later, a failed
// write is logged ("Library: " + the reason). UI thread only.

#include "Application/Widgets/TaskState.h"
#include "io/AssetLibrary.h"
#include "io/FileKinds.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace twk::app {

// ---- State ----

// What the opening of library.db hands over (any thread).
struct LibraryOpening {
    twk::AssetLibrary library; // open on success
    std::string folder;        // the library's folder, whether or not the open worked
    std::string error;         // why the open failed
};

struct AssetLibraryState {
    // The window's one task, the library's open; its stop request ends a wait for
    // another program's lock.
    twkui::TaskOwner tasks{"Asset Library"};
    twk::AssetLibrary library; // opened at start-up (on a task), closed at exit
    std::string libraryFolder; // set by openAssetLibrary whether or not the open worked
    std::string libraryError;  // why the open failed
    std::array<char, 64> searchText{};
    std::string categoryFilter; // empty: all categories
    bool favoritesOnly = false;
    std::array<char, 96> tagsText{}; // feeds "Add current project" only
    bool refreshNeeded = true;       // results are fetched again before the next draw
    std::vector<twk::AssetRecord> results;
    std::int64_t selectedId = 0;         // 0: none
    std::string queryError;              // why the last search failed; shown, and tried again
    double retryAt = 0.0;                // UI time of the next try of a failed search or open
    std::vector<std::string> categories; // read once each time the combo's list opens
    std::string categoriesError;
    bool categoryListOpen = false;
    int categoryReads = 0; // how often the categories were read (tests)
    // The open on its task, and whether a failed open was logged already (a
    // locked one is tried again and logged once).
    std::filesystem::path documents; // where startLibraryOpen looks, for the next try
    twkui::Task<LibraryOpening> opening{tasks};
    bool openFailureLogged = false;
};

// The process-wide state.
AssetLibraryState& assetLibraryState();

// One console line.
using LibraryLog = std::function<void(const std::string&)>;

// What the library asks of the open project document. An empty member counts
// as no document: no path, nothing to save, nothing opened.
struct LibraryDocument {
    std::function<std::string()> path; // empty for a document never saved
    std::function<std::string()> name;
    std::function<bool()> dirty;
    // Saves the document, asking for a path first when askPath; false when
    // cancelled or failed (the save reports its own failure).
    std::function<bool(bool askPath)> save;
    // Opens a project file (with the unsaved-changes question).
    std::function<bool(const std::string& path)> open;
};

// The shell's document and log, as the frame loop and the hooks use them. The
// shell sets the document when the project documents exist; until then it is
// empty.
LibraryDocument& libraryDocument();

// ---- Opening ----

// The library of `documents`: folder := libraryFolderIn(documents) (a relative
// "Documents/Tarnwick" for an empty `documents`); makes its "versions" folder
// with parents, a failure ignored; opens library.db in it, waiting up to 5 s
// for another program's lock unless `cancel` (may be null) turns true. Any thread.
LibraryOpening openLibraryIn(const std::filesystem::path& documents, const std::atomic<bool>* cancel);

// Takes an opening on the UI thread: the library, without lock wait from now on,
// and a refresh; or libraryError and, the first time, the log line "Asset library
// unavailable: " + the error. Only an open that met a lock is tried again
// (retryAt, one second on, by pollAssetLibrary).
void takeOpenedLibrary(AssetLibraryState& state, LibraryOpening opening, const LibraryLog& log, double now);

// The same on the calling thread, at once (tests): takeOpenedLibrary of
// openLibraryIn(documents, no cancel) at UI time 0.
void openAssetLibrary(AssetLibraryState& state, const std::filesystem::path& documents, const LibraryLog& log);

// The start-up step: the user's documents folder opened on a task, so that
// neither the first frame nor any later one waits for a lock; the console log.
void openAssetLibrary();

// Starts openLibraryIn(documents) on a task (documents is kept for the tries
// that follow); nothing while one runs.
void startLibraryOpen(AssetLibraryState& state, const std::filesystem::path& documents);

// Every frame: takes a finished open and starts the next try of a locked one
// when it is due (UI time `now`).
void pollAssetLibrary(AssetLibraryState& state, const LibraryLog& log, double now);

// The state's owner ends an open that waits for a lock at the shutdown, and
// waits for its task.

// ---- Actions ----

// When refreshNeeded: results := the search for the text, category and
// favourites (no tag, at most 200 rows); refreshNeeded := false and
// queryError cleared. A failed search keeps the rows and refreshNeeded and
// sets queryError to the library's error.
void refreshLibrary(AssetLibraryState& state);

// The category list of the combo, read afresh (categoryReads counts it); a
// failure keeps the last list and sets categoriesError.
void readCategories(AssetLibraryState& state);

// "Add current project": a document without a path is saved with the path
// dialog first (false from it adds nothing); a dirty one is saved to its path
// (the result ignored). Then the record kind "project", category "projects",
// tags tagsText split at ',' goes in. Logs "Added to library: NAME" (refresh
// needed) or "Library: " + the library's error.
enum class AddProjectOutcome { Added, Refused, NotSaved };
AddProjectOutcome addCurrentProject(AssetLibraryState& state, const LibraryDocument& document, const LibraryLog& log);

// The snapshot file's name: the asset name with '/', '\', '<', '>', ':', '"',
// '|', '?', '*', the control bytes and DEL as '_', then "_v" + N + ".twkproj".
std::string snapshotFileName(const std::string& assetName, std::int32_t version);

// "Save version snapshot" of a project asset: the file as stored on disk
// (twk::loadProject) written as version versionCount + 1 into
// libraryFolder/versions (twk::saveProject), then its version row. Logs
// "Saved version N of NAME" (refresh needed), or "Snapshot failed: " + the
// failing step's error and counts nothing: a copy it wrote whose row could
// not be added is removed again. True when all three steps worked.
bool saveVersionSnapshot(AssetLibraryState& state, const twk::AssetRecord& asset, const LibraryLog& log);

// Flips the favourite flag; refresh needed. A failure logs "Library: " + why.
void toggleFavorite(AssetLibraryState& state, const twk::AssetRecord& asset, const LibraryLog& log);

// Removes the entry and its version rows, never a file; refresh needed. A
// failure logs "Library: " + why.
void removeFromLibrary(AssetLibraryState& state, std::int64_t id, const LibraryLog& log);

// Opens a project asset through the document (a double-click or "Open"); any
// other kind does nothing.
void openLibraryAsset(const twk::AssetRecord& asset, const LibraryDocument& document);

// A browsed file: name its stem, kind "texture" for an image (category 2) else
// "model", category "files". Logs "Added to library: NAME" (refresh needed) or
// "Library: " + the error ("library not open" without a library).
void addFileToLibrary(AssetLibraryState& state, const twk::FileEntry& entry, const LibraryLog& log);

// The asset browser's addToLibrary hook: the process-wide state and the console.
void addFileToLibrary(const twk::FileEntry& entry);

// ---- Window ----

// The "Asset Library" window bound to `*open` (nothing while it is false).
// Without a library it holds only "Library unavailable: ERROR" in red ("Opening
// the library..." while the first open runs); with one, the search, category,
// favourites and tags fields, "Add current project", a failed search's error in
// red, and the table "assets" with its context menu. Outside text is drawn
// terminal-safe.
void drawAssetLibrary(AssetLibraryState& state, const LibraryDocument& document, const LibraryLog& log, bool* open);

// The frame loop's step: the process-wide state, document and console, bound
// to the Asset Library panel flag.
void assetLibraryPanel();

} // namespace twk::app
