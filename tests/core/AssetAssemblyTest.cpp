/*
 * Exercises the path from a list of ScenePart to a finished GeneratedAsset. partGeometry turns one
 * part into a mesh; assembleAsset keeps these meshes and merges them into a full level, a level
 * without doors and windows, and a collision mesh of at most two boxes that also serves as the
 * third level. Parts named as attachments keep their own mesh but stay out of the merged levels.
 * The tests pin vertex counts, placement, rotation and winding, and the last one rebuilds the
 * merged result by hand and compares it bit for bit.
 */
#include "core/Assembly.h"
#include "core/Building.h"
#include "core/Equipment.h"
#include "core/Primitives.h"
#include "core/VecMath.h"
#include "tests/support/ExpectVec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace twk;
using twk::test::expectVecNear;

namespace {

// Rotation and overhang keep their defaults; tests that need them set them on the returned part.
ScenePart part(const char* name, PartShape shape, Vec3 position, Vec3 size) {
    ScenePart p;
    p.name = name;
    p.material = "metal";
    p.shape = shape;
    p.position = position;
    p.size = size;
    return p;
}

} // namespace

TEST(AssetAssembly, DefaultBuilding) {
    GeneratedAsset a = buildAsset(BuildingSpec{});
    // The 14 parts are 13 boxes of 24 vertices and a gable roof of 14, which gives 13 * 24 + 14 =
    // 326 for the full level. The next level drops 8 openings: 5 * 24 + 14 = 134. The collision
    // mesh is two boxes, 48.
    ASSERT_EQ(a.parts.size(), 14u);
    ASSERT_EQ(a.meshes.size(), 14u);
    EXPECT_EQ(a.meshes[0].name, "foundation");
    EXPECT_EQ(a.meshes[0].material, "concrete");
    EXPECT_EQ(a.meshes[5].name, "roof");
    EXPECT_EQ(a.meshes[5].material, "roofing");
    ASSERT_EQ(a.lods.size(), 3u);
    EXPECT_EQ(a.lods[0].positions.size(), 326u);
    EXPECT_EQ(a.lods[1].positions.size(), 134u);
    EXPECT_EQ(a.lods[2].positions.size(), 48u);
    EXPECT_EQ(a.lods[0].name, "");
    EXPECT_EQ(a.lods[0].material, "");
    EXPECT_EQ(a.lods[1].name, "");
    EXPECT_EQ(a.lods[1].material, "");
    EXPECT_EQ(a.lods[2].name, "collision");
    EXPECT_EQ(a.collision.positions.size(), 48u);
    EXPECT_EQ(a.collision.name, "collision");
    EXPECT_EQ(a.collision.material, "collision");

    // Body box first, then the roof box, each a box of 24 vertices.
    Mesh body, roof;
    // Only positions are copied, which is all that bounds() is used for here. The split at 24
    // relies on the body box being appended before the roof box.
    body.positions.assign(a.collision.positions.begin(), a.collision.positions.begin() + 24);
    roof.positions.assign(a.collision.positions.begin() + 24, a.collision.positions.end());
    Bounds bb = body.bounds(), rb = roof.bounds();
    expectVecNear({(bb.min.x + bb.max.x) * 0.5f, (bb.min.y + bb.max.y) * 0.5f, (bb.min.z + bb.max.z) * 0.5f}, 0, 6, 0,
                  1e-5f);
    expectVecNear({bb.max.x - bb.min.x, bb.max.y - bb.min.y, bb.max.z - bb.min.z}, 30.4f, 12, 50.4f, 1e-5f);
    // The body box is 12 high and centred at 6, so it ends at 12, exactly where the roof box
    // begins.
    EXPECT_FLOAT_EQ(rb.min.y, 12.0f);
    EXPECT_NEAR(rb.max.x - rb.min.x, 31.0f, 1e-4f);
    EXPECT_NEAR(rb.max.y - rb.min.y, 5.4596f, 1e-4f);
    EXPECT_NEAR(rb.max.z - rb.min.z, 51.0f, 1e-4f);

    Mesh merged = mergeAssetMeshes(a);
    EXPECT_EQ(merged.name, "building");
    EXPECT_EQ(merged.material, "");
    EXPECT_EQ(merged.positions.size(), 326u);
    // 13 boxes of 12 triangles and 6 for the roof make 162.
    EXPECT_EQ(merged.indices.size(), 162u * 3);
}

