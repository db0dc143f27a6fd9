/*
 * Keeps a pannable, zoomable node graph's state between frames and draws it in a Dear ImGui child
 * window. A frame runs Begin, nodes with their pins, links, the create and delete queries, then
 * End. Begin applies animation, gestures and wheel before anything is laid out; EndPin and EndNode
 * record geometry, and Link reads the pins recorded this frame, so it must follow their nodes. End
 * settles the background press, box and selection, then forgets what was not submitted. These
 * calls share the one editor chosen with SetCurrentEditor.
 */
#include "Editor/Widgets/NodeCanvas.h"

#include "Application/Widgets/ImGuiCompat.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace twkui::canvas {
namespace {

// Zoom levels a wheel notch steps between; also the range of every zoom.
constexpr float kZoomLevels[] = {0.1f, 0.15f, 0.2f, 0.25f, 0.33f, 0.5f, 0.67f, 0.75f,
                                 1.0f, 1.25f, 1.5f, 2.0f,  2.5f,  3.0f, 4.0f};
// Taken from the table's two ends, so the table must stay in ascending order; zoomAbout's searches
// rely on that too.
constexpr float kMinZoom = kZoomLevels[0];
constexpr float kMaxZoom = kZoomLevels[IM_ARRAYSIZE(kZoomLevels) - 1];
constexpr float kDefaultNavigateSeconds = 0.25f;
// Fitting zooms out as far as the nodes need, below the wheel's levels (a graph may spread
// over two million units); a canvas too small for its margins still gets a positive zoom.
constexpr float kLeastFitZoom = 1e-6f;
// Below this on screen a node's frame is drawn and hit at this size, so that a node far out
// is still seen once fitted.
constexpr float kLeastFramePixels = 4.0f;

// In canvas units.
constexpr float kNodePadding = 8.0f;
constexpr float kNodeRounding = 6.0f;
constexpr float kGridStep = 32.0f;
constexpr float kLinkStrength = 80.0f;

constexpr ImU32 kBackground = IM_COL32(38, 40, 46, 255);
constexpr ImU32 kGrid = IM_COL32(255, 255, 255, 16);
constexpr ImU32 kNodeFill = IM_COL32(24, 26, 30, 240);
constexpr ImU32 kNodeBorder = IM_COL32(255, 255, 255, 56);
constexpr ImU32 kNodeHovered = IM_COL32(255, 255, 255, 130);
constexpr ImU32 kSelected = IM_COL32(255, 255, 255, 235);
constexpr ImU32 kBoxFill = IM_COL32(5, 130, 255, 64);
constexpr ImU32 kBoxBorder = IM_COL32(5, 130, 255, 128);

// Draw layers of the canvas child's draw list, bottom first.
enum Layer { kLayerBackground = 0, kLayerLinks = 1, kLayerNodes = 2, kLayerOverlay = 3, kLayerCount = 4 };

// One gesture runs at a time: each start checks for None first, so whichever takes a press
// earliest in the frame keeps it.
enum class Action { None, Pan, Box, DragNodes, Create, Context };

struct PinState {
    NodeId node = 0;
    PinKind kind = PinKind::Input;
    ImRect rect;
    ImRect hit; // the rect and the pivot's rect
    ImVec2 pivot{0.0f, 0.0f};
    // The same in canvas units from the node's position, for the frames its content is not submitted.
    ImRect localRect, localHit;
    ImVec2 localPivot{0.0f, 0.0f};
    // The last frame that submitted this pin or placed it with its node. End forgets a pin whose
    // value is not the current frame.
    int frame = -1;
};

struct NodeState {
    ImVec2 pos{0.0f, 0.0f};
    ImVec2 size{0.0f, 0.0f}; // canvas units, as last drawn
    ImRect drawn;            // screen, as last drawn
    int frame = -1;          // the frame it was last drawn in; -1 after a deletion
    int touched = 0;         // the frame it was last drawn or placed in
    bool hasContent = false; // its content was submitted once, so size and pins are known
    std::vector<PinId> pins; // the pins its content last submitted
    // Their states while pinsFound is the context's pinsErased: found again after pins went.
    std::vector<PinState*> pinStates;
    // The largest value stands for "not looked up", as the erase counter does not reach it in
    // practice.
    std::uint64_t pinsFound = UINT64_MAX;
};

struct LinkState {
    PinId start = 0, end = 0;
    // Kept after drawing because links are not ImGui items: linkAt measures a press against these
    // points.
    ImVec2 points[4]; // screen Bezier as last drawn
    float thickness = 1.0f;
    int frame = -1;
    // The two pins' states while pinsFound is the context's pinsErased.
    PinState *startState = nullptr, *endState = nullptr;
    std::uint64_t pinsFound = UINT64_MAX;
};

struct Animation {
    bool on = false;
    float t = 0.0f, seconds = 0.0f;
    float fromZoom = 1.0f, toZoom = 1.0f;
    ImVec2 fromCentre, toCentre; // canvas points at the rect's centre
};

// A selection request for a node that was not drawn when it was asked for; settleSelection decides
// it at End.
struct PendingSelection {
    NodeId id = 0;
    int frame = 0; // the frame counter when it was asked for
};

ImVec2 operator+(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
ImVec2 operator-(ImVec2 a, ImVec2 b) { return ImVec2(a.x - b.x, a.y - b.y); }
ImVec2 operator*(ImVec2 a, float s) { return ImVec2(a.x * s, a.y * s); }

ImU32 colourOf(const ImVec4& c) { return ImGui::ColorConvertFloat4ToU32(c); }

// Indexes 0, 1 and 2 give the bits 1, 2 and 4, which are ImGui's left, right and middle button
// flags.
ImGuiButtonFlags buttonFlag(int index) {
    return index >= 0 && index <= 2 ? static_cast<ImGuiButtonFlags>(1 << index) : ImGuiButtonFlags_MouseButtonLeft;
}

int button(int index) { return index >= 0 && index < 5 ? index : 0; }

// Projects p onto the line and clamps to the ends. For p (3,4) and a segment from (0,0) to (10,0),
// t is 0.3 and the distance 4. A segment of zero length gives the distance to a.
float distanceToSegment(ImVec2 p, ImVec2 a, ImVec2 b) {
    const ImVec2 ab = b - a, ap = p - a;
    const float len2 = ab.x * ab.x + ab.y * ab.y;
    float t = len2 > 0.0f ? (ap.x * ab.x + ap.y * ab.y) / len2 : 0.0f;
    t = ImClamp(t, 0.0f, 1.0f);
    const ImVec2 d = p - (a + ab * t);
    return std::sqrt(d.x * d.x + d.y * d.y);
}

ImVec2 bezierPoint(const ImVec2 (&p)[4], float t) {
    const float u = 1.0f - t;
    const float a = u * u * u, b = 3.0f * u * u * t, c = 3.0f * u * t * t, d = t * t * t;
    return ImVec2(a * p[0].x + b * p[1].x + c * p[2].x + d * p[3].x, a * p[0].y + b * p[1].y + c * p[2].y + d * p[3].y);
}

// Approximates the curve by 32 straight pieces and returns the least distance to one of them.
float distanceToBezier(ImVec2 point, const ImVec2 (&p)[4]) {
    constexpr int kSteps = 32;
    float best = FLT_MAX;
    ImVec2 prev = p[0];
    for (int i = 1; i <= kSteps; ++i) {
        const ImVec2 next = bezierPoint(p, static_cast<float>(i) / kSteps);
        best = ImMin(best, distanceToSegment(point, prev, next));
        prev = next;
    }
    return best;
}

// Ids in the order they were added, with a constant-time membership test.
class OrderedIds {
public:
    bool has(std::int64_t id) const { return set_.count(id) != 0; }
    void add(std::int64_t id) {
        // Adding an id twice keeps its first place, so the vector and the set hold the same ids
        // without duplicates.
        if (set_.insert(id).second) order_.push_back(id);
    }
    void remove(std::int64_t id) {
        if (set_.erase(id)) order_.erase(std::find(order_.begin(), order_.end(), id));
    }
    template <typename Gone>
    void removeIf(Gone gone) {
        // The predicate also erases from the set, which keeps both containers equal in one pass.
        // The && matters: ids that stay must not reach the erase.
        order_.erase(std::remove_if(order_.begin(), order_.end(),
                                    [&](std::int64_t id) { return gone(id) && set_.erase(id) != 0; }),
                     order_.end());
    }
    void clear() {
        order_.clear();
        set_.clear();
    }
    bool empty() const { return order_.empty(); }
    std::size_t size() const { return order_.size(); }
    const std::vector<std::int64_t>& list() const { return order_; }

private:
    std::vector<std::int64_t> order_;
    std::unordered_set<std::int64_t> set_;
};

} // namespace

struct EditorContext {
    Config config;

