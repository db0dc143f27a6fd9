#pragma once
// The node canvas: a pannable, zoomable area inside the current Dear ImGui window
// that shows nodes with pins, and the links between pins, and lets the user move
// and select nodes, box-select, drag new links from pin to pin and delete what is
// selected. The caller owns the graph: each frame it submits the nodes (their
// content drawn with Dear ImGui's own widgets between BeginNode and EndNode) and
// the links, then asks what the user did (QueryNewLink, QueryDeletedLink, ...) and
// changes its graph accordingly.
//
//   CreateEditor -> SetCurrentEditor -> Begin("graph", size)
//       BeginNode(id) ... BeginPin(id, kind) ... EndPin() ... EndNode()   every node
//       Link(id, startPin, endPin, colour, thickness)                     every link
//       if (BeginCreate()) { QueryNewLink / RejectNewItem / AcceptNewItem } EndCreate()
//       if (BeginDelete()) { QueryDeletedLink / QueryDeletedNode / AcceptDeletedItem } EndDelete()
//       Suspend(); popups ...; Resume();
//   End() -> SetCurrentEditor(nullptr)
//
// Zoom lays the node content out at a scale (font scale and style sizes) in place
// of transforming the drawn vertices, so the widgets inside nodes are hit where
// they are drawn. Positions are canvas units: a canvas point p is drawn at
// rectMin + offset + p * zoom. Node, pin and link ids are three separate id spaces
// of 64-bit values. The canvas keeps no settings file. UI thread only.

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <vector>

