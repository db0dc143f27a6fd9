// Sections: State, Geometry on screen, Handles under the pointer, Drags, Drawing, Manipulate.

#include "Application/Widgets/Gizmo.h"

#include "Application/Widgets/ViewMath.h"

#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

namespace twkui::gizmo {

// ---- State ------------------------------------------------------------------

namespace {

constexpr float kSizeOfHeight = 0.1f; // handle length as a share of the rect's height
constexpr float kAxisStart = 0.15f;   // arrows and scale lines start this far out
// Shares of the handle length: along both of its axes a plane square runs from 0.3 to 0.6, which
// keeps it clear of the axis lines.
constexpr float kPlaneNear = 0.3f, kPlaneFar = 0.6f;
constexpr float kScreenRing = 1.2f;   // screen ring radius / handle length
constexpr float kGrabDistance = 7.0f; // pixels
constexpr float kBoxHalf = 5.0f;      // scale boxes, pixels
constexpr int kRingSegments = 48;
// The smallest factor a scale drag can give. It keeps a drag through the origin from flattening or
// mirroring the object.
constexpr float kMinScale = 0.001f;

enum class Kind { None, MoveAxis, MovePlane, RotateAxis, RotateScreen, ScaleAxis };

struct Handle {
    Kind kind = Kind::None;
    int axis = 0; // the axis; for a plane, the axis normal to it
    // Two empty handles are equal whatever their axis holds.
    bool operator==(const Handle& o) const { return kind == o.kind && (kind == Kind::None || axis == o.axis); }
};

// What a drag remembers from the moment of the grab. Each frame builds its matrix from `start`,
// not from the last result, so rounding and snapping do not pile up. After the start only lastArm
// and angle change.
struct Drag {
    Handle handle;
    glm::mat4 start{1.0f};
    glm::vec3 origin{0.0f};
    std::array<glm::vec3, 3> axes{};
    glm::vec3 normal{0.0f};  // rotate: the axis turned about; plane move: the plane's normal
    float t0 = 0.0f;         // move and scale along an axis: the grabbed point's parameter
    glm::vec3 hit0{0.0f};    // plane move: the grabbed point
    glm::vec3 lastArm{0.0f}; // rotate: origin -> grabbed point in the last frame
    float angle = 0.0f;      // rotate: radians turned so far
};

// Shared by every function here. The setters fill in the rect, projection kind, draw list and
// enabled flag, manipulate reads them, and the drag lives on from frame to frame.
struct State {
    ImDrawList* drawList = nullptr;
    ImVec2 rectMin{0.0f, 0.0f}, rectSize{0.0f, 0.0f};
    bool orthographic = false;
    bool enabled = true;
    bool using_ = false;
    bool over = false;
    // Set by manipulate, then read and cleared by the next beginFrame.
    bool calledThisFrame = false;
    Handle hovered;
    Drag drag;
    View view;
};

State& state() {
    static State s;
    return s;
}

} // namespace

// Comes before the setters in a frame, because it undoes setEnabled and setDrawlist. The rect and
// the orthographic flag stay as last set.
void beginFrame() {
    State& s = state();
    // A drag whose gizmo was not manipulated since the last beginFrame ends here, so it cannot
    // resume when the gizmo comes back.
    if (!s.calledThisFrame) s.using_ = false;
    s.calledThisFrame = false;
    s.over = false;
    s.enabled = true;
    s.hovered = Handle{};
    s.view = View{};
    s.drawList = nullptr;
}

void setOrthographic(bool orthographic) { state().orthographic = orthographic; }

// Null stands for the current window's list, so the call belongs inside that window's Begin and
// End.
void setDrawlist(ImDrawList* drawList) { state().drawList = drawList ? drawList : ImGui::GetWindowDrawList(); }

void setRect(float x, float y, float w, float h) {
    state().rectMin = ImVec2(x, y);
    state().rectSize = ImVec2(w, h);
}

void setEnabled(bool enabled) { state().enabled = enabled; }

bool isUsing() { return state().using_; }

// beginFrame clears `over` but may leave `using_` set, so a running drag still counts as over
// before manipulate has run.
bool isOver() { return state().over || state().using_; }

const View& lastView() { return state().view; }

// ---- Geometry on screen -----------------------------------------------------

namespace {

// The camera and the gizmo's placement for one manipulate call, in world space. The axes are unit
// vectors; `length` carries the size.
struct Frame {
    glm::mat4 viewProj{1.0f}, inverseViewProj{1.0f};
    glm::vec3 eye{0.0f}; // perspective: the eye; orthographic: towards the viewer
    glm::vec3 origin{0.0f};
    std::array<glm::vec3, 3> axes{};
    float length = 1.0f; // handle length in world units
};

// The handles in pixels. Hit testing, grab points and drawing all read this one layout, so what is
// seen and what can be grabbed agree. Arrays are indexed by axis, for a plane by the axis normal
// to it; an empty ring is not shown.
struct Screen {
    glm::vec2 origin{0.0f};
    std::array<bool, 3> axisShown{};
    std::array<glm::vec2, 3> axisFrom{}, axisTo{};
    std::array<bool, 3> planeShown{};
    std::array<std::array<glm::vec2, 4>, 3> plane{};
    std::array<std::vector<glm::vec2>, 3> ring;
    // Runs parallel to `ring`: whether that point lies on the half facing the viewer.
    std::array<std::vector<bool>, 3> ringFront;
    float screenRadius = 0.0f;
};

// In orthographic views `eye` is already a direction, the same at every point. An eye exactly on
// the point gives +Z instead of a division by zero.
glm::vec3 towardsViewer(const Frame& f, const glm::vec3& at, bool orthographic) {
    const glm::vec3 v = orthographic ? f.eye : f.eye - at;
    const float len = glm::length(v);
    return len > 0.0f ? v / len : glm::vec3(0.0f, 0.0f, 1.0f);
}

// The two axes spanning the plane normal to `axis`.
void planeAxes(int axis, int& a, int& b) {
    // Cyclic order: axis 1 gives 2 and 0, axis 2 gives 0 and 1. The plane's snapping and the
    // ring's points rely on the same pairs.
    a = (axis + 1) % 3;
    b = (axis + 2) % 3;
}

bool project(const Frame& f, const glm::vec3& p, glm::vec2& out) {
    const State& s = state();
    return twkui::projectToRect(f.viewProj, p, s.rectMin.x, s.rectMin.y, s.rectSize.x, s.rectSize.y, out);
}

// Lays out all axes, planes and rings whatever the operation allows; handlesOf decides which of
// them take part. A part that cannot be projected or is seen too much from its edge is marked as
// not shown.
Screen layout(const Frame& f, bool orthographic) {
    Screen sc;
    project(f, f.origin, sc.origin);
    // In a rect 800 pixels high a handle seen from the side is 80 pixels long, and an axis
    // foreshortened to 16 pixels or less is not shown.
    const float handlePixels = kSizeOfHeight * state().rectSize.y;
    for (int i = 0; i < 3; ++i) {
        glm::vec2 from(0.0f), to(0.0f);
        const bool ok = project(f, f.origin + f.axes[static_cast<std::size_t>(i)] * (f.length * kAxisStart), from) &&
                        project(f, f.origin + f.axes[static_cast<std::size_t>(i)] * f.length, to);
        // An axis pointing at the viewer shrinks to a dot: it is not offered.
        sc.axisShown[static_cast<std::size_t>(i)] = ok && glm::length(to - sc.origin) > 0.2f * handlePixels;
        sc.axisFrom[static_cast<std::size_t>(i)] = from;
        sc.axisTo[static_cast<std::size_t>(i)] = to;

        int a = 0, b = 0;
        planeAxes(i, a, b);
        const glm::vec3 da = f.axes[static_cast<std::size_t>(a)] * f.length,
                        db = f.axes[static_cast<std::size_t>(b)] * f.length;
        // The corners go round the square in order, which insideQuad and the quad drawing need.
        const glm::vec3 corners[4] = {
            f.origin + da * kPlaneNear + db * kPlaneNear, f.origin + da * kPlaneFar + db * kPlaneNear,
            f.origin + da * kPlaneFar + db * kPlaneFar, f.origin + da * kPlaneNear + db * kPlaneFar};
        // The projection stands left of the &&, so all four corners are filled in even after one
        // has failed.
        bool planeOk = true;
        for (int k = 0; k < 4; ++k)
            planeOk =
                project(f, corners[k], sc.plane[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)]) && planeOk;
        if (planeOk) {
            const auto& q = sc.plane[static_cast<std::size_t>(i)];
            const glm::vec2 d1 = q[2] - q[0], d2 = q[3] - q[1];
            // Half the cross product of the diagonals is the quad's area. With 80 pixel handles
            // the full square is 24 by 24, or 576, and one shrunk to 86.4 or less is hidden as too
            // thin to grab.
            const float area = 0.5f * std::fabs(d1.x * d2.y - d1.y * d2.x);
            const float full = handlePixels * (kPlaneFar - kPlaneNear);
            planeOk = area > 0.15f * full * full;
        }
        sc.planeShown[static_cast<std::size_t>(i)] = planeOk;

        auto& ring = sc.ring[static_cast<std::size_t>(i)];
        auto& front = sc.ringFront[static_cast<std::size_t>(i)];
        bool ringOk = true;
        for (int k = 0; k < kRingSegments && ringOk; ++k) {
            // 48 points, 7.5 degrees apart. The closing segment back to point 0 is left to the
            // code that reads the ring.
            const float th = 2.0f * 3.14159265f * static_cast<float>(k) / kRingSegments;
            const glm::vec3 p = f.origin + (std::cos(th) * f.axes[static_cast<std::size_t>(a)] +
                                            std::sin(th) * f.axes[static_cast<std::size_t>(b)]) *
                                               f.length;
            glm::vec2 q(0.0f);
            ringOk = project(f, p, q);
            ring.push_back(q);
            // On a ring seen face on, every product is close to zero. The small negative margin
            // lets such a ring count as front all the way round instead of flickering with
            // rounding.
            front.push_back(glm::dot(p - f.origin, towardsViewer(f, f.origin, orthographic)) >= -0.05f * f.length);
        }
        // One point that cannot be projected drops the whole ring, because the remaining points
        // would be joined by a false chord.
        if (!ringOk) {
            ring.clear();
            front.clear();
        }
    }
    // Set directly in pixels, 96 for an 80 pixel handle, so this ring lies outside the axis rings'
    // usual outline.
    sc.screenRadius = kScreenRing * handlePixels;
    return sc;
}

float segmentDistance(const glm::vec2& p, const glm::vec2& a, const glm::vec2& b) {
    const glm::vec2 ab = b - a;
    const float len2 = glm::dot(ab, ab);
    // Clamping keeps the nearest point between the ends. A segment of no length is measured as the
    // point a.
    const float t = len2 > 0.0f ? std::clamp(glm::dot(p - a, ab) / len2, 0.0f, 1.0f) : 0.0f;
    return glm::length(p - (a + ab * t));
}

// The point is inside when it lies on the same side of all four edges. Either winding is accepted,
// since a plane may be seen from behind, and a point on an edge counts as inside.
bool insideQuad(const glm::vec2& p, const std::array<glm::vec2, 4>& q) {
    float sign = 0.0f;
    for (int k = 0; k < 4; ++k) {
        const glm::vec2 a = q[static_cast<std::size_t>(k)], b = q[static_cast<std::size_t>((k + 1) % 4)];
        // The sign of this cross product tells on which side of the edge from a to b the point
        // lies.
        const float c = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        if (c == 0.0f) continue;
        if (sign == 0.0f)
            sign = c;
        else if ((c > 0.0f) != (sign > 0.0f))
            return false;
    }
    return true;
}

float ringDistance(const glm::vec2& p, const std::vector<glm::vec2>& ring) {
    float best = FLT_MAX;
    for (std::size_t k = 0; k < ring.size(); ++k)
        best = std::min(best, segmentDistance(p, ring[k], ring[(k + 1) % ring.size()]));
    return best;
}

// ---- Handles under the pointer ----------------------------------------------

// How far `p` lies from handle h in pixels (0 inside a plane square or a scale box).
float handleDistance(const Screen& sc, const Handle& h, const glm::vec2& p) {
    const std::size_t i = static_cast<std::size_t>(h.axis);
    // A handle that is not shown answers FLT_MAX, which never comes within kGrabDistance, so
    // handleAt needs no test of its own for it.
    switch (h.kind) {
    case Kind::MoveAxis: return sc.axisShown[i] ? segmentDistance(p, sc.axisFrom[i], sc.axisTo[i]) : FLT_MAX;
    case Kind::ScaleAxis: {
        if (!sc.axisShown[i]) return FLT_MAX;
        const glm::vec2 d = glm::abs(p - sc.axisTo[i]);
        // The box catches the pointer 2 pixels beyond its drawn edge.
        if (d.x <= kBoxHalf + 2.0f && d.y <= kBoxHalf + 2.0f) return 0.0f;
        return segmentDistance(p, sc.axisFrom[i], sc.axisTo[i]);
    }
    case Kind::MovePlane: return sc.planeShown[i] && insideQuad(p, sc.plane[i]) ? 0.0f : FLT_MAX;
    case Kind::RotateAxis: return sc.ring[i].empty() ? FLT_MAX : ringDistance(p, sc.ring[i]);
    // Only the circle's line counts, so the pointer may be inside the ring without touching it.
    case Kind::RotateScreen: return std::fabs(glm::length(p - sc.origin) - sc.screenRadius);
    case Kind::None: break;
    }
    return FLT_MAX;
}

std::vector<Handle> handlesOf(int operation) {
    // The order matters to handleAt, where the later of two equally near handles wins: on a line
    // shared by move and scale, scale is taken.
    std::vector<Handle> out;
    // The axis number serves as a shift, so the X, Y and Z bits of each group have to be adjacent
    // and in that order.
    for (int i = 0; i < 3; ++i)
        if (operation & (TRANSLATE_X << i)) out.push_back({Kind::MoveAxis, i});
    for (int i = 0; i < 3; ++i) {
        int a = 0, b = 0;
        planeAxes(i, a, b);
        // A plane needs both of its axes movable: with only X and Y allowed, just the plane normal
        // to axis 2 is offered.
        if ((operation & (TRANSLATE_X << a)) && (operation & (TRANSLATE_X << b))) out.push_back({Kind::MovePlane, i});
    }
    for (int i = 0; i < 3; ++i)
        if (operation & (ROTATE_X << i)) out.push_back({Kind::RotateAxis, i});
    if (operation & ROTATE_SCREEN) out.push_back({Kind::RotateScreen, 0});
    for (int i = 0; i < 3; ++i)
        if (operation & (SCALE_X << i)) out.push_back({Kind::ScaleAxis, i});
    return out;
}

// The nearest handle within grabbing distance; a plane square counts as a
// little farther than a line drawn over it.
Handle handleAt(const Screen& sc, const std::vector<Handle>& handles, const glm::vec2& p) {
    Handle best;
    // Starting at the limit leaves the empty handle as the answer when nothing lies within 7
    // pixels.
    float bestDistance = kGrabDistance;
    for (const Handle& h : handles) {
        float d = handleDistance(sc, h, p);
        // On a square, an arrow 3 pixels away still wins, while one 5 pixels away loses to the
        // square.
        if (h.kind == Kind::MovePlane && d == 0.0f) d = 4.0f;
        if (d <= bestDistance) {
            bestDistance = d;
            best = h;
        }
    }
    return best;
}

// A point that grabs `h`, as far from every other handle as the handle allows.
bool grabPoint(const Screen& sc, const std::vector<Handle>& handles, const Handle& h, glm::vec2& out) {
    // Candidates are sampled along the handle. Those that handleAt would give to another handle
    // are passed over, and the one with the widest gap to its neighbours is kept.
    std::vector<glm::vec2> candidates;
    const std::size_t i = static_cast<std::size_t>(h.axis);
    if (h.kind == Kind::MoveAxis || h.kind == Kind::ScaleAxis) {
        if (!sc.axisShown[i]) return false;
        if (h.kind == Kind::ScaleAxis) candidates.push_back(sc.axisTo[i]);
        // Nineteen points at twentieths of the line, with both ends left out.
        for (int k = 1; k < 20; ++k)
            candidates.push_back(glm::mix(sc.axisFrom[i], sc.axisTo[i], static_cast<float>(k) / 20.0f));
    } else if (h.kind == Kind::RotateAxis) {
        for (std::size_t k = 0; k < sc.ring[i].size(); ++k)
            if (sc.ringFront[i][k]) candidates.push_back(sc.ring[i][k]);
    } else {
        // Planes and the screen ring get no grab point; manipulate asks only for axis handles.
        return false;
    }
    // Starting below zero lets a candidate with a margin of 0 win, and a value still negative at
    // the end means that no candidate grabs `h`.
    float bestMargin = -1.0f;
    for (const glm::vec2& c : candidates) {
        if (!(handleAt(sc, handles, c) == h)) continue;
        float margin = FLT_MAX;
        for (const Handle& other : handles)
            if (!(other == h)) margin = std::min(margin, handleDistance(sc, other, c));
        // Only a strictly larger margin replaces the last one, so ties go to the earlier
        // candidate, such as the scale box.
        if (margin > bestMargin) {
            bestMargin = margin;
            out = c;
        }
    }
    return bestMargin >= 0.0f;
}

// ---- Drags ------------------------------------------------------------------

struct Ray {
    glm::vec3 origin{0.0f}, dir{0.0f, 0.0f, -1.0f};
};

bool pointerRay(const Frame& f, Ray& ray) {
    const State& s = state();
    if (s.rectSize.x <= 0.0f || s.rectSize.y <= 0.0f) return false;
    const ImVec2 m = ImGui::GetIO().MousePos;
    // Pixels become -1 to 1 across the rect: with its left edge at 100 and a width of 400, a
    // pointer at 200 gives -0.5. The vertical one is flipped because screen y grows downwards.
    const float u = 2.0f * (m.x - s.rectMin.x) / s.rectSize.x - 1.0f;
    const float v = 1.0f - 2.0f * (m.y - s.rectMin.y) / s.rectSize.y;
    glm::vec3 n(0.0f), fa(0.0f);
    if (!twkui::unprojectNdc(f.inverseViewProj, u, v, n, fa)) return false;
    const float len = glm::length(fa - n);
    // Written as a negation so that a NaN length is refused as well.
    if (!(len > 0.0f)) return false;
    // Starting at the pointer's own near point, not at the eye, makes the ray right for
    // orthographic views too, where the rays are parallel.
    ray.origin = n;
    ray.dir = (fa - n) / len;
    return true;
}

// The parameter along the line (o, d unit) of its point nearest the ray.
bool lineParameter(const Ray& ray, const glm::vec3& o, const glm::vec3& d, float& t) {
    const glm::vec3 w0 = o - ray.origin;
    const float b = glm::dot(d, ray.dir), dd = glm::dot(d, w0), e = glm::dot(ray.dir, w0);
    // With both directions of unit length this is the squared sine of the angle between them.
    // Close to zero the ray runs along the line and its nearest point would leap about, so the
    // caller gets false.
    const float denom = 1.0f - b * b;
    if (denom < 1e-6f) return false;
    t = (b * e - dd) / denom;
    return std::isfinite(t);
}

bool planeHit(const Ray& ray, const glm::vec3& o, const glm::vec3& n, glm::vec3& hit) {
    const float den = glm::dot(ray.dir, n);
    // A ray almost parallel to the plane has no usable hit.
    if (std::fabs(den) < 1e-6f) return false;
    const float s = glm::dot(o - ray.origin, n) / den;
    hit = ray.origin + ray.dir * s;
    return std::isfinite(hit.x) && std::isfinite(hit.y) && std::isfinite(hit.z);
}

float snapped(float value, const float* snap, int index) {
    // No snap array, or a step that is not positive, leaves the value as it is. With a step of
    // 0.5, 1.3 becomes 1.5.
    if (!snap || !(snap[index] > 0.0f)) return value;
    return std::round(value / snap[index]) * snap[index];
}

// Works out where the pointer holds the handle. The drag is built in a local and stored only on
// success, so a failed start leaves the shared one untouched and manipulate does not enter the
// dragging state.
bool startDrag(const Frame& f, const Handle& h, const glm::mat4& m, bool orthographic) {
    Ray ray;
    if (!pointerRay(f, ray)) return false;
    Drag d;
    d.handle = h;
    d.start = m;
    d.origin = f.origin;
    d.axes = f.axes;
    const glm::vec3 axis = f.axes[static_cast<std::size_t>(h.axis)];
    switch (h.kind) {
    case Kind::MoveAxis:
    case Kind::ScaleAxis:
        if (!lineParameter(ray, f.origin, axis, d.t0)) return false;
        // dragMatrix divides by t0, so a grab right at the origin cannot start a scale.
        if (h.kind == Kind::ScaleAxis && std::fabs(d.t0) < 1e-6f) return false;
        break;
    case Kind::MovePlane: {
        d.normal = glm::normalize(axis);
        if (!planeHit(ray, f.origin, d.normal, d.hit0)) return false;
        break;
    }
    case Kind::RotateAxis:
    case Kind::RotateScreen: {
        // For the screen ring the axis is the direction to the viewer at the grab, and it stays
        // fixed for the whole drag.
        d.normal = h.kind == Kind::RotateAxis ? axis : towardsViewer(f, f.origin, orthographic);
        glm::vec3 hit(0.0f);
        if (!planeHit(ray, f.origin, d.normal, hit)) return false;
        d.lastArm = hit - f.origin;
        // An arm of no length has no direction to measure a turn from.
        if (glm::length(d.lastArm) <= 0.0f) return false;
        break;
    }
    case Kind::None: return false;
    }
    state().drag = d;
    return true;
}

// The dragged matrix for the pointer now; false keeps the last one.
bool dragMatrix(const Frame& f, const float* snap, glm::mat4& out) {
    Drag& d = state().drag;
    Ray ray;
    if (!pointerRay(f, ray)) return false;
    const std::size_t i = static_cast<std::size_t>(d.handle.axis);
    switch (d.handle.kind) {
    case Kind::MoveAxis: {
        float t = 0.0f;
        if (!lineParameter(ray, d.origin, d.axes[i], t)) return false;
        // Only the way from the grabbed point counts, so the object does not jump at the start.
        // Snapping applies to that way, not to the position: from 0.3 with a step of 1, a move of
        // 1.2 ends at 1.3.
        const float moved = snapped(t - d.t0, snap, d.handle.axis);
        // The translation is multiplied from the left because the axes are world directions, in
        // local mode too.
        out = glm::translate(glm::mat4(1.0f), d.axes[i] * moved) * d.start;
        return true;
    }
    case Kind::MovePlane: {
        glm::vec3 hit(0.0f);
        if (!planeHit(ray, d.origin, d.normal, hit)) return false;
        int a = 0, b = 0;
        planeAxes(d.handle.axis, a, b);
        const glm::vec3 delta = hit - d.hit0;
        // The move is split along the plane's two axes so that each one snaps with its own step.
        const float ca = snapped(glm::dot(delta, d.axes[static_cast<std::size_t>(a)]), snap, a);
        const float cb = snapped(glm::dot(delta, d.axes[static_cast<std::size_t>(b)]), snap, b);
        out = glm::translate(glm::mat4(1.0f),
                             d.axes[static_cast<std::size_t>(a)] * ca + d.axes[static_cast<std::size_t>(b)] * cb) *
              d.start;
        return true;
    }
    case Kind::RotateAxis:
    case Kind::RotateScreen: {
        glm::vec3 hit(0.0f);
        if (!planeHit(ray, d.origin, d.normal, hit)) return false;
        const glm::vec3 arm = hit - d.origin;
        if (glm::length(arm) <= 0.0f) return false;
        // Turned since the last frame, so a drag may go past half a turn.
        d.angle += std::atan2(glm::dot(glm::cross(d.lastArm, arm), d.normal), glm::dot(d.lastArm, arm));
        // Going from 170 to 190 degrees thus adds 20, where measuring against the first grabbed
        // arm would give -170.
        d.lastArm = arm;
        // The sum itself stays unsnapped, so small turns are not lost. With a step of 15 degrees,
        // 20 shows as 15 and 23 as 30. Rotation uses the first snap value for every axis.
        const float degrees = snapped(d.angle * 180.0f / 3.14159265f, snap, 0);
        const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), degrees * 3.14159265f / 180.0f, d.normal);
        // Read from the right: the start matrix is moved so that the gizmo's origin is at zero,
        // turned there, and moved back.
        out = glm::translate(glm::mat4(1.0f), d.origin) * turn * glm::translate(glm::mat4(1.0f), -d.origin) * d.start;
        return true;
    }
    case Kind::ScaleAxis: {
        float t = 0.0f;
        if (!lineParameter(ray, d.origin, d.axes[i], t)) return false;
        // A grab at 2 pulled to 3 scales by 1.5. Snapping works on the change from 1: with a step
        // of 0.25, 1.6 becomes 1.5. Past the origin the ratio turns negative and is held at
        // kMinScale.
        const float ratio = std::max(1.0f + snapped(t / d.t0 - 1.0f, snap, d.handle.axis), kMinScale);
        glm::vec3 factors(1.0f);
        factors[static_cast<glm::length_t>(i)] = ratio;
        // glm::scale multiplies from the right, so the factor applies to the matrix's own column i
        // in either mode.
        out = glm::scale(d.start, factors);
        return true;
    }
    case Kind::None: break;
    }
    return false;
}

