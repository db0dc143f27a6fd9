#pragma once
// Executors of the two node types that run outside tools as child processes on the
// graph's thread: proc.python runs an approved Python script that hands back an OBJ,
// proc.blender hands the incoming geometry to Blender for a .blend (and a .glb). Both
// work in a private temporary folder of their own (WorkerTemp.h), stop their tool when
// the run is cancelled or their time limit passes, and pass its output to the run's log.

#include "core/WorkerProcess.h"

#include <functional>
#include <string>

namespace twk::graph {

struct EvalCtx;
struct NodeResult;

// ---- Executors ----------------------------------------------------------------------

// Reads `script` once (a regular file), checks exactly those bytes against the trust list
// and runs exactly them: a 0600 copy in the run's private folder, which findPython() starts
// isolated as "-I -B -u -c <runner> <script made absolute> <tmp>/<token>.py <folder>", so that
// the script sees "<script made absolute> --out <tmp>/<token>.obj --param a=<a %f> --param
// b=<b %f>" then "--param <token>" for each key=value token of "args" as sys.argv, its own
// path as __file__, and on sys.path the standard library and the installed packages first,
// then <folder>, that of the file judged with links resolved (its helper modules), and
// nothing else (no PYTHONPATH, user site or current folder); in the script's folder, with TWK_SDK = the
// helper scripts folder and a limit of "timeout" (1..3600 s). Outputs "geometry", the OBJ
// read back (at most 4,000,000 triangles). Fails with, in this order of checks: "script not
// found: <script>", "Python not found (install Python or set TWK_PYTHON)", "UNTRUSTED:
// <script>" (also for a script that cannot be read), "twk_sdk.py not found next to the
// application", "args must be key=value pairs separated by spaces", WorkerTemp's "cannot
// create a temporary folder in ..."; then the runner's error or "python failed", "script
// produced no usable OBJ: <reason>". Throws when probing the script hits a file-system error.
bool execPythonScript(EvalCtx& ctx);

// Writes "geometry" to <tmp>/<token>.obj and runs findBlender() with
// builtin/twk_blender_job.py to save "folder"/"name".blend and, with "glb" on, .glb,
// with a limit of "timeout" (5..3600 s); outputs "path", the .blend. Fails with, in
// order: "Blender not found (install it or set TWK_BLENDER)", "bundled Blender job
// script not found", "unsafe output folder", "invalid name" (a "name" that with ".blend"
// is no plain file name: isPlainFileName), "output exists (enable 'overwrite')",
// WorkerTemp's "cannot create a temporary folder in ...", the OBJ writer's message, the
// runner's error or "blender failed", and "Blender finished but wrote no .blend" when no
// .blend was written anew (an old one stays).
bool execBlenderTask(EvalCtx& ctx);

// The script a Python node refused as not approved (its failure untrustedScript, the text
// "UNTRUSTED: <script>"), as its script parameter or input held it; empty for every other result.
std::string untrustedScriptOf(const NodeResult& result);

// ---- Tool output ----------------------------------------------------------------------

// The runner's event callback for a node: log lines and progress with text go to the
// run's log as "<label>: <text>", errors as "<label> error: <text>" (also when empty);
// results are not sent, nor is anything without a log callback. Keeps a pointer to the
// context's run options, which must outlive the callback.
std::function<void(const WorkerEvent&)> forwardWorkerOutput(const EvalCtx& ctx, const std::string& label);

} // namespace twk::graph
