/*
 * Turns the width, length and height of a prop into lists of boxes, cylinders, spheres and cones.
 * The functions don't call one another and keep no state; they share the constants and helpers at
 * the top. Their common frame has its origin on the ground at the middle of the footprint, with x
 * along the width, y up and z along the length. A position is a part's centre and a size its full
 * extent, so a part of height h standing on the ground is centred at h / 2.
 */
#include "core/Props.h"

#include "core/Equipment.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace twk {
namespace {

constexpr Vec3 kMarkerSize{0.12f, 0.12f, 0.12f};
// Degrees about each axis. An unrotated cylinder stands along y; a quarter turn about z lays it
// along x, and one about x lays it along z.
constexpr Vec3 kAlongX{0.0f, 0.0f, 90.0f};
constexpr Vec3 kAlongZ{90.0f, 0.0f, 0.0f};
// Signs that mirror a part across an axis. Two nested loops over them give the four corners, with
// x in the outer loop, which fixes the order of the parts.
constexpr float kSides[] = {-1.0f, 1.0f};

// trunc(quotient) but at least minimum. A NaN dimension gives a NaN quotient,
// and converting that to an integer is undefined, so it counts as the minimum.
int countAtLeast(float quotient, int minimum) {
    if (!std::isfinite(quotient)) return minimum;
    // The cut to a whole number comes before the comparison: 0.6 / 0.35 is 1.71, becomes 1 and is
    // then raised to a minimum of 4. The conversion needs a quotient that fits an int; clamped
    // dimensions keep it below 80.
    return std::max(int(std::trunc(quotient)), minimum);
}

// One uniform draw in [0, 1) from the generator's next 32-bit output.
float uniform(std::mt19937& g) { return float(std::uint32_t(g()) >> 8) * 0x1p-24f; }

} // namespace

// Uses the width as the tank's diameter and ignores the length.
void appendStorageTankParts(std::vector<ScenePart>& parts, const PropSetup& s) {
    const float W = s.width, H = s.height;
    // The 0.6 is the leg height and the 0.4 is kept for the parts on top. A height of 3 gives a
    // shell of 2, from 0.6 to 2.6, then the dome up to 2.8 and the hatch up to 2.9. Below a height
    // of 1.5 the shell stays at 0.5, so the whole can end up taller than H.
    const float th = std::max(H - 0.6f - 0.4f, 0.5f);
    for (float sx : kSides)
        for (float sz : kSides)
            parts.push_back(
                makePart("leg", "metal", PartShape::Box, {sx * W * 0.36f, 0.3f, sz * W * 0.36f}, {0.15f, 0.6f, 0.15f}));
    appendEquipmentCylinder(parts, "tank", "plastic", {0.0f, th * 0.5f + 0.6f, 0.0f}, W, th);
    appendEquipmentCylinder(parts, "dome", "plastic", {0.0f, th + 0.6f + 0.1f, 0.0f}, W * 0.6f, 0.2f);
    appendEquipmentCylinder(parts, "hatch", "metal", {0.0f, th + 0.6f + 0.25f, 0.0f}, 0.5f, 0.1f);
    appendEquipmentBox(parts, "ladder", "metal", {W * 0.5f + 0.05f, th * 0.5f + 0.6f, 0.0f}, {0.06f, th, 0.4f});
    // At z = 0.4 the pipe clears the ladder, which reaches only to z = 0.2. Its height of 0.75
    // lies within even the shortest shell, which spans 0.6 to 1.1.
    appendEquipmentCylinder(parts, "outletPipe", "metal", {W * 0.5f + 0.2f, 0.75f, 0.4f}, 0.12f, 0.45f, kAlongX);
    appendEquipmentBox(parts, "attach_fillPoint", "marker", {0.0f, th + 0.6f + 0.32f, 0.0f}, kMarkerSize);
    appendEquipmentBox(parts, "attach_outlet", "marker", {W * 0.5f + 0.42f, 0.75f, 0.4f}, kMarkerSize);
}

