#pragma once
// What the node editor does that needs no drawing: the edited graph with its
// whole-graph undo history, the ids the canvas knows the graph's nodes, pins and
// links by, the decisions on new and deleted links, copy, paste and duplicate,
// the examples and graph files it loads and saves, the texts it shows on nodes,
// and graph runs in the background with their cache, progress, cancel and
// outcome. The panel (NodeEditorPanel.h) draws from it and reports the user's
// edits to it. UI thread only, but for the run's own task (see Runs).

#include "Application/Widgets/TaskState.h"
#include "core/Mesh.h"
#include "graph/Graph.h"
#include "graph/GraphCache.h"
#include "graph/GraphExecute.h"
#include "graph/NodeCatalogue.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// ---- Texts ----

// True when `query` occurs in `text`, the ASCII letters A to Z compared lowered,
// byte by byte; the empty query matches every text.
bool containsNoCase(std::string_view text, std::string_view query);

// A number as printf's "%.<precision>f" (fixed) or "%.<precision>g" (general) would
// print it in the C locale, whatever the process locale.
std::string numberText(double value, std::chars_format format, int precision);

// A stored number as a whole one: truncated toward zero, clamped into int's range, 0 for NaN.
int truncatedInt(double value);

enum class NodeStatusKind { None, Ok, Cached, Failed, Skipped };

struct NodeStatusLine {
    NodeStatusKind kind = NodeStatusKind::None;
    std::string text; // empty for None
};

// The line a node shows for its last run: "ok  12.3 ms" (two blanks), "cached",
// "error: " + the message (one of 35 bytes or more cut to its first 31 and "..."),
// "skipped"; none for a node that did not run. Raw outside text: the panel makes it
// safe to show.
NodeStatusLine nodeStatusLine(const graph::NodeResult& result);

// How many inputs a node shows: all of its type's when the type's minVisibleInputs is
// negative; otherwise the largest of minVisibleInputs, the node's "pins" parameter
// (truncated, when stored) and highestLinkedInput + 1, at most the type's input count.
// highestLinkedInput is the highest input index with a link into the node (-1: none).
int visibleInputCount(const graph::Node& node, const graph::NodeType& type, int highestLinkedInput);

// About the bytes a graph holds in memory: its records, strings and parameter maps.
// Linear in the graph's size.
std::size_t graphBytes(const graph::Graph& graph);

// The geometry a run ends in: walking `order` backwards, the first node whose result
// is Ok or Cached, whose output "geometry" is Geometry with at least one mesh, and
// from which no link of `graph` starts. Null when there is none.
std::shared_ptr<const graph::MeshList>
terminalGeometry(const graph::Graph& graph, const std::vector<std::int32_t>& order, const graph::ExecResult& result);

// ---- The model ----

struct NodeEditorModel {
    // Canvas ids, computed in 64 bits so that every 32-bit node id has its own: input pin
    // `port` of node n is n*64 + port, output pin n*64 + 32 + port, the link into input
    // `port` of n is 1,000,000 + n*64 + port. Only ports 0..31 have pins.
    static constexpr int kPortsPerSide = 32;
    static std::int64_t inputPin(std::int32_t node, std::int32_t port);
    static std::int64_t outputPin(std::int32_t node, std::int32_t port);
    static std::int64_t linkId(std::int32_t toNode, std::int32_t toPort);
    struct Pin {
        bool valid = false; // the node part is a node id the canvas can show (1 and up, 32 bits)
        std::int32_t node = 0;
        std::int32_t port = 0;
        bool output = false;
    };
    static Pin decodePin(std::int64_t pin);
    // Whether the canvas shows the node (id 1 and up) and the link (ports 0..31; both
    // ends must be shown too). Everything else stays in the graph unshown.
    static bool drawableNode(const graph::Node& node);
    static bool drawablePorts(const graph::Link& link);

    // Where a run stands: no task (Idle), its task working (Running), or done with its
    // result not taken yet (Finished). Running and Finished count as in progress.
    enum class RunState { Idle, Running, Finished };