namespace twkui::canvas {

using NodeId = std::int64_t;
using PinId = std::int64_t;
using LinkId = std::int64_t;

enum class PinKind { Input, Output };

// What happens to the view when the canvas changes size between frames.
enum class CanvasSizeMode {
    CenterOnly, // the canvas point at the centre stays at the centre; the zoom stays
};

struct Config {
    CanvasSizeMode canvasSizeMode = CanvasSizeMode::CenterOnly;
    int navigateButtonIndex = 2;    // drag pans the view
    int contextMenuButtonIndex = 1; // click on the background: ShowBackgroundContextMenu
    int dragButtonIndex = 0;        // drag on a node moves it (and the other selected nodes)
    int selectButtonIndex = 0;      // click selects; drag on the background draws a selection box
    bool enableSmoothZoom = false;  // off: each wheel notch steps to the next zoom level
    float smoothZoomPower = 1.3f;   // on: each notch multiplies the zoom by this
};

struct EditorContext;

// ---- Editors ----

// A new canvas with its own view, nodes, selection and interaction state. Needs no
// Dear ImGui context; DestroyEditor releases it (null is allowed).
EditorContext* CreateEditor(const Config& config = Config());
void DestroyEditor(EditorContext* editor);

// Every call below acts on the current editor, which must be set (null: none).
void SetCurrentEditor(EditorContext* editor);
EditorContext* GetCurrentEditor();

// ---- Frame ----

// Begins the canvas as a child window `id` of `size` (0 in a component: the rest
// of the content region) and handles the view's input: the navigate button pans,
// the wheel zooms about the pointer, while the canvas is hovered. End() after
// every Begin().
void Begin(const char* id, const ImVec2& size = ImVec2(0.0f, 0.0f));
void End();

// Between Suspend and Resume the node content's scale is undone, for popups and
// other windows begun from inside the canvas.
void Suspend();
void Resume();

// True on the frame the context-menu button was released on the background
// after being pressed there without a drag.
bool ShowBackgroundContextMenu();

// The canvas point under a screen point, in the view the next frame is drawn in.
ImVec2 ScreenToCanvas(const ImVec2& screen);
ImVec2 CanvasToScreen(const ImVec2& canvas);

// The zoom that node content is laid out at: the view's zoom between Begin and End
// (outside Suspend), else 1. Sizes that a node's content gives in pixels of its
// own (item widths, icon sizes) are multiplied by it.
float GetCurrentZoom();

// Fits the view to every node drawn so far (their rects with a margin), never
// zooming in beyond 1 and zooming out as far as they need, below the wheel's lowest
// level too (the wheel then zooms out no further, and in to that level). A node
// smaller than 4 pixels on screen is drawn and hit as a 4-pixel mark. duration 0
// changes the view at once; above 0 it moves there over that many seconds; below 0
// takes the default of 0.25 s.
void NavigateToContent(float duration = -1.0f);

// ---- Nodes and pins ----

// Between Begin and End. A node's content is whatever Dear ImGui draws between
// BeginNode and EndNode, laid out from the node's position; its frame is drawn
// around it. A node id drawn twice in a frame counts once, at the later place.
// BeginNode is false when the content need not be submitted this frame: the node
// lies wholly outside the view, or the zoom is below kDetailZoom, where text cannot
// be read. The caller then submits nothing and calls EndNode at once; the node
// keeps the size and the pins its content last gave it (links still end at them,
// they take no new link), and counts as drawn (selection, dragging, fitting). A
// node whose content was never submitted is always submitted. So a frame costs
// what the nodes in view cost, however many the graph holds.
inline constexpr float kDetailZoom = 0.3f;
bool BeginNode(NodeId id);
void EndNode();

// A node's position (its frame's top-left corner) in canvas units. A node the
// canvas has never been told of nor drawn gives (FLT_MAX, FLT_MAX).
void SetNodePosition(NodeId id, const ImVec2& position);
ImVec2 GetNodePosition(NodeId id);

// Inside a node: the pin's rect is that of what is drawn between BeginPin and
// EndPin. A link ends at the pin's pivot: the point at `alignment` of the pin's
// rect ((0, 0.5) the middle of its left side), widened by `size` (also a place a
// new link may be dropped on). Set both after BeginPin; they start as (0.5, 0.5)
// and (0, 0).
void BeginPin(PinId id, PinKind kind);
void EndPin();
void PinPivotAlignment(const ImVec2& alignment);
void PinPivotSize(const ImVec2& size);

// A cubic Bezier from the pivot of `startPin` to that of `endPin`, both pins drawn
// this frame (else nothing is drawn and false is returned). The colour and
// thickness (canvas units) are the caller's; a selected link is drawn highlighted.
bool Link(LinkId id, PinId startPin, PinId endPin, const ImVec4& colour = ImVec4(1, 1, 1, 1), float thickness = 1.0f);

// ---- Creating links ----

// True while the user drags a new link from a pin; the dragged line is drawn in
// `colour` unless RejectNewItem or AcceptNewItem set another. EndCreate() after
// every BeginCreate().
bool BeginCreate(const ImVec4& colour = ImVec4(1, 1, 1, 1), float thickness = 1.0f);
// Both pins of the dragged link, the pin it started from first, while the pointer
// is over another pin drawn this frame.
bool QueryNewLink(PinId* startPin, PinId* endPin);
// Marks the queried link as refused (drawn in `colour`). True on the release.
bool RejectNewItem(const ImVec4& colour = ImVec4(1, 0, 0, 1), float thickness = 1.0f);
// Marks it as acceptable; true only on the frame the button is released over the pin.
bool AcceptNewItem();
bool AcceptNewItem(const ImVec4& colour, float thickness = 1.0f);
void EndCreate();

// ---- Deleting ----

// True on the frame the Delete key is pressed while the canvas is hovered or holds
// the keyboard focus, no text is being edited and something is selected. Then
// QueryDeletedLink gives each selected link in turn, and after them
// QueryDeletedNode each selected node; links of a deleted node are not reported.
// AcceptDeletedItem takes the last reported item off the canvas (true when it did).
// EndDelete() after every BeginDelete().
bool BeginDelete();
bool QueryDeletedLink(LinkId* link);
bool QueryDeletedNode(NodeId* node);
bool AcceptDeletedItem(bool deleteDependencies = true);
void EndDelete();

// ---- Selection ----

// Nodes and links selected, in the order they were selected. Only nodes and links
// drawn in the last frame stay selected.
int GetSelectedObjectCount();
// Writes up to `size` selected node ids into `nodes`; returns how many it wrote.
int GetSelectedNodes(NodeId* nodes, int size);
int GetSelectedLinks(LinkId* links, int size);
void ClearSelection();
// Selects the node, after clearing the selection unless `append`. A node not drawn
// in the last frame becomes selected when it is drawn in the next one.
void SelectNode(NodeId id, bool append = false);

// ---- What was drawn (tests and test state) ----

// The node's rect on screen in the current view (its last drawn size at the
// current zoom); empty when it was not drawn in the last frame.
ImRect nodeScreenRect(NodeId id);
// The pin's rect as drawn in the last frame; empty when it was not.
ImRect pinScreenRect(PinId id);
// The links drawn in the last frame, in drawing order.
std::vector<LinkId> linkIds();
// The canvas child window's rect in the last frame.
ImRect canvasScreenRect();

} // namespace twkui::canvas
