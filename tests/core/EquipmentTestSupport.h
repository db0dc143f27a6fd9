#pragma once
// Shared helper of the equipment and prop tests.

#include "core/Equipment.h"

#include <gtest/gtest.h>

namespace twk::test {

// The default spec of an equipment or prop kind; a kind that is not known fails the test.
inline twk::BuildingSpec kindSpec(const char* name) {
    twk::BuildingSpec spec;
    EXPECT_TRUE(twk::equipmentSpec(name, spec)) << name;
    return spec;
}

} // namespace twk::test
