#include "core/Primitives.h"
#include "core/VecMath.h"
#include "tests/support/ExpectVec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace twk;
using twk::test::expectVecEq;
using twk::test::expectVecFloatEq;

namespace {

struct PrimitiveCase {
    const char* label;
    std::function<Mesh()> make;
    const char* name;
    std::size_t vertices;
    std::size_t indices;
};

} // namespace

TEST(Primitives, CountsNamesAndMaterials) {
    const PrimitiveCase cases[] = {
        {"box size 2",
         [] {
             return makeBox({0, 0, 0}, {2, 2, 2});
         },
         "box", 24, 36},
        {"cone 0 segments", [] { return makeCone(1, 2, 0); }, "cone", 18, 18},
        {"cone 1 segment", [] { return makeCone(1, 2, 1); }, "cone", 18, 18},
        {"cone 2 segments", [] { return makeCone(1, 2, 2); }, "cone", 18, 18},
        {"cone 3 segments", [] { return makeCone(1, 2, 3); }, "cone", 18, 18},
        {"cylinder 2 segments", [] { return makeCylinder(1, 2, 2); }, "cylinder", 30, 36},
        {"cylinder 20 segments", [] { return makeCylinder(1, 2, 20); }, "cylinder", 200, 240},
        {"sphere 1x2", [] { return makeSphere(1, 1, 2); }, "sphere", 12, 18},
        {"sphere 12x20", [] { return makeSphere(1, 12, 20); }, "sphere", 273, 1320},
        {"roof", [] { return makeGableRoof(4, 10, 2, 0.5f); }, "roof", 14, 18},
        {"plane", [] { return makePlane(3, 4); }, "plane", 4, 6},
    };
    for (const PrimitiveCase& c : cases) {
        SCOPED_TRACE(c.label);
        Mesh m = c.make();
        EXPECT_EQ(m.name, c.name);
        EXPECT_EQ(m.material, "");
        EXPECT_EQ(m.positions.size(), c.vertices);
        EXPECT_EQ(m.normals.size(), c.vertices);
        EXPECT_EQ(m.uvs.size(), c.vertices);
        EXPECT_EQ(m.indices.size(), c.indices);
        for (std::uint32_t i : m.indices) ASSERT_LT(i, m.positions.size());
    }
}

TEST(Primitives, BoxSpanFirstFaceAndMetricUvs) {
    Mesh m = makeBox({0, 0, 0}, {2, 2, 2});
    Bounds b = m.bounds();
    expectVecFloatEq(b.min, -1, -1, -1);
    expectVecFloatEq(b.max, 1, 1, 1);
    for (int i = 0; i < 4; ++i) expectVecFloatEq(m.normals[i], 0, 0, 1);
    const Vec2 uv[4] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m.uvs[i].u, uv[i].u);
        EXPECT_EQ(m.uvs[i].v, uv[i].v);
    }
    // Face order +Z, -Z, +X, -X, +Y, -Y, and uv sizes after the face's own extents.
    Mesh s = makeBox({0, 0, 0}, {1, 2, 3});
    const Vec3 normals[6] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    const Vec2 sizes[6] = {{1, 2}, {1, 2}, {3, 2}, {3, 2}, {1, 3}, {1, 3}};
    for (int f = 0; f < 6; ++f) {
        SCOPED_TRACE(f);
        expectVecFloatEq(s.normals[f * 4], normals[f].x, normals[f].y, normals[f].z);
        EXPECT_EQ(s.uvs[f * 4 + 2].u, sizes[f].u);
        EXPECT_EQ(s.uvs[f * 4 + 2].v, sizes[f].v);
    }
}