    // View: canvas point p is at rect.Min + offset + p * zoom.
    float zoom = 1.0f;
    ImVec2 offset{0.0f, 0.0f};
    ImRect rect;
    bool hasRect = false;
    Animation animation;
    bool navigatePending = false; // asked for before anything was drawn
    float navigateSeconds = 0.0f;

    int frame = 0; // counts Begin calls
    bool inFrame = false;
    bool suspended = false;
    bool hovered = false, focused = false;
    // The child window's id, mixed into item ids so that two canvases using the same node numbers
    // do not share ImGui items.
    ImGuiID seed = 0;
    ImDrawList* drawList = nullptr;
    ImDrawListSplitter layers;
    // Splits the node layer again while a node's content is submitted, since the frame behind it
    // is drawn last.
    ImDrawListSplitter nodeLayers;
    int pushedStyle = 0;

    std::unordered_map<NodeId, NodeState> nodes;
    std::unordered_map<PinId, PinState> pins;
    std::unordered_map<LinkId, LinkState> links;
    // How many of them this frame drew or placed so far: when every one was, End has
    // nothing to forget and need not walk them.
    std::size_t touchedNodes = 0, markedPins = 0, drawnLinks = 0;
    std::uint64_t pinsErased = 0;  // how often pins were forgotten: a node's pin states are found again
    std::vector<NodeId> nodeOrder; // drawn in the current (or last) frame
    std::vector<PinId> pinOrder;
    std::vector<LinkId> linkOrder;

    OrderedIds selectedNodes;
    OrderedIds selectedLinks;
    std::vector<PendingSelection> pending;

    // The node or pin being submitted.
    bool inNode = false, inPin = false;
    bool nodeContent = false; // the node's content is being submitted
    NodeId node = 0;
    NodeState* nodeState = nullptr; // the node's, from BeginNode to EndNode
    PinId pin = 0;
    PinKind pinKind = PinKind::Input;
    ImVec2 nodeOrigin{0.0f, 0.0f};
    ImVec2 pivotAlignment{0.5f, 0.5f}, pivotSize{0.0f, 0.0f};

    // The user's gesture, from the press that began it to the release.
    Action action = Action::None;
    ImVec2 pressMouse{0.0f, 0.0f};
    // Set once the mouse passes the drag threshold and kept until the next gesture, so coming back
    // to the press point does not turn a drag into a click.
    bool moved = false;
    NodeId pressNode = 0;
    // The press itself changed the selection, so the release must not change it again.
    bool pressToggled = false;
    // Positions at the press; each drag frame is computed from these.
    std::vector<std::pair<NodeId, ImVec2>> dragStart;
    // What was selected before a Ctrl box began; empty without Ctrl.
    OrderedIds boxBase;
    bool contextMenu = false;
    int backgroundPress = 0; // this frame: 1 select button, 2 context button; kept when no item took it

    // Link creation, between BeginCreate and EndCreate.
    PinId createStart = 0;
    bool creating = false, createReleased = false, createHasEnd = false;
    PinId createEnd = 0;
    ImU32 createColour = IM_COL32_WHITE;
    float createThickness = 1.0f;

    // Deletion, between BeginDelete and EndDelete.
    bool deleting = false;
    std::vector<LinkId> deleteLinks;
    std::vector<NodeId> deleteNodes;
    std::size_t deleteLinkAt = 0, deleteNodeAt = 0;
    // The item last handed out by a query and not yet accepted; 0 when there is none.
    int lastDeleted = 0; // 1 link, 2 node
    std::int64_t lastDeletedId = 0;

    // With rect.Min (100,50), offset (20,10) and zoom 2, canvas point (30,40) lands at (180,140).
    // The offset is in screen pixels and is not scaled.
    ImVec2 toScreen(ImVec2 p) const { return rect.Min + offset + p * zoom; }
    // Exact inverse of toScreen; it divides by the zoom, which therefore must stay above zero.
    ImVec2 toCanvas(ImVec2 s) const { return (s - rect.Min - offset) * (1.0f / zoom); }
    bool drawnNow(const NodeState& n) const { return n.frame >= 0 && n.frame == frame; }
    bool isSelected(NodeId id) const { return selectedNodes.has(id); }
    // The salt differs for nodes, pins and the background, so a node and a pin with the same
    // number remain different items.
    ImGuiID itemId(std::int64_t id, ImU32 salt) const { return ImHashData(&id, sizeof id, seed ^ salt); }
};

namespace {

EditorContext* gCurrent = nullptr;

EditorContext& current() {
    IM_ASSERT(gCurrent && "no current node canvas");
    return *gCurrent;
}

// Scales the style and font so that widgets inside nodes grow with the view. Each variable is
// pushed once from its unscaled value; a second call without popScale between would multiply the
// zoom twice.
void pushScale(EditorContext& e) {
    const ImGuiStyle& s = ImGui::GetStyle();
    const float z = e.zoom;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, s.FramePadding * z);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, s.ItemSpacing * z);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing, s.ItemInnerSpacing * z);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, s.FrameRounding * z);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, s.GrabMinSize * z);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabRounding, s.GrabRounding * z);
    ImGui::PushStyleVar(ImGuiStyleVar_IndentSpacing, s.IndentSpacing * z);
    // Must equal the number of pushes above, because popScale pops this many.
    e.pushedStyle = 7;
    ImGui::SetWindowFontScale(z);
}

void popScale(EditorContext& e) {
    ImGui::PopStyleVar(e.pushedStyle);
    e.pushedStyle = 0;
    ImGui::SetWindowFontScale(1.0f);
}

// A node's frame on screen, grown to the least size that is still seen and hit.
ImRect atLeastAMark(ImRect frame) {
    frame.Max = ImMax(frame.Max, frame.Min + ImVec2(kLeastFramePixels, kLeastFramePixels));
    return frame;
}

