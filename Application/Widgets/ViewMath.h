#pragma once
// Matrix helpers shared by the viewport and its gizmo, on GLM: column vectors,
// right-handed view and projection, OpenGL clip depth -1 to 1. A matrix whose
// inverse would be meaningless (|det| below 1e-12, or not finite) is refused
// rather than inverted into NaN.

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace twkui {

// ---- Inverses ----

// out := the inverse of m. False (out untouched) when |det m| < 1e-12 or the
// determinant is not finite.
bool invertMatrix(const glm::mat4& m, glm::mat4& out);

// True when every element is finite.
bool isFinite(const glm::mat4& m);

// ---- Points and rays ----

// The world points at NDC (u, v) on the near (z = -1) and far (z = +1) planes,
// through `inverseViewProj` (the inverse of proj * view). False when a point
// has w of 0 or is not finite.
bool unprojectNdc(const glm::mat4& inverseViewProj, float u, float v, glm::vec3& nearPoint, glm::vec3& farPoint);

// World point -> pixels in a rect at (x, y) of size (w, h), top-left origin.
// False when the point is behind the eye (clip w at or below 1e-6).
bool projectToRect(const glm::mat4& viewProj, const glm::vec3& point, float x, float y, float w, float h,
                   glm::vec2& out);

} // namespace twkui
