#include "graph/GraphExecute.h"

#include "graph/GeometryNodes.h"
#include "graph/GraphCache.h"
#include "graph/GraphExecuteInternal.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory_resource>
#include <unordered_map>
#include <unordered_set>

namespace twk::graph {
namespace {

// The tables a run or a check builds and drops: taken from one buffer, on the stack while a
// small graph's fit, so that a graph of a few nodes pays no allocation per table.
template <typename T>
using Scratch = std::pmr::vector<T>;

struct ScratchArena {
    alignas(std::max_align_t) std::byte buffer[4096];
    std::pmr::monotonic_buffer_resource resource{buffer, sizeof buffer};
};

// A slot for every distinct node id, numbered in nodes order and held by the first node of
// the id; what a run keeps per node lives in arrays by slot. Ids 1, 2, 3, ... take their
// slots from a plain array (IdIndex), so a large graph's lookups stay in order in memory.
struct NodeSlots {
    NodeSlots(const Graph& graph, std::pmr::memory_resource* mem) : slotOf(graph.nodes.size()), node(mem), ofNode(mem) {
        node.reserve(graph.nodes.size());
        ofNode.reserve(graph.nodes.size());
        for (const Node& n : graph.nodes) {
            const auto [slot, made] = slotOf.insert(n.id, static_cast<std::uint32_t>(node.size()));
            if (made) node.push_back(&n);
            ofNode.push_back(slot);
        }
    }
    std::size_t size() const { return node.size(); }
    // The slot of the id, or null when no node has it.
    const std::uint32_t* find(std::int32_t id) const { return slotOf.find(id); }

    IdIndex slotOf;
    Scratch<const Node*> node;     // by slot
    Scratch<std::uint32_t> ofNode; // the slot of each of graph.nodes
};

// The links into each node (by slot, in links order), so that finding "the link feeding
// this input" costs the same in a graph of any size. Links into a missing node play no part.
struct LinksInto {
    struct In {
        std::int32_t port;  // toPort
        std::uint32_t link; // in graph.links
        std::uint32_t from; // the source's slot, or IdIndex::kNone when no node has its id
    };
    LinksInto(const Graph& graph, const NodeSlots& slots, std::pmr::memory_resource* mem)
        : start(slots.size() + 1, 0, mem), ins(mem) {
        Scratch<std::uint32_t> to(graph.links.size(), IdIndex::kNone, mem);
        for (std::size_t i = 0; i < graph.links.size(); ++i)
            if (const std::uint32_t* s = slots.find(graph.links[i].toNode)) {
                to[i] = *s;
                ++start[*s + 1];
            }
        for (std::size_t s = 0; s < slots.size(); ++s) start[s + 1] += start[s];
        ins.resize(start.back());
        Scratch<std::uint32_t> fill(start.begin(), start.end() - 1, mem);
        for (std::size_t i = 0; i < graph.links.size(); ++i) {
            if (to[i] == IdIndex::kNone) continue;
            const std::uint32_t* from = slots.find(graph.links[i].fromNode);
            ins[fill[to[i]]++] = {graph.links[i].toPort, static_cast<std::uint32_t>(i), from ? *from : IdIndex::kNone};
        }
    }
    // The first link into input `port` of the node in `slot`, or null.
    const In* first(std::uint32_t slot, std::int32_t port) const {
        for (std::uint32_t i = start[slot]; i < start[slot + 1]; ++i)
            if (ins[i].port == port) return &ins[i];
        return nullptr;
    }

