/*
 * Builds the basic solids, a roof and a plane as triangle meshes from a few lengths and counts,
 * keeping no state between calls. The flat-faced shapes go through Mesh::addQuad and
 * Mesh::addTriangle, which derive the normal from the corner order, so swapping two corners in a
 * call turns that face round. Those faces share no vertices, which keeps their edges hard. The
 * sphere instead fills the arrays itself, because neighbouring triangles share its vertices and
 * smooth normals.
 */
#include "core/Primitives.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace twk {
namespace {

// Angle of step i out of n on a full circle, in single precision.
float circleAngle(int i, int n) { return float(i) * 6.2831855f / float(n); }

// Angle 0 lies on +X and a quarter turn on +Z, so growing angles run clockwise seen from above.
// Side faces therefore list the later point first to face outwards.
Vec3 onCircle(float angle, float radius, float y) { return {std::cos(angle) * radius, y, std::sin(angle) * radius}; }

// Room for the primitive's whole mesh, which then takes one allocation an array.
void reserveFor(Mesh& m, std::size_t vertices, std::size_t indices) {
    m.positions.reserve(vertices);
    m.normals.reserve(vertices);
    m.uvs.reserve(vertices);
    m.indices.reserve(indices);
}

} // namespace

Mesh makeBox(Vec3 c, Vec3 s) {
    Mesh m;
    m.name = "box";
    // A centre of 1 and a size of 4 give -1 and 3.
    const float x0 = c.x - s.x / 2.0f, x1 = c.x + s.x / 2.0f;
    const float y0 = c.y - s.y / 2.0f, y1 = c.y + s.y / 2.0f;
    const float z0 = c.z - s.z / 2.0f, z1 = c.z + s.z / 2.0f;
    reserveFor(m, 24, 36);
    // Texture u follows the edge from the first corner to the second and v the edge from the first
    // to the fourth, so each face passes its two extents in that order. A zero extent leaves four
    // faces without area, and these take addQuad's fallback normal.
    m.addQuad({x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}, {s.x, s.y}); // +Z
    m.addQuad({x1, y0, z0}, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {s.x, s.y}); // -Z
    m.addQuad({x1, y0, z1}, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {s.z, s.y}); // +X
    m.addQuad({x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}, {s.z, s.y}); // -X
    m.addQuad({x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {x0, y1, z0}, {s.x, s.z}); // +Y
    m.addQuad({x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}, {s.x, s.z}); // -Y
    return m;
}

Mesh makeCone(float radius, float height, int segments) {
    Mesh m;
    m.name = "cone";
    const int n = std::max(segments, 3);
    const Vec3 apex{0.0f, height, 0.0f};
    const Vec3 centre{0.0f, 0.0f, 0.0f};
    const Vec2 zero{0.0f, 0.0f};
    reserveFor(m, 6 * std::size_t(n), 6 * std::size_t(n));
    for (int i = 0; i < n; ++i) {
        Vec3 r0 = onCircle(circleAngle(i, n), radius, 0.0f);
        // At the last segment i + 1 equals n, a full turn, so this point meets the first one up to
        // rounding.
        Vec3 r1 = onCircle(circleAngle(i + 1, n), radius, 0.0f);
        m.addTriangle(r1, r0, apex, zero, zero, zero);
        // Rising angle order, the reverse of the side, turns the cap downwards.
        m.addTriangle(centre, r0, r1, zero, zero, zero);
    }
    return m;
}

Mesh makeCylinder(float radius, float height, int segments) {
    Mesh m;
    m.name = "cylinder";
    const int n = std::max(segments, 3);
    const Vec3 top{0.0f, height, 0.0f};
    const Vec3 bottom{0.0f, 0.0f, 0.0f};
    const Vec2 zero{0.0f, 0.0f};
    // A segment takes 4 + 3 + 3 vertices and 6 + 3 + 3 indices.
    reserveFor(m, 10 * std::size_t(n), 12 * std::size_t(n));
    for (int i = 0; i < n; ++i) {
        const float a0 = circleAngle(i, n), a1 = circleAngle(i + 1, n);
        Vec3 b0 = onCircle(a0, radius, 0.0f), b1 = onCircle(a1, radius, 0.0f);
        Vec3 t0 = onCircle(a0, radius, height), t1 = onCircle(a1, radius, height);
        // Texture u restarts at 0 on each segment, so a texture repeats once per segment whatever
        // the radius.
        m.addQuad(b1, b0, t0, t1, {1.0f, height});
        m.addTriangle(top, t1, t0, zero, zero, zero);
        m.addTriangle(bottom, b0, b1, zero, zero, zero);
    }
    return m;
}

Mesh makeGableRoof(float width, float length, float height, float overhang) {
    Mesh m;
    m.name = "roof";
    // The overhang widens the footprint but leaves the eaves at y = 0 and the ridge at height, so
    // a larger one flattens the slopes. Width 4 with overhang 0.5 gives 2.5.
    const float hx = width / 2.0f + overhang;
    const float hz = length / 2.0f + overhang;
    reserveFor(m, 14, 18);
    // The slopes keep their corners and texture coordinates in this order, but each is
    // wound counter-clockwise seen from outside, so it faces up and away from the
    // building (engines cull back faces): the quad's two triangles turned round on the
    // same diagonal, its normal negated.
    const auto outwardQuad = [&m](const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3, Vec2 uvSize) {
        m.addQuad(p0, p1, p2, p3, uvSize);
        const std::size_t first = m.positions.size() - 4;
        for (std::size_t i = first; i < first + 4; ++i)
            m.normals[i] = {-m.normals[i].x, -m.normals[i].y, -m.normals[i].z};
        // The quad just added owns the last six indices. From b, b+1, b+2, b, b+2, b+3 the swaps
        // make b, b+2, b+1, b, b+3, b+2.
        auto* tri = &m.indices[m.indices.size() - 6];
        std::swap(tri[1], tri[2]);
        std::swap(tri[4], tri[5]);
    };
    outwardQuad({-hx, 0.0f, hz}, {-hx, 0.0f, -hz}, {0.0f, height, -hz}, {0.0f, height, hz}, {length, width});
    outwardQuad({hx, 0.0f, -hz}, {hx, 0.0f, hz}, {0.0f, height, hz}, {0.0f, height, -hz}, {length, width});
    const Vec2 uv0{0.0f, 0.0f}, uv1{width, 0.0f}, uv2{width / 2.0f, height};
    m.addTriangle({-hx, 0.0f, hz}, {hx, 0.0f, hz}, {0.0f, height, hz}, uv0, uv1, uv2);
    m.addTriangle({hx, 0.0f, -hz}, {-hx, 0.0f, -hz}, {0.0f, height, -hz}, uv0, uv1, uv2);
    return m;
}

Mesh makePlane(float width, float length) {
    Mesh m;
    m.name = "plane";
    const float hx = width / 2.0f, hz = length / 2.0f;
    m.addQuad({-hx, 0.0f, hz}, {hx, 0.0f, hz}, {hx, 0.0f, -hz}, {-hx, 0.0f, -hz}, {width, length});
    return m;
}

Mesh makeSphere(float radius, int rings, int segments) {
    Mesh m;
    m.name = "sphere";
    const int R = std::max(rings, 2);
    const int S = std::max(segments, 3);
    // One extra column repeats the first column's positions with u = 1 instead of 0, so the
    // texture does not run backwards across the seam. Two rings and three segments give 3 * 4 = 12
    // vertices.
    const std::size_t count = std::size_t(R + 1) * std::size_t(S + 1);
    m.positions.reserve(count);
    m.normals.reserve(count);
    m.uvs.reserve(count);
    for (int i = 0; i <= R; ++i) {
        const float phi = float(i) * 3.1415927f / float(R);
        const float sinPhi = std::sin(phi), cosPhi = std::cos(phi);
        for (int j = 0; j <= S; ++j) {
            const float theta = circleAngle(j, S);
            // A point of the unit sphere is its own normal, so scaling it by the radius gives the
            // position.
            Vec3 n{std::cos(theta) * sinPhi, cosPhi, std::sin(theta) * sinPhi};
            m.normals.push_back(n);
            m.positions.push_back({n.x * radius, n.y * radius, n.z * radius});
            m.uvs.push_back({float(j) / float(S), 1.0f - float(i) / float(R)});
        }
    }
    const auto first = [S](int i) { return std::uint32_t(i) * std::uint32_t(S + 1); };
    for (int i = 0; i < R; ++i) {
        for (int k = 0; k < S; ++k) {
            // b lies straight below a on the next ring. With three segments, i = 1 and k = 0 give
            // a = 4 and b = 8.
            const std::uint32_t a = first(i) + std::uint32_t(k);
            const std::uint32_t b = first(i + 1) + std::uint32_t(k);
            // The pole bands get one triangle a segment, never a degenerate one.
            if (i > 0) m.indices.insert(m.indices.end(), {a, a + 1, b});
            if (i < R - 1) m.indices.insert(m.indices.end(), {a + 1, b + 1, b});
        }
    }
    return m;
}

} // namespace twk
