#include "online/AssetPackage.h"

#include "online/AssetPackageInternal.h"

#include "core/Crc32.h"
#include "core/TextUtil.h"
#include "io/FileKinds.h"
#include "platform/AtomicWrite.h"
#include "platform/FileIdentity.h"
#include "platform/FileRead.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

namespace twk {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadBlock = 1048576;
constexpr std::uint16_t kZipVersion = 20;
constexpr std::uint16_t kUtf8NamesFlag = 0x0800;
constexpr std::uint16_t kDosDate2000 = 0x2821; // 1 January 2000; the time is 00:00:00

constexpr std::array<std::string_view, 7> kCompanionExtensions = {"mtl", "txt", "md", "bin", "json", "csv", "pdf"};
constexpr std::array<std::string_view, 4> kDocumentNames = {"license", "licence", "readme", "copying"};

detail::PackHook& packHook() {
    static detail::PackHook hook;
    return hook;
}

void runHook(detail::PackStep step, const std::string& zipName) {
    if (packHook()) packHook()(step, zipName);
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

std::string lowerStem(const fs::path& path) { return toLower(path.filename().stem().string()); }

// ---- The walk -----------------------------------------------------------------

// One regular, visible file below the folder.
struct FolderFile {
    fs::path path;
    fs::path relative;   // below the folder
    std::string zipName; // made valid UTF-8 when it was not
    std::uint64_t size = 0;
    platform::FileIdentity identity; // as listed: the file packed must be this one
    bool shareable = false;          // false: it belongs in the skipped list
};

// Visits every regular file below `folder` that is neither a link nor hidden, in walk
// order, until `visit` returns false. Folder links are not entered, folders this user
// may not open are passed over, hidden folders are not descended into (nothing in them
// counts), and a failing step ends the walk.
template <typename Visit>
void walkShareFolder(const fs::path& folder, Visit&& visit) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    const fs::recursive_directory_iterator end;
    while (it != end) {
        std::error_code entryError;
        const fs::file_status own = it->symlink_status(entryError);
        const fs::path relative = it->path().lexically_relative(folder);
        if (entryError || relative.empty()) {
            // Nothing known about this entry: pass over it.
        } else if (fs::is_directory(own)) {
            if (hasHiddenPart(relative)) it.disable_recursion_pending();
        } else if (fs::is_regular_file(own) && !hasHiddenPart(relative)) {
            FolderFile file;
            file.path = it->path();
            file.relative = relative;
            file.zipName = relative.generic_string();
            // On Linux '\' is an ordinary byte of a name: turned into '/' it would invent
            // folders. A name that is not UTF-8 would be mislabelled by the UTF-8 flag.
            const bool goodName = file.zipName.find('\\') == std::string::npos && isValidUtf8(file.zipName);
            if (!goodName) file.zipName = toValidUtf8(file.zipName);
            file.shareable = goodName && isShareableFile(relative);
            file.identity = platform::entryIdentity(file.path);
            // A file gone since it was listed is passed over.
            if (file.identity.exists) {
                file.size = static_cast<std::uint64_t>(file.identity.size);
                if (!visit(file)) return;
            }
        }
        it.increment(ec);
        if (ec) return;
    }
}

// ---- ZIP records --------------------------------------------------------------

void appendU16le(std::string& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8));
}

// The fields that a local and a central header share, from "version needed" to the
// extra field length.
void appendCommonFields(std::string& out, const ZipEntry& entry) {
    appendU16le(out, kZipVersion);
    appendU16le(out, kUtf8NamesFlag);
    appendU16le(out, 0); // stored
    appendU16le(out, 0); // time
    appendU16le(out, kDosDate2000);
    appendU32le(out, entry.crc32);
    appendU32le(out, entry.size); // compressed
    appendU32le(out, entry.size);
    appendU16le(out, static_cast<std::uint16_t>(entry.zipName.size()));
    appendU16le(out, 0); // extra field length
}

std::string localHeader(const ZipEntry& entry) {
    std::string out;
    out.reserve(30 + entry.zipName.size());
    appendU32le(out, 0x04034b50);
    appendCommonFields(out, entry);
    out += entry.zipName;
    return out;
}

void appendCentralHeader(std::string& out, const ZipEntry& entry) {
    appendU32le(out, 0x02014b50);
    appendU16le(out, kZipVersion); // made by
    appendCommonFields(out, entry);
    appendU16le(out, 0); // comment length
    appendU16le(out, 0); // disk number
    appendU16le(out, 0); // internal attributes
    appendU32le(out, 0); // external attributes
    appendU32le(out, entry.localHeaderOffset);
    out += entry.zipName;
}

