#include "io/GltfReader.h"

#include "io/GltfDocument.h"
#include "io/JsonNumbers.h"

#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace twk {

namespace {

const char* const kOutOfMemory = "not enough memory to read the file";

// Column-major: element 4 * column + row; 12, 13, 14 hold the translation.
struct Mat4 {
    float m[16];
};

constexpr Mat4 kIdentity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

std::string decimal(std::int64_t value) { return std::to_string(value); }

// An element used as an index: truncated; anything but a number counts as 0.
std::int32_t indexOf(const JsonValue& value) {
    return value.kind == JsonKind::Number ? gltfIndex(value.number) : 0;
}

float floatOf(const JsonValue& value) { return value.kind == JsonKind::Number ? jsonToFloat(value.number) : 0.0f; }

bool inRange(std::int32_t index, const JsonValue* array) {
    return array != nullptr && index >= 0 && static_cast<std::size_t>(index) < array->items.size();
}

Mat4 localMatrix(const JsonValue& node) {
    Mat4 l{};
    const JsonValue* matrix = findArray(node, "matrix");
    if (matrix != nullptr && matrix->items.size() == 16) {
        for (int i = 0; i < 16; ++i) l.m[i] = floatOf(matrix->items[static_cast<std::size_t>(i)]);
        return l;
    }
    float t[3] = {0.0f, 0.0f, 0.0f};
    float q[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float s[3] = {1.0f, 1.0f, 1.0f};
    if (const JsonValue* a = findArray(node, "translation"); a != nullptr && a->items.size() == 3)
        for (int i = 0; i < 3; ++i) t[i] = floatOf(a->items[static_cast<std::size_t>(i)]);
    if (const JsonValue* a = findArray(node, "rotation"); a != nullptr && a->items.size() == 4)
        for (int i = 0; i < 4; ++i) q[i] = floatOf(a->items[static_cast<std::size_t>(i)]);
    if (const JsonValue* a = findArray(node, "scale"); a != nullptr && a->items.size() == 3)
        for (int i = 0; i < 3; ++i) s[i] = floatOf(a->items[static_cast<std::size_t>(i)]);
    // The quaternion is used as stored, not normalised.
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    l.m[0] = (1.0f - 2.0f * (y * y + z * z)) * s[0];
    l.m[1] = 2.0f * (x * y + z * w) * s[0];
    l.m[2] = 2.0f * (x * z - y * w) * s[0];
    l.m[3] = 0.0f;
    l.m[4] = 2.0f * (x * y - z * w) * s[1];
    l.m[5] = (1.0f - 2.0f * (x * x + z * z)) * s[1];
    l.m[6] = 2.0f * (y * z + x * w) * s[1];
    l.m[7] = 0.0f;
    l.m[8] = 2.0f * (x * z + y * w) * s[2];
    l.m[9] = 2.0f * (y * z - x * w) * s[2];
    l.m[10] = (1.0f - 2.0f * (x * x + y * y)) * s[2];
    l.m[11] = 0.0f;
    l.m[12] = t[0];
    l.m[13] = t[1];
    l.m[14] = t[2];
    l.m[15] = 1.0f;
    return l;
}

Mat4 multiply(const Mat4& p, const Mat4& l) {
    Mat4 w{};
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            w.m[c * 4 + r] = p.m[r] * l.m[c * 4] + p.m[4 + r] * l.m[c * 4 + 1] + p.m[8 + r] * l.m[c * 4 + 2] +
                             p.m[12 + r] * l.m[c * 4 + 3];
        }
    }
    return w;
}

struct Walk {
    GltfDocument& doc;
    GltfReport& report;
    std::vector<Mesh>& out;
    const JsonValue* nodes = nullptr;
    const JsonValue* meshes = nullptr;
    const JsonValue* materials = nullptr;
    std::vector<std::uint8_t> onPath; // nodes from the root down to the current one
    std::uint64_t work = 0;           // node visits and primitive instances so far
    bool stopped = false;             // a limit was hit: nothing more is visited
};

