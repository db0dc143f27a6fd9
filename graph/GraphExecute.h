#pragma once
// Running a graph: the order of its nodes, the check that it can run, and the run itself,
// node after node in dependency order with a result cache (graph/GraphCache.h), progress and
// cancel; and the context through which every node executor reads its inputs and hands back
// its outputs.

#include "core/Mesh.h"
#include "core/TextureJob.h"
#include "graph/Graph.h"
#include "graph/NodeCatalogue.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace twk::graph {

class GraphCache; // graph/GraphCache.h

// ---- Values and results ----------------------------------------------------------

using MeshList = std::vector<Mesh>;

// A value on a port. Copies share the mesh list or image, which never change once stored.
struct PortValue {
    PortType type = PortType::Number;
    bool set = false;
    double number = 0.0;
    std::shared_ptr<const MeshList> geometry; // Geometry values only
    std::shared_ptr<const Image> image;       // Image values only
    std::string text;                         // Text values
};

// By port name. Most nodes have one output and take one or two inputs: the first entry is held
// in place, so a node's values, its result and its cache entry cost no allocation for it.
using PortValues = FlatMap<std::string, PortValue, std::less<>, InlineVector<std::pair<std::string, PortValue>, 1>>;

enum class NodeStatus : std::int32_t {
    NotRun = 0,
    Ok = 1,
    Cached = 2, // outputs taken from the cache
    Failed = 3,
    Skipped = 4, // an input comes from a node that did not succeed
};

// Why a node failed, for a caller that acts on the reason rather than only showing the text.
enum class NodeFailure : std::int32_t {
    other = 0,
    untrustedScript = 1, // a Python node's script is not approved (ProcessingNodes.h: untrustedScriptOf)
};

struct NodeResult {
    NodeStatus status = NodeStatus::NotRun;
    std::string message;                      // Failed and Skipped
    NodeFailure failure = NodeFailure::other; // Failed only
    double ms = 0.0;                          // time the executor took; 0 when it did not run
    std::uint64_t cacheKey = 0;
    PortValues outputs; // Ok and Cached only
};

struct ExecResult {
    FlatMap<std::int32_t, NodeResult> results; // by node id
    bool ok = false;                           // no node Failed and not cancelled
    bool cancelled = false;
    std::string error; // "graph contains a cycle" or empty
};

// The most bytes of meshes and images that the results of one run hold at once, unless the
// caller asks for another limit: 4 GiB.
inline constexpr std::uint64_t kDefaultResultBudget = std::uint64_t{4} << 30;

// The settings of one run. The callbacks may be empty; they are called on the run's thread
// and must not throw. Only executors call log.
struct RunOptions {
    ComputeMode computeMode = ComputeMode::Cpu;
    const std::atomic<bool>* cancel = nullptr; // read before each node; may be null
    GraphCache* cache = nullptr;               // may be null
    std::function<void(int done, int total, const std::string& title)> progress;
    std::function<void(const std::string& line)> log;
    // The bytes of meshes and images (meshListBytes, imageBytes) that the run's results may
    // hold at once, each list or image counted once however many results share it; 0: no
    // limit. A node whose outputs would pass it fails with resultBudgetMessage, before it
    // allocates them where it knows their size beforehand (EvalCtx::reserveBytes).
    std::uint64_t resultBudget = kDefaultResultBudget;
    // For callers that read only statuses and messages, and only in a run without a cache:
    // a node's outputs are dropped (and no longer count) as soon as every node linked from it
    // has been through the run, except those of nodes with side effects and of nodes that no
    // link leaves, which a caller reads. Such a node stays Ok with an empty outputs map.
    bool releaseConsumed = false;
    // For callers that read no outputs at all (a batch job), and only in a run without a cache:
    // a node without side effects whose outcome its type foresees (NodeType::foresee), and whose
    // outputs no node that must run reads, is foreseen instead of computed. It ends with the
    // status and message it would have had, the budget counting its results at the size they
    // would have had, but with no outputs and ms 0; so a graph whose results cannot fit ends
    // with the same texts without first filling the budget.
    bool statusesOnly = false;
};

// The running total of one run against its budget, which EvalCtx::reserveBytes reads.
struct ResultBudget {
    std::uint64_t limit = 0; // 0: no limit
    std::uint64_t held = 0;  // bytes the results hold now
};

// "results of this run are too large (limit <limit in MiB> MiB)".
std::string resultBudgetMessage(std::uint64_t limit);

// What a mesh list or an image holds in memory: the bytes of every array and name.
std::uint64_t meshListBytes(const MeshList& meshes);
std::uint64_t imageBytes(const Image& image);

// ---- Foresight -----------------------------------------------------------------------

