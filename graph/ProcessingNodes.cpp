#include "graph/ProcessingNodes.h"

#include "core/Assembly.h"
#include "core/ToolDiscovery.h"
#include "graph/GeometryNodes.h"
#include "graph/GraphExecute.h"
#include "graph/ProcessingNodesInternal.h"
#include "graph/ScriptTrust.h"
#include "graph/WorkerTemp.h"
#include "io/ObjReader.h"
#include "io/ObjWriter.h"
#include "io/SafePath.h"
#include "platform/AtomicWrite.h"
#include "platform/FileIdentity.h"
#include "platform/FileRead.h"
#include "platform/KnownFolders.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace twk::graph {
namespace {

namespace fs = std::filesystem;

const char* const kBadArgs = "args must be key=value pairs separated by spaces";
constexpr std::string_view kUntrusted = "UNTRUSTED: ";

// Python runs the private copy of the approved bytes, never the file the check read: the
// user's path is only the script's name, so __file__, sys.argv[0] and tracebacks stay the
// script's own. Isolated (-I: no PYTHON* variables, no user site, no current or script
// folder on sys.path), so nothing placed beside a script stands in for a module it imports
// from the standard library or the installed packages: its own folder, that of the file
// whose bytes were judged, comes last, where only its own helper modules are found. -u and
// the streams below are what PYTHONUNBUFFERED and PYTHONIOENCODING, which -I drops, gave.
// argv: -I -B -u -c <this> <script> <copy> <folder> <the script's own arguments>...
const char* const kRunCopy = R"(def _twk_run():
    import sys, __main__
    script, copy, folder = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(copy, 'rb') as f:
        source = f.read()
    sys.argv[:4] = [script]
    for stream, errors in ((sys.stdin, 'strict'), (sys.stdout, 'strict'), (sys.stderr, 'backslashreplace')):
        if stream is not None:
            stream.reconfigure(encoding='utf-8', errors=errors)
    sys.path.append(folder)
    g = __main__.__dict__
    del g['_twk_run']
    g['__file__'] = script
    exec(compile(source, script, 'exec'), g)
_twk_run()
)";

// The key=value tokens of `args`, split at runs of blanks, tabs and line breaks; false
// when a token lacks "=" or begins with "-", which Python or the script would take for
// an option of its own.
bool splitArgs(const std::string& args, std::vector<std::string>& tokens) {
    static constexpr const char* kBlanks = " \t\r\n\v\f";
    std::size_t start = args.find_first_not_of(kBlanks);
    while (start != std::string::npos) {
        std::size_t end = args.find_first_of(kBlanks, start);
        if (end == std::string::npos) end = args.size();
        std::string token = args.substr(start, end - start);
        if (token.find('=') == std::string::npos || token[0] == '-') return false;
        tokens.push_back(std::move(token));
        start = args.find_first_not_of(kBlanks, end);
    }
    return true;
}

// An entry at the path, a dangling link included. Errors other than "not there" throw,
// and the graph run reports them as the node's exception.
bool entryExists(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

} // namespace

// ---- Tool output ----------------------------------------------------------------------

std::function<void(const WorkerEvent&)> forwardWorkerOutput(const EvalCtx& ctx, const std::string& label) {
    const RunOptions* run = ctx.run;
    return [run, label](const WorkerEvent& ev) {
        if (run == nullptr || !run->log) return;
        if ((ev.kind == 0 || ev.kind == 1) && !ev.text.empty())
            run->log(label + ": " + ev.text);
        else if (ev.kind == 3)
            run->log(label + " error: " + ev.text);
    };
}

// ---- Python ---------------------------------------------------------------------------

