/*
 * Moves points between NDC, world space and pixel rects by GLM matrix products, dividing by w, and
 * reports unusable input or results through a bool. No state is kept between calls: the inverse
 * that invertMatrix accepts is what unprojectNdc takes, while projectToRect goes the other way
 * with the forward matrix.
 */
#include "Application/Widgets/ViewMath.h"

#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>
#include <glm/vec4.hpp>

#include <cmath>

namespace twkui {

bool invertMatrix(const glm::mat4& m, glm::mat4& out) {
    const float det = glm::determinant(m);
    if (!std::isfinite(det) || !(std::fabs(det) >= 1e-12f)) return false;
    const glm::mat4 inverse = glm::inverse(m);
    // A determinant that passes the limit can still go with elements that overflow, so the inverse
    // is checked before out is written.
    if (!isFinite(inverse)) return false;
    out = inverse;
    return true;
}

bool isFinite(const glm::mat4& m) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r])) return false;
    return true;
}

namespace {

bool toPoint(const glm::vec4& p, glm::vec3& out) {
    if (p.w == 0.0f || !std::isfinite(p.w)) return false;
    out = glm::vec3(p) / p.w;
    return std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z);
}

} // namespace

bool unprojectNdc(const glm::mat4& inverseViewProj, float u, float v, glm::vec3& nearPoint, glm::vec3& farPoint) {
    // The near point is written before the far one is tried, so both outputs count only when the
    // call returns true.
    return toPoint(inverseViewProj * glm::vec4(u, v, -1.0f, 1.0f), nearPoint) &&
           toPoint(inverseViewProj * glm::vec4(u, v, 1.0f, 1.0f), farPoint);
}

bool projectToRect(const glm::mat4& viewProj, const glm::vec3& point, float x, float y, float w, float h,
                   glm::vec2& out) {
    const glm::vec4 clip = viewProj * glm::vec4(point, 1.0f);
    // Written as a negated comparison so that a NaN w is refused as well.
    if (!(clip.w > 1e-6f)) return false;
    const float nx = clip.x / clip.w, ny = clip.y / clip.w;
    // NDC y points up and pixel y down, hence the minus: with y = 0 and h = 100, ny = 1 gives 0
    // and ny = -1 gives 100.
    out = glm::vec2(x + (nx * 0.5f + 0.5f) * w, y + (0.5f - ny * 0.5f) * h);
    return std::isfinite(out.x) && std::isfinite(out.y);
}

} // namespace twkui
