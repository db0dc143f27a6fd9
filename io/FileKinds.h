#pragma once
// Files are known by their extension alone: one fixed table of model and image
// kinds, the extension rule it is keyed by, and a folder listing of known files
// for the asset browser, asset sharing and model loading.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace twk {

// What can be done with a file of a kind.
enum class FileCategory : std::int32_t {
    nativeModel = 0,  // read by the system's own readers
    blenderModel = 1, // needs Blender to be read
    image = 2,        // the preview decoder reads it
    noPreview = 3,    // listed, but gets no preview
};

struct FileKind {
    std::string extension; // lower case, without the dot
    FileCategory category = FileCategory::noPreview;
    std::string description;
};

// One listed file of a folder, with its kind from the table.
struct FileEntry {
    std::filesystem::path path; // the folder joined with the file's path below it
    std::string name;           // last component of path, UTF-8
    std::string extension;      // the table row's extension
    std::string description;
    FileCategory category = FileCategory::noPreview;
    std::uint64_t size = UINT64_MAX; // bytes; all bits set when it cannot be had
};

// ---- File-kind table -------------------------------------------------------

// The 31 known kinds in fixed order, every extension once. Built on first use
// (thread-safe) and never changed afterwards.
const std::vector<FileKind>& fileKinds();

// The path's extension without the dot, A-Z lower-cased (other bytes as they
// are), by Windows rules: the file name follows the last "/" or "\" after the
// root name and ends at its first ":". "." and "..", one-character names and
// names starting with their only dot have none; a trailing dot gives "".
std::string lowerExtension(const std::filesystem::path& path);

// The table row whose extension equals the path's lowerExtension byte for byte,
// or null (always null for an empty extension). Safe on any path text.
const FileKind* findFileKind(const std::filesystem::path& path);

// ---- Folder listing --------------------------------------------------------

// State of one listing walk.
struct FolderListing {
    std::vector<FileEntry> entries;
    std::size_t limit = 0;
    bool truncated = false;
};

// One step of the walk: appends the entry when it is a regular file (not a
// symbolic link) of a known kind. With the list already at the limit it sets
// truncated and returns false to stop the walk; otherwise returns true.
bool appendFileEntry(FolderListing& listing, const std::filesystem::directory_entry& entry);

// Lists the files of known kinds in folder (with recursive, in every sub-folder
// too; folder links are never entered, unreadable folders skipped), at most limit
// of them in walk order, then sorted by name bytewise. truncated (may be null)
// is set when a further match was met beyond the limit. A folder that is missing
// or not a folder sets *error (may be null) to "not a folder: " + folder and
// returns nothing; other walk errors end it quietly with what was collected.
// `cancel` (may be null) turning true ends the walk at its next entry: *error is
// then "cancelled" and nothing is returned.
std::vector<FileEntry> listFolder(const std::filesystem::path& folder, bool recursive, std::size_t limit,
                                  bool* truncated, std::string* error, const std::atomic<bool>* cancel = nullptr);

} // namespace twk
