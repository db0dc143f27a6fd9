/*
 * Draws the node editor window with Dear ImGui and a node canvas, and turns what the user does
 * there into calls on the model, which owns the graph, its history and its tasks. A shown frame
 * opens with the model's beginFrame, takes finished tasks, then draws toolbar, canvas and
 * inspector. The canvas pass hands new positions to the canvas, draws nodes and links, applies
 * created and deleted items and reads positions back. Canvas calls need this panel's canvas to be
 * the current one, so they sit between SetCurrentEditor calls. An index of the links, rebuilt when
 * the graph changes, serves both the canvas and the settings view, which edits the same graph from
 * outside the canvas.
 */
#include "Editor/NodeEditorPanel.h"

#include "Application/Widgets/Dock.h"
#include "Application/Widgets/ImGuiCompat.h"
#include "Application/Widgets/Redraw.h"
#include "Application/Widgets/TestAids.h"
#include "Editor/Widgets/NodeCanvas.h"
#include "core/Json.h"
#include "core/TextUtil.h"
#include "graph/GraphText.h"
#include "graph/ProcessingNodes.h"
#include "online/OptionalComponents.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>

namespace twk {
namespace {

namespace cv = twkui::canvas;
namespace ta = twkui::testaid;

constexpr const char* kWindowTitle = "Node Editor";
constexpr const char* kAddNodePopup = "add_node";
constexpr const char* kPanelsPopup = "panels_popup";
constexpr const char* kExamplesPopup = "examples";
constexpr float kInspectorHeight = 110.0f;
constexpr float kMinCanvasHeight = 100.0f;
// Positive, so drawNodeParams multiplies it by the canvas zoom.
constexpr float kCanvasParamWidth = 110.0f;
// Negative: ImGui then ends the widget that far before the right edge, which leaves 130 pixels for
// the label at any window width.
constexpr float kSettingsParamWidth = -130.0f;
constexpr float kLinkThickness = 2.0f;
constexpr double kTaskPollSeconds = 0.05; // how soon a running task is looked at again

const ImVec4 kTitleColour(0.945f, 0.96f, 0.976f, 1.0f);
const ImVec4 kUnknownColour(1.0f, 0.4f, 0.4f, 1.0f);
const ImVec4 kOkColour(0.3f, 0.85f, 0.4f, 1.0f);
const ImVec4 kCachedColour(0.0f, 0.75f, 0.65f, 1.0f);
const ImVec4 kErrorColour(1.0f, 0.35f, 0.35f, 1.0f);
const ImVec4 kSkippedColour(0.6f, 0.6f, 0.6f, 1.0f);
const ImVec4 kDragColour(0.0f, 0.749f, 0.651f, 1.0f);
const ImVec4 kRefusedColour(1.0f, 0.3137f, 0.3137f, 1.0f);
const ImVec4 kFailedColour(1.0f, 0.4f, 0.4f, 1.0f);

// The add-node popup lists a type only when its category equals one of these texts, so a type with
// another category could not be added there. The order is that of the headings.
const char* const kCategories[] = {"Number", "Geometry", "Material", "Processing"};
// The position is the value of the model's modeIndex (0 CPU to 3 Auto), so reordering the names
// would change what a run uses.
const char* const kModes[] = {"CPU", "GPU", "Hybrid", "Auto"};
// The position is the index handed to loadExample: 0 the hall, 1 the concrete material, 2 the
// fence.
const char* const kExamples[] = {"Hall from generator nodes", "Concrete material + normal map",
                                 "Python fence -> Blender (.blend + .glb)"};
constexpr const char* kTrustWarning =
    "This script has not been approved. Only trust scripts you have read and obtained from a source you "
    "trust: it runs with your user permissions.";
constexpr const char* kInspectorHint =
    "Select a node after running to inspect its result. Right-click the canvas to add nodes.";

// White is left for a value outside the enumerators. LinkIndex::build uses the same white for a
// link that leaves an output its type does not have.
ImVec4 portColour(graph::PortType type) {
    switch (type) {
    case graph::PortType::Number: return ImVec4(255 / 255.0f, 176 / 255.0f, 32 / 255.0f, 1.0f);
    case graph::PortType::Geometry: return ImVec4(0.0f, 191 / 255.0f, 166 / 255.0f, 1.0f);
    case graph::PortType::Image: return ImVec4(106 / 255.0f, 160 / 255.0f, 255 / 255.0f, 1.0f);
    case graph::PortType::Text: return ImVec4(192 / 255.0f, 128 / 255.0f, 255 / 255.0f, 1.0f);
    }
    return ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
}

// The default covers Skipped and None; drawNode does not ask for None, since such a node gets no
// status line.
ImVec4 statusColour(NodeStatusKind kind) {
    switch (kind) {
    case NodeStatusKind::Ok: return kOkColour;
    case NodeStatusKind::Cached: return kCachedColour;
    case NodeStatusKind::Failed: return kErrorColour;
    default: return kSkippedColour;
    }
}

// Outside text (type ids and messages from files and runs) as a person sees it.
void textSafe(const ImVec4* colour, std::string_view text) {
    // The cleaned text is passed as an argument of "%s" or to TextUnformatted, never as the format
    // itself, so a percent sign in a message stays a plain character.
    const std::string safe = terminalSafe(text);
    if (colour)
        ImGui::TextColored(*colour, "%s", safe.c_str());
    else
        ImGui::TextUnformatted(safe.c_str());
}

// Brings a stored double into what a float widget can take: 1e300 becomes FLT_MAX, since
// converting a double beyond float's range is undefined in C++. NaN goes around std::clamp, which
// needs a value that can be ordered.
float toFloat(double v) {
    if (std::isnan(v)) return static_cast<float>(v);
    return static_cast<float>(std::clamp(v, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

const char* statusName(graph::NodeStatus status) {
    switch (status) {
    case graph::NodeStatus::Ok: return "ok";
    case graph::NodeStatus::Cached: return "cached";
    case graph::NodeStatus::Failed: return "failed";
    case graph::NodeStatus::Skipped: return "skipped";
    case graph::NodeStatus::NotRun: break;
    }
    return "notRun";
}

// Divides mesh by mesh, so that spare indices of one mesh do not join those of the next: meshes of
// 4 and 5 indices count 1 + 1 = 2 triangles, where the sum of 9 would give 3.
std::size_t triangleCount(const std::vector<Mesh>& meshes) {
    std::size_t triangles = 0;
    for (const Mesh& m : meshes) triangles += m.indices.size() / 3;
    return triangles;
}

// Node in the upper 32 bits, port in the lower: node 3, port 2 gives 0x0000000300000002. Both go
// through uint32_t first, for a negative port widened directly would fill the node's half with
// ones and make the ports of different nodes collide.
std::uint64_t pairKey(std::int32_t node, std::int32_t port) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(node)) << 32) | static_cast<std::uint32_t>(port);
}

} // namespace

void drawPinIcon(graph::PortType type, bool filled) {
    const float zoom = cv::GetCurrentZoom();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetFontSize();
    const ImVec2 size(14.0f * zoom, h);
    // The draw list keeps whatever it is given: circles out of view would cost their vertices all the
    // same (on a graph's first frame, every node's content is laid out once, in view or not).
    if (ImGui::IsRectVisible(size)) {
        // At zoom 1 the circle of radius 5 spans 1 to 11 in the box of 14, which leaves 3 units
        // before whatever follows on the line.
        const ImVec2 centre(p.x + 6.0f * zoom, p.y + h * 0.5f);
        const ImU32 colour = ImGui::ColorConvertFloat4ToU32(portColour(type));
        ImDrawList* dl = ImGui::GetWindowDrawList();
        if (filled)
            dl->AddCircleFilled(centre, 5.0f * zoom, colour);
        else
            dl->AddCircle(centre, 5.0f * zoom, colour, 0, 1.6f * zoom);
    }
    // Takes the room whether or not the circle was drawn, so that a pin and its node have the same
    // size in view and out of it.
    ImGui::Dummy(size);
}

// ---- Link index ----

void NodeEditorPanel::LinkIndex::build(const NodeEditorModel& model) {
    // Fills two kinds of table. `linked` and `highest` take in every link of the graph, whatever
    // its ends, because they answer which inputs are fed; `types` and `drawn` keep only what the
    // canvas can show.
    const graph::Graph& graph = model.graph;
    // Returning here makes the call cheap enough for each frame and each view. The two counts
    // catch nodes or links added or removed before the edit was noted; a change that keeps both
    // counts, such as a link moved to another port, is seen only through noteEdit.
    if (valid && revision == model.revision() && nodes == graph.nodes.size() && links == graph.links.size()) return;
    valid = true;
    revision = model.revision();
    nodes = graph.nodes.size();
    links = graph.links.size();
    linked.clear();
    highest.clear();
    for (const graph::Link& l : graph.links) {
        linked.insert(pairKey(l.toNode, l.toPort));
        // emplace leaves an existing entry alone and returns it, so the larger port is kept: links
        // into ports 0, 4 and 2 of a node end as 4, and the node then shows at least five inputs
        // if its type has them.
        auto [at, added] = highest.emplace(l.toNode, l.toPort);
        if (!added) at->second = std::max(at->second, l.toPort);
    }
    // Runs parallel to graph.nodes, with null for a node that is not shown or whose type the
    // catalogue lacks. drawNode reads it by the node's position, so the node list must not change
    // between this build and the drawing.
    types.assign(graph.nodes.size(), nullptr);
    // Holds only shown nodes of a known type. A node of unknown type is drawn without pins, so a
    // link to or from it would have nothing to end at and is left out of `drawn`.
    std::unordered_map<std::int32_t, const graph::NodeType*> byId;
    byId.reserve(graph.nodes.size());
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
        if (!NodeEditorModel::drawableNode(graph.nodes[i])) continue;
        types[i] = graph::findNodeType(graph.nodes[i].type);
        if (types[i]) byId.emplace(graph.nodes[i].id, types[i]);
    }
    drawn.clear();
    std::unordered_set<std::uint64_t> inputs; // a file may feed one input twice; the canvas has one link id for it
    for (const graph::Link& l : graph.links) {
        if (!NodeEditorModel::drawablePorts(l)) continue;
        const auto from = byId.find(l.fromNode);
        // The insert comes last on purpose: a link dropped for one of its ends must not claim the
        // input and keep out a later link into it that can be drawn.
        if (from == byId.end() || !byId.count(l.toNode) || !inputs.insert(pairKey(l.toNode, l.toPort)).second) continue;
        const graph::NodeType* type = from->second;
        // drawablePorts has limited the port to 0..31, but the type may have fewer outputs, so the
        // index is checked before its colour is looked up.
        const ImVec4 c = l.fromPort < static_cast<std::int32_t>(type->outputs.size())
                             ? portColour(type->outputs[static_cast<std::size_t>(l.fromPort)].type)
                             : ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
        drawn.push_back({NodeEditorModel::linkId(l.toNode, l.toPort),
                         NodeEditorModel::outputPin(l.fromNode, l.fromPort),
                         NodeEditorModel::inputPin(l.toNode, l.toPort),
                         {c.x, c.y, c.z, c.w}});
    }
}