TEST(AssetAssembly, EmptyAndAttachmentOnlyLists) {
    GeneratedAsset e = assembleAsset({});
    EXPECT_TRUE(e.parts.empty());
    EXPECT_TRUE(e.meshes.empty());
    // An empty list still yields a named collision mesh and three levels, so callers can index
    // lods without checking its size.
    EXPECT_TRUE(e.collision.positions.empty());
    EXPECT_EQ(e.collision.name, "collision");
    EXPECT_EQ(e.collision.material, "collision");
    ASSERT_EQ(e.lods.size(), 3u);
    for (const Mesh& m : e.lods) EXPECT_TRUE(m.positions.empty());
    EXPECT_EQ(e.lods[0].name, "");
    EXPECT_EQ(e.lods[1].name, "");

    GeneratedAsset a = assembleAsset({part("attach_hitch", PartShape::Box, {0, 1, 3}, {0.12f, 0.12f, 0.12f}),
                                      part("attach_wheelLeft", PartShape::Cylinder, {-1, 0.5f, 0}, {1, 1, 1})});
    ASSERT_EQ(a.meshes.size(), 2u);
    EXPECT_EQ(a.meshes[0].name, "attach_hitch");
    // The marker meshes have 24 and 200 vertices, the 224 expected of the merged mesh below.
    EXPECT_EQ(a.meshes[0].positions.size(), 24u);
    EXPECT_EQ(a.meshes[1].positions.size(), 200u);
    EXPECT_TRUE(a.collision.positions.empty());
    for (const Mesh& m : a.lods) EXPECT_TRUE(m.positions.empty());
    // The merged mesh still holds the attachment markers.
    EXPECT_EQ(mergeAssetMeshes(a).positions.size(), 224u);

    // The bounds of all meshes are those of the merged mesh, also with an empty mesh and a
    // NaN among them, and the inverted extremes for none.
    a.meshes.insert(a.meshes.begin() + 1, Mesh{});
    a.meshes[0].positions[2].x = std::numeric_limits<float>::quiet_NaN();
    for (const GeneratedAsset& g : {a, e, buildAsset(BuildingSpec{})}) {
        // The bounds are compared as bytes, so assetBounds must give the very same floats as
        // merging first, down to the sign of a zero. A comparison with a tolerance would hide such
        // differences.
        const Bounds want = mergeAssetMeshes(g).bounds(), got = assetBounds(g);
        EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0);
    }
}

