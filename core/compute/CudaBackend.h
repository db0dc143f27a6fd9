#pragma once
// The "cuda" compute backend: texture rows and normal maps as CUDA kernels on
// device 0, built when the CUDA toolkit is present (otherwise every call says
// "CUDA support not built"). It keeps no state and takes no lock; device
// memory is counted against the VRAM budget and freed before each call returns.

#include "core/Mesh.h"
#include "core/Texture.h"

#include <cstdint>
#include <string>

namespace twk {

// Registers the backend as "cuda" (device 0's name and memory, "NVIDIA") and
// returns true; false with the runtime's reason ("no CUDA device" with a
// driver but no device) and no record.
bool initCudaBackend(std::string& error);

// True when this build contains the CUDA kernels.
bool cudaBackendBuilt();

// The registry's texture-rows hook: rows y0..y1-1 in one allocation and one
// launch, copied to byte y0 * resolution * 4. "invalid texture params" unless
// params are valid, the image is resolution x resolution x 4 and 0 <= y0, y1
// <= resolution; y0 >= y1 is true at once. Runtime failures read "cudaMalloc: ",
// "kernel launch: " or "cudaMemcpy: " and the runtime's text.
bool cudaTextureRows(const TextureParams& params, Image& image, std::int32_t y0, std::int32_t y1, std::string& error);

// The registry's normal-map hook. "empty image" for no pixels, "invalid image"
// unless width and height are positive and there are exactly w*h*4 bytes; out
// is only changed on success.
bool cudaNormalMap(const Image& source, float strength, Image& out, std::string& error);

} // namespace twk
