/*
 * Draws the ramp and curve editor and writes each edit straight into the caller's settings. Two
 * delegates wrap the stop list and the point list, so that the general gradient and curve widgets
 * edit them in place while ranges, point order and fixed curve ends are kept here. colorRampEditor
 * draws the switches and the knob, then the section of each enabled effect, and gathers their
 * change flags into one result. The selection and the last drawn rectangles are function statics
 * shared by every call, so an index must be checked against the current list before use.
 */
#include "Editor/Widgets/ColorRamp.h"

#include "Application/Widgets/FitText.h"
#include "Application/Widgets/ImGuiCompat.h"
#include "Application/Widgets/SmallWidgets.h"
#include "Editor/Widgets/ColorRampInternal.h"

#include <imgui.h>

#include <algorithm>
#include <type_traits>

namespace twkui {

// The widgets see a stop as four floats and a point as two, in place.
static_assert(sizeof(twk::RampStop) == 16 && std::is_standard_layout_v<twk::RampStop>);
static_assert(sizeof(twk::CurvePoint) == 8 && std::is_standard_layout_v<twk::CurvePoint>);

namespace {

constexpr std::size_t kMaxPoints = 64;
constexpr float kRowGap = 24.0f;   // between the switches and the knob of the first row
constexpr float kKnobSize = 40.0f; // the strength knob
constexpr float kStopPositionWidth = 90.0f;
// Distance in x that a dragged inner point keeps from its neighbours where there is room, and an
// added point from 0 and 1.
constexpr float kMinGap = 0.001f;

float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; } // NaN gives 0

// Leaves the stops in the order they are stored: a stop dragged past another keeps its index, so
// the selection stays on it. Sampling works on a sanitised copy instead.
class GradientDelegate final : public gradient::Delegate {
public:
    explicit GradientDelegate(std::vector<twk::RampStop>& ramp) : ramp(ramp) {}

    std::size_t GetPointCount() override { return ramp.size(); }
    ImVec4* GetPoints() override { return reinterpret_cast<ImVec4*>(ramp.data()); }
    int EditPoint(int index, ImVec4 value) override {
        if (index >= 0 && index < static_cast<int>(ramp.size()))
            ramp[static_cast<std::size_t>(index)] = twk::RampStop{value.x, value.y, value.z, clamp01(value.w)};
        return index;
    }
    ImVec4 GetPoint(float t) override {
        std::vector<twk::RampStop> sorted = ramp;
        twk::sanitiseRamp(sorted);
        const std::array<float, 3> c = twk::evalRamp(sorted, t);
        return ImVec4(c[0], c[1], c[2], t);
    }
    void AddPoint(ImVec4 value) override {
        if (ramp.size() >= kMaxPoints) return;
        ramp.push_back(twk::RampStop{value.x, value.y, value.z, clamp01(value.w)});
    }

    std::vector<twk::RampStop>& ramp;
};

class CurveDelegate final : public curve::Delegate {
public:
    explicit CurveDelegate(std::vector<twk::CurvePoint>& curve) : curve(curve) {}

    std::size_t GetCurveCount() override { return 1; }
    bool IsVisible(std::size_t) override { return true; }
    curve::CurveType GetCurveType(std::size_t) const override { return curve::CurveLinear; }
    ImVec2& GetMin() override { return viewMin; }
    ImVec2& GetMax() override { return viewMax; }
    std::size_t GetPointCount(std::size_t) override { return curve.size(); }
    std::uint32_t GetCurveColor(std::size_t) override { return IM_COL32(48, 160, 224, 255); }
    ImVec2* GetPoints(std::size_t) override { return reinterpret_cast<ImVec2*>(curve.data()); }
    // The ends stay at x 0 and 1 and move only in y. An inner point can't pass its neighbours:
    // between 0.2 and 0.5, a drag to 0.7 gives 0.499. The order of the points, and so the index,
    // stays as it was.
    int EditPoint(std::size_t, int index, ImVec2 value) override {
        const int n = static_cast<int>(curve.size());
        if (index < 0 || index >= n) return index;
        float x = clamp01(value.x);
        if (index == 0) {
            x = 0.0f;
        } else if (index == n - 1) {
            x = 1.0f;
        } else {
            const float prev = curve[static_cast<std::size_t>(index - 1)].x;
            const float next = curve[static_cast<std::size_t>(index + 1)].x;
            // std::clamp is undefined when the lower bound exceeds the upper. Neighbours at 0.5
            // and 0.501 give lo 0.501 and hi 0.5, so the midpoint 0.5005 is taken.
            const float lo = prev + kMinGap, hi = next - kMinGap;
            // Neighbours closer than two gaps leave no room: stay between them.
            x = lo <= hi ? std::clamp(x, lo, hi) : (prev + next) * 0.5f;
        }
        curve[static_cast<std::size_t>(index)] = twk::CurvePoint{x, clamp01(value.y)};
        return index;
    }
    void AddPoint(std::size_t, ImVec2 value) override {
        if (curve.size() >= kMaxPoints) return;
        // Keeps a new point off both ends, so the first and last points remain the ends; NaN fails
        // the first test and gives 0.001.
        const float x = value.x > kMinGap ? (value.x < 1.0f - kMinGap ? value.x : 1.0f - kMinGap) : kMinGap;
        // Walks back to the last point whose x is not above the new one: with points at 0, 0.5 and
        // 1, a new x of 0.5 lands at index 2, after its equal.
        std::size_t at = curve.size();
        while (at > 0 && !(curve[at - 1].x <= x)) --at;
        curve.insert(curve.begin() + static_cast<std::ptrdiff_t>(at), twk::CurvePoint{x, clamp01(value.y)});
    }
    std::uint32_t GetBackgroundColor() override { return IM_COL32(32, 32, 32, 255); }