// The doors close the +z end and wallBack the -z end. The fixed margins count on the clamped
// minimum height of 0.4: the lock bar, at H - 0.3, is then still 0.1 high.
void appendContainerParts(std::vector<ScenePart>& parts, const PropSetup& s) {
    const float W = s.width, L = s.length, H = s.height;
    const char* paint = s.paint;
    // About one rib per 0.35 of length: a length of 6 gives 17.14, so 17 ribs on each side.
    const int n = countAtLeast(L / 0.35f, 4);
    appendEquipmentBox(parts, "floor", "metal", {0.0f, 0.08f, 0.0f}, {W, 0.16f, L});
    appendEquipmentBox(parts, "roof", "metal", {0.0f, H - 0.04f, 0.0f}, {W, 0.08f, L});
    appendEquipmentBox(parts, "wallBack", paint, {0.0f, H * 0.5f, 0.02f - L * 0.5f}, {W, H, 0.04f});
    // Ribs sit in the middle of n equal shares of the length left after 0.2 is kept free at each
    // end. With a length of 6 and 17 ribs a share is 5.6 / 17 = 0.329, so the first centre is at
    // 0.165 + 0.2 - 3 = -2.635. Across the width a rib starts at the wall's inner face and stands
    // out 0.02 beyond its outer one.
    for (float side : kSides)
        for (int k = 0; k < n; ++k)
            appendEquipmentBox(
                parts, "rib", paint,
                {side * (W * 0.5f - 0.01f), H * 0.5f, (float(k) + 0.5f) * (L - 0.4f) / float(n) + 0.2f - L * 0.5f},
                {0.06f, H - 0.2f, 0.12f});
    appendEquipmentBox(parts, "wallLeft", paint, {0.02f - W * 0.5f, H * 0.5f, 0.0f}, {0.04f, H, L});
    appendEquipmentBox(parts, "wallRight", paint, {W * 0.5f - 0.02f, H * 0.5f, 0.0f}, {0.04f, H, L});
    // Each leaf is 0.02 narrower than half the width, which leaves a 0.02 slit in the middle. The
    // lock bar, 0.05 wide and just in front of the leaves, covers it.
    appendEquipmentBox(parts, "doorLeft", "door", {-W * 0.25f, H * 0.5f, L * 0.5f - 0.02f},
                       {W * 0.5f - 0.02f, H - 0.15f, 0.05f});
    appendEquipmentBox(parts, "doorRight", "door", {W * 0.25f, H * 0.5f, L * 0.5f - 0.02f},
                       {W * 0.5f - 0.02f, H - 0.15f, 0.05f});
    appendEquipmentBox(parts, "lockBar", "metal", {0.0f, H * 0.5f, L * 0.5f + 0.03f}, {0.05f, H - 0.3f, 0.04f});
}

