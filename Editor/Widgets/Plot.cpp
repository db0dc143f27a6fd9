/*
 * Draws bar and line charts into the current Dear ImGui window. beginPlot reserves the frame and
 * resets one shared Building; the setup and plot calls then only copy their input into it. endPlot
 * does the work from that data: it fits the axes to the series, lays out the plot area, draws, and
 * fills the shared PlotRecord that lastPlot returns. Only one plot can therefore be under way at a
 * time, and its calls run beginPlot, setup and series, endPlot. The geometry functions at the top
 * use no Dear ImGui state.
 */
#include "Editor/Widgets/Plot.h"

#include "Application/Widgets/TestAids.h"

#include <imgui_internal.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace twkui::plot {

// ---- Geometry ----

namespace {

// Leaves `range` untouched and returns false when no value is finite, so a caller's starting range
// survives as the fallback. NaN and infinities are skipped, since one of them would spoil the
// whole axis.
template <typename T>
bool finiteRange(std::span<const T> values, Range& range) {
    bool any = false;
    double lo = 0.0, hi = 0.0;
    for (T v : values) {
        const double d = static_cast<double>(v);
        if (!std::isfinite(d)) continue;
        if (!any) {
            lo = hi = d;
            any = true;
        } else {
            lo = std::min(lo, d);
            hi = std::max(hi, d);
        }
    }
    if (any) range = Range{lo, hi};
    return any;
}

} // namespace

bool valueRange(std::span<const float> values, Range& range) { return finiteRange(values, range); }
bool valueRange(std::span<const double> values, Range& range) { return finiteRange(values, range); }

// toScreenX and toScreenY divide by max - min, so an axis range goes through here first.
// Non-finite ends give 0..1 and reversed ends are swapped. A flat 5..5 becomes 4.5..5.5; at 1e9
// the half width is 1000.
Range usableRange(Range range) {
    if (!std::isfinite(range.min) || !std::isfinite(range.max)) return Range{0.0, 1.0};
    if (range.min > range.max) std::swap(range.min, range.max);
    if (range.max - range.min > 0.0 && std::isfinite(range.max - range.min)) return range;
    // Flat: half a unit either side, or a share of the value where a unit
    // would vanish in its rounding.
    const double half = std::max(0.5, std::abs(range.min) * 1e-6);
    return Range{range.min - half, range.max + half};
}

// Bar i is centred on x = i, and its slot is at least 1 wide, so thin bars keep space around them.
// Three bars of width 0.5 give -0.5..2.5; of width 2, they give -1..3.
Range barsXRange(int count, double width) {
    if (count <= 0) return Range{0.0, 1.0};
    const double slot = std::isfinite(width) ? std::max(width, 1.0) : 1.0;
    return Range{-slot * 0.5, static_cast<double>(count - 1) + slot * 0.5};
}

// Bars grow from 0, so 0 is kept in the range: values 3 and 7 give 0..7, and -4 and -2 give -4..0.
// With no finite value, the flat 0..0 widens to -0.5..0.5.
Range barsYRange(std::span<const double> values) {
    Range r{0.0, 0.0};
    if (valueRange(values, r)) r = Range{std::min(r.min, 0.0), std::max(r.max, 0.0)};
    return usableRange(r);
}

// Samples sit at x = 0 to count - 1, so five give 0..4. One sample or none gives the flat 0..0,
// widened to -0.5..0.5.
Range lineXRange(int count) { return usableRange(Range{0.0, static_cast<double>(std::max(count - 1, 0))}); }

Range lineYRange(std::span<const float> values) {
    Range r{0.0, 0.0};
    valueRange(values, r);
    return usableRange(r);
}

// The subtraction and division stay in double, and only the ratio becomes float, so large values
// close together remain distinct. With an area from 100 to 300 and a range of 0..4, value 1 lands
// at 150.
float toScreenX(const Box& area, const Range& x, double value) {
    return area.x0 + static_cast<float>((value - x.min) / (x.max - x.min)) * (area.x1 - area.x0);
}

// Screen y grows downwards, so the range's minimum maps to the bottom edge y1 and its maximum to
// y0.
float toScreenY(const Box& area, const Range& y, double value) {
    return area.y1 - static_cast<float>((value - y.min) / (y.max - y.min)) * (area.y1 - area.y0);
}

