#include "core/Assembly.h"

#include "core/Primitives.h"
#include "platform/Memory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace twk {
namespace {

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Doors and windows, decided by name alone ("doorway" counts).
bool isOpeningName(const std::string& name) { return startsWith(name, "door") || startsWith(name, "window"); }

// Rz * Ry * Rx applied to v, angles in radians given by their cosines and sines.
struct Rotation {
    float cx, sx, cy, sy, cz, sz;

    Vec3 apply(Vec3 v) const {
        Vec3 a{v.x, cx * v.y - sx * v.z, sx * v.y + cx * v.z};
        Vec3 b{cy * a.x + sy * a.z, a.y, cy * a.z - sy * a.x};
        return {cz * b.x - sz * b.y, sz * b.x + cz * b.y, b.z};
    }
};

void rotateAbout(Mesh& mesh, const Vec3& pivot, const Vec3& deg) {
    const float ax = deg.x * 0.017453292f, ay = deg.y * 0.017453292f, az = deg.z * 0.017453292f;
    const Rotation r{std::cos(ax), std::sin(ax), std::cos(ay), std::sin(ay), std::cos(az), std::sin(az)};
    for (Vec3& p : mesh.positions) {
        Vec3 q = r.apply({p.x - pivot.x, p.y - pivot.y, p.z - pivot.z});
        p = {pivot.x + q.x, pivot.y + q.y, pivot.z + q.z};
    }
    for (Vec3& n : mesh.normals) n = r.apply(n);
}

// The bounds of every position of a and then of b, as the bounds of the two meshes merged
// would be: each extreme skips NaN, and of equal values the earlier stays.
void extendBounds(Bounds& a, const Bounds& b) {
    a.min = {std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y), std::min(a.min.z, b.min.z)};
    a.max = {std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y), std::max(a.max.z, b.max.z)};
}

// A box around the bounds, appended to out.
void appendBoundingBox(Mesh& out, const Bounds& b) {
    const Vec3 centre{(b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f, (b.min.z + b.max.z) * 0.5f};
    const Vec3 size{b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z};
    out.append(makeBox(centre, size));
}

// Empties the meshes in order. Freeing an array reads the allocator's records of the
// blocks after it: for a large scene those are far out of the cache, a miss for every
// array, so the records of a few meshes ahead (the cache line before each array) are asked
// for first, which halves the time to free 100,000 parts. (A function of its own: GCC
// drops the prefetches when they are written in the destructor's body.)
void releaseInOrder(std::vector<Mesh>& meshes) {
    const auto ask = [](const void* data) {
        if (data) __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(data) - 16));
    };
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        if (i + kAhead < meshes.size()) {
            const Mesh& ahead = meshes[i + kAhead];
            ask(ahead.positions.data());
            ask(ahead.normals.data());
            ask(ahead.uvs.data());
            ask(ahead.indices.data());
        }
        meshes[i] = Mesh();
    }
}

} // namespace

GeneratedAsset::~GeneratedAsset() { releaseInOrder(meshes); }

Mesh partGeometry(const ScenePart& part) {
    const Vec3& pos = part.position;
    const Vec3& size = part.size;
    Mesh mesh;
    switch (part.shape) {
    case PartShape::GableRoof:
        mesh = makeGableRoof(std::max(0.1f, size.x), std::max(0.1f, size.z), size.y, part.overhang);
        mesh.translate(pos);
        break;
    case PartShape::Cylinder:
    case PartShape::Cone: {
        const float radius = std::max(0.05f, size.x) * 0.5f;
        const float height = std::max(0.05f, size.y);
        mesh = part.shape == PartShape::Cylinder ? makeCylinder(radius, height, 20) : makeCone(radius, height, 20);
        // The unclamped height centres the part, as stored scenes expect.
        mesh.translate({pos.x, pos.y - size.y * 0.5f, pos.z});
        break;
    }
    case PartShape::Sphere: {
        mesh = makeSphere(0.5f, 12, 20);
        const float kx = std::max(0.02f, size.x), ky = std::max(0.02f, size.y), kz = std::max(0.02f, size.z);
        // Normals stay those of the unit sphere, also for an unequal scale.
        for (Vec3& p : mesh.positions) p = {kx * p.x + pos.x, ky * p.y + pos.y, kz * p.z + pos.z};
        break;
    }
    case PartShape::Box:
    default: mesh = makeBox(pos, {std::max(0.01f, size.x), std::max(0.01f, size.y), std::max(0.01f, size.z)}); break;
    }
    const Vec3& rot = part.rotationDeg;
    // Written as "not equal" so that a NaN angle also takes the rotation path.
    if (rot.x != 0.0f || rot.y != 0.0f || rot.z != 0.0f) rotateAbout(mesh, pos, rot);
    mesh.name = part.name;
    mesh.material = part.material;
    return mesh;
}

