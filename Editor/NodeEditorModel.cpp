/*
 * Holds the graph being edited and carries out edits, undo, file reads, saves and runs without
 * drawing anything. An edit first records the old graph in the history, then changes the graph and
 * notes the edit. Saves and runs work on a copy of the graph in background tasks, and reads build
 * a new graph there. The poll methods collect finished work on the caller's side and update the
 * graph, status text and log. Undo, redo and clearing the cache are refused while a run is in
 * progress.
 */
#include "Editor/NodeEditorModel.h"

#include "Application/Widgets/TaskState.h"
#include "Editor/NodeEditorExamples.h"
#include "Editor/ScriptTrustCheck.h"
#include "core/TextUtil.h"
#include "graph/GraphText.h"
#include "graph/ScriptTrust.h"
#include "platform/AtomicWrite.h"
#include "platform/FileRead.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace twk {
namespace {

constexpr std::int64_t kLinkIdBase = 1000000;
constexpr std::size_t kStatusCutAt = 35; // messages this long or longer are cut
constexpr std::size_t kStatusKeep = 31;

// Zero means no hold. Otherwise a file read that has just parsed this many nodes waits until the
// value changes or the read is cancelled.
std::atomic<std::size_t> graphReadHold{0}; // detail::holdGraphReadsAfter

// readEditableGraph with its one failure that throws made a refusal.
NodeEditorModel::ReadGraph readForEditor(const std::string& text, const std::atomic<bool>* cancel,
                                         const std::function<void(std::size_t, std::size_t)>& progress = {}) {
    NodeEditorModel::ReadGraph out;
    try {
        out.ok = NodeEditorModel::readEditableGraph(text, out.graph, out.error, cancel, progress);
    } catch (const std::bad_alloc&) {
        // A refusal carries an empty graph, whatever had been stored before memory ran out.
        out.graph = graph::Graph();
        out.error = "not enough memory";
    }
    return out;
}

} // namespace

// std::to_chars ignores the locale, so the decimal mark is a point everywhere. Text that does not
// fit in 64 characters becomes "?": 1e100 in fixed format needs over 100 digits.
std::string numberText(double value, std::chars_format format, int precision) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("?");
}