bool NodeEditorPanel::LinkIndex::has(std::int32_t node, std::int32_t port) const {
    return linked.count(pairKey(node, port)) != 0;
}

// Returns -1 for a node without incoming links, which is what visibleInputCount takes as "none":
// -1 + 1 adds no input to the count.
int NodeEditorPanel::LinkIndex::highestInto(std::int32_t node) const {
    const auto found = highest.find(node);
    return found == highest.end() ? -1 : found->second;
}

// ---- Lifecycle ----

NodeEditorPanel::NodeEditorPanel(Hooks hooks) : hooks_(std::move(hooks)) {
    model_.reports.log = hooks_.log;
    model_.reports.showMeshes = hooks_.showMeshes;
    cv::Config config;
    config.canvasSizeMode = cv::CanvasSizeMode::CenterOnly;
    // ImGui's mouse button numbers: the middle button moves the view, the right one opens the
    // menu, and the left one both drags and selects.
    config.navigateButtonIndex = 2;
    config.contextMenuButtonIndex = 1;
    config.dragButtonIndex = 0;
    config.selectButtonIndex = 0;
    config.enableSmoothZoom = false;
    config.smoothZoomPower = 1.3f;
    canvas_ = cv::CreateEditor(config);
}

NodeEditorPanel::~NodeEditorPanel() {
    // Waits for the run's task while the panel is still whole, because the task may log through
    // the hooks handed to the model until it ends.
    model_.stopRun();
    cv::DestroyEditor(canvas_);
}

bool NodeEditorPanel::loadGraphText(const std::string& text, std::string& error) {
    return model_.loadGraphText(text, error);
}

void NodeEditorPanel::openGraphFile(const std::string& path, NodeEditorModel::ReadDone done) {
    model_.openGraphFile(path, std::move(done));
}

void NodeEditorPanel::loadExample(int index) { model_.loadExample(index); }

void NodeEditorPanel::newGraph() { model_.newGraph(); }

void NodeEditorPanel::startRun() { model_.startRun(); }

bool NodeEditorPanel::saveGraph() {
    // The canvas holds the positions the user dragged nodes to, so they are copied into the graph
    // before the model writes it. With placeAllNodes set the copy is skipped and the graph's own
    // positions are saved.
    cv::SetCurrentEditor(canvas_);
    syncNodePositions();
    cv::SetCurrentEditor(nullptr);
    return model_.saveGraph();
}

