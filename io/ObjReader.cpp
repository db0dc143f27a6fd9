#include "io/ObjReader.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace twk {
namespace {

// Read size; a line longer than this grows the buffer to hold it whole.
constexpr std::size_t kChunk = std::size_t{1} << 20;

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10u; }

inline const char* skipBlanks(const char* p, const char* e) {
    while (p < e && isBlank(*p)) ++p;
    return p;
}

inline const char* tokenEnd(const char* p, const char* e) {
    while (p < e && !isBlank(*p)) ++p;
    return p;
}

// Powers of ten that a float holds exactly.
constexpr float kPow10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// The common short numbers without the general parser: when the digits form an
// integer w <= 2^24 and the decimal exponent lies within +-10, both w and the
// power of ten are exact floats and one IEEE multiply or divide rounds
// correctly, so the result is bit-identical to from_chars. Returns null when the
// text needs the general parser.
const char* fastFloat(const char* p, const char* e, float& out) {
    const bool negative = *p == '-';
    if (negative) ++p;
    // Leading zeros keep w at 0, so every digit may be taken; 19 digits cannot
    // overflow 64 bits.
    std::uint64_t w = 0;
    const char* first = p;
    for (; p < e && isDigit(*p); ++p) w = w * 10 + static_cast<unsigned>(*p - '0');
    std::ptrdiff_t digits = p - first;
    int exponent = 0; // decimal exponent of w's last digit
    if (p < e && *p == '.') {
        const char* fraction = ++p;
        for (; p < e && isDigit(*p); ++p) w = w * 10 + static_cast<unsigned>(*p - '0');
        exponent = -static_cast<int>(p - fraction);
        digits += p - fraction;
    }
    if (digits == 0 || digits > 19) return nullptr;
    if (p < e && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        bool expNegative = false;
        if (q < e && (*q == '+' || *q == '-')) expNegative = *q++ == '-';
        if (q < e && isDigit(*q)) { // otherwise the 'e' is not part of the number
            int value = 0;
            for (; q < e && isDigit(*q); ++q) {
                if (value > 1000) return nullptr;
                value = value * 10 + (*q - '0');
            }
            exponent += expNegative ? -value : value;
            p = q;
        }
    }
    if (w > (std::uint64_t{1} << 24)) return nullptr;
    float value = static_cast<float>(w);
    if (w != 0) {
        if (exponent < -10 || exponent > 10) return nullptr;
        value = exponent < 0 ? value / kPow10[-exponent] : value * kPow10[exponent];
    }
    out = negative ? -value : value;
    return p;
}

// One decimal number (optional sign, digits, fraction, exponent) after blanks.
// False when it is missing or not a number; words like "inf" are not numbers.
bool readFloat(const char*& p, const char* e, float& out) {
    p = skipBlanks(p, e);
    const char* start = p;
    const char* body = p;
    if (body < e && *body == '+') start = ++body; // from_chars takes no '+'
    else if (body < e && *body == '-') ++body;
    if (body >= e || !(isDigit(*body) || *body == '.')) return false;
    if (const char* end = fastFloat(start, e, out)) {
        p = end;
        return true;
    }
    auto res = std::from_chars(start, e, out, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Too large or too small for a float: take the nearest float of the value.
        double wide = 0.0;
        auto wres = std::from_chars(start, e, wide, std::chars_format::general);
        if (wres.ec != std::errc()) return false;
        out = static_cast<float>(wide);
        p = wres.ptr;
        return true;
    }
    if (res.ec != std::errc()) return false;
    p = res.ptr;
    return true;
}

// Up to count numbers; the first that cannot be read and all after it are 0.
void readFloats(const char* p, const char* e, float* values, int count) {
    int i = 0;
    for (; i < count; ++i) {
        if (!readFloat(p, e, values[i])) break;
    }
    for (; i < count; ++i) values[i] = 0.0f;
}

