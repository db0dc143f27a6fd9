/*
 * Checks summarizeMeshes, which counts and measures a list of meshes, and renderMeshPreview, which
 * draws the list as a square image of 4 bytes per pixel. The preview tests either read single
 * pixels through rgbAt or compare the whole buffers of two renders that must agree. The inputs
 * come mainly from box and facingSquare. The view direction is fixed, and the vectors and sampled
 * pixels written here rely on it, so they must change along with the renderer's view.
 */
#include "io/MeshPreview.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace twk {
namespace {

using Rgb = std::array<int, 3>;
// Exact colours the renderer must give: kBackground where nothing is drawn, kFacing for a surface
// square to the view. The tests compare them for equality, so a change of shading must be repeated
// here.
constexpr Rgb kBackground{26, 31, 39};
constexpr Rgb kFacing{170, 178, 193};

// Rows follow each other without gaps: in an image 32 wide, (16, 16) starts at byte (16 * 32 + 16)
// * 4 = 2112. Coordinates are not checked, so callers must stay inside the image.
Rgb rgbAt(const Image& img, int x, int y) {
    const std::uint8_t* p = &img.pixels[(std::size_t(y) * std::size_t(img.width) + std::size_t(x)) * 4];
    return {p[0], p[1], p[2]};
}

// Alpha must be 255 as well. An image with no pixels passes, so callers check the size first.
bool allBackground(const Image& img) {
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            if (rgbAt(img, x, y) != kBackground || img.pixels[(std::size_t(y) * img.width + x) * 4 + 3] != 255)
                return false;
    return true;
}

// The box from lo to hi as 8 positions and 12 triangles, wound outwards.
Mesh box(Vec3 lo, Vec3 hi) {
    Mesh m;
    // Corner i takes hi where its bit is set, so corner 6 is (lo.x, hi.y, hi.z).
    for (int i = 0; i < 8; ++i)
        m.positions.push_back({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
    const std::uint32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                       {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    // Splits each quad along its first diagonal and keeps the winding: {0, 2, 3, 1} becomes 0 2 3
    // and 0 3 1, both facing -z.
    for (const auto& q : quads) m.indices.insert(m.indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
    return m;
}

// A square facing the view: R and U are the view's right and up in model space.
Mesh facingSquare(bool reversed) {
    // R and U are unit vectors at right angles, and R x U points to the viewer, about (-0.523,
    // 0.435, 0.733). The square is 2 by 2, centred on m.
    const Vec3 R{0.813878f, 0.0f, 0.581035f};
    const Vec3 U{0.252730f, 0.900447f, -0.354010f};
    const Vec3 m{3.0f, -2.0f, 5.0f};
    Mesh sq;
    for (float a : {-1.0f, 1.0f})
        for (float b : {-1.0f, 1.0f})
            sq.positions.push_back({m.x + a * R.x + b * U.x, m.y + a * R.y + b * U.y, m.z + a * R.z + b * U.z});
    // positions: (-R-U), (-R+U), (+R-U), (+R+U)
    sq.indices = reversed ? std::vector<std::uint32_t>{0, 3, 2, 0, 1, 3} : std::vector<std::uint32_t>{0, 2, 3, 0, 3, 1};
    // Both windings use the same two triangles, split along the diagonal 0-3, so their images can
    // be compared byte for byte.
    return sq;
}

// ---- Summary ---------------------------------------------------------------------

TEST(MeshSummary, EmptyListIsAllZero) {
    // Without positions there are no bounds to subtract, and the size must still be zero;
    // hasPoints tells this case from a real extent of zero.
    const MeshSummary s = summarizeMeshes({});
    EXPECT_EQ(s.meshCount, 0u);
    EXPECT_EQ(s.vertexCount, 0u);
    EXPECT_EQ(s.triangleCount, 0u);
    EXPECT_EQ(s.size.x, 0.0f);
    EXPECT_EQ(s.size.y, 0.0f);
    EXPECT_EQ(s.size.z, 0.0f);
    EXPECT_FALSE(s.hasPoints);
}

TEST(MeshSummary, CountsEveryMeshAndMeasuresFinitePositions) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Mesh a;
    // One bad coordinate takes the whole position out of the bounds, though not out of the count;
    // otherwise 100 or -50 would widen them. That leaves (0, 0, 0), (1, 2, 3) and b's (-1, 0.5,
    // 0), a size of 2 by 2 by 3.
    a.positions = {{0, 0, 0}, {1, 2, 3}, {nan, 100, 100}, {-50, inf, 0}};
    a.indices = {0, 1, 2, 0, 2, 3, 1}; // 7 indices: 2 triangles
    Mesh b;
    b.positions = {{-1, 0.5f, 0}};
    Mesh c; // no positions at all
    // These indices point at no position, yet they count: 2 + 0 + 1 = 3 triangles.
    c.indices = {0, 0, 0};
    const MeshSummary s = summarizeMeshes({a, b, c});
    EXPECT_EQ(s.meshCount, 3u);
    EXPECT_EQ(s.vertexCount, 5u);
    EXPECT_EQ(s.triangleCount, 3u);
    EXPECT_TRUE(s.hasPoints);
    EXPECT_EQ(s.size.x, 2.0f);
    EXPECT_EQ(s.size.y, 2.0f);
    EXPECT_EQ(s.size.z, 3.0f);

    Mesh onlyNan;
    onlyNan.positions = {{nan, 0, 0}, {0, inf, 0}};
    const MeshSummary n = summarizeMeshes({onlyNan});
    EXPECT_EQ(n.vertexCount, 2u);
    EXPECT_FALSE(n.hasPoints);
    EXPECT_EQ(n.size.x, 0.0f);
}

// ---- Preview ---------------------------------------------------------------------

TEST(MeshPreview, NothingToDrawGivesPlainBackground) {
    Mesh noIndices;
    noIndices.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    Mesh coincident;
    coincident.positions = {{2, 2, 2}, {2, 2, 2}, {2, 2, 2}};
    coincident.indices = {0, 1, 2};
    // The third list has a triangle but no extent, so there is nothing to derive a scale from.
    const std::vector<std::vector<Mesh>> lists = {{}, {noIndices}, {coincident}, {Mesh{}}};
    for (const auto& meshes : lists) {
        const Image img = renderMeshPreview(meshes, 32);
        ASSERT_EQ(img.width, 32);
        ASSERT_EQ(img.height, 32);
        EXPECT_TRUE(allBackground(img));
    }
}

TEST(MeshPreview, ClampsSizeTo16Through1024) {
    // Sizes out of range move to the nearer bound and are not refused.
    const std::pair<int, int> cases[] = {{8, 16}, {-1, 16}, {5000, 1024}};
    for (auto [size, expected] : cases) {
        const Image img = renderMeshPreview({box({0, 0, 0}, {1, 1, 1})}, size);
        EXPECT_EQ(img.width, expected);
        EXPECT_EQ(img.height, expected);
        EXPECT_EQ(img.pixels.size(), std::size_t(expected) * expected * 4);
    }
}

TEST(MeshPreview, FacingSquareIsLitFromTheFrontEitherWinding) {
    const Image front = renderMeshPreview({facingSquare(false)}, 32);
    const Image back = renderMeshPreview({facingSquare(true)}, 32);
    EXPECT_EQ(rgbAt(front, 16, 16), kFacing);
    EXPECT_EQ(rgbAt(front, 0, 0), kBackground);
    // A triangle turned away from the viewer is neither dropped nor shaded differently.
    EXPECT_EQ(front.pixels, back.pixels);
    // A lone triangle's slanted edge blends its colour with the background.
    Mesh triangle = facingSquare(false);
    // Keeps 0 2 3, so the square's diagonal becomes an outer edge.
    triangle.indices.resize(3);
    const Image half = renderMeshPreview({triangle}, 32);
    bool blended = false;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const Rgb p = rgbAt(half, x, y);
            blended = blended || (p != kFacing && p != kBackground);
        }
    EXPECT_TRUE(blended);
}

TEST(MeshPreview, ViewIsCentredOnTheBounds) {
    Mesh cube = box({0, 0, 0}, {1, 1, 1});
    const Image here = renderMeshPreview({cube}, 64);
    // 1024, 1025 and the centre 1024.5 are exact as floats, so the move loses no precision and the
    // images can match byte for byte.
    cube.translate({1024, 1024, 1024});
    const Image there = renderMeshPreview({cube}, 64);
    EXPECT_EQ(here.pixels, there.pixels);
    EXPECT_FALSE(allBackground(here));
}

TEST(MeshPreview, SkipsBadTrianglesAndDrawsTheRest) {
    const Mesh good = facingSquare(false);
    const Image reference = renderMeshPreview({good}, 32);

    Mesh badIndex = good;
    // Index 4 is one past the last of the four positions.
    badIndex.indices.insert(badIndex.indices.end(), {0, 1, std::uint32_t(good.positions.size())});
    badIndex.indices.push_back(2); // a trailing incomplete triangle is ignored too
    EXPECT_EQ(renderMeshPreview({badIndex}, 32).pixels, reference.pixels);

    Mesh withNan = good;
    // Besides spoiling its own triangle, the NaN must stay out of the bounds, or the good square
    // would be framed differently.
    withNan.positions.push_back({std::numeric_limits<float>::quiet_NaN(), 0, 0});
    withNan.indices.insert(withNan.indices.end(), {0, 1, 4});
    EXPECT_EQ(renderMeshPreview({withNan}, 32).pixels, reference.pixels);
}

TEST(MeshPreview, NearerTriangleWinsAndTiesKeepTheFirst) {
    // A large square facing the view, and a tilted copy 300 units behind it:
    // large, so that the tilt shows in the shade.
    const Vec3 toViewer{-0.5231594f, 0.4349655f, 0.7327445f};
    Mesh near = facingSquare(false);
    for (Vec3& p : near.positions) p = {p.x * 100, p.y * 100, p.z * 100};
    Mesh far = near;
    for (Vec3& p : far.positions) {
        p = {p.x - 300 * toViewer.x, p.y - 300 * toViewer.y, p.z - 300 * toViewer.z};
        // Raising y by 0.8 per unit of x tilts the copy. The largest rise is about 296, which
        // brings that corner some 129 units nearer, so the copy still lies more than 170 units
        // behind.
        p.y += 0.8f * (p.x - near.positions[0].x);
    }
    const Image nearFirst = renderMeshPreview({near, far}, 64);
    const Image farFirst = renderMeshPreview({far, near}, 64);
    EXPECT_EQ(nearFirst.pixels, farFirst.pixels);

    // Each square alone, in the same framing: the other keeps its positions only.
    Mesh nearPoints = near, farPoints = far;
    nearPoints.indices.clear();
    farPoints.indices.clear();
    const Image nearOnly = renderMeshPreview({near, farPoints}, 64);
    const Image farOnly = renderMeshPreview({nearPoints, far}, 64);
    // Counts pixels that the near square fills and where the far one shows its own shade. Blended
    // edge pixels are left out on the near side, and the final count keeps the check from passing
    // on no pixels.
    int overlapping = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if (rgbAt(nearOnly, x, y) == kFacing && rgbAt(farOnly, x, y) != kBackground &&
                rgbAt(farOnly, x, y) != kFacing) {
                ++overlapping;
                EXPECT_EQ(rgbAt(nearFirst, x, y), kFacing) << x << "," << y;
            }
    EXPECT_GT(overlapping, 20);

    // The same triangles twice: the first ones' samples stay, so nothing changes.
    const Image once = renderMeshPreview({near}, 64);
    Mesh twice = near;
    twice.append(near);
    EXPECT_EQ(renderMeshPreview({twice}, 64).pixels, once.pixels);
}

// Depth stays in model units, so a small model's faces all shade nearly alike
// while a large one's top stands out from its sides.
TEST(MeshPreview, DepthIsNotScaledWithTheModel) {
    const Image unit = renderMeshPreview({box({0, 0, 0}, {1, 1, 1})}, 160);
    int interior = 0;
    // The outermost pixels are left out so that the 3 by 3 neighbourhood stays inside the image. A
    // pixel with background next to it is skipped, as the cube's outline blends into it.
    for (int y = 1; y < 159; ++y) {
        for (int x = 1; x < 159; ++x) {
            bool inside = true;
            for (int dy = -1; dy <= 1 && inside; ++dy)
                for (int dx = -1; dx <= 1 && inside; ++dx) inside = rgbAt(unit, x + dx, y + dy) != kBackground;
            if (!inside) continue;
            ++interior;
            const Rgb p = rgbAt(unit, x, y);
            for (int c = 0; c < 3; ++c) ASSERT_LE(std::abs(p[c] - kFacing[c]), 1) << x << "," << y;
        }
    }
    EXPECT_GT(interior, 5000);

    // The view shows the +y, +z and -x faces, and the three samples below lie on them in that
    // order. With 150 units to a side, depth changes enough across a face to alter its shade.
    const Image big = renderMeshPreview({box({0, 0, 0}, {150, 150, 150})}, 160);
    const int top = rgbAt(big, 80, 42)[0];
    const int front = rgbAt(big, 105, 95)[0];
    const int left = rgbAt(big, 45, 90)[0];
    EXPECT_GE(top, front + 50);
    EXPECT_GE(top, left + 50);
}

} // namespace
} // namespace twk
