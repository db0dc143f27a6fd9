#pragma once
// The target engines' export conventions as data: five rows, always in the
// order generic, unity, unreal, godot, fs25, built once and never changed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

struct EngineProfile {
    std::string id;                   // lower-case key requests use
    std::string name;                 // display name
    std::vector<std::string> formats; // "glb", "gltf", "obj", "fbx", in offer order
    std::string defaultFormat;        // always an entry of formats
    std::string upAxis;               // "Y" or "Z"
    std::string handedness;           // "right" or "left"
    std::string unit;
    std::string scale; // notes for people ...
    std::string collision;
    std::string lods;
    std::string materials;
    std::vector<std::string> needs;  // may be empty
    std::vector<std::string> checks; // ... not read by the export
    std::string importNotes;
    bool singleVisualNode = false; // all visual parts as one node, one mesh per material
    std::int32_t lodStyle = 0;     // 0 no LODs, 1 LOD children of the root (+ <name>_LOD0), 2 top-level LODs
};

// ---- Table ----

// The five profiles. The same object on every call, alive until the program
// ends; the first call builds it (thread-safe), later calls only read.
const std::vector<EngineProfile>& engineProfiles();

// Builds the five rows in table order; called once by engineProfiles.
std::vector<EngineProfile> buildEngineProfiles();

// The first profile whose id equals `id` byte for byte ("Unity" matches
// nothing), or null. Safe on any text.
const EngineProfile* findEngineProfile(std::string_view id);

} // namespace twk