// Converting a double outside int's range is undefined behaviour, so the ends are clamped before
// the cast. 2.9 gives 2, -2.9 gives -2, 1e12 gives the largest int and NaN gives 0.
int truncatedInt(double value) {
    if (std::isnan(value)) return 0;
    const double t = std::trunc(value);
    if (t <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (t >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(t);
}

// An empty query matches every text, so an empty search box filters nothing out.
bool containsNoCase(std::string_view text, std::string_view query) {
    return query.empty() || toLower(std::string(text)).find(toLower(std::string(query))) != std::string::npos;
}

NodeStatusLine nodeStatusLine(const graph::NodeResult& result) {
    switch (result.status) {
    case graph::NodeStatus::Ok:
        return {NodeStatusKind::Ok, "ok  " + numberText(result.ms, std::chars_format::fixed, 1) + " ms"};
    case graph::NodeStatus::Cached: return {NodeStatusKind::Cached, "cached"};
    case graph::NodeStatus::Failed: {
        const std::string& m = result.message;
        // A message of 34 bytes is shown whole. One of 35 is cut to 31 plus "...", which is 34
        // again, so the shown part never exceeds 34.
        return {NodeStatusKind::Failed, "error: " + (m.size() >= kStatusCutAt ? m.substr(0, kStatusKeep) + "..." : m)};
    }
    case graph::NodeStatus::Skipped: return {NodeStatusKind::Skipped, "skipped"};
    case graph::NodeStatus::NotRun: break;
    }
    return {};
}

// A negative minimum means the type shows all its inputs. Otherwise the largest of the minimum,
// the "pins" parameter and the highest linked port plus one wins, capped at the inputs the type
// has. With minimum 2, pins 3 and a link on port 4, five inputs show if the type has that many, so
// no link loses its pin.
int visibleInputCount(const graph::Node& node, const graph::NodeType& type, int highestLinkedInput) {
    const int inputs = static_cast<int>(type.inputs.size());
    if (type.minVisibleInputs < 0) return inputs;
    int count = type.minVisibleInputs;
    if (const auto pins = node.params.find("pins"); pins != node.params.end())
        count = std::max(count, truncatedInt(pins->second.number));
    // The upper test keeps the plus one from overflowing.
    if (highestLinkedInput >= 0 && highestLinkedInput < std::numeric_limits<int>::max())
        count = std::max(count, highestLinkedInput + 1);
    return std::min(count, inputs);
}

// An estimate for the history budget, not an exact heap measurement.
std::size_t graphBytes(const graph::Graph& graph) {
    // A string's own buffer, beyond what fits in the string itself.
    const auto heap = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : std::size_t{0}; };
    // A parameter: its entry in the node's sorted list (a copied list holds no spare room).
    constexpr std::size_t kParam = sizeof(decltype(graph::Node::params)::value_type);
    // Vectors count by capacity, since spare room takes memory too.
    std::size_t bytes = sizeof(graph::Graph) + graph.nodes.capacity() * sizeof(graph::Node) +
                        graph.links.capacity() * sizeof(graph::Link);
    for (const graph::Node& n : graph.nodes) {
        bytes += heap(n.type) + n.params.size() * kParam;
        for (const auto& [name, value] : n.params) bytes += heap(name) + heap(value.text);
    }
    return bytes;
}

// Walks the run order from its end and returns the first usable geometry of a node that feeds no
// link. Intermediate meshes are therefore passed over, and with several end nodes the one latest
// in the order wins. Null means that no end node gave non-empty geometry.
std::shared_ptr<const graph::MeshList>
terminalGeometry(const graph::Graph& graph, const std::vector<std::int32_t>& order, const graph::ExecResult& result) {
    std::unordered_set<std::int32_t> feeding;
    for (const graph::Link& l : graph.links) feeding.insert(l.fromNode);
    for (auto id = order.rbegin(); id != order.rend(); ++id) {
        const auto found = result.results.find(*id);
        if (found == result.results.end()) continue;
        const graph::NodeResult& r = found->second;
        if (r.status != graph::NodeStatus::Ok && r.status != graph::NodeStatus::Cached) continue;
        const auto out = r.outputs.find("geometry");
        if (out == r.outputs.end() || out->second.type != graph::PortType::Geometry || !out->second.geometry ||
            out->second.geometry->empty() || feeding.count(*id))
            continue;
        return out->second.geometry;
    }
    return nullptr;
}

// ---- Canvas ids ----

std::int64_t NodeEditorModel::inputPin(std::int32_t node, std::int32_t port) { return std::int64_t{node} * 64 + port; }

// Each node owns 64 consecutive ids: inputs start at slot 0 and outputs at kPortsPerSide. Input 2
// of node 3 is 3 * 64 + 2 = 194.
std::int64_t NodeEditorModel::outputPin(std::int32_t node, std::int32_t port) {
    return std::int64_t{node} * 64 + kPortsPerSide + port;
}

// A link is named by its target alone, which is enough while an input holds one link. The link
// into input 1 of node 2 is 1000000 + 128 + 1 = 1000129.
std::int64_t NodeEditorModel::linkId(std::int32_t toNode, std::int32_t toPort) {
    return kLinkIdBase + std::int64_t{toNode} * 64 + toPort;
}

// Reverses inputPin and outputPin: 194 gives node 3 and slot 2. Ids below 64 would mean node 0 or
// a negative one, so they stay invalid.
NodeEditorModel::Pin NodeEditorModel::decodePin(std::int64_t pin) {
    Pin out;
    if (pin < 64) return out;
    const std::int64_t node = pin / 64;
    // Checked before the narrowing cast, which would otherwise turn a huge id into some other
    // node's.
    if (node > std::numeric_limits<std::int32_t>::max()) return out;
    const int port = static_cast<int>(pin % 64);
    out.valid = true;
    out.node = static_cast<std::int32_t>(node);
    out.output = port >= kPortsPerSide;
    out.port = out.output ? port - kPortsPerSide : port;
    return out;
}

// Ids below 1 would give pins that decodePin rejects.
bool NodeEditorModel::drawableNode(const graph::Node& node) { return node.id >= 1; }

// A port outside this range would run into the ids of the other side or of a neighbouring node.
bool NodeEditorModel::drawablePorts(const graph::Link& link) {
    return link.fromPort >= 0 && link.fromPort < kPortsPerSide && link.toPort >= 0 && link.toPort < kPortsPerSide;
}

// ---- Model ----

NodeEditorModel::NodeEditorModel() {
    // The example is the starting state, so the history is emptied and there is nothing before it
    // to undo to.
    loadExample(0);
    undoStack.clear();
    redoStack.clear();
}

// A run's callbacks hold this model and a pointer to its cache, so the tasks are stopped while
// both still exist.
NodeEditorModel::~NodeEditorModel() { tasks_.stop(); }

// Forgets the shared snapshot, so the next edit copies the graph as it stands in this frame.
void NodeEditorModel::beginFrame() { frameStart_.reset(); }

// A new edit makes the undone states unreachable, hence the cleared redo stack. The count limit is
// applied first and the byte budget second, both dropping the oldest entries.
void NodeEditorModel::pushEntry(HistoryEntry entry) {
    undoStack.push_back(std::move(entry));
    redoStack.clear();
    if (undoStack.size() > historyLimit)
        undoStack.erase(undoStack.begin(),
                        undoStack.begin() + static_cast<std::ptrdiff_t>(undoStack.size() - historyLimit));
    trimHistory();
}

// Must run before the graph changes. The first call in a frame copies the graph and later calls
// push the same copy again, so deleting ten nodes at once costs one copy and ten entries.
void NodeEditorModel::pushUndo() {
    if (!frameStart_) {
        frameStart_ = std::make_shared<graph::Graph>(graph);
        frameStartRevision_ = revision_;
        frameStartBytes_ = graphBytes(graph);
    }
    pushEntry({frameStart_, frameStartRevision_, frameStartBytes_});
}

// A graph shared by neighbouring entries counts once: three entries on one 2 MB snapshot add 2 MB.
std::size_t NodeEditorModel::historyBytes() const {
    std::size_t bytes = 0;
    for (const std::vector<HistoryEntry>* stack : {&undoStack, &redoStack}) {
        const graph::Graph* last = nullptr;
        for (const HistoryEntry& e : *stack) {
            // Entries that share a graph lie next to each other: a frame pushes them in a row.
            if (e.graph.get() != last) bytes += e.bytes;
            last = e.graph.get();
        }
    }
    return bytes;
}

// Redo entries go only after the undo stack is empty. Dropping one of several entries that share a
// graph frees nothing until the last of them goes, so the total is worked out again after each
// step.
void NodeEditorModel::trimHistory() {
    while (!undoStack.empty() && historyBytes() > historyBudget) undoStack.erase(undoStack.begin());
    while (!redoStack.empty() && historyBytes() > historyBudget) redoStack.erase(redoStack.begin());
}

// Moves the graph out instead of copying it, so the caller must give the model a graph again right
// after. The size is measured first, while the graph is still whole.
NodeEditorModel::HistoryEntry NodeEditorModel::currentEntry() {
    const std::size_t bytes = graphBytes(graph);
    return {std::make_shared<graph::Graph>(std::move(graph)), revision_, bytes};
}

void NodeEditorModel::restore(HistoryEntry entry) {
    // Another entry (or the frame's start) may share the graph: then it is copied.
    if (entry.graph.use_count() == 1)
        graph = std::move(*entry.graph);
    else
        graph = *entry.graph;
    // The revision returns with its graph, so a restored state carries the number it had before.
    revision_ = entry.revision;
    placeAllNodes = true;
}

// The entry leaves the stack before the current graph is pushed and the history trimmed, so even a
// tight budget cannot discard the state being restored.
bool NodeEditorModel::undo() {
    if (runInProgress() || undoStack.empty()) return false;
    HistoryEntry entry = std::move(undoStack.back());
    undoStack.pop_back();
    redoStack.push_back(currentEntry());
    restore(std::move(entry));
    trimHistory();
    return true;
}

bool NodeEditorModel::redo() {
    if (runInProgress() || redoStack.empty()) return false;
    HistoryEntry entry = std::move(redoStack.back());
    redoStack.pop_back();
    // Pushed directly, because pushEntry would clear the redo entries that remain.
    undoStack.push_back(currentEntry());
    restore(std::move(entry));
    trimHistory();
    return true;
}

// Finds the highest linked input of this node, or -1 when nothing is linked, and leaves the rule
// to the free function.
int NodeEditorModel::visibleInputCount(const graph::Node& node, const graph::NodeType& type) const {
    int highest = -1;
    for (const graph::Link& l : graph.links)
        if (l.toNode == node.id) highest = std::max(highest, l.toPort);
    return twk::visibleInputCount(node, type, highest);
}

// A link may be dragged from either end, so the output pin becomes the source whichever came
// first. Two pins of the same side give no link; a proper pair that the graph refuses comes back
// filled in with ok false.
NodeEditorModel::NewLink NodeEditorModel::decideNewLink(std::int64_t a, std::int64_t b) const {
    NewLink out;
    const Pin pa = decodePin(a), pb = decodePin(b);
    if (!pa.valid || !pb.valid || pa.output == pb.output) return out;
    const Pin& from = pa.output ? pa : pb;
    const Pin& to = pa.output ? pb : pa;
    out.link = {from.node, from.port, to.node, to.port};
    out.ok = graph.canConnect(from.node, from.port, to.node, to.port);
    return out;
}

bool NodeEditorModel::createLink(const graph::Link& link) {
    // Asked before pushUndo, so a refused link adds no undo entry and leaves the redo stack alone.
    if (!graph.canConnect(link.fromNode, link.fromPort, link.toNode, link.toPort)) return false;
    pushUndo();
    const bool made = graph.connect(link.fromNode, link.fromPort, link.toNode, link.toPort);
    noteEdit();
    return made;
}

bool NodeEditorModel::deleteLink(std::int64_t canvasLinkId) {
    for (const graph::Link& l : graph.links) {
        if (!drawablePorts(l) || linkId(l.toNode, l.toPort) != canvasLinkId) continue;
        // Copied out because disconnectInput changes the list that l refers to; for the same
        // reason the loop ends right after.
        const std::int32_t node = l.toNode, port = l.toPort;
        pushUndo();
        graph.disconnectInput(node, port);
        noteEdit();
        return true;
    }
    return false;
}

bool NodeEditorModel::deleteNode(std::int64_t nodeId) {
    // The range is tested before narrowing: 4294967297 would otherwise turn into node 1.
    if (nodeId < 1 || nodeId > std::numeric_limits<std::int32_t>::max()) return false;
    const auto id = static_cast<std::int32_t>(nodeId);
    if (!graph.findNode(id)) return false;
    pushUndo();
    const bool removed = graph.removeNode(id);
    noteEdit();
    return removed;
}

std::int32_t NodeEditorModel::addNodeAtPopup(const std::string& type) {
    // An unknown type leaves the graph and its history untouched, and 0 stands for no node.
    if (!graph::findNodeType(type)) return 0;
    pushUndo();
    const std::int32_t id = graph.addNode(type, addNodePos[0], addNodePos[1]);
    if (id != 0) nodesToPlace.insert(id);
    noteEdit();
    return id;
}

// Changes only the clipboard and the status, so it needs no undo entry. An empty selection keeps
// the earlier clipboard.
bool NodeEditorModel::copy(const std::set<std::int32_t>& nodes) {
    if (nodes.empty()) return false;
    clipboard = graph.copySelection(nodes);
    status = "Copied " + std::to_string(nodes.size()) + " node(s)";
    return true;
}

std::vector<std::int32_t> NodeEditorModel::paste() {
    if (clipboard.nodes.empty()) return {};
    pushUndo();
    // The offset keeps the copies from lying exactly on their originals. The new ids are queued
    // for placing and returned to the caller.
    std::vector<std::int32_t> ids = graph.paste(clipboard, kPasteOffset, kPasteOffset);
    nodesToPlace.insert(ids.begin(), ids.end());
    noteEdit();
    return ids;
}

// Copies and pastes in one undo step without touching the clipboard, so what was copied earlier
// can still be pasted.
std::vector<std::int32_t> NodeEditorModel::duplicate(const std::set<std::int32_t>& nodes) {
    if (nodes.empty()) return {};
    pushUndo();
    std::vector<std::int32_t> ids = graph.paste(graph.copySelection(nodes), kPasteOffset, kPasteOffset);
    nodesToPlace.insert(ids.begin(), ids.end());
    noteEdit();
    return ids;
}

// The output graph is assigned only on success, so a refused or cancelled read leaves it as it
// was.
bool NodeEditorModel::readEditableGraph(const std::string& text, graph::Graph& out, std::string& error,
                                        const std::atomic<bool>* cancel,
                                        const std::function<void(std::size_t done, std::size_t total)>& progress) {
    // Counting comes before parsing, so an oversized text is refused without building its graph.
    // If both limits are exceeded, the message names the nodes.
    const graph::GraphTextCounts counts = graph::countGraphText(text);
    if (counts.nodes > kMaxNodes || counts.links > kMaxLinks) {
        const bool nodes = counts.nodes > kMaxNodes;
        error = "graph too large for the editor (" + std::to_string(nodes ? counts.nodes : counts.links) +
                (nodes ? " nodes, limit " : " links, limit ") + std::to_string(nodes ? kMaxNodes : kMaxLinks) + ")";
        return false;
    }
    std::function<void(std::size_t)> nodeRead;
    if (progress) {
        progress(0, counts.nodes);
        nodeRead = [&](std::size_t done) { progress(done, counts.nodes); };
    }
    graph::Graph read;
    if (!graph::parseGraphText(text, read, error, cancel, nodeRead)) return false;
    // Assigns and tests in one step: an empty reason clears the error and lets the graph through.
    if (error = unshownNode(read); !error.empty()) return false;
    out = std::move(read);
    return true;
}

// Returns the reason for the first node that fails, or an empty string when all can be shown. A
// position counts as out of reach when clamping would change it.
std::string NodeEditorModel::unshownNode(const graph::Graph& graph) {
    const auto shown = [](float v) { return reachableCoordinate(v) == v; }; // false for NaN too
    for (const graph::Node& n : graph.nodes) {
        if (n.id < 1) return "node " + std::to_string(n.id) + " cannot be shown: ids start at 1";
        if (!shown(n.x) || !shown(n.y))
            return "node " + std::to_string(n.id) + " cannot be shown: its position lies outside -1000000..1000000";
    }
    return {};
}

// With a limit of 1000000, 2500000 becomes 1000000 and -2500000 becomes -1000000. NaN fails both
// comparisons and ends at the negative limit.
float NodeEditorModel::reachableCoordinate(float v) {
    return std::fabs(v) <= kMaxCoordinate ? v : v > 0.0f ? kMaxCoordinate : -kMaxCoordinate;
}

NodeEditorModel::ReadGraph NodeEditorModel::readGraphText(const std::string& text, const std::atomic<bool>* cancel) {
    // Empty text is a valid empty graph here, whereas openGraphFile reports an empty file as an
    // error.
    if (!text.empty()) return readForEditor(text, cancel);
    ReadGraph empty;
    empty.ok = true;
    return empty;
}

// Installs a graph as a fresh document: the history goes, so undo cannot lead back to the one
// before. A read still under way is cancelled first, or its result would later replace this graph.
void NodeEditorModel::takeGraph(graph::Graph read) {
    cancelRead();
    graph = std::move(read);
    noteEdit();
    undoStack.clear();
    redoStack.clear();
    placeAllNodes = true;
    navigateCountdown = 3;
    hasResult = false;
}

// Reads on the calling thread. On failure the current graph and its history stay.
bool NodeEditorModel::loadGraphText(const std::string& text, std::string& error) {
    ReadGraph read = readGraphText(text);
    if (!read.ok) {
        error = read.error;
        return false;
    }
    takeGraph(std::move(read.graph));
    return true;
}

void NodeEditorModel::loadExample(int index) {
    graph = buildExampleGraph(index);
    noteEdit();
    placeAllNodes = true;
    navigateCountdown = 3;
    hasResult = false;
}

void NodeEditorModel::newGraph() {
    // The old graph is moved into the history rather than copied, so undo brings it back.
    pushEntry(currentEntry());
    graph = graph::Graph();
    noteEdit();
    placeAllNodes = true;
    hasResult = false;
    navigateCountdown = 0;
}

// ---- Graph files ----

bool NodeEditorModel::saveGraph() {
    // One save at a time: a second request is refused, not queued.
    if (saveInProgress()) return false;
    std::string path = graphPathText();
    std::shared_ptr<const graph::Graph> copy;
    try {
        // The task writes this copy, so edits made while it runs do not reach the file.
        copy = std::make_shared<const graph::Graph>(graph);
    } catch (const std::bad_alloc&) {
        status = "Cannot write " + path;
        return false;
    }
    saveTask_.start(
        [path, copy] {
            SaveOutcome out;
            out.path = path;
            // An empty path gives a failed outcome without a reason, and pollSave then adds none
            // to the status.
            if (path.empty()) return out;
            // What the reader would refuse is not written: the old file stays, and the reason shows.
            const std::string text = graph::writeGraphText(*copy);
            out.error = graph::graphSaveRefusal(*copy, text);
            if (!out.error.empty()) return out;
            std::error_code ec;
            const std::filesystem::path parent = std::filesystem::path(path).parent_path();
            if (!parent.empty()) std::filesystem::create_directories(parent, ec); // the writer says what matters
            std::string error;
            out.ok = platform::writeFileReplacing(path, text, error);
            return out;
        },
        [path](const std::string& error) {
            // Turns a failure of the task itself into an ordinary outcome, with the path filled in
            // so that pollSave can name it.
            SaveOutcome out;
            out.path = path;
            out.error = error;
            return out;
        });
    status = "Saving " + path + "...";
    return true;
}

// Returns true once per finished save. The path comes from the outcome, because the path field may
// have changed since the save began.
bool NodeEditorModel::pollSave() {
    if (!saveTask_.ended()) return false;
    const SaveOutcome out = saveTask_.take();
    if (!out.ok) {
        status = "Cannot write " + out.path + (out.error.empty() ? "" : ": " + out.error);
        return true;
    }
    status = "Saved " + out.path;
    log(status);
    return true;
}

// ---- Reading graph files ----

void NodeEditorModel::openGraphFile(const std::string& path, ReadDone done) { startRead(true, path, std::move(done)); }

// Unlike openGraphFile, this keeps the undo history and reports failures in the status line.
void NodeEditorModel::loadGraphFile(ReadDone done) { startRead(false, graphPathText(), std::move(done)); }

// Both kinds of read start here. Earlier reads are cancelled first, so only the newest can change
// the graph. The open flag makes an empty file an error and later decides how pollRead installs
// the result.
void NodeEditorModel::startRead(bool open, const std::string& path, ReadDone done) {
    cancelRead();
    // A failed start or a body that throws comes back as the read's error. The file's bytes
    // are freed on the task too.
    FileReads::Entry& read = reads_.start(
        [open, path](FileReads::Entry& self) {
            FileOutcome out;
            std::string bytes, error;
            if (path.empty() || !platform::readRegularFile(path, graph::kMaxGraphFileBytes, bytes, error)) {
                out.read.error = "cannot open " + path;
                return out;
            }
            // Separates a file that could not be read from one whose contents were refused;
            // pollRead words the two differently.
            out.readable = true;
            if (open && bytes.empty()) {
                out.read.error = "the file is empty";
                return out;
            }
            out.read = readForEditor(bytes, &self.cancel, [&self](std::size_t done, std::size_t total) {
                self.share.done = done;
                self.share.total = total;
                // The hold value is loaded again on every pass, so changing it or cancelling the
                // read ends the wait.
                for (std::size_t hold = graphReadHold.load(); hold != 0 && hold == done && !self.cancel.load();
                     hold = graphReadHold.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            return out;
        },
        [](const std::string& error) {
            FileOutcome failed;
            // Marked readable so that pollRead shows the error text instead of a plain "Cannot
            // open".
            failed.readable = true;
            failed.read.error = error;
            return failed;
        });
    // Filled in after the start: the task works from its own captured copies, and of these shared
    // fields it writes only done and total.
    read.share.open = open;
    read.share.path = path;
    read.share.then = std::move(done);
}

// Handles one ended read per call and returns true if there was one, even a cancelled one.
bool NodeEditorModel::pollRead() {
    FileReads::Entry* ended = reads_.firstEnded();
    if (ended == nullptr) return false;
    const bool dropped = ended->cancel.load();
    const bool open = ended->share.open;
    const std::string path = ended->share.path;
    // Whatever is still needed is taken out first, since the entry is not used after take.
    const ReadDone done = std::move(ended->share.then);
    FileOutcome outcome = reads_.take(*ended);
    // A cancelled read changes nothing and its callback is not called.
    if (dropped) return true;
    ReadGraph& got = outcome.read;
    // A failed open leaves the status alone; the caller learns the reason through the callback.
    if (open) {
        if (got.ok) {
            takeGraph(std::move(got.graph));
            setGraphPath(path);
            status = "Opened " + path;
        }
    } else if (!outcome.readable) {
        status = "Cannot open " + path;
    } else if (!got.ok) {
        status = "Load failed: " + got.error;
        log(status);
    } else {
        // Loading can be undone, unlike opening: the old graph moves into the history before the
        // new one takes its place.
        pushEntry(currentEntry());
        graph = std::move(got.graph);
        noteEdit();
        placeAllNodes = true;
        navigateCountdown = 3;
        hasResult = false;
        status = "Loaded " + path;
        log(status);
    }
    // Called last, when the graph and status are already final, so the callback sees the finished
    // state.
    if (done) done(got.ok, got.error);
    return true;
}

// Searches from the newest read and skips cancelled ones, so the caller sees the read whose result
// will count.
bool NodeEditorModel::readProgress(std::string& path, std::size_t& done, std::size_t& total) const {
    const auto& reads = reads_.entries();
    for (auto r = reads.rbegin(); r != reads.rend(); ++r) {
        if (r->cancel.load()) continue;
        path = r->share.path;
        done = r->share.done.load();
        total = r->share.total.load();
        return true;
    }
    return false;
}

// Cancelled reads are still collected by pollRead, which drops their result.
void NodeEditorModel::cancelRead() { reads_.cancel(); }

void NodeEditorModel::setGraphPath(std::string_view path) { graphPath.assign(path); }

std::string NodeEditorModel::graphPathText() const { return graphPath; }

// ---- Runs ----

void NodeEditorModel::log(const std::string& line) const {
    if (reports.log) reports.log(line);
}

// Called from the run's task. The total is kept at 1 or more so that it can serve as a divisor,
// and the text is locked because progress() copies it from another thread.
void NodeEditorModel::runProgress(int done, int total, const std::string& title) {
    progressDone_ = done;
    progressTotal_ = std::max(total, 1);
    const std::lock_guard<std::mutex> lock(progressMutex_);
    progressText_ = title;
}

// Finished lasts until pollRun takes the result; then the state is Idle again.
NodeEditorModel::RunState NodeEditorModel::runState() const {
    if (!runTask_.held()) return RunState::Idle;
    return runTask_.ended() ? RunState::Finished : RunState::Running;
}

// The lock covers only the text, so the counters may already belong to the next step.
NodeEditorModel::Progress NodeEditorModel::progress() const {
    Progress p;
    p.done = progressDone_;
    p.total = progressTotal_;
    const std::lock_guard<std::mutex> lock(progressMutex_);
    p.text = progressText_;
    return p;
}

bool NodeEditorModel::startRun() {
    if (runInProgress()) return false;
    // Fit brings every node the canvas can show into view: nothing else may run.
    std::vector<std::string> problems = graph::validateGraph(graph);
    // Placed in front because the status shows only the first problem.
    if (std::string unshown = unshownNode(graph); !unshown.empty()) problems.insert(problems.begin(), unshown);
    if (!problems.empty()) {
        status = "Cannot run: " + problems.front();
        log(status);
        return false;
    }
    // Reset before the start, so the new run does not begin with the last one's figures.
    progressDone_ = 0;
    progressTotal_ = 1;
    {
        const std::lock_guard<std::mutex> lock(progressMutex_);
        progressText_.clear();
    }
    graph::RunOptions options;
    // The index is clamped to 0..3 before the cast, so 7 selects mode 3.
    options.computeMode = static_cast<ComputeMode>(std::clamp(modeIndex, 0, 3));
    options.cancel = runTask_.flag();
    // The run works on the model's own cache, which is why clearCache refuses while one is in
    // progress.
    options.cache = &cache;
    options.progress = [this](int done, int total, const std::string& title) { runProgress(done, total, title); };
    options.log = [this](const std::string& line) { log(line); };
    std::shared_ptr<const graph::Graph> copy;
    try {
        // The run gets a copy, so editing can go on meanwhile. The same copy is kept in runGraph_
        // for pollRun to read the results against.
        copy = std::make_shared<const graph::Graph>(graph);
    } catch (const std::bad_alloc&) {
        status = "Cannot run: not enough memory";
        log(status);
        return false;
    }
    runTask_.start([run = executor, copy, options] { return run(*copy, options); },
                   [](const std::string& error) {
                       graph::ExecResult failed;
                       failed.error = error;
                       return failed;
                   });
    runGraph_ = std::move(copy);
    status = "Running...";
    return true;
}

// Only asks the run to stop and returns at once; pollRun still collects the result.
void NodeEditorModel::cancelRun() {
    if (runInProgress()) runTask_.cancel();
}

// Cancels and then blocks until the task has ended.
void NodeEditorModel::stopRun() {
    runTask_.cancel();
    runTask_.wait();
}

// Does nothing until the run has ended, then turns its result into status, log lines, the list of
// created files and the mesh to show.
bool NodeEditorModel::pollRun() {
    if (runState() != RunState::Finished) return false;
    lastResult = runTask_.take();
    const std::shared_ptr<const graph::Graph> ran = std::move(runGraph_);
    hasResult = true;

    int cached = 0, failed = 0;
    for (const auto& [id, r] : lastResult.results) {
        if (r.status == graph::NodeStatus::Cached) ++cached;
        if (r.status == graph::NodeStatus::Failed) ++failed;
    }
    // Cancelled is tested first, so a cancelled run is not reported as finished or failed.
    if (lastResult.cancelled)
        status = "Cancelled";
    else if (lastResult.ok)
        status = "Finished (" + std::to_string(cached) + " node(s) from cache)";
    else
        status = "Finished with " + std::to_string(failed) + " error(s)";
    if (!lastResult.ok && !lastResult.cancelled && !lastResult.error.empty()) status += ": " + lastResult.error;
    log("Graph: " + status);

    // The run's own graph: ids of a graph loaded since may name other nodes.
    createdFiles.clear();
    for (const graph::Node& n : ran->nodes) {
        const auto found = lastResult.results.find(n.id);
        // Only Ok counts: a node answered from the cache wrote no file in this run.
        if (found == lastResult.results.end() || found->second.status != graph::NodeStatus::Ok) continue;
        const graph::NodeType* type = graph::findNodeType(n.type);
        if (!type || !type->sideEffects) continue;
        const auto path = found->second.outputs.find("path");
        if (path == found->second.outputs.end() || path->second.text.empty()) continue;
        createdFiles.push_back(path->second.text);
        log("Created: " + path->second.text);
    }
    if (!createdFiles.empty()) status += ", created " + std::to_string(createdFiles.size()) + " file(s)";

    std::vector<std::int32_t> order;
    // The order is worked out on the graph that ran, so its ids match the results. After an
    // errored run no mesh is sent and the viewport keeps what it had.
    if (lastResult.ok && graph::topologicalOrder(*ran, order)) {
        if (const auto meshes = terminalGeometry(*ran, order, lastResult); meshes && reports.showMeshes) {
            reports.showMeshes(*meshes);
            status += ", showing the result in the viewport";
        }
    }
    previewKey = 0;
    return true;
}

// The status shows the first problem and how many follow, while the log gets them all: three
// problems read as the first one plus " (+2 more)".
void NodeEditorModel::validate() {
    const std::vector<std::string> problems = graph::validateGraph(graph);
    if (problems.empty())
        status = "Graph is valid";
    else
        status = problems.front() +
                 (problems.size() > 1 ? " (+" + std::to_string(problems.size() - 1) + " more)" : std::string());
    for (const std::string& p : problems) log("Graph: " + p);
}

bool NodeEditorModel::clearCache() {
    if (runInProgress()) return false;
    cache.clear();
    return true;
}

bool NodeEditorModel::trustScript(const std::string& path) {
    // Read once: the bytes checked are the bytes approved.
    std::string bytes, error;
    if (!platform::readRegularFile(path, platform::kInputFileLimit, bytes, error))
        error = "cannot read script";
    else
        error = twkui::hiddenCharacterHint(bytes);
    // A read error or a hidden-character hint ends the test early, so trustScriptSource is not
    // called and cannot overwrite the reason.
    if (!error.empty() || !twk::trustScriptSource(path, bytes, error)) {
        status = "Could not trust script: " + error;
        return false;
    }
    status = "Trusted " + path;
    log(status);
    return true;
}

} // namespace twk

namespace twk::detail {
// Setting 0 releases a read that is waiting.
void holdGraphReadsAfter(std::size_t nodes) { graphReadHold = nodes; }
} // namespace twk::detail