    // What runs a graph: executeGraph unless a test puts in its own. Called on the
    // run's task thread with the run's copy of the graph.
    using Executor = std::function<graph::ExecResult(const graph::Graph&, const graph::RunOptions&)>;
    // The panel's hooks a run and the file operations report through; each may be
    // empty. log is also called on the run's thread.
    struct Reports {
        std::function<void(const std::string&)> log;
        std::function<void(const std::vector<Mesh>&)> showMeshes;
    };
    struct Progress {
        int done = 0;
        int total = 1;
        std::string text;
    };

    static constexpr std::size_t kSearchBytes = 64;
    static constexpr std::size_t kDefaultHistoryLimit = 200;
    // The most bytes the undo and redo entries together hold (graphBytes, a graph shared
    // by several entries counted once): a 60 MB graph file makes entries of some 45 MB.
    static constexpr std::size_t kDefaultHistoryBudget = std::size_t{256} << 20;
    static constexpr float kPasteOffset = 40.0f;

    // One undo or redo step: a whole graph, and its revision (see revision()). The entries
    // pushed in one frame share the one graph the frame began with.
    struct HistoryEntry {
        std::shared_ptr<graph::Graph> graph;
        std::uint64_t revision = 0;
        std::size_t bytes = 0; // graphBytes(*graph)
    };

    graph::Graph graph;
    graph::Graph clipboard;
    std::size_t historyLimit = kDefaultHistoryLimit;
    std::size_t historyBudget = kDefaultHistoryBudget;
    std::vector<HistoryEntry> undoStack; // newest last
    std::vector<HistoryEntry> redoStack;
    bool placeAllNodes = true;               // next frame tells the canvas every node's position
    int navigateCountdown = 0;               // frames left before the view is fitted
    std::set<std::int32_t> nodesToPlace;     // nodes whose position the next frame tells the canvas
    std::set<std::int32_t> selection;        // nodes selected on the canvas in the last frame
    std::array<float, 2> addNodePos{};       // canvas point where the add-node popup puts a node
    std::array<char, kSearchBytes> search{}; // the add-node popup's search text
    std::string graphPath;                   // the toolbar's path field, whole
    int modeIndex = 3;                       // compute mode for runs: 0 CPU, 1 GPU, 2 Hybrid, 3 Auto
    std::string status;
    graph::ExecResult lastResult;
    bool hasResult = false; // lastResult belongs to the graph shown
    Executor executor = graph::executeGraph;
    Reports reports;
    graph::GraphCache cache; // kept across runs; only the run's task touches it while one is in progress
    std::vector<std::string> createdFiles;
    std::int32_t previewNodeId = 0; // node whose image preview previewTexture holds
    std::uint64_t previewKey = 0;   // that result's cache key when the preview was made
    std::uint64_t previewTexture = 0;

    // Loads example 0 (the hall) and empties the history.
    NodeEditorModel();
    // Cancels a run and the graph file reads and waits for their tasks, and for a save, to end.
    ~NodeEditorModel();
    NodeEditorModel(const NodeEditorModel&) = delete;
    NodeEditorModel& operator=(const NodeEditorModel&) = delete;

    RunState runState() const;
    bool runInProgress() const { return runState() != RunState::Idle; }
    // A run, a save or a graph file read is in progress or its result not taken yet.
    bool tasksPending() const { return tasks_.busy(); }
    // The editor's tasks: the run, the save and the graph file reads.
    twkui::TaskOwner& tasks() { return tasks_; }

    // ---- History ----

    // Once at the start of every frame: the next pushUndo takes the graph as the frame's
    // start. Costs nothing: no frame copies the graph unless it pushes an undo entry.
    void beginFrame();
    // Pushes the graph as it was when the frame began: the first push of a frame copies it
    // (every edit pushes before it changes the graph), later ones share that copy. Then drops
    // the oldest entries beyond historyLimit and historyBudget, and empties the redo stack.
    void pushUndo();
    // Moves graph onto the other stack and takes the newest entry of this one, with its
    // revision; sets placeAllNodes; entries beyond historyBudget go, oldest undo first, then
    // the redo entries farthest away. False, changing nothing, while a run is in progress or
    // when the stack is empty. The caller clears the canvas selection.
    bool undo();
    bool redo();
    // The bytes the two stacks hold, as historyBudget counts them.
    std::size_t historyBytes() const;

