#include "core/Building.h"

#include "core/Equipment.h"
#include "core/VecMath.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace twk {
namespace {

struct BuildingPreset {
    const char* name;
    float width, length, height, roofPitchDeg;
    std::int32_t doors, windows;
};

constexpr BuildingPreset kPresets[] = {
    {"modern-barn", 30.0f, 50.0f, 12.0f, 20.0f, 2, 6}, {"garage", 8.0f, 10.0f, 4.0f, 15.0f, 1, 2},
    {"warehouse", 40.0f, 80.0f, 10.0f, 8.0f, 4, 8},    {"workshop", 15.0f, 25.0f, 6.0f, 18.0f, 2, 4},
    {"farmhouse", 12.0f, 16.0f, 6.0f, 35.0f, 1, 8},    {"shed", 5.0f, 8.0f, 3.0f, 20.0f, 1, 1},
    {"greenhouse", 10.0f, 30.0f, 4.0f, 30.0f, 1, 12},
};

// Door and window counts come from project files as any 32-bit value; beyond this
// the part list would exhaust memory. The desktop sliders stop well below it.
constexpr std::int32_t kMaxOpenings = 1024;

// The building preset of that name, or the default spec carrying the
// name with ok = false.
BuildingSpec buildingPresetSpec(const std::string& name, bool& ok) {
    BuildingSpec spec;
    spec.preset = name;
    ok = false;
    for (const BuildingPreset& p : kPresets) {
        if (name == p.name) {
            spec.width = p.width;
            spec.length = p.length;
            spec.height = p.height;
            spec.roofPitchDeg = p.roofPitchDeg;
            spec.doors = p.doors;
            spec.windows = p.windows;
            ok = true;
            break;
        }
    }
    return spec;
}

// The part list of a building, whatever its preset name says.
std::vector<ScenePart> buildingPartList(const BuildingSpec& spec) {
    const float W = std::max(1.0f, spec.width);
    const float L = std::max(1.0f, spec.length);
    const float H = std::max(1.0f, spec.height);
    const float t = clampTo(spec.wallThickness, 0.05f, std::min(W, L) * 0.25f);
    const float f = clampTo(spec.foundationHeight, 0.0f, H * 0.25f);
    const float wallH = H - f;
    const std::int32_t n = std::min(std::max(spec.doors, 0), kMaxOpenings);
    const std::int32_t m = std::min(std::max(spec.windows, 0), kMaxOpenings);

    std::mt19937 rng(spec.seed);

    std::vector<ScenePart> parts;
    parts.reserve(6 + std::size_t(n) + std::size_t(m));
    parts.push_back(
        makePart("foundation", "concrete", PartShape::Box, {0.0f, f * 0.5f, 0.0f}, {W + 0.4f, f, L + 0.4f}));
    parts.push_back(
        makePart("wall_front", "wall", PartShape::Box, {0.0f, wallH * 0.5f + f, L * 0.5f - t * 0.5f}, {W, wallH, t}));
    parts.push_back(
        makePart("wall_back", "wall", PartShape::Box, {0.0f, wallH * 0.5f + f, t * 0.5f - L * 0.5f}, {W, wallH, t}));
    parts.push_back(makePart("wall_left", "wall", PartShape::Box, {t * 0.5f - W * 0.5f, wallH * 0.5f + f, 0.0f},
                             {t, wallH, L - 2.0f * t}));
    parts.push_back(makePart("wall_right", "wall", PartShape::Box, {W * 0.5f - t * 0.5f, wallH * 0.5f + f, 0.0f},
                             {t, wallH, L - 2.0f * t}));
    // The pitch is not clamped: 0 gives a flat roof, 90 and beyond a degenerate one.
    const float ridge = std::tan(spec.roofPitchDeg * 3.1415927f / 180.0f) * W * 0.5f;
    ScenePart roof = makePart("roof", "roofing", PartShape::GableRoof, {0.0f, H, 0.0f}, {W, ridge, L});
    roof.overhang = 0.5f;
    parts.push_back(roof);

    // Doors share the front wall (+Z), each centred in its own slot of width W/n.
    const float doorW = std::min(W / float(std::max(n, 1)) * 0.6f, 4.0f);
    const float doorH = std::min(wallH * 0.8f, 4.0f);
    for (std::int32_t i = 0; i < n; ++i) {
        const float x = ((float(i) + 0.5f) / float(n)) * W - W * 0.5f;
        parts.push_back(
            makePart("door", "door", PartShape::Box, {x, doorH * 0.5f + f, L * 0.5f + 0.02f}, {doorW, doorH, 0.08f}));
    }

    // Windows 2k (left wall) and 2k+1 (right wall) face each other at one z; each
    // draws one generator output for a small height jitter.
    const float perSide = std::max(std::ceil(float(m) * 0.5f), 1.0f);
    const float winH = std::min(wallH * 0.3f, 1.5f);
    const float winW = std::min(L / 6.0f, 2.0f);
    const float y0 = wallH * 0.6f + f;
    const float xOut = W * 0.5f + 0.02f;
    for (std::int32_t i = 0; i < m; ++i) {
        const float z = (float(i / 2) + 0.5f) / perSide * L - L * 0.5f;
        const std::uint32_t r = std::uint32_t(rng());
        const float y = float(r >> 8) * 0x1p-24f * 0.1f - 0.05f + y0;
        const float x = (i % 2 == 0) ? -xOut : xOut;
        parts.push_back(makePart("window", "glass", PartShape::Box, {x, y, z}, {0.08f, winH, winW}));
    }
    return parts;
}

} // namespace

