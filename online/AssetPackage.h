#pragma once
// Asset packages: the model, image and document files of one folder and its
// subfolders in a plain ZIP archive without compression, as the community library
// receives them, and the counts of the same files for the share checklist. The
// archive is written by this code byte for byte (no zlib): stored entries, UTF-8
// names, one fixed date, so the same files always give the same bytes.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace twk {

// ---- Limits -----------------------------------------------------------------

// 100 MiB: the largest file, the largest sum of packed files, and the largest zip an
// upload sends. Exactly this many bytes are accepted.
inline constexpr std::uint64_t kUploadLimitBytes = 104857600;
// The most files one package holds (exactly this many are accepted).
inline constexpr std::size_t kPackageFileLimit = 1900;

// ---- Records ----------------------------------------------------------------

// One file of the package while it is written.
struct ZipEntry {
    std::filesystem::path sourcePath;    // the file on disk
    std::string zipName;                 // its path below the packed folder, "/" between parts, UTF-8
    std::uint32_t crc32 = 0;             // of the file's bytes, filled while packing
    std::uint32_t size = 0;              // as the folder listing reported it
    std::uint32_t localHeaderOffset = 0; // filled while packing
};

// The checklist counts of a folder.
struct ShareFolderSummary {
    std::int32_t models = 0;     // shareable files that are models (.i3d included)
    std::int32_t images = 0;     // shareable files that are images
    std::int32_t files = 0;      // all shareable files
    bool hasPreview = false;     // an image whose stem holds "preview", or a png/jpg/jpeg
    bool hasLicence = false;     // a file whose stem begins with "license" or "licence"
    std::int64_t totalBytes = 0; // sum of the sizes of the shareable files
};

// ---- Which files belong in a package ------------------------------------------

// True for a file a package may hold, by its name alone: an extension of the file-kind
// table (every model and image kind, and those listed without a preview) or one of
// mtl, txt, md, bin, json, csv, pdf (lowerExtension's rule: case-blind, a leading dot
// does not count, anything from ':' on is ignored); without an extension (or with a
// trailing dot) only the names license, licence, readme and copying, in any case.
bool isShareableFile(const std::filesystem::path& path);

// True when any part of the relative path (folders and file name) begins with '.'.
bool hasHiddenPart(const std::filesystem::path& relativePath);

// ---- Packing ----------------------------------------------------------------

// Appends `value` to `bytes` as four bytes, lowest first.
void appendU32le(std::string& bytes, std::uint32_t value);

// Packs the shareable files below `folder` into a stored ZIP at `zipPath` and returns
// true when the whole archive is in place. Clears `packed` and `skipped` first; fills
// `packed` with the zip names written (byte order of the names, as in the archive) and
// `skipped` with the names of files that are not shareable, or whose name holds a '\'
// or is not valid UTF-8 (walk order; such names are shown made valid UTF-8). Links,
// other non-regular files and hidden paths are in neither list; folder links are not
// entered, folders this user may not open are passed over, and a walk that breaks off
// goes on with what it found. On failure returns false with `error` set (left alone on
// success); nothing is written by a failure found before the archive is created:
//   "not a folder: <folder>"
//   "<name> is larger than the upload limit"
//   "the files add up to more than 100 MB (they are stored without compression); remove
//    some or lower the texture size"
//   "too many files (limit 1900)"
//   "no model, image or document files found in that folder"
//   "zip file would overwrite a packed file: <name>"   (zipPath is one of the files)
//   "cannot create <zipPath>"
//   "cannot read <name>"
//   "<name> changed while packing"   (after the listing it, or a folder on its way, was
//                                     swapped for a link or another file, or its size
//                                     or bytes changed)
//   "writing the zip failed (disk full?)"
// Each file is opened below the folder's descriptor, taken before the listing, without
// following a link at any part, and must have the device, inode and size it was listed
// with. The zip is written through a temporary file beside it and renamed into place at
// the end, so after a failure an earlier file at zipPath is unchanged. Files are streamed
// through one 1 MiB buffer (read twice: checksum, then copy). Safe on any thread.
bool packFolderZip(const std::filesystem::path& folder, const std::filesystem::path& zipPath,
                   std::vector<std::string>& packed, std::vector<std::string>& skipped, std::string& error);

// The checklist counts of the files packFolderZip would pack (same walk and tests,
// without limits). Never fails: a folder that cannot be listed gives zeros, a walk
// that breaks off keeps what it counted. Safe on any thread.
ShareFolderSummary summarizeShareFolder(const std::filesystem::path& folder);

} // namespace twk