    // Which state the graph is in: every edit gives it a revision never used before, and undo
    // and redo bring back the one of the state they restore, so that a document that saved
    // revision R is unchanged exactly while revision() is R. The model's own edits note
    // theirs; whoever changes `graph` directly (the panel's widgets, node drags) calls
    // noteEdit afterwards.
    std::uint64_t revision() const { return revision_; }
    void noteEdit() { revision_ = ++revisions_; }

    // ---- Edits ----

    // visibleInputCount of a node of the graph.
    int visibleInputCount(const graph::Node& node, const graph::NodeType& type) const;

    // A link dragged between canvas pins a and b, from either end: refused (ok false)
    // when both are inputs or both outputs, when either is not a pin of a shown node, or
    // when the graph's canConnect refuses it; otherwise oriented from output to input.
    struct NewLink {
        bool ok = false;
        graph::Link link;
    };
    NewLink decideNewLink(std::int64_t a, std::int64_t b) const;
    // pushUndo, then connect (replacing the link already feeding that input).
    bool createLink(const graph::Link& link);

    // A link or node the canvas deleted: pushUndo and removes it (a node with its links), so
    // that items deleted in one frame come back with one undo. False, pushing nothing, when
    // the graph holds no such link or node.
    bool deleteLink(std::int64_t canvasLinkId);
    bool deleteNode(std::int64_t nodeId);

    // pushUndo and a node of catalogue type `type` at addNodePos, placed next frame.
    // Returns its id; 0 (nothing pushed) for a type the catalogue lacks.
    std::int32_t addNodeAtPopup(const std::string& type);

    // Ctrl+C: the selected nodes and the links between them become the clipboard;
    // status "Copied N node(s)". False with nothing selected. The history stays.
    bool copy(const std::set<std::int32_t>& nodes);
    // Ctrl+V: pushUndo and copies of the clipboard 40 units right and down, placed next
    // frame; returns their ids. Nothing (no undo entry) with an empty clipboard.
    std::vector<std::int32_t> paste();
    // Ctrl+D: the same for a copy of the selected nodes; the clipboard stays.
    std::vector<std::int32_t> duplicate(const std::set<std::int32_t>& nodes);

    // ---- Replacing the graph ----

    // The largest graph the editor takes (each frame lays out and draws every node), and
    // how far from the origin, in canvas units, it shows a node on either axis.
    static constexpr std::size_t kMaxNodes = 10000;
    static constexpr std::size_t kMaxLinks = 40000;
    static constexpr float kMaxCoordinate = 1e6f;
    // The graph that `text` holds, taken only when the canvas can show every node of it, for
    // a run never runs a node that the user cannot see. Refused, before anything is built,
    // with "graph too large for the editor (N nodes, limit 10000)" (or "(N links, limit
    // 40000)", counting the text's node and link lines); then with the parser's error; then
    // at the first node in file order with "node N cannot be shown: ids start at 1" or "node
    // N cannot be shown: its position lies outside -1000000..1000000" (also for a position
    // that is not a number). `out` is changed only on success. Linear in the text's length.
    // Any thread: `cancel` (may be null) turning true ends it before its next node with
    // "cancelled"; `progress` (may be empty) hears (0, N) once the text's N node lines are
    // counted, then (nodes read, N) after each node.
    static bool readEditableGraph(const std::string& text, graph::Graph& out, std::string& error,
                                  const std::atomic<bool>* cancel = nullptr,
                                  const std::function<void(std::size_t done, std::size_t total)>& progress = {});
    // The refusal above for the first node in `graph`'s order that the canvas cannot show, or
    // empty when it shows them all (Fit brings every one into view). O(nodes).
    static std::string unshownNode(const graph::Graph& graph);
    // A canvas coordinate as the graph keeps it: within -kMaxCoordinate..kMaxCoordinate (NaN
    // at the lower end), so that a graph the canvas moved a node past the reach of still loads.
    static float reachableCoordinate(float v);
    // A graph text read for the editor away from it, on a task: what takeGraph is handed.
    struct ReadGraph {
        bool ok = false;
        std::string error; // why it was refused
        graph::Graph graph;
    };
    // loadGraphText's reading alone, on any thread: an empty text is an empty graph, any
    // other readEditableGraph's (with `cancel`); "not enough memory" when it does not fit.
    static ReadGraph readGraphText(const std::string& text, const std::atomic<bool>* cancel = nullptr);
    // Replaces the graph by one read for the editor (readGraphText, readEditableGraph), a new
    // revision: empties both stacks, sets placeAllNodes, navigateCountdown 3 and hasResult
    // false, and drops the graph file reads in progress (a later graph wins over an earlier
    // one still being read).
    void takeGraph(graph::Graph read);
    // readGraphText of `text`, then takeGraph. False with its error, everything unchanged.
    bool loadGraphText(const std::string& text, std::string& error);
    // Built-in example `index` (0 hall, 2 fence, any other the concrete material) with
    // placeAllNodes, navigateCountdown 3 and hasResult false. The history stays.
    void loadExample(int index);
    // An undo entry of the graph, then an empty graph; the view is not fitted again and
    // the clipboard stays.
    void newGraph();

