/*
 * Runs Blender as a child process to turn one model file into another, and judges success from
 * both the process result and the output file. The public entry point looks up the Blender program
 * and the scripts folder, then passes them to a worker function that checks them, notes the
 * output's identity, runs the request and compares the identity afterwards. Failures come back as
 * a message in the result.
 */
#include "io/BlenderConvert.h"

#include <algorithm>
#include <system_error>

#include "core/ToolDiscovery.h"
#include "platform/FileIdentity.h"

namespace twk {

namespace fs = std::filesystem;

namespace detail {

WorkerRequest blenderConvertRequest(const std::string& blender, const std::string& script, const fs::path& input,
                                    const fs::path& output, std::int32_t timeoutSeconds,
                                    const std::atomic<bool>* cancel, const std::vector<std::string>& extraArgs) {
    WorkerRequest request;
    request.exe = blender;
    // Order matters: Blender handles its arguments from left to right, so the exit code for Python
    // errors is set before the script runs. Blender ignores what follows "--", which leaves the
    // paths and extraArgs to the script.
    request.args = {"--background",
                    "--factory-startup",
                    "--disable-autoexec",
                    "--python-exit-code",
                    "3",
                    "--python",
                    script,
                    "--",
                    "--in",
                    input.string(),
                    "--out",
                    output.string()};
    request.args.insert(request.args.end(), extraArgs.begin(), extraArgs.end());
    // Clamping comes before the multiplication, so the product is at most 3,600,000 and fits 32
    // bits; 0 or a negative time-out becomes 5000 ms.
    request.timeoutMs = std::clamp<std::int32_t>(timeoutSeconds, 5, 3600) * 1000;
    request.cancel = cancel;
    return request;
}

BlenderConvertResult convertWithBlenderUsing(const std::string& blender, const std::string& scriptsDir,
                                             const fs::path& input, const fs::path& output, std::int32_t timeoutSeconds,
                                             const std::atomic<bool>* cancel,
                                             const std::vector<std::string>& extraArgs) {
    BlenderConvertResult result;
    if (blender.empty()) {
        result.message = "Blender not found (install it or set TWK_BLENDER); it is needed for .fbx and .blend";
        return result;
    }
    std::error_code ec;
    const fs::path script = fs::path(scriptsDir) / "builtin" / "twk_blender_convert.py";
    // An empty scriptsDir is refused first, since the joined path would otherwise be relative to
    // the current folder.
    if (scriptsDir.empty() || !fs::exists(fs::symlink_status(script, ec))) {
        result.message = "bundled Blender conversion script not found";
        return result;
    }
    if (output.has_parent_path()) fs::create_directories(output.parent_path(), ec); // Blender reports it if needed

    // A file left from an earlier run must not pass for this run's output.
    const platform::FileIdentity before = platform::fileIdentity(output);
    const WorkerResult run = runWorkerProcess(
        blenderConvertRequest(blender, script.string(), input, output, timeoutSeconds, cancel, extraArgs));
    if (!run.ok) {
        result.message = run.error.empty() ? "Blender conversion failed" : run.error;
        return result;
    }
    if (!platform::writtenSince(before, output)) {
        result.message = "Blender finished but wrote no output";
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace detail

BlenderConvertResult convertWithBlender(const fs::path& input, const fs::path& output, std::int32_t timeoutSeconds,
                                        const std::atomic<bool>* cancel, const std::vector<std::string>& extraArgs) {
    const std::string blender = findBlender();
    // Without Blender the scripts folder is not searched for; the empty program name is tested
    // first and decides the message.
    if (blender.empty())
        return detail::convertWithBlenderUsing("", "", input, output, timeoutSeconds, cancel, extraArgs);
    return detail::convertWithBlenderUsing(blender, findBundledScriptsDir(), input, output, timeoutSeconds, cancel,
                                           extraArgs);
}

} // namespace twk
