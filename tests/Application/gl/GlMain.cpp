// The GL tests' entry: GoogleTest with the one GL context around every test.

#include "tests/Application/gl/GlContext.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new twk::test::GlContext);
    return RUN_ALL_TESTS();
}
