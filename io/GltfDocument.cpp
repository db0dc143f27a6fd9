/*
 * Reads a .gltf or .glb file into a GltfDocument in two steps, then gives out bounds-checked
 * accessors. loadGltfDocument parses the JSON and, for a GLB, only notes where the BIN chunk lies.
 * loadGltfBuffers then fills doc.buffers and, through loadViews, reads the views that accessors
 * name into doc.views, so openAccessor and readAccessor find data only after both steps. The JSON,
 * the buffer files and the pieces read from a BIN chunk share one budget, doc.fileBytes against
 * kModelFileLimit. Failures become text in the document's report, and an allocation that fails
 * deep inside a load is caught at the two public entry points.
 */
#include "io/GltfDocument.h"

#include "io/FileRead.h"
#include "io/JsonNumbers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace twk {

namespace {

// These are the four characters as readU32 gives them, lowest byte first: 'g' is 0x67 and ends up
// in the low byte.
constexpr std::uint32_t kGlbMagic = 0x46546C67;  // "glTF"
constexpr std::uint32_t kChunkJson = 0x4E4F534A; // "JSON"
constexpr std::uint32_t kChunkBin = 0x004E4942;  // "BIN\0"
using gltf::kOutOfMemory;

// Put together byte by byte, so neither the alignment of `p` nor the machine's byte order matters.
// The caller guarantees four readable bytes.
std::uint32_t readU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

using gltf::decimal;

// Sums and products of untrusted sizes: false instead of wrapping around.
bool addChecked(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }
bool mulChecked(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// The 6-bit value of one base64 character, or -1 outside the alphabet. '=' also gives -1, so
// decodeBase64 tests for it first.
int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict standard-alphabet base64: the first '=' ends the data, any other
// character outside the alphabet (white space, '-', '_') makes it invalid.
bool decodeBase64(std::string_view text, GltfBytes& out) {
    // An upper bound: every 4 characters give 3 bytes, and the 1 to 3 characters left over give at
    // most 2 more. The real size is set by truncate at the end.
    out = GltfBytes::allocate(text.size() / 4 * 3 + 3);
    std::uint8_t* dst = out.data();
    std::size_t n = 0;
    std::uint32_t accumulator = 0;
    int bits = 0;
    // Characters are shifted in 6 bits at a time and a byte leaves as soon as 8 are there. For
    // "TQ==", 'T' is 19 and 'Q' is 16, so the accumulator is 19 * 64 + 16 = 1232 with 12 bits;
    // 1232 >> 4 is 77, the byte 'M', and 4 bits stay behind.
    for (unsigned char c : text) {
        if (c == '=') break;
        const int v = base64Value(c);
        if (v < 0) return false;
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            dst[n++] = static_cast<std::uint8_t>(accumulator >> bits);
            // Keeps just the bits not yet written out: 4, 2 or 0 of them, in turn.
            accumulator &= (1u << bits) - 1u;
        }
    }
    // Fewer than 8 bits left at the end make no byte and are dropped, whatever their value.
    out.truncate(n);
    return true;
}

// Gives one failure to both the caller's `error` and the report. The copy into `error` comes first
// because the move empties `message`. The constant false lets callers fail in a single return
// statement.
bool failLoad(GltfDocument& doc, std::string& error, std::string message) {
    error = message;
    doc.addError(std::move(message));
    return false;
}

// A file of this read, counted against its budget. False when it cannot be read or is
// empty, with `status` saying why; an allocation that fails throws std::bad_alloc.
bool readCounted(GltfDocument& doc, const std::filesystem::path& path, GltfBytes& bytes, platform::ReadStatus& status) {
    // The min keeps the subtraction from wrapping should the count ever stand above the limit;
    // what is left is then 0.
    const std::uint64_t left = kModelFileLimit - std::min(doc.fileBytes, kModelFileLimit);
    std::string reason;
    if (!platform::readRegularFile(path, left, bytes, reason, &status)) {
        if (status == platform::ReadStatus::outOfMemory) throw std::bad_alloc();
        return false;
    }
    // Counted only after a successful read, so a refused file takes nothing from the budget.
    doc.fileBytes += bytes.size();
    return !bytes.empty();
}

// The text of a read whose budget is spent, for the document itself.
std::string documentTooLarge(const GltfDocument& doc) {
    // The refusal names the whole limit, not what was left of it, since earlier reads may have
    // used up a part.
    return "cannot read " + doc.path.string() +
           platform::refusalSuffix(platform::ReadStatus::tooLarge, kModelFileLimit);
}

// A GLB walked by its chunk headers, read through a small window, without reading the chunks:
// the JSON chunk alone is read, and the BIN chunk is left in the file.
bool loadGlb(GltfDocument& doc, const std::shared_ptr<const platform::UniqueFd>& file, std::uint64_t size,
             GltfBinChunk& bin, std::string_view& text, GltfBytes& held, std::string& error) {
    const int fd = file->get();
    std::uint8_t head[12];
    if (!platform::readAt(fd, 0, head, sizeof head)) return failLoad(doc, error, "cannot read " + doc.path.string());
    // The 12-byte header holds the magic, the version at offset 4 and the total length at offset
    // 8. The magic was already compared by loadDocument.
    if (readU32(head + 4) != 2) return failLoad(doc, error, "unsupported GLB version");
    // A declared length below the file's size is accepted; only one that promises more bytes than
    // exist is refused.
    if (readU32(head + 8) > size) return failLoad(doc, error, "GLB header length exceeds file size");
    // 20 bytes are the 12-byte header and one 8-byte chunk header, the least that can announce a
    // JSON chunk.
    if (size < 20) return failLoad(doc, error, "GLB has no JSON chunk");
    // Chunks are walked to the end of the file, whatever the declared length, until both
    // are found; headers come through a window of the file, so tiny chunks cost no more
    // than the bytes they take.
    std::vector<std::uint8_t> window(64 * 1024);
    std::uint64_t windowAt = 0, windowEnd = 0;
    bool json = false;
    std::uint64_t jsonAt = 0, jsonLength = 0;
    std::uint64_t o = 12;
    // Stops as soon as both chunks are found, so whatever follows them is not looked at. Fewer
    // than 8 bytes at the end cannot hold a chunk header and are ignored.
    while (o + 8 <= size && !(json && bin.present)) {
        // The window is refilled, starting at this header, whenever the header's 8 bytes are not
        // all inside it. The loop condition ensures that at least those 8 bytes are left to read.
        if (o < windowAt || o + 8 > windowEnd) {
            const std::uint64_t n = std::min<std::uint64_t>(window.size(), size - o);
            if (!platform::readAt(fd, o, window.data(), n))
                return failLoad(doc, error, "cannot read " + doc.path.string());
            windowAt = o;
            windowEnd = o + n;
        }
        const std::uint8_t* h = window.data() + (o - windowAt);
        const std::uint64_t n = readU32(h);
        const std::uint32_t type = readU32(h + 4);
        // `n` comes from a 32-bit field and `o` is within the file, so this 64-bit sum cannot
        // wrap. The check also ensures that the offsets noted below stay inside the file.
        if (o + 8 + n > size) return failLoad(doc, error, "GLB chunk extends past the end of the file");
        // The first JSON chunk that is not empty counts. Empty ones, later duplicates and chunks
        // of other types are stepped over.
        if (type == kChunkJson && !json && n > 0) {
            json = true;
            jsonAt = o + 8;
            jsonLength = n;
        } else if (type == kChunkBin && !bin.present) {
            bin.present = true;
            // Shares the open file, so the descriptor stays open after loadDocument returns and
            // loadBuffers can still read the chunk.
            bin.buffer.file = file;
            bin.buffer.offset = o + 8;
            bin.buffer.length = n;
        }
        // The next chunk starts at the next multiple of 4: a chunk at 12 with 21 bytes ends at 12
        // + 8 + 21 = 41, so the next header is at 44. This may step past the end of the file,
        // which ends the loop.
        o = (o + 8 + n + 3) / 4 * 4;
    }
    if (!json) return failLoad(doc, error, "GLB has no JSON chunk");
    // Only the JSON is weighed here. Bytes of the BIN chunk are charged in loadViews, when it is
    // known which of them are needed.
    if (jsonLength > kModelFileLimit - std::min(doc.fileBytes, kModelFileLimit))
        return failLoad(doc, error, documentTooLarge(doc));
    platform::ReadStatus status = platform::ReadStatus::ok;
    if (!platform::readAt(fd, jsonAt, std::size_t(jsonLength), held, &status)) {
        if (status == platform::ReadStatus::outOfMemory) throw std::bad_alloc();
        return failLoad(doc, error, "cannot read " + doc.path.string());
    }
    doc.fileBytes += jsonLength;
    // `text` points into `held`, which the caller owns for that reason: it must live until the
    // text has been parsed.
    text = std::string_view(reinterpret_cast<const char*>(held.data()), held.size());
    return true;
}

bool loadDocument(const std::filesystem::path& path, GltfDocument& doc, GltfBinChunk& bin, std::string& error) {
    // Set before anything can fail, because later messages, also those of the buffer step, name
    // the file through doc.path.
    doc.path = path;
    // Opened once to tell a GLB by its magic; JSON text is read whole, as every other file.
    std::uint64_t size = 0;
    std::string reason;
    platform::ReadStatus status = platform::ReadStatus::ok;
    // Opened with no size limit, since a GLB may be larger than the read budget while its BIN
    // chunk stays in the file. The limits that apply are checked below, once the form is known.
    auto file =
        std::make_shared<platform::UniqueFd>(platform::openRegularFile(path, UINT64_MAX, size, reason, &status));
    if (!*file) return failLoad(doc, error, "cannot read " + path.string() + platform::refusalSuffix(status, 0));
    std::uint8_t magic[4] = {};
    // A file below 12 bytes, or one whose first bytes cannot be read, is handled as JSON text, and
    // its error comes from that path.
    const bool glb = size >= 12 && platform::readAt(file->get(), 0, magic, 4) && readU32(magic) == kGlbMagic;

    std::string_view text;
    GltfBytes held;
    if (glb) {
        if (size > gltf::kGlbFileLimit)
            return failLoad(doc, error,
                            "cannot read " + path.string() +
                                platform::refusalSuffix(platform::ReadStatus::tooLarge, gltf::kGlbFileLimit));
        if (!loadGlb(doc, file, size, bin, text, held, error)) return false;
    } else {
        // Closes this descriptor first, as readCounted opens the path again by itself.
        file.reset();
        if (!readCounted(doc, path, held, status))
            return failLoad(doc, error,
                            "cannot read " + path.string() + platform::refusalSuffix(status, kModelFileLimit));
        text = std::string_view(reinterpret_cast<const char*>(held.data()), held.size());
    }

    std::string parseError;
    JsonValue json;
    if (!parseJson(text, json, parseError, kJsonValueLimit, doc.cancel)) {
        // A cancelled parse also returns false, so the flag is looked at first; otherwise the
        // user's cancel would be reported as bad JSON.
        if (doc.cancel != nullptr && doc.cancel->load()) return failLoad(doc, error, "cancelled");
        return failLoad(doc, error, "invalid glTF JSON: " + parseError);
    }
    if (json.kind != JsonKind::Object) return failLoad(doc, error, "invalid glTF JSON: ");
    const JsonValue* asset = json.find("asset");
    const JsonValue* version = asset != nullptr ? asset->find("version") : nullptr;
    // Any minor version passes: "2.0" and "2.1" do, "1.0" and "20" do not. A number in place of
    // the string is refused too.
    if (version == nullptr || version->kind != JsonKind::String || version->text.compare(0, 2, "2.") != 0)
        return failLoad(doc, error, "not a glTF 2.x document");
    // Stored last, so doc.json is replaced only by a document that passed the checks above.
    doc.json = std::move(json);
    return true;
}

// The part [offset, offset + length) of a buffer that bufferView `index` names, when the
// view names an existing buffer and lies inside it.
struct ViewRange {
    std::size_t buffer = 0;
    // Counted from the start of the buffer, not of the file; GltfBuffer::read adds the position of
    // a BIN chunk itself.
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};
// `range` may be partly filled when this returns false and must not be used then. No error is
// reported here, as the callers decide whether a bad view matters.
bool viewRange(const GltfDocument& doc, std::int32_t index, ViewRange& range) {
    const JsonValue* bufferViews = findArray(doc.json, "bufferViews");
    if (bufferViews == nullptr || index < 0 || static_cast<std::size_t>(index) >= bufferViews->items.size())
        return false;
    const JsonValue& view = bufferViews->items[static_cast<std::size_t>(index)];
    const std::int32_t b = gltfIndex(view.getNumber("buffer", 0.0));
    if (b < 0 || static_cast<std::size_t>(b) >= doc.buffers.size()) return false;
    range.buffer = static_cast<std::size_t>(b);
    range.offset = gltfSize(view.getNumber("byteOffset", 0.0));
    range.length = gltfSize(view.getNumber("byteLength", 0.0));
    std::uint64_t end = 0;
    // gltfSize turns a negative or NaN number into the largest 64-bit value, which either
    // overflows the sum or lies past the end of the buffer, so such a view fails here.
    return addChecked(range.offset, range.length, end) && end <= doc.buffers[range.buffer].size();
}

// Views of a BIN chunk this close together are read as one piece.
constexpr std::uint64_t kViewGap = 64 * 1024;

// doc.views: every bufferView an accessor names, so that no accessor read waits on the file;
// the views of a BIN chunk that no accessor names (its images) are never read.
bool loadViews(GltfDocument& doc) {
    const JsonValue* bufferViews = findArray(doc.json, "bufferViews");
    const JsonValue* accessors = findArray(doc.json, "accessors");
    // One entry for each bufferView, at the same index. Those not loaded stay empty, which
    // openAccessor notices by comparing sizes.
    doc.views.assign(bufferViews != nullptr ? bufferViews->items.size() : 0, GltfBytes());
    if (accessors == nullptr || doc.views.empty()) return true;
    // A flag per view, so a view that several accessors share is read and counted once.
    std::vector<std::uint8_t> wanted(doc.views.size(), 0);
    for (const JsonValue& accessor : accessors->items) {
        const JsonValue* view = accessor.find("bufferView");
        if (view == nullptr || view->kind != JsonKind::Number) continue;
        const std::int32_t v = gltfIndex(view->number);
        if (v >= 0 && static_cast<std::size_t>(v) < wanted.size()) wanted[static_cast<std::size_t>(v)] = 1;
    }
    // Views in memory are shared; those of the file are gathered into pieces, weighed all
    // together against the budget, then read.
    struct Piece {
        std::uint64_t offset = 0, end = 0;
        std::vector<std::int32_t> views;
    };
    std::vector<std::pair<ViewRange, std::int32_t>> inFile;
    for (std::size_t v = 0; v < wanted.size(); ++v) {
        ViewRange r;
        // A view that is out of range is skipped without a message; openAccessor reports it if
        // that accessor is really used.
        if (!wanted[v] || !viewRange(doc, static_cast<std::int32_t>(v), r)) continue;
        const GltfBuffer& buffer = doc.buffers[r.buffer];
        if (buffer.file)
            inFile.push_back({r, static_cast<std::int32_t>(v)});
        else
            doc.views[v] = buffer.bytes.view(static_cast<std::size_t>(r.offset), static_cast<std::size_t>(r.length));
    }
    // Sorted by buffer and then offset, so that one pass comparing with the last piece finds all
    // neighbours.
    std::sort(inFile.begin(), inFile.end(), [](const auto& a, const auto& b) {
        return a.first.buffer != b.first.buffer ? a.first.buffer < b.first.buffer : a.first.offset < b.first.offset;
    });
    std::vector<std::pair<std::size_t, Piece>> pieces;
    std::uint64_t total = 0;
    for (const auto& [r, v] : inFile) {
        // With views at [0, 1000), [60000, 61000) and [130000, 131000), the second starts within
        // 65536 bytes of 1000 and joins the first piece, now [0, 61000). The third starts beyond
        // 61000 + 65536 = 126536 and opens a new one. The bytes of a bridged gap are read and
        // counted as well.
        if (pieces.empty() || pieces.back().first != r.buffer || r.offset > pieces.back().second.end + kViewGap) {
            // A piece is added to the total only when the next one begins, since its end may still
            // grow until then. The last piece is added after the loop.
            if (!pieces.empty()) total += pieces.back().second.end - pieces.back().second.offset;
            pieces.push_back({r.buffer, Piece{r.offset, r.offset, {}}});
        }
        Piece& piece = pieces.back().second;
        // Views may overlap or lie inside one another, so a later view can end before the piece
        // does; max keeps the end from moving back.
        piece.end = std::max(piece.end, r.offset + r.length);
        piece.views.push_back(v);
    }
    if (!pieces.empty()) total += pieces.back().second.end - pieces.back().second.offset;
    // Checked before the first read, so a document over the budget is refused without loading any
    // of its pieces.
    if (total > kModelFileLimit - std::min(doc.fileBytes, kModelFileLimit)) {
        doc.addError(documentTooLarge(doc));
        return false;
    }
    doc.fileBytes += total;
    for (const auto& [b, piece] : pieces) {
        GltfBytes bytes;
        if (!doc.buffers[b].read(piece.offset, piece.end - piece.offset, bytes)) {
            doc.addError("cannot read " + doc.path.string());
            return false;
        }
        for (const std::int32_t v : piece.views) {
            ViewRange r;
            // The result needs no check: only views that passed viewRange got into a piece, and
            // neither the JSON nor the buffers have changed since.
            viewRange(doc, v, r);
            // The view's offset in its buffer becomes one in the piece: a view at 60000 in a piece
            // that starts at 1000 begins at byte 59000.
            doc.views[static_cast<std::size_t>(v)] =
                bytes.view(static_cast<std::size_t>(r.offset - piece.offset), static_cast<std::size_t>(r.length));
        }
    }
    return true;
}

bool loadBuffers(GltfDocument& doc, const std::filesystem::path& folder, GltfBinChunk* bin) {
    doc.buffers.clear();
    const JsonValue* buffers = findArray(doc.json, "buffers");
    if (buffers == nullptr) {
        // Only a warning, because JSON without buffers can still be a document. Accessors that do
        // name a bufferView fail later, in openAccessor.
        doc.addWarning("document has no buffers");
        return true;
    }
    for (std::size_t i = 0; i < buffers->items.size(); ++i) {
        const JsonValue& entry = buffers->items[i];
        const std::string n = decimal(static_cast<std::int64_t>(i));
        const std::string uri = entry.getString("uri");
        GltfBuffer buffer;
        GltfBytes& bytes = buffer.bytes;
        if (uri.size() >= 5 && uri.compare(0, 5, "data:") == 0) {
            const std::size_t comma = uri.find(',');
            // Only base64 data URIs are taken; one with percent-encoded data counts as invalid.
            // The data begins right after the first comma.
            if (comma == std::string::npos || uri.size() < 7 || uri.find(";base64") == std::string::npos ||
                !decodeBase64(std::string_view(uri).substr(comma + 1), bytes)) {
                doc.addError("buffer " + n + " has an invalid data URI");
                return false;
            }
        } else if (!uri.empty()) {
            // Checked before gltfUriPath, which joins the uri to the folder without judging it.
            if (!isSafeUri(uri)) {
                doc.addError("buffer " + n + " uses an unsafe uri '" + uri + "'");
                return false;
            }
            platform::ReadStatus status = platform::ReadStatus::ok;
            if (!readCounted(doc, gltfUriPath(folder, uri), bytes, status)) {
                // Past the budget the file need not be large itself: say what the limit holds.
                doc.addError("cannot read buffer file " + uri +
                             (status == platform::ReadStatus::tooLarge
                                  ? ": the document and its buffer files are larger than " +
                                        std::to_string(kModelFileLimit) + " bytes"
                                  : platform::refusalSuffix(status, kModelFileLimit)));
                return false;
            }
        } else if (i == 0 && bin != nullptr && bin->present) {
            // Only the first buffer, and only without a uri, may stand for the BIN chunk. This
            // copies the chunk's place in the file and reads nothing yet.
            buffer = bin->buffer;
        } else {
            doc.addError("buffer " + n + " has no uri and no GLB BIN chunk");
            return false;
        }
        // A longer buffer is fine, as a BIN chunk may end in padding. A missing byteLength counts
        // as 0 and passes, while a negative one becomes the largest size and is refused.
        if (buffer.size() < gltfSize(entry.getNumber("byteLength", 0.0))) {
            doc.addError("buffer " + n + " is shorter than its declared byteLength");
            return false;
        }
        doc.buffers.push_back(std::move(buffer));
    }
    // Must come after the loop: viewRange checks each view against the finished doc.buffers.
    return loadViews(doc);
}

} // namespace

