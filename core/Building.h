#pragma once
// Generation requests and named part lists: the building spec, the part
// record, the seven building presets and the building generator.

#include "core/Mesh.h"

#include <cstdint>
#include <string>
#include <vector>

namespace twk {

// What to generate: a building preset, an equipment or prop kind, or "empty",
// plus a few numbers. Default-constructed it is the default building.
struct BuildingSpec {
    std::string preset = "modern-barn";
    float width = 30.0f;  // metres along X
    float length = 50.0f; // metres along Z
    float height = 12.0f; // metres along Y (eave height of a building)
    float roofPitchDeg = 20.0f;
    float wallThickness = 0.3f;
    float foundationHeight = 0.4f;
    std::int32_t doors = 2;
    std::int32_t windows = 6;
    std::uint32_t seed = 1; // seed of the window jitter generator
};

// Shape of a part. Any value outside the list is built as a box.
enum class PartShape : std::int32_t {
    Box = 0,
    GableRoof = 1,
    Cylinder = 2,
    Sphere = 3,
    Cone = 4,
};

// One named part of a generated asset. position is the centre of the part (of the
// eave rectangle for a gable roof). size: box full extents; gable roof width (x),
// ridge height (y), length (z); cylinder and cone diameter (x) and height (y);
// sphere diameters. Rotation in degrees about position, X then Y then Z.
struct ScenePart {
    std::string name;
    std::string material;
    PartShape shape = PartShape::Box;
    Vec3 position;
    Vec3 size;
    float overhang = 0.0f;
    Vec3 rotationDeg;
};

// ---- Presets and specs ----------------------------------------------

// The seven building preset names, "modern-barn" first.
std::vector<std::string> buildingPresetNames();

// The spec for a preset name (case-sensitive). Known name: ok = true and
// the preset's numbers; an equipment kind or "empty" gives equipmentSpec's answer.
// Unknown name: ok = false and the default numbers carrying that name
// (buildingParts still builds it as a building). Safe on any text.
BuildingSpec buildingSpecForPreset(const std::string& name, bool& ok);

// ---- Part lists --------------------------------------------------------------

// The ordered part list of a spec. An equipment kind or "empty" gives
// equipmentParts; any other preset a building: foundation, four walls, roof, doors
// in the front wall, windows alternating on the side walls. Sizes are clamped and
// door and window counts capped at 1024 each, so any spec (also one read
// from a file) gives a bounded list. Never fails; deterministic for a seed.
std::vector<ScenePart> buildingParts(const BuildingSpec& spec);

// True when name is at least 7 characters and begins with "attach_".
bool isAttachmentName(const std::string& name);

// The fourteen part material names, "concrete" first.
std::vector<std::string> partMaterialNames();

// A part with overhang 0; name, material and sizes are taken as they are.
ScenePart makePart(const char* name, const char* material, PartShape shape, Vec3 position, Vec3 size,
                   Vec3 rotationDeg = {});

// Appends an unrotated box part with overhang 0; the size is taken as it is.
void appendBoxPart(std::vector<ScenePart>& parts, const char* name, const char* material, Vec3 position, Vec3 size);

// ---- Part templates for the scene editor -------------------------------------
// Each returns an unrotated part with overhang 0 at position.

ScenePart newBoxPart(Vec3 position);      // "box", "metal", 2 x 2 x 2
ScenePart newCylinderPart(Vec3 position); // "cylinder", "metal", 2 x 3 x 2
ScenePart newDoorPart(Vec3 position);     // "door", "door", 3 x 3.2 x 0.08
ScenePart newWindowPart(Vec3 position);   // "window", "glass", 0.08 x 1.5 x 2

} // namespace twk
