#pragma once
// Seams of the processing nodes for tests only; no program code calls these.

#include "graph/GraphExecute.h"

#include <string>

namespace twk::graph::detail {

// The executors with the found tool and helper scripts folder made explicit (empty means
// not found). The Python node's trust check sees `scriptsDir` as the shipped scripts'
// home and the usual trust file.
bool execPythonScriptUsing(EvalCtx& ctx, const std::string& python, const std::string& scriptsDir);
bool execBlenderTaskUsing(EvalCtx& ctx, const std::string& blender, const std::string& scriptsDir);

} // namespace twk::graph::detail
