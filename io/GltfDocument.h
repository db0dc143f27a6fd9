#pragma once
// The lower half of the glTF reader: the file (text or GLB), its buffers and
// typed accessor reads, with every index, offset and length checked against
// what the document and its buffers hold. Safe on untrusted files.

#include "core/Json.h"
#include "io/GltfConstants.h"
#include "io/GltfReport.h"
#include "platform/FileRead.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace twk {

namespace gltf {
// The error of a read that cannot allocate what the file asks for.
inline constexpr const char* kOutOfMemory = "not enough memory to read the file";
inline std::string decimal(std::int64_t value) { return std::to_string(value); }
} // namespace gltf

// Bytes of one loaded file or buffer: shared storage, not zeroed when allocated (a
// file is read straight into place), so that the GLB BIN chunk is a view into the
// file's bytes rather than a second copy of them.
using GltfBytes = platform::FileBytes;

// One "buffers" entry: bytes in memory (a data URI's, a buffer file's), or a GLB's BIN chunk
// left in its file, of which only the bufferViews that accessors read are ever loaded, so
// that the images beside the geometry cost no memory.
struct GltfBuffer {
    GltfBytes bytes;                                // in memory; empty for a BIN chunk
    std::shared_ptr<const platform::UniqueFd> file; // the GLB holding the BIN chunk, else null
    std::uint64_t offset = 0;                       // the chunk's first byte in that file
    std::uint64_t length = 0;                       // the chunk's bytes

    std::uint64_t size() const { return file ? length : bytes.size(); }
    // Bytes [at, at + count) of the buffer, which must lie inside it: a view of those in
    // memory, or read from the file. False when the file cannot be read; std::bad_alloc
    // when they cannot be allocated.
    bool read(std::uint64_t at, std::uint64_t count, GltfBytes& out) const;
};

// A loaded glTF file, alive for one read.
struct GltfDocument {
    GltfReport* report = nullptr;              // not owned; only appended to
    JsonValue json;                            // an object once loading succeeded
    std::vector<GltfBuffer> buffers;           // one per "buffers" entry
    std::vector<GltfBytes> views;              // per "bufferViews" entry, the bytes of those an accessor reads
    std::uint64_t fileBytes = 0;               // bytes held of the document and its buffers so far
    std::uint64_t messageBytes = 0;            // bytes of the errors and warnings added so far
    const std::atomic<bool>* cancel = nullptr; // may be null; turning true ends the read with "cancelled"
    std::filesystem::path path;                // the document's file, for messages

    void addError(std::string text);
    void addWarning(std::string text);
};

// The BIN chunk of a GLB container, left in the file.
struct GltfBinChunk {
    bool present = false;
    GltfBuffer buffer;
};

// ---- Numbers from the document ----
// Every number taken from the JSON goes through one of these, so no
// out-of-range conversion ever happens.

// Index: truncated toward zero; NaN, infinities and values outside int32 give
// INT32_MIN, which no array has.
std::int32_t gltfIndex(double value);

// Size, count, offset or stride: truncated; negative, NaN, infinite or
// >= 2^64 give UINT64_MAX, which then fails every length check.
std::uint64_t gltfSize(double value);

// Index value read from an accessor as a float: truncated through int64 and
// kept to its low 32 bits (-1 gives 0xFFFFFFFF); NaN, infinities and values
// outside int64 give 0xFFFFFFFF.
std::uint32_t gltfFloatIndex(float value);

// ---- Loading ----

// The whole regular file as bytes, at most kModelFileLimit of them; empty when it
// is not a regular file, cannot be opened or read, is larger, or is empty.
std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path);

// readFileBytes into GltfBytes, without zeroing the memory first.
GltfBytes readFileGltfBytes(const std::filesystem::path& path);

// Reads `path` (GLB by its magic, else JSON text) into doc.json and finds the GLB BIN chunk
// for `bin`, whose bytes stay in the file. On failure sets `error`, adds it to the report's
// errors and returns false. doc.report must be set. What the read holds shares one budget
// of kModelFileLimit bytes: a JSON text or chunk, the buffer files loaded after it (whole)
// and the views of the BIN chunk that accessors read; a GLB itself may have 4 GiB
// bytes (gltf::kGlbFileLimit). A path that is not a regular file is refused without waiting on it.
bool loadGltfDocument(const std::filesystem::path& path, GltfDocument& doc, GltfBinChunk& bin, std::string& error);

// True when `uri` may be opened beside the document: not empty, no ':', no
// leading '/' or '\', no ".." anywhere.
bool isSafeUri(std::string_view uri);

// The file a relative uri names beside the document: '/' and '\\' both
// separate folders; no percent-decoding. Check the uri with isSafeUri first.
std::filesystem::path gltfUriPath(const std::filesystem::path& folder, std::string uri);

// Loads every "buffers" entry into doc.buffers from data URIs, files in `folder` or the
// GLB BIN chunk (shared; null for none), then into doc.views the bufferViews that accessors
// read (those of a BIN chunk read from the file, neighbours together, after the budget
// is checked for all of them). False after the first failing buffer, with its message in
// the report's errors. A view that does not lie inside its buffer is left empty: the
// accessor that reads it reports that.
bool loadGltfBuffers(GltfDocument& doc, const std::filesystem::path& folder, GltfBinChunk* bin);