// The box spans from 0 to the value, whichever is higher, so a negative bar hangs below the zero
// line. A non-finite value gives no height. Clamping to the area collapses a bar wholly outside it
// to an empty box, which endPlot does not fill.
Box barBox(const Box& area, const Range& x, const Range& y, int index, double value, double width) {
    const double half = (std::isfinite(width) ? std::abs(width) : 0.0) * 0.5;
    const double v = std::isfinite(value) ? value : 0.0;
    float left = toScreenX(area, x, index - half), right = toScreenX(area, x, index + half);
    float top = toScreenY(area, y, std::max(v, 0.0)), bottom = toScreenY(area, y, std::min(v, 0.0));
    left = std::clamp(left, area.x0, area.x1);
    right = std::clamp(right, area.x0, area.x1);
    top = std::clamp(top, area.y0, area.y1);
    bottom = std::clamp(bottom, area.y0, area.y1);
    return Box{left, top, right, bottom};
}

// `most` bounds the intervals, so up to most + 1 ticks can come back. The step is the first of 1,
// 2, 5 or 10 times a power of ten that reaches span / most. For 0..7 with most 5, raw is 1.4, the
// step 2 and the ticks 0, 2, 4, 6. An empty or non-finite span gives no ticks.
std::vector<double> roundTicks(const Range& range, int most) {
    std::vector<double> ticks;
    const double span = range.max - range.min;
    if (most < 1 || !(span > 0.0) || !std::isfinite(span)) return ticks;
    const double raw = span / most;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * power;
        if (step >= raw) break;
    }
    // The small slack keeps a tick on the range's lower end when rounding puts the quotient just
    // above a whole number: 3.0000000001 still starts at 3, not 4.
    const double first = std::ceil(range.min / step - 1e-9);
    for (double k = first; ticks.size() <= static_cast<std::size_t>(most); k += 1.0) {
        // Multiplying a whole count by the step keeps rounding errors from adding up from tick to
        // tick.
        const double v = k * step;
        if (v > range.max + step * 1e-9) break;
        // Turns a tiny remainder, or the negative zero that ceil gives for -0.5, into a plain 0.
        ticks.push_back(std::abs(v) < step * 1e-9 ? 0.0 : v);
    }
    return ticks;
}

std::string tickText(double value, double step) {
    if (!std::isfinite(value)) return "?";
    char text[400]; // the longest fixed form of a double with 6 decimals
    const double tolerance = std::abs(step) * 1e-3;
    std::string out;
    for (int digits = 0; digits <= 6; ++digits) {
        // to_chars ignores the locale and writes no terminating zero, so printed.ptr marks the
        // text's end.
        const auto printed = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
        out.assign(text, printed.ptr);
        double back = 0.0;
        std::from_chars(text, printed.ptr, back);
        if (std::abs(back - value) <= tolerance) break;
    }
    // A small negative value can round to "-0" or "-0.00"; the sign is dropped when only zeros and
    // the point follow it.
    if (out.size() > 1 && out[0] == '-' && out.find_first_not_of("0.", 1) == std::string::npos) out.erase(0, 1);
    return out;
}

// ---- Drawing ----