void NodeEditorPanel::onGraphFilePicked(const std::string& path) { model_.setGraphPath(path); }

// Changes the canvas's selection alone; the model's, which the inspector and the settings view go
// by, follows when draw next reads it back.
void NodeEditorPanel::selectNode(std::int64_t id) {
    cv::SetCurrentEditor(canvas_);
    cv::SelectNode(id, true);
    cv::SetCurrentEditor(nullptr);
}

// ---- Frame ----

void NodeEditorPanel::draw(bool* open) {
    // Every frame, shown or not: the Properties window edits the graph while the tab is hidden.
    model_.beginFrame();
    // A run or save that ends while the tab is closed or behind another one is taken
    // all the same: its log lines, files and viewport result must not wait for the tab
    // (a run starts from --autorun or the Properties window while it is not shown).
    if (open && !*open) {
        // Keeps the flag from holding the value of the last frame in which the window was shown.
        focused_ = false;
        pollTasks();
        askFramesWhileBusy();
        return;
    }
    // dock::end is called on this path too: it pairs with begin, not with begin's result. The
    // closed path above returns before begin and so calls neither.
    if (!twkui::dock::begin(kWindowTitle, open)) {
        focused_ = false;
        twkui::dock::end();
        pollTasks();
        askFramesWhileBusy();
        return;
    }
    // The canvas is a child window, so without the ChildWindows flag a click on it would take the
    // focus away and turn off the shortcuts.
    focused_ = ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows);
    // Comes before the drawing, so that an outcome taken now already shows in this frame's
    // buttons, status, nodes and inspector.
    pollTasks();
    toolbar();
    drawCanvas();
    // drawCanvas leaves no canvas current, while copying, pasting and duplicating ask the canvas
    // for its selection or change it.
    cv::SetCurrentEditor(canvas_);
    handleShortcuts();
    cv::SetCurrentEditor(nullptr);
    ImGui::Separator();
    cv::SetCurrentEditor(canvas_);
    // Read after the canvas and the shortcuts, so that it reflects clicks, a paste and an undo of
    // this frame before the inspector uses it.
    model_.selection = selectedNodes();
    // Needs the canvas still current, because it asks for the screen rectangles of nodes and pins.
    if (ta::isRecording()) publishState();
    cv::SetCurrentEditor(nullptr);
    drawInspector();
    twkui::dock::end();
    askFramesWhileBusy();
}

void NodeEditorPanel::pollTasks() {
    // There is at most one run and one save, but several reads can end between two frames, dropped
    // ones among them; the loop takes them until pollRead finds none finished. The callbacks of
    // those who opened files run inside it.
    model_.pollRun();
    model_.pollSave();
    while (model_.pollRead()) {}
}

// After drawing: a task the frame started counts too.
void NodeEditorPanel::askFramesWhileBusy() {
    // The progress and the outcome show without waiting for input.
    if (model_.tasksPending()) twkui::redraw::drawWithin(kTaskPollSeconds);
}

// ---- Toolbar ----

