#pragma once
// The HLSL texts of the dx12 backend's two compute shaders, compiled to SPIR-V
// when the program is built (core/compute/Dx12ShaderCode.h). They reproduce the
// CPU texture and normal-map formulas (core/Texture.h) in the same order of
// operations except where the comments say otherwise.

namespace twk {

// Texture rows. Push constants, 13 words: lo0 lo1 lo2 hi0 hi1 hi2 (float),
// base octaves wood n (int), seed (uint), y0 rows (int). Storage buffer at set
// 0, binding 0: one RGBA word per pixel of the band, red in the low byte.
const char* textureShaderHlsl();

// Normal map. Push constants, 3 words: w h (int), strength (float). Set 0:
// binding 0 the source pixels, binding 1 the output; one RGBA word per pixel.
const char* normalShaderHlsl();

} // namespace twk
