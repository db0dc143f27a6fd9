/*
 * Compiles small HLSL compute shaders and checks both outcomes: SPIR-V words on success, a status
 * with the compiler's messages on failure.
 */
#include "platform/ShaderCompiler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ShaderCompiler, HlslComputeBecomesSpirv) {
    const std::string source = R"(
[[vk::binding(0, 0)]] RWByteAddressBuffer outBuf : register(u0);
[numthreads(16, 16, 1)]
void main(uint3 id : SV_DispatchThreadID) { outBuf.Store(id.x * 4u, id.y); }
)";
    std::vector<std::uint32_t> spirv;
    std::string error;
    ASSERT_TRUE(twk::platform::compileHlslCompute(source, "twk", "main", spirv, error)) << error;
    // A SPIR-V header is five words, so more than five means that instructions follow it.
    ASSERT_GT(spirv.size(), 5u);
    EXPECT_EQ(spirv[0], 0x07230203u); // SPIR-V magic number
}

TEST(ShaderCompiler, FailureGivesStatusAndMessages) {
    // Filled beforehand, so that the empty result below proves a failed compilation clears old
    // output.
    std::vector<std::uint32_t> spirv = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(twk::platform::compileHlslCompute("[numthreads(1,1,1)] void main() { undefinedThing = 1; }", "twk",
                                                   "main", spirv, error));
    EXPECT_EQ(error.rfind("shaderc failed (status 2): ", 0), 0u) << error;
    // The name passed in comes back as the file name in the message.
    EXPECT_NE(error.find("twk:1: error: 'undefinedThing'"), std::string::npos) << error; // the messages follow
    EXPECT_TRUE(spirv.empty());
}

} // namespace