void NodeEditorPanel::toolbar() {
    // Read once for the button states, so pressing Run greys the others out only from the next
    // frame on. Until then the model itself refuses a second run, an undo or a cache clear. The
    // progress bar below asks again and so shows in the same frame.
    const bool running = model_.runInProgress();
    ImGui::BeginDisabled(running);
    if (ImGui::Button("Run")) model_.startRun();
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(!running);
    if (ImGui::Button("Cancel")) model_.cancelRun();
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::SetNextItemWidth(90.0f);
    // Stays enabled during a run: the mode is used when a run starts, so a change here counts for
    // the next one.
    ImGui::Combo("##mode", &model_.modeIndex, kModes, IM_ARRAYSIZE(kModes));
    ImGui::SameLine();
    if (ImGui::Button("Validate")) model_.validate();
    ImGui::SameLine();
    ImGui::BeginDisabled(running);
    if (ImGui::Button("Clear cache")) model_.clearCache();
    ImGui::EndDisabled();
    ImGui::SameLine();
    // The same popup as the canvas's right-click opens: both open it at the window's level.
    if (ImGui::Button("Add node")) {
        // A button has no point on the canvas, unlike the right-click, so the new node goes to a
        // fixed place.
        model_.addNodePos = {200.0f, 200.0f};
        ImGui::OpenPopup(kAddNodePopup);
    }
    ImGui::SameLine();
    if (ImGui::Button("Fit")) {
        cv::SetCurrentEditor(canvas_);
        cv::NavigateToContent();
        cv::SetCurrentEditor(nullptr);
    }
    ImGui::SameLine();
    if (ImGui::Button("Panels")) ImGui::OpenPopup(kPanelsPopup);
    if (ImGui::BeginPopup(kPanelsPopup)) {
        if (hooks_.panelsMenu) hooks_.panelsMenu();
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Examples")) ImGui::OpenPopup(kExamplesPopup);
    if (ImGui::BeginPopup(kExamplesPopup)) {
        for (int i = 0; i < IM_ARRAYSIZE(kExamples); ++i) {
            if (ImGui::MenuItem(kExamples[i])) {
                // Needed here because loadExample leaves the history alone; without it the graph
                // shown before could not be brought back. newGraph, called further down, pushes
                // its own entry.
                model_.pushUndo();
                model_.loadExample(i);
            }
        }
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(model_.undoStack.empty() || running);
    if (ImGui::Button("Undo")) undo();
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(model_.redoStack.empty() || running);
    if (ImGui::Button("Redo")) redo();
    ImGui::EndDisabled();

    ImGui::SetNextItemWidth(420.0f);
    ImGui::InputText("##path", &model_.graphPath);
    if (hooks_.fileDialog) {
        ImGui::SameLine();
        if (ImGui::Button("...##graphpath")) {
            // The answer may come in a later frame, perhaps after the panel is gone.
            std::weak_ptr<int> alive = alive_;
            // The callback holds only a weak reference to the panel's token. Once the panel is
            // destroyed the token has expired, and the test comes before anything is reached
            // through `this`.
            hooks_.fileDialog(false, model_.graphPathText(), [this, alive](const std::string& path) {
                if (!alive.expired()) onGraphFilePicked(path);
            });
        }
        twkui::itemTooltip("Browse for a graph file");
    }
    ImGui::SameLine();
    // One save at a time, as the model refuses a second. Load stays enabled, because a newer read
    // simply drops the older one.
    ImGui::BeginDisabled(model_.saveInProgress());
    if (ImGui::Button("Save")) saveGraph();
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Load")) model_.loadGraphFile();
    ImGui::SameLine();
    if (ImGui::Button("New")) model_.newGraph();

    std::string reading;
    std::size_t read = 0, total = 0;
    // Decides what the line below holds: the run's bar, the read's bar, or both side by side. The
    // status text appears only when neither is there.
    const bool opening = model_.readProgress(reading, read, total);
    if (model_.runInProgress()) {
        const NodeEditorModel::Progress p = model_.progress();
        char label[96];
        // snprintf ends the text within the buffer, so a long node title is cut to what fits in 95
        // bytes.
        std::snprintf(label, sizeof label, "%d / %d  %s", p.done, p.total, terminalSafe(p.text).c_str());
        ImGui::ProgressBar(static_cast<float>(p.done) / static_cast<float>(p.total), ImVec2(300.0f, 0.0f), label);
        if (opening) ImGui::SameLine();
    } else if (!model_.status.empty() && !opening) {
        ImGui::TextDisabled("%s", terminalSafe(model_.status).c_str());
    }
    // A graph file being read: the graph shown stays until it is ready.
    if (opening) {
        const std::string name = terminalSafe(std::filesystem::path(reading).filename().string());
        // The total stays 0 until the file has been read and its node lines counted, and the bar
        // is empty until then. With 250 of 1000 nodes read it stands at 0.25.
        const std::string label =
            total > 0 ? "Opening " + name + ": " + std::to_string(read) + " of " + std::to_string(total) + " nodes"
                      : "Opening " + name + "...";
        ImGui::ProgressBar(total > 0 ? static_cast<float>(read) / static_cast<float>(total) : 0.0f,
                           ImVec2(420.0f, 0.0f), label.c_str());
        ImGui::SameLine();
        // The part after ## gives this button an ImGui id of its own, apart from the run's Cancel
        // in the same window.
        if (ImGui::Button("Cancel##read")) model_.cancelRead();
    }
}

// ---- Result inspector ----

void NodeEditorPanel::drawInspector() {
    if (!model_.createdFiles.empty()) {
        ImGui::TextDisabled("Created by the last run:");
        for (const std::string& path : model_.createdFiles) {
            ImGui::BulletText("%s", terminalSafe(path).c_str());
            ImGui::SameLine();
            // The rows' buttons share one label, so the path keeps them apart. It is the raw path,
            // since two paths could look alike once cleaned.
            ImGui::PushID(path.c_str());
            if (ImGui::SmallButton("Open folder") && hooks_.openPath) hooks_.openPath(path);
            ImGui::PopID();
        }
    }
    if (model_.selection.size() != 1 || !model_.hasResult) {
        ImGui::TextDisabled("%s", kInspectorHint);
        return;
    }
    // Results are kept by node id, so a node added or pasted after the run has none and nothing is
    // drawn for it.
    const std::int32_t id = *model_.selection.begin();
    const auto found = model_.lastResult.results.find(id);
    if (found == model_.lastResult.results.end()) return;
    const graph::NodeResult& r = found->second;
    // The result can outlive its node in the graph. Without the node there is no type, and the
    // outputs are not shown; a failure's message needs neither.
    const graph::Node* node = model_.graph.findNode(id);
    const graph::NodeType* type = node ? graph::findNodeType(node->type) : nullptr;
    if ((r.status == graph::NodeStatus::Ok || r.status == graph::NodeStatus::Cached) && type) {
        const char* title = type->title.c_str();
        for (const auto& [name, value] : r.outputs) {
            ImGui::PushID(name.c_str());
            if (value.type == graph::PortType::Geometry && value.geometry && !value.geometry->empty()) {
                ImGui::Text("%s: %zu mesh(es), %zu triangles", title, value.geometry->size(),
                            triangleCount(*value.geometry));
                ImGui::SameLine();
                if (ImGui::Button("Show in viewport") && hooks_.showMeshes) hooks_.showMeshes(*value.geometry);
            } else if (value.type == graph::PortType::Image && value.image) {
                // One texture serves the whole panel and is made anew only when another node is
                // selected or its result has another cache key, not every frame. Node and key are
                // stored even when the hook returns 0, so a failed attempt is not repeated each
                // frame; only the size line is then shown.
                if ((id != model_.previewNodeId || r.cacheKey != model_.previewKey) && hooks_.makeImageTexture) {
                    model_.previewTexture = hooks_.makeImageTexture(*value.image);
                    model_.previewNodeId = id;
                    model_.previewKey = r.cacheKey;
                }
                ImGui::Text("%s: %dx%d image", title, value.image->width, value.image->height);
                if (model_.previewTexture != 0)
                    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(model_.previewTexture)),
                                 ImVec2(96.0f, 96.0f), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f));
            } else if (value.type == graph::PortType::Number) {
                // General format with six significant digits: 1234567 shows as 1.23457e+06, and
                // 0.5 as 0.5, with a point in any locale.
                ImGui::Text("%s = %s", name.c_str(), numberText(value.number, std::chars_format::general, 6).c_str());
            } else if (value.type == graph::PortType::Text) {
                const std::string line = name + ": " + terminalSafe(value.text);
                ImGui::TextWrapped("%s", line.c_str());
            }
            ImGui::PopID();
        }
    } else if (r.status == graph::NodeStatus::Failed) {
        textSafe(&kFailedColour, r.message);
        // An empty path stands for a failure that approving a script would not help, and then
        // neither warning nor button is shown.
        const std::string script = graph::untrustedScriptOf(r);
        if (!script.empty()) {
            ImGui::TextWrapped("%s", kTrustWarning);
            // Approves the file as it is at the click, which may differ from what the run met.
            // Nothing is run again, so the failure stays on show until the next run.
            if (ImGui::Button("Trust this script (current contents)")) model_.trustScript(script);
        }
    }
}

// ---- Canvas ----