// ---- Drawing ----------------------------------------------------------------

ImU32 axisColour(int axis, bool hot, int alpha = 255) {
    if (hot) return IM_COL32(255, 210, 60, alpha);
    switch (axis) {
    case 0: return IM_COL32(230, 70, 70, alpha);
    case 1: return IM_COL32(90, 220, 100, alpha);
    default: return IM_COL32(80, 130, 240, alpha);
    }
}

ImVec2 im(const glm::vec2& v) { return ImVec2(v.x, v.y); }

void drawHandles(const Screen& sc, const std::vector<Handle>& handles, const Handle& hot) {
    ImDrawList* dl = state().drawList;
    if (!dl) return;
    for (const Handle& h : handles) {
        const std::size_t i = static_cast<std::size_t>(h.axis);
        const bool isHot = h == hot;
        switch (h.kind) {
        case Kind::MoveAxis: {
            if (!sc.axisShown[i]) break;
            dl->AddLine(im(sc.axisFrom[i]), im(sc.axisTo[i]), axisColour(h.axis, isHot), 3.0f);
            // axisShown holds only for an axis of some length on screen, so there is no zero
            // vector to normalize here.
            const glm::vec2 dir = glm::normalize(sc.axisTo[i] - sc.origin);
            const glm::vec2 side(-dir.y, dir.x);
            const glm::vec2 tip = sc.axisTo[i] + dir * 10.0f;
            dl->AddTriangleFilled(im(tip), im(sc.axisTo[i] + side * 5.0f), im(sc.axisTo[i] - side * 5.0f),
                                  axisColour(h.axis, isHot));
            break;
        }
        case Kind::MovePlane: {
            if (!sc.planeShown[i]) break;
            const auto& q = sc.plane[i];
            dl->AddQuadFilled(im(q[0]), im(q[1]), im(q[2]), im(q[3]), axisColour(h.axis, isHot, 110));
            dl->AddQuad(im(q[0]), im(q[1]), im(q[2]), im(q[3]), axisColour(h.axis, isHot), 1.5f);
            break;
        }
        case Kind::RotateAxis: {
            const auto& ring = sc.ring[i];
            for (std::size_t k = 0; k < ring.size(); ++k) {
                // A segment is drawn as front only when both of its ends are; the rest is thinner
                // and fainter.
                const bool front = sc.ringFront[i][k] && sc.ringFront[i][(k + 1) % ring.size()];
                dl->AddLine(im(ring[k]), im(ring[(k + 1) % ring.size()]), axisColour(h.axis, isHot, front ? 255 : 70),
                            front ? 2.5f : 1.5f);
            }
            break;
        }
        case Kind::RotateScreen:
            dl->AddCircle(im(sc.origin), sc.screenRadius, isHot ? axisColour(0, true) : IM_COL32(220, 220, 220, 200),
                          64, 2.0f);
            break;
        case Kind::ScaleAxis: {
            if (!sc.axisShown[i]) break;
            dl->AddLine(im(sc.axisFrom[i]), im(sc.axisTo[i]), axisColour(h.axis, isHot), 3.0f);
            const ImVec2 c = im(sc.axisTo[i]);
            dl->AddRectFilled(ImVec2(c.x - kBoxHalf, c.y - kBoxHalf), ImVec2(c.x + kBoxHalf, c.y + kBoxHalf),
                              axisColour(h.axis, isHot));
            break;
        }
        case Kind::None: break;
        }
    }
    // Drawn last, so the centre dot lies over the handles.
    dl->AddCircleFilled(im(sc.origin), 3.5f, IM_COL32(240, 240, 240, 255));
}

} // namespace