    Scratch<std::uint32_t> start;
    Scratch<In> ins;
};

// topologicalOrder over slots already made, as slots; true when every node is in it.
bool orderOfSlots(const Graph& graph, const NodeSlots& slots, Scratch<std::uint32_t>& bySlot) {
    bySlot.clear();
    std::pmr::memory_resource* mem = bySlot.get_allocator().resource();
    // Links become slot pairs held by source (CSR), in links order.
    const std::size_t count = slots.size();
    Scratch<std::pair<std::uint32_t, std::uint32_t>> edges(mem);
    edges.reserve(graph.links.size());
    for (const Link& l : graph.links) {
        const std::uint32_t* from = slots.find(l.fromNode);
        const std::uint32_t* to = slots.find(l.toNode);
        if (from && to) edges.emplace_back(*from, *to);
    }
    Scratch<std::int64_t> inDegree(count, 0, mem);
    Scratch<std::uint32_t> start(count + 1, 0, mem);
    for (const auto& [from, to] : edges) {
        ++inDegree[to];
        ++start[from + 1];
    }
    for (std::size_t s = 0; s < count; ++s) start[s + 1] += start[s];
    Scratch<std::uint32_t> targets(edges.size(), mem);
    {
        Scratch<std::uint32_t> fill(start.begin(), start.end() - 1, mem);
        for (const auto& [from, to] : edges) targets[fill[from]++] = to;
    }

    // The list itself is the first-in first-out queue.
    bySlot.reserve(graph.nodes.size());
    for (const std::uint32_t s : slots.ofNode)
        if (inDegree[s] == 0) bySlot.push_back(s);
    for (std::size_t head = 0; head < bySlot.size(); ++head) {
        const std::uint32_t s = bySlot[head];
        for (std::uint32_t e = start[s]; e < start[s + 1]; ++e)
            if (--inDegree[targets[e]] == 0) bySlot.push_back(targets[e]);
    }
    return bySlot.size() == graph.nodes.size();
}

// The ids of the nodes in `bySlot`, in its order.
std::vector<std::int32_t> idsOfSlots(const NodeSlots& slots, const Scratch<std::uint32_t>& bySlot) {
    std::vector<std::int32_t> order;
    order.reserve(bySlot.size());
    for (const std::uint32_t s : bySlot) order.push_back(slots.node[s]->id);
    return order;
}

bool isParamName(const NodeType& type, const std::string& name) {
    for (const ParamSpec& p : type.params)
        if (p.name == name) return true;
    return false;
}

// An input that must be linked: not optional and not standing in for a parameter.
bool isRequiredInput(const NodeType& type, const PortSpec& port) {
    return !port.optional && !isParamName(type, port.name);
}

// The number as C's "%f" prints it; the buffer holds the widest double (1e308). Keys hash
// this text for every parameter, so the usual numbers (below 1e12 in magnitude) take a path
// of their own: the exact product of the double's integer significand and 10^6, rounded half
// to even as printf rounds. to_chars is the reference and prints the rest; both give the same
// text (tests/graph/GraphExecuteTest.cpp, FixedSixMatchesToChars).
std::string_view fixedSix(double v, char (&buf)[400]) {
#ifdef __SIZEOF_INT128__
    if (std::fabs(v) < 1e12) {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        const int biased = static_cast<int>((bits >> 52) & 0x7ff);
        std::uint64_t significand = bits & ((std::uint64_t{1} << 52) - 1);
        if (biased != 0) significand |= std::uint64_t{1} << 52;
        // v = significand * 2^-shift, and shift >= 1 below 1e12.
        const int shift = 1075 - (biased == 0 ? 1 : biased);
        std::uint64_t millionths = 0;
        if (shift < 75) { // else the product, below 2^73, is under half a millionth
            const unsigned __int128 product = static_cast<unsigned __int128>(significand) * 1000000u;
            auto whole = static_cast<std::uint64_t>(product >> shift);
            const unsigned __int128 rest = product - (static_cast<unsigned __int128>(whole) << shift);
            const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
            if (rest > half || (rest == half && (whole & 1) != 0)) ++whole;
            millionths = whole;
        }
        char* p = buf;
        if (bits >> 63) *p++ = '-';
        p = std::to_chars(p, buf + sizeof buf, millionths / 1000000).ptr;
        *p++ = '.';
        // The six decimals two at a time.
        static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324"
                                         "25262728293031323334353637383940414243444546474849"
                                         "50515253545556575859606162636465666768697071727374"
                                         "75767778798081828384858687888990919293949596979899";
        const auto fraction = static_cast<std::uint32_t>(millionths % 1000000);
        std::memcpy(p, kPairs + 2 * (fraction / 10000), 2);
        std::memcpy(p + 2, kPairs + 2 * (fraction / 100 % 100), 2);
        std::memcpy(p + 4, kPairs + 2 * (fraction % 100), 2);
        return {buf, static_cast<std::size_t>(p + 6 - buf)};
    }
#endif
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    return {buf, static_cast<std::size_t>(res.ptr - buf)};
}

template <typename Int>
std::uint64_t appendDecimal(std::uint64_t h, Int v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return hashAppend(h, std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

// The part of a node's key that depends on the node alone: its type, the run's mode and
// every stored parameter in name order.
std::uint64_t ownKey(const Node& node, ComputeMode mode) {
    std::uint64_t h = hashAppend(kCacheKeyStart, node.type);
    h = hashAppend(h, computeModeName(mode));
    char buf[400];
    for (const auto& [name, value] : node.params) {
        h = hashAppend(h, name);
        h = hashAppend(h, fixedSix(value.number, buf));
        h = hashAppend(h, value.text);
    }
    return h;
}

// ---- Digests of outputs ----

// Adds `size` bytes at `data` to h, eight at a time: a quick check of whether a large
// output changed, not a key against someone looking for collisions.
std::uint64_t hashBytes(std::uint64_t h, const void* data, std::size_t size) {
    constexpr std::uint64_t mul = 0x9e3779b97f4a7c15ull;
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * mul;
        h ^= h >> 32;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, p + i, size - i);
    h = (h ^ tail ^ (std::uint64_t{size} << 56)) * mul;
    return h ^ (h >> 29);
}

template <typename T>
std::uint64_t hashArray(std::uint64_t h, const std::vector<T>& v) {
    h = appendDecimal(h, v.size());
    return v.empty() ? h : hashBytes(h, v.data(), v.size() * sizeof(T));
}

// The key a node with side effects hands on: its own key and the outputs it produced, in the
// order of its type's output ports.
std::uint64_t keyWithOutputs(std::uint64_t key, const NodeType& type, const PortValues& outputs) {
    std::uint64_t h = key;
    char buf[400];
    for (const PortSpec& port : type.outputs) {
        h = hashAppend(h, port.name);
        auto it = outputs.find(port.name);
        if (it == outputs.end() || !it->second.set) {
            h = hashAppend(h, "");
            continue;
        }
        const PortValue& v = it->second;
        h = appendDecimal(h, static_cast<std::int32_t>(v.type));
        h = hashAppend(h, fixedSix(v.number, buf));
        h = hashAppend(h, v.text);
        if (v.geometry) {
            h = appendDecimal(h, v.geometry->size());
            for (const Mesh& m : *v.geometry) {
                h = hashAppend(h, m.name);
                h = hashAppend(h, m.material);
                h = hashArray(h, m.positions);
                h = hashArray(h, m.normals);
                h = hashArray(h, m.uvs);
                h = hashArray(h, m.indices);
            }
        }
        if (v.image) {
            h = appendDecimal(h, v.image->width);
            h = appendDecimal(h, v.image->height);
            h = hashArray(h, v.image->pixels);
        }
    }
    return h;
}

// Runs the executor, turning whatever it throws into its failure text.
bool runExecutor(const NodeType& type, EvalCtx& ctx) {
    try {
        return type.executor ? type.executor(ctx) : false;
    } catch (const std::exception& e) {
        ctx.error = std::string("exception: ") + e.what();
    } catch (...) {
        ctx.error = "exception: unknown error";
    }
    return false;
}

// ---- Foreseen nodes ----

// The results of foreseen nodes, each held by its node alone, with `total` kept at their bytes
// (the run's budget, beside what HeldBuffers counts there).
class ForeseenBytes {
public:
    explicit ForeseenBytes(std::uint64_t& total) : total_(total) {}
    void hold(std::int32_t id, std::uint64_t bytes) {
        byNode_[id] += bytes;
        total_ += bytes;
    }
    void release(std::int32_t id) {
        auto it = byNode_.find(id);
        if (it == byNode_.end()) return;
        total_ -= it->second;
        byNode_.erase(it);
    }

private:
    std::uint64_t& total_;
    std::unordered_map<std::int32_t, std::uint64_t> byNode_;
};

// The nodes of a statuses-only run that are foreseen instead of computed, each with what its
// foresight told. Walks the order as the run does: a node is told when every value it reads is
// told (or it is skipped, or lacks an input, as the run will find) and its type foresees it;
// then, from the last node back, a node must run when it is not told, has side effects, or a
// node that must run reads it. Every other told node is foreseen. Linear in nodes + links,
// plus what the foresights of cheap nodes compute.
std::unordered_map<std::int32_t, Foresight> foreseenNodes(const Graph& graph, const RunOptions& options,
                                                          const detail::TypeLookup& lookup,
                                                          const Scratch<std::uint32_t>& orderSlots,
                                                          const NodeSlots& slots, const LinksInto& into) {
    std::unordered_map<std::int32_t, Foresight> foreseen;
    if (!options.statusesOnly || options.cache || (options.cancel && options.cancel->load())) return foreseen;
    const std::vector<std::int32_t> order = idsOfSlots(slots, orderSlots);
    // ok and fails: what the foresight told; before: the run skips the node or finds an input
    // missing before it would run; no: not told.
    enum class Told { no, ok, fails, before };
    struct Seen {
        Told told = Told::no;
        const NodeType* type = nullptr;
        Foresight f;
    };
    std::unordered_map<std::int32_t, Seen> seen;
    seen.reserve(order.size());
    RunOptions quiet = options; // foresights that run an executor log nothing
    quiet.log = nullptr;
    quiet.progress = nullptr;
    for (const std::int32_t id : order) {
        Seen& s = seen[id];
        const std::uint32_t slot = *slots.find(id);
        const Node& node = *slots.node[slot];
        s.type = lookup(node.type);
        if (!s.type) {
            s.told = Told::before;
            continue;
        }
        EvalCtx ctx;
        ctx.node = &node;
        ctx.type = s.type;
        ctx.run = &quiet;
        bool unknown = false, failsBefore = false;
        for (std::size_t i = 0; i < s.type->inputs.size() && !unknown && !failsBefore; ++i) {
            const PortSpec& port = s.type->inputs[i];
            const LinksInto::In* in = into.first(slot, static_cast<std::int32_t>(i));
            if (!in) {
                failsBefore = isRequiredInput(*s.type, port);
                continue;
            }
            const Link& link = graph.links[in->link];
            auto src = seen.find(link.fromNode);
            if (src == seen.end() || src->second.told == Told::fails || src->second.told == Told::before) {
                failsBefore = true;
            } else if (src->second.told == Told::no) {
                unknown = true;
            } else if (link.fromPort >= 0 &&
                       static_cast<std::size_t>(link.fromPort) < src->second.type->outputs.size()) {
                const std::string& name = src->second.type->outputs[static_cast<std::size_t>(link.fromPort)].name;
                const Foresight& from = src->second.f;
                if (auto v = from.outputs.find(name); v != from.outputs.end()) s.f.inputs[port.name] = v->second;
                if (auto v = from.values.find(name); v != from.values.end()) ctx.inputs[port.name] = v->second;
            }
        }
        if (unknown) continue;
        if (failsBefore) {
            s.told = Told::before;
        } else if (!s.type->sideEffects && s.type->foresee && s.type->foresee(ctx, s.f)) {
            s.told = s.f.failure.empty() ? Told::ok : Told::fails;
        } else {
            s.f = Foresight{};
        }
    }

    std::unordered_map<std::int32_t, std::vector<std::int32_t>> readers;
    for (const Link& l : graph.links)
        if (slots.find(l.fromNode) && slots.find(l.toNode)) readers[l.fromNode].push_back(l.toNode);
    std::unordered_set<std::int32_t> mustRun;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const Seen& s = seen[*it];
        bool run = s.told == Told::no || (s.type && s.type->sideEffects);
        if (auto r = readers.find(*it); !run && r != readers.end())
            for (const std::int32_t reader : r->second) run = run || mustRun.count(reader) > 0;
        if (run)
            mustRun.insert(*it);
        else if (s.told == Told::ok || s.told == Told::fails)
            foreseen.emplace(*it, std::move(seen[*it].f));
    }
    return foreseen;
}

} // namespace

// ---- EvalCtx ------------------------------------------------------------------------

std::shared_ptr<const MeshList> EvalCtx::inputGeometry(std::string_view port) const {
    auto it = inputs.find(port);
    return it != inputs.end() && it->second.set ? it->second.geometry : nullptr;
}

std::shared_ptr<const Image> EvalCtx::inputImage(std::string_view port) const {
    auto it = inputs.find(port);
    return it != inputs.end() && it->second.set ? it->second.image : nullptr;
}

double EvalCtx::inputNumber(std::string_view name) const {
    auto it = inputs.find(name);
    if (it != inputs.end() && it->second.set && it->second.type == PortType::Number) return it->second.number;
    const ParamValue* p = param(name);
    return p ? p->number : 0.0;
}

std::int32_t EvalCtx::inputInt(std::string_view name) const {
    const double v = inputNumber(name);
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v); // truncates toward zero
}