void NodeEditorPanel::drawCanvas() {
    cv::SetCurrentEditor(canvas_);
    // Leaves the inspector its 110 pixels but never goes below 100: with 500 available the canvas
    // gets 390, with 180 it gets 100 rather than 70.
    const float height = std::max(ImGui::GetContentRegionAvail().y - kInspectorHeight, kMinCanvasHeight);
    cv::Begin("graph", ImVec2(0.0f, height));

    graph::Graph& graph = model_.graph;
    // Positions go to the canvas only on request: all of them after the graph was replaced or
    // restored, single ones after an add or paste. Otherwise the canvas has the say, and
    // syncNodePositions copies its positions back. This must come before the nodes are drawn and
    // before that copy, or the canvas's old positions would overwrite the graph's new ones.
    if (model_.placeAllNodes || !model_.nodesToPlace.empty())
        for (const graph::Node& n : graph.nodes)
            if (NodeEditorModel::drawableNode(n) && (model_.placeAllNodes || model_.nodesToPlace.count(n.id)))
                cv::SetNodePosition(n.id, ImVec2(n.x, n.y));
    // Cleared once the canvas has the positions, because syncNodePositions below does nothing
    // while it is set.
    model_.placeAllNodes = false;
    model_.nodesToPlace.clear();

    // Comes after the toolbar, whose undo, load or example may have changed the graph, and before
    // the nodes, which read their types and linked inputs from it.
    links_.build(model_);
    drawnPins_.clear();
    // By index: a node's widgets change its parameters, never the node list.
    for (std::size_t i = 0; i < graph.nodes.size(); ++i)
        if (NodeEditorModel::drawableNode(graph.nodes[i])) drawNode(i);
    // Links, creation and deletion follow the node loop, since a deletion shortens the node list
    // that the loop and the index address by position. A link made here is drawn from the next
    // frame on, when the index is rebuilt.
    drawLinks();
    handleCreate();
    handleDelete();
    syncNodePositions();
    // Set to 3 by a load, the countdown goes 2, 1, 0 and fits the view in the third canvas frame,
    // when the nodes have been laid out and their sizes are known. Frames with the tab hidden do
    // not count, as they never get here.
    if (model_.navigateCountdown > 0 && --model_.navigateCountdown == 0) cv::NavigateToContent(0.0f);

    cv::Suspend();
    const bool contextMenu = cv::ShowBackgroundContextMenu();
    if (contextMenu) {
        // Taken as the menu opens, so the node lands where the user right-clicked and not where
        // the mouse is when a type is picked.
        const ImVec2 p = cv::ScreenToCanvas(ImGui::GetIO().MousePos);
        model_.addNodePos = {p.x, p.y};
    }
    cv::Resume();
    cv::End();
    cv::SetCurrentEditor(nullptr);
    // The popup belongs to the window, not to the canvas's child window: it is then the
    // same popup whoever opens it, and it counts as the window's.
    if (contextMenu) ImGui::OpenPopup(kAddNodePopup);
    // Called every frame, outside the canvas, because an ImGui popup stays open only while it is
    // submitted, whichever of the two ways opened it.
    drawAddNodePopup();
}

void NodeEditorPanel::drawNode(std::size_t index) {
    graph::Node& node = model_.graph.nodes[index];
    const std::int32_t id = node.id;
    if (!cv::BeginNode(id)) { // out of view or too small to read: the canvas keeps its frame and pins
        cv::EndNode();
        return;
    }
    const graph::NodeType* type = links_.types[index];
    // Nodes of one type have widgets with the same labels; the node id keeps their ImGui ids
    // apart.
    ImGui::PushID(id);
    if (!type) {
        textSafe(&kUnknownColour, "? " + node.type);
        ImGui::TextDisabled("unknown node type");
        ImGui::PopID();
        cv::EndNode();
        return;
    }
    ImGui::TextColored(kTitleColour, "%s", type->title.c_str());
    if (model_.hasResult) {
        const auto found = model_.lastResult.results.find(id);
        if (found != model_.lastResult.results.end()) {
            const NodeStatusLine line = nodeStatusLine(found->second);
            if (line.kind != NodeStatusKind::None) {
                const ImVec4 colour = statusColour(line.kind);
                textSafe(&colour, line.text);
            }
        }
    }

    const bool record = ta::isRecording();
    // The cap keeps pin ids apart: inputs have 32 numbers per node before the outputs begin. For
    // node 5, an input 32 would be 5*64 + 32 = 352, which is the id of its output 0.
    const int inputs = std::min(visibleInputCount(node, *type, links_.highestInto(id)), NodeEditorModel::kPortsPerSide);
    for (int i = 0; i < inputs; ++i) {
        const graph::PortSpec& port = type->inputs[static_cast<std::size_t>(i)];
        const std::int64_t pin = NodeEditorModel::inputPin(id, i);
        cv::BeginPin(pin, cv::PinKind::Input);
        // (0, 0.5) is the middle of the pin's left edge, and the zero size makes a link end at
        // exactly that point. The outputs below use (1, 0.5), the middle of the right edge.
        cv::PinPivotAlignment(ImVec2(0.0f, 0.5f));
        cv::PinPivotSize(ImVec2(0.0f, 0.0f));
        ImGui::BeginGroup();
        drawPinIcon(port.type, links_.has(id, i));
        ImGui::SameLine();
        ImGui::TextUnformatted(port.name.c_str());
        ImGui::EndGroup();
        cv::EndPin();
        if (record) drawnPins_.push_back(pin);
    }

    drawNodeParams(node, *type, kCanvasParamWidth);

    const int outputs = std::min(static_cast<int>(type->outputs.size()), NodeEditorModel::kPortsPerSide);
    for (int i = 0; i < outputs; ++i) {
        const graph::PortSpec& port = type->outputs[static_cast<std::size_t>(i)];
        const std::int64_t pin = NodeEditorModel::outputPin(id, i);
        cv::BeginPin(pin, cv::PinKind::Output);
        cv::PinPivotAlignment(ImVec2(1.0f, 0.5f));
        cv::PinPivotSize(ImVec2(0.0f, 0.0f));
        ImGui::BeginGroup();
        ImGui::TextUnformatted(port.name.c_str());
        ImGui::SameLine();
        // Always filled: the index records which inputs are linked, not which outputs.
        drawPinIcon(port.type, true);
        ImGui::EndGroup();
        cv::EndPin();
        if (record) drawnPins_.push_back(pin);
    }
    ImGui::PopID();
    cv::EndNode();
}

