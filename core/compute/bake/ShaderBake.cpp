// Build step: compiles the dx12 backend's HLSL compute shaders to SPIR-V and
// writes them as a C++ source of word arrays, so that starting the backend only
// hands finished code to the driver. Compiling both shaders costs about 90 ms,
// which every command would otherwise pay at start-up.
//
//   twk_shader_bake OUT.cpp

#include "core/compute/Dx12Shaders.h"
#include "platform/ShaderCompiler.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool compileComputeShader(const char* hlsl, std::vector<std::uint32_t>& spirv, std::string& error) {
    return twk::platform::compileHlslCompute(hlsl, "twk", "main", spirv, error);
}

void writeArray(std::ofstream& out, const char* function, const std::vector<std::uint32_t>& words) {
    out << "SpirvCode " << function << "() {\n    static const std::uint32_t words[] = {";
    char hex[16];
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::snprintf(hex, sizeof hex, "0x%08x,", static_cast<unsigned>(words[i]));
        out << (i % 8 == 0 ? "\n        " : " ") << hex;
    }
    out << "\n    };\n    return {words, sizeof words / sizeof words[0]};\n}\n\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: twk_shader_bake OUT.cpp\n");
        return 2;
    }
    std::vector<std::uint32_t> texture;
    std::vector<std::uint32_t> normal;
    std::string error;
    if (!compileComputeShader(twk::textureShaderHlsl(), texture, error) ||
        !compileComputeShader(twk::normalShaderHlsl(), normal, error)) {
        std::fprintf(stderr, "twk_shader_bake: %s\n", error.c_str());
        return 1;
    }
    const std::string path = argv[1];
    const std::string partial = path + ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << "// Written by twk_shader_bake from core/compute/Dx12Shaders.cpp; do not edit.\n"
               "#include \"core/compute/Dx12ShaderCode.h\"\n\nnamespace twk {\n\n";
        writeArray(out, "textureShaderSpirv", texture);
        writeArray(out, "normalShaderSpirv", normal);
        out << "} // namespace twk\n";
        if (!out.flush()) {
            std::fprintf(stderr, "twk_shader_bake: cannot write %s\n", partial.c_str());
            return 1;
        }
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "twk_shader_bake: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
