#pragma once
// GPU tests run on lavapipe, Mesa's software Vulkan driver: the loader is told
// to load only its ICD, so results do not depend on the machine's GPU.

#include "tests/support/ScopedEnv.h"

#include <cstdlib>

namespace twk::test {

// Makes lavapipe the only Vulkan driver of this process.
inline void useLavapipe() { setenv("VK_DRIVER_FILES", TWK_LAVAPIPE_ICD, 1); }

} // namespace twk::test
