#include "io/GltfDocument.h"

#include "io/FileRead.h"
#include "io/JsonNumbers.h"

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace twk {

namespace {

constexpr std::uint32_t kGlbMagic = 0x46546C67;  // "glTF"
constexpr std::uint32_t kChunkJson = 0x4E4F534A; // "JSON"
constexpr std::uint32_t kChunkBin = 0x004E4942;  // "BIN\0"
const char* const kOutOfMemory = "not enough memory to read the file";

std::uint32_t readU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string decimal(std::int64_t value) { return std::to_string(value); }

// Sums and products of untrusted sizes: false instead of wrapping around.
bool addChecked(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }
bool mulChecked(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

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
    out = GltfBytes::allocate(text.size() / 4 * 3 + 3);
    std::uint8_t* dst = out.data();
    std::size_t n = 0;
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (unsigned char c : text) {
        if (c == '=') break;
        const int v = base64Value(c);
        if (v < 0) return false;
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            dst[n++] = static_cast<std::uint8_t>(accumulator >> bits);
            accumulator &= (1u << bits) - 1u;
        }
    }
    out.truncate(n);
    return true;
}

bool failLoad(GltfDocument& doc, std::string& error, std::string message) {
    error = message;
    doc.addError(std::move(message));
    return false;
}

// A file of this read, counted against its budget. False when it cannot be read or is
// empty, with `status` saying why; an allocation that fails throws std::bad_alloc.
bool readCounted(GltfDocument& doc, const std::filesystem::path& path, GltfBytes& bytes, platform::ReadStatus& status) {
    const std::uint64_t left = kModelFileLimit - std::min(doc.fileBytes, kModelFileLimit);
    std::string reason;
    if (!platform::readRegularFile(path, left, bytes, reason, &status)) {
        if (status == platform::ReadStatus::outOfMemory) throw std::bad_alloc();
        return false;
    }
    doc.fileBytes += bytes.size();
    return !bytes.empty();
}

bool loadDocument(const std::filesystem::path& path, GltfDocument& doc, GltfBinChunk& bin, std::string& error) {
    GltfBytes file;
    platform::ReadStatus status = platform::ReadStatus::ok;
    if (!readCounted(doc, path, file, status))
        return failLoad(doc, error, "cannot read " + path.string() + platform::refusalSuffix(status, kModelFileLimit));

    const std::uint64_t size = file.size();
    std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    bool hasBin = false;
    std::uint64_t binOffset = 0;
    std::uint64_t binLength = 0;
    if (size >= 12 && readU32(file.data()) == kGlbMagic) {
        if (readU32(file.data() + 4) != 2) return failLoad(doc, error, "unsupported GLB version");
        if (readU32(file.data() + 8) > size) return failLoad(doc, error, "GLB header length exceeds file size");
        if (size < 20) return failLoad(doc, error, "GLB has no JSON chunk");
        // Chunks are walked to the end of the file, whatever the declared length.
        text = std::string_view();
        std::uint64_t o = 12;
        while (o + 8 <= size) {
            const std::uint64_t n = readU32(file.data() + o);
            const std::uint32_t type = readU32(file.data() + o + 4);
            if (o + 8 + n > size) return failLoad(doc, error, "GLB chunk extends past the end of the file");
            if (type == kChunkJson && text.empty() && n > 0) {
                text = std::string_view(reinterpret_cast<const char*>(file.data() + o + 8), n);
            } else if (type == kChunkBin && !hasBin) {
                hasBin = true;
                binOffset = o + 8;
                binLength = n;
            }
            o = (o + 8 + n + 3) / 4 * 4;
        }
        if (text.empty()) return failLoad(doc, error, "GLB has no JSON chunk");
    }

    std::string parseError;
    JsonValue json;
    if (!parseJson(text, json, parseError, kJsonValueLimit, doc.cancel)) {
        if (doc.cancel != nullptr && doc.cancel->load()) return failLoad(doc, error, "cancelled");
        return failLoad(doc, error, "invalid glTF JSON: " + parseError);
    }
    if (json.kind != JsonKind::Object) return failLoad(doc, error, "invalid glTF JSON: ");
    const JsonValue* asset = json.find("asset");
    const JsonValue* version = asset != nullptr ? asset->find("version") : nullptr;
    if (version == nullptr || version->kind != JsonKind::String || version->text.compare(0, 2, "2.") != 0)
        return failLoad(doc, error, "not a glTF 2.x document");
    doc.json = std::move(json);

    bin.present = hasBin;
    bin.bytes = hasBin ? file.view(binOffset, binLength) : GltfBytes();
    return true;
}

bool loadBuffers(GltfDocument& doc, const std::filesystem::path& folder, GltfBinChunk* bin) {
    doc.buffers.clear();
    const JsonValue* buffers = findArray(doc.json, "buffers");
    if (buffers == nullptr) {
        doc.addWarning("document has no buffers");
        return true;
    }
    for (std::size_t i = 0; i < buffers->items.size(); ++i) {
        const JsonValue& entry = buffers->items[i];
        const std::string n = decimal(static_cast<std::int64_t>(i));
        const std::string uri = entry.getString("uri");
        GltfBytes bytes;
        if (uri.size() >= 5 && uri.compare(0, 5, "data:") == 0) {
            const std::size_t comma = uri.find(',');
            if (comma == std::string::npos || uri.size() < 7 || uri.find(";base64") == std::string::npos ||
                !decodeBase64(std::string_view(uri).substr(comma + 1), bytes)) {
                doc.addError("buffer " + n + " has an invalid data URI");
                return false;
            }
        } else if (!uri.empty()) {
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
            bytes = bin->bytes;
        } else {
            doc.addError("buffer " + n + " has no uri and no GLB BIN chunk");
            return false;
        }
        if (bytes.size() < gltfSize(entry.getNumber("byteLength", 0.0))) {
            doc.addError("buffer " + n + " is shorter than its declared byteLength");
            return false;
        }
        doc.buffers.push_back(std::move(bytes));
    }
    return true;
}

} // namespace