std::string EvalCtx::inputText(std::string_view name) const {
    auto it = inputs.find(name);
    if (it != inputs.end() && it->second.set && it->second.type == PortType::Text) return it->second.text;
    const ParamValue* p = param(name);
    return p ? p->text : std::string();
}

const ParamValue* EvalCtx::param(std::string_view name) const {
    if (!node) return nullptr;
    auto it = node->params.find(name);
    return it != node->params.end() ? &it->second : nullptr;
}

void EvalCtx::setNumber(const std::string& port, double value) {
    PortValue v;
    v.type = PortType::Number;
    v.set = true;
    v.number = value;
    outputs[port] = std::move(v);
}

void EvalCtx::setGeometry(const std::string& port, MeshList meshes) {
    setGeometry(port, std::make_shared<const MeshList>(std::move(meshes)));
}

void EvalCtx::setGeometry(const std::string& port, std::shared_ptr<const MeshList> meshes) {
    PortValue v;
    v.type = PortType::Geometry;
    v.set = true;
    v.geometry = std::move(meshes);
    outputs[port] = std::move(v);
}

void EvalCtx::setImage(const std::string& port, Image image) {
    PortValue v;
    v.type = PortType::Image;
    v.set = true;
    v.image = std::make_shared<const Image>(std::move(image));
    outputs[port] = std::move(v);
}

