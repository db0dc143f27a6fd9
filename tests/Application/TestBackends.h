#pragma once
// Shared helper of the shell's tests that put compute backends of their own into the
// registry.

#include "core/Mesh.h"
#include "core/Texture.h"

#include <cstdint>
#include <string>

namespace twk::test {

// A texture hook that draws nothing and succeeds, for a backend that is only listed,
// picked or counted.
inline bool noRows(const twk::TextureParams&, twk::Image&, std::int32_t, std::int32_t, std::string&) { return true; }

} // namespace twk::test
