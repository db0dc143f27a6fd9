/*
 * Turns an equipment or prop name and a few sizes into a list of placed parts. A table of default
 * sizes answers name lookups and fills a spec; equipmentParts then clamps the sizes of a spec,
 * picks a paint from its seed and runs one builder chosen by name. Trailer builders lay the shared
 * chassis first and stack their load on the deck height it returns, while the other kinds are
 * handed to the prop builders. Ground is y = 0 and the front of a trailer faces +Z.
 */
#include "core/Equipment.h"

#include "core/Props.h"
#include "core/VecMath.h"

#include <algorithm>

namespace twk {

// Width, length and height per kind. A new row also needs a larger kEquipmentKindCount and its own
// branch in equipmentParts, since a name without a branch there is built as a workbench.
const EquipmentKind equipmentKinds[kEquipmentKindCount] = {
    {"service-trailer", 2.0f, 4.5f, 1.8f},
    {"fuel-trailer", 2.2f, 5.0f, 2.4f},
    {"tool-trailer", 2.2f, 4.0f, 2.6f},
    {"storage-tank", 3.0f, 3.0f, 4.5f},
    {"container", 2.44f, 6.06f, 2.59f},
    {"irrigation-pipe", 1.2f, 6.0f, 1.4f},
    {"workbench", 0.7f, 1.8f, 1.0f},
    {"crate", 0.8f, 0.8f, 0.8f},
    {"barrel", 0.6f, 0.6f, 0.9f},
    {"table", 1.2f, 0.8f, 0.75f},
    {"chair", 0.45f, 0.45f, 0.9f},
    {"shelf", 1.0f, 0.4f, 1.8f},
    {"fence-section", 3.0f, 0.1f, 1.2f},
    {"lamp-post", 0.3f, 0.3f, 4.5f},
    {"tree", 2.5f, 2.5f, 5.0f},
    {"rock", 1.2f, 1.0f, 0.8f},
    {"bench", 1.5f, 0.5f, 0.85f},
};

namespace {

// Exact, case-sensitive match. Null also for "empty", which has no row, so callers test that name
// themselves.
const EquipmentKind* findKind(const std::string& name) {
    for (const EquipmentKind& k : equipmentKinds)
        if (name == k.name) return &k;
    return nullptr;
}

// The seed wraps over the four paints: 1 gives paint_green, 4 gives paint_red again.
const char* paintForSeed(std::uint32_t seed) {
    static const char* const kPaints[] = {"paint_red", "paint_green", "paint_blue", "paint"};
    return kPaints[seed % 4u];
}

constexpr Vec3 kMarkerSize{0.12f, 0.12f, 0.12f};
// Cylinders stand along Y; a quarter turn about Z lays them along X, one about X along Z.
constexpr Vec3 kAlongX{0.0f, 0.0f, 90.0f};
constexpr Vec3 kAlongZ{90.0f, 0.0f, 0.0f};

// An open deck with side rails and a toolbox at the front.
void appendServiceTrailer(std::vector<ScenePart>& parts, float W, float L, float H, float r, const char* paint) {
    const float deckY = addTrailerChassis(parts, W, L, r, paint);
    // The toolbox fills the height left above the deck: H = 1.8 gives r = 0.36, deckY = 1.02 and
    // tb = 0.68. The 0.3 floor keeps a box when the deck alone reaches H.
    const float tb = std::max(H - deckY - 0.1f, 0.3f);
    for (float s : {-1.0f, 1.0f})
        parts.push_back(makePart("rail", paint, PartShape::Box, {s * (W * 0.5f - 0.03f), deckY + 0.175f, 0.0f},
                                 {0.06f, 0.35f, std::max(0.02f, L)}));
    parts.push_back(makePart("railFront", paint, PartShape::Box, {0.0f, deckY + 0.175f, L * 0.5f - 0.03f},
                             {std::max(0.02f, W), 0.35f, 0.06f}));
    parts.push_back(makePart("railBack", paint, PartShape::Box, {0.0f, deckY + 0.175f, 0.03f - L * 0.5f},
                             {std::max(0.02f, W), 0.35f, 0.06f}));
    const float z = L * 0.5f - 0.45f;
    appendEquipmentBox(parts, "toolbox", "metal", {0.0f, tb * 0.5f + deckY + 0.03f, z}, {W * 0.7f, tb, 0.8f});
    appendEquipmentBox(parts, "toolboxLid", paint, {0.0f, tb + deckY + 0.06f, z}, {W * 0.72f, 0.05f, 0.84f});
    appendEquipmentBox(parts, "workLight", "plastic", {0.0f, tb + deckY + 0.2f, z}, {0.3f, 0.12f, 0.1f});
}

// A tank lying along the trailer, with a pump cabinet at the back.
void appendFuelTrailer(std::vector<ScenePart>& parts, float W, float L, float H, float r, const char* paint) {
    const float deckY = addTrailerChassis(parts, W, L, r, paint);
    // The tank diameter is limited by both width and remaining height: W = 2.2 and H = 2.4 give
    // deckY = 1.26 and d = min(2.1, 1.09) = 1.09. The extra 0.03 in ty is half the deck thickness,
    // so the tank rests on the deck's top face.
    const float d = std::max(std::min(W - 0.1f, H - deckY - 0.05f), 0.5f);
    const float ty = d * 0.5f + deckY + 0.03f;
    const float back = 0.3f - L * 0.5f;
    // The 1.2 taken off the length, with the 0.2 shift forward, leaves room for the cabinet
    // behind. L can be as small as 0.6, making this length negative; the helper then raises it to
    // its floor.
    appendEquipmentCylinder(parts, "tank", paint, {0.0f, ty, 0.2f}, d, L - 1.2f, kAlongZ);
    appendEquipmentCylinder(parts, "tankCapFront", "metal", {0.0f, ty, (L - 1.2f) * 0.5f + 0.2f}, d * 0.9f, 0.05f,
                            kAlongZ);
    appendEquipmentCylinder(parts, "hatch", "metal", {0.0f, d + deckY + 0.08f, 0.2f}, 0.4f, 0.1f);
    appendEquipmentBox(parts, "cabinet", "metal", {0.0f, deckY + 0.4f, back}, {W * 0.8f, 0.7f, 0.5f});
    appendEquipmentCylinder(parts, "pump", "metal", {0.25f, deckY + 0.85f, back}, 0.22f, 0.25f);
    appendEquipmentCylinder(parts, "hoseReel", "rubber", {-0.25f, deckY + 0.85f, back}, 0.4f, 0.18f, kAlongX);
    // The "attach_" prefix is what isAttachmentName tests; it keeps the marker out of the LODs and
    // collision.
    appendEquipmentBox(parts, "attach_fillPoint", "marker", {0.0f, d + deckY + 0.15f, 0.2f}, kMarkerSize);
}

// A closed box body with a back door, a side door and a side window.
void appendToolTrailer(std::vector<ScenePart>& parts, float W, float L, float H, float r, const char* paint) {
    const float deckY = addTrailerChassis(parts, W, L, r, paint);
    const float bh = std::max(H - deckY - 0.05f, 0.8f);
    const float bodyY = bh * 0.5f + deckY + 0.03f;
    appendEquipmentBox(parts, "body", paint, {0.0f, bodyY, 0.0f}, {W - 0.04f, bh, L - 0.2f});
    appendEquipmentBox(parts, "roofPanel", "metal", {0.0f, bh + deckY + 0.07f, 0.0f}, {W, 0.06f, L - 0.1f});
    // The door is centred 0.02 behind the body's back face and is 0.05 thick, so it sinks in by
    // 0.005 and stands out by 0.045 instead of sharing a plane with the body.
    appendEquipmentBox(parts, "doorBack", "door", {0.0f, bodyY, -(L - 0.2f) * 0.5f - 0.02f},
                       {W * 0.8f, bh * 0.9f, 0.05f});
    appendEquipmentBox(parts, "doorSide", "door", {W * 0.5f - 0.01f, bodyY, 0.3f}, {0.05f, bh * 0.8f, 0.9f});
    appendEquipmentBox(parts, "windowSide", "glass", {0.01f - W * 0.5f, bh * 0.65f + deckY, 0.3f}, {0.05f, 0.4f, 0.8f});
}

} // namespace

// "empty" must count as a kind, or buildingParts would put up a building for it.
bool isEquipmentKind(const std::string& name) { return name == "empty" || findKind(name) != nullptr; }

std::vector<std::string> equipmentKindNames() {
    std::vector<std::string> names;
    names.reserve(kEquipmentKindCount);
    for (const EquipmentKind& k : equipmentKinds) names.emplace_back(k.name);
    return names;
}

// On an unknown name result is left untouched. "empty" succeeds with the default BuildingSpec
// sizes, as it has no row to copy from.
bool equipmentSpec(const std::string& name, BuildingSpec& result) {
    const EquipmentKind* kind = findKind(name);
    if (kind == nullptr && name != "empty") return false;
    BuildingSpec spec;
    spec.preset = name;
    if (kind != nullptr) {
        spec.width = kind->width;
        spec.length = kind->length;
        spec.height = kind->height;
    }
    spec.doors = 0;
    spec.windows = 0;
    spec.seed = 1;
    result = std::move(spec);
    return true;
}

std::vector<ScenePart> equipmentParts(const BuildingSpec& spec) {
    const float W = clampTo(spec.width, 0.3f, 12.0f);
    const float L = clampTo(spec.length, 0.6f, 20.0f);
    const float H = clampTo(spec.height, 0.4f, 12.0f);
    const char* paint = paintForSeed(spec.seed);
    // Wheel radius, used only by the trailers: H = 1.8 gives 0.36, while H = 4.5 would give 0.9
    // and is held at 0.7.
    const float r = clampTo(H * 0.2f, 0.25f, 0.7f);
    const PropSetup setup{W, L, H, paint, spec.seed};
    const std::string& k = spec.preset;

    // "empty" needs its do-nothing branch below to return an empty list; without it the name would
    // fall through to the final else, which also serves "workbench".
    std::vector<ScenePart> parts;
    if (k == "service-trailer")
        appendServiceTrailer(parts, W, L, H, r, paint);
    else if (k == "fuel-trailer")
        appendFuelTrailer(parts, W, L, H, r, paint);
    else if (k == "tool-trailer")
        appendToolTrailer(parts, W, L, H, r, paint);
    else if (k == "storage-tank")
        appendStorageTankParts(parts, setup);
    else if (k == "container")
        appendContainerParts(parts, setup);
    else if (k == "irrigation-pipe")
        appendIrrigationPipeParts(parts, setup);
    else if (k == "crate")
        appendCrateParts(parts, setup);
    else if (k == "barrel")
        appendBarrelParts(parts, setup);
    else if (k == "table")
        appendTableParts(parts, setup);
    else if (k == "chair")
        appendChairParts(parts, setup);
    else if (k == "shelf")
        appendShelfParts(parts, setup);
    else if (k == "fence-section")
        appendFenceSectionParts(parts, setup);
    else if (k == "lamp-post")
        appendLampPostParts(parts, setup);
    else if (k == "tree")
        appendTreeParts(parts, setup);
    else if (k == "rock")
        appendRockParts(parts, setup);
    else if (k == "bench")
        appendBenchParts(parts, setup);
    else if (k == "empty") {
    } else
        appendWorkbenchParts(parts, setup);
    return parts;
}

void appendEquipmentBox(std::vector<ScenePart>& parts, const char* name, const char* material, Vec3 position, Vec3 size,
                        Vec3 rotationDeg) {
    // With the constant as first argument, std::max returns the floor for a NaN size as well as
    // for zero or negative ones.
    const Vec3 floored{std::max(0.02f, size.x), std::max(0.02f, size.y), std::max(0.02f, size.z)};
    parts.push_back(makePart(name, material, PartShape::Box, position, floored, rotationDeg));
}

void appendEquipmentCylinder(std::vector<ScenePart>& parts, const char* name, const char* material, Vec3 position,
                             float diameter, float height, Vec3 rotationDeg) {
    const float d = std::max(0.04f, diameter);
    const float h = std::max(0.04f, height);
    parts.push_back(makePart(name, material, PartShape::Cylinder, position, {d, h, d}, rotationDeg));
}

// Appends the running gear and returns the height of the deck's centre, from which callers place
// their load; the deck's top face is 0.03 higher. Wheel centres sit at height r so the tyres touch
// the ground, and the 0.3 above the wheel tops leaves room for the fenders. For r = 0.36 the deck
// is at 1.02.
float addTrailerChassis(std::vector<ScenePart>& parts, float width, float length, float wheelRadius,
                        const char* bodyMaterial) {
    const float W = width, L = length, r = wheelRadius;
    const float deckY = 2.0f * r + 0.3f;
    const float wx = W * 0.5f + 0.02f;
    const float wz = -L * 0.12f;
    for (float s : {-1.0f, 1.0f}) {
        const float wheelD = std::max(0.04f, 2.0f * r);
        const float rimD = std::max(0.04f, r * 1.05f);
        parts.push_back(
            makePart("wheel", "rubber", PartShape::Cylinder, {s * wx, r, wz}, {wheelD, 0.28f, wheelD}, kAlongX));
        // Slightly wider than the wheel and shifted outward by 0.01, the rim shows 0.02 beyond the
        // tyre's outer face and ends level with its inner one.
        parts.push_back(
            makePart("rim", "metal", PartShape::Cylinder, {s * 0.01f + s * wx, r, wz}, {rimD, 0.3f, rimD}, kAlongX));
        parts.push_back(makePart("fender", bodyMaterial, PartShape::Box, {s * wx, 2.0f * r + 0.1f, wz},
                                 {0.34f, 0.05f, std::max(0.02f, 2.0f * r * 1.25f)}));
        parts.push_back(makePart("beam", "metal", PartShape::Box, {s * (W * 0.5f - 0.4f), deckY - 0.12f, 0.0f},
                                 {0.12f, 0.16f, std::max(0.02f, L)}));
    }
    const float front = L * 0.5f;
    appendEquipmentBox(parts, "axle", "metal", {0.0f, r, wz}, {W + 0.2f, 0.1f, 0.1f});
    appendEquipmentBox(parts, "deck", bodyMaterial, {0.0f, deckY, 0.0f}, {W, 0.06f, L});
    appendEquipmentBox(parts, "drawbar", "metal", {0.0f, deckY - 0.15f, front + 0.7f}, {0.12f, 0.12f, 1.4f});
    appendEquipmentCylinder(parts, "coupler", "metal", {0.0f, deckY - 0.15f, front + 1.35f}, 0.12f, 0.14f);
    // deckY - 0.3 equals the wheel diameter; the 0.05 lift puts the jack's lower end just inside
    // the foot plate, whose top is at 0.055.
    appendEquipmentCylinder(parts, "jack", "metal", {0.0f, (deckY - 0.3f) * 0.5f + 0.05f, front + 0.55f}, 0.07f,
                            deckY - 0.3f);
    appendEquipmentBox(parts, "jackFoot", "metal", {0.0f, 0.03f, front + 0.55f}, {0.22f, 0.05f, 0.22f});
    // Shares the coupler's centre, so the two must move together if the drawbar changes.
    appendEquipmentBox(parts, "attach_hitch", "marker", {0.0f, deckY - 0.15f, front + 1.35f}, kMarkerSize);
    appendEquipmentBox(parts, "attach_wheelLeft", "marker", {-wx, r, wz}, kMarkerSize);
    appendEquipmentBox(parts, "attach_wheelRight", "marker", {wx, r, wz}, kMarkerSize);
    return deckY;
}

} // namespace twk