void EvalCtx::setText(const std::string& port, std::string text) {
    PortValue v;
    v.type = PortType::Text;
    v.set = true;
    v.text = std::move(text);
    outputs[port] = std::move(v);
}

bool EvalCtx::fail(std::string message, NodeFailure kind) {
    error = std::move(message);
    failure = kind;
    return false;
}

bool EvalCtx::reserveBytes(std::uint64_t bytes) {
    if (!budget || budget->limit == 0) return true;
    if (bytes <= budget->limit && budget->held <= budget->limit - bytes) return true;
    return fail(resultBudgetMessage(budget->limit));
}

// ---- Sizes ------------------------------------------------------------------------

std::string resultBudgetMessage(std::uint64_t limit) {
    return "results of this run are too large (limit " + std::to_string(limit >> 20) + " MiB)";
}

std::uint64_t meshListBytes(const MeshList& meshes) {
    std::uint64_t bytes = 0;
    for (const Mesh& m : meshes)
        bytes += sizeof(Mesh) + m.name.size() + m.material.size() + m.positions.size() * sizeof(Vec3) +
                 m.normals.size() * sizeof(Vec3) + m.uvs.size() * sizeof(Vec2) +
                 m.indices.size() * sizeof(std::uint32_t);
    return bytes;
}

std::uint64_t imageBytes(const Image& image) { return sizeof(Image) + image.pixels.size(); }