void appendIrrigationPipeParts(std::vector<ScenePart>& parts, const PropSetup& s) {
    const float W = s.width, L = s.length, H = s.height;
    const char* paint = s.paint;
    // Pipe diameter, limited by both width and height but at least 0.2. A width and height of 1
    // give min(0.35, 0.4) = 0.35.
    const float pd = std::max(std::min(W * 0.35f, H * 0.4f), 0.2f);
    // Height of the pipe's axis. The second term keeps the underside at least 0.3 above the
    // ground: at a height of 0.4 with a diameter of 0.2, 0.22 would be too low, so 0.4 is used.
    const float py = std::max(H * 0.55f, pd * 0.5f + 0.3f);
    appendEquipmentCylinder(parts, "pipe", "metal", {0.0f, py, 0.0f}, pd, L, kAlongZ);
    for (int k = 0; k < 3; ++k) {
        // Stands at 0.3 from each end and one in the middle: a length of 4 gives -1.7, 0 and 1.7.
        const float zk = 0.3f - L * 0.5f + (L - 0.6f) * float(k) * 0.5f;
        // Reaches from the ground to the pipe's underside, py - pd / 2, and is therefore centred
        // at half of that.
        appendEquipmentBox(parts, "stand", "metal", {0.0f, py * 0.5f - pd * 0.25f, zk},
                           {W * 0.8f, py - pd * 0.5f, 0.08f});
        appendEquipmentBox(parts, "foot", "metal", {0.0f, 0.03f, zk}, {W, 0.06f, 0.3f});
    }
    appendEquipmentCylinder(parts, "valve", paint, {0.0f, pd * 0.5f + py + 0.12f, 0.0f}, 0.14f, 0.24f);
    appendEquipmentCylinder(parts, "valveWheel", paint, {0.0f, pd * 0.5f + py + 0.27f, 0.0f}, 0.3f, 0.04f);
    // The flanges are added outside the pipe's ends, so the prop is 0.12 longer than L, and the
    // markers lie further out still.
    appendEquipmentCylinder(parts, "flangeFront", "metal", {0.0f, py, L * 0.5f + 0.03f}, pd * 1.3f, 0.06f, kAlongZ);
    appendEquipmentCylinder(parts, "flangeBack", "metal", {0.0f, py, -L * 0.5f - 0.03f}, pd * 1.3f, 0.06f, kAlongZ);
    appendEquipmentBox(parts, "attach_inlet", "marker", {0.0f, py, L * 0.5f + 0.1f}, kMarkerSize);
    appendEquipmentBox(parts, "attach_outlet", "marker", {0.0f, py, -L * 0.5f - 0.1f}, kMarkerSize);
}

void appendWorkbenchParts(std::vector<ScenePart>& parts, const PropSetup& s) {
    const float W = s.width, L = s.length, H = s.height;
    // Middle of the 0.06 thick top, not its surface. Offsets from t must allow for the other 0.03:
    // the vise, centred at t + 0.1 and 0.14 high, has its underside at t + 0.03, which is exactly
    // H.
    const float t = H - 0.03f;
    // Legs end at the underside of the top: 0.84 for a height of 0.9.
    const float lh = H - 0.03f - 0.03f;
    appendEquipmentBox(parts, "top", "wood", {0.0f, H - 0.03f, 0.0f}, {W, 0.06f, L});
    for (float sx : kSides)
        for (float sz : kSides)
            appendEquipmentBox(parts, "leg", "metal", {sx * (W * 0.5f - 0.05f), lh * 0.5f, sz * (L * 0.5f - 0.05f)},
                               {0.07f, lh, 0.07f});
    appendEquipmentBox(parts, "shelf", "wood", {0.0f, 0.25f, 0.0f}, {W - 0.1f, 0.04f, L - 0.1f});
    // Rises 0.9 from the middle of the top, so the workbench is taller than H along its -x edge.
    appendEquipmentBox(parts, "pegboard", "wood", {0.02f - W * 0.5f, t + 0.45f, 0.0f}, {0.03f, 0.9f, L});
    appendEquipmentBox(parts, "vise", "metal", {0.0f, t + 0.1f, L * 0.5f - 0.2f}, {0.2f, 0.14f, 0.16f});
    appendEquipmentBox(parts, "drawer", s.paint, {0.0f, t - 0.15f, 0.0f}, {W * 0.7f, 0.18f, L * 0.3f});
}

