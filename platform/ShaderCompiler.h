#pragma once
// Run-time compilation of HLSL compute shaders to SPIR-V for Vulkan, through
// libshaderc (glslang's HLSL front end and the SPIRV-Tools optimiser).

#include <cstdint>
#include <string>
#include <vector>

namespace twk::platform {

// Compiles one HLSL compute shader (entry point `entry`) to SPIR-V for Vulkan
// 1.1 with performance optimisation; sourceName labels the messages. Returns
// true with the words in spirv, or false with "shaderc failed (status N): "
// and the compiler's messages in error (spirv then empty). The source is ours,
// not user input; the compiler itself copes with any text.
bool compileHlslCompute(const std::string& source, const std::string& sourceName, const std::string& entry,
                        std::vector<std::uint32_t>& spirv, std::string& error);

} // namespace twk::platform