// Node visits and primitive instances share one budget, so neither a fan of
// repeated children nor a long primitive list under it can run away.
bool spendWork(Walk& w) {
    if (++w.work <= kGltfMaxNodeVisits) return true;
    w.doc.addError("node hierarchy is too large");
    w.stopped = true;
    return false;
}

void stopWith(Walk& w, const char* message) {
    w.doc.addError(message);
    w.stopped = true;
}

// One triangle primitive instance into one world-space mesh.
[[gnu::noinline]] void addPrimitive(Walk& w, const JsonValue& primitive, const JsonValue& node,
                                    const JsonValue& gltfMesh, const Mat4& world) {
    GltfDocument& doc = w.doc;
    GltfReport& report = w.report;
    const std::string quoted = "mesh '" + gltfMesh.getString("name") + "'";
    ++report.primitives;
    if (gltfIndex(primitive.getNumber("mode", 4.0)) != 4) {
        doc.addWarning(quoted + " has a non-triangle primitive (skipped)");
        return;
    }
    const JsonValue* attributes = primitive.find("attributes");
    if (attributes == nullptr || attributes->find("POSITION") == nullptr) {
        doc.addError(quoted + " primitive has no POSITION");
        return;
    }
    GltfAccessorView positions;
    GltfAccessorView normals;
    GltfAccessorView uvs;
    GltfAccessorView indexView;
    if (!openAccessor(doc, gltfIndex(attributes->getNumber("POSITION", 0.0)), 3, positions)) return;
    const bool hasNormals = attributes->find("NORMAL") != nullptr;
    const bool hasUvs = attributes->find("TEXCOORD_0") != nullptr;
    if (hasNormals && !openAccessor(doc, gltfIndex(attributes->getNumber("NORMAL", 0.0)), 3, normals)) return;
    if (hasUvs && !openAccessor(doc, gltfIndex(attributes->getNumber("TEXCOORD_0", 0.0)), 2, uvs)) return;
    const std::uint64_t n = positions.count;
    if (hasNormals && normals.count != n) {
        doc.addError("NORMAL count differs from POSITION");
        return;
    }
    if (hasUvs && uvs.count != n) {
        doc.addError("TEXCOORD_0 count differs from POSITION");
        return;
    }
    const bool hasIndices = primitive.find("indices") != nullptr;
    if (hasIndices && !openAccessor(doc, gltfIndex(primitive.getNumber("indices", 0.0)), 1, indexView)) return;
    const std::uint64_t indexCount = hasIndices ? indexView.count : n;
    if (indexCount % 3 != 0) {
        doc.addError(quoted + " index count is not a multiple of 3");
        return;
    }
    if (report.triangles + indexCount / 3 > kGltfMaxTriangles) {
        stopWith(w, "document has too many triangles");
        return;
    }

    Mesh mesh;
    mesh.indices.resize(static_cast<std::size_t>(indexCount));
    std::uint32_t* indices = mesh.indices.data();
    bool indicesInRange = true;
    if (hasIndices && indexView.componentType == 5125 && indexView.data != nullptr) {
        // Below 2^24 an unsigned value survives the float step unchanged, so
        // the common case is a copy and one scan for the largest value.
        if (indexView.stride == 4) {
            std::memcpy(indices, indexView.data, static_cast<std::size_t>(indexCount) * 4);
        } else {
            for (std::uint64_t e = 0; e < indexCount; ++e) std::memcpy(indices + e, indexView.data + e * indexView.stride, 4);
        }
        std::uint32_t largest = 0;
        for (std::uint64_t e = 0; e < indexCount; ++e) largest = indices[e] > largest ? indices[e] : largest;
        if (largest >= 16777216u) {
            for (std::uint64_t e = 0; e < indexCount; ++e)
                if (indices[e] >= 16777216u) indices[e] = gltfFloatIndex(static_cast<float>(indices[e]));
            largest = 0;
            for (std::uint64_t e = 0; e < indexCount; ++e) largest = indices[e] > largest ? indices[e] : largest;
        }
        indicesInRange = indexCount == 0 || largest < n;
    } else if (hasIndices) {
        forEachAccessorElement(indexView, [&](std::uint64_t e, const float* v) {
            const std::uint32_t index = gltfFloatIndex(v[0]);
            indices[e] = index;
            if (index >= n) indicesInRange = false;
            return indicesInRange;
        });
    } else {
        for (std::uint64_t i = 0; i < n; ++i) indices[i] = static_cast<std::uint32_t>(i);
    }
    if (!indicesInRange) {
        doc.addError(quoted + " has an index beyond its vertex count");
        return;
    }

    if (const JsonValue* nodeName = node.find("name"); nodeName != nullptr && nodeName->kind == JsonKind::String)
        mesh.name = nodeName->text;
    else
        mesh.name = gltfMesh.getString("name");
    if (primitive.find("material") == nullptr) {
        mesh.material = "default";
    } else {
        const std::int32_t m = gltfIndex(primitive.getNumber("material", 0.0));
        if (!inRange(m, w.materials)) {
            doc.addError(quoted + " references a missing material");
        } else {
            const JsonValue* name = w.materials->items[static_cast<std::size_t>(m)].find("name");
            mesh.material = name != nullptr && name->kind == JsonKind::String ? name->text : "material" + decimal(m);
        }
    }

    const float* W = world.m;
    mesh.positions.resize(static_cast<std::size_t>(n));
    Vec3* out = mesh.positions.data();
    Vec3 lo = report.boundsMin;
    Vec3 hi = report.boundsMax;
    bool hasBounds = report.hasBounds;
    bool finite = true;
    forEachAccessorElement(positions, [&](std::uint64_t e, const float* v) {
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
            finite = false;
            return false;
        }
        const Vec3 q{W[0] * v[0] + W[4] * v[1] + W[8] * v[2] + W[12], W[1] * v[0] + W[5] * v[1] + W[9] * v[2] + W[13],
                     W[2] * v[0] + W[6] * v[1] + W[10] * v[2] + W[14]};
        if (!hasBounds) {
            lo = q;
            hi = q;
            hasBounds = true;
        }
        lo.x = q.x < lo.x ? q.x : lo.x;
        lo.y = q.y < lo.y ? q.y : lo.y;
        lo.z = q.z < lo.z ? q.z : lo.z;
        hi.x = q.x > hi.x ? q.x : hi.x;
        hi.y = q.y > hi.y ? q.y : hi.y;
        hi.z = q.z > hi.z ? q.z : hi.z;
        out[e] = q;
        return true;
    });
    report.boundsMin = lo;
    report.boundsMax = hi;
    report.hasBounds = hasBounds;
    if (!finite) {
        doc.addError(quoted + " has a non-finite position");
        return;
    }
    if (hasNormals) {
        mesh.normals.resize(static_cast<std::size_t>(n));
        Vec3* normalsOut = mesh.normals.data();
        forEachAccessorElement(normals, [&](std::uint64_t e, const float* v) {
            Vec3 r{W[0] * v[0] + W[4] * v[1] + W[8] * v[2], W[1] * v[0] + W[5] * v[1] + W[9] * v[2],
                   W[2] * v[0] + W[6] * v[1] + W[10] * v[2]};
            const float length = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
            if (length > 1e-8f) {
                r.x /= length;
                r.y /= length;
                r.z /= length;
            }
            normalsOut[e] = r;
        });
    }
    if (hasUvs) {
        mesh.uvs.resize(static_cast<std::size_t>(n));
        Vec2* uvsOut = mesh.uvs.data();
        forEachAccessorElement(uvs, [&](std::uint64_t e, const float* v) { uvsOut[e] = Vec2{v[0], 1.0f - v[1]}; });
    }

    std::uint64_t degenerate = 0;
    const Vec3* p = mesh.positions.data();
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const Vec3& p0 = p[indices[t]];
        const Vec3& p1 = p[indices[t + 1]];
        const Vec3& p2 = p[indices[t + 2]];
        const float ax = p1.x - p0.x, ay = p1.y - p0.y, az = p1.z - p0.z;
        const float bx = p2.x - p0.x, by = p2.y - p0.y, bz = p2.z - p0.z;
        const float cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
        if (cx * cx + cy * cy + cz * cz < 1e-18f) ++degenerate;
    }
    if (degenerate != 0)
        doc.addWarning(quoted + " has " + std::to_string(degenerate) + " degenerate triangle(s)");
    report.vertices += n;
    report.triangles += indexCount / 3;
    w.out.push_back(std::move(mesh));
}