// Draws one widget per parameter, for the node on the canvas and for the settings view alike. Each
// widget works on a copy of a numeric value; the undo entry is pushed when the widget becomes
// active, the new value is stored after it, and noteEdit then gives the graph a new revision,
// which also makes the link index rebuild.
void NodeEditorPanel::drawNodeParams(graph::Node& node, const graph::NodeType& type, float width) {
    // 110 at zoom 0.5 gives 55 pixels. A negative width is passed on as it is, and the zoom is not
    // asked for then, as the settings view draws with no canvas current.
    ImGui::PushItemWidth(width > 0.0f ? width * cv::GetCurrentZoom() : width);
    for (const graph::ParamSpec& spec : type.params) {
        bool fromLink = false;
        // An input with the parameter's name that has a link takes the widget's place. The stored
        // value is left untouched and can be edited again once the link is gone.
        for (std::size_t i = 0; i < type.inputs.size() && !fromLink; ++i)
            fromLink = type.inputs[i].name == spec.name && links_.has(node.id, static_cast<std::int32_t>(i));
        if (fromLink) {
            ImGui::TextDisabled("%s: from link", spec.name.c_str());
            continue;
        }
        graph::ParamValue& value = node.params[spec.name];
        const char* label = spec.name.c_str();
        ImGui::PushID(label);
        bool activated = false;
        // A number widget's new value, stored after the undo entry of a widget that became
        // active in this frame: that entry is the graph as it was before this edit.
        std::optional<double> number;
        switch (spec.kind) {
        case graph::ParamKind::Number: {
            // The float is only the widget's copy. It is written back only when the user changes
            // it, so a stored value with more digits than a float holds survives being shown.
            float f = toFloat(value.number);
            if (ImGui::DragFloat(label, &f, 0.05f, toFloat(spec.min), toFloat(spec.max), "%.3f")) number = f;
            activated = ImGui::IsItemActivated();
            break;
        }
        case graph::ParamKind::Integer: {
            // A stored 2.9 shows as 2 and stays 2.9 until the widget is changed.
            int i = truncatedInt(value.number);
            if (ImGui::DragInt(label, &i, 0.2f, truncatedInt(spec.min), truncatedInt(spec.max), "%d")) number = i;
            activated = ImGui::IsItemActivated();
            break;
        }
        case graph::ParamKind::Bool: {
            bool on = value.number != 0.0; // NaN counts as on
            if (ImGui::Checkbox(label, &on)) number = on ? 1.0 : 0.0;
            activated = ImGui::IsItemActivated();
            break;
        }
        case graph::ParamKind::Text:
            // The whole string: a fixed buffer would drop the tail of a long value. It takes
            // no key on the frame it becomes active.
            if (ImGui::InputText(label, &value.text)) model_.noteEdit();
            activated = ImGui::IsItemActivated();
            break;
        case graph::ParamKind::Choice: {
            const int count = static_cast<int>(spec.options.size());
            // A stored index outside the list shows the nearest option: 7 with three options shows
            // the third. Nothing is written until an option is picked, and with no options the
            // index is not used to read the list.
            const int index = count > 0 ? std::clamp(truncatedInt(value.number), 0, count - 1) : 0;
            const bool open =
                ImGui::BeginCombo(label, count > 0 ? spec.options[static_cast<std::size_t>(index)].c_str() : "");
            // Asked before the options are drawn, because each Selectable becomes ImGui's last
            // item in turn.
            activated = ImGui::IsItemActivated();
            if (open) {
                for (int i = 0; i < count; ++i) {
                    if (ImGui::Selectable(spec.options[static_cast<std::size_t>(i)].c_str(), i == index)) {
                        model_.pushUndo();
                        number = i;
                    }
                }
                ImGui::EndCombo();
            }
            break;
        }
        }
        // One entry for the whole edit: the graph as it was before the widget became active.
        if (activated) model_.pushUndo();
        // Covers the kinds kept as numbers, Bool and Choice included. The text field writes
        // straight into value.text and notes its edit in its own case.
        if (number) {
            value.number = *number;
            model_.noteEdit();
        }
        ImGui::PopID();
    }
    ImGui::PopItemWidth();
}

void NodeEditorPanel::drawLinks() {
    for (const LinkIndex::Drawn& l : links_.drawn)
        cv::Link(l.id, l.from, l.to, ImVec4(l.colour[0], l.colour[1], l.colour[2], l.colour[3]), kLinkThickness);
}

// While a link is being dragged, the pair of pins is judged again in each frame that reports one,
// so a refused pair shows in red before the button is released. The graph changes only when the
// canvas accepts the link. EndCreate is due whatever BeginCreate returned.
void NodeEditorPanel::handleCreate() {
    if (cv::BeginCreate(kDragColour, kLinkThickness)) {
        cv::PinId a = 0, b = 0;
        if (cv::QueryNewLink(&a, &b)) {
            const NodeEditorModel::NewLink decision = model_.decideNewLink(a, b);
            if (!decision.ok)
                cv::RejectNewItem(kRefusedColour, kLinkThickness);
            else if (cv::AcceptNewItem())
                model_.createLink(decision.link);
        }
    }
    cv::EndCreate();
}

// Asks the canvas for the deleted links, then for the deleted nodes, until each list is used up.
// The model pushes the undo entries itself and ignores an id the graph no longer holds, so a link
// that goes together with its node does no harm.
void NodeEditorPanel::handleDelete() {
    if (cv::BeginDelete()) {
        cv::LinkId link = 0;
        while (cv::QueryDeletedLink(&link))
            if (cv::AcceptDeletedItem(true)) model_.deleteLink(link);
        cv::NodeId node = 0;
        while (cv::QueryDeletedNode(&node))
            if (cv::AcceptDeletedItem(true)) model_.deleteNode(node);
    }
    cv::EndDelete();
}

// Copies positions from the canvas into the graph, in each canvas frame and before a save. Needs
// the canvas current.
void NodeEditorPanel::syncNodePositions() {
    // While this is set the canvas still has the positions of the graph shown before. Copying them
    // would move nodes of the new graph that share an id; a save asked for before the next canvas
    // frame can get here that way. Nodes in nodesToPlace are skipped below for the same reason.
    if (model_.placeAllNodes) return;
    bool moved = false;
    for (graph::Node& n : model_.graph.nodes) {
        if (!NodeEditorModel::drawableNode(n) || model_.nodesToPlace.count(n.id)) continue;
        const ImVec2 p = cv::GetNodePosition(n.id);
        if (p.x == FLT_MAX) continue; // not on the canvas yet
        // A node dragged past the reach stops at it, on the canvas too.
        const ImVec2 kept(NodeEditorModel::reachableCoordinate(p.x), NodeEditorModel::reachableCoordinate(p.y));
        // At x = 1,500,000 the node is put back at 1,000,000. Without this the canvas would go on
        // showing it beyond the place the graph keeps.
        if (kept.x != p.x || kept.y != p.y) cv::SetNodePosition(n.id, kept);
        // Compared before the two assignments below, so that only a real change counts. Noting an
        // edit every frame would make an untouched document look changed and rebuild the link
        // index each time.
        moved = moved || n.x != kept.x || n.y != kept.y;
        n.x = kept.x;
        n.y = kept.y;
    }
    // A move is an edit of the document, though not one undo keeps.
    if (moved) model_.noteEdit();
}

