#pragma once
// What the shell's own windows ask of the Node Editor panel: the project
// documents its graph text, the shortcuts and the Properties panel its focus,
// its selection and its node settings. The shell fills it when it creates the
// panel; while every member is empty there is no Node Editor panel, and the
// callers act as the program without one. UI thread only.

#include "graph/Graph.h"

#include <cstdint>
#include <functional>
#include <string>

namespace twk::app {

struct NodeEditorLink {
    // The panel's window or one of its children had the keyboard focus.
    std::function<bool()> focused;
    // How many nodes are selected on its canvas.
    std::function<int()> selectedNodeCount;
    // Draws the one selected node's settings into the current window.
    std::function<bool()> drawNodeSettings;
    // The graph's node-graph text; empty when it holds no node.
    std::function<std::string()> graphText;
    // The graph's revision (twk::NodeEditorModel::revision): another one after every edit.
    std::function<std::uint64_t()> graphRevision;
    // Replaces the graph by the text (empty: an empty graph); false with the
    // reader's error, the graph then stays as it was.
    std::function<bool(const std::string& text, std::string& error)> loadGraphText;
    // Replaces the graph by one read off the UI thread
    // (twk::NodeEditorModel::readGraphText), as loadGraphText does.
    std::function<void(twk::graph::Graph graph)> takeGraph;

    bool exists() const { return static_cast<bool>(graphText); }
};

// The process-wide link, empty at start.
NodeEditorLink& nodeEditorLink();

} // namespace twk::app