// Changes the zoom while the canvas point under the given screen position stays where it is.
void zoomAbout(EditorContext& e, ImVec2 screen, float wheel) {
    const ImVec2 anchor = e.toCanvas(screen);
    float z = e.zoom;
    if (e.config.enableSmoothZoom) {
        // A positive wheel multiplies by the power and a negative one divides by it, so opposite
        // turns cancel out until a limit is hit.
        z *= std::pow(e.config.smoothZoomPower, wheel);
    } else {
        // Rounded up, so a fractional wheel of 0.2 still moves one whole level, and 2 moves from
        // 1.0 to 1.5.
        const int steps = static_cast<int>(wheel > 0.0f ? std::ceil(wheel) : std::ceil(-wheel));
        for (int i = 0; i < steps; ++i) {
            if (wheel > 0.0f) {
                // The small tolerance keeps a zoom that equals a level but for rounding from
                // stopping at that same level.
                for (float level : kZoomLevels)
                    if (level > z + 1e-4f) {
                        z = level;
                        break;
                    }
            } else {
                for (int k = IM_ARRAYSIZE(kZoomLevels) - 1; k >= 0; --k)
                    if (kZoomLevels[k] < z - 1e-4f) {
                        z = kZoomLevels[k];
                        break;
                    }
            }
        }
    }
    // A view fitted below the lowest level stays there when zoomed out, and zooms in to it.
    e.zoom = ImClamp(z, ImMin(kMinZoom, e.zoom), kMaxZoom);
    // Solves toScreen for the offset. With the rect at 0 and offset 0, position 200 at zoom 1 has
    // anchor 200; at zoom 1.5 the offset becomes -100, and 200 * 1.5 - 100 is 200 again.
    e.offset = screen - e.rect.Min - anchor * e.zoom;
}