void visitGltfNode(Walk& w, std::int32_t k, const Mat4& parent, int depth) {
    if (w.stopped) return;
    if (depth > kGltfMaxNodeDepth) {
        stopWith(w, "node hierarchy is too deep");
        return;
    }
    if (!spendWork(w)) return;
    if (!inRange(k, w.nodes)) {
        w.doc.addError("node " + decimal(k) + " does not exist");
        return;
    }
    const std::size_t index = static_cast<std::size_t>(k);
    if (w.onPath[index] != 0) {
        w.doc.addError("node hierarchy contains a cycle");
        return;
    }
    w.onPath[index] = 1;
    const JsonValue& node = w.nodes->items[index];
    w.report.nodeNames.push_back(node.getString("name"));
    const Mat4 world = multiply(parent, localMatrix(node));

    if (const JsonValue* meshMember = node.find("mesh"); meshMember != nullptr) {
        const std::int32_t m = indexOf(*meshMember);
        if (!inRange(m, w.meshes)) {
            w.doc.addError("node '" + node.getString("name") + "' references a missing mesh");
        } else {
            const JsonValue& gltfMesh = w.meshes->items[static_cast<std::size_t>(m)];
            if (const JsonValue* primitives = findArray(gltfMesh, "primitives")) {
                for (const JsonValue& primitive : primitives->items) {
                    if (!spendWork(w)) break;
                    addPrimitive(w, primitive, node, gltfMesh, world);
                    if (w.stopped) break;
                }
            }
        }
    }
    if (const JsonValue* children = findArray(node, "children")) {
        for (const JsonValue& child : children->items) {
            if (w.stopped) break;
            visitGltfNode(w, indexOf(child), world, depth + 1);
        }
    }
    w.onPath[index] = 0;
}