    // ---- Graph files ----

    // Starts writing the graph as it is now to the path in graphPath, on a task of its
    // own (the writer waits for the disk): status "Saving <path>...". False, starting
    // nothing, while a save is in progress.
    bool saveGraph();
    // Takes a finished save's outcome (false while there is none): "Saved <path>"
    // (logged) only when the whole file is in place, made through the replacing writer
    // after the folders above it; otherwise "Cannot write <path>" (not logged) and the
    // old file keeps its bytes and mode. A text the reader would refuse is not written:
    // "Cannot write <path>: graph too large to save (N MiB, limit 64 MiB)" (or another
    // of graph::graphSaveRefusal's reasons).
    bool pollSave();
    bool saveInProgress() const { return saveTask_.held(); }

    // ---- Reading graph files ----
    // A graph file is read and parsed on a task of its own: the graph shown stays, and can be
    // edited, until pollRead takes the read graph. A later read, or a graph that replaces
    // this one (takeGraph), drops an earlier read: it is cancelled and its result unused.

    // How a read ends, for the one who asked (UI thread, in pollRead): ok, or the error.
    using ReadDone = std::function<void(bool ok, const std::string& error)>;
    // Starts reading the regular file at `path` (at most the graph file cap; a FIFO or a
    // device is refused at once). Taken: takeGraph, graphPath := path, status "Opened
    // <path>", then done(true, ""). Refused: done(false, error) with "cannot open <path>",
    // "the file is empty" or readGraphText's error, everything unchanged.
    void openGraphFile(const std::string& path, ReadDone done = {});
    // Starts reading the path in graphPath as openGraphFile does. Taken: "Cannot open <path>"
    // (not logged) when it cannot be read; "Load failed: <readEditableGraph's error>"
    // (logged) with everything unchanged; or an undo entry, the new graph, navigateCountdown
    // 3, hasResult false and "Loaded <path>" (logged). Then done(ok, "cannot open <path>"
    // or the error after "Load failed: ").
    void loadGraphFile(ReadDone done = {});
    // Takes a finished read (false while there is none); a dropped one changes nothing.
    bool pollRead();
    // A read is running or its result is not taken yet.
    bool readInProgress() const { return reads_.held(); }
    // Where the newest read that was not dropped stands: its path, and nodes read of all
    // (0 of 0 while the file is read). False when there is none.
    bool readProgress(std::string& path, std::size_t& done, std::size_t& total) const;
    // Drops every read: each ends before its next node, and its result is unused.
    void cancelRead();

    void setGraphPath(std::string_view path);
    std::string graphPathText() const;

    // ---- Runs ----
    // One run at a time, on a task thread of its own over a copy of the graph, with
    // the cache, the cancel flag and the progress counters below; the result comes
    // back only through pollRun, which never waits.