namespace {

constexpr float kPad = 6.0f;
constexpr float kTickLength = 4.0f;
constexpr int kRoundTicks = 5;
constexpr float kDefaultHeight = 240.0f;

// One plotBars or plotLine call, holding its own copy of the data. Line samples are widened from
// float so that both kinds share the fitting code; `width` matters only for bars.
struct Series {
    std::string name;
    bool bars = false;
    double width = 0.0;
    std::vector<double> values;
};

struct Building {
    bool open = false;
    std::string title;
    ImRect frame;
    std::string xLabel, yLabel;
    // Set by setupXTicks even when it is given no ticks, so an empty list means no x ticks, not
    // automatic ones.
    bool givenTicks = false;
    std::vector<double> tickPositions;
    std::vector<std::string> tickLabels;
    std::vector<Series> series;
};

Building& building() {
    static Building b;
    return b;
}

PlotRecord& record() {
    static PlotRecord r;
    return r;
}

void text(ImDrawList* list, ImVec2 at, ImU32 colour, const std::string& s) {
    list->AddText(at, colour, s.c_str());
    twkui::testaid::noteText(s, at);
}

// Text that reads upwards, centred on `centre`: drawn level, then its new
// vertices turned a quarter to the left.
void textUpwards(ImDrawList* list, ImVec2 centre, ImU32 colour, const std::string& s) {
    const ImVec2 size = ImGui::CalcTextSize(s.c_str());
    // AddText appends to the window's shared draw list, so only vertices from this index on belong
    // to the string and may be turned.
    const int first = list->VtxBuffer.Size;
    list->AddText(ImVec2(centre.x - size.x * 0.5f, centre.y - size.y * 0.5f), colour, s.c_str());
    for (int i = first; i < list->VtxBuffer.Size; ++i) {
        ImDrawVert& v = list->VtxBuffer[i];
        // A vertex 10 to the right of the centre (dx 10, dy 0) ends up 10 above it, so the text's
        // start is at the bottom.
        const float dx = v.pos.x - centre.x, dy = v.pos.y - centre.y;
        v.pos = ImVec2(centre.x + dy, centre.y - dx);
    }
    twkui::testaid::noteText(s);
}

// The axes' fits over every series: bars claim their slots and 0, lines their
// samples.
void fit(const Building& b, Range& x, Range& y) {
    bool any = false;
    Range xs{0.0, 1.0}, ys{0.0, 1.0};
    for (const Series& s : b.series) {
        const int n = static_cast<int>(s.values.size());
        Range sx = s.bars ? barsXRange(n, s.width) : lineXRange(n);
        Range sy{0.0, 0.0};
        const bool values = valueRange(std::span<const double>(s.values), sy);
        if (s.bars) sy = Range{std::min(sy.min, 0.0), std::max(sy.max, 0.0)};
        // A line without finite samples has nothing to show and must not stretch the axes. Bars
        // without any still claim their slots, with 0 as their y range.
        if (!values && !s.bars) continue;
        // The first series replaces the 0..1 default, not joins it, or a line running from 100 to
        // 200 would be squeezed by an axis starting at 0. Three thin bars and a five-sample line
        // then join to x -0.5..4.
        if (!any) {
            xs = sx;
            ys = sy;
            any = true;
        } else {
            xs = Range{std::min(xs.min, sx.min), std::max(xs.max, sx.max)};
            ys = Range{std::min(ys.min, sy.min), std::max(ys.max, sy.max)};
        }
    }
    x = usableRange(xs);
    y = usableRange(any ? ys : Range{0.0, 1.0});
}

// With fewer than two ticks there is no spacing to measure, so the whole span sets tickText's
// tolerance.
double tickStep(const std::vector<double>& ticks, const Range& r) {
    return ticks.size() >= 2 ? ticks[1] - ticks[0] : (r.max - r.min);
}

} // namespace

// A size component of 0 or less means the remaining width or the default height. On false the
// shared Building is not reset; endPlot then returns at once if the previous plot was ended, and
// the next successful beginPlot discards anything added meanwhile.
bool beginPlot(const char* title, ImVec2 size) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 actual(size.x > 0.0f ? size.x : std::max(avail.x, 1.0f), size.y > 0.0f ? size.y : kDefaultHeight);
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect frame(pos, ImVec2(pos.x + actual.x, pos.y + actual.y));
    // Comes before ItemAdd so that a plot scrolled out of view still takes its place in the
    // layout.
    ImGui::ItemSize(frame);
    if (!ImGui::ItemAdd(frame, window->GetID(title))) return false;
    Building& b = building();
    b = Building{};
    b.open = true;
    // Drops the "##" suffix from the shown title, while the ID above is made from the full string.
    b.title = std::string(title, ImGui::FindRenderedTextEnd(title));
    b.frame = frame;
    return true;
}

void setupAxes(const char* xLabel, const char* yLabel) {
    Building& b = building();
    b.xLabel = xLabel ? xLabel : "";
    b.yLabel = yLabel ? yLabel : "";
}

// Positions and labels are paired up to the shorter list: three positions with two labels give two
// ticks.
void setupXTicks(std::span<const double> positions, std::span<const std::string> labels) {
    Building& b = building();
    b.givenTicks = true;
    const std::size_t n = std::min(positions.size(), labels.size());
    b.tickPositions.assign(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(n));
    b.tickLabels.assign(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(n));
}

// The values are copied, so the caller's array need not live until endPlot. Null values or n <= 0
// still add an empty series, which keeps its legend entry if it is named.
void plotBars(const char* name, const double* values, int n, double width) {
    Series s;
    s.name = name ? name : "";
    s.bars = true;
    s.width = width;
    if (values && n > 0) s.values.assign(values, values + n);
    building().series.push_back(std::move(s));
}

