#include "core/VecMath.h"
#include "tests/support/ExpectVec.h"

#include <gtest/gtest.h>

#include <limits>

namespace twk {
namespace {

using test::expectVecEq;

TEST(VecMath, CrossIsRightHandedAndFaceNormalsFollowTheWinding) {
    expectVecEq(cross({1, 0, 0}, {0, 1, 0}), 0, 0, 1);
    expectVecEq(cross({0, 1, 0}, {1, 0, 0}), 0, 0, -1);
    EXPECT_EQ(dot({1, 2, 3}, {4, -5, 6}), 12.0f);
    // Twice the area of this triangle is 8: the cross product's length.
    EXPECT_EQ(length(triangleCross({0, 0, 0}, {4, 0, 0}, {0, 0, -2})), 8.0f);
    expectVecEq(faceNormal({0, 0, 0}, {4, 0, 0}, {0, 0, -2}, 1e-12f), 0, 1, 0);
    expectVecEq(faceNormal({0, 0, 0}, {0, 0, -2}, {4, 0, 0}, 1e-12f), 0, -1, 0);
}

TEST(VecMath, TheCutOffIsTheCallersAndNanFallsBack) {
    // Doubled area 1e-14: a zero face at one cut-off, a real one at the other.
    const Vec3 p0{0, 0, 0}, p1{1e-7f, 0, 0}, p2{0, 1e-7f, 0};
    expectVecEq(faceNormal(p0, p1, p2, 1e-12f), 0, 1, 0);
    expectVecEq(faceNormal(p0, p1, p2, 1e-20f), 0, 0, 1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    expectVecEq(normalizedOrUp({nan, 1, 0}, 1e-20f), 0, 1, 0);
    // A caller may keep the vector itself below the cut-off.
    expectVecEq(normalizedOr({1e-9f, 0, 0}, 1e-8f, {1e-9f, 0, 0}), 1e-9f, 0, 0);
    expectVecEq(normalizedOr({0, 0, 3}, 1e-8f, {}), 0, 0, 1);
}

} // namespace
} // namespace twk
