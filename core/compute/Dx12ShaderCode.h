#pragma once
// The dx12 backend's compute shaders as SPIR-V, compiled from the HLSL texts of
// core/compute/Dx12Shaders.h when the program is built.

#include <cstddef>
#include <cstdint>

namespace twk {

struct SpirvCode {
    const std::uint32_t* words;
    std::size_t count;
};

SpirvCode textureShaderSpirv();
SpirvCode normalShaderSpirv();

} // namespace twk