// ---- Manipulate -------------------------------------------------------------

bool manipulate(const float* viewMatrix, const float* projectionMatrix, int operation, Mode mode, float* matrix,
                float* delta, const float* snap) {
    // Works in a fixed order: refuse unusable input, build the frame, lay out the handles, end,
    // start or advance the drag, then draw and publish the view. `matrix` is written only when the
    // result is finite and differs from what was passed in, and the return value tells just that.
    State& s = state();
    s.calledThisFrame = true;
    // Set first, so that every way out, the early ones included, leaves a delta that changes
    // nothing.
    if (delta) std::memcpy(delta, glm::value_ptr(glm::mat4(1.0f)), 16 * sizeof(float));
    if (!s.drawList) setDrawlist(nullptr);
    const glm::mat4 view = glm::make_mat4(viewMatrix), proj = glm::make_mat4(projectionMatrix);
    const glm::mat4 m = glm::make_mat4(matrix);

    Frame f;
    f.viewProj = proj * view;
    glm::mat4 inverseView(1.0f);
    if (!twkui::invertMatrix(f.viewProj, f.inverseViewProj) || !twkui::invertMatrix(view, inverseView) ||
        !twkui::isFinite(m) || s.rectSize.y <= 0.0f) {
        s.using_ = false;
        return false;
    }
    // The inverse view's fourth column is the eye's position, the third its backward direction,
    // which points at the viewer.
    f.eye = s.orthographic ? glm::vec3(inverseView[2]) : glm::vec3(inverseView[3]);
    f.origin = glm::vec3(m[3]);
    for (int i = 0; i < 3; ++i) {
        glm::vec3 axis = mode == LOCAL ? glm::vec3(m[i]) : glm::vec3(0.0f);
        const float len = glm::length(axis);
        // Both world mode, which starts from a zero vector, and a local column scaled to nothing
        // end up with the plain world axis.
        if (!(len > 1e-12f)) {
            axis = glm::vec3(0.0f);
            axis[i] = 1.0f;
        } else {
            axis /= len;
        }
        f.axes[static_cast<std::size_t>(i)] = axis;
    }
    // In perspective, clip w is the depth in front of the eye, so it grows with distance and keeps
    // the handles the same size on screen. An orthographic view has no such depth.
    const float clipW = s.orthographic ? 1.0f : (f.viewProj * glm::vec4(f.origin, 1.0f)).w;
    if (!(clipW > 1e-6f) || !(std::fabs(proj[1][1]) > 0.0f)) {
        s.using_ = false;
        return false; // behind the eye
    }
    // A tenth of the rect's height: 2 w / (P11 h) world units a pixel at the origin's depth.
    f.length = kSizeOfHeight * 2.0f * clipW / std::fabs(proj[1][1]);

    const std::vector<Handle> handles = handlesOf(operation);
    const Screen sc = layout(f, s.orthographic);
    const ImGuiIO& io = ImGui::GetIO();
    const glm::vec2 pointer(io.MousePos.x, io.MousePos.y);
    const bool inRect = pointer.x >= s.rectMin.x && pointer.y >= s.rectMin.y &&
                        pointer.x < s.rectMin.x + s.rectSize.x && pointer.y < s.rectMin.y + s.rectSize.y;
    // Governs only hovering and starting. A drag under way goes on when the pointer leaves the
    // rect or the gizmo is disabled.
    const bool pointerFree = s.enabled && inRect && ImGui::IsWindowHovered();

    bool changed = false;
    // Checked before the drag is advanced, so the frame of the release moves nothing and can
    // already hover another handle.
    if (s.using_ && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) s.using_ = false;
    if (!s.using_) {
        s.hovered = pointerFree ? handleAt(sc, handles, pointer) : Handle{};
        // True only in the frame of the press, so a button held down elsewhere and moved onto a
        // handle does not start a drag.
        if (s.hovered.kind != Kind::None && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
            s.using_ = startDrag(f, s.hovered, m, s.orthographic);
    }
    // Not an else: a drag started just above runs through here in the same frame.
    if (s.using_) {
        s.hovered = s.drag.handle;
        glm::mat4 next(1.0f);
        if (dragMatrix(f, snap, next) && twkui::isFinite(next) && next != m) {
            if (delta) {
                // The delta applies from the left: next = delta * m. If the old matrix has no
                // inverse, the identity set at the start stays.
                glm::mat4 inverseOld(1.0f);
                if (twkui::invertMatrix(m, inverseOld))
                    std::memcpy(delta, glm::value_ptr(next * inverseOld), 16 * sizeof(float));
            }
            std::memcpy(matrix, glm::value_ptr(next), 16 * sizeof(float));
            changed = true;
        }
    }
    s.over = s.hovered.kind != Kind::None;

    // The layout comes from the matrix as passed in, so the handles follow a change made here at
    // the next call.
    drawHandles(sc, handles, s.hovered);
    View v;
    v.drawn = true;
    v.origin = im(sc.origin);
    for (int i = 0; i < 3; ++i) {
        Handle h;
        // One handle stands for each axis: move if allowed, else rotate, else scale.
        if (operation & (TRANSLATE_X << i))
            h = {Kind::MoveAxis, i};
        else if (operation & (ROTATE_X << i))
            h = {Kind::RotateAxis, i};
        else if (operation & (SCALE_X << i))
            h = {Kind::ScaleAxis, i};
        glm::vec2 p(0.0f);
        // Tested against all handles in play, so the published point is one that handleAt gives to
        // this handle.
        if (h.kind != Kind::None && grabPoint(sc, handles, h, p)) {
            v.hasHandle[static_cast<std::size_t>(i)] = true;
            v.handles[static_cast<std::size_t>(i)] = im(p);
        }
    }
    s.view = v;
    return changed;
}

} // namespace twkui::gizmo
