#pragma once
// The built-in material palette: fifteen named rows plus "default", which
// answers every other name. Export materials and the desktop swatches take
// their values from it.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

struct PaletteMaterial {
    std::string name;
    float baseColor[4] = {0.0f, 0.0f, 0.0f, 1.0f}; // RGBA
    float metallic = 0.0f;
    float roughness = 1.0f;
    std::string texturePreset; // a texture preset name, or empty for none
    bool blend = false;
};

// ---- Palette ----

// The fifteen named rows in search order ("default" is not among them).
const std::vector<PaletteMaterial>& materialPalette();

// The first row named exactly `name` (case-sensitive: "Glass" is not
// "glass"), else the "default" row. Safe on any text.
const PaletteMaterial& findPaletteMaterial(std::string_view name);

// Inserts a mesh's material into the sorted set, "default" when it is empty.
void addMaterialName(std::set<std::string>& names, const std::string& material);

// The texture seed of a material: (FNV-1a 64 of the name & 0xFFFF) + 1, so the
// same name always gets the same seed in 1..65536.
std::uint32_t materialTextureSeed(std::string_view name);

} // namespace twk