    // Nothing while a run is in progress. A graph with a node the canvas cannot show
    // (unshownNode) or with problems (validateGraph): "Cannot run: " + the first one
    // (logged), false. Otherwise starts the task with the compute mode of modeIndex;
    // status "Running...".
    bool startRun();
    // Takes a finished run's result, if there is one (false otherwise): lastResult,
    // hasResult, the status ("Cancelled", "Finished (N node(s) from cache)", "Finished
    // with N error(s)"; logged as "Graph: " + it), createdFiles from the side-effect
    // nodes' "path" outputs (each logged "Created: <path>"; ", created N file(s)"), and
    // for an ok run its terminal geometry through showMeshes (", showing the result in
    // the viewport"). Files and geometry are looked up in the graph that ran, never in
    // one loaded since.
    bool pollRun();
    // Asks the running task to stop before its next node (and its workers to end); a run
    // that then ends with a failed node is reported cancelled.
    void cancelRun();
    // Cancels and waits for the task to end; its result stays there for pollRun.
    void stopRun();
    // The task's counts and the title of the node it runs.
    Progress progress() const;

    // status "Graph is valid", or the first problem and " (+N more)"; each problem logged
    // as "Graph: <problem>".
    void validate();
    // Empties the cache and zeroes its counters; nothing while a run is in progress.
    bool clearCache();
    // Approves the script's current contents, read once: "Trusted <path>" (logged), or "Could
    // not trust script: <error>" (not logged): "cannot read script", twkui::hiddenCharacterHint's
    // text for bytes the editors would not show as Python reads them, or trustScriptSource's.
    bool trustScript(const std::string& path);

private:
    void pushEntry(HistoryEntry entry);
    // Drops entries beyond historyBudget: the oldest undo entries first, then the redo
    // entries farthest away.
    void trimHistory();
    HistoryEntry currentEntry();      // the graph moved into an entry
    void restore(HistoryEntry entry); // the graph and its revision := the entry's

    std::shared_ptr<graph::Graph> frameStart_; // taken by the frame's first push; null before it
    std::uint64_t frameStartRevision_ = 0;
    std::size_t frameStartBytes_ = 0;
    std::uint64_t revision_ = 0;
    std::uint64_t revisions_ = 0; // the last revision handed out
    void log(const std::string& line) const;
    void runProgress(int done, int total, const std::string& title);

    struct SaveOutcome {
        std::string path;
        bool ok = false;
        std::string error; // a task that failed to start or threw: "exception: ..."
    };
    twkui::TaskOwner tasks_{"Node Editor"};
    twkui::Task<SaveOutcome> saveTask_{tasks_};
    // What a graph file read shares with the window beside its stop request: the
    // nodes read of all (the task's), and what the UI thread keeps with it.
    struct ReadShare {
        std::atomic<std::size_t> done{0};
        std::atomic<std::size_t> total{0};
        bool open = true; // openGraphFile, else loadGraphFile
        std::string path;
        ReadDone then;
    };
    struct FileOutcome {
        bool readable = false; // the file's bytes were read
        ReadGraph read;
    };
    using FileReads = twkui::TaskGroup<FileOutcome, ReadShare>;
    void startRead(bool open, const std::string& path, ReadDone done);
    FileReads reads_{tasks_}; // oldest first; all but the newest are dropped
    twkui::Task<graph::ExecResult> runTask_{tasks_};
    std::shared_ptr<const graph::Graph> runGraph_; // the copy the task runs
    std::atomic<int> progressDone_{0};
    std::atomic<int> progressTotal_{1};
    mutable std::mutex progressMutex_;
    std::string progressText_; // guarded by progressMutex_
};

} // namespace twk

namespace twk::detail {
// Test seam: while set, every graph file read of the editor (openGraphFile, loadGraphFile)
// holds after its node `nodes` until it is dropped or the hold ends (0), so that a test
// finds it in progress whatever the machine's speed. Any thread.
void holdGraphReadsAfter(std::size_t nodes);
} // namespace twk::detail
