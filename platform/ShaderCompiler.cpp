/*
 * Turns HLSL text into SPIR-V words in one synchronous shaderc call. Each call makes its own
 * compiler and options, held by unique_ptr aliases whose deleters release them on every return
 * path. All failures pass through one text helper, so the message has the same shape whichever
 * step failed.
 */
#include "platform/ShaderCompiler.h"

#include <shaderc/shaderc.h>

#include <cstring>
#include <memory>

namespace twk::platform {

namespace {

struct CompilerDeleter {
    void operator()(shaderc_compiler_t c) const { shaderc_compiler_release(c); }
};
struct OptionsDeleter {
    void operator()(shaderc_compile_options_t o) const { shaderc_compile_options_release(o); }
};
struct ResultDeleter {
    void operator()(shaderc_compilation_result_t r) const { shaderc_result_release(r); }
};

using Compiler = std::unique_ptr<std::remove_pointer_t<shaderc_compiler_t>, CompilerDeleter>;
using Options = std::unique_ptr<std::remove_pointer_t<shaderc_compile_options_t>, OptionsDeleter>;
using Result = std::unique_ptr<std::remove_pointer_t<shaderc_compilation_result_t>, ResultDeleter>;

// `messages` may be null or empty; the text then stops after the status, as in "shaderc failed
// (status 2)", with no colon.
std::string statusText(int status, const char* messages) {
    std::string text = "shaderc failed (status " + std::to_string(status) + ")";
    if (messages && *messages) {
        text += ": ";
        text += messages;
    }
    return text;
}

} // namespace

bool compileHlslCompute(const std::string& source, const std::string& sourceName, const std::string& entry,
                        std::vector<std::uint32_t>& spirv, std::string& error) {
    // Cleared before anything can fail, so no failure return leaves the words of an earlier call
    // behind.
    spirv.clear();
    Compiler compiler(shaderc_compiler_initialize());
    Options options(shaderc_compile_options_initialize());
    if (!compiler || !options) {
        error = statusText(shaderc_compilation_status_internal_error, "compiler could not start");
        return false;
    }
    shaderc_compile_options_set_source_language(options.get(), shaderc_source_language_hlsl);
    shaderc_compile_options_set_optimization_level(options.get(), shaderc_optimization_level_performance);
    shaderc_compile_options_set_target_env(options.get(), shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_1);
    Result result(shaderc_compile_into_spv(compiler.get(), source.data(), source.size(), shaderc_compute_shader,
                                           sourceName.c_str(), entry.c_str(), options.get()));
    // A null result has no status or message to read, so it is reported under the internal-error
    // status.
    if (!result) {
        error = statusText(shaderc_compilation_status_internal_error, "no result");
        return false;
    }
    const shaderc_compilation_status status = shaderc_result_get_compilation_status(result.get());
    if (status != shaderc_compilation_status_success) {
        error = statusText(static_cast<int>(status), shaderc_result_get_error_message(result.get()));
        return false;
    }
    const std::size_t bytes = shaderc_result_get_length(result.get());
    // The length is in bytes, the output in 32-bit words: 1024 bytes give 256 words. The copy
    // below uses the rounded-down size, so it cannot write past the vector, and it is needed
    // because the result frees its bytes at return.
    spirv.resize(bytes / sizeof(std::uint32_t));
    std::memcpy(spirv.data(), shaderc_result_get_bytes(result.get()), spirv.size() * sizeof(std::uint32_t));
    return true;
}

} // namespace twk::platform
