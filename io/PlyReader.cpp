/*
 * Turns a PLY file, text or little-endian binary, into a single triangle mesh with smooth normals.
 * readPly loads the whole file, finds the end of the header and has parseHeader turn the text
 * before it into a list of elements and their properties. readBody then walks the rest in that
 * declared order through a Body cursor, which hands back each value as a double whatever its
 * stored type. Vertex items become positions and face items become triangle fans, with each index
 * checked against the positions read so far. smoothNormals runs last because it relies on those
 * checked indices.
 */
#include "io/PlyReader.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

#include "core/CLocaleNumbers.h"
#include "core/VecMath.h"
#include "io/FileRead.h"
#include "io/ModelFrame.h"

namespace twk {
namespace {

static_assert(std::endian::native == std::endian::little, "binary PLY values are copied as they lie");

// The whole end marker must lie within this many bytes from the start of the file, which also
// bounds the text parseHeader has to split.
constexpr std::size_t kHeaderWindow = 65536;
constexpr std::size_t kMaxElements = 16;
constexpr std::size_t kMaxProperties = 64;
// Applies to each element on its own, not to their sum. A count that leadingCount saturated is far
// above it and is refused the same way.
constexpr std::uint64_t kMaxItems = 20000000;
// A double because it is compared with the list length as Body::read returns it, before that value
// is cut to an int.
constexpr double kMaxListLength = 1024;
constexpr std::size_t kMaxTriangles = 4000000;
// Items read between two looks at the cancel flag.
constexpr std::size_t kCancelStride = 65536;

constexpr std::string_view kMarker = "end_header";

const char* const kTruncated = "the file is truncated";
const char* const kBadList = "the file is truncated or has a bad list";

// Runs of spaces count as one separator, so no token is ever empty. The views point into the
// caller's text and are valid only as long as that text is.
std::vector<std::string_view> splitSpaces(std::string_view line) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

// The leading decimal digits as an unsigned number; no digits give 0. A count too
// large for 64 bits saturates, so it fails the item limit instead of wrapping.
std::uint64_t leadingCount(std::string_view token) {
    std::uint64_t value = 0;
    for (char c : token) {
        if (c < '0' || c > '9') break;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, so value * 10 + digit cannot wrap. With value
        // 1844674407370955161 a digit 5 still fits and gives exactly UINT64_MAX, while a digit 6
        // makes the right side 1844674407370955160 and saturates.
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

// Elements and their properties stay in file order, since the body has no separators of its own:
// this order is the only thing that tells readBody what the next value means.
struct Header {
    bool binary = false;
    std::vector<PlyElement> elements;
};

// Works line by line on the first word. Lines with any other first word, such as "ply" and
// "comment", are passed over. Counts are only stored here; readBody holds them against the limits.
bool parseHeader(std::string_view text, Header& header, std::string& error) {
    bool sawFormat = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        if (lf == std::string_view::npos) lf = text.size();
        std::string_view line = text.substr(pos, lf - pos);
        pos = lf + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        const std::vector<std::string_view> t = splitSpaces(line);
        if (t.empty()) continue;
        if (t[0] == "format" && t.size() >= 2) {
            if (t[1] == "ascii") {
                header.binary = false;
            } else if (t[1] == "binary_little_endian") {
                header.binary = true;
            } else {
                error = "unsupported PLY format '" + std::string(t[1]) + "'";
                return false;
            }
            sawFormat = true;
        } else if (t[0] == "element" && t.size() >= 3) {
            if (header.elements.size() >= kMaxElements) {
                error = "too many PLY elements";
                return false;
            }
            PlyElement element;
            element.name = std::string(t[1]);
            // Text without leading digits declares an element of 0 items, which is read as empty
            // rather than refused.
            element.count = leadingCount(t[2]);
            header.elements.push_back(std::move(element));
        } else if (t[0] == "property" && !header.elements.empty()) {
            PlyProperty property;
            // A list needs five words: "property list uchar int vertex_indices" has a count type,
            // an item type and a name. With four words it falls through to the scalar branch,
            // where "list" is refused as an unknown type.
            if (t.size() >= 5 && t[1] == "list") {
                if (!parsePlyType(std::string(t[2]), property.countType) ||
                    !parsePlyType(std::string(t[3]), property.type)) {
                    error = "unknown PLY property type";
                    return false;
                }
                property.name = std::string(t[4]);
                property.isList = true;
            } else if (t.size() < 3) {
                error = "bad PLY property";
                return false;
            } else {
                if (!parsePlyType(std::string(t[1]), property.type)) {
                    error = "unknown PLY property type '" + std::string(t[1]) + "'";
                    return false;
                }
                property.name = std::string(t[2]);
            }
            // A property belongs to the element declared last before it; one that comes before the
            // first element is ignored.
            std::vector<PlyProperty>& properties = header.elements.back().properties;
            if (properties.size() >= kMaxProperties) {
                error = "too many PLY properties";
                return false;
            }
            properties.push_back(std::move(property));
        }
    }
    if (!sawFormat) {
        error = "PLY format line missing";
        return false;
    }
    return true;
}

// The body cursor. The byte after `end` is the buffer's zero, which stops every
// text conversion inside the buffer.
struct Body {
    const std::uint8_t* p = nullptr;
    const std::uint8_t* end = nullptr;
    bool binary = false;

    template <typename T>
    double take() {
        T v;
        // Copied rather than read through a cast pointer, because packed records leave values at
        // unaligned addresses. The caller has already checked that enough bytes remain.
        std::memcpy(&v, p, sizeof v);
        p += sizeof v;
        return static_cast<double>(v);
    }

    // Reads one value and moves the cursor past it; on false, out holds no usable value. In binary
    // the type decides the width and the conversion. In text the type is not consulted, so "300"
    // declared as uchar comes back as 300.
    bool read(const PlyType& type, double& out) {
        if (binary) {
            if (end - p < type.size) return false;
            if (type.isFloat) {
                // Each of these types converts to double without loss, 32-bit integers included,
                // so one return type serves them all.
                out = type.size == 4 ? take<float>() : take<double>();
            } else if (type.isSigned) {
                out = type.size == 1   ? take<std::int8_t>()
                      : type.size == 2 ? take<std::int16_t>()
                                       : take<std::int32_t>();
            } else {
                out = type.size == 1   ? take<std::uint8_t>()
                      : type.size == 2 ? take<std::uint16_t>()
                                       : take<std::uint32_t>();
            }
            return true;
        }
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
        if (p >= end) return false;
        const char* start = reinterpret_cast<const char*>(p);
        const char* stop = start;
        out = parseCDouble(start, &stop);
        // Nothing was converted, so the next text is not a number. Failing here also keeps callers
        // from going on with a cursor that has not moved.
        if (stop == start) return false;
        p = reinterpret_cast<const std::uint8_t*>(stop);
        return true;
    }
};

// A face list item as an index: max(value, 0) cut toward zero, low 32 bits kept.
// NaN gives 0; +inf and anything from 2^64 up give 0xFFFFFFFF (never a valid index),
// where the plain conversion would be undefined.
std::uint32_t faceIndex(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 18446744073709551616.0) return 0xFFFFFFFFu;
    // Goes through 64 bits because converting a double beyond the 32-bit range directly would be
    // undefined. 2.9 gives 2.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v));
}

// Needs every index to be below the position count, which readBody has checked, and replaces
// whatever normals the mesh had.
void smoothNormals(Mesh& mesh) {
    mesh.normals.assign(mesh.positions.size(), Vec3{});
    const std::vector<Vec3>& P = mesh.positions;
    for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        const std::uint32_t a = mesh.indices[i], b = mesh.indices[i + 1], c = mesh.indices[i + 2];
        // Left unnormalized so that larger triangles weigh more: at a vertex shared by triangles
        // of area 3 and 1, the first contributes three times as much.
        const Vec3 n = triangleCross(P[a], P[b], P[c]); // length: twice the area
        for (std::uint32_t v : {a, b, c}) {
            mesh.normals[v].x += n.x;
            mesh.normals[v].y += n.y;
            mesh.normals[v].z += n.z;
        }
    }
    // A vertex used by no triangle, or only by ones without area, still has a sum of zero here and
    // has no direction to normalize.
    for (Vec3& n : mesh.normals) n = normalizedOrUp(n, 1e-20f);
}

// Appends to mesh and stops at the first error, leaving it partly filled; readPly then drops it.
// Several vertex elements would share one run of position numbers.
bool readBody(const Header& header, Body& body, Mesh& mesh, std::string& error, const std::atomic<bool>* cancel) {
    std::vector<double> values;
    std::vector<std::uint32_t> list;
    std::size_t read = 0; // items of every element so far
    for (const PlyElement& element : header.elements) {
        if (element.count > kMaxItems) {
            error = "PLY element '" + element.name + "' is too large";
            return false;
        }
        const std::size_t count = static_cast<std::size_t>(element.count);
        if (body.binary) {
            // The least an item can take, a list counting only as its length field. Three floats
            // make 12 bytes, so 120 bytes left hold 10 items and a claimed 11 fails before
            // anything is reserved. Dividing avoids a product that could overflow.
            std::uint64_t minRecord = 0;
            for (const PlyProperty& property : element.properties)
                minRecord += static_cast<std::uint64_t>(property.isList ? property.countType.size : property.type.size);
            if (minRecord != 0 && static_cast<std::uint64_t>(body.end - body.p) / minRecord < element.count) {
                error = kTruncated;
                return false;
            }
        }
        const bool isVertex = element.name == "vertex";
        const bool isFace = element.name == "face";
        std::size_t ix = SIZE_MAX, iy = SIZE_MAX, iz = SIZE_MAX;
        if (isVertex) {
            for (std::size_t k = 0; k < element.properties.size(); ++k) {
                const PlyProperty& property = element.properties[k];
                if (property.isList) continue;
                if (property.name == "x") ix = k;
                if (property.name == "y") iy = k;
                if (property.name == "z") iz = k;
            }
            if (element.properties.empty() || ix == SIZE_MAX || iy == SIZE_MAX || iz == SIZE_MAX) {
                error = "PLY vertices have no x/y/z";
                return false;
            }
            // A text value takes at least two bytes, so the file bounds what is worth
            // reserving whatever count the header claims.
            std::size_t room = count;
            // With three properties and 600 bytes left, at most 600 / 6 + 1 = 101 vertices are
            // reserved. The check above rules out an empty property list, so the divisor is not
            // zero.
            if (!body.binary)
                room = std::min<std::size_t>(
                    count, static_cast<std::size_t>(body.end - body.p) / (2 * element.properties.size()) + 1);
            mesh.positions.reserve(mesh.positions.size() + room);
        }
        if (element.properties.empty()) continue; // its items hold nothing to read
        values.assign(element.properties.size(), 0.0);
        for (std::size_t item = 0; item < count; ++item, ++read) {
            if (read % kCancelStride == 0 && cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
                error = "cancelled";
                return false;
            }
            list.clear();
            for (std::size_t k = 0; k < element.properties.size(); ++k) {
                const PlyProperty& property = element.properties[k];
                if (!property.isList) {
                    if (!body.read(property.type, values[k])) {
                        error = kTruncated;
                        return false;
                    }
                    continue;
                }
                double countValue = 0;
                // The count type may itself be a float, so NaN must be ruled out explicitly: it
                // would pass both comparisons and then be cut to an int.
                if (!body.read(property.countType, countValue) || !std::isfinite(countValue) || countValue < 0 ||
                    countValue > kMaxListLength) {
                    error = kBadList;
                    return false;
                }
                const int length = static_cast<int>(countValue); // cut toward zero
                // Other lists are still read value by value, since the cursor has to pass them to
                // reach the next property, but their values are dropped.
                const bool indices = isFace && (property.name == "vertex_indices" || property.name == "vertex_index");
                for (int n = 0; n < length; ++n) {
                    double v = 0;
                    if (!body.read(property.type, v)) {
                        error = kTruncated;
                        return false;
                    }
                    if (indices) list.push_back(faceIndex(v));
                }
            }
            if (isVertex) {
                mesh.positions.push_back(zUpFilePointToMesh(values[ix], values[iy], values[iz]));
            } else if (isFace) {
                // Fans the polygon around its first corner: the list 4, 5, 6, 7 gives 4 5 6 and 4
                // 6 7. Lists with fewer than three items add nothing.
                for (std::size_t k = 2; k < list.size(); ++k) {
                    if (mesh.indices.size() / 3 >= kMaxTriangles) {
                        error = "too many triangles";
                        return false;
                    }
                    const std::uint32_t tri[3] = {list[0], list[k - 1], list[k]};
                    for (std::uint32_t index : tri) {
                        // Compared with the positions read so far, so a file that puts its faces
                        // ahead of its vertices fails here.
                        if (index >= mesh.positions.size()) {
                            error = "face index out of range";
                            return false;
                        }
                    }
                    mesh.indices.insert(mesh.indices.end(), tri, tri + 3);
                }
            }
        }
    }
    if (mesh.indices.empty()) {
        error = "the PLY file has no faces (point clouds are not supported)";
        return false;
    }
    return true;
}

} // namespace

