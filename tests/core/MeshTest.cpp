/*
 * Checks the mesh container through hand-made vertex arrays and generated boxes, with expected
 * numbers small enough to work out on paper. Most tests build a mesh, run one operation on it and
 * compare the parallel position, normal, uv and index arrays. The recurring rule is that indices
 * count from the start of their own mesh, so joining meshes must shift them. Normals come from
 * corner order, with +Y standing in where no triangle gives a direction.
 */
#include "core/Mesh.h"
#include "core/Primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace twk;

namespace {

// Builds a strip whose triangles start at each even vertex: 24 vertices give starts 0, 2, ... 20,
// so 11 triangles and 33 indices. Fewer than 3 vertices give no indices.
Mesh unitBoxLike(std::uint32_t vertices) {
    Mesh m;
    for (std::uint32_t i = 0; i < vertices; ++i) {
        m.positions.push_back({float(i), 0, 0});
        m.normals.push_back({0, 1, 0});
        m.uvs.push_back({0, 0});
    }
    // Written as i + 2 < vertices because vertices - 2 would wrap round for 0 or 1 in unsigned
    // arithmetic.
    for (std::uint32_t i = 0; i + 2 < vertices; i += 2) m.indices.insert(m.indices.end(), {i, i + 1, i + 2});
    return m;
}

} // namespace

// With no positions the starting values come back untouched. Min lies above max, so the first real
// position would replace both.
TEST(Mesh, EmptyBoundsAreInvertedLargestFloat) {
    Bounds b = Mesh{}.bounds();
    const float big = 3.40282347e+38f;
    EXPECT_EQ(b.min.x, big);
    EXPECT_EQ(b.min.y, big);
    EXPECT_EQ(b.min.z, big);
    EXPECT_EQ(b.max.x, -big);
    EXPECT_EQ(b.max.y, -big);
    EXPECT_EQ(b.max.z, -big);
}

TEST(Mesh, NanNeverReplacesAnExtremeButInfinityDoes) {
    Mesh m;
    // The NaN comes first on purpose: bounds seeded from the first position would stay NaN, since
    // comparisons with NaN are false. The y and z beside it still count, which is why min.y is 0
    // and not 2.
    m.positions = {{std::numeric_limits<float>::quiet_NaN(), 0, 0}, {1, 2, 3}};
    Bounds b = m.bounds();
    EXPECT_EQ(b.min.x, 1.0f);
    EXPECT_EQ(b.min.y, 0.0f);
    EXPECT_EQ(b.min.z, 0.0f);
    EXPECT_EQ(b.max.x, 1.0f);
    EXPECT_EQ(b.max.y, 2.0f);
    EXPECT_EQ(b.max.z, 3.0f);
    m.positions.push_back({std::numeric_limits<float>::infinity(), 0, 0});
    EXPECT_TRUE(std::isinf(m.bounds().max.x));
}

TEST(Mesh, AppendOffsetsIndicesByPreviousVertexCount) {
    Mesh a = unitBoxLike(24);
    a.name = "a";
    a.material = "m";
    // Taken before the append, so the expected values come from an unchanged source.
    Mesh copy = a;
    a.append(copy);
    EXPECT_EQ(a.positions.size(), 48u);
    EXPECT_EQ(a.normals.size(), 48u);
    EXPECT_EQ(a.uvs.size(), 48u);
    ASSERT_EQ(a.indices.size(), copy.indices.size() * 2);
    // The copy has 33 indices, so slot 33 is the first appended one and must read 0 + 24.
    EXPECT_EQ(a.indices[copy.indices.size()], copy.indices[0] + 24);
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(a.material, "m");

    Mesh empty;
    Mesh before = a;
    a.append(empty);
    EXPECT_EQ(a.indices, before.indices);
    // Here the offset is 0, so the indices arrive unchanged.
    empty.append(copy);
    EXPECT_EQ(empty.indices, copy.indices);

    // A mesh appended to itself doubles like an appended copy.
    Mesh self = copy;
    // Self-append reads from the arrays it is growing: a reallocation or a changed size midway
    // would corrupt the result. Appending a separate copy gives the reference.
    Mesh doubled = copy;
    doubled.append(copy);
    self.append(self);
    // The sizes must match first, because memcmp below reads that many bytes from both buffers.
    ASSERT_EQ(self.positions.size(), doubled.positions.size());
    ASSERT_EQ(self.uvs.size(), doubled.uvs.size());
    EXPECT_EQ(std::memcmp(self.positions.data(), doubled.positions.data(), self.positions.size() * sizeof(Vec3)), 0);
    EXPECT_EQ(std::memcmp(self.uvs.data(), doubled.uvs.data(), self.uvs.size() * sizeof(Vec2)), 0);
    EXPECT_EQ(self.indices, doubled.indices);
}

TEST(Mesh, TwoAppendedBoxesKeepTheirOwnIndices) {
    Mesh m = makeBox({0, 0, 0}, {1, 1, 1});
    m.append(makeBox({0, 0, 0}, {1, 1, 1}));
    EXPECT_EQ(m.positions.size(), 48u);
    EXPECT_EQ(m.normals.size(), 48u);
    EXPECT_EQ(m.uvs.size(), 48u);
    ASSERT_EQ(m.indices.size(), 72u);
    // Each box has 24 vertices and 36 indices, so slot 36 opens the second box at 0 + 24 and slot
    // 71 closes it at 23 + 24.
    EXPECT_EQ(m.indices[36], 24u);
    EXPECT_EQ(m.indices[71], 47u);
    EXPECT_EQ(m.name, "box");
}