// ---- Foresight --------------------------------------------------------------------------

bool foreseeByRunning(const EvalCtx& ctx, Foresight& f) {
    if (!ctx.type) return false;
    EvalCtx trial;
    trial.node = ctx.node;
    trial.type = ctx.type;
    trial.run = ctx.run;
    trial.inputs = ctx.inputs;
    if (!runExecutor(*ctx.type, trial)) {
        f.failure = trial.error.empty() ? "failed" : trial.error;
        return true;
    }
    for (const auto& [port, v] : trial.outputs) {
        if (v.geometry) {
            f.outputs[port] = {PortType::Geometry, meshListBytes(*v.geometry), triangleCount(*v.geometry), 0, 0};
        } else if (v.image) {
            f.outputs[port] = {PortType::Image, imageBytes(*v.image), 0, v.image->width, v.image->height};
        } else {
            f.values[port] = v;
        }
    }
    return true;
}

// ---- Order and checks -------------------------------------------------------------------

std::uint64_t hashAppend(std::uint64_t h, std::string_view s) {
    constexpr std::uint64_t prime = 0x100000001b3ull;
    for (unsigned char b : s) h = (h ^ b) * prime;
    return (h ^ 0xffu) * prime;
}

std::string fixedSixText(double v) {
    char buf[400];
    return std::string(fixedSix(v, buf));
}

