#pragma once
// A small plot on Dear ImGui's draw list: one frame with a title, axes fitted
// to the data every frame, optional axis labels, x ticks at given positions,
// bar and line series and a legend of the series names. The calls between
// beginPlot and endPlot only collect; endPlot fits and draws, so a plot never
// lags a frame behind its data. UI thread; one plot at a time.
//
// The geometry (ranges, fits, ticks, bar rectangles in pixels) is plain
// functions below, usable without Dear ImGui.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

namespace twkui::plot {

// ---- Geometry ----

// A closed interval of data values.
struct Range {
    double min = 0.0;
    double max = 1.0;
};

// A rectangle in screen units, min corner and max corner.
struct Box {
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
};

// The smallest and largest finite value of `values`; false (range untouched)
// when there is none.
bool valueRange(std::span<const float> values, Range& range);
bool valueRange(std::span<const double> values, Range& range);

// `range` made usable as an axis: finite, and max > min. A flat range
// (min == max) widens to min - 0.5 .. max + 0.5 (1 when the value is huge);
// non-finite ends give 0 .. 1. So no mapping ever divides by zero.
Range usableRange(Range range);

// The x range that shows `count` bars of `width` at x = 0 .. count - 1: each
// bar owns the slot x - s / 2 .. x + s / 2, s = max(width, 1). No bars: 0 .. 1.
Range barsXRange(int count, double width);

// The y range of bars: their values and 0 (bars stand on 0), made usable.
Range barsYRange(std::span<const double> values);

// The x range of a line at x = 0 .. count - 1 (usable: one or no sample widens).
Range lineXRange(int count);

// The y range of a line: its own min .. max, made usable.
Range lineYRange(std::span<const float> values);

// Data to screen: x grows to the right over area.x0 .. x1, y grows upwards
// (range.max at area.y0). Ranges must be usable.
float toScreenX(const Box& area, const Range& x, double value);
float toScreenY(const Box& area, const Range& y, double value);

// The rectangle of the bar at x = index with `value` and `width`, from 0 to
// the value (either side of 0), clipped to the area.
Box barBox(const Box& area, const Range& x, const Range& y, int index, double value, double width);

// About `most` round tick positions inside `range` (steps of 1, 2 or 5 times
// a power of ten), in increasing order; at most `most` + 1 of them.
std::vector<double> roundTicks(const Range& range, int most);

// A tick label as the axis shows it: the shortest of "%.0f" .. "%.6f" that
// prints `value` to within a thousandth of `step`.
std::string tickText(double value, double step);

// ---- Drawing ----

// Starts a plot titled `title` (also its id in the window) of `size`: a width
// of 0 or less takes the available width, a height of 0 or less 240 px.
// Returns false when the window skips its items; then nothing else is called
// and endPlot is not either.
bool beginPlot(const char* title, ImVec2 size);

// Axis labels; null or "" for none. The y label is drawn upwards at the left.
void setupAxes(const char* xLabel, const char* yLabel);

// The x ticks at `positions` labelled with `labels` (same count), in place of
// round ticks. Both are copied.
void setupXTicks(std::span<const double> positions, std::span<const std::string> labels);

// A bar series named `name`: bar i at x = i with height values[i], i < n,
// `width` data units wide. The values are copied.
void plotBars(const char* name, const double* values, int n, double width);

// A line series named `name` through (i, values[i]), i = 0 .. n - 1 (step 1).
// The values are copied.
void plotLine(const char* name, const float* values, int n);

// Fits both axes to the series and draws the plot. Every text it draws (title,
// axis labels, tick labels, series names) goes to the test aids.
void endPlot();

// ---- What the last plot drew ----

struct Tick {
    double value = 0.0;
    float screen = 0.0f; // x for an x tick, y for a y tick
    std::string label;
};

struct PlotRecord {
    Box frame;  // the whole plot, title included
    Box area;   // inside the axes
    Range x, y; // the fitted axes
    std::vector<Tick> xTicks, yTicks;
    std::vector<Box> bars; // of every bar series, in order
};

// The plot that endPlot drew last (in screen units).
const PlotRecord& lastPlot();

} // namespace twkui::plot