// Assembling a scene appends one small mesh per part: each array must grow geometrically,
// or N parts copy O(N^2) bytes. A new buffer shows as a new data pointer (or a new capacity).
TEST(Mesh, AppendingManySmallMeshesReallocatesLogarithmicallyOften) {
    const Mesh box = makeBox({0, 0, 0}, {1, 1, 1});
    for (const int n : {1000, 20000}) {
        SCOPED_TRACE(n);
        Mesh scene;
        struct Array {
            const void* data = nullptr;
            std::size_t capacity = 0;
            int moves = 0;
        } arrays[4];
        // The first append counts as a move too, as it leaves the null pointer. Capacity is
        // compared as well because an allocator may hand back the same address for a larger
        // buffer.
        auto note = [](Array& a, const void* data, std::size_t capacity) {
            if (data != a.data || capacity != a.capacity) ++a.moves;
            a.data = data;
            a.capacity = capacity;
        };
        for (int i = 0; i < n; ++i) {
            scene.append(box);
            note(arrays[0], scene.positions.data(), scene.positions.capacity());
            note(arrays[1], scene.normals.data(), scene.normals.capacity());
            note(arrays[2], scene.uvs.data(), scene.uvs.capacity());
            note(arrays[3], scene.indices.data(), scene.indices.capacity());
        }
        // Doubling from one box's size reaches n boxes in log2(n) + 1 steps.
        const int bound = static_cast<int>(std::ceil(std::log2(n))) + 2;
        // The bound is 12 for 1000 boxes and 17 for 20000, so growth by a fixed amount per append
        // fails at once.
        for (const Array& a : arrays) EXPECT_LE(a.moves, bound);
        ASSERT_EQ(scene.indices.size(), box.indices.size() * static_cast<std::size_t>(n));
        EXPECT_EQ(scene.indices.back(), box.indices.back() + 24u * static_cast<std::uint32_t>(n - 1));
    }
}

TEST(Mesh, DegenerateQuadGetsUpNormalAndMetricUvs) {
    Mesh m;
    Vec3 p{1, 1, 1};
    // Four equal corners span no area, so no normal can be derived from them; the uvs come from
    // the size argument and still reach (2, 3).
    m.addQuad(p, p, p, p, {2, 3});
    ASSERT_EQ(m.positions.size(), 4u);
    ASSERT_EQ(m.indices.size(), 6u);
    for (const Vec3& n : m.normals) {
        EXPECT_EQ(n.x, 0.0f);
        EXPECT_EQ(n.y, 1.0f);
        EXPECT_EQ(n.z, 0.0f);
    }
    const Vec2 expect[4] = {{0, 0}, {2, 0}, {2, 3}, {0, 3}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m.uvs[i].u, expect[i].u);
        EXPECT_EQ(m.uvs[i].v, expect[i].v);
    }
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
}

TEST(Mesh, QuadAndTriangleNormalsFollowWinding) {
    Mesh m;
    m.addQuad({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 1});
    m.addTriangle({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0}, {1, 0}, {0, 1});
    // (1,0,0) x (1,1,0) points to +Z. The triangle's edges, (0,0,1) x (1,0,0), point to +Y, and
    // its vertices follow the quad's four as 4, 5 and 6.
    EXPECT_EQ(m.normals[0].z, 1.0f);
    EXPECT_EQ(m.normals[4].y, 1.0f);
    EXPECT_EQ(m.indices.back(), 6u);
}

// Normals are assigned, not summed, so triangle order decides what a shared vertex keeps.
TEST(Mesh, ComputeVertexNormalsAssignsTheLastTriangle) {
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}, {7, 7, 7}};
    m.indices = {0, 1, 2, 0, 3, 1, 4, 4}; // the last two indices are no complete triangle
    computeVertexNormals(m);
    ASSERT_EQ(m.normals.size(), 5u);
    EXPECT_EQ(m.normals[2].y, 1.0f);  // first triangle only: +Y
    EXPECT_EQ(m.normals[0].z, -1.0f); // shared: the second triangle's -Z wins
    EXPECT_EQ(m.normals[1].z, -1.0f);
    EXPECT_EQ(m.normals[4].y, 1.0f); // unused
}

TEST(Mesh, TranslateKeepsNormals) {
    Mesh m;
    m.addQuad({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 1});
    Mesh before = m;
    m.translate({1, 2, 3});
    EXPECT_EQ(m.positions[2].x, 2.0f);
    EXPECT_EQ(m.positions[2].y, 3.0f);
    EXPECT_EQ(m.positions[2].z, 3.0f);
    // A normal is a direction, so moving the mesh must leave it alone.
    for (size_t i = 0; i < m.normals.size(); ++i) EXPECT_EQ(m.normals[i].z, before.normals[i].z);
}

TEST(Mesh, ImagePixelAddressing) {
    Image img;
    img.width = 2;
    img.height = 1;
    // Widening before the multiplication keeps the byte count out of 32-bit arithmetic.
    img.pixels.assign(std::size_t(img.width) * img.height * 4, 0);
    EXPECT_EQ(img.pixels.size(), 8u);
    EXPECT_EQ((0 * img.width + 1) * 4, 4);
}