// A Geometry or Image value told before it exists: its bytes as meshListBytes or imageBytes
// would count them, and what executors check of it.
struct ForeseenValue {
    PortType type = PortType::Geometry;
    std::uint64_t bytes = 0;
    std::uint64_t triangles = 0; // Geometry
    std::int32_t width = 0;      // Image
    std::int32_t height = 0;
};

// What a node's foresight is given (inputs) and tells (the rest); see NodeForesight.
struct Foresight {
    std::map<std::string, ForeseenValue> inputs;  // the Geometry and Image values arriving, by port
    std::map<std::string, ForeseenValue> outputs; // the new values the executor would make, by port
    PortValues values;                            // its Number and Text outputs
    std::string failure;                          // the executor's failure text, when it would fail
};

// The foresight of cheap nodes (primitives, numbers): runs the executor, without log, and
// measures what it made.
bool foreseeByRunning(const EvalCtx& ctx, Foresight& f);

// ---- Executor context --------------------------------------------------------------

// What one node run sees and fills. Executors read values that a parameter and an optional
// Number input share only through inputNumber, inputInt and inputText: a link wins.
struct EvalCtx {
    const Node* node = nullptr;
    const NodeType* type = nullptr;
    const RunOptions* run = nullptr;
    PortValues inputs;                        // values that arrived over links
    PortValues outputs;                       // filled by the executor
    std::string error;                        // the executor's failure text
    NodeFailure failure = NodeFailure::other; // and its kind
    const ResultBudget* budget = nullptr;     // the run's, or null (no limit)

    // The geometry (image) of the input of that name when present and set, else null.
    std::shared_ptr<const MeshList> inputGeometry(std::string_view port) const;
    std::shared_ptr<const Image> inputImage(std::string_view port) const;
    // A set Number input of that name, else the parameter's number, else 0.
    double inputNumber(std::string_view name) const;
    // inputNumber truncated toward zero, saturated to the 32-bit range; NaN gives 0.
    std::int32_t inputInt(std::string_view name) const;
    // A set Text input of that name, else the parameter's text, else empty.
    std::string inputText(std::string_view name) const;
    // The node's stored parameter of that name, or null.
    const ParamValue* param(std::string_view name) const;

    void setNumber(const std::string& port, double value);
    void setGeometry(const std::string& port, MeshList meshes);
    void setGeometry(const std::string& port, std::shared_ptr<const MeshList> meshes); // shares the list
    void setImage(const std::string& port, Image image);
    void setText(const std::string& port, std::string text);
    // Stores the message as error (and its kind) and returns false, for executors to return.
    bool fail(std::string message, NodeFailure kind = NodeFailure::other);
    // True when outputs of `bytes` more still fit the run's budget; otherwise fails the node
    // with resultBudgetMessage and returns false. Executors ask before they allocate.
    bool reserveBytes(std::uint64_t bytes);
};

// A size a node reads from a number: at least `floor`, as the float its meshes take.
inline float atLeast(double floor, double v) { return static_cast<float>(std::max(floor, v)); }

// ---- Order, checks and runs ----------------------------------------------------------

// Fills order with the node ids so that every node follows its sources (Kahn's method,
// first in first out, unlinked nodes in nodes order; links with a missing end play no part).
// False when a cycle leaves nodes out. O(nodes + links).
bool topologicalOrder(const Graph& graph, std::vector<std::int32_t>& order);

// The problems that stop a run, empty when it can run: "node N: unknown type 'X'",
// "<title> (#N): input '<port>' is not connected" for a required input without a link, and
// "graph contains a cycle" last. O(nodes + links).
std::vector<std::string> validateGraph(const Graph& graph);

// Runs every node in topological order on the calling thread through its type's executor,
// with the cache, progress, cancel, budget and release of `options`. A failing node never
// stops the run: it is Failed with its text and the nodes behind it Skipped. Never throws;
// an exception of an executor fails its node ("exception: <what>", or "exception: unknown
// error"). A cycle gives error "graph contains a cycle" and runs nothing. A node with side
// effects runs every time, and the key it hands the nodes it feeds also covers a digest of
// the outputs it made in this run, so they are computed again exactly when those changed
// (its own cacheKey stays the key of its type, mode, parameters and sources). Linear in
// nodes + links, plus the bytes of the outputs of nodes with side effects.
ExecResult executeGraph(const Graph& graph, const RunOptions& options);

// The cache key step: h = (h ^ byte) * 0x100000001b3 for each byte of s, then once more for
// the byte 0xff. Appending "" changes h.
std::uint64_t hashAppend(std::uint64_t h, std::string_view s);

// `v` as C's "%f" prints it, whatever the locale: 12.5 gives "12.500000". Cache keys
// carry numbers in this form, and the Python node hands them to its script so.
std::string fixedSixText(double v);

// Where every node's key starts.
inline constexpr std::uint64_t kCacheKeyStart = 0x14650fb0739d0383ull;

} // namespace twk::graph