GeneratedAsset assembleAsset(const std::vector<ScenePart>& parts) {
    GeneratedAsset asset;
    asset.parts = parts;
    asset.meshes.reserve(parts.size());

    // Which merged meshes take each part: lod0, lod1, and which box it counts in: body, roof.
    enum : unsigned { kLod0 = 1, kLod1 = 2, kBody = 4, kRoof = 8 };
    const auto targets = [](const ScenePart& part) -> unsigned {
        if (isAttachmentName(part.name)) return 0;
        const bool isRoof = part.shape == PartShape::GableRoof;
        if (isOpeningName(part.name)) return kLod0 | (isRoof ? kRoof : 0u);
        return kLod0 | kLod1 | (isRoof ? kRoof : kBody);
    };
    std::vector<unsigned char> takenBy(parts.size());
    // The merged meshes are sized before any part is made, so that each part is appended
    // while its mesh is fresh in the cache: a shape's primitive has the same counts at
    // every size, so the first part of each shape gives them. A count that differed would
    // only make a merged mesh grow, never change it.
    struct Counts {
        std::size_t vertices = 0, indices = 0;
        bool known = false;
    };
    Counts byShape[6];
    std::size_t vertices[2] = {}, indices[2] = {};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const ScenePart& part = parts[i];
        takenBy[i] = static_cast<unsigned char>(targets(part));
        if (!(takenBy[i] & (kLod0 | kLod1))) continue;
        const auto shape = static_cast<std::uint32_t>(part.shape);
        Counts& c = byShape[std::min<std::uint32_t>(shape, 5)];
        if (!c.known) {
            const Mesh m = partGeometry(part);
            c = {m.positions.size(), m.indices.size(), true};
        }
        for (unsigned k = 0; k < 2; ++k)
            if (takenBy[i] & (1u << k)) {
                vertices[k] += c.vertices;
                indices[k] += c.indices;
            }
    }
    Mesh lod0, lod1;
    Mesh* const merged[] = {&lod0, &lod1};
    for (unsigned k = 0; k < 2; ++k) {
        platform::reserveWithHugePages(merged[k]->positions, vertices[k]);
        platform::reserveWithHugePages(merged[k]->normals, vertices[k]);
        platform::reserveWithHugePages(merged[k]->uvs, vertices[k]);
        platform::reserveWithHugePages(merged[k]->indices, indices[k]);
    }
    // The collision boxes need only the bounds of the body and roof parts, not the parts merged.
    Bounds body = Mesh().bounds(), roof = body;
    bool anyBody = false, anyRoof = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Mesh m = partGeometry(parts[i]);
        for (unsigned k = 0; k < 2; ++k)
            if (takenBy[i] & (1u << k)) merged[k]->append(m);
        if (takenBy[i] & (kBody | kRoof)) {
            const bool isBody = (takenBy[i] & kBody) != 0;
            extendBounds(isBody ? body : roof, m.bounds());
            (isBody ? anyBody : anyRoof) |= !m.positions.empty();
        }
        asset.meshes.push_back(std::move(m));
    }
    if (anyBody) appendBoundingBox(asset.collision, body);
    if (anyRoof) appendBoundingBox(asset.collision, roof);
    asset.collision.name = "collision";
    asset.collision.material = "collision";
    asset.lods.reserve(3);
    asset.lods.push_back(std::move(lod0));
    asset.lods.push_back(std::move(lod1));
    asset.lods.push_back(asset.collision);
    return asset;
}

GeneratedAsset buildAsset(const BuildingSpec& spec) { return assembleAsset(buildingParts(spec)); }

Mesh mergeAssetMeshes(const GeneratedAsset& asset) {
    Mesh merged;
    merged.name = "building";
    for (const Mesh& m : asset.meshes) merged.append(m);
    return merged;
}

Bounds assetBounds(const GeneratedAsset& asset) {
    Bounds all = Mesh().bounds();
    for (const Mesh& m : asset.meshes) extendBounds(all, m.bounds());
    return all;
}

} // namespace twk
