#pragma once
// Procedural material textures rendered on the CPU: seven tileable presets made
// of fractal value noise (wood draws rings), and normal maps from luminance.
// This is the reference every GPU backend reproduces formula for formula.

#include "core/Mesh.h"

#include <cstdint>
#include <string>
#include <vector>

namespace twk {

namespace noise {

// What a material preset resolves to. GPU shaders and kernels receive these
// nine 32-bit words unchanged, so the layout must not change.
struct Palette {
    float lo[3] = {0.0f, 0.0f, 0.0f}; // colour at noise value 0
    float hi[3] = {0.0f, 0.0f, 0.0f}; // colour at noise value 1
    std::int32_t base = 0;            // first octave's period, in lattice cells across the image
    std::int32_t octaves = 0;
    std::int32_t wood = 0; // non-zero draws rings
};
static_assert(sizeof(Palette) == 36, "Palette is passed word for word to GPU code");

// The lattice hash of (x, y) with octave seed s, before masking to 24 bits.
std::uint32_t latticeHash(std::int32_t x, std::int32_t y, std::uint32_t s);

// The lattice value of (x, y) with octave seed s, in 0..1.
float latticeValue(std::int32_t x, std::int32_t y, std::uint32_t s);

} // namespace noise

// A texture request. Valid when resolution is 4..16384 and preset names a preset.
struct TextureParams {
    std::string preset = "concrete";
    std::int32_t resolution = 1024;
    std::uint32_t seed = 1;

    // True when the request is valid; fills palette as a by-product (left alone
    // when the preset is unknown). Every backend validates through this call.
    bool isValid(noise::Palette& palette) const;
};

// ---- Presets ----

// Fills palette for an exact, case-sensitive preset name and returns true;
// false for any other name (palette untouched).
bool paletteForPreset(const std::string& name, noise::Palette& palette);

// The seven preset names: concrete, asphalt, wood, rust, metal, dirt, gravel.
std::vector<std::string> texturePresetNames();

// ---- Rendering ----

// Fractal value noise in 0..1 at (u, v) (0..1 across the image), tileable at
// every octave. octaves must be at least 1 and period at least 1.
float fbmValueNoise(float u, float v, std::int32_t period, std::int32_t octaves, std::uint32_t seed);

// Renders rows y0..y1-1 into image and touches no other byte. Writes nothing
// unless params are valid, the image is resolution x resolution with exactly
// w*h*4 bytes and 0 <= y0 < y1 <= resolution. Disjoint row ranges of one image
// may be rendered from several threads at once.
void textureRowsCpu(const TextureParams& params, Image& image, std::int32_t y0, std::int32_t y1);

// Sizes image to resolution x resolution (filled with 255 first), renders every
// row and returns true. Invalid params: false, image untouched.
bool renderTextureCpu(const TextureParams& params, Image& image);

// The Sobel normal map of the input's luminance, neighbours wrapping at every
// edge; alpha 255. Safe on any input: when width or height is not positive or
// the pixel count differs from w*h*4, returns an image of the input's size
// holding as many bytes of 255 as the input has, reading no pixel.
Image normalMapFromHeight(const Image& height, float strength);

} // namespace twk
