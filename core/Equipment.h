#pragma once
// Farm equipment and props: the kind table, kind specs, the part list
// dispatch with its shared set-up, and the trailers with their common chassis.

#include "core/Building.h"
#include "core/Mesh.h"

#include <cstddef>
#include <string>
#include <vector>

namespace twk {

// One equipment or prop kind and its default dimensions in metres.
struct EquipmentKind {
    const char* name;
    float width;
    float length;
    float height;
};

// The seventeen kinds, in the order the generator panel lists them.
constexpr std::size_t kEquipmentKindCount = 17;
extern const EquipmentKind equipmentKinds[kEquipmentKindCount];

// ---- Kinds and specs ------------------------------------------------

// True for "empty" and for a kind name of the table (exact, case-sensitive).
bool isEquipmentKind(const std::string& name);

// The seventeen kind names in table order ("empty" is not listed).
std::vector<std::string> equipmentKindNames();

// For "empty" or a kind name: result becomes the default spec carrying
// that name, the kind's dimensions ("empty" keeps the default ones), no doors or
// windows and seed 1; returns true. Any other name: returns false and leaves
// result untouched. Safe on any text.
bool equipmentSpec(const std::string& name, BuildingSpec& result);

// ---- Part lists --------------------------------------------------------------

// The ordered part list of an equipment spec. Only preset, width,
// length, height and seed are used; the dimensions are clamped, so any numbers
// (NaN included) give a bounded list. "empty" gives no parts; a name that is no
// kind is built as a workbench. Never fails; deterministic for a spec.
std::vector<ScenePart> equipmentParts(const BuildingSpec& spec);

// Appends a box part with overhang 0 and the given rotation, every size
// component raised to at least 0.02.
void appendEquipmentBox(std::vector<ScenePart>& parts, const char* name, const char* material, Vec3 position, Vec3 size,
                        Vec3 rotationDeg = {});

// Appends a cylinder part with overhang 0 and size (d, h, d), d and h each
// raised to at least 0.04. Upright unless rotated: (90,0,0) lays it along Z,
// (0,0,90) along X.
void appendEquipmentCylinder(std::vector<ScenePart>& parts, const char* name, const char* material, Vec3 position,
                             float diameter, float height, Vec3 rotationDeg = {});

// Appends a trailer's running gear (wheels, rims, fenders, beams, axle, deck,
// drawbar, coupler, jack and the hitch and wheel markers) for a trailer of that
// width and length with wheels of radius wheelRadius. Returns deckY, the centre
// height of the 0.06 m deck plate (2 x wheelRadius + 0.3).
float addTrailerChassis(std::vector<ScenePart>& parts, float width, float length, float wheelRadius,
                        const char* bodyMaterial);

} // namespace twk