void GltfDocument::addError(std::string text) {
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
    if (!(value >= 0.0 && value < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

std::uint32_t gltfFloatIndex(float value) {
    if (!(value >= -9223372036854775808.0f && value < 9223372036854775808.0f)) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

// ---- Loading ----

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    platform::readRegularFile(path, kModelFileLimit, bytes, error);
    return bytes;
}

GltfBytes readFileGltfBytes(const std::filesystem::path& path) {
    GltfBytes bytes;
    std::string error;
    platform::readRegularFile(path, kModelFileLimit, bytes, error);
    return bytes;
}

bool loadGltfDocument(const std::filesystem::path& path, GltfDocument& doc, GltfBinChunk& bin, std::string& error) {
    try {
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
        if (c == '\\') c = '/';
    }
    return folder / std::filesystem::path(uri);
}

bool isSafeUri(std::string_view uri) {
    if (uri.empty() || uri.front() == '/' || uri.front() == '\\') return false;
    if (uri.find(':') != std::string_view::npos) return false;
    return uri.find("..") == std::string_view::npos;
}

bool loadGltfBuffers(GltfDocument& doc, const std::filesystem::path& folder, GltfBinChunk* bin) {
    try {
        return loadBuffers(doc, folder, bin);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {}
    doc.addError(kOutOfMemory);
    return false;
}

// ---- Accessors ----

const JsonValue* findArray(const JsonValue& value, std::string_view name) {
    const JsonValue* member = value.find(name);
    return member != nullptr && member->kind == JsonKind::Array ? member : nullptr;
}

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
    const GltfBytes& buffer = doc.buffers[static_cast<std::size_t>(b)];
    const std::uint64_t viewOffset = gltfSize(bufferView.getNumber("byteOffset", 0.0));
    const std::uint64_t viewLength = gltfSize(bufferView.getNumber("byteLength", 0.0));
    const std::uint64_t accessorOffset = gltfSize(accessor.getNumber("byteOffset", 0.0));
    const std::uint64_t byteStride = gltfSize(bufferView.getNumber("byteStride", 0.0));
    const std::uint64_t stride = byteStride != 0 ? byteStride : elementSize;

    std::uint64_t viewEnd = 0;
    if (!addChecked(viewOffset, viewLength, viewEnd) || viewEnd > buffer.size()) {
        doc.addError(viewName + " extends past the end of its buffer");
        return false;
    }
    if (count != 0) {
        std::uint64_t span = 0;
        std::uint64_t end = 0;
        if (!mulChecked(stride, count - 1, span) || !addChecked(span, accessorOffset, end) ||
            !addChecked(end, elementSize, end) || end > viewLength) {
            doc.addError(name + " extends past its bufferView");
            return false;
        }
        view.data = buffer.data() + viewOffset + accessorOffset;
    }
    view.stride = stride;
    return true;
}

bool readAccessor(GltfDocument& doc, std::int32_t index, int expected, std::vector<float>& out, std::uint64_t* count) {
    GltfAccessorView view;
    if (!openAccessor(doc, index, expected, view)) return false;
    try {
        out.assign(static_cast<std::size_t>(view.count) * static_cast<std::size_t>(view.components), 0.0f);
    } catch (const std::bad_alloc&) {
        doc.addError(kOutOfMemory);
        return false;
    }
    float* dst = out.data();
    const int n = view.components;
    forEachAccessorElement(view, [&](std::uint64_t e, const float* values) {
        for (int j = 0; j < n; ++j) dst[e * static_cast<std::uint64_t>(n) + static_cast<std::uint64_t>(j)] = values[j];
    });
    if (count != nullptr) *count = view.count;
    return true;
}

} // namespace twk
