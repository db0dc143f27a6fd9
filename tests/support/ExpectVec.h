#pragma once
// Component-wise checks of a Vec3 against three figures.

#include "core/Mesh.h"

#include <gtest/gtest.h>

namespace twk::test {

// Each component exactly equal.
inline void expectVecEq(const Vec3& v, float x, float y, float z) {
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
}

// Each component within 4 ULPs (EXPECT_FLOAT_EQ).
inline void expectVecFloatEq(const Vec3& v, float x, float y, float z) {
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.z, z);
}

// Each component within `tolerance`; the default suits figures given to four decimals.
inline void expectVecNear(const Vec3& v, float x, float y, float z, float tolerance = 1e-4f) {
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

} // namespace twk::test