TEST(Primitives, GableRoofEavesAndFaceDirections) {
    Mesh m = makeGableRoof(4, 10, 2, 0.5f);
    Bounds b = m.bounds();
    expectVecFloatEq(b.min, -2.5f, 0, -5.5f);
    expectVecFloatEq(b.max, 2.5f, 2, 5.5f);
    // Every face points out of the roof: the slopes up and away from the ridge, along
    // (-height, m, 0) and (height, m, 0) with m = 2.5, normalised; the gables along Z.
    const float len = std::sqrt(2.0f * 2.0f + 2.5f * 2.5f);
    expectVecFloatEq(m.normals[0], -2.0f / len, 2.5f / len, 0);
    expectVecFloatEq(m.normals[4], 2.0f / len, 2.5f / len, 0);
    for (std::size_t i = 0; i < m.indices.size(); i += 3) {
        const Vec3 a = m.positions[m.indices[i]], b = m.positions[m.indices[i + 1]], c = m.positions[m.indices[i + 2]];
        const Vec3 wound = cross(sub(b, a), sub(c, a));
        EXPECT_GT(dot(wound, m.normals[m.indices[i]]), 0.0f) << "triangle " << i / 3 << " is wound as its normal says";
    }
    expectVecFloatEq(m.normals[8], 0, 0, 1);
    expectVecFloatEq(m.normals[11], 0, 0, -1);
    // The slopes' corners and texture coordinates in their order: the eave at +Z first
    // on the -X slope, at -Z on the +X slope; only the winding turned round.
    expectVecEq(m.positions[0], -2.5f, 0, 5.5f);
    expectVecEq(m.positions[1], -2.5f, 0, -5.5f);
    expectVecEq(m.positions[4], 2.5f, 0, -5.5f);
    expectVecEq(m.positions[5], 2.5f, 0, 5.5f);
    EXPECT_EQ((std::vector<std::uint32_t>{0, 2, 1, 0, 3, 2}),
              std::vector<std::uint32_t>(m.indices.begin(), m.indices.begin() + 6));
    EXPECT_EQ(m.uvs[1].u, 10.0f);
    EXPECT_EQ(m.uvs[1].v, 0.0f);
    // Slope uvs use width and length without the overhang.
    EXPECT_EQ(m.uvs[2].u, 10.0f);
    EXPECT_EQ(m.uvs[2].v, 4.0f);
    EXPECT_EQ(m.uvs[9].u, 4.0f);
    EXPECT_EQ(m.uvs[9].v, 0.0f);
    EXPECT_EQ(m.uvs[10].u, 2.0f);
    EXPECT_EQ(m.uvs[10].v, 2.0f);
}

TEST(Primitives, CylinderConeAndPlaneLayout) {
    Mesh c = makeCylinder(1, 3, 20);
    Bounds b = c.bounds();
    EXPECT_FLOAT_EQ(b.min.y, 0.0f);
    EXPECT_FLOAT_EQ(b.max.y, 3.0f);
    EXPECT_FLOAT_EQ(b.max.x, 1.0f);
    // Side quad uvs run 0..1 across and 0..height up; first rim point on +X.
    EXPECT_EQ(c.uvs[2].u, 1.0f);
    EXPECT_EQ(c.uvs[2].v, 3.0f);
    EXPECT_EQ(c.positions[1].x, 1.0f);
    EXPECT_EQ(c.positions[1].z, 0.0f);
    expectVecFloatEq(c.normals[4], 0, 1, 0);  // top cap
    expectVecFloatEq(c.normals[7], 0, -1, 0); // bottom cap

    Mesh k = makeCone(1, 2, 3);
    EXPECT_EQ(k.positions[2].y, 2.0f); // apex closes each side triangle
    expectVecFloatEq(k.normals[3], 0, -1, 0);
    EXPECT_GT(k.normals[0].y, 0.0f);

    Mesh p = makePlane(3, 4);
    for (const Vec3& n : p.normals) expectVecFloatEq(n, 0, 1, 0);
    expectVecFloatEq(p.positions[0], -1.5f, 0, 2);
    EXPECT_EQ(p.uvs[2].u, 3.0f);
    EXPECT_EQ(p.uvs[2].v, 4.0f);
}

TEST(Primitives, SphereRingsFromTheTopPole) {
    Mesh m = makeSphere(2, 12, 20);
    expectVecFloatEq(m.positions[0], 0, 2, 0);
    expectVecFloatEq(m.normals[0], 0, 1, 0);
    EXPECT_EQ(m.uvs[0].v, 1.0f);
    EXPECT_EQ(m.uvs[20].u, 1.0f); // seam vertex repeats the first with u = 1
    EXPECT_NEAR(m.positions.back().y, -2.0f, 1e-6f);
    EXPECT_EQ(m.uvs.back().v, 0.0f);
    // Wound counter-clockwise seen from outside, and no degenerate pole triangle.
    for (std::size_t t = 0; t < m.indices.size(); t += 3) {
        const Vec3& a = m.positions[m.indices[t]];
        const Vec3& b = m.positions[m.indices[t + 1]];
        const Vec3& c = m.positions[m.indices[t + 2]];
        const Vec3 mid{a.x + b.x + c.x, a.y + b.y + c.y, a.z + b.z + c.z};
        ASSERT_GT(dot(triangleCross(a, b, c), mid), 0.0f) << "triangle " << t / 3;
    }
}