// The view that shows every node of the latest frame with a margin, or false when
// there is nothing to fit.
bool contentView(const EditorContext& e, float& zoom, ImVec2& offset) {
    // Starts inside out, so the first point added becomes the whole box.
    ImRect bounds(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    bool any = false;
    for (const auto& [id, n] : e.nodes) {
        if (!e.drawnNow(n)) continue;
        bounds.Add(n.pos);
        bounds.Add(n.pos + n.size);
        any = true;
    }
    if (!any || !e.hasRect) return false;
    const ImVec2 size = e.rect.GetSize();
    // The margin also absorbs the rounding by which content laid out at another
    // zoom is not exactly proportional.
    const float margin = ImMax(24.0f, 0.06f * ImMin(size.x, size.y));
    // At least one unit each way, so that nodes of no extent do not divide by zero.
    const float w = ImMax(bounds.GetWidth(), 1.0f), h = ImMax(bounds.GetHeight(), 1.0f);
    // On a 1000 by 600 canvas the margin is 36; nodes spanning 1856 by 528 fit at 0.5 across and
    // 1.0 down, and the smaller, 0.5, is used.
    const float fit = ImMin((size.x - 2.0f * margin) / w, (size.y - 2.0f * margin) / h);
    // Small graphs are not enlarged past 1. A canvas narrower than its margins makes fit negative,
    // and the lower limit turns that into a positive zoom.
    zoom = ImClamp(ImMin(fit, 1.0f), kLeastFitZoom, kMaxZoom);
    offset = size * 0.5f - bounds.GetCenter() * zoom;
    return true;
}

// Goes to the fitted view at once for zero seconds, otherwise sets up an animation from the
// present view. With nothing drawn to fit, the view stays as it is.
void applyNavigation(EditorContext& e, float seconds) {
    float zoom = 1.0f;
    ImVec2 offset;
    if (!contentView(e, zoom, offset)) return;
    if (seconds <= 0.0f) {
        e.animation.on = false;
        e.zoom = zoom;
        e.offset = offset;
        return;
    }
    Animation& a = e.animation;
    const ImVec2 centre = e.rect.GetSize() * 0.5f;
    a.on = true;
    a.t = 0.0f;
    a.seconds = seconds;
    a.fromZoom = e.zoom;
    a.toZoom = zoom;
    // The start and end are stored as the canvas points at the middle of the rect, which lets the
    // zoom and the centre ease together without swinging the view sideways.
    a.fromCentre = (centre - e.offset) * (1.0f / e.zoom);
    a.toCentre = (centre - offset) * (1.0f / zoom);
}

void stepAnimation(EditorContext& e, float dt) {
    Animation& a = e.animation;
    if (!a.on) return;
    // Time is capped at the duration, so the last step lands on the target values.
    a.t = ImMin(a.t + dt, a.seconds);
    const float k = a.seconds > 0.0f ? a.t / a.seconds : 1.0f;
    // Eases in and out: a quarter of the time covers about 0.16 of the way, and half covers 0.5.
    const float s = k * k * (3.0f - 2.0f * k);
    e.zoom = a.fromZoom + (a.toZoom - a.fromZoom) * s;
    const ImVec2 c = a.fromCentre + (a.toCentre - a.fromCentre) * s;
    // Rebuilt from the centre and the present size, so the motion stays centred if the canvas is
    // resized meanwhile.
    e.offset = e.rect.GetSize() * 0.5f - c * e.zoom;
    if (a.t >= a.seconds) a.on = false;
}

// The topmost link of this frame within reach of `p`, or false.
bool linkAt(const EditorContext& e, ImVec2 p, LinkId& out) {
    // Walks from the last link submitted to the first, because later ones are painted on top.
    for (auto it = e.linkOrder.rbegin(); it != e.linkOrder.rend(); ++it) {
        const auto found = e.links.find(*it);
        if (found == e.links.end()) continue;
        // A thin link can be hit within 4 pixels; one 10 pixels thick within 8.
        if (distanceToBezier(p, found->second.points) <= ImMax(4.0f, found->second.thickness * 0.5f + 3.0f)) {
            out = *it;
            return true;
        }
    }
    return false;
}

void clearSelection(EditorContext& e) {
    e.selectedNodes.clear();
    e.selectedLinks.clear();
    // Requests still waiting go too; otherwise End would add them to a selection that was cleared
    // after they were made.
    e.pending.clear();
}

void selectNodeNow(EditorContext& e, NodeId id) { e.selectedNodes.add(id); }

// The pivot of a pin and the direction its links leave it in.
ImVec2 pinDirection(PinKind kind) { return kind == PinKind::Output ? ImVec2(1.0f, 0.0f) : ImVec2(-1.0f, 0.0f); }

// Places the control points along the pins' directions. At zoom 1, pins 100 apart get a reach of
// 60 and pins 400 apart the cap of 80, so short links stay tight and long ones do not bulge.
void bezierBetween(const EditorContext& e, ImVec2 a, ImVec2 dirA, ImVec2 b, ImVec2 dirB, ImVec2 (&out)[4]) {
    const float dx = std::fabs(b.x - a.x), dy = std::fabs(b.y - a.y);
    const float strength = ImMin(kLinkStrength * e.zoom, ImMax(dx, dy) * 0.5f + 10.0f * e.zoom);
    out[0] = a;
    out[1] = a + dirA * strength;
    out[2] = b + dirB * strength;
    out[3] = b;
}

ImGuiID backgroundId(const EditorContext& e) { return e.itemId(0, 0x62670000u); }

// The background is an item under everything the frame submits after it: a press
// on it counts only when no node, pin or widget took the press (commitBackground).
void handleBackground(EditorContext& e) {
    const ImGuiID bg = backgroundId(e);
    ImGui::ItemAdd(e.rect, bg, nullptr, ImGuiItemFlags_NoNav);
    bool hovered = false, held = false;
    const bool pressed =
        ImGui::ButtonBehavior(e.rect, bg, &hovered, &held,
                              buttonFlag(e.config.selectButtonIndex) | buttonFlag(e.config.contextMenuButtonIndex) |
                                  ImGuiButtonFlags_PressedOnClick | ImGuiButtonFlags_NoNavFocus);
    // Lets nodes, pins and widgets submitted later take the hover although the background already
    // covers the whole canvas.
    ImGui::SetItemAllowOverlap();
    // Claims the wheel for the canvas, so that a scrolling parent window does not move while the
    // view zooms.
    if (hovered) ImGui::SetItemUsingMouseWheel();
    e.backgroundPress = 0;
    // The press is just noted here. What lies on top is not known until everything has been
    // submitted.
    if (!pressed || e.action != Action::None) return;
    if (ImGui::IsMouseClicked(button(e.config.selectButtonIndex)))
        e.backgroundPress = 1;
    else if (ImGui::IsMouseClicked(button(e.config.contextMenuButtonIndex)))
        e.backgroundPress = 2;
    e.pressMouse = ImGui::GetIO().MousePos;
}

// Runs from End, when a node, pin or widget that took the press has already replaced the
// background as ImGui's active or hovered item.
void commitBackground(EditorContext& e) {
    const int press = e.backgroundPress;
    e.backgroundPress = 0;
    const ImGuiContext& g = *GImGui;
    const ImGuiID bg = backgroundId(e);
    if (press == 0 || e.action != Action::None || g.ActiveId != bg || g.HoveredId != bg) return;
    ImGuiIO& io = ImGui::GetIO();
    e.moved = false;
    if (press == 2) {
        e.action = Action::Context;
        return;
    }
    LinkId link = 0;
    // A press on a link changes the selection and starts no gesture; Ctrl toggles that link and
    // keeps the rest.
    if (linkAt(e, e.pressMouse, link)) {
        if (io.KeyCtrl) {
            if (e.selectedLinks.has(link))
                e.selectedLinks.remove(link);
            else
                e.selectedLinks.add(link);
        } else {
            clearSelection(e);
            e.selectedLinks.add(link);
        }
        return;
    }
    e.action = Action::Box;
    e.boxBase = io.KeyCtrl ? e.selectedNodes : OrderedIds();
    if (!io.KeyCtrl) clearSelection(e);
}

// Moves the dragged nodes and ends gestures whose button was let go.
void followGesture(EditorContext& e) {
    ImGuiIO& io = ImGui::GetIO();
    // Runs in Begin, ahead of the nodes, so a dragged node is laid out at its new position in the
    // same frame.
    const ImVec2 d = io.MousePos - e.pressMouse;
    const bool far = d.x * d.x + d.y * d.y > io.MouseDragThreshold * io.MouseDragThreshold;
    // Cleared on each call, so the menu request lasts a single frame.
    e.contextMenu = false;
    switch (e.action) {
    case Action::None: break;
    case Action::Pan:
        if (ImGui::IsMouseDown(button(e.config.navigateButtonIndex)))
            e.offset = e.offset + io.MouseDelta;
        else
            e.action = Action::None;
        break;
    case Action::Context: {
        const int context = button(e.config.contextMenuButtonIndex);
        if (far) e.moved = true;
        if (!ImGui::IsMouseDown(context)) {
            // A right-drag style movement past the threshold, or a release outside the canvas,
            // opens no menu.
            e.contextMenu = !e.moved && ImGui::IsMouseReleased(context) && e.hovered;
            e.action = Action::None;
        }
        break;
    }
    case Action::DragNodes:
        if (ImGui::IsMouseDown(button(e.config.dragButtonIndex))) {
            if (far) e.moved = true;
            // The screen distance is divided by the zoom: 90 pixels at zoom 0.5 move a node 180
            // units. Working from the start positions keeps the selected nodes' spacing.
            if (e.moved)
                for (const auto& [id, start] : e.dragStart) e.nodes[id].pos = start + d * (1.0f / e.zoom);
        } else {
            // A click without a drag on a node of a larger selection selects it alone.
            if (!e.moved && !e.pressToggled && !io.KeyCtrl) {
                clearSelection(e);
                e.selectedNodes.add(e.pressNode);
            }
            e.action = Action::None;
        }
        break;
    case Action::Box:
        if (far) e.moved = true;
        break; // finished in End, once this frame's nodes are known
    case Action::Create:
        // A gesture whose release frame passed without BeginCreate.
        if (!ImGui::IsMouseDown(button(e.config.dragButtonIndex)) &&
            !ImGui::IsMouseReleased(button(e.config.dragButtonIndex)))
            e.action = Action::None;
        break;
    }
}

void drawGrid(EditorContext& e) {
    ImDrawList* dl = e.drawList;
    dl->AddRectFilled(e.rect.Min, e.rect.Max, kBackground);
    const float step = kGridStep * e.zoom;
    // Lines closer than 6 pixels are left out, so with a step of 32 the grid shows at zoom 0.2 but
    // not at 0.15.
    if (step < 6.0f) return;
    const ImVec2 origin = e.rect.Min + e.offset;
    // The remainder finds the first line: an offset of 70 with a step of 32 starts at 6. A
    // negative offset starts up to one step left of the canvas.
    for (float x = std::fmod(origin.x - e.rect.Min.x, step); x < e.rect.GetWidth(); x += step)
        dl->AddLine(ImVec2(e.rect.Min.x + x, e.rect.Min.y), ImVec2(e.rect.Min.x + x, e.rect.Max.y), kGrid);
    for (float y = std::fmod(origin.y - e.rect.Min.y, step); y < e.rect.GetHeight(); y += step)
        dl->AddLine(ImVec2(e.rect.Min.x, e.rect.Min.y + y), ImVec2(e.rect.Max.x, e.rect.Min.y + y), kGrid);
}

void finishBox(EditorContext& e) {
    if (e.action != Action::Box) return;
    ImGuiIO& io = ImGui::GetIO();
    const bool down = ImGui::IsMouseDown(button(e.config.selectButtonIndex));
    if (e.moved) {
        ImRect box(ImMin(e.pressMouse, io.MousePos), ImMax(e.pressMouse, io.MousePos));
        // Rebuilt from the base each frame, so a node that the shrinking box no longer holds is
        // deselected again.
        e.selectedNodes = e.boxBase;
        for (NodeId id : e.nodeOrder) {
            const NodeState& n = e.nodes[id];
            // The node must lie wholly inside the box; touching its edge is not enough.
            if (e.drawnNow(n) && box.Contains(n.drawn)) selectNodeNow(e, id);
        }
        if (down) {
            e.layers.SetCurrentChannel(e.drawList, kLayerOverlay);
            e.drawList->AddRectFilled(box.Min, box.Max, kBoxFill);
            e.drawList->AddRect(box.Min, box.Max, kBoxBorder);
        }
    }
    if (!down) e.action = Action::None;
}

// Selected and asked-for ids keep only what this frame drew.
void settleSelection(EditorContext& e) {
    // A node that was accepted for deletion has frame -1 and counts as gone although its state is
    // still in the map.
    const auto gone = [&e](NodeId id) {
        const auto n = e.nodes.find(id);
        return n == e.nodes.end() || !e.drawnNow(n->second);
    };
    e.selectedNodes.removeIf(gone);
    e.selectedLinks.removeIf([&e](LinkId id) {
        const auto l = e.links.find(id);
        return l == e.links.end() || l->second.frame != e.frame;
    });
    std::vector<PendingSelection> keep;
    // A request made during frame 5 survives that End and is dropped after frame 6 if the node is
    // still not drawn. One made between frames 5 and 6 is decided at the end of 6.
    for (const PendingSelection& p : e.pending) {
        if (!gone(p.id))
            selectNodeNow(e, p.id);
        else if (p.frame >= e.frame)
            keep.push_back(p); // asked for during this frame: the next one may draw it
    }
    e.pending = std::move(keep);
}

// What this frame neither drew nor placed is gone from the caller's graph; a node
// that comes back (an undo) is placed again by its owner.
void forgetUndrawn(EditorContext& e) {
    if (e.touchedNodes < e.nodes.size())
        for (auto it = e.nodes.begin(); it != e.nodes.end();)
            it = it->second.touched < e.frame ? e.nodes.erase(it) : std::next(it);
    if (e.markedPins < e.pins.size()) {
        // Nodes and links cache pointers to pin states. Raising this count makes those caches
        // stale before the states they point to are erased.
        ++e.pinsErased;
        for (auto it = e.pins.begin(); it != e.pins.end();)
            it = it->second.frame != e.frame ? e.pins.erase(it) : std::next(it);
    }
    if (e.drawnLinks < e.links.size())
        for (auto it = e.links.begin(); it != e.links.end();)
            it = it->second.frame != e.frame ? e.links.erase(it) : std::next(it);
}

// Marks what this frame drew or placed, counting each once.
void touch(EditorContext& e, NodeState& n) {
    // Counting a node once per frame keeps the count at or below the map's size, which
    // forgetUndrawn compares to decide whether it can skip its walk.
    if (n.touched != e.frame) ++e.touchedNodes;
    n.touched = e.frame;
}
void mark(EditorContext& e, PinState& p) {
    if (p.frame != e.frame) ++e.markedPins;
    p.frame = e.frame;
}

} // namespace