void appendCrateParts(std::vector<ScenePart>& parts, const PropSetup& s) {
    const float W = s.width, L = s.length, H = s.height;
    // Height of one of four equal rows above the 0.04 thick bottom. A height of 0.84 gives rows of
    // 0.2 with centres at 0.14, 0.34, 0.54 and 0.74; each slat is 0.015 lower than its row, which
    // leaves the gaps.
    const float p = (H - 0.04f) * 0.25f;
    appendEquipmentBox(parts, "bottom", "wood", {0.0f, 0.02f, 0.0f}, {W, 0.04f, L});
    for (int k = 0; k < 4; ++k) {
        const float yk = (float(k) + 0.5f) * p + 0.04f;
        appendEquipmentBox(parts, "slatLeft", "wood", {0.02f - W * 0.5f, yk, 0.0f}, {0.04f, p - 0.015f, L});
        appendEquipmentBox(parts, "slatRight", "wood", {W * 0.5f - 0.02f, yk, 0.0f}, {0.04f, p - 0.015f, L});
        // Shortened by the thickness of the two side slats, 0.04 each, so that it fits between
        // them.
        appendEquipmentBox(parts, "slatFront", "wood", {0.0f, yk, L * 0.5f - 0.02f}, {W - 0.08f, p - 0.015f, 0.04f});
        appendEquipmentBox(parts, "slatBack", "wood", {0.0f, yk, 0.02f - L * 0.5f}, {W - 0.08f, p - 0.015f, 0.04f});
    }
    for (float sx : kSides)
        for (float sz : kSides)
            appendEquipmentBox(parts, "post", "wood", {sx * (W * 0.5f - 0.03f), H * 0.5f, sz * (L * 0.5f - 0.03f)},
                               {0.06f, H, 0.06f});
}

void appendBarrelParts(std::vector<ScenePart>& parts, const PropSetup& s) {
    const float H = s.height;
    // The smaller side is the diameter, so the round body stays within the footprint; only the
    // hoops, 4% wider, can pass it.
    const float d = std::min(s.length, s.width);
    appendEquipmentCylinder(parts, "body", s.paint, {0.0f, H * 0.5f, 0.0f}, d, H);
    appendEquipmentCylinder(parts, "hoop", "metal", {0.0f, H * 0.2f, 0.0f}, d * 1.04f, 0.04f);
    appendEquipmentCylinder(parts, "hoop", "metal", {0.0f, H * 0.8f, 0.0f}, d * 1.04f, 0.04f);
    // The lid sinks 0.005 into the body and the bung 0.005 into the lid, so no gap shows between
    // them. The top of the bung is at H + 0.06.
    appendEquipmentCylinder(parts, "lid", "metal", {0.0f, H + 0.01f, 0.0f}, d * 0.96f, 0.03f);
    appendEquipmentCylinder(parts, "bung", "plastic", {d * 0.2f, H + 0.04f, 0.0f}, d * 0.14f, 0.04f);
}

void appendTableParts(std::vector<ScenePart>& parts, const PropSetup& s) {
    const float W = s.width, L = s.length, H = s.height;
    appendEquipmentBox(parts, "top", "wood", {0.0f, H - 0.025f, 0.0f}, {W, 0.05f, L});
    for (float sx : kSides)
        for (float sz : kSides)
            appendEquipmentBox(parts, "leg", "wood",
                               {sx * (W * 0.5f - 0.06f), (H - 0.05f) * 0.5f, sz * (L * 0.5f - 0.06f)},
                               {0.07f, H - 0.05f, 0.07f});
    // Runs between the leg centres, hence W - 0.12, and hangs 0.01 below the top. Only the two z
    // sides have an apron.
    appendEquipmentBox(parts, "apronFront", "wood", {0.0f, H - 0.1f, L * 0.5f - 0.06f}, {W - 0.12f, 0.08f, 0.02f});
    appendEquipmentBox(parts, "apronBack", "wood", {0.0f, H - 0.1f, 0.06f - L * 0.5f}, {W - 0.12f, 0.08f, 0.02f});
}

// H is the top of the back; the seat is at half of it. For a height of 0.9 the legs end at 0.45,
// the middle of the seat.
void appendChairParts(std::vector<ScenePart>& parts, const PropSetup& s) {
    const float W = s.width, L = s.length, H = s.height;
    appendEquipmentBox(parts, "seat", "wood", {0.0f, H * 0.5f, 0.0f}, {W, 0.04f, L});
    for (float sx : kSides)
        for (float sz : kSides)
            appendEquipmentBox(parts, "leg", "wood",
                               {sx * (W * 0.5f - 0.03f), H * 0.5f * 0.5f, sz * (L * 0.5f - 0.03f)},
                               {0.04f, H * 0.5f, 0.04f});
    // Continues the rear leg at the same x and z, from H / 2 up to H.
    for (float side : kSides)
        appendEquipmentBox(parts, "backPost", "wood",
                           {side * (W * 0.5f - 0.03f), (H * 0.5f + H) * 0.5f, 0.03f - L * 0.5f},
                           {0.04f, H - H * 0.5f, 0.04f});
    appendEquipmentBox(parts, "backRest", "wood", {0.0f, H - 0.12f, 0.03f - L * 0.5f}, {W - 0.06f, 0.18f, 0.03f});
}

