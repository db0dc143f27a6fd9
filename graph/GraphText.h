#pragma once
// The graph's text form, the content of a .twkgraph file: a "TWKGRAPH 1" header, then one
// line per node ("node id type x y"), its parameter lines right after it ("param id name
// number text"), and one line per link ("link fromNode fromPort toNode toPort"), each ended
// by a line feed. Numbers are written and read without the locale. The catalogue is not
// consulted: types this program does not know read and write like any other.

#include "graph/Graph.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace twk::graph {

// ---- Text ---------------------------------------------------------------------------

// The longest line the reader takes (its line feed not counted), and how many parameter lines
// one node may have beyond the parameters of its catalogue type (none for a type this program
// does not know): entries a newer build or another tool wrote are kept through a save.
inline constexpr std::size_t kMaxGraphLineBytes = 1u << 20;
inline constexpr std::size_t kExtraParamsPerNode = 256;

// The most parameter lines a node of type `type` may have: its type's parameters and
// kExtraParamsPerNode.
std::size_t maxParamLines(const std::string& type);

// The text of the graph: LF line ends only; x and y with six significant digits, parameter
// numbers in the shortest form that reads back bit for bit (0.1, not 0.10000000000000001); a
// line feed inside a parameter text becomes a blank. nextId is not written. Linear in the
// graph's size.
std::string writeGraphText(const Graph& graph);

// Replaces graph by the one the text holds and returns true; otherwise returns false with
// error set and graph unchanged. Errors: "not a Tarnwick graph file", "graph file is from a
// newer version", "line N: bad node" (also for id 2147483647), "line N: duplicate node id",
// "line N: bad param", "line N: param for unknown node", "line N: too many parameters for node
// ID (limit L)" (past maxParamLines), "line N: longer than 1048576 bytes" (kMaxGraphLineBytes,
// the header too), "line N: bad link", "graph file contains a cycle". Links with a missing end
// are dropped; nextId ends one above the highest id read. Safe on untrusted text; linear in its
// length. For a caller on another thread: `cancel` (may be null) turning true stops the parse
// before its next line with "cancelled", and `nodeRead` (may be empty) is called after each
// node line read, with the count of nodes read so far.
bool parseGraphText(const std::string& text, Graph& graph, std::string& error,
                    const std::atomic<bool>* cancel = nullptr,
                    const std::function<void(std::size_t nodes)>& nodeRead = {});

// How many node and link lines `text` holds: the lines after the first whose first word is
// "node" or "link", as parseGraphText tells them, whether or not they would read. For a
// caller that refuses a graph by its size before it builds one. Linear in the text's length.
struct GraphTextCounts {
    std::size_t nodes = 0;
    std::size_t links = 0;
};
GraphTextCounts countGraphText(std::string_view text);

// ---- Files --------------------------------------------------------------------------

// The largest .twkgraph file that readGraphFile takes.
inline constexpr std::uint64_t kMaxGraphFileBytes = 64ull << 20;

// Reads the regular file at path (at most kMaxGraphFileBytes) and parses it. False with
// error "cannot open graph file <path>" when it cannot be read, or the parser's message;
// graph then unchanged.
bool readGraphFile(const std::filesystem::path& path, Graph& graph, std::string& error);

// Why the reader would refuse writeGraphText's `text` of `graph`, for a save to refuse it
// before it writes: "graph too large to save (N MiB, limit 64 MiB)" (N rounded up), "graph
// too large to save (line N holds B bytes, limit 1048576)", "graph too large to save (node ID
// has P parameters, limit L)". Empty when a file of it would read.
std::string graphSaveRefusal(const Graph& graph, const std::string& text);

// Writes writeGraphText(graph) as the whole new content of path through the replacing
// writer: the old file stays whole until the new one is complete. False with its error; a
// text the reader would refuse (graphSaveRefusal) is not written, and the old file stays.
bool writeGraphFile(const std::filesystem::path& path, const Graph& graph, std::string& error);

} // namespace twk::graph