// The values in a row are size in bytes, float or not, signed or not. An unknown name leaves type
// untouched.
bool parsePlyType(const std::string& name, PlyType& type) {
    static const std::unordered_map<std::string, PlyType> table = {
        {"char", {1, false, true}},    {"int8", {1, false, true}},    {"uchar", {1, false, false}},
        {"uint8", {1, false, false}},  {"short", {2, false, true}},   {"int16", {2, false, true}},
        {"ushort", {2, false, false}}, {"uint16", {2, false, false}}, {"int", {4, false, true}},
        {"int32", {4, false, true}},   {"uint", {4, false, false}},   {"uint32", {4, false, false}},
        {"float", {4, true, true}},    {"float32", {4, true, true}},  {"double", {8, true, true}},
        {"float64", {8, true, true}},
    };
    const auto found = table.find(name);
    if (found == table.end()) return false;
    type = found->second;
    return true;
}

// Adds one mesh at the end of meshes and keeps what is already there; on failure nothing is added.
bool readPly(const std::filesystem::path& path, std::vector<Mesh>& meshes, std::string& error,
             const std::atomic<bool>* cancel) {
    std::vector<std::uint8_t> bytes;
    if (!readFileLimited(path, bytes, error)) return false;
    // The buffer ends with one extra zero byte that is not part of the file.
    const std::size_t size = bytes.size() - 1;
    const std::string_view file(reinterpret_cast<const char*>(bytes.data()), size);
    const std::size_t marker = file.substr(0, std::min(size, kHeaderWindow)).find(kMarker);
    if (size < 4 || file.substr(0, 3) != "ply" || marker == std::string_view::npos) {
        error = "not a PLY file";
        return false;
    }
    Header header;
    if (!parseHeader(file.substr(0, marker), header, error)) return false;

    const std::size_t lf = file.find('\n', marker + kMarker.size());
    Body body;
    // The body starts after the line feed that ends the marker's line, which also skips a carriage
    // return before it. Without a line feed the body is empty.
    body.p = bytes.data() + (lf == std::string_view::npos ? size : lf + 1);
    body.end = bytes.data() + size;
    body.binary = header.binary;

    Mesh mesh;
    try {
        if (!readBody(header, body, mesh, error, cancel)) return false;
        smoothNormals(mesh);
        mesh.name = path.stem().string();
        meshes.push_back(std::move(mesh));
    } catch (const std::bad_alloc&) {
        error = "not enough memory to read the file";
        return false;
    }
    return true;
}

} // namespace twk