bool topologicalOrder(const Graph& graph, std::vector<std::int32_t>& order) {
    ScratchArena arena;
    const NodeSlots slots(graph, &arena.resource);
    Scratch<std::uint32_t> bySlot(&arena.resource);
    const bool all = orderOfSlots(graph, slots, bySlot);
    order = idsOfSlots(slots, bySlot);
    return all;
}

std::vector<std::string> validateGraph(const Graph& graph) {
    std::vector<std::string> problems;
    ScratchArena arena;
    const NodeSlots slots(graph, &arena.resource);
    const LinksInto into(graph, slots, &arena.resource);
    for (std::size_t k = 0; k < graph.nodes.size(); ++k) {
        const Node& n = graph.nodes[k];
        const NodeType* type = findNodeType(n.type);
        if (!type) {
            problems.push_back("node " + std::to_string(n.id) + ": unknown type '" + n.type + "'");
            continue;
        }
        for (std::size_t i = 0; i < type->inputs.size(); ++i) {
            const PortSpec& port = type->inputs[i];
            if (isRequiredInput(*type, port) && !into.first(slots.ofNode[k], static_cast<std::int32_t>(i)))
                problems.push_back(type->title + " (#" + std::to_string(n.id) + "): input '" + port.name +
                                   "' is not connected");
        }
    }
    Scratch<std::uint32_t> bySlot(&arena.resource);
    if (!orderOfSlots(graph, slots, bySlot)) problems.push_back("graph contains a cycle");
    return problems;
}

// ---- Runs -----------------------------------------------------------------------------

ExecResult executeGraph(const Graph& graph, const RunOptions& options) {
    return detail::executeGraphWith(graph, options, [](const std::string& id) { return findNodeType(id); });
}