TEST(AssetAssembly, ShapesArePlacedAndClamped) {
    Mesh cyl = partGeometry(part("pipe", PartShape::Cylinder, {0, 1.5f, 0}, {2, 3, 2}));
    EXPECT_EQ(cyl.positions.size(), 200u);
    Bounds b = cyl.bounds();
    // Position is the centre of the shape: a height of 3 around y = 1.5 spans 0 to 3, and a width
    // of 2 gives a radius of 1.
    expectVecNear(b.min, -1, 0, -1, 1e-5f);
    expectVecNear(b.max, 1, 3, 1, 1e-5f);
    EXPECT_EQ(cyl.name, "pipe");
    EXPECT_EQ(cyl.material, "metal");

    Mesh box = partGeometry(part("tiny", PartShape::Box, {0, 0, 0}, {0, 0, 0}));
    b = box.bounds();
    // Each side of a box is raised to at least 0.01, so a zero size still gives a solid with
    // volume.
    expectVecNear({b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z}, 0.01f, 0.01f, 0.01f, 1e-5f);

    Mesh sphere = partGeometry(part("ball", PartShape::Sphere, {0, 1, 0}, {2, 4, 2}));
    EXPECT_EQ(sphere.positions.size(), 273u);
    b = sphere.bounds();
    // The sphere is stretched per axis: a height of 4 around y = 1 spans -1 to 3 while x and z
    // stay within 1. Its first vertex is the top pole, whose normal points straight up.
    expectVecNear(b.min, -1, -1, -1, 1e-5f);
    expectVecNear(b.max, 1, 3, 1, 1e-5f);
    EXPECT_FLOAT_EQ(sphere.normals[0].y, 1.0f);

    // A cone with a tiny height keeps the floor but is centred by the size given.
    Mesh cone = partGeometry(part("spike", PartShape::Cone, {0, 1, 0}, {0, 0, 0}));
    EXPECT_EQ(cone.positions.size(), 120u);
    b = cone.bounds();
    // The base is 1 - 0 / 2 = 1 and the top 1 + 0.05. Centring by the raised height would give
    // 0.975 to 1.025 instead.
    EXPECT_FLOAT_EQ(b.min.y, 1.0f);
    EXPECT_FLOAT_EQ(b.max.y, 1.05f);
    EXPECT_FLOAT_EQ(b.max.x, 0.025f);

    ScenePart roofPart = part("roof", PartShape::GableRoof, {1, 2, 3}, {0, -1, 0});
    // The position of a gable roof is the middle of its base, not of its volume. Here the height
    // of -1 runs from 2 down to 1, and the half width is 0.1 / 2 + 0.5 = 0.55, so x spans 0.45 to
    // 1.55.
    roofPart.overhang = 0.5f;
    Mesh roof = partGeometry(roofPart);
    b = roof.bounds();
    expectVecNear(b.min, 0.45f, 1, 2.45f, 1e-5f); // width and length floored at 0.1, height unclamped
    expectVecNear(b.max, 1.55f, 2, 3.55f, 1e-5f);

    // An unknown shape value is a box.
    Mesh odd = partGeometry(part("odd", static_cast<PartShape>(77), {0, 0, 0}, {1, 1, 1}));
    EXPECT_EQ(odd.positions.size(), 24u);
}

TEST(AssetAssembly, RotationTurnsAboutThePartPosition) {
    ScenePart p = part("panel", PartShape::Box, {5, 1, -2}, {1, 2, 3});
    Mesh still = partGeometry(p);
    p.rotationDeg = {0, 0, 0};
    Mesh zero = partGeometry(p);
    ASSERT_EQ(zero.positions.size(), still.positions.size());
    // Compared exactly, because a rotation of zero must not bring in any rounding.
    for (std::size_t i = 0; i < zero.positions.size(); ++i) {
        EXPECT_EQ(zero.positions[i].x, still.positions[i].x);
        EXPECT_EQ(zero.positions[i].y, still.positions[i].y);
        EXPECT_EQ(zero.positions[i].z, still.positions[i].z);
    }

    // A quarter turn about Y swaps the extents of 1 along x and 3 along z, giving 5 ± 1.5 and -2 ±
    // 0.5. Turning about the origin instead would carry the centre away from (5, 1, -2).
    p.rotationDeg = {0, 90, 0};
    Mesh turned = partGeometry(p);
    expectVecNear(turned.normals[0], 1, 0, 0, 1e-5f); // the +Z face now faces +X
    Bounds b = turned.bounds();
    expectVecNear(b.min, 3.5f, 0, -2.5f, 1e-5f);
    expectVecNear(b.max, 6.5f, 2, -1.5f, 1e-5f);
    EXPECT_EQ(turned.uvs[2].u, still.uvs[2].u);

    // X first, then Z: (90, 0, 90) takes the +Z face to -Y, then to +X.
    p.rotationDeg = {90, 0, 90};
    // With Z applied first the +Z normal would stay put, and X would then leave it at -Y, so this
    // tells the two orders apart.
    expectVecNear(partGeometry(p).normals[0], 1, 0, 0, 1e-5f);

    // A NaN angle takes the rotation path instead of passing silently.
    p.rotationDeg = {std::numeric_limits<float>::quiet_NaN(), 0, 0};
    // y is the coordinate to look at, since a turn about X mixes y and z.
    EXPECT_TRUE(std::isnan(partGeometry(p).positions[0].y));
}

