#pragma once
// The Node Editor window: a toolbar (runs, compute mode, validation, the cache, the
// examples, undo and redo, the graph file path with Save, Load and New, the run's
// progress), one node graph on the program's own node canvas
// (Editor/Widgets/NodeCanvas.h) with pins, status lines and parameter widgets on
// the nodes, link creation and deletion, the add-node popup with search, box
// selection, copy, paste and duplicate, the keyboard shortcuts and whole-graph undo
// and redo, the result inspector below the canvas, and the settings of the
// selected node for the Properties window. The logic lives in NodeEditorModel; this
// class draws it. The panel reaches the rest of the program only through its
// hooks. UI thread only; a graph run works on its own thread.

#include "Editor/NodeEditorModel.h"
#include "core/Mesh.h"
#include "graph/Graph.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace twkui::canvas {
struct EditorContext;
}

namespace twk {

// A pin's circle in its port type's colour at the cursor (radius 5 at x + 6, half the
// font height down, scaled by the canvas zoom), filled or outlined, where it shows;
// reserves 14 x the font height.
void drawPinIcon(graph::PortType type, bool filled);

class NodeEditorPanel {
public:
    // Each hook may be empty; the panel then skips the call.
    struct Hooks {
        // An image for the result inspector; returns a texture id (0: none).
        std::function<std::uint64_t(const Image&)> makeImageTexture;
        // Shows meshes in the 3D viewport; the list is only borrowed for the call.
        std::function<void(const std::vector<Mesh>&)> showMeshes;
        // One console line; also called from a run's thread.
        std::function<void(const std::string&)> log;
        // Reveals a file in the system's file browser.
        std::function<void(const std::string&)> openPath;
        // Asks for a file (save true: a save dialog); `picked` gets the chosen path on
        // the UI thread, during the call or later, only when one was picked.
        std::function<void(bool save, const std::string& path, std::function<void(const std::string&)> picked)>
            fileDialog;
        // Draws menu items into the open "Panels" popup.
        std::function<void()> panelsMenu;
    };

    // Creates the canvas and loads example 0, the hall; nothing to undo.
    explicit NodeEditorPanel(Hooks hooks);
    // Cancels a run and waits for it to end, then releases the canvas.
    ~NodeEditorPanel();
    NodeEditorPanel(const NodeEditorPanel&) = delete;
    NodeEditorPanel& operator=(const NodeEditorPanel&) = delete;

    // Draws the "Node Editor" window through the dock layer (a plain window where
    // there is no dock space), with *open as its close flag. With open given and false
    // it draws nothing and focused() becomes false. Every call takes a finished run,
    // save or graph file read, also while the tab is closed or another tab is in front,
    // and asks for frames while any runs. Hands the test aids its state as "node-editor".
    void draw(bool* open);
    // The window or one of its children had the keyboard focus in the last draw: the
    // shell then leaves the keys to the panel's own shortcuts.
    bool focused() const { return focused_; }

    // The settings of the one selected node, drawn into the current window: its
    // parameters, input count and sources and its last result. False (nothing drawn)
    // unless exactly one node is selected.
    bool drawNodeSettings();

    // Replace the graph (NodeEditorModel::loadGraphText, openGraphFile, loadExample); a
    // file is read on a task, and `done` hears its outcome in a later draw.
    bool loadGraphText(const std::string& text, std::string& error);
    void openGraphFile(const std::string& path, NodeEditorModel::ReadDone done = {});
    void loadExample(int index);
    // An undo entry, then an empty graph.
    void newGraph();
    // Starts a run of the graph unless one is in progress (NodeEditorModel::startRun).
    void startRun();
    // The toolbar's Save: the canvas positions into the graph, then
    // NodeEditorModel::saveGraph to the path field's file (its outcome comes with a
    // later draw).
    bool saveGraph();
    // The fileDialog hook's answer: the path field := path (whole); loads nothing.
    void onGraphFilePicked(const std::string& path);
    // Adds the node to the canvas selection (from the next frame on when it is new).
    void selectNode(std::int64_t id);

    NodeEditorModel& model() { return model_; }
    const NodeEditorModel& model() const { return model_; }
    // The canvas, for the tests' questions about it.
    twkui::canvas::EditorContext* canvas() const { return canvas_; }

private:
    // What the canvas draws of the graph, built again only when the graph's revision or its
    // node or link count changed since: which inputs have a link into them, each node's
    // catalogue type (by index; null for an unknown type or a node the canvas cannot show)
    // and the links drawn (one for each input, between two such nodes of known types), so a
    // still frame of a large graph builds none of it.
    struct LinkIndex {
        struct Drawn {
            std::int64_t id = 0, from = 0, to = 0; // the canvas's link and pin ids
            float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        };
        std::unordered_set<std::uint64_t> linked; // (node, input) pairs
        std::unordered_map<std::int32_t, int> highest;
        std::vector<const graph::NodeType*> types;
        std::vector<Drawn> drawn;
        bool valid = false;
        std::uint64_t revision = 0;
        std::size_t nodes = 0, links = 0;
        void build(const NodeEditorModel& model);
        bool has(std::int32_t node, std::int32_t port) const;
        int highestInto(std::int32_t node) const;
    };

    // Takes a finished run, save and graph file read.
    void pollTasks();
    // Asks for the next frame soon while a run, save or read runs.
    void askFramesWhileBusy();
    void toolbar();
    void drawInspector();
    void drawCanvas();
    void drawNode(std::size_t index);
    void drawNodeParams(graph::Node& node, const graph::NodeType& type, float width);
    void drawLinks();
    void handleCreate();
    void handleDelete();
    void syncNodePositions();
    void drawAddNodePopup();
    void handleShortcuts();
    std::set<std::int32_t> selectedNodes() const;
    void undo();
    void redo();
    void clearCanvasSelection();
    void publishState();

    Hooks hooks_;
    // Lives as long as the panel: a file dialog's late answer checks it first.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    twkui::canvas::EditorContext* canvas_ = nullptr;
    NodeEditorModel model_;
    bool focused_ = false;
    LinkIndex links_;
    std::vector<std::int64_t> drawnPins_; // kept while the test aids record
};

} // namespace twk