// ---- Editors ----

EditorContext* CreateEditor(const Config& config) {
    // The caller owns the editor, must release it with DestroyEditor, and has to make it current
    // before drawing with it.
    EditorContext* e = new EditorContext();
    e->config = config;
    return e;
}

void DestroyEditor(EditorContext* editor) {
    // Clears the current pointer so that it does not refer to a deleted editor.
    if (gCurrent == editor) gCurrent = nullptr;
    delete editor;
}

void SetCurrentEditor(EditorContext* editor) { gCurrent = editor; }
EditorContext* GetCurrentEditor() { return gCurrent; }

// ---- Frame ----

void Begin(const char* id, const ImVec2& size) {
    EditorContext& e = current();
    IM_ASSERT(!e.inFrame && "canvas Begin without End");
    ImGui::BeginChild(id, size, false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoMove);
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    ImGuiIO& io = ImGui::GetIO();
    // Raised before anything else is recorded, so the first frame is 1 and a fresh state's default
    // marks of -1 and 0 do not pass for current.
    ++e.frame;
    e.inFrame = true;
    e.seed = w->ID;
    e.drawList = w->DrawList;
    const ImRect rect(w->Pos, w->Pos + w->Size);
    // Needs the old rect, so it comes before the assignment below. A canvas that grows 200 pixels
    // wider shifts its offset by 100, keeping the same point in the middle.
    if (e.hasRect && e.config.canvasSizeMode == CanvasSizeMode::CenterOnly)
        e.offset = e.offset + (rect.GetSize() - e.rect.GetSize()) * 0.5f;
    e.rect = rect;
    e.hasRect = true;
    // Cleared here and not in End, so linkIds still answers for the last frame between frames.
    e.linkOrder.clear();
    e.nodeOrder.clear();
    e.pinOrder.clear();
    e.touchedNodes = e.markedPins = e.drawnLinks = 0;

    // The flag keeps the canvas hovered while one of its own items is held, for instance during a
    // node drag.
    e.hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    e.focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows);
    stepAnimation(e, io.DeltaTime);
    // Decided ahead of handleBackground, which then ignores the same press. Panning also stops a
    // running animation, which would otherwise pull the view back.
    if (e.hovered && e.action == Action::None && ImGui::IsMouseClicked(button(e.config.navigateButtonIndex))) {
        e.action = Action::Pan;
        e.animation.on = false;
    }
    handleBackground(e);
    followGesture(e);
    // Zooming comes before the grid and nodes are drawn, so all of the frame uses one view.
    if (e.hovered && io.MouseWheel != 0.0f && e.action != Action::Pan) {
        e.animation.on = false;
        zoomAbout(e, io.MousePos, io.MouseWheel);
    }

    e.layers.Split(e.drawList, kLayerCount);
    e.layers.SetCurrentChannel(e.drawList, kLayerBackground);
    drawGrid(e);
    e.layers.SetCurrentChannel(e.drawList, kLayerNodes);
    pushScale(e);
}

// Closes the frame; the steps below depend on every node, pin and link having been submitted.
void End() {
    EditorContext& e = current();
    IM_ASSERT(e.inFrame && !e.inNode && "canvas End without Begin, or inside a node");
    // Puts the scaled style back, because popScale below expects the seven pushed values.
    if (e.suspended) Resume();
    commitBackground(e);
    finishBox(e);
    // The release frame has passed through BeginCreate and EndCreate by now, so a caller that uses
    // neither does not leave the gesture running.
    if (e.action == Action::Create && !ImGui::IsMouseDown(button(e.config.dragButtonIndex))) e.action = Action::None;
    settleSelection(e);
    forgetUndrawn(e);
    e.deleting = false;
    // The nodes now have sizes to fit. The new view, or its animation, shows from the next frame.
    if (e.navigatePending) {
        e.navigatePending = false;
        applyNavigation(e, e.navigateSeconds);
    }
    // The font scale belongs to the child window, so it is reset before EndChild leaves it.
    popScale(e);
    e.layers.Merge(e.drawList);
    e.drawList = nullptr;
    e.inFrame = false;
    ImGui::EndChild();
}

// Lets the caller submit popups and other content at normal scale above the nodes. Not allowed
// inside a node, whose layout depends on the scale.
void Suspend() {
    EditorContext& e = current();
    IM_ASSERT(e.inFrame && !e.suspended && !e.inNode);
    popScale(e);
    e.layers.SetCurrentChannel(e.drawList, kLayerOverlay);
    e.suspended = true;
}

void Resume() {
    EditorContext& e = current();
    IM_ASSERT(e.inFrame && e.suspended);
    e.suspended = false;
    e.layers.SetCurrentChannel(e.drawList, kLayerNodes);
    pushScale(e);
}

bool ShowBackgroundContextMenu() { return current().contextMenu; }

ImVec2 ScreenToCanvas(const ImVec2& screen) { return current().toCanvas(screen); }
ImVec2 CanvasToScreen(const ImVec2& canvas) { return current().toScreen(canvas); }

float GetCurrentZoom() {
    const EditorContext* e = gCurrent;
    // Reports 1 outside a frame and while suspended, when the style is not scaled either.
    return e && e->inFrame && !e->suspended ? e->zoom : 1.0f;
}