void NodeEditorPanel::drawAddNodePopup() {
    if (!ImGui::BeginPopup(kAddNodePopup)) return;
    // Each opening starts with an empty search and with the keyboard in the field, as
    // SetKeyboardFocusHere applies to the next widget.
    if (ImGui::IsWindowAppearing()) {
        model_.search[0] = '\0';
        ImGui::SetKeyboardFocusHere();
    }
    ImGui::SetNextItemWidth(220.0f);
    ImGui::InputTextWithHint("##search", "Search nodes...", model_.search.data(), model_.search.size());
    ImGui::Separator();
    // Looks into the search buffer without copying it and ends at its terminating zero, so a query
    // has at most 63 bytes.
    const std::string_view query(model_.search.data());
    bool any = false;
    for (const char* category : kCategories) {
        // The heading waits for the category's first match, so a category without matches leaves
        // no empty heading behind.
        bool heading = false;
        for (const graph::NodeType& t : graph::nodeTypes()) {
            if (t.category != category) continue;
            // The id is searched as well as the title, so "proc." finds every listed type whose id
            // contains it. An empty query matches them all.
            if (!containsNoCase(t.title, query) && !containsNoCase(t.id, query)) continue;
            if (!heading) {
                ImGui::TextDisabled("%s", category);
                heading = true;
            }
            any = true;
            // These two types depend on an optional component. While it is not available their
            // entry is greyed out and its tooltip gives the component's hint.
            const char* component = t.id == "proc.python" ? "python" : t.id == "proc.blender" ? "blender" : nullptr;
            const bool disabled = component && !isComponentAvailable(component);
            ImGui::PushID(t.id.c_str());
            ImGui::BeginDisabled(disabled);
            const bool clicked = ImGui::Selectable(("  " + t.title).c_str());
            ImGui::EndDisabled();
            if (disabled) twkui::itemTooltip(componentHint(component).c_str());
            ImGui::PopID();
            if (clicked && !disabled) {
                model_.addNodeAtPopup(t.id);
                ImGui::CloseCurrentPopup();
            }
        }
    }
    if (!any) ImGui::TextDisabled("No match");
    ImGui::Separator();
    ImGui::EndPopup();
}

std::set<std::int32_t> NodeEditorPanel::selectedNodes() const {
    std::set<std::int32_t> out;
    // Counts selected links as well as nodes, so the buffer may be too large and is cut to what
    // GetSelectedNodes returns: with 2 nodes and 3 links selected, 5 slots shrink to 2. Needs the
    // canvas current.
    const int count = cv::GetSelectedObjectCount();
    if (count <= 0) return out;
    std::vector<cv::NodeId> ids(static_cast<std::size_t>(count));
    ids.resize(static_cast<std::size_t>(cv::GetSelectedNodes(ids.data(), count)));
    for (cv::NodeId id : ids)
        if (id >= 1 && id <= std::numeric_limits<std::int32_t>::max()) out.insert(static_cast<std::int32_t>(id));
    return out;
}

// Undo and redo come from the shortcuts (canvas current) and the toolbar (none current).
void NodeEditorPanel::undo() {
    // The canvas selects by id, and the restored graph may lack the selected ids or use them for
    // other nodes. A refused undo leaves the selection alone.
    if (model_.undo()) clearCanvasSelection();
}

void NodeEditorPanel::redo() {
    if (model_.redo()) clearCanvasSelection();
}

void NodeEditorPanel::clearCanvasSelection() {
    // Put back afterwards instead of null, so that the caller finds the canvas setting it had.
    cv::EditorContext* was = cv::GetCurrentEditor();
    cv::SetCurrentEditor(canvas_);
    cv::ClearSelection();
    cv::SetCurrentEditor(was);
}

void NodeEditorPanel::handleShortcuts() {
    const ImGuiIO& io = ImGui::GetIO();
    // While a text field has the keyboard, Ctrl+C, Ctrl+V and Ctrl+Z belong to the field and must
    // not touch the graph.
    if (!focused_ || io.WantTextInput || !io.KeyCtrl) return;
    // Shift is tested because Ctrl+Shift+Z means redo in the next branch. The else-if chain
    // carries out at most one shortcut per frame.
    if (twkui::keyPressed(ImGuiKey_Z) && !io.KeyShift) {
        undo();
    } else if (twkui::keyPressed(ImGuiKey_Y) || (twkui::keyPressed(ImGuiKey_Z) && io.KeyShift)) {
        redo();
    } else if (twkui::keyPressed(ImGuiKey_C)) {
        model_.copy(selectedNodes());
    } else if (twkui::keyPressed(ImGuiKey_V)) {
        // An empty clipboard returns no ids, and the selection then stays. Otherwise the copies
        // become the selection: the first is selected on its own, the others are added to it.
        const std::vector<std::int32_t> ids = model_.paste();
        if (!ids.empty()) cv::ClearSelection();
        for (std::size_t i = 0; i < ids.size(); ++i) cv::SelectNode(ids[i], i > 0);
    } else if (twkui::keyPressed(GLFW_KEY_D)) {
        // Unlike a paste, this leaves the selection on the originals, so pressing it again copies
        // the same nodes.
        model_.duplicate(selectedNodes());
    } else if (twkui::keyPressed(GLFW_KEY_ENTER)) {
        model_.startRun();
    }
}

// ---- Settings view ----

