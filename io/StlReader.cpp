/*
 * Turns the bytes of an STL file, held whole in memory, into one mesh. readStl looks at the count
 * at byte 80 and picks readBinary or readText, which fill the same local mesh with unshared
 * vertices. Normals stored in the file are ignored and computed from the positions afterwards. The
 * mesh joins the caller's list as the last step, so an error or a cancel leaves that list alone.
 */
#include "io/StlReader.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "core/CLocaleNumbers.h"
#include "io/FileRead.h"
#include "io/ModelFrame.h"

namespace twk {
namespace {

static_assert(std::endian::native == std::endian::little, "binary STL values are copied as they lie");

constexpr std::uint32_t kMaxBinaryTriangles = 4000000;
constexpr std::size_t kMaxTextVertices = 12000000;
// Triangles or lines read between two looks at the cancel flag.
constexpr std::size_t kCancelStride = 65536;
constexpr const char* kCancelled = "cancelled";

// Step 0 counts as a look, so a flag set beforehand stops the read before its first triangle or
// line.
bool cancelledAt(std::size_t step, const std::atomic<bool>* cancel) {
    return step % kCancelStride == 0 && cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// Records are 50 bytes long, so many floats lie unaligned; memcpy reads them where a cast pointer
// must not.
float floatAt(const std::uint8_t* p) {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

Vec3 vertexAt(const std::uint8_t* p) { return zUpFilePointToMesh(floatAt(p), floatAt(p + 4), floatAt(p + 8)); }

bool readBinary(const std::uint8_t* data, std::uint32_t n, Mesh& mesh, std::string& error,
                const std::atomic<bool>* cancel) {
    mesh.positions.reserve(std::size_t{3} * n);
    mesh.indices.reserve(std::size_t{3} * n);
    for (std::uint32_t t = 0; t < n; ++t) {
        if (cancelledAt(t, cancel)) {
            error = kCancelled;
            return false;
        }
        // Triangle 2 starts at 84 + 100 = 184 and its corner 1 at 184 + 12 + 12 = 208. The last
        // two bytes of each record are skipped.
        const std::uint8_t* record = data + 84 + std::size_t{50} * t; // 12 bytes of facet normal come first
        for (std::size_t corner = 0; corner < 3; ++corner) {
            mesh.indices.push_back(static_cast<std::uint32_t>(mesh.positions.size()));
            mesh.positions.push_back(vertexAt(record + 12 + 12 * corner));
        }
    }
    return true;
}

bool readText(const std::uint8_t* data, std::size_t size, Mesh& mesh, std::string& error,
              const std::atomic<bool>* cancel) {
    if (size < 5 || std::memcmp(data, "solid", 5) != 0) {
        error = "not an STL file";
        return false;
    }
    const char* text = reinterpret_cast<const char*>(data);
    const char* end = text + size;
    const char* line = text;
    for (std::size_t lines = 0; line < end; ++lines) {
        if (cancelledAt(lines, cancel)) {
            error = kCancelled;
            return false;
        }
        const char* lf = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        const char* lineEnd = lf ? lf : end;
        const char* p = line;
        while (p < lineEnd && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
        // Eight characters hold the word, a blank and one more; testing the length first keeps
        // memcmp and p[6] inside the line. Other lines are passed over.
        if (lineEnd - p >= 8 && std::memcmp(p, "vertex", 6) == 0 && (p[6] == ' ' || p[6] == '\t')) {
            // Like strtof on the buffer, each number skips white space, line breaks
            // included; the buffer's final zero stops it.
            const char* q = p + 6;
            double xyz[3];
            for (double& v : xyz) {
                const char* stop = q;
                v = parseCFloat(q, &stop);
                if (stop == q) {
                    error = "bad vertex line";
                    return false;
                }
                q = stop;
            }
            if (mesh.positions.size() >= kMaxTextVertices) {
                error = "too many triangles";
                return false;
            }
            mesh.indices.push_back(static_cast<std::uint32_t>(mesh.positions.size()));
            mesh.positions.push_back(zUpFilePointToMesh(xyz[0], xyz[1], xyz[2]));
        }
        // Without a final line feed this is end + 1, just past the buffer's closing zero, and the
        // loop stops.
        line = lineEnd + 1;
    }
    if (mesh.positions.empty() || mesh.positions.size() % 3 != 0) {
        error = "no complete triangles found";
        return false;
    }
    return true;
}

} // namespace

bool readStl(const std::filesystem::path& path, std::vector<Mesh>& meshes, std::string& error,
             const std::atomic<bool>* cancel) {
    std::vector<std::uint8_t> bytes;
    if (!readFileLimited(path, bytes, error)) return false;
    const std::size_t size = bytes.size() - 1;
    if (size < 5) {
        error = "not an STL file";
        return false;
    }
    Mesh mesh;
    try {
        std::uint32_t n = 0;
        if (size >= 84) std::memcpy(&n, bytes.data() + 80, sizeof n);
        // A text file of 84 bytes or more also yields some n: four spaces read as 538,976,288,
        // which would need about 27 GB, so the file goes to readText. The product is 64-bit
        // because in 32 bits a large n could wrap to a small size and pass.
        if (n != 0 && 84 + 50 * std::uint64_t{n} <= size) {
            if (n > kMaxBinaryTriangles) {
                error = "too many triangles (" + std::to_string(n) + ")";
                return false;
            }
            if (!readBinary(bytes.data(), n, mesh, error, cancel)) return false;
        } else if (!readText(bytes.data(), size, mesh, error, cancel)) {
            return false;
        }
        computeVertexNormals(mesh);
        mesh.name = path.stem().string();
        meshes.push_back(std::move(mesh));
    } catch (const std::bad_alloc&) {
        error = "not enough memory to read the file";
        return false;
    }
    return true;
}

} // namespace twk