std::string endRecord(std::uint16_t count, std::uint32_t directorySize, std::uint32_t directoryOffset) {
    std::string out;
    appendU32le(out, 0x06054b50);
    appendU16le(out, 0); // this disk
    appendU16le(out, 0); // disk of the central directory
    appendU16le(out, count);
    appendU16le(out, count);
    appendU32le(out, directorySize);
    appendU32le(out, directoryOffset);
    appendU16le(out, 0); // comment length
    return out;
}

bool fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

// A listed file with what it must still be when it is packed.
struct ListedEntry {
    ZipEntry entry;
    fs::path relative;
    platform::FileIdentity identity;
};

// Checksums the entry's file, writes its local header and copies its bytes. The file
// is opened below `folderFd` without following links and must be the very file that
// was listed (device, inode, size): one swapped for a link or another file since is a
// change. The copy pass checks the bytes again: a file changed after its first pass
// would otherwise give headers that do not match the data. Adds what it wrote to
// `offset`.
bool writeEntry(int folderFd, ListedEntry& listed, platform::ReplacingFile& out, std::string& buffer,
                std::uint64_t& offset, std::string& error) {
    ZipEntry& entry = listed.entry;
    const std::string changed = entry.zipName + " changed while packing";
    const std::string unreadable = "cannot read " + entry.zipName;
    std::uint64_t openedSize = 0;
    std::string openError;
    platform::ReadStatus why = platform::ReadStatus::ok;
    const platform::UniqueFd fd =
        platform::openRegularFileBelow(folderFd, listed.relative, UINT64_MAX, openedSize, openError, &why);
    if (!fd) return fail(error, why == platform::ReadStatus::cannotOpen ? unreadable : changed);
    const platform::FileIdentity opened = platform::descriptorIdentity(fd.get());
    if (opened.device != listed.identity.device || opened.inode != listed.identity.inode ||
        opened.size != listed.identity.size)
        return fail(error, changed);

    std::uint32_t crc = kCrc32Start;
    std::uint64_t count = 0;
    for (;;) {
        const long got = detail::readUpTo(fd.get(), buffer.data(), buffer.size());
        if (got < 0) return fail(error, unreadable);
        if (got == 0) break;
        crc = crc32Update(crc, buffer.data(), static_cast<std::size_t>(got));
        count += static_cast<std::uint64_t>(got);
        if (count > entry.size) break; // grown: no need to read on
    }
    if (count != entry.size) return fail(error, changed);
    entry.crc32 = crc ^ 0xFFFFFFFFu;
    entry.localHeaderOffset = static_cast<std::uint32_t>(offset);
    runHook(detail::PackStep::checksummed, entry.zipName);

    const std::string header = localHeader(entry);
    if (!out.write(header)) return fail(error, "writing the zip failed (disk full?)");
    offset += header.size();

    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return fail(error, unreadable);
    std::uint32_t copyCrc = kCrc32Start;
    std::uint64_t copied = 0;
    while (copied <= entry.size) {
        const long got = detail::readUpTo(fd.get(), buffer.data(), buffer.size());
        if (got < 0) return fail(error, unreadable);
        if (got == 0) break;
        const std::size_t n = static_cast<std::size_t>(got);
        const std::uint64_t room = copied < entry.size ? entry.size - copied : 0;
        const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(n, room));
        copyCrc = crc32Update(copyCrc, buffer.data(), n);
        if (keep > 0 && !out.write(std::string_view(buffer.data(), keep)))
            return fail(error, "writing the zip failed (disk full?)");
        copied += n;
    }
    if (copied != entry.size || (copyCrc ^ 0xFFFFFFFFu) != entry.crc32) return fail(error, changed);
    offset += entry.size;
    return true;
}

} // namespace

// ---- Which files belong in a package ------------------------------------------

bool isShareableFile(const fs::path& path) {
    const std::string extension = lowerExtension(path);
    if (!extension.empty()) return contains(kCompanionExtensions, extension) || findFileKind(path) != nullptr;
    return contains(kDocumentNames, lowerStem(path));
}

bool hasHiddenPart(const fs::path& relativePath) {
    for (const fs::path& part : relativePath) {
        const std::string& text = part.native();
        if (!text.empty() && text.front() == '.') return true;
    }
    return false;
}

// ---- Packing ----------------------------------------------------------------