void NavigateToContent(float duration) {
    EditorContext& e = current();
    // A negative duration picks the default of 0.25 seconds, while zero jumps at once.
    const float seconds = duration < 0.0f ? kDefaultNavigateSeconds : duration;
    if (!e.hasRect || e.nodes.empty()) {
        e.navigatePending = true;
        e.navigateSeconds = seconds;
        return;
    }
    applyNavigation(e, seconds);
}

// ---- Nodes and pins ----

bool BeginNode(NodeId id) {
    EditorContext& e = current();
    IM_ASSERT(e.inFrame && !e.suspended && !e.inNode);
    // Creates the state on first use, at position (0,0) unless the node was placed before.
    NodeState& n = e.nodes[id];
    e.inNode = true;
    e.node = id;
    e.nodeState = &n; // an element keeps its place when the map grows
    e.nodeOrigin = e.toScreen(n.pos);
    const ImRect known(e.nodeOrigin, e.nodeOrigin + n.size * e.zoom);
    // Content is submitted the first time, wherever the node is, because its size and pins are
    // unknown until then. After that it is skipped when out of view or below the detail zoom.
    e.nodeContent = !n.hasContent || (e.zoom >= kDetailZoom && known.Overlaps(e.rect));
    // The node is already entered, so EndNode must be called after false as well; the caller just
    // leaves out the content and pins.
    if (!e.nodeContent) return false;
    n.pins.clear();
    n.pinsFound = UINT64_MAX;
    // Content goes to channel 1, leaving channel 0 for the frame, whose size is not known until
    // the content is laid out.
    e.nodeLayers.Split(e.drawList, 2);
    e.nodeLayers.SetCurrentChannel(e.drawList, 1);
    const float pad = kNodePadding * e.zoom;
    ImGui::SetCursorScreenPos(e.nodeOrigin + ImVec2(pad, pad));
    ImGui::BeginGroup();
    return true;
}

void EndNode() {
    EditorContext& e = current();
    IM_ASSERT(e.inNode && !e.inPin);
    const float pad = kNodePadding * e.zoom;
    NodeState& n = *e.nodeState;
    ImRect frame(e.nodeOrigin, e.nodeOrigin + n.size * e.zoom);
    if (e.nodeContent) {
        ImGui::EndGroup();
        // The frame runs from the node's origin to the end of the group, with padding on the far
        // side to match the padding before the content.
        frame = ImRect(e.nodeOrigin, ImGui::GetItemRectMax() + ImVec2(pad, pad));
        // Stored without the zoom, so the frame can be rebuilt at another zoom when the content is
        // skipped.
        n.size = frame.GetSize() * (1.0f / e.zoom);
        n.hasContent = true;
    } else {
        // Its pins where its content last put them, so that links still reach them.
        if (n.pinsFound != e.pinsErased) {
            n.pinStates.clear();
            for (const PinId id : n.pins) {
                const auto found = e.pins.find(id);
                if (found != e.pins.end() && found->second.node == e.node) n.pinStates.push_back(&found->second);
            }
            n.pinsFound = e.pinsErased;
        }
        for (PinState* state : n.pinStates) {
            PinState& p = *state;
            // The pin id may have been submitted under another node since the lookup; its geometry
            // then belongs to that node.
            if (p.node != e.node) continue;
            p.rect = ImRect(e.nodeOrigin + p.localRect.Min * e.zoom, e.nodeOrigin + p.localRect.Max * e.zoom);
            p.hit = ImRect(e.nodeOrigin + p.localHit.Min * e.zoom, e.nodeOrigin + p.localHit.Max * e.zoom);
            p.pivot = e.nodeOrigin + p.localPivot * e.zoom;
            mark(e, p);
        }
    }
    frame = atLeastAMark(frame);
    n.drawn = frame;
    n.frame = e.frame;
    touch(e, n);
    e.nodeOrder.push_back(e.node);

    const ImGuiID item = e.itemId(e.node, 0x6e6f6465u);
    bool hovered = false, held = false;
    // Added after the content, so a pin or widget inside the node has already claimed the mouse
    // and the frame takes the press just where nothing else did.
    if (ImGui::ItemAdd(frame, item, nullptr, ImGuiItemFlags_NoNav)) {
        const bool pressed = ImGui::ButtonBehavior(frame, item, &hovered, &held,
                                                   buttonFlag(e.config.dragButtonIndex) |
                                                       ImGuiButtonFlags_PressedOnClick | ImGuiButtonFlags_NoNavFocus);
        if (pressed && e.action == Action::None) {
            ImGuiIO& io = ImGui::GetIO();
            const bool wasSelected = e.isSelected(e.node);
            e.pressToggled = false;
            // Ctrl toggles the node, and a plain press on an unselected node selects it alone. A
            // plain press on a selected one changes nothing yet, so the whole group can be
            // dragged; followGesture narrows the selection if no drag follows.
            if (io.KeyCtrl) {
                if (wasSelected)
                    e.selectedNodes.remove(e.node);
                else
                    e.selectedNodes.add(e.node);
                e.pressToggled = true;
            } else if (!wasSelected) {
                clearSelection(e);
                e.selectedNodes.add(e.node);
                e.pressToggled = true;
            }
            e.action = Action::DragNodes;
            e.pressNode = e.node;
            e.pressMouse = io.MousePos;
            e.moved = false;
            e.dragStart.clear();
            // A Ctrl press that has just deselected the node leaves the list empty, so dragging on
            // moves nothing.
            if (e.isSelected(e.node))
                for (NodeId id : e.selectedNodes.list()) e.dragStart.emplace_back(id, e.nodes[id].pos);
        }
    }

    // The draw list does not cull: a frame out of view would still cost its vertices.
    if (e.nodeContent) e.nodeLayers.SetCurrentChannel(e.drawList, 0);
    if (frame.Overlaps(e.rect)) {
        // Below the detail zoom the corners are under a pixel: plain rects, a fraction of the vertices.
        const bool detail = e.zoom >= kDetailZoom;
        const float rounding = detail ? kNodeRounding * e.zoom : 0.0f;
        e.drawList->AddRectFilled(frame.Min, frame.Max, kNodeFill, rounding);
        if (e.isSelected(e.node))
            e.drawList->AddRect(frame.Min, frame.Max, kSelected, rounding, 0, ImMax(2.5f * e.zoom, 1.5f));
        else if (detail || hovered)
            e.drawList->AddRect(frame.Min, frame.Max, hovered ? kNodeHovered : kNodeBorder, rounding, 0,
                                ImMax(1.0f * e.zoom, 1.0f));
    }
    // Merged even when the frame was not drawn, since the split must be closed before the next
    // node.
    if (e.nodeContent) e.nodeLayers.Merge(e.drawList);
    e.inNode = false;
    e.nodeContent = false;
}

void SetNodePosition(NodeId id, const ImVec2& position) {
    EditorContext& e = current();
    NodeState& n = e.nodes[id];
    n.pos = position;
    // Between frames the mark is set for the coming frame, so a node placed now but not drawn in
    // it still survives that End.
    if (e.inFrame)
        touch(e, n);
    else
        n.touched = e.frame + 1;
}

ImVec2 GetNodePosition(NodeId id) {
    const EditorContext& e = current();
    const auto found = e.nodes.find(id);
    // Unknown nodes give FLT_MAX in both coordinates, which callers must test for before using the
    // position.
    return found == e.nodes.end() ? ImVec2(FLT_MAX, FLT_MAX) : found->second.pos;
}