    std::vector<twk::CurvePoint>& curve;
    // curve::Edit adds 1 to the width it takes from these two, so x covers 0.05 + 0.05 + 1 = 1.1
    // units, from -0.05 to 1.05, the same span as y.
    ImVec2 viewMin{-0.05f, -0.05f};
    ImVec2 viewMax{0.05f, 1.05f};
};

detail::RampEditorRects& rects() {
    static detail::RampEditorRects r;
    return r;
}

ImU32 rampColour(const std::vector<twk::RampStop>& sorted, float t) {
    const std::array<float, 3> c = twk::evalRamp(sorted, t);
    return ImGui::GetColorU32(ImVec4(c[0], c[1], c[2], 1.0f));
}

// The box keeps no choice: it shows the same caption after a pick. `chosen` is written only when
// the result is true.
bool presetCombo(const char* id, const std::vector<std::string>& names, std::string& chosen) {
    bool picked = false;
    ImGui::SetNextItemWidth(160.0f);
    if (ImGui::BeginCombo(id, "Preset...")) {
        for (const std::string& name : names)
            if (ImGui::Selectable(name.c_str(), false)) {
                chosen = name;
                picked = true;
            }
        ImGui::EndCombo();
    }
    return picked;
}

bool rampSection(twk::GradingSettings& settings) {
    bool changed = false;
    separatorText("Colour ramp");
    std::string preset;
    if (presetCombo("##gradpreset", twk::rampPresetNames(), preset)) {
        settings.ramp = twk::rampPreset(preset);
        changed = true;
    }

    const float w = std::max(ImGui::GetContentRegionAvail().x, 120.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    std::vector<twk::RampStop> sorted = settings.ramp;
    twk::sanitiseRamp(sorted);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Each strip blends between the ramp's colours at its two edges; strip 16 runs from 0.25 to
    // 0.265625. Neighbours share an edge colour, so no seam shows.
    for (int i = 0; i < 64; ++i) {
        const ImU32 left = rampColour(sorted, static_cast<float>(i) / 64.0f);
        const ImU32 right = rampColour(sorted, static_cast<float>(i + 1) / 64.0f);
        list->AddRectFilledMultiColor(ImVec2(p.x + static_cast<float>(i) * w / 64.0f, p.y),
                                      ImVec2(p.x + static_cast<float>(i + 1) * w / 64.0f, p.y + 24.0f), left, right,
                                      right, left);
    }
    rects().bar = testaid::framebufferRect(p, ImVec2(p.x + w, p.y + 24.0f));

    // Painting into the draw list didn't move the cursor, so the widget lands on top of the bar; a
    // clear frame background keeps the colours visible under it.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
    GradientDelegate gradientDelegate(settings.ramp);
    int& selected = detail::selectedStop();
    if (gradient::Edit(gradientDelegate, ImVec2(w, 34.0f), selected)) changed = true;
    ImGui::PopStyleColor();

    // The index may be -1 for no selection, or stale after a preset or a call with a shorter ramp;
    // this check must come before the access below.
    if (selected < 0 || selected >= static_cast<int>(settings.ramp.size())) {
        textDisabledWrapped("Double-click the bar to add a stop; click a stop to edit it.");
        return changed;
    }
    twk::RampStop& stop = settings.ramp[static_cast<std::size_t>(selected)];
    if (ImGui::ColorButton("##stopcol", ImVec4(stop.r, stop.g, stop.b, 1.0f), ImGuiColorEditFlags_NoAlpha,
                           ImVec2(w * 0.45f, 0.0f)))
        ImGui::OpenPopup("##stopcolpicker");
    if (ImGui::BeginPopup("##stopcolpicker")) {
        float rgb[3] = {stop.r, stop.g, stop.b};
        if (ImGui::ColorPicker3("##stoppicker", rgb, ImGuiColorEditFlags_NoAlpha)) {
            stop.r = rgb[0];
            stop.g = rgb[1];
            stop.b = rgb[2];
            changed = true;
        }
        ImGui::EndPopup();
    }
    sameLineIfFits(kStopPositionWidth + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize("position").x);
    ImGui::SetNextItemWidth(kStopPositionWidth);
    if (ImGui::DragFloat("position", &stop.pos, 0.005f, 0.0f, 1.0f, "%.3f", ImGuiSliderFlags_AlwaysClamp))
        changed = true;
    holdTypedValue(0.0f, 1.0f, "%.3f");
    sameLineIfFits(buttonWidth("Remove stop"));
    ImGui::BeginDisabled(settings.ramp.size() < 3);
    if (ImGui::SmallButton("Remove stop") && twk::removeRampStop(settings.ramp, selected)) {
        // The old index would now name the next stop or lie past the end.
        selected = -1;
        changed = true;
    }
    ImGui::EndDisabled();
    return changed;
}

bool curveSection(twk::GradingSettings& settings) {
    bool changed = false;
    separatorText("Tone curve");
    std::string preset;
    if (presetCombo("##curvepreset", twk::curvePresetNames(), preset)) {
        settings.curve = twk::curvePreset(preset);
        changed = true;
    }
    const float side = std::clamp(ImGui::GetContentRegionAvail().x, 140.0f, 260.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    rects().curve = testaid::framebufferRect(p, ImVec2(p.x + side, p.y + side));
    CurveDelegate curveDelegate(settings.curve);
    ImVector<curve::EditPoint>& points = detail::selectedPoints();
    if (curve::Edit(curveDelegate, ImVec2(side, side), 177, nullptr, &points) != 0) changed = true;

    // Takes the last selected inner point, since the ends must stay. With five points and 0, 2 and
    // 4 selected in that order, 4 is passed over and 2 is taken.
    int idx = -1;
    const int n = static_cast<int>(settings.curve.size());
    for (int k = points.Size - 1; k >= 0; --k)
        if (points[k].pointIndex > 0 && points[k].pointIndex < n - 1) {
            idx = points[k].pointIndex;
            break;
        }
    // A disabled button can't return true, so erase never sees an index of -1.
    ImGui::BeginDisabled(idx < 0);
    if (ImGui::SmallButton("Remove selected point")) {
        settings.curve.erase(settings.curve.begin() + idx);
        // Points after the erased one moved down by one, so the stored indices no longer fit.
        points.clear();
        changed = true;
    }
    ImGui::EndDisabled();
    // The hint goes under the button when the rest of the line cannot hold a word of it.
    sameLineIfFits(ImGui::CalcTextSize("double-click").x);
    textDisabledWrapped("double-click the line to add a point");
    return changed;
}

} // namespace

bool colorRampEditor(twk::GradingSettings& settings) {
    bool changed = false;
    ImGui::PushID("ramp");
    rects() = detail::RampEditorRects{};
    // Each control sets the flag in its own statement; joined with ||, a change in one would keep
    // the later ones from being drawn that frame.
    if (toggle("Colour ramp", &settings.rampEnabled)) changed = true;
    sameLineIfFits(toggleWidth("Tone curve"), kRowGap);
    if (toggle("Tone curve", &settings.curveEnabled)) changed = true;
    sameLineIfFits(knobWidth("strength", kKnobSize), kRowGap);
    if (knob("strength", &settings.strength, 0.0f, 1.0f, 1.0f, kKnobSize, "%.2f")) changed = true;
    if (settings.rampEnabled && rampSection(settings)) changed = true;
    if (settings.curveEnabled && curveSection(settings)) changed = true;
    ImGui::PopID();
    return changed;
}

namespace detail {

std::unique_ptr<gradient::Delegate> makeGradientDelegate(std::vector<twk::RampStop>& ramp) {
    return std::make_unique<GradientDelegate>(ramp);
}

std::unique_ptr<curve::Delegate> makeCurveDelegate(std::vector<twk::CurvePoint>& curve) {
    return std::make_unique<CurveDelegate>(curve);
}

int& selectedStop() {
    static int selected = -1;
    return selected;
}

ImVector<curve::EditPoint>& selectedPoints() {
    static ImVector<curve::EditPoint> points;
    return points;
}

const RampEditorRects& lastRampEditorRects() { return rects(); }

} // namespace detail

} // namespace twkui