void GltfDocument::addError(std::string text) {
    // Added up before the move, which leaves `text` without its contents. `report` must be set
    // before the first message.
    messageBytes += text.size();
    report->errors.push_back(std::move(text));
}

void GltfDocument::addWarning(std::string text) {
    messageBytes += text.size();
    report->warnings.push_back(std::move(text));
}

// ---- Numbers from the document ----

std::int32_t gltfIndex(double value) { return jsonToInt32(value); }

std::uint64_t gltfSize(double value) {
    // Written as a negated range test so that NaN, which fails every comparison, is caught too.
    // The upper bound is 2^64; converting a value at or above it would be undefined. So -1 gives
    // the largest value and 12.7 gives 12.
    if (!(value >= 0.0 && value < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

std::uint32_t gltfFloatIndex(float value) {
    // The bounds are -2^63 and 2^63, the range in which the conversion to a 64-bit integer is
    // defined; NaN fails them as well.
    if (!(value >= -9223372036854775808.0f && value < 9223372036854775808.0f)) return 0xFFFFFFFFu;
    // Going through the signed type makes negative values well defined: 3.0 gives 3, while -1.0
    // gives 0xFFFFFFFF, the same as a value out of range. Only the low 32 bits are kept.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

// ---- Loading ----

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    // The result and the reason are dropped, so a caller that must tell why a read failed cannot
    // use this function.
    platform::readRegularFile(path, kModelFileLimit, bytes, error);
    return bytes;
}

// The same read as readFileBytes, with the bytes held in a GltfBytes.
GltfBytes readFileGltfBytes(const std::filesystem::path& path) {
    GltfBytes bytes;
    std::string error;
    platform::readRegularFile(path, kModelFileLimit, bytes, error);
    return bytes;
}

bool loadGltfDocument(const std::filesystem::path& path, GltfDocument& doc, GltfBinChunk& bin, std::string& error) {
    try {
        // Lets the code below throw when memory runs out. readCounted and loadGlb throw bad_alloc
        // themselves for a read that failed this way, and length_error comes from a container
        // asked for more than it can ever hold.
        return loadDocument(path, doc, bin, error);
    } catch (const std::bad_alloc&) {
        return failLoad(doc, error, kOutOfMemory);
    } catch (const std::length_error&) {
        return failLoad(doc, error, kOutOfMemory);
    }
}

std::filesystem::path gltfUriPath(const std::filesystem::path& folder, std::string uri) {
    // Writers on Windows use either separator; Linux splits on '/' alone.
    for (char& c : uri) {
        // Changed in the function's own copy of the uri, so the caller's text, which error
        // messages quote, keeps its form.
        if (c == '\\') c = '/';
    }
    // An absolute path on the right of this operator would replace `folder`, so uris from a
    // document must pass isSafeUri before they come here.
    return folder / std::filesystem::path(uri);
}

bool isSafeUri(std::string_view uri) {
    // A leading separator of either kind would make the path absolute, or relative to a drive's
    // root.
    if (uri.empty() || uri.front() == '/' || uri.front() == '\\') return false;
    // Refuses drive letters and schemes such as "http:" alike, wherever the colon stands.
    if (uri.find(':') != std::string_view::npos) return false;
    // Tested as plain text, not by path component, so a harmless name such as "a..b.bin" is
    // refused too.
    return uri.find("..") == std::string_view::npos;
}

bool loadGltfBuffers(GltfDocument& doc, const std::filesystem::path& folder, GltfBinChunk* bin) {
    try {
        // Both handlers are empty on purpose: control falls out of them to the shared error below.
        // Buffers stored before the failure remain in `doc`.
        return loadBuffers(doc, folder, bin);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {}
    doc.addError(kOutOfMemory);
    return false;
}

// `at` and `count` are not checked here. Callers take them from a range that viewRange accepted.
bool GltfBuffer::read(std::uint64_t at, std::uint64_t count, GltfBytes& out) const {
    if (!file) {
        // Bytes already in memory are handed out as a view, without reading or counting anything.
        out = bytes.view(static_cast<std::size_t>(at), static_cast<std::size_t>(count));
        return true;
    }
    platform::ReadStatus status = platform::ReadStatus::ok;
    // `at` counts from the start of the buffer, and `offset` is where the BIN chunk's data begins
    // in the file.
    if (platform::readAt(file->get(), offset + at, static_cast<std::size_t>(count), out, &status)) return true;
    if (status == platform::ReadStatus::outOfMemory) throw std::bad_alloc();
    return false;
}

// Checks that an image's view lies inside its buffer and, when `png` is set, that it starts like a
// PNG. Only 8 bytes are read, so images in a BIN chunk stay in the file. `image` serves the
// message alone.
bool checkImageView(GltfDocument& doc, std::size_t image, std::int32_t view, bool png) {
    ViewRange r;
    if (!viewRange(doc, view, r)) {
        const JsonValue* bufferViews = findArray(doc.json, "bufferViews");
        // viewRange only says no, so the lookup is repeated to choose the message. If the buffer
        // exists, the range must be at fault; a view that does not exist is reported as a missing
        // buffer.
        const bool named =
            bufferViews != nullptr && view >= 0 && static_cast<std::size_t>(view) < bufferViews->items.size();
        const std::int32_t b =
            named ? gltfIndex(bufferViews->items[static_cast<std::size_t>(view)].getNumber("buffer", 0.0)) : -1;
        const bool buffer = b >= 0 && static_cast<std::size_t>(b) < doc.buffers.size();
        doc.addError("bufferView " + decimal(view) +
                     (buffer ? " extends past the end of its buffer" : " references a missing buffer"));
        return false;
    }
    if (!png) return true;
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::uint8_t head[8] = {};
    const GltfBuffer& buffer = doc.buffers[r.buffer];
    // A view below 8 bytes cannot hold the signature; it is not read and is reported as no PNG.
    bool read = r.length >= sizeof head;
    if (read && buffer.file)
        read = platform::readAt(buffer.file->get(), buffer.offset + r.offset, head, sizeof head);
    else if (read)
        std::memcpy(head, buffer.bytes.data() + r.offset, sizeof head);
    if (read && std::memcmp(head, kSignature, sizeof head) == 0) return true;
    doc.addError("image " + decimal(static_cast<std::int64_t>(image)) + " is not a PNG");
    return false;
}

// ---- Accessors ----

const JsonValue* findArray(const JsonValue& value, std::string_view name) {
    // A member that is absent and one of another kind look the same to callers: null.
    const JsonValue* member = value.find(name);
    return member != nullptr && member->kind == JsonKind::Array ? member : nullptr;
}

// Bytes in one component, or 0 for a type glTF does not define, which openAccessor reports as
// invalid.
int componentSize(std::int32_t componentType) {
    switch (componentType) {
    case gltf::kByte:
    case gltf::kUnsignedByte: return 1;
    case gltf::kShort:
    case gltf::kUnsignedShort: return 2;
    case gltf::kUnsignedInt:
    case gltf::kFloat: return 4;
    default: return 0;
    }
}

// Values in one element. The names are matched exactly, and 0 marks an unknown or missing type.
int componentCount(std::string_view type) {
    if (type == "SCALAR") return 1;
    if (type == "VEC2") return 2;
    if (type == "VEC3") return 3;
    if (type == "VEC4") return 4;
    if (type == "MAT2") return 4;
    if (type == "MAT3") return 9;
    if (type == "MAT4") return 16;
    return 0;
}

// Checks an accessor against its view and buffer before handing out a pointer, so that reading
// `count` elements at `stride` stays inside the view. An `expected` of 0 accepts any component
// count. On false an error was added, and `view` may be partly filled.
bool openAccessor(GltfDocument& doc, std::int32_t index, int expected, GltfAccessorView& view) {
    view = GltfAccessorView();
    const std::string name = "accessor " + decimal(index);
    const JsonValue* accessors = findArray(doc.json, "accessors");
    const JsonValue* bufferViews = findArray(doc.json, "bufferViews");
    if (accessors == nullptr || index < 0 || static_cast<std::size_t>(index) >= accessors->items.size()) {
        doc.addError(name + " does not exist");
        return false;
    }
    const JsonValue& accessor = accessors->items[static_cast<std::size_t>(index)];
    // Refused rather than ignored, because the base values alone would be wrong data.
    if (accessor.find("sparse") != nullptr) {
        doc.addError(name + " uses sparse storage (not supported)");
        return false;
    }
    const std::int32_t componentType = gltfIndex(accessor.getNumber("componentType", 0.0));
    const int size = componentSize(componentType);
    const int components = componentCount(accessor.getString("type"));
    const std::uint64_t count = gltfSize(accessor.getNumber("count", 0.0));
    if (size == 0 || components == 0) {
        doc.addError(name + " has an invalid type");
        return false;
    }
    if (expected != 0 && expected != components) {
        doc.addError(name + " has the wrong component count");
        return false;
    }
    std::uint64_t values = 0;
    // Limits the number of values, not bytes. It also bounds accessors without a bufferView, whose
    // count no buffer size would hold back, and so the array that readAccessor allocates.
    if (!mulChecked(count, static_cast<std::uint64_t>(components), values) || values > kGltfAccessorValueLimit) {
        doc.addError(name + " is too large");
        return false;
    }
    view.count = count;
    view.componentType = componentType;
    view.components = components;
    view.normalized = accessor.getBool("normalized", false);
    const std::uint64_t elementSize = static_cast<std::uint64_t>(size) * static_cast<std::uint64_t>(components);
    view.stride = elementSize;
    if (accessor.find("bufferView") == nullptr) return true; // zeros

    const std::int32_t v = gltfIndex(accessor.getNumber("bufferView", 0.0));
    if (bufferViews == nullptr || v < 0 || static_cast<std::size_t>(v) >= bufferViews->items.size()) {
        doc.addError(name + " references a missing bufferView");
        return false;
    }
    const JsonValue& bufferView = bufferViews->items[static_cast<std::size_t>(v)];
    const std::string viewName = "bufferView " + decimal(v);
    const std::int32_t b = gltfIndex(bufferView.getNumber("buffer", 0.0));
    if (b < 0 || static_cast<std::size_t>(b) >= doc.buffers.size()) {
        doc.addError(viewName + " references a missing buffer");
        return false;
    }
    const GltfBuffer& buffer = doc.buffers[static_cast<std::size_t>(b)];
    const std::uint64_t viewOffset = gltfSize(bufferView.getNumber("byteOffset", 0.0));
    const std::uint64_t viewLength = gltfSize(bufferView.getNumber("byteLength", 0.0));
    const std::uint64_t accessorOffset = gltfSize(accessor.getNumber("byteOffset", 0.0));
    const std::uint64_t byteStride = gltfSize(bufferView.getNumber("byteStride", 0.0));
    // No byteStride, or 0, means that elements follow one another directly: 12 bytes for a VEC3 of
    // floats.
    const std::uint64_t stride = byteStride != 0 ? byteStride : elementSize;

    std::uint64_t viewEnd = 0;
    if (!addChecked(viewOffset, viewLength, viewEnd) || viewEnd > buffer.size()) {
        doc.addError(viewName + " extends past the end of its buffer");
        return false;
    }
    // An accessor of 0 elements needs no data, and count - 1 below would wrap around for it.
    if (count != 0) {
        std::uint64_t span = 0;
        std::uint64_t end = 0;
        // The last element needs only its own size, not a whole stride. For 10 float VEC3 at
        // stride 32 and offset 12 the end is 9 * 32 + 12 + 12 = 312, so a view of 312 bytes is
        // enough.
        if (!mulChecked(stride, count - 1, span) || !addChecked(span, accessorOffset, end) ||
            !addChecked(end, elementSize, end) || end > viewLength) {
            doc.addError(name + " extends past its bufferView");
            return false;
        }
        const bool loaded = static_cast<std::size_t>(v) < doc.views.size();
        const GltfBytes& bytes = loaded ? doc.views[static_cast<std::size_t>(v)] : GltfBytes();
        // The range is valid by now, so a size that differs from the declared one means loadViews
        // did not fill this entry.
        if (!loaded || bytes.size() != viewLength) {
            doc.addError(viewName + " could not be read");
            return false;
        }
        view.data = bytes.data() + accessorOffset;
    }
    view.stride = stride;
    return true;
}

// Reads a whole accessor as floats, one element after another without gaps, whatever its stride in
// the buffer. `out` is replaced only if the accessor opens, and `count`, which may be null, is set
// only on success.
bool readAccessor(GltfDocument& doc, std::int32_t index, int expected, std::vector<float>& out, std::uint64_t* count) {
    GltfAccessorView view;
    if (!openAccessor(doc, index, expected, view)) return false;
    try {
        // The product cannot overflow, as openAccessor has limited it: 100 elements of VEC3 give
        // 300 floats.
        out.assign(static_cast<std::size_t>(view.count) * static_cast<std::size_t>(view.components), 0.0f);
    } catch (const std::bad_alloc&) {
        doc.addError(kOutOfMemory);
        return false;
    }
    float* dst = out.data();
    const int n = view.components;
    forEachAccessorElement(view, [&](std::uint64_t e, const float* values) {
        // Component j of element e goes to e * n + j: for a VEC3, component 1 of element 2 lands
        // at index 7.
        for (int j = 0; j < n; ++j) dst[e * static_cast<std::uint64_t>(n) + static_cast<std::uint64_t>(j)] = values[j];
    });
    if (count != nullptr) *count = view.count;
    return true;
}

} // namespace twk