void BeginPin(PinId id, PinKind kind) {
    EditorContext& e = current();
    // Pins belong to content, so this is valid just when BeginNode returned true.
    IM_ASSERT(e.inNode && e.nodeContent && !e.inPin);
    e.inPin = true;
    e.pin = id;
    e.pinKind = kind;
    // Reset for each pin: the pivot is the centre, with no extra size, unless changed before
    // EndPin.
    e.pivotAlignment = ImVec2(0.5f, 0.5f);
    e.pivotSize = ImVec2(0.0f, 0.0f);
    ImGui::BeginGroup();
}

void EndPin() {
    EditorContext& e = current();
    IM_ASSERT(e.inPin);
    ImGui::EndGroup();
    PinState& p = e.pins[e.pin];
    p.node = e.node;
    p.kind = e.pinKind;
    p.rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    // An alignment of (1, 0.5) means the middle of the right edge: a 40 by 20 pin at (100,200)
    // gets its pivot at (140,210).
    p.pivot = p.rect.Min + ImVec2(p.rect.GetWidth() * e.pivotAlignment.x, p.rect.GetHeight() * e.pivotAlignment.y);
    const ImVec2 half = e.pivotSize * (0.5f * e.zoom);
    p.hit = p.rect;
    p.hit.Add(ImRect(p.pivot - half, p.pivot + half));
    const float unit = 1.0f / e.zoom;
    // Stored relative to the node and without zoom, so EndNode can place the pin in frames that
    // skip the content.
    p.localRect = ImRect((p.rect.Min - e.nodeOrigin) * unit, (p.rect.Max - e.nodeOrigin) * unit);
    p.localHit = ImRect((p.hit.Min - e.nodeOrigin) * unit, (p.hit.Max - e.nodeOrigin) * unit);
    p.localPivot = (p.pivot - e.nodeOrigin) * unit;
    mark(e, p);
    e.nodeState->pins.push_back(e.pin);
    e.nodeState->pinsFound = UINT64_MAX;
    e.pinOrder.push_back(e.pin);
    e.inPin = false;

    const ImGuiID item = e.itemId(e.pin, 0x70696e00u);
    if (!ImGui::ItemAdd(p.hit, item, nullptr, ImGuiItemFlags_NoNav)) return;
    bool hovered = false, held = false;
    const bool pressed = ImGui::ButtonBehavior(p.hit, item, &hovered, &held,
                                               buttonFlag(e.config.dragButtonIndex) | ImGuiButtonFlags_PressedOnClick |
                                                   ImGuiButtonFlags_NoNavFocus);
    if (pressed && e.action == Action::None) {
        // Taking the gesture here, before the node's own item is tested in EndNode, makes the
        // press start a link and not a node drag.
        e.action = Action::Create;
        e.createStart = e.pin;
    }
}

void PinPivotAlignment(const ImVec2& alignment) { current().pivotAlignment = alignment; }
void PinPivotSize(const ImVec2& size) { current().pivotSize = size; }

bool Link(LinkId id, PinId startPin, PinId endPin, const ImVec4& colour, float thickness) {
    EditorContext& e = current();
    IM_ASSERT(e.inFrame && !e.inNode);
    const auto known = e.links.find(id);
    PinState *a = nullptr, *b = nullptr;
    // The cached pointers are used just while no pin has been erased since the lookup and the link
    // still joins the same two pins.
    if (known != e.links.end() && known->second.pinsFound == e.pinsErased && known->second.start == startPin &&
        known->second.end == endPin) {
        a = known->second.startState;
        b = known->second.endState;
    } else {
        const auto foundA = e.pins.find(startPin), foundB = e.pins.find(endPin);
        if (foundA == e.pins.end() || foundB == e.pins.end()) return false;
        a = &foundA->second;
        b = &foundB->second;
    }
    // A pin not submitted this frame has old geometry. The link is then neither drawn nor marked,
    // and End forgets it.
    if (a->frame != e.frame || b->frame != e.frame) return false;
    LinkState& l = known != e.links.end() ? known->second : e.links[id];
    l.start = startPin;
    l.end = endPin;
    l.startState = a;
    l.endState = b;
    l.pinsFound = e.pinsErased;
    bezierBetween(e, a->pivot, pinDirection(a->kind), b->pivot, pinDirection(b->kind), l.points);
    l.thickness = ImMax(thickness * e.zoom, 1.0f);
    if (l.frame != e.frame) ++e.drawnLinks;
    l.frame = e.frame;
    e.linkOrder.push_back(id);

    // A Bezier lies inside the hull of its control points: out of view, it costs no vertices.
    ImRect hull(l.points[0], l.points[0]);
    for (const ImVec2& c : l.points) hull.Add(c);
    hull.Expand(l.thickness + 3.0f);
    // Still true: the link is recorded and counted for this frame although nothing is painted.
    if (!hull.Overlaps(e.rect)) return true;
    e.layers.SetCurrentChannel(e.drawList, kLayerLinks);
    // Drawn first and wider, so a selected link shows as an outline around its own colour.
    if (e.selectedLinks.has(id))
        e.drawList->AddBezierCubic(l.points[0], l.points[1], l.points[2], l.points[3], kSelected,
                                   l.thickness + 3.0f * ImMax(e.zoom, 0.5f));
    e.drawList->AddBezierCubic(l.points[0], l.points[1], l.points[2], l.points[3], colourOf(colour), l.thickness);
    e.layers.SetCurrentChannel(e.drawList, e.suspended ? kLayerOverlay : kLayerNodes);
    return true;
}

// ---- Creating links ----

bool BeginCreate(const ImVec4& colour, float thickness) {
    EditorContext& e = current();
    IM_ASSERT(e.inFrame && !e.creating);
    if (e.action != Action::Create) return false;
    ImGuiIO& io = ImGui::GetIO();
    e.creating = true;
    e.createColour = colourOf(colour);
    e.createThickness = thickness;
    // True in the frame the button comes up, the one frame in which the caller can accept or
    // reject the link.
    e.createReleased = !ImGui::IsMouseDown(button(e.config.dragButtonIndex));
    e.createHasEnd = false;
    // Searches from the last pin submitted, so the topmost wins where hit areas overlap, and skips
    // the pin the link started from.
    for (auto it = e.pinOrder.rbegin(); it != e.pinOrder.rend(); ++it) {
        if (*it == e.createStart) continue;
        if (e.pins[*it].hit.Contains(io.MousePos)) {
            e.createHasEnd = true;
            e.createEnd = *it;
            break;
        }
    }
    return true;
}

bool QueryNewLink(PinId* startPin, PinId* endPin) {
    const EditorContext& e = current();
    if (!e.creating || !e.createHasEnd) return false;
    if (startPin) *startPin = e.createStart;
    if (endPin) *endPin = e.createEnd;
    return true;
}

bool RejectNewItem(const ImVec4& colour, float thickness) {
    EditorContext& e = current();
    if (!e.creating) return false;
    e.createColour = colourOf(colour);
    e.createThickness = thickness;
    // The refusal shows in the preview's colour while dragging; the result becomes true just on
    // release.
    return e.createReleased;
}

bool AcceptNewItem() {
    const EditorContext& e = current();
    // Needs both an end pin and the release, so a caller that accepts each frame creates the link
    // once.
    return e.creating && e.createHasEnd && e.createReleased;
}