TEST(AssetAssembly, OpeningsAndRoofsByNameAndShape) {
    GeneratedAsset a = assembleAsset({part("window1", PartShape::GableRoof, {0, 3, 0}, {4, 1, 4}),
                                      part("doorway", PartShape::Box, {0, 1, 0}, {1, 2, 0.1f})});
    // 14 for the roof and 24 for the doorway. Both names begin like openings, so the next level is
    // empty although one of the two is a roof.
    EXPECT_EQ(a.lods[0].positions.size(), 38u);
    EXPECT_EQ(a.lods[1].positions.size(), 0u);
    // Collision goes by shape first: a gable roof adds to the roof box even when its name marks it
    // as an opening, while other openings add nothing. The doorway would have brought the lowest
    // point down to 0.
    EXPECT_EQ(a.collision.positions.size(), 24u);
    EXPECT_FLOAT_EQ(a.collision.bounds().min.y, 3.0f); // the roof box, not the doorway

    GeneratedAsset r = assembleAsset(
        {part("shed", PartShape::Box, {0, 1, 0}, {2, 2, 2}), part("cap", PartShape::GableRoof, {0, 2, 0}, {2, 1, 2})});
    // Neither name is an opening, so this level keeps both: 24 + 14.
    EXPECT_EQ(r.lods[1].positions.size(), 38u);
    ASSERT_EQ(r.collision.positions.size(), 48u);
    EXPECT_FLOAT_EQ(r.collision.positions[0].y, 0.0f); // body box first
    EXPECT_FLOAT_EQ(r.collision.positions[24].y, 2.0f);
}

// Every part is one convex shape, so a face that points out has the part's own vertex
// centroid (inside the shape) behind it. A roof wound the other way round, or a box face
// turned in, shows as a triangle whose winding points at the centroid.
TEST(AssetAssembly, EveryFaceOfEveryPresetPointsOutOfItsPart) {
    std::vector<std::string> presets = buildingPresetNames();
    // Equipment kinds are accepted by buildingSpecForPreset just like building presets, so one
    // loop covers both.
    for (const std::string& kind : equipmentKindNames()) presets.push_back(kind);
    for (const std::string& preset : presets) {
        bool ok = false;
        const GeneratedAsset asset = buildAsset(buildingSpecForPreset(preset, ok));
        ASSERT_TRUE(ok) << preset;
        for (const Mesh& mesh : asset.meshes) {
            // Summed in double so that rounding over many vertices does not shift the centroid.
            double sum[3] = {0, 0, 0};
            for (const Vec3& p : mesh.positions) {
                sum[0] += p.x;
                sum[1] += p.y;
                sum[2] += p.z;
            }
            const double n = static_cast<double>(mesh.positions.size());
            const Vec3 centroid{static_cast<float>(sum[0] / n), static_cast<float>(sum[1] / n),
                                static_cast<float>(sum[2] / n)};
            int inward = 0;
            for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
                const Vec3 a = mesh.positions[mesh.indices[i]], b = mesh.positions[mesh.indices[i + 1]],
                           c = mesh.positions[mesh.indices[i + 2]];
                const Vec3 wound = triangleCross(a, b, c);
                // A length below 1e-6 means the triangle has practically no area, and its
                // direction would be rounding noise.
                if (lengthSquared(wound) < 1e-12f) continue; // no direction to check
                const Vec3 centre{(a.x + b.x + c.x) / 3.0f, (a.y + b.y + c.y) / 3.0f, (a.z + b.z + c.z) / 3.0f};
                // wound is the direction given by the vertex order. A positive product with the
                // line from the centroid to the face means the face points out; zero or less
                // counts as inward.
                if (dot(wound, sub(centre, centroid)) <= 0.0f) ++inward;
            }
            EXPECT_EQ(inward, 0) << preset << ": part " << mesh.name;
        }
    }
}

namespace {

bool sameMesh(const Mesh& a, const Mesh& b) {
    const auto same = [](const auto& x, const auto& y) {
        // Sizes are compared first so that memcmp does not read past the shorter array, and empty
        // arrays skip it because their data() may be null. Comparing bytes lets a NaN equal
        // itself, which == on floats would not.
        return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof x[0]) == 0);
    };
    return a.name == b.name && a.material == b.material && same(a.positions, b.positions) &&
           same(a.normals, b.normals) && same(a.uvs, b.uvs) && same(a.indices, b.indices);
}

} // namespace

