/*
 * Classifies files by extension and lists the known ones in a folder. A path is reduced to its
 * lower-case extension by plain text handling, and that text is looked up in a fixed table. The
 * folder walk passes each entry to a step function that filters it through the same lookup and
 * collects matches in a shared listing state until the limit, an error or a cancel ends it.
 * Sorting comes last, so the limit applies to the walk order and not to the sorted order.
 */
#include "io/FileKinds.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "core/TextUtil.h"

namespace twk {
namespace {

namespace fs = std::filesystem;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the Windows root name at the start of text: "C:" or "\\server".
std::size_t rootNameLength(std::string_view text) {
    if (text.size() >= 2 && isAsciiLetter(text[0]) && text[1] == ':') return 2;
    // The third character must not be a separator, so three slashes in a row are no server name.
    // For "\\server\share" the scan stops at the next separator and gives 8.
    if (text.size() >= 3 && isSeparator(text[0]) && isSeparator(text[1]) && !isSeparator(text[2])) {
        std::size_t end = 2;
        while (end < text.size() && !isSeparator(text[end])) ++end;
        return end;
    }
    return 0;
}

} // namespace

const std::vector<FileKind>& fileKinds() {
    using C = FileCategory;
    static const std::vector<FileKind> table = {
        {"obj", C::nativeModel, "Wavefront OBJ"},
        {"gltf", C::nativeModel, "glTF 2.0"},
        {"glb", C::nativeModel, "glTF 2.0 binary"},
        {"stl", C::nativeModel, "STL"},
        {"ply", C::nativeModel, "PLY"},
        {"fbx", C::blenderModel, "Autodesk FBX"},
        {"blend", C::blenderModel, "Blender scene"},
        {"png", C::image, "PNG image"},
        {"jpg", C::image, "JPEG image"},
        {"jpeg", C::image, "JPEG image"},
        {"bmp", C::image, "Bitmap image"},
        {"gif", C::image, "GIF image"},
        {"tif", C::image, "TIFF image"},
        {"tiff", C::image, "TIFF image"},
        {"ico", C::image, "Icon"},
        {"dae", C::noPreview, "COLLADA (no preview)"},
        {"usd", C::noPreview, "USD (no preview)"},
        {"usda", C::noPreview, "USD (no preview)"},
        {"usdc", C::noPreview, "USD (no preview)"},
        {"usdz", C::noPreview, "USDZ (no preview)"},
        {"3ds", C::noPreview, "3D Studio (no preview)"},
        {"abc", C::noPreview, "Alembic (no preview)"},
        {"3mf", C::noPreview, "3MF (no preview)"},
        {"i3d", C::noPreview, "GIANTS i3d (no preview)"},
        {"tga", C::noPreview, "Targa image (no preview)"},
        {"dds", C::noPreview, "DDS texture (no preview)"},
        {"psd", C::noPreview, "Photoshop (no preview)"},
        {"svg", C::noPreview, "SVG (no preview)"},
        {"webp", C::noPreview, "WebP image (no preview)"},
        {"exr", C::noPreview, "OpenEXR (no preview)"},
        {"hdr", C::noPreview, "HDR image (no preview)"},
    };
    return table;
}

std::string lowerExtension(const fs::path& path) {
    // By hand, not path::extension(): on Linux that knows neither "\" nor "C:".
    std::string_view text = path.native();
    // For "C:model.obj" this leaves "model.obj"; with the drive still in place, the cut at ":"
    // below would leave just "C".
    text.remove_prefix(rootNameLength(text));
    std::size_t slash = text.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    // "model.obj:extra" becomes "model.obj". Without a colon find gives npos and substr keeps the
    // whole name.
    name = name.substr(0, name.find(':')); // a stream suffix is not part of the name
    if (name.size() <= 1 || name == "..") return {};
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    // For "model." the dot is the last character, so substr starts exactly at the end, which is
    // allowed, and gives an empty string.
    return toLower(std::string(name.substr(dot + 1)));
}

const FileKind* findFileKind(const fs::path& path) {
    std::string ext = lowerExtension(path);
    if (ext.empty()) return nullptr;
    for (const FileKind& kind : fileKinds()) {
        // The pointer leads into the static table, so it stays valid after the call.
        if (kind.extension == ext) return &kind;
    }
    return nullptr;
}

bool appendFileEntry(FolderListing& listing, const fs::directory_entry& entry) {
    std::error_code ec;
    fs::file_status own = entry.symlink_status(ec);
    // Returning true here means "carry on": an entry that cannot be examined or does not qualify
    // is passed over without ending the walk.
    if (ec || fs::is_symlink(own) || !fs::is_regular_file(own)) return true;
    const FileKind* kind = findFileKind(entry.path());
    if (!kind) return true;
    // Tested after the kind lookup, so unknown files never count as truncation. With limit 2, a
    // folder holding exactly two known files is complete, and a third one sets the flag.
    if (listing.entries.size() >= listing.limit) {
        listing.truncated = true;
        return false;
    }
    FileEntry out;
    out.path = entry.path();
    out.name = entry.path().filename().string();
    out.extension = kind->extension;
    out.description = kind->description;
    out.category = kind->category;
    std::uintmax_t size = entry.file_size(ec);
    // A failed size query still lists the file, with UINT64_MAX as its size.
    out.size = ec ? UINT64_MAX : static_cast<std::uint64_t>(size);
    listing.entries.push_back(std::move(out));
    return true;
}

std::vector<FileEntry> listFolder(const fs::path& folder, bool recursive, std::size_t limit, bool* truncated,
                                  std::string* error, const std::atomic<bool>* cancel) {
    FolderListing listing;
    listing.limit = limit;
    // Set before the early returns, so a missing folder or a cancelled walk leaves it false.
    if (truncated) *truncated = false;

    std::error_code ec;
    // status follows links, so the starting folder may itself be a link to a folder.
    if (!fs::is_directory(fs::status(folder, ec))) {
        if (error) *error = "not a folder: " + folder.string();
        return {};
    }

    // Permission-denied folders are skipped; folder links are not followed
    // because follow_directory_symlink is not set.
    const auto options = fs::directory_options::skip_permission_denied;
    bool stopped = false;
    auto walk = [&](auto it) {
        // The iterator argument is constructed before the lambda body runs, so ec already holds
        // any error from opening the folder.
        if (ec) return;
        // A default-constructed directory iterator is the end marker for both iterator types.
        const decltype(it) end;
        while (it != end) {
            // A large tree with few files of known kinds can take minutes to walk.
            if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
                stopped = true;
                break;
            }
            if (!appendFileEntry(listing, *it)) break;
            // An error while advancing ends the walk with what was collected.
            it.increment(ec);
            if (ec) break;
        }
    };
    if (recursive) {
        walk(fs::recursive_directory_iterator(folder, options, ec));
    } else {
        walk(fs::directory_iterator(folder, options, ec));
    }
    if (stopped) {
        if (error) *error = "cancelled";
        return {};
    }

    // Equal names (same file in different sub-folders) fall back to the path so
    // that the order does not depend on the file system's walk order.
    std::sort(listing.entries.begin(), listing.entries.end(), [](const FileEntry& a, const FileEntry& b) {
        if (a.name != b.name) return a.name < b.name;
        return a.path.native() < b.path.native();
    });
    if (truncated) *truncated = listing.truncated;
    // The move is needed because entries is a member of a local object, which a plain return would
    // copy.
    return std::move(listing.entries);
}

} // namespace twk