void appendShelfParts(std::vector<ScenePart>& parts, const PropSetup& s) {
    const float W = s.width, L = s.length, H = s.height;
    for (float side : kSides)
        appendEquipmentBox(parts, "side", "metal", {side * (W * 0.5f - 0.02f), H * 0.5f, 0.0f}, {0.04f, H, L});
    // Dividing by 3 for four boards puts the first at 0.1 and the last at H - 0.04: a height of 2
    // gives 0.1, 0.72, 1.34 and 1.96.
    for (int k = 0; k < 4; ++k)
        appendEquipmentBox(parts, "board", "wood", {0.0f, (H - 0.14f) * float(k) / 3.0f + 0.1f, 0.0f},
                           {W - 0.08f, 0.03f, L});
    appendEquipmentBox(parts, "back", "wood", {0.0f, H * 0.5f, 0.01f - L * 0.5f}, {W - 0.08f, H, 0.02f});
}

void appendFenceSectionParts(std::vector<ScenePart>& parts, const PropSetup& s) {
    const float W = s.width, H = s.height;
    // About one pale per 0.16 of width: 2 / 0.16 = 12.5 gives 12. They share the width less 0.16
    // at each end, here 1.68, so they stand 0.14 apart from -0.77 to 0.77.
    const int n = countAtLeast(W / 0.16f, 3);
    for (float side : kSides)
        appendEquipmentBox(parts, "post", "wood", {side * (W * 0.5f - 0.06f), H * 0.5f, 0.0f}, {0.12f, H, 0.12f});
    for (float y : {H * 0.3f, H * 0.65f, H * 0.95f})
        appendEquipmentBox(parts, "rail", "wood", {0.0f, y, 0.0f}, {W - 0.12f, 0.08f, 0.04f});
    for (int k = 0; k < n; ++k)
        appendEquipmentBox(parts, "pale", "wood",
                           {(float(k) + 0.5f) * (W - 0.32f) / float(n) + 0.16f - W * 0.5f, H * 0.5f, 0.05f},
                           {0.1f, H * 0.85f, 0.02f});
}

void appendLampPostParts(std::vector<ScenePart>& parts, const PropSetup& s) {
    const float H = s.height;
    // Used as the pole's diameter; the base, arm, head and lamp scale with it. At 0.2 the arm runs
    // from the axis to x = 0.64 and the head hangs at 0.6, so both can reach well outside the
    // footprint.
    const float pr = std::max(std::min(s.length, s.width) * 0.4f, 0.12f);
    appendEquipmentCylinder(parts, "base", "concrete", {0.0f, 0.15f, 0.0f}, pr * 2.4f, 0.3f);
    appendEquipmentCylinder(parts, "pole", "metal", {0.0f, H * 0.5f, 0.0f}, pr, H);
    appendEquipmentBox(parts, "arm", "metal", {pr * 1.6f, H - 0.1f, 0.0f}, {pr * 3.2f, 0.06f, 0.06f});
    appendEquipmentCylinder(parts, "head", "metal", {pr * 3.0f, H - 0.18f, 0.0f}, pr * 2.2f, 0.16f);
    appendEquipmentCylinder(parts, "lamp", "glass", {pr * 3.0f, H - 0.28f, 0.0f}, pr * 1.6f, 0.06f);
}

