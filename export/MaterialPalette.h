#pragma once
// The built-in material palette: the colours and surface values that exported materials take
// from their names, and the texture preset each textured material is generated from.

#include <string>
#include <string_view>
#include <vector>

namespace twk {

// One row of the palette. Values are the floats nearest to the table's decimals.
struct PaletteMaterial {
    std::string name;
    float baseColor[4] = {0.7f, 0.7f, 0.7f, 1.0f}; // RGBA, 0 to 1
    float metallic = 0.0f;
    float roughness = 0.9f;
    std::string texturePreset; // a texture material preset, or empty for an untextured material
    bool blend = false;        // alpha blending
};

// ---- Lookup -----------------------------------------------------------------------------------

// The fifteen named rows in search order (concrete, wall, roofing, door, glass, metal, wood,
// collision, rubber, plastic, paint, paint_red, paint_green, paint_blue, marker). Constant data,
// built once; safe from any thread.
const std::vector<PaletteMaterial>& paletteMaterials();

// The first row named exactly `name` (byte for byte, case-sensitive), else the "default" row
// (0.7, 0.7, 0.7, 1; metallic 0; roughness 0.9; no texture; no blend).
const PaletteMaterial& findPaletteMaterial(std::string_view name);

} // namespace twk