void resolveMaterialTexture(GltfDocument& doc, const JsonValue* reference, const char* slot, std::size_t material,
                            const JsonValue* textures) {
    if (reference == nullptr) return;
    const JsonValue* indexMember = reference->find("index");
    const std::int32_t t =
        indexMember != nullptr && indexMember->kind == JsonKind::Number ? gltfIndex(indexMember->number) : -1;
    if (!inRange(t, textures))
        doc.addError("material " + std::to_string(material) + " " + slot + " references a missing texture");
}

const char* const kUnsupportedRequired[] = {"KHR_draco_mesh_compression", "EXT_meshopt_compression",
                                            "KHR_meshopt_compression"};

bool read(const std::filesystem::path& path, std::vector<Mesh>& meshes, GltfReport& report, std::string& error) {
    GltfDocument doc;
    doc.report = &report;
    GltfBinChunk bin;
    if (!loadGltfDocument(path, doc, bin, error)) return false;

    // Geometry kept inside a compression extension would read as zeros.
    if (const JsonValue* required = findArray(doc.json, "extensionsRequired")) {
        for (const JsonValue& name : required->items) {
            if (name.kind != JsonKind::String) continue;
            for (const char* refused : kUnsupportedRequired) {
                if (name.text == refused) {
                    error = "document requires unsupported extension '" + name.text + "'";
                    doc.addError(error);
                    return false;
                }
            }
        }
    }

    const std::filesystem::path folder = path.parent_path();
    if (!loadGltfBuffers(doc, folder, bin.present ? &bin : nullptr)) {
        error = report.errors.back();
        return false;
    }

    const JsonValue& json = doc.json;
    const JsonValue* nodes = findArray(json, "nodes");
    const JsonValue* gltfMeshes = findArray(json, "meshes");
    const JsonValue* materials = findArray(json, "materials");
    const JsonValue* textures = findArray(json, "textures");
    const JsonValue* images = findArray(json, "images");
    const JsonValue* bufferViews = findArray(json, "bufferViews");
    report.nodes = nodes != nullptr ? nodes->items.size() : 0;
    report.meshes = gltfMeshes != nullptr ? gltfMeshes->items.size() : 0;
    report.materials = materials != nullptr ? materials->items.size() : 0;
    report.textures = textures != nullptr ? textures->items.size() : 0;

    if (textures != nullptr) {
        for (std::size_t i = 0; i < textures->items.size(); ++i) {
            const JsonValue* source = textures->items[i].find("source");
            const std::int32_t image = source != nullptr ? indexOf(*source) : -1;
            if (!inRange(image, images)) doc.addError("texture " + std::to_string(i) + " references a missing image");
        }
    }
    if (images != nullptr) {
        for (std::size_t i = 0; i < images->items.size(); ++i) {
            const JsonValue& image = images->items[i];
            const std::string n = std::to_string(i);
            if (const JsonValue* view = image.find("bufferView"); view != nullptr) {
                if (!inRange(indexOf(*view), bufferViews)) doc.addError("image " + n + " references a missing bufferView");
                continue;
            }
            const std::string uri = image.getString("uri");
            if (uri.empty()) {
                doc.addError("image " + n + " has neither uri nor bufferView");
            } else if (uri.compare(0, 5, "data:") == 0) {
                // embedded; images are never decoded here
            } else if (!isSafeUri(uri)) {
                doc.addError("image " + n + " uses an unsafe uri");
            } else {
                std::error_code ec;
                if (!std::filesystem::exists(gltfUriPath(folder, uri), ec)) doc.addError("image file missing: " + uri);
            }
        }
    }
    if (materials != nullptr) {
        for (std::size_t m = 0; m < materials->items.size(); ++m) {
            const JsonValue& material = materials->items[m];
            if (const JsonValue* pbr = material.find("pbrMetallicRoughness"))
                resolveMaterialTexture(doc, pbr->find("baseColorTexture"), "baseColorTexture", m, textures);
            resolveMaterialTexture(doc, material.find("normalTexture"), "normalTexture", m, textures);
        }
    }

    std::vector<std::int32_t> roots;
    if (const JsonValue* scenes = findArray(json, "scenes")) {
        const std::int32_t s = gltfIndex(json.getNumber("scene", 0.0));
        if (inRange(s, scenes)) {
            if (const JsonValue* list = findArray(scenes->items[static_cast<std::size_t>(s)], "nodes")) {
                roots.reserve(list->items.size());
                for (const JsonValue& r : list->items) roots.push_back(indexOf(r));
            }
        }
    } else if (nodes != nullptr) {
        roots.reserve(nodes->items.size());
        for (std::size_t i = 0; i < nodes->items.size(); ++i) roots.push_back(static_cast<std::int32_t>(i));
    }
    if (nodes == nullptr && !roots.empty()) doc.addError("scene references nodes but the document has none");

    Walk walk{doc, report, meshes, nodes, gltfMeshes, materials,
              std::vector<std::uint8_t>(nodes != nullptr ? nodes->items.size() : 0, 0), 0, false};
    for (std::int32_t root : roots) {
        if (walk.stopped) break;
        visitGltfNode(walk, root, kIdentity, 0);
    }

    if (report.primitives == 0 && report.errors.empty()) doc.addWarning("document contains no meshes");
    if (!report.errors.empty()) {
        error = report.errors.front();
        return false;
    }
    return true;
}

} // namespace

bool readGltf(const std::filesystem::path& path, std::vector<Mesh>& meshes, GltfReport& report, std::string& error) {
    meshes.clear();
    report = GltfReport();
    try {
        return read(path, meshes, report, error);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    // Give back what the failed read held before reporting.
    std::vector<Mesh>().swap(meshes);
    report.nodeNames = std::vector<std::string>();
    try {
        report.errors.push_back(kOutOfMemory);
        error = kOutOfMemory;
    } catch (...) {
    }
    return false;
}

GltfReport validateGltf(const std::filesystem::path& path) {
    GltfReport report;
    std::vector<Mesh> meshes;
    std::string error;
    readGltf(path, meshes, report, error);
    return report;
}

} // namespace twk
