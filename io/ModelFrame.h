#pragma once
// The frame mapping shared by the PLY and STL readers: their files are Z-up, the
// system is Y-up, so a file point (x, y, z) becomes (x, z, -y).

#include <cmath>

#include "core/Mesh.h"

namespace twk {

// Each component goes to float first; one that is then not finite becomes 0 (so a
// non-finite y yields -0 as the third component).
inline Vec3 zUpFilePointToMesh(double x, double y, double z) {
    auto finite = [](double v) {
        const float f = static_cast<float>(v);
        return std::isfinite(f) ? f : 0.0f;
    };
    return Vec3{finite(x), finite(z), -finite(y)};
}

} // namespace twk