namespace detail {

bool execPythonScriptUsing(EvalCtx& ctx, const std::string& python, const std::string& scriptsDir) {
    const std::string script = ctx.inputText("script");
    if (script.empty() || !fs::exists(fs::path(script))) return ctx.fail("script not found: " + script);
    if (python.empty()) return ctx.fail("Python not found (install Python or set TWK_PYTHON)");
    // Read once: these bytes are the ones approved and the ones Python gets.
    std::string source, readError;
    if (!platform::readRegularFile(fs::path(script), platform::kInputFileLimit, source, readError) ||
        !twk::detail::isScriptSourceTrustedIn(script, source, scriptsDir, platform::appDataDir()))
        return ctx.fail(std::string(kUntrusted) + script, NodeFailure::untrustedScript);
    // The folder of the file judged, links resolved: for a link to a shipped script the shipped one.
    const std::string ownFolder = fs::path(normaliseScriptPath(script)).parent_path().string();
    if (scriptsDir.empty()) return ctx.fail("twk_sdk.py not found next to the application");
    std::vector<std::string> tokens;
    if (!splitArgs(ctx.inputText("args"), tokens)) return ctx.fail(kBadArgs);

    std::string error;
    const auto folder = workerTempDir(error);
    if (!folder) return ctx.fail(error);
    const std::string token = uniqueToken();
    const fs::path out = folder->path() / (token + ".obj");
    const fs::path copy = folder->path() / (token + ".py");
    const TempFilesGuard guard(out, copy);
    if (!platform::writeFileReplacing(copy, source, error, 0600)) return ctx.fail(error);
    source = std::string();

    // The tool starts in the script's folder, so a relative script is named to it from
    // here; and an absolute path never reads as an option.
    WorkerRequest request;
    request.exe = python;
    request.args = {"-I",          "-B",
                    "-u",          "-c",
                    kRunCopy,      fs::absolute(fs::path(script)).string(),
                    copy.string(), ownFolder,
                    "--out",       out.string(),
                    "--param",     "a=" + fixedSixText(ctx.inputNumber("a")),
                    "--param",     "b=" + fixedSixText(ctx.inputNumber("b"))};
    for (std::string& token : tokens) {
        request.args.push_back("--param");
        request.args.push_back(std::move(token));
    }
    request.cwd = fs::path(script).parent_path().string();
    request.env = {{"TWK_SDK", scriptsDir}};
    request.timeoutMs = std::clamp(ctx.inputInt("timeout"), 1, 3600) * 1000;
    request.cancel = ctx.run ? ctx.run->cancel : nullptr;
    request.onEvent = forwardWorkerOutput(ctx, "python");

    const WorkerResult result = runWorkerProcess(request);
    if (!result.ok) return ctx.fail(result.error.empty() ? "python failed" : result.error);
    if (!entryExists(out)) return ctx.fail("script produced no usable OBJ: ");
    MeshList meshes;
    if (!readObj(out.string(), meshes, error, kGraphTriangleLimit))
        return ctx.fail("script produced no usable OBJ: " + error);
    if (!ctx.reserveBytes(meshListBytes(meshes))) return false;
    ctx.setGeometry("geometry", std::move(meshes));
    return true;
}

// ---- Blender --------------------------------------------------------------------------

bool execBlenderTaskUsing(EvalCtx& ctx, const std::string& blender, const std::string& scriptsDir) {
    const auto geometry = ctx.inputGeometry("geometry");
    if (!geometry) return ctx.fail("input 'geometry' carries no geometry");
    if (blender.empty()) return ctx.fail("Blender not found (install it or set TWK_BLENDER)");
    const fs::path jobScript = fs::path(scriptsDir) / "builtin" / "twk_blender_job.py";
    if (scriptsDir.empty() || !entryExists(jobScript)) return ctx.fail("bundled Blender job script not found");
    const std::string folder = ctx.inputText("folder");
    const std::string name = ctx.inputText("name");
    if (!isSafeRelativePath(fs::path(folder))) return ctx.fail("unsafe output folder");
    // The longer of the two names it makes, ".blend", must still be a plain file name.
    if (!isPlainFileName(name, kMaxFileNameBytes - 6)) return ctx.fail("invalid name");

    const fs::path blend = fs::path(folder) / (name + ".blend");
    const fs::path glbPath = fs::path(folder) / (name + ".glb");
    const bool glb = ctx.inputNumber("glb") != 0.0;
    const bool overwrite = ctx.inputNumber("overwrite") != 0.0;
    if (!overwrite && (entryExists(blend) || (glb && entryExists(glbPath))))
        return ctx.fail("output exists (enable 'overwrite')");
    std::error_code ec;
    fs::create_directories(fs::path(folder), ec); // Blender reports a folder it cannot write into

    std::string error;
    const auto temp = workerTempDir(error);
    if (!temp) return ctx.fail(error);
    const std::string token = uniqueToken();
    GeneratedAsset asset;
    asset.meshes = *geometry;
    const TempFilesGuard guard(temp->path() / (token + ".obj"), temp->path() / (token + ".mtl"));
    // For Blender alone, which takes any size.
    if (!writeObj(asset, temp->path(), token, error, 0)) return ctx.fail(error);

    WorkerRequest request;
    request.exe = blender;
    request.args = {"--background",
                    "--factory-startup",
                    "--python-exit-code",
                    "3",
                    "--python",
                    jobScript.string(),
                    "--",
                    "--in",
                    (temp->path() / (token + ".obj")).string(),
                    "--blend",
                    blend.string()};
    if (glb) {
        request.args.push_back("--glb");
        request.args.push_back(glbPath.string());
    }
    request.timeoutMs = std::clamp(ctx.inputInt("timeout"), 5, 3600) * 1000;
    request.cancel = ctx.run ? ctx.run->cancel : nullptr;
    request.onEvent = forwardWorkerOutput(ctx, "blender");

    // With overwrite on, a .blend from an earlier run must not pass for this run's.
    const platform::FileIdentity before = platform::fileIdentity(blend);
    const WorkerResult result = runWorkerProcess(request);
    if (!result.ok) return ctx.fail(result.error.empty() ? "blender failed" : result.error);
    if (!platform::writtenSince(before, blend)) return ctx.fail("Blender finished but wrote no .blend");
    ctx.setText("path", blend.string());
    return true;
}

} // namespace detail

std::string untrustedScriptOf(const NodeResult& result) {
    if (result.status != NodeStatus::Failed || result.failure != NodeFailure::untrustedScript ||
        result.message.compare(0, kUntrusted.size(), kUntrusted) != 0)
        return {};
    return result.message.substr(kUntrusted.size());
}

bool execPythonScript(EvalCtx& ctx) {
    return detail::execPythonScriptUsing(ctx, findPython(), findBundledScriptsDir());
}

bool execBlenderTask(EvalCtx& ctx) { return detail::execBlenderTaskUsing(ctx, findBlender(), findBundledScriptsDir()); }

} // namespace twk::graph