bool NodeEditorPanel::drawNodeSettings() {
    if (model_.selection.size() != 1) return false;
    const std::int32_t id = *model_.selection.begin();
    // The selection dates from the last canvas frame, and the graph may have been replaced since,
    // so the node can be missing.
    graph::Node* node = model_.graph.findNode(id);
    if (!node) return false;
    const graph::NodeType* type = graph::findNodeType(node->type);
    if (!type) {
        textSafe(&kUnknownColour, "Unknown node type '" + node->type + "'");
        return true;
    }
    // Built here too, because the graph may have changed since the canvas was last drawn, or the
    // canvas may be hidden. It returns at once when nothing changed.
    links_.build(model_);
    ImGui::PushID(id);
    ImGui::TextColored(kCachedColour, "%s", type->title.c_str());
    ImGui::SameLine();
    ImGui::TextDisabled("(%s node #%d)", type->category.c_str(), id);
    ImGui::Separator();
    if (type->params.empty()) ImGui::TextDisabled("This node has no settings.");
    drawNodeParams(*node, *type, kSettingsParamWidth);

    const int inputCount = static_cast<int>(type->inputs.size());
    // A negative minimum marks a type that shows all its inputs at all times, so there is nothing
    // to add or remove.
    if (type->minVisibleInputs >= 0) {
        ImGui::Separator();
        const int n = visibleInputCount(*node, *type, links_.highestInto(id));
        ImGui::Text("Inputs: %d of %d", n, inputCount);
        ImGui::BeginDisabled(n >= inputCount);
        if (ImGui::Button("+ Add input")) {
            // pushUndo copies the graph and leaves the one being edited in place, so `node` still
            // points into it afterwards.
            model_.pushUndo();
            // Counts from the number shown, not from the stored "pins". With a minimum of 2,
            // "pins" at 2 and a link into input 3, four inputs show and the button stores 5; a
            // stored 3 would have changed nothing.
            node->params["pins"].number = n + 1;
            model_.noteEdit();
        }
        ImGui::EndDisabled();
        ImGui::SameLine();
        // The number shown never falls below the highest linked input + 1, so lowering "pins"
        // under a linked last input would have no effect. The button is disabled then, and the
        // line below it says why.
        const bool lastLinked = n > 0 && links_.has(id, n - 1);
        ImGui::BeginDisabled(n <= type->minVisibleInputs || lastLinked);
        if (ImGui::Button("- Remove input")) {
            model_.pushUndo();
            node->params["pins"].number = n - 1;
            model_.noteEdit();
        }
        ImGui::EndDisabled();
        if (lastLinked && n > type->minVisibleInputs) ImGui::TextDisabled("Disconnect the last input to remove it.");
    }

    ImGui::Separator();
    if (!type->inputs.empty()) {
        ImGui::TextDisabled("Inputs");
        // Worked out again, since a button above may have changed "pins" in this very frame.
        const int n = visibleInputCount(*node, *type, links_.highestInto(id));
        for (int i = 0; i < n; ++i) {
            const graph::PortSpec& port = type->inputs[static_cast<std::size_t>(i)];
            std::string source = port.optional ? "not connected (optional)" : "not connected";
            if (const graph::Link* l = model_.graph.findLinkInto(id, i)) {
                const graph::Node* from = model_.graph.findNode(l->fromNode);
                if (const graph::NodeType* fromType = from ? graph::findNodeType(from->type) : nullptr)
                    source = fromType->title;
            }
            ImGui::BulletText("%s (%s): %s", port.name.c_str(), graph::portTypeName(port.type), source.c_str());
        }
    }

    // lastResult is kept when the graph is replaced, and hasResult tells whether it belongs to the
    // graph shown. Without the test a node could show the result of an earlier graph's node with
    // the same id.
    const auto result = model_.hasResult ? model_.lastResult.results.find(id) : model_.lastResult.results.end();
    if (result != model_.lastResult.results.end()) {
        const graph::NodeResult& r = result->second;
        ImGui::Separator();
        if (r.status == graph::NodeStatus::Failed) {
            textSafe(&kUnknownColour, r.message);
        } else if (r.status == graph::NodeStatus::Ok || r.status == graph::NodeStatus::Cached) {
            const std::string head = std::string(r.status == graph::NodeStatus::Ok ? "ok" : "cached") + " (" +
                                     numberText(r.ms, std::chars_format::fixed, 1) + " ms)";
            ImGui::TextColored(kOkColour, "%s", head.c_str());
            for (const auto& [name, value] : r.outputs) {
                if (value.type == graph::PortType::Geometry && value.geometry && !value.geometry->empty()) {
                    ImGui::Text("%s: %zu mesh(es), %zu triangles", name.c_str(), value.geometry->size(),
                                triangleCount(*value.geometry));
                    ImGui::PushID(name.c_str());
                    if (ImGui::Button("Show in viewport") && hooks_.showMeshes) hooks_.showMeshes(*value.geometry);
                    ImGui::PopID();
                } else if (value.type == graph::PortType::Text && !value.text.empty()) {
                    const std::string line = name + ": " + terminalSafe(value.text);
                    ImGui::TextWrapped("%s", line.c_str());
                } else if (value.type == graph::PortType::Number) {
                    ImGui::Text("%s = %s", name.c_str(),
                                numberText(value.number, std::chars_format::general, 6).c_str());
                }
            }
        }
    }
    ImGui::Separator();
    ImGui::BeginDisabled(model_.runInProgress());
    if (ImGui::Button("Run graph")) model_.startRun();
    ImGui::EndDisabled();
    ImGui::PopID();
    return true;
}

// ---- Test state ----

void NodeEditorPanel::publishState() {
    const NodeEditorModel& m = model_;
    JsonValue state = JsonValue::object();
    state.set("graph", graph::writeGraphText(m.graph));
    state.set("undo", static_cast<std::uint64_t>(m.undoStack.size()));
    state.set("redo", static_cast<std::uint64_t>(m.redoStack.size()));
    state.set("status", m.status);
    state.set("hasResult", m.hasResult);
    state.set("running", m.runInProgress());
    JsonValue selection = JsonValue::array();
    for (std::int32_t id : m.selection) selection.push(id);
    state.set("selection", std::move(selection));
    const auto rectOf = [](const ImRect& r) {
        // A rectangle with neither width nor height is published as a default JsonValue, so a test
        // can tell an item without a place on screen from one at a real position.
        return r.GetWidth() > 0.0f || r.GetHeight() > 0.0f ? ta::rectJson(ta::framebufferRect(r.Min, r.Max))
                                                           : JsonValue();
    };
    JsonValue nodes = JsonValue::array();
    for (const graph::Node& n : m.graph.nodes) {
        JsonValue entry = JsonValue::object();
        entry.set("id", n.id).set("type", n.type);
        // The canvas is asked only about nodes it can show; the others are still listed, with no
        // rectangle.
        entry.set("rect", NodeEditorModel::drawableNode(n) ? rectOf(cv::nodeScreenRect(n.id)) : JsonValue());
        nodes.push(std::move(entry));
    }
    state.set("nodes", std::move(nodes));
    JsonValue pins = JsonValue::array();
    // Only the pins drawn in this frame, in drawing order; a node whose content the canvas skipped
    // adds none.
    for (std::int64_t pin : drawnPins_)
        pins.push(JsonValue::object().set("id", pin).set("rect", rectOf(cv::pinScreenRect(pin))));
    state.set("pins", std::move(pins));
    state.set("canvas", rectOf(cv::canvasScreenRect()));
    JsonValue created = JsonValue::array();
    for (const std::string& path : m.createdFiles) created.push(path);
    state.set("createdFiles", std::move(created));
    JsonValue results = JsonValue::array();
    // Published whether or not the results belong to the graph shown, so a reader has to look at
    // "hasResult" as well.
    for (const auto& [id, r] : m.lastResult.results)
        results.push(JsonValue::object()
                         .set("id", id)
                         .set("status", statusName(r.status))
                         .set("message", r.message)
                         .set("ms", r.ms));
    state.set("lastResult", std::move(results));
    const NodeEditorModel::Progress progress = m.progress();
    state.set("progress",
              JsonValue::object().set("done", progress.done).set("total", progress.total).set("text", progress.text));
    std::string reading;
    std::size_t read = 0, total = 0;
    // Filled while a read that was not dropped is in progress; "done" and "total" are both 0 until
    // the nodes are counted.
    state.set("read", m.readProgress(reading, read, total) ? JsonValue::object()
                                                                 .set("path", reading)
                                                                 .set("done", static_cast<std::uint64_t>(read))
                                                                 .set("total", static_cast<std::uint64_t>(total))
                                                           : JsonValue());
    ta::setState("node-editor", std::move(state));
}

} // namespace twk
