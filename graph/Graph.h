#pragma once
// The node graph as a plain value: typed nodes with canvas positions and parameter
// values, and links from an output port of one node to an input port of another,
// with the node editor's editing operations. Copying a graph copies everything; a
// graph has no lock and belongs to one thread at a time.

#include "core/FlatMap.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace twk::graph {

// ---- Values -----------------------------------------------------------------

// The kind of value a port carries. Stored and compared as its number.
enum class PortType : std::int32_t {
    Number = 0,
    Geometry = 1,
    Image = 2,
    Text = 3,
};

// "Number", "Geometry", "Image", "Text"; "?" for any other value.
const char* portTypeName(PortType type);

// One stored parameter. Bool parameters hold 0 or 1 in number, Choice parameters the
// option index, Integer parameters the whole value; text serves Text parameters.
struct ParamValue {
    double number = 0.0;
    std::string text;
};

// ---- Records ----------------------------------------------------------------

struct Node {
    std::int32_t id = 0;
    std::string type; // a catalogue id such as "geo.cube"; may be unknown when read from a file
    float x = 0.0f;   // canvas position
    float y = 0.0f;
    // Every parameter of the type once made by addNode, plus any entry a file or the editor
    // put there ("pins"). Ordered by byte-wise comparison of the names.
    FlatMap<std::string, ParamValue> params;
};

struct Link {
    std::int32_t fromNode = 0; // node that provides the value
    std::int32_t fromPort = 0; // index into the outputs of its type
    std::int32_t toNode = 0;   // node that receives it
    std::int32_t toPort = 0;   // index into the inputs of its type
};

// ---- Graph ------------------------------------------------------------------

// nodes and links in insertion order (the text file's order). nextId is where fresh ids come
// from and never goes down; once it reaches the largest 32-bit id, the lowest free ids serve. The operations keep at
// most one link into any input (connect) and never make a cycle (connect); removeNode leaves no link naming the node.
struct Graph {
    std::vector<Node> nodes;
    std::vector<Link> links;
    std::int32_t nextId = 1;

    // Appends a node of the catalogue type `type` at (x, y) with every parameter at its default
    // (number and text) and returns its id, taken from nextId, or, once nextId has reached the
    // largest 32-bit id (which is never handed out), the lowest id from 1 up that no node has.
    // Returns 0 and changes nothing for a type the catalogue lacks or when no id is free.
    std::int32_t addNode(const std::string& type, float x, float y);

    // Whether a link from output fromPort of fromNode to input toPort of toNode may be made.
    // The first failing check writes its text into *reason (when given): "unknown node",
    // "cannot connect a node to itself", "unknown node type", "bad port", "port types differ",
    // "would create a cycle". An existing link into the input does not matter.
    bool canConnect(std::int32_t fromNode, std::int32_t fromPort, std::int32_t toNode, std::int32_t toPort,
                    std::string* reason = nullptr) const;

    // canConnect, then replaces any link into that input by the new link, appended last.
    // On false nothing changes and *reason holds why.
    bool connect(std::int32_t fromNode, std::int32_t fromPort, std::int32_t toNode, std::int32_t toPort,
                 std::string* reason = nullptr);

    // Removes every link into input `port` of `node`; the others keep their order.
    void disconnectInput(std::int32_t node, std::int32_t port);

    // Removes the node and every link that starts or ends at it; false (nothing changed) when
    // no node has the id. nextId stays.
    bool removeNode(std::int32_t id);

    // The first node with the id, or null. Valid until the next change of nodes.
    Node* findNode(std::int32_t id);
    const Node* findNode(std::int32_t id) const;

    // The first link feeding input `port` of `node`, or null. Valid until links change.
    Link* findLinkInto(std::int32_t node, std::int32_t port);
    const Link* findLinkInto(std::int32_t node, std::int32_t port) const;

    // Whether target can be reached from start along links (start reaches itself). Ids are
    // followed through links whether or not a node has them. O(nodes + links).
    bool reaches(std::int32_t start, std::int32_t target) const;

    // A clipboard: copies of the selected nodes (ids, positions and parameters kept) and of the
    // links with both ends selected, in this graph's order, with this graph's nextId.
    Graph copySelection(const std::set<std::int32_t>& selected) const;

    // Appends copies of the clipboard's nodes with fresh ids from nextId (clipboard order), then,
    // once nextId has reached the largest 32-bit id, the lowest free ids, moved by (dx, dy),
    // and its links between them remapped to the new ids; a clipboard link with an end outside
    // the clipboard is skipped. Returns the new ids in order. Adds nothing and returns an empty
    // list when not enough ids are free.
    std::vector<std::int32_t> paste(const Graph& clipboard, float dx, float dy);
};

} // namespace twk::graph