// The assembly makes each part once and appends it to the merged meshes as it goes, sized
// beforehand from one part of each shape: the result is bit for bit the parts merged one by
// one, for every shape (an unknown one makes a box), openings, attachments and a NaN.
TEST(AssetAssembly, LodsAndCollisionAreThePartsMergedInOrder) {
    std::vector<std::vector<ScenePart>> scenes;
    for (const std::string& preset : buildingPresetNames()) {
        bool ok = false;
        // ok is not checked here; the test above already asserts it for the same preset names.
        scenes.push_back(buildingParts(buildingSpecForPreset(preset, ok)));
    }
    // The parts are chosen to cross the rules: a doorway shaped as a gable roof, an attachment
    // between ordinary parts, a shape value outside the enum, and two parts named wall with
    // different shapes.
    std::vector<ScenePart> mixed = {
        part("wall", PartShape::Box, {0, 1, 0}, {2, 2, 0.2f}),
        part("tower", PartShape::Cylinder, {3, 2, 0}, {1, 4, 1}),
        part("dome", PartShape::Sphere, {3, 4, 0}, {1, 1, 1}),
        part("spire", PartShape::Cone, {3, 5, 0}, {0.5f, 1, 0.5f}),
        part("doorway", PartShape::GableRoof, {0, 2, 0}, {2, 1, 2}),
        part("attach_hook", PartShape::Sphere, {0, 0, 0}, {0.1f, 0.1f, 0.1f}),
        part("odd", static_cast<PartShape>(9), {1, 1, 1}, {1, 1, 1}),
        part("roof", PartShape::GableRoof, {0, 2, 0}, {2, 1, 2}),
        part("wall", PartShape::Cylinder, {-3, 1, 0}, {1, 2, 1}),
    };
    // Set after the list is built: the first wall gets a NaN position, so it reaches the merged
    // meshes and the body bounds, and the tower gets a rotation.
    mixed[0].position.x = std::numeric_limits<float>::quiet_NaN();
    mixed[1].rotationDeg = {0, 30, 0};
    scenes.push_back(mixed);
    for (const std::vector<ScenePart>& parts : scenes) {
        const GeneratedAsset a = assembleAsset(parts);
        ASSERT_EQ(a.meshes.size(), parts.size());
        // The expected meshes are built the plain way, one append per part. Part order has to
        // match, since vertices and indices are compared as bytes.
        Mesh lod0, lod1, body, roof, collision;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const Mesh m = partGeometry(parts[i]);
            EXPECT_TRUE(sameMesh(a.meshes[i], m)) << parts[i].name;
            // Skipped only after its own mesh has been compared, because attachments appear in
            // meshes but in no merged level.
            if (isAttachmentName(parts[i].name)) continue;
            const bool opening = parts[i].name.rfind("door", 0) == 0 || parts[i].name.rfind("window", 0) == 0;
            lod0.append(m);
            if (!opening) lod1.append(m);
            // The shape is tested before the opening flag, so the doorway with a gable roof goes
            // into the roof box although lod1 leaves it out.
            if (parts[i].shape == PartShape::GableRoof)
                roof.append(m);
            else if (!opening)
                body.append(m);
        }
        for (const Mesh* merged : {&body, &roof}) {
            // An empty mesh has inverted bounds, which would make a meaningless box, so a scene
            // without a roof gets a body box alone.
            if (merged->positions.empty()) continue;
            const Bounds b = merged->bounds();
            collision.append(
                makeBox({(b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f, (b.min.z + b.max.z) * 0.5f},
                        {b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z}));
        }
        // Set at the end because sameMesh compares names and materials too, and the expected
        // collision has them even when it has no vertices.
        collision.name = collision.material = "collision";
        ASSERT_EQ(a.lods.size(), 3u);
        EXPECT_TRUE(sameMesh(a.lods[0], lod0));
        EXPECT_TRUE(sameMesh(a.lods[1], lod1));
        EXPECT_TRUE(sameMesh(a.collision, collision));
        EXPECT_TRUE(sameMesh(a.lods[2], collision));
    }
}
