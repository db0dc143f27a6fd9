/*
 * Runs Blender in the background with a bundled script to turn an input model into a .i3d, and
 * decides whether the run really produced it. Cheap checks of paths and existing files come first,
 * then the search for add-on, Blender and script, and last the run itself. File identities taken
 * before the run are compared afterwards, since an exit without error does not prove that the
 * output is new.
 */
#include "export/I3dBuild.h"

#include "core/TextUtil.h"
#include "core/ToolDiscovery.h"
#include "core/WorkerProcess.h"
#include "export/Fs25Environment.h"
#include "export/OutputFiles.h"
#include "io/BlenderConvert.h"
#include "io/SafePath.h"
#include "platform/FileIdentity.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace twk {
namespace fs = std::filesystem;
namespace {

// The extension of the last path element, by the rules of both separators.
bool endsInI3d(const std::string& path) {
    // Split by hand because std::filesystem treats a backslash as a separator only on Windows. A
    // name that is just ".i3d" has no extension and is refused, while "barn.I3D" passes.
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return toLower(fs::path(name).extension().string()) == ".i3d";
}

} // namespace

namespace detail {

bool buildI3dWithBlenderUsing(const std::string& inputPath, const std::string& outputPath, bool overwrite,
                              int32_t timeoutSeconds, const std::string& scriptsDir, std::string& error,
                              bool* wroteShapes, const std::atomic<bool>* cancel) {
    // Cleared before the first check, so each early return leaves it false.
    if (wroteShapes) *wroteShapes = false;
    if (!isSafeRelativePath(outputPath) || !endsInI3d(outputPath)) {
        error = "output must be a safe path ending in .i3d";
        return false;
    }
    std::error_code ec;
    if (!fs::exists(inputPath, ec)) {
        error = "input not found: " + inputPath;
        return false;
    }
    // The .shapes companion counts as output too, so a leftover one refuses even when the .i3d is
    // gone.
    if (!overwrite && (entryExistsAt(outputPath) || entryExistsAt(outputPath + ".shapes"))) {
        error = "output exists (use overwrite): " + outputPath;
        return false;
    }
    if (detectFs25Environment().blenderExporter.empty()) {
        error = "GIANTS Blender I3D exporter add-on not found (see docs/TOOLS.md)";
        return false;
    }
    const std::string blender = findBlender();
    if (blender.empty()) {
        error = "Blender not found (install it or set TWK_BLENDER)";
        return false;
    }
    const fs::path script = fs::path(scriptsDir) / "builtin" / "twk_blender_i3d.py";
    // An empty folder must be refused explicitly, or the script path would be relative and looked
    // up in the current directory.
    if (scriptsDir.empty() || !fs::is_regular_file(script, ec)) {
        error = "bundled GIANTS export script not found";
        return false;
    }
    // A folder that cannot be made shows as a failed run or a missing .i3d below.
    if (fs::path parent = fs::path(outputPath).parent_path(); !parent.empty()) fs::create_directories(parent, ec);

    // Files left from an earlier run must not pass for this run's output.
    const std::string shapesPath = outputPath + ".shapes";
    // Must be taken before Blender starts; taken later, old and new files could not be told apart.
    const platform::FileIdentity before = platform::fileIdentity(outputPath),
                                 shapesBefore = platform::fileIdentity(shapesPath);
    WorkerRequest request;
    request.exe = blender;
    // Blender exits with 0 after a Python error unless --python-exit-code is given. What follows
    // the bare "--" is left for the script to read.
    request.args = {"--background",
                    "--factory-startup",
                    "--python-exit-code",
                    "3",
                    "--python",
                    script.string(),
                    "--",
                    "--in",
                    inputPath,
                    "--out",
                    outputPath};
    // Clamping before multiplying keeps the product within 32 bits, at most 3600000. A timeout of
    // 0 becomes 5000 ms.
    request.timeoutMs = std::clamp<int32_t>(timeoutSeconds, 5, 3600) * 1000;
    request.cancel = cancel;
    WorkerResult result = runWorkerProcess(request);
    if (!result.ok) {
        error = result.error.empty() ? "GIANTS export failed" : result.error;
        // A Blender stopped, timed out or failed may have begun its files: what it wrote
        // in this run goes, so that no part-written .i3d passes for a build.
        for (const auto& [path, identity] : {std::pair{outputPath, before}, std::pair{shapesPath, shapesBefore}})
            if (platform::writtenSince(identity, path)) fs::remove(path, ec);
        return false;
    }
    if (!platform::fileIdentity(outputPath).exists) {
        error = "exporter finished but wrote no .i3d";
        return false;
    }
    // The file exists but is the one from before the run, so the build failed even though Blender
    // reported success.
    if (!platform::writtenSince(before, outputPath)) {
        error = "Blender finished but wrote no output";
        return false;
    }
    // A missing or unchanged .shapes file is no failure; the caller just learns that none was
    // written.
    if (wroteShapes) *wroteShapes = platform::writtenSince(shapesBefore, shapesPath);
    return true;
}

} // namespace detail

bool buildI3dWithBlender(const std::string& inputPath, const std::string& outputPath, bool overwrite,
                         int32_t timeoutSeconds, std::string& error, bool* wroteShapes,
                         const std::atomic<bool>* cancel) {
    return detail::buildI3dWithBlenderUsing(inputPath, outputPath, overwrite, timeoutSeconds, findBundledScriptsDir(),
                                            error, wroteShapes, cancel);
}

} // namespace twk
