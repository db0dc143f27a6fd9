#pragma once
// Seams of the graph run for tests only; no program code calls these.

#include "graph/GraphExecute.h"

#include <functional>
#include <string>

namespace twk::graph::detail {

// Where the run finds a node's type; the catalogue's findNodeType outside tests.
using TypeLookup = std::function<const NodeType*(const std::string& id)>;

// executeGraph with its own type lookup, so that a test can give a node an executor that
// throws or fails without a text.
ExecResult executeGraphWith(const Graph& graph, const RunOptions& options, const TypeLookup& lookup);

} // namespace twk::graph::detail
