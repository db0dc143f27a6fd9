#pragma once
// Converting model files that the system cannot read or write itself (FBX, .blend)
// by running an installed Blender in the background with the bundled script
// builtin/twk_blender_convert.py of the helper-scripts folder.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/WorkerProcess.h"

namespace twk {

struct BlenderConvertResult {
    bool ok = false;              // the run succeeded and Blender wrote the output
    std::string message;          // why it failed; empty on success
    std::string tool = "blender"; // also on failure
};

// Converts `input` into `output` (kinds chosen by the script from the extensions),
// blocking for the whole run: Blender (found by findBlender) runs the bundled script
// in its own process group with an argument vector, killed on time-out (clamped to
// 5..3600 s) or when `cancel` (may be null) turns true. `extraArgs` go to the script
// after the output path. The output's folder is created first. ok only when the run
// succeeded and the output is new or changed since before the run; an old file that
// Blender left alone gives "Blender finished but wrote no output" and stays.
BlenderConvertResult convertWithBlender(const std::filesystem::path& input, const std::filesystem::path& output,
                                        std::int32_t timeoutSeconds, const std::atomic<bool>* cancel,
                                        const std::vector<std::string>& extraArgs);

// ---- Seams ------------------------------------------------------------------
// The conversion with the found Blender and scripts folder made explicit, for tests.
namespace detail {

// The runner request for one conversion with `script` (the full script path).
WorkerRequest blenderConvertRequest(const std::string& blender, const std::string& script,
                                    const std::filesystem::path& input, const std::filesystem::path& output,
                                    std::int32_t timeoutSeconds, const std::atomic<bool>* cancel,
                                    const std::vector<std::string>& extraArgs);

// convertWithBlender with `blender` and `scriptsDir` in place of the searches (empty
// means not found).
BlenderConvertResult convertWithBlenderUsing(const std::string& blender, const std::string& scriptsDir,
                                             const std::filesystem::path& input, const std::filesystem::path& output,
                                             std::int32_t timeoutSeconds, const std::atomic<bool>* cancel,
                                             const std::vector<std::string>& extraArgs);

} // namespace detail
} // namespace twk
