#include "core/Assembly.h"

#include "core/Primitives.h"

#include <algorithm>
#include <cmath>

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

// A box around everything in mesh, appended to out; nothing for an empty mesh.
void appendBoundingBox(Mesh& out, const Mesh& mesh) {
    if (mesh.positions.empty()) return;
    const Bounds b = mesh.bounds();
    const Vec3 centre{(b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f, (b.min.z + b.max.z) * 0.5f};
    const Vec3 size{b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z};
    out.append(makeBox(centre, size));
}

} // namespace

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
    for (const ScenePart& part : parts) asset.meshes.push_back(partGeometry(part));

    // Which merged meshes take each part: lod0, lod1, body, roof.
    enum : unsigned { kLod0 = 1, kLod1 = 2, kBody = 4, kRoof = 8 };
    const auto targets = [](const ScenePart& part) -> unsigned {
        if (isAttachmentName(part.name)) return 0;
        const bool isRoof = part.shape == PartShape::GableRoof;
        if (isOpeningName(part.name)) return kLod0 | (isRoof ? kRoof : 0u);
        return kLod0 | kLod1 | (isRoof ? kRoof : kBody);
    };
    Mesh lod0, lod1, body, roof;
    Mesh* const merged[] = {&lod0, &lod1, &body, &roof};
    // Sized once: a large scene's merged meshes are then written in one pass each.
    std::size_t vertices[4] = {}, indices[4] = {};
    for (std::size_t i = 0; i < parts.size(); ++i)
        for (unsigned k = 0; k < 4; ++k)
            if (targets(parts[i]) & (1u << k)) {
                vertices[k] += asset.meshes[i].positions.size();
                indices[k] += asset.meshes[i].indices.size();
            }
    for (unsigned k = 0; k < 4; ++k) {
        merged[k]->positions.reserve(vertices[k]);
        merged[k]->normals.reserve(vertices[k]);
        merged[k]->uvs.reserve(vertices[k]);
        merged[k]->indices.reserve(indices[k]);
    }
    for (std::size_t i = 0; i < parts.size(); ++i)
        for (unsigned k = 0; k < 4; ++k)
            if (targets(parts[i]) & (1u << k)) merged[k]->append(asset.meshes[i]);
    appendBoundingBox(asset.collision, body);
    appendBoundingBox(asset.collision, roof);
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
    for (const Mesh& m : asset.meshes) {
        // Each mesh's extremes skip its NaN coordinates, as the merged mesh's would.
        const Bounds b = m.bounds();
        all.min = {std::min(all.min.x, b.min.x), std::min(all.min.y, b.min.y), std::min(all.min.z, b.min.z)};
        all.max = {std::max(all.max.x, b.max.x), std::max(all.max.y, b.max.y), std::max(all.max.z, b.max.z)};
    }
    return all;
}

} // namespace twk
