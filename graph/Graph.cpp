/*
 * Edits a node graph kept as two flat vectors, where links name nodes by id and ports by index. A
 * new link from connect first passes canConnect, which checks both ends against the catalogue and
 * then has reaches look for a cycle. addNode and paste share one id policy: count nextId upwards,
 * then fall back on freeIds. paste appends links directly, remapped through a table from old to
 * new ids.
 */
#include "graph/Graph.h"

#include "graph/NodeCatalogue.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace twk::graph {
namespace {

// nextId may come to rest on this value, but no id is given it. With nextId at 2147483646, addNode
// hands that id out, nextId becomes 2147483647, and later ids come from freeIds.
constexpr std::int32_t kLastId = std::numeric_limits<std::int32_t>::max();

// The constant false lets each failing check report and leave in one return statement.
bool setReason(std::string* reason, const char* text) {
    if (reason) *reason = text;
    return false;
}

// The `count` lowest ids from 1 up that none of `nodes` has, in rising order; fewer when
// the id space holds fewer. O(n log n) in the nodes, plus `count`.
std::vector<std::int32_t> freeIds(const std::vector<Node>& nodes, std::size_t count) {
    std::vector<std::int32_t> used;
    used.reserve(nodes.size());
    for (const Node& n : nodes)
        if (n.id > 0) used.push_back(n.id);
    // Sorted ids let the loop below walk candidates and used ids forward together. With ids 1, 2
    // and 4 taken and a count of 2, it skips 1 and 2, takes 3, skips 4 and takes 5. Duplicates do
    // no harm, since entries below the candidate are passed over.
    std::sort(used.begin(), used.end());
    std::vector<std::int32_t> out;
    std::int32_t candidate = 1;
    std::size_t next = 0;
    while (out.size() < count && candidate < kLastId) {
        while (next < used.size() && used[next] < candidate) ++next;
        if (next < used.size() && used[next] == candidate) {
            ++candidate;
            continue;
        }
        out.push_back(candidate++);
    }
    return out;
}

} // namespace

const char* portTypeName(PortType type) {
    switch (type) {
    case PortType::Number: return "Number";
    case PortType::Geometry: return "Geometry";
    case PortType::Image: return "Image";
    case PortType::Text: return "Text";
    }
    return "?";
}

std::int32_t Graph::addNode(const std::string& type, float x, float y) {
    const NodeType* spec = findNodeType(type);
    if (!spec) return 0;
    std::int32_t id = 0;
    // The largest id is never handed out: nextId would have to pass it. Once nextId is there
    // (a file may hold a node with the id below it), the lowest free id serves.
    if (nextId < kLastId) {
        id = nextId++;
    } else {
        const std::vector<std::int32_t> free = freeIds(nodes, 1);
        if (free.empty()) return 0;
        id = free.front();
    }
    // The node is built only once its type and id are settled, so both failure returns leave the
    // graph unchanged.
    Node node;
    node.id = id;
    node.type = type;
    node.x = x;
    node.y = y;
    for (const ParamSpec& p : spec->params) {
        ParamValue& v = node.params[p.name];
        v.number = p.defaultValue;
        v.text = p.defaultText;
    }
    nodes.push_back(std::move(node));
    return nodes.back().id;
}

bool Graph::canConnect(std::int32_t fromNode, std::int32_t fromPort, std::int32_t toNode, std::int32_t toPort,
                       std::string* reason) const {
    const Node* from = findNode(fromNode);
    const Node* to = findNode(toNode);
    if (!from || !to) return setReason(reason, "unknown node");
    if (fromNode == toNode) return setReason(reason, "cannot connect a node to itself");
    const NodeType* fromType = findNodeType(from->type);
    const NodeType* toType = findNodeType(to->type);
    if (!fromType || !toType) return setReason(reason, "unknown node type");
    // This range check must come before the port types are compared, because that comparison
    // indexes both port lists.
    if (fromPort < 0 || static_cast<std::size_t>(fromPort) >= fromType->outputs.size() || toPort < 0 ||
        static_cast<std::size_t>(toPort) >= toType->inputs.size())
        return setReason(reason, "bad port");
    if (fromType->outputs[static_cast<std::size_t>(fromPort)].type !=
        toType->inputs[static_cast<std::size_t>(toPort)].type)
        return setReason(reason, "port types differ");
    // A link closes a loop exactly when its target already leads back to its source. With links 1
    // to 2 and 2 to 3, a link 3 to 1 is refused because 1 reaches 3, while 1 to 3 is allowed.
    if (reaches(toNode, fromNode)) return setReason(reason, "would create a cycle");
    return true;
}

bool Graph::connect(std::int32_t fromNode, std::int32_t fromPort, std::int32_t toNode, std::int32_t toPort,
                    std::string* reason) {
    // Checked while the old link into the input is still there, so a refusal keeps it. That link
    // cannot cause a false cycle report: it ends at toNode, where the search starts.
    if (!canConnect(fromNode, fromPort, toNode, toPort, reason)) return false;
    disconnectInput(toNode, toPort);
    links.push_back({fromNode, fromPort, toNode, toPort});
    return true;
}