bool AcceptNewItem(const ImVec4& colour, float thickness) {
    EditorContext& e = current();
    if (!e.creating) return false;
    e.createColour = colourOf(colour);
    e.createThickness = thickness;
    return AcceptNewItem();
}

void EndCreate() {
    EditorContext& e = current();
    if (!e.creating) return;
    e.creating = false;
    const auto start = e.pins.find(e.createStart);
    // No preview on release or when the start pin was not submitted. Only the release ends the
    // gesture, so a start pin that comes back resumes it.
    if (e.createReleased || start == e.pins.end() || start->second.frame != e.frame) {
        if (e.createReleased) e.action = Action::None;
        return;
    }
    const PinState& a = start->second;
    ImVec2 end = ImGui::GetIO().MousePos;
    // A loose end faces against the start pin, as an opposite pin would, so the curve does not
    // flip when it snaps to one.
    ImVec2 endDir = pinDirection(a.kind) * -1.0f;
    if (e.createHasEnd) {
        const PinState& b = e.pins[e.createEnd];
        end = b.pivot;
        endDir = pinDirection(b.kind);
    }
    ImVec2 points[4];
    bezierBetween(e, a.pivot, pinDirection(a.kind), end, endDir, points);
    e.layers.SetCurrentChannel(e.drawList, kLayerOverlay);
    e.drawList->AddBezierCubic(points[0], points[1], points[2], points[3], e.createColour,
                               ImMax(e.createThickness * e.zoom, 1.0f));
    e.layers.SetCurrentChannel(e.drawList, e.suspended ? kLayerOverlay : kLayerNodes);
}

// ---- Deleting ----

bool BeginDelete() {
    EditorContext& e = current();
    e.deleting = false;
    // Delete must go to a text field while one is being edited, not to the graph.
    if (!e.inFrame || !(e.hovered || e.focused) || ImGui::GetIO().WantTextInput) return false;
    if (e.selectedNodes.empty() && e.selectedLinks.empty()) return false;
    if (!twkui::keyPressed(ImGuiKey_Delete)) return false;
    e.deleting = true;
    // Copies, because AcceptDeletedItem removes ids from the selection while the caller is still
    // going through these lists.
    e.deleteLinks = e.selectedLinks.list();
    e.deleteNodes = e.selectedNodes.list();
    e.deleteLinkAt = e.deleteNodeAt = 0;
    e.lastDeleted = 0;
    return true;
}

bool QueryDeletedLink(LinkId* link) {
    EditorContext& e = current();
    if (!e.deleting || e.deleteLinkAt >= e.deleteLinks.size()) return false;
    e.lastDeleted = 1;
    e.lastDeletedId = e.deleteLinks[e.deleteLinkAt++];
    if (link) *link = e.lastDeletedId;
    return true;
}

bool QueryDeletedNode(NodeId* node) {
    EditorContext& e = current();
    if (!e.deleting || e.deleteNodeAt >= e.deleteNodes.size()) return false;
    e.lastDeleted = 2;
    e.lastDeletedId = e.deleteNodes[e.deleteNodeAt++];
    if (node) *node = e.lastDeletedId;
    return true;
}

// Applies to the item the last query returned, and once for it. An item the caller does not accept
// stays selected.
bool AcceptDeletedItem(bool deleteDependencies) {
    EditorContext& e = current();
    if (!e.deleting || e.lastDeleted == 0) return false;
    if (e.lastDeleted == 1) {
        e.selectedLinks.remove(e.lastDeletedId);
        const auto gone = e.links.find(e.lastDeletedId);
        if (gone != e.links.end()) {
            // The count must fall with the map. Otherwise a link that was not drawn could make the
            // two equal again, and End would skip forgetting it.
            if (gone->second.frame == e.frame) --e.drawnLinks;
            e.links.erase(gone);
        }
    } else {
        const NodeId id = e.lastDeletedId;
        e.selectedNodes.remove(id);
        // The state stays in the map but counts as not drawn, so the selection and the fitted view
        // pass over it. A later End erases it once nobody draws or places it.
        e.nodes[id].frame = -1;
        if (deleteDependencies) {
            const auto onNode = [&e, id](LinkId link) {
                const auto l = e.links.find(link);
                if (l == e.links.end()) return false;
                const auto a = e.pins.find(l->second.start), b = e.pins.find(l->second.end);
                return (a != e.pins.end() && a->second.node == id) || (b != e.pins.end() && b->second.node == id);
            };
            // Takes the node's links out of the selection and no further; they leave the canvas
            // when the caller stops submitting them.
            e.selectedLinks.removeIf(onNode);
        }
    }
    e.lastDeleted = 0;
    return true;
}

void EndDelete() { current().deleting = false; }

// ---- Selection ----

int GetSelectedObjectCount() {
    const EditorContext& e = current();
    return static_cast<int>(e.selectedNodes.size() + e.selectedLinks.size());
}

int GetSelectedNodes(NodeId* nodes, int size) {
    const EditorContext& e = current();
    // Copies at most size ids, in the order they were selected, and returns how many were written.
    const int n = ImMin(size, static_cast<int>(e.selectedNodes.size()));
    for (int i = 0; i < n; ++i) nodes[i] = e.selectedNodes.list()[static_cast<std::size_t>(i)];
    return n;
}

int GetSelectedLinks(LinkId* links, int size) {
    const EditorContext& e = current();
    const int n = ImMin(size, static_cast<int>(e.selectedLinks.size()));
    for (int i = 0; i < n; ++i) links[i] = e.selectedLinks.list()[static_cast<std::size_t>(i)];
    return n;
}

void ClearSelection() { clearSelection(current()); }

void SelectNode(NodeId id, bool append) {
    EditorContext& e = current();
    if (!append) clearSelection(e);
    const auto found = e.nodes.find(id);
    // In mid-frame a node drawn in the previous frame also counts, as its turn may still come. If
    // it does not, End removes it from the selection. Other ids wait as requests.
    const bool drawn = found != e.nodes.end() && found->second.frame >= 0 &&
                       (found->second.frame == e.frame || (e.inFrame && found->second.frame == e.frame - 1));
    if (drawn)
        selectNodeNow(e, id);
    else
        e.pending.push_back({id, e.frame});
}

// ---- What was drawn ----

ImRect nodeScreenRect(NodeId id) {
    const EditorContext& e = current();
    const auto found = e.nodes.find(id);
    if (found == e.nodes.end() || !e.drawnNow(found->second)) return ImRect(0.0f, 0.0f, 0.0f, 0.0f);
    // Computed from the present position and view and not from the stored frame, so a move or zoom
    // made after drawing shows in the result.
    const ImVec2 min = e.toScreen(found->second.pos);
    return atLeastAMark(ImRect(min, min + found->second.size * e.zoom));
}

ImRect pinScreenRect(PinId id) {
    const EditorContext& e = current();
    const auto found = e.pins.find(id);
    // An all-zero rect means the pin was not part of the latest frame.
    if (found == e.pins.end() || found->second.frame != e.frame) return ImRect(0.0f, 0.0f, 0.0f, 0.0f);
    return found->second.rect;
}

std::vector<LinkId> linkIds() { return current().linkOrder; }

ImRect canvasScreenRect() { return current().rect; }

} // namespace twkui::canvas