std::vector<std::string> buildingPresetNames() {
    std::vector<std::string> names;
    for (const BuildingPreset& p : kPresets) names.emplace_back(p.name);
    return names;
}

BuildingSpec buildingSpecForPreset(const std::string& name, bool& ok) {
    if (isEquipmentKind(name)) {
        BuildingSpec spec;
        ok = equipmentSpec(name, spec);
        return spec;
    }
    return buildingPresetSpec(name, ok);
}

std::vector<ScenePart> buildingParts(const BuildingSpec& spec) {
    if (isEquipmentKind(spec.preset)) return equipmentParts(spec);
    // Every other name is built as a building from its numbers.
    return buildingPartList(spec);
}

bool isAttachmentName(const std::string& name) { return name.size() >= 7 && name.compare(0, 7, "attach_") == 0; }

std::vector<std::string> partMaterialNames() {
    return {"concrete", "wall",    "roofing", "door",      "glass",       "metal",      "wood",
            "rubber",   "plastic", "paint",   "paint_red", "paint_green", "paint_blue", "marker"};
}

void appendBoxPart(std::vector<ScenePart>& parts, const char* name, const char* material, Vec3 position, Vec3 size) {
    parts.push_back(makePart(name, material, PartShape::Box, position, size));
}

ScenePart newBoxPart(Vec3 position) { return makePart("box", "metal", PartShape::Box, position, {2.0f, 2.0f, 2.0f}); }

ScenePart newCylinderPart(Vec3 position) {
    return makePart("cylinder", "metal", PartShape::Cylinder, position, {2.0f, 3.0f, 2.0f});
}

ScenePart newDoorPart(Vec3 position) { return makePart("door", "door", PartShape::Box, position, {3.0f, 3.2f, 0.08f}); }

ScenePart newWindowPart(Vec3 position) {
    return makePart("window", "glass", PartShape::Box, position, {0.08f, 1.5f, 2.0f});
}

ScenePart makePart(const char* name, const char* material, PartShape shape, Vec3 position, Vec3 size,
                   Vec3 rotationDeg) {
    ScenePart p;
    p.name = name;
    p.material = material;
    p.shape = shape;
    p.position = position;
    p.size = size;
    p.rotationDeg = rotationDeg;
    return p;
}

} // namespace twk
