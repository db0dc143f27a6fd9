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

// The text of the graph: LF line ends only; x and y with six significant digits, parameter
// numbers with 17 (they read back bit for bit); a line feed inside a parameter text becomes
// a blank. nextId is not written. Linear in the graph's size.
std::string writeGraphText(const Graph& graph);

// Replaces graph by the one the text holds and returns true; otherwise returns false with
// error set and graph unchanged. Errors: "not a Tarnwick graph file", "graph file is from a
// newer version", "line N: bad node" (also for id 2147483647), "line N: duplicate node id",
// "line N: bad param", "line N: param for unknown node", "line N: bad link", "graph file
// contains a cycle". Links with a missing end are dropped; nextId ends one above the highest
// id read. Safe on untrusted text; linear in its length. For a caller on another thread:
// `cancel` (may be null) turning true stops the parse before its next node line with
// "cancelled", and `nodeRead` (may be empty) is called after each node line read, with the
// count of nodes read so far.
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

// Writes writeGraphText(graph) as the whole new content of path through the replacing
// writer: the old file stays whole until the new one is complete. False with its error.
bool writeGraphFile(const std::filesystem::path& path, const Graph& graph, std::string& error);

} // namespace twk::graph