void appendU32le(std::string& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
}

bool packFolderZip(const fs::path& folder, const fs::path& zipPath, std::vector<std::string>& packed,
                   std::vector<std::string>& skipped, std::string& error) {
    packed.clear();
    skipped.clear();
    std::error_code ec;
    if (!fs::is_directory(fs::status(folder, ec))) return fail(error, "not a folder: " + folder.string());
    // Held from before the listing: every file is opened below this very folder.
    const platform::UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    std::vector<ListedEntry> entries;
    std::uint64_t total = 0;
    std::string walkError;
    walkShareFolder(folder, [&](const FolderFile& file) {
        if (!file.shareable) {
            skipped.push_back(file.zipName);
            return true;
        }
        if (file.size > kUploadLimitBytes) {
            walkError = file.zipName + " is larger than the upload limit";
            return false;
        }
        total += file.size;
        if (total > kUploadLimitBytes) {
            walkError = "the files add up to more than 100 MB (they are stored without compression); "
                        "remove some or lower the texture size";
            return false;
        }
        if (entries.size() >= kPackageFileLimit) {
            walkError = "too many files (limit 1900)";
            return false;
        }
        ListedEntry listed;
        listed.entry.sourcePath = file.path;
        listed.entry.zipName = file.zipName;
        listed.entry.size = static_cast<std::uint32_t>(file.size);
        listed.relative = file.relative;
        listed.identity = file.identity;
        entries.push_back(std::move(listed));
        return true;
    });
    if (!walkError.empty()) return fail(error, walkError);
    // A folder that cannot be opened lists as holding nothing.
    if (entries.empty() || !folderFd) return fail(error, "no model, image or document files found in that folder");

    std::sort(entries.begin(), entries.end(),
              [](const ListedEntry& a, const ListedEntry& b) { return a.entry.zipName < b.entry.zipName; });
    // Renaming the zip into place would put it where a packed file was (a hard link
    // counts too); a zip path that does not exist yet matches nothing.
    for (const ListedEntry& listed : entries) {
        std::error_code same;
        if (fs::equivalent(listed.entry.sourcePath, zipPath, same) && !same)
            return fail(error, "zip file would overwrite a packed file: " + listed.entry.zipName);
    }
    runHook(detail::PackStep::listed, {});

    platform::ReplacingFile out;
    if (out.open(zipPath) != platform::AtomicWriteStatus::ok) return fail(error, "cannot create " + zipPath.string());
    std::string buffer(kReadBlock, '\0');
    std::uint64_t offset = 0;
    for (ListedEntry& listed : entries) {
        if (!writeEntry(folderFd.get(), listed, out, buffer, offset, error)) return false;
        packed.push_back(listed.entry.zipName);
    }

    std::string directory;
    for (const ListedEntry& listed : entries) appendCentralHeader(directory, listed.entry);
    if (!out.write(directory) ||
        !out.write(endRecord(static_cast<std::uint16_t>(entries.size()), static_cast<std::uint32_t>(directory.size()),
                             static_cast<std::uint32_t>(offset))) ||
        out.commit() != platform::AtomicWriteStatus::ok)
        return fail(error, "writing the zip failed (disk full?)");
    return true;
}

ShareFolderSummary summarizeShareFolder(const fs::path& folder) {
    ShareFolderSummary summary;
    walkShareFolder(folder, [&summary](const FolderFile& file) {
        if (!file.shareable) return true;
        ++summary.files;
        summary.totalBytes += static_cast<std::int64_t>(file.size);
        const std::string stem = lowerStem(file.path);
        if (const FileKind* kind = findFileKind(file.path)) {
            if (kind->category == FileCategory::nativeModel || kind->category == FileCategory::blenderModel ||
                kind->extension == "i3d")
                ++summary.models;
            if (kind->category == FileCategory::image) {
                ++summary.images;
                if (stem.find("preview") != std::string::npos || kind->extension == "png" || kind->extension == "jpg" ||
                    kind->extension == "jpeg")
                    summary.hasPreview = true;
            }
        }
        if (stem.starts_with("license") || stem.starts_with("licence")) summary.hasLicence = true;
        return true;
    });
    return summary;
}

namespace detail {

long readUpTo(int fd, char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, data + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
}

ScopedPackHook::ScopedPackHook(PackHook hook) { packHook() = std::move(hook); }
ScopedPackHook::~ScopedPackHook() { packHook() = nullptr; }

} // namespace detail

} // namespace twk