void appendTreeParts(std::vector<ScenePart>& parts, const PropSetup& s) {
    const float H = s.height;
    const float d = std::min(s.length, s.width);
    // Trunk 40% and crown 60% of the height. At a height of 5 the trunk ends at 2, where the crown
    // starts; the crown reaches 4.7 and the cone overlaps it from 4.025 to 5.075, slightly above
    // H.
    const float th = H * 0.4f;
    const float ch = H - th;
    appendEquipmentCylinder(parts, "trunk", "wood", {0.0f, th * 0.5f, 0.0f}, d * 0.14f, th);
    parts.push_back(
        makePart("crown", "paint_green", PartShape::Sphere, {0.0f, ch * 0.45f + th, 0.0f}, {d, ch * 0.9f, d}));
    parts.push_back(makePart("crownTop", "paint_green", PartShape::Cone, {0.0f, H - ch * 0.15f, 0.0f},
                             {d * 0.6f, ch * 0.35f, d * 0.6f}));
}

void appendRockParts(std::vector<ScenePart>& parts, const PropSetup& s) {
    const float W = s.width, L = s.length, H = s.height;
    parts.push_back(
        makePart("rock", "concrete", PartShape::Sphere, {0.0f, H * 0.4f, 0.0f}, {W, H * 0.8f, L}, {0.0f, 20.0f, 0.0f}));
    // The same seed gives the same stones, since the output of mt19937 is fixed by the standard.
    // Each stone takes five draws, so adding, removing or reordering one changes the draws that
    // follow.
    std::mt19937 g(s.seed);
    for (int i = 0; i < 2; ++i) {
        // Drawn one by one: the order of function arguments is unspecified.
        const float ux = uniform(g);
        const float uz = uniform(g);
        const float usx = uniform(g);
        const float usy = uniform(g);
        const float usz = uniform(g);
        // Centres fall within 0.4 of the width and length from the middle, and sizes are 0.28 to
        // 0.4 of each dimension: a draw of 0.75 for x gives 0.2 W, and 0.5 for its size 0.34 W.
        // The centre at 0.2 H is half the largest height, so no stone dips below the ground.
        parts.push_back(
            makePart("rockSmall", "concrete", PartShape::Sphere,
                     {(ux * 0.5f - 0.25f) * W * 1.6f, H * 0.2f, (uz * 0.5f - 0.25f) * L * 1.6f},
                     {(usx * 0.3f + 0.7f) * W * 0.4f, (usy * 0.3f + 0.7f) * H * 0.4f, (usz * 0.3f + 0.7f) * L * 0.4f}));
    }
}

void appendBenchParts(std::vector<ScenePart>& parts, const PropSetup& s) {
    const float W = s.width, L = s.length, H = s.height;
    // The outer slats are centred 0.08 from the edges and the third in the middle: a length of 0.6
    // gives -0.22, 0 and 0.22.
    for (int k = 0; k < 3; ++k)
        appendEquipmentBox(parts, "seatSlat", "wood",
                           {0.0f, H * 0.5f, 0.08f - L * 0.5f + (L - 0.16f) * float(k) * 0.5f}, {W, 0.04f, 0.12f});
    // The spacing is fixed and doesn't scale with the height: for 0.9 the centres are at 0.65,
    // 0.79 and 0.93.
    for (int k = 0; k < 3; ++k)
        appendEquipmentBox(parts, "backSlat", "wood", {0.0f, H * 0.5f + 0.2f + float(k) * 0.14f, 0.04f - L * 0.5f},
                           {W, 0.1f, 0.03f});
    for (float side : kSides) {
        appendEquipmentBox(parts, "legFront", "metal", {side * (W * 0.5f - 0.06f), H * 0.5f * 0.5f, L * 0.5f - 0.1f},
                           {0.05f, H * 0.5f, 0.05f});
        appendEquipmentBox(parts, "legBack", "metal",
                           {side * (W * 0.5f - 0.06f), (H * 0.5f + H) * 0.5f, 0.04f - L * 0.5f}, {0.05f, H, 0.05f});
    }
}

} // namespace twk