// The checks of an image's bufferView that need none of its bytes loaded: the view lies
// inside its buffer, and an image of mimeType "image/png" starts with PNG's signature. On
// failure adds one error and returns false.
bool checkImageView(GltfDocument& doc, std::size_t image, std::int32_t view, bool png);

// ---- Accessors ----

// The member `name` of `value` when `value` is an object and the member an
// array; else null.
const JsonValue* findArray(const JsonValue& value, std::string_view name);

// Bytes of a componentType (gltf::kByte to kFloat), 0 for any other.
int componentSize(std::int32_t componentType);

// Components of an accessor type ("SCALAR" ... "MAT4"), 0 for any other text.
int componentCount(std::string_view type);

// Largest number of values (count x components) one accessor may hold.
constexpr std::uint64_t kGltfAccessorValueLimit = 67108864;

// Reads accessor `index` as floats, count x components values, the components
// of an element adjacent. expected != 0 demands that many components. On
// failure adds one error to the report and returns false (`out` unusable).
// `count`, when given, receives the element count.
bool readAccessor(GltfDocument& doc, std::int32_t index, int expected, std::vector<float>& out,
                  std::uint64_t* count = nullptr);

// A checked accessor, ready to be converted element by element.
struct GltfAccessorView {
    const std::uint8_t* data = nullptr; // first element; null reads as zeros
    std::uint64_t count = 0;
    std::uint64_t stride = 0;
    std::int32_t componentType = 0;
    int components = 0;
    bool normalized = false;
};

// Runs every check of readAccessor without converting; fills `view`.
bool openAccessor(GltfDocument& doc, std::int32_t index, int expected, GltfAccessorView& view);

// Calls sink(e, values) for every element e of an opened accessor in order,
// values holding view.components floats converted as readAccessor does. A
// sink that returns bool stops the loop by returning false.
template <class Sink>
void forEachAccessorElement(const GltfAccessorView& view, Sink&& sink);

// ---- Implementation of the element loop ----

namespace detail {

template <class T>
inline T loadLittleEndian(const std::uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <class T, bool Normalized>
inline float convertComponent(T value) {
    if constexpr (std::is_same_v<T, float>) {
        return value;
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return static_cast<float>(value); // nearest float; never normalised
    } else if constexpr (!Normalized) {
        return static_cast<float>(value);
    } else if constexpr (std::is_same_v<T, std::int8_t>) {
        return std::max(static_cast<float>(value) / 127.0f, -1.0f);
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        return static_cast<float>(value) / 255.0f;
    } else if constexpr (std::is_same_v<T, std::int16_t>) {
        return std::max(static_cast<float>(value) / 32767.0f, -1.0f);
    } else {
        return static_cast<float>(value) / 65535.0f;
    }
}

template <class Sink>
inline bool callSink(Sink& sink, std::uint64_t e, const float* values) {
    if constexpr (std::is_same_v<decltype(sink(e, values)), bool>) {
        return sink(e, values);
    } else {
        sink(e, values);
        return true;
    }
}

// N > 0: the component count fixed at compile time, so the inner loop unrolls.
template <class T, bool Normalized, int N, class Sink>
void forEachElement(const GltfAccessorView& view, Sink& sink) {
    float values[16] = {}; // components past N stay 0
    const int n = N > 0 ? N : view.components;
    const std::uint8_t* p = view.data;
    const std::uint64_t stride = view.stride;
    for (std::uint64_t e = 0; e < view.count; ++e) {
        for (int j = 0; j < n; ++j) values[j] = convertComponent<T, Normalized>(loadLittleEndian<T>(p + j * sizeof(T)));
        if (!callSink(sink, e, values)) return;
        if (e + 1 < view.count) p += stride; // never past the last element
    }
}

template <class T, bool Normalized, class Sink>
void forEachTyped(const GltfAccessorView& view, Sink& sink) {
    switch (view.components) {
    case 1: forEachElement<T, Normalized, 1>(view, sink); break;
    case 2: forEachElement<T, Normalized, 2>(view, sink); break;
    case 3: forEachElement<T, Normalized, 3>(view, sink); break;
    default: forEachElement<T, Normalized, 0>(view, sink); break;
    }
}

template <class T, class Sink>
void forEachNormalizable(const GltfAccessorView& view, Sink& sink) {
    if (view.normalized)
        forEachTyped<T, true>(view, sink);
    else
        forEachTyped<T, false>(view, sink);
}

} // namespace detail

template <class Sink>
void forEachAccessorElement(const GltfAccessorView& view, Sink&& sink) {
    static_assert(std::endian::native == std::endian::little, "accessor bytes are read as the host stores them");
    if (view.data == nullptr) {
        const float zeros[16] = {};
        for (std::uint64_t e = 0; e < view.count; ++e) {
            if (!detail::callSink(sink, e, zeros)) return;
        }
        return;
    }
    switch (view.componentType) {
    case gltf::kByte: detail::forEachNormalizable<std::int8_t>(view, sink); break;
    case gltf::kUnsignedByte: detail::forEachNormalizable<std::uint8_t>(view, sink); break;
    case gltf::kShort: detail::forEachNormalizable<std::int16_t>(view, sink); break;
    case gltf::kUnsignedShort: detail::forEachNormalizable<std::uint16_t>(view, sink); break;
    case gltf::kUnsignedInt: detail::forEachTyped<std::uint32_t, false>(view, sink); break;
    case gltf::kFloat: detail::forEachTyped<float, false>(view, sink); break;
    default: break; // refused by openAccessor
    }
}

} // namespace twk
