#pragma once
// The node editor's three built-in example graphs, built from the node catalogue
// (every parameter not set here keeps its catalogue default).

#include "graph/Graph.h"

namespace twk {

// 0: the hall from generator nodes (11 nodes, 12 links); 2: the Python fence handed to
// Blender; any other index: the concrete material with its normal map. Node ids run
// from 1 in creation order.
graph::Graph buildExampleGraph(int index);

} // namespace twk