void plotLine(const char* name, const float* values, int n) {
    Series s;
    s.name = name ? name : "";
    if (values && n > 0) s.values.assign(values, values + n);
    building().series.push_back(std::move(s));
}

// Draws into the window current at this call, using the screen frame saved by beginPlot, so both
// must run in the same window. Without an open plot it returns early and the last record stays.
void endPlot() {
    Building& b = building();
    if (!b.open) return;
    b.open = false;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float line = ImGui::GetTextLineHeight();
    const ImU32 textColour = ImGui::GetColorU32(ImGuiCol_Text);
    const ImU32 border = ImGui::GetColorU32(ImGuiCol_Border);
    const ImU32 grid = ImGui::GetColorU32(ImGuiCol_Border, 0.5f);

    PlotRecord& r = record();
    r = PlotRecord{};
    fit(b, r.x, r.y);

    // y ticks first: their labels' width places the area's left edge.
    const std::vector<double> yValues = roundTicks(r.y, kRoundTicks);
    const double yStep = tickStep(yValues, r.y);
    float yLabelWidth = 0.0f;
    for (double v : yValues) {
        Tick t;
        t.value = v;
        t.label = tickText(v, yStep);
        yLabelWidth = std::max(yLabelWidth, ImGui::CalcTextSize(t.label.c_str()).x);
        r.yTicks.push_back(std::move(t));
    }

    const ImRect& f = b.frame;
    // The frame is inset by padding, tick labels and whichever titles are set; empty ones take no
    // space. With no y label and tick labels 30 wide, the left edge is 6 + 30 + 4 = 40 pixels in
    // from the frame.
    Box area;
    area.x0 = f.Min.x + kPad + (b.yLabel.empty() ? 0.0f : line + kPad) + yLabelWidth + kTickLength;
    area.x1 = f.Max.x - kPad;
    area.y0 = f.Min.y + kPad + (b.title.empty() ? 0.0f : line + kPad);
    area.y1 = f.Max.y - kPad - line - kTickLength - (b.xLabel.empty() ? 0.0f : line + kPad);
    // In a tiny frame the insets can cross over. At least one pixel each way keeps the axes from
    // flipping, and std::clamp in barBox needs its low bound not above its high one.
    area.x1 = std::max(area.x1, area.x0 + 1.0f);
    area.y1 = std::max(area.y1, area.y0 + 1.0f);
    r.frame = Box{f.Min.x, f.Min.y, f.Max.x, f.Max.y};
    r.area = area;

    if (b.givenTicks) {
        for (std::size_t i = 0; i < b.tickPositions.size(); ++i)
            r.xTicks.push_back(Tick{b.tickPositions[i], 0.0f, b.tickLabels[i]});
    } else {
        const std::vector<double> xValues = roundTicks(r.x, kRoundTicks);
        const double xStep = tickStep(xValues, r.x);
        for (double v : xValues) r.xTicks.push_back(Tick{v, 0.0f, tickText(v, xStep)});
    }
    // Screen positions are filled in here for given and automatic ticks alike, once the area is
    // known.
    for (Tick& t : r.xTicks) t.screen = toScreenX(area, r.x, t.value);
    for (Tick& t : r.yTicks) t.screen = toScreenY(area, r.y, t.value);

    list->AddRectFilled(f.Min, f.Max, ImGui::GetColorU32(ImGuiCol_FrameBg), style.FrameRounding);
    const ImVec2 a0(area.x0, area.y0), a1(area.x1, area.y1);
    list->AddRectFilled(a0, a1, ImGui::GetColorU32(ImGuiCol_WindowBg));
    // Given ticks may lie outside the fitted range and are skipped, though they stay in the
    // record. The y ticks come from roundTicks within the range and need no such test.
    for (const Tick& t : r.xTicks)
        if (t.screen >= area.x0 && t.screen <= area.x1)
            list->AddLine(ImVec2(t.screen, area.y0), ImVec2(t.screen, area.y1), grid);
    for (const Tick& t : r.yTicks) list->AddLine(ImVec2(area.x0, t.screen), ImVec2(area.x1, t.screen), grid);

    // The series, clipped to the area.
    list->PushClipRect(a0, a1, true);
    for (const Series& s : b.series) {
        if (s.bars) {
            const ImU32 colour = ImGui::GetColorU32(ImGuiCol_PlotHistogram);
            for (std::size_t i = 0; i < s.values.size(); ++i) {
                const Box bar = barBox(area, r.x, r.y, static_cast<int>(i), s.values[i], s.width);
                // Recorded even when empty, so the boxes match the bar values one for one, in
                // series order.
                r.bars.push_back(bar);
                if (bar.x1 > bar.x0 && bar.y1 > bar.y0)
                    list->AddRectFilled(ImVec2(bar.x0, bar.y0), ImVec2(bar.x1, bar.y1), colour);
            }
        } else {
            const ImU32 colour = ImGui::GetColorU32(ImGuiCol_PlotLines);
            // Non-finite samples are left out but the others keep their index as x: 1, NaN, 3
            // draws one straight line from x = 0 to x = 2.
            std::vector<ImVec2> points;
            points.reserve(s.values.size());
            for (std::size_t i = 0; i < s.values.size(); ++i)
                if (std::isfinite(s.values[i]))
                    points.emplace_back(toScreenX(area, r.x, static_cast<double>(i)),
                                        toScreenY(area, r.y, s.values[i]));
            // A single point makes no line segment, so it is shown as a dot.
            if (points.size() == 1) list->AddCircleFilled(points[0], 2.0f, colour);
            if (points.size() >= 2)
                list->AddPolyline(points.data(), static_cast<int>(points.size()), colour, ImDrawFlags_None, 1.5f);
        }
    }
    // Must come before the tick marks, labels and titles, which lie outside the area and would be
    // clipped away.
    list->PopClipRect();
    list->AddRect(a0, a1, border);

    // Tick marks and labels outside the area.
    for (const Tick& t : r.xTicks) {
        // Half a pixel of tolerance keeps a tick at the area's edge from being lost to rounding.
        if (t.screen < area.x0 - 0.5f || t.screen > area.x1 + 0.5f) continue;
        list->AddLine(ImVec2(t.screen, area.y1), ImVec2(t.screen, area.y1 + kTickLength), border);
        const float w = ImGui::CalcTextSize(t.label.c_str()).x;
        text(list, ImVec2(t.screen - w * 0.5f, area.y1 + kTickLength), textColour, t.label);
    }
    for (const Tick& t : r.yTicks) {
        list->AddLine(ImVec2(area.x0 - kTickLength, t.screen), ImVec2(area.x0, t.screen), border);
        const float w = ImGui::CalcTextSize(t.label.c_str()).x;
        text(list, ImVec2(area.x0 - kTickLength - w, t.screen - line * 0.5f), textColour, t.label);
    }

    if (!b.title.empty()) {
        const float w = ImGui::CalcTextSize(b.title.c_str()).x;
        text(list, ImVec2(f.Min.x + (f.GetWidth() - w) * 0.5f, f.Min.y + kPad), textColour, b.title);
    }
    if (!b.xLabel.empty()) {
        const float w = ImGui::CalcTextSize(b.xLabel.c_str()).x;
        text(list, ImVec2((area.x0 + area.x1 - w) * 0.5f, f.Max.y - kPad - line), textColour, b.xLabel);
    }
    if (!b.yLabel.empty())
        textUpwards(list, ImVec2(f.Min.x + kPad + line * 0.5f, (area.y0 + area.y1) * 0.5f), textColour, b.yLabel);

    // The legend in the area's top right corner: a swatch and the name a series.
    float y = area.y0 + kPad;
    for (const Series& s : b.series) {
        if (s.name.empty()) continue;
        const float w = ImGui::CalcTextSize(s.name.c_str()).x;
        // Each name is placed by its own width so that all end at the same right margin; its
        // swatch sits just left of it.
        const float x = area.x1 - kPad - w;
        const ImU32 colour = ImGui::GetColorU32(s.bars ? ImGuiCol_PlotHistogram : ImGuiCol_PlotLines);
        const float swatch = line * 0.6f;
        const float sx = x - kPad - swatch, sy = y + (line - swatch) * 0.5f;
        list->AddRectFilled(ImVec2(sx, sy), ImVec2(sx + swatch, sy + swatch), colour);
        text(list, ImVec2(x, y), textColour, s.name);
        y += line + 2.0f;
    }
}

// The reference is to the shared record, which the next completed plot overwrites; copy it to keep
// it longer.
const PlotRecord& lastPlot() { return record(); }

} // namespace twkui::plot
