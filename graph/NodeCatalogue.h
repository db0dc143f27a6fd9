#pragma once
// The node types and the built-in catalogue of 27 of them: which ports and parameters a
// node of each type has, which function computes it, and whether it acts on the outside
// world. Built once on first use, read-only afterwards; safe to read from any thread.

#include "graph/Graph.h"

#include <cstdint>
#include <string>
#include <vector>

namespace twk::graph {

struct EvalCtx;
struct Foresight;

// ---- Ports and parameters ----------------------------------------------------

struct PortSpec {
    std::string name; // the name executors read and write the value by
    PortType type = PortType::Number;
    bool optional = false; // an optional input may stay unconnected; false on outputs
};

enum class ParamKind : std::int32_t {
    Number = 0,
    Integer = 1,
    Bool = 2,
    Text = 3,
    Choice = 4,
};

struct ParamSpec {
    std::string name;
    ParamKind kind = ParamKind::Number;
    double defaultValue = 0.0;  // Bool 0 or 1, Choice an option index, Text 0
    double min = -1000000000.0; // the range the editor keeps Number and Integer values in
    double max = 1000000000.0;
    std::string defaultText;          // Text parameters only
    std::vector<std::string> options; // Choice parameters only
};

// Computes one node: reads inputs and parameters through the context, sets its outputs and
// returns true, or returns false after setting the context's error (EvalCtx::fail).
using NodeExecutor = bool (*)(EvalCtx& ctx);

// Tells beforehand what the executor would do with the node's parameters and Number and Text
// inputs (ctx) and the sizes of its Geometry and Image inputs (f.inputs), without making what
// its outputs would hold: true with f.outputs and f.values filled, or with f.failure set to the
// executor's text; false when that cannot be told (see RunOptions::statusesOnly).
using NodeForesight = bool (*)(const EvalCtx& ctx, Foresight& f);

struct NodeType {
    std::string id;                // unique; the value of Node::type
    std::string category;          // "Number", "Geometry", "Material" or "Processing"
    std::string title;             // shown on the node and in the menu
    std::vector<PortSpec> inputs;  // a link's toPort indexes this
    std::vector<PortSpec> outputs; // a link's fromPort indexes this
    std::vector<ParamSpec> params; // in the order the editor shows them and addNode fills them
    NodeExecutor executor = nullptr;
    bool sideEffects = false;           // writes files or runs an outside tool: never cached
    std::int32_t minVisibleInputs = -1; // -1: all inputs shown; else the fewest the editor shows
    NodeForesight foresee = nullptr;    // null: the outcome is known only by running the node
};

// ---- Catalogue ----------------------------------------------------------------

// The 27 built-in types in menu order, built on the first call (safe when several threads
// make it at once). The list and its entries keep their addresses until the program ends.
const std::vector<NodeType>& nodeTypes();

// The entry whose id equals `id` byte for byte (case counts), or null.
const NodeType* findNodeType(const std::string& id);

// Fills the empty list with the 27 built-in types, in order. The Choice options of
// "geo.building" and "mat.noise" and the default "script" of "proc.python" are taken now.
void buildNodeCatalogue(std::vector<NodeType>& types);

// Appends one type built from the arguments, with minVisibleInputs -1.
void addNodeType(std::vector<NodeType>& types, std::string id, std::string category, std::string title,
                 std::vector<PortSpec> inputs, std::vector<PortSpec> outputs, std::vector<ParamSpec> params,
                 NodeExecutor executor, bool sideEffects);

// ---- Makers -------------------------------------------------------------------

ParamSpec numberParam(std::string name, double defaultValue, double min, double max);
ParamSpec integerParam(std::string name, double defaultValue, double min, double max);
ParamSpec boolParam(std::string name, bool defaultValue);
ParamSpec choiceParam(std::string name, std::vector<std::string> options, double defaultIndex);
ParamSpec textParam(std::string name, std::string defaultText);
PortSpec geometryPort(std::string name, bool optional);
PortSpec imagePort(std::string name, bool optional);
PortSpec numberInputPort(std::string name); // optional, named like the parameter it replaces

} // namespace twk::graph