void Graph::disconnectInput(std::int32_t node, std::int32_t port) {
    std::erase_if(links, [&](const Link& l) { return l.toNode == node && l.toPort == port; });
}

bool Graph::removeNode(std::int32_t id) {
    auto it = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.id == id; });
    if (it == nodes.end()) return false;
    nodes.erase(it);
    std::erase_if(links, [&](const Link& l) { return l.fromNode == id || l.toNode == id; });
    return true;
}

// The cast to const picks the other overload; without it this would call itself forever. Dropping
// const again is sound because this graph is not const here.
Node* Graph::findNode(std::int32_t id) { return const_cast<Node*>(static_cast<const Graph&>(*this).findNode(id)); }

const Node* Graph::findNode(std::int32_t id) const {
    for (const Node& n : nodes)
        if (n.id == id) return &n;
    return nullptr;
}

Link* Graph::findLinkInto(std::int32_t node, std::int32_t port) {
    return const_cast<Link*>(static_cast<const Graph&>(*this).findLinkInto(node, port));
}

const Link* Graph::findLinkInto(std::int32_t node, std::int32_t port) const {
    for (const Link& l : links)
        if (l.toNode == node && l.toPort == port) return &l;
    return nullptr;
}

bool Graph::reaches(std::int32_t start, std::int32_t target) const {
    // The successors of every id, gathered once, so that the search is linear in the graph.
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> next;
    for (const Link& l : links) next[l.fromNode].push_back(l.toNode);
    // An explicit stack keeps long chains of nodes from deepening the call stack.
    std::vector<std::int32_t> stack{start};
    std::unordered_set<std::int32_t> visited;
    while (!stack.empty()) {
        const std::int32_t id = stack.back();
        stack.pop_back();
        if (id == target) return true;
        // An id reached by several paths is stacked more than once; only its first visit expands
        // it, which also ends the search if the links hold a cycle.
        if (!visited.insert(id).second) continue;
        auto it = next.find(id);
        if (it != next.end()) stack.insert(stack.end(), it->second.begin(), it->second.end());
    }
    return false;
}

Graph Graph::copySelection(const std::set<std::int32_t>& selected) const {
    Graph clip;
    // paste draws ids from the receiving graph's nextId and does not read this one.
    clip.nextId = nextId;
    for (const Node& n : nodes)
        if (selected.count(n.id)) clip.nodes.push_back(n);
    for (const Link& l : links)
        if (selected.count(l.fromNode) && selected.count(l.toNode)) clip.links.push_back(l);
    return clip;
}

std::vector<std::int32_t> Graph::paste(const Graph& clipboard, float dx, float dy) {
    std::vector<std::int32_t> added;
    // Fresh ids from nextId while it lasts, then the lowest free ones.
    const std::size_t count = clipboard.nodes.size();
    // For example, 5 nodes with nextId 2 below kLastId get 2 fresh ids and 3 from freeIds. The
    // subtraction is done in 64 bits so that a negative nextId cannot overflow it.
    const std::size_t fresh = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(count), std::int64_t{kLastId} - nextId));
    std::vector<std::int32_t> ids;
    ids.reserve(count);
    for (std::size_t i = 0; i < fresh; ++i) ids.push_back(nextId + static_cast<std::int32_t>(i));
    if (fresh < count) {
        const std::vector<std::int32_t> free = freeIds(nodes, count - fresh);
        // Nothing has been changed yet, neither nextId nor nodes, so giving up here needs no
        // undoing.
        if (free.size() < count - fresh) return added;
        ids.insert(ids.end(), free.begin(), free.end());
    }
    nextId += static_cast<std::int32_t>(fresh);
    std::unordered_map<std::int32_t, std::int32_t> newIds;
    newIds.reserve(count);
    added.reserve(count);
    nodes.reserve(nodes.size() + count);
    for (std::size_t i = 0; i < count; ++i) {
        const Node& n = clipboard.nodes[i];
        Node copy = n;
        copy.id = ids[i];
        copy.x += dx;
        copy.y += dy;
        newIds.emplace(n.id, copy.id); // the first node of an id wins, as in findNode
        added.push_back(copy.id);
        nodes.push_back(std::move(copy));
    }
    // With nextId at 10, clipboard nodes 3 and 5 become 10 and 11, and a link 3 to 5 becomes 10 to
    // 11. Port indices carry over because the copies keep their types.
    for (const Link& l : clipboard.links) {
        auto from = newIds.find(l.fromNode);
        auto to = newIds.find(l.toNode);
        if (from == newIds.end() || to == newIds.end()) continue;
        links.push_back({from->second, l.fromPort, to->second, l.toPort});
    }
    return added;
}

} // namespace twk::graph