namespace detail {

ExecResult executeGraphWith(const Graph& graph, const RunOptions& options, const TypeLookup& lookup) {
    ExecResult out;
    ScratchArena arena;
    std::pmr::memory_resource* const mem = &arena.resource;
    const NodeSlots slots(graph, mem);
    Scratch<std::uint32_t> orderSlots(mem);
    if (!orderOfSlots(graph, slots, orderSlots)) {
        out.error = "graph contains a cycle";
        return out;
    }
    const LinksInto into(graph, slots, mem);
    // The results in run order, sorted by id once the run is over. A node id that comes
    // twice in the order (a hand-made graph may repeat one) keeps one entry, the last run's.
    std::vector<std::pair<std::int32_t, NodeResult>> results;
    results.reserve(orderSlots.size());
    struct Finished {
        std::int32_t result = -1; // in results; -1 until the node comes up in the run
        const NodeType* type = nullptr;
        std::uint64_t passKey = 0; // the key its consumers append: cacheKey, with its outputs for side effects
    };
    Scratch<Finished> finished(slots.size(), mem); // by slot, for the inputs of later nodes

    ResultBudget budget{options.resultBudget, 0};
    HeldBuffers held(budget.held);
    if (options.cache) options.cache->beginRun(orderSlots.size());
    const auto foreseen = foreseenNodes(graph, options, lookup, orderSlots, slots, into);
    ForeseenBytes foreseenHeld(budget.held);

    // For releasing outputs: how many links still lead from each node to one that has not
    // been through the run.
    const bool release = options.releaseConsumed && !options.cache;
    Scratch<std::int64_t> linksLeft(mem);
    if (release) {
        linksLeft.assign(slots.size(), 0);
        for (const LinksInto::In& in : into.ins)
            if (in.from != IdIndex::kNone) ++linksLeft[in.from];
    }
    // Called once a node is through the run, whatever its outcome.
    auto through = [&](std::uint32_t slot) {
        if (!release) return;
        for (std::uint32_t i = into.start[slot]; i < into.start[slot + 1]; ++i) {
            const std::uint32_t from = into.ins[i].from;
            if (from == IdIndex::kNone || --linksLeft[from] > 0) continue;
            const Finished& src = finished[from];
            if (src.result < 0 || !src.type || src.type->sideEffects) continue;
            NodeResult& done = results[static_cast<std::size_t>(src.result)].second;
            held.release(done.outputs);
            foreseenHeld.release(slots.node[from]->id);
            done.outputs.clear();
        }
    };

    // The values arriving over links, set into the node's inputs only when it runs.
    Scratch<std::pair<const std::string*, const PortValue*>> arriving(mem);

    const int total = static_cast<int>(std::min<std::size_t>(orderSlots.size(), std::numeric_limits<int>::max()));
    int done = 0;
    bool anyFailed = false;
    for (const std::uint32_t slot : orderSlots) {
        const Node& node = *slots.node[slot];
        const std::int32_t id = node.id;
        Finished& self = finished[slot];
        if (self.result < 0) {
            self.result = static_cast<std::int32_t>(results.size());
            results.emplace_back(id, NodeResult{});
        }
        NodeResult& r = results[static_cast<std::size_t>(self.result)].second;
        r = NodeResult{};
        self.type = nullptr;
        self.passKey = 0;
        if (options.cancel && options.cancel->load()) {
            out.cancelled = true;
            break;
        }
        const NodeType* type = lookup(node.type);
        if (!type) {
            r.status = NodeStatus::Failed;
            r.message = "unknown node type '" + node.type + "'";
            anyFailed = true;
            through(slot);
            continue;
        }
        self.type = type;

        EvalCtx ctx;
        ctx.node = &node;
        ctx.type = type;
        ctx.run = &options;
        ctx.budget = &budget;
        std::uint64_t key = ownKey(node, options.computeMode);
        bool upstreamFailed = false;
        const std::string* missing = nullptr;
        arriving.clear();
        arriving.reserve(type->inputs.size());
        for (std::size_t i = 0; i < type->inputs.size(); ++i) {
            const PortSpec& port = type->inputs[i];
            const LinksInto::In* in = into.first(slot, static_cast<std::int32_t>(i));
            if (!in) {
                if (!missing && isRequiredInput(*type, port)) missing = &port.name;
                continue;
            }
            const Link& link = graph.links[in->link];
            const Finished* src = in->from != IdIndex::kNone ? &finished[in->from] : nullptr;
            const NodeResult* from =
                src && src->result >= 0 ? &results[static_cast<std::size_t>(src->result)].second : nullptr;
            if (!from || (from->status != NodeStatus::Ok && from->status != NodeStatus::Cached)) {
                upstreamFailed = true;
                break;
            }
            const auto& fromOutputs = src->type->outputs;
            // A port index the source type lacks (only a file can hold one) carries nothing.
            if (link.fromPort >= 0 && static_cast<std::size_t>(link.fromPort) < fromOutputs.size()) {
                auto value = from->outputs.find(fromOutputs[static_cast<std::size_t>(link.fromPort)].name);
                if (value != from->outputs.end()) arriving.emplace_back(&port.name, &value->second);
            }
            key = hashAppend(key, port.name);
            key = appendDecimal(key, src->passKey);
            key = appendDecimal(key, link.fromPort);
        }
        r.cacheKey = key;
        self.passKey = key;

        if (upstreamFailed) {
            r.status = NodeStatus::Skipped;
            r.message = "an upstream node failed";
        } else if (missing) {
            r.status = NodeStatus::Failed;
            r.message = "missing input '" + *missing + "'";
            anyFailed = true;
        } else {
            if (options.progress) options.progress(done, total, type->title);
            const auto started = std::chrono::steady_clock::now();
            bool fromCache = false;
            if (options.cache && !type->sideEffects) {
                const PortValues* hit = options.cache->use(key);
                fromCache = hit != nullptr;
                if (fromCache) {
                    r.outputs = *hit; // the values share their lists and images
                    r.status = NodeStatus::Cached;
                    ++options.cache->hits;
                    held.hold(r.outputs);
                } else {
                    ++options.cache->misses;
                }
            }
            auto told = foreseen.find(id);
            if (!fromCache && told != foreseen.end()) {
                // Nothing reads it: what it would make counts against the budget, unmade.
                const Foresight& f = told->second;
                std::uint64_t bytes = 0;
                for (const auto& [port, value] : f.outputs) bytes += value.bytes;
                bool ok = f.failure.empty() ? ctx.reserveBytes(bytes) : ctx.fail(f.failure);
                if (ok) {
                    foreseenHeld.hold(id, bytes);
                    r.status = NodeStatus::Ok;
                } else {
                    r.status = NodeStatus::Failed;
                    r.message = ctx.error.empty() ? "failed" : std::move(ctx.error);
                    anyFailed = true;
                }
            } else if (!fromCache) {
                ctx.inputs.reserve(arriving.size());
                for (const auto& [port, value] : arriving) ctx.inputs[*port] = *value;
                bool ok = runExecutor(*type, ctx);
                const auto elapsed = std::chrono::steady_clock::now() - started;
                r.ms = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
                       1000000.0;
                // What an executor made without asking first still has to fit.
                if (ok && budget.limit != 0 &&
                    held.added(ctx.outputs) > budget.limit - std::min(budget.held, budget.limit)) {
                    ctx.outputs.clear();
                    ok = ctx.fail(resultBudgetMessage(budget.limit));
                }
                if (ok) {
                    r.status = NodeStatus::Ok;
                    r.outputs = std::move(ctx.outputs);
                    held.hold(r.outputs);
                    if (type->sideEffects) self.passKey = keyWithOutputs(key, *type, r.outputs);
                    if (options.cache && !type->sideEffects) options.cache->store(key, r.outputs, &held);
                } else {
                    r.status = NodeStatus::Failed;
                    r.message = ctx.error.empty() ? "failed" : std::move(ctx.error);
                    r.failure = ctx.failure;
                    anyFailed = true;
                }
            }
        }
        ++done;
        through(slot);
    }
    // The flag is looked at before each node; a node it stopped (its worker killed) failed
    // because of it, so that run ends as cancelled all the same.
    if (anyFailed && options.cancel && options.cancel->load()) out.cancelled = true;
    if (options.progress && !out.cancelled) options.progress(total, total, "");
    out.ok = !anyFailed && !out.cancelled;
    // Ids mostly come in rising order: then the list is sorted already.
    const auto byId = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(results.begin(), results.end(), byId)) std::sort(results.begin(), results.end(), byId);
    out.results = FlatMap<std::int32_t, NodeResult>::fromSorted(std::move(results));
    return out;
}

} // namespace detail
} // namespace twk::graph