// The leading decimal integer of [p, e), optional sign, 0 when there is none.
// Saturates at the int32 limits so that huge numbers stay out of range instead
// of wrapping onto a valid index.
std::int32_t readIndex(const char* p, const char* e) {
    bool negative = false;
    if (p < e && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    std::int64_t value = 0;
    for (; p < e && isDigit(*p); ++p) {
        if (value <= INT32_MAX) value = value * 10 + (*p - '0');
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

// A written number to a zero-based index: k > 0 is k - 1, k < 0 counts back from
// the end, 0 is absent (-1). Resolving in 64 bits keeps every result exact.
inline std::int64_t resolveIndex(std::int32_t k, std::size_t count) {
    if (k > 0) return static_cast<std::int64_t>(k) - 1;
    if (k < 0) return static_cast<std::int64_t>(k) + static_cast<std::int64_t>(count);
    return -1;
}

struct Corner {
    std::int32_t position;
    std::int32_t uv;     // -1 when absent
    std::int32_t normal; // -1 when absent
};

Vec3 faceNormal(const Vec3& p0, const Vec3& p1, const Vec3& p2) {
    const Vec3 a{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    const Vec3 b{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
    const Vec3 n{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (len > 1e-12f) return {n.x / len, n.y / len, n.z / len};
    return {0.0f, 1.0f, 0.0f};
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

class ObjParser {
public:
    ObjParser(std::vector<Mesh>& meshes, std::string& error, std::uint64_t limit)
        : meshes_(meshes), error_(error), limit_(limit) {
        current_.name = "mesh";
        current_.material = "default";
    }

    // One line without its line end; false ends the read with error_ set.
    bool line(const char* b, const char* e) {
        ++lineNumber_;
        if (b == e || *b == '#') return true;
        const char* k = skipBlanks(b, e);
        const char* kEnd = tokenEnd(k, e);
        const std::string_view keyword(k, static_cast<std::size_t>(kEnd - k));
        if (keyword == "v") {
            float xyz[3];
            readFloats(kEnd, e, xyz, 3);
            positions_.push_back({xyz[0], xyz[1], xyz[2]});
        } else if (keyword == "f") {
            return face(kEnd, e);
        } else if (keyword == "vt") {
            float uv[2];
            readFloats(kEnd, e, uv, 2);
            uvs_.push_back({uv[0], uv[1]});
        } else if (keyword == "vn") {
            float xyz[3];
            readFloats(kEnd, e, xyz, 3);
            normals_.push_back({xyz[0], xyz[1], xyz[2]});
        } else if (keyword == "g" || keyword == "o") {
            beginObjMesh(meshes_, current_);
            const char* n = kEnd;
            while (n < e && *n == ' ') ++n; // only spaces: a tab stays in the name
            if (n < e) current_.name.assign(n, e);
            current_.material = material_;
        } else if (keyword == "usemtl") {
            const char* m = skipBlanks(kEnd, e);
            const char* mEnd = tokenEnd(m, e);
            if (m == mEnd) material_ = "default";
            else material_.assign(m, mEnd);
            if (current_.indices.empty()) {
                current_.material = material_;
            } else if (material_ != current_.material) {
                std::string name = current_.name;
                beginObjMesh(meshes_, current_);
                current_.name = std::move(name);
                current_.material = material_;
            }
        }
        return true;
    }

    void finish() { beginObjMesh(meshes_, current_); }

private:
    bool fail(const char* what) {
        error_ = "line " + std::to_string(lineNumber_) + what;
        return false;
    }

    bool face(const char* p, const char* e) {
        corners_.clear();
        for (p = skipBlanks(p, e); p < e; p = skipBlanks(p, e)) {
            const char* t = p;
            const char* tEnd = tokenEnd(t, e);
            p = tEnd;
            std::int32_t vk = readIndex(t, tEnd);
            std::int32_t tk = 0;
            std::int32_t nk = 0;
            const char* slash1 = static_cast<const char*>(std::memchr(t, '/', static_cast<std::size_t>(tEnd - t)));
            if (slash1) {
                const char* after = slash1 + 1;
                const char* slash2 =
                    static_cast<const char*>(std::memchr(after, '/', static_cast<std::size_t>(tEnd - after)));
                if (slash2 != after) tk = readIndex(after, tEnd);
                if (slash2) nk = readIndex(slash2 + 1, tEnd);
            }
            const std::int64_t v = resolveIndex(vk, positions_.size());
            if (vk == 0 || v < 0 || v >= static_cast<std::int64_t>(positions_.size()))
                return fail(": vertex index out of range");
            std::int64_t uv = resolveIndex(tk, uvs_.size());
            std::int64_t n = resolveIndex(nk, normals_.size());
            if (uv >= static_cast<std::int64_t>(uvs_.size()) || n >= static_cast<std::int64_t>(normals_.size()))
                return fail(": attribute index out of range");
            if (uv < 0) uv = -1;
            if (n < 0) n = -1;
            corners_.push_back({static_cast<std::int32_t>(v), static_cast<std::int32_t>(uv),
                                static_cast<std::int32_t>(n)});
        }
        if (corners_.size() < 3) return true;
        triangles_ += corners_.size() - 2;
        if (triangles_ > limit_) {
            error_ = "OBJ exceeds the triangle limit";
            return false;
        }
        for (std::size_t k = 1; k + 1 < corners_.size(); ++k) {
            triangle(corners_[0], corners_[k], corners_[k + 1]);
        }
        return true;
    }

    void triangle(const Corner& c0, const Corner& c1, const Corner& c2) {
        const Vec3& p0 = positions_[c0.position];
        const Vec3& p1 = positions_[c1.position];
        const Vec3& p2 = positions_[c2.position];
        Vec3 fallback{0.0f, 1.0f, 0.0f};
        if (c0.normal < 0 || c1.normal < 0 || c2.normal < 0) fallback = faceNormal(p0, p1, p2);
        for (const Corner* c : {&c0, &c1, &c2}) {
            current_.indices.push_back(static_cast<std::uint32_t>(current_.positions.size()));
            current_.positions.push_back(positions_[c->position]);
            current_.normals.push_back(c->normal >= 0 ? normals_[c->normal] : fallback);
            current_.uvs.push_back(c->uv >= 0 ? uvs_[c->uv] : Vec2{0.0f, 0.0f});
        }
    }

    std::vector<Mesh>& meshes_;
    std::string& error_;
    const std::uint64_t limit_;
    std::vector<Vec3> positions_;
    std::vector<Vec2> uvs_;
    std::vector<Vec3> normals_;
    std::vector<Corner> corners_; // reused by every face: no allocation per line
    Mesh current_;
    std::string material_ = "default";
    std::uint64_t triangles_ = 0;
    std::int64_t lineNumber_ = 0;
};

} // namespace

void beginObjMesh(std::vector<Mesh>& meshes, Mesh& current) {
    if (!current.indices.empty()) meshes.push_back(std::move(current));
    current = Mesh{};
    current.name = "mesh";
    current.material = "default";
}

namespace {

bool readObjFile(const std::string& pathText, std::vector<Mesh>& meshes, std::string& error,
                 std::uint64_t triangleLimit) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(pathText.c_str(), "rb"));
    if (!file) {
        error = "cannot open " + pathText;
        return false;
    }
    ObjParser parser(meshes, error, triangleLimit);

    // The file streams through one buffer; lines are parsed where they lie.
    std::vector<char> buffer(kChunk);
    std::size_t have = 0;
    bool atEnd = false;
    while (true) {
        const std::size_t want = buffer.size() - have;
        const std::size_t got = std::fread(buffer.data() + have, 1, want, file.get());
        if (got == 0) {
            // A folder opens but cannot be read; nor can a failing device.
            if (std::ferror(file.get())) {
                error = "cannot open " + pathText;
                return false;
            }
            atEnd = true;
        }
        have += got;
        const char* data = buffer.data();
        std::size_t pos = 0;
        while (const void* found = std::memchr(data + pos, '\n', have - pos)) {
            const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(found) - data);
            std::size_t end = lf;
            if (end > pos && data[end - 1] == '\r') --end;
            if (!parser.line(data + pos, data + end)) return false;
            pos = lf + 1;
        }
        if (atEnd) {
            if (pos < have && !parser.line(data + pos, data + have)) return false; // no final line feed
            break;
        }
        std::memmove(buffer.data(), data + pos, have - pos);
        have -= pos;
        if (have == buffer.size()) buffer.resize(buffer.size() * 2);
    }
    parser.finish();
    if (meshes.empty()) {
        error = "no geometry in " + pathText;
        return false;
    }
    return true;
}

} // namespace

bool readObj(const std::string& pathText, std::vector<Mesh>& meshes, std::string& error,
             std::uint64_t triangleLimit) {
    meshes.clear();
    try {
        return readObjFile(pathText, meshes, error, triangleLimit);
    } catch (const std::bad_alloc&) {
        // A huge file of statements can outgrow memory before the triangle limit.
        meshes.clear();
        error = "not enough memory to read " + pathText;
        return false;
    }
}

} // namespace twk
