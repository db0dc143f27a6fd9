// The plot's geometry as plain functions, and whole plots drawn on the headless
// Dear ImGui fixture: the fits, the given ticks, the bar rectangles and the
// texts the plot hands to the test aids.

#include "Editor/Widgets/Plot.h"
#include "tests/support/ImGuiFixture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

namespace plot = twkui::plot;
using twk::test::contains;
using twk::test::ImGuiFixture;

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class PlotWidget : public ImGuiFixture {};

// A range with equal ends has no span to scale values by, so each fit must widen it, and a NaN or
// infinite sample must not reach either end.
TEST_F(PlotWidget, RangesOfDegenerateDataAreFiniteAndNonEmpty) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::vector<float> values;
    };
    // 3.0e30 is there because a fixed margin such as 1 would be lost in rounding at that size and
    // leave the range empty. The non-finite cases cover both no usable sample at all and a usable
    // flat pair around a NaN.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"one sample", {4.0f}},
        {"flat", {7.0f, 7.0f, 7.0f}},
        {"flat and huge", {3.0e30f, 3.0e30f}},
        {"only non-finite", {nan, inf, -inf}},
        {"flat beside non-finite", {2.0f, nan, 2.0f}},
    };
    for (const Case& c : cases) {
        for (const plot::Range& r : {plot::lineYRange(c.values), plot::lineXRange(static_cast<int>(c.values.size()))}) {
            EXPECT_TRUE(std::isfinite(r.min) && std::isfinite(r.max)) << c.what;
            EXPECT_GT(r.max, r.min) << c.what;
        }
    }
    const std::vector<double> flatBars = {0.0, 0.0};
    const plot::Range bars = plot::barsYRange(flatBars);
    EXPECT_GT(bars.max, bars.min);
    EXPECT_GT(plot::barsXRange(0, 0.6).max, plot::barsXRange(0, 0.6).min);
    // A flat line keeps its value inside the range, so it is drawn, not clipped away.
    const plot::Range flat = plot::lineYRange(std::vector<float>{7.0f, 7.0f});
    EXPECT_LT(flat.min, 7.0);
    EXPECT_GT(flat.max, 7.0);
}

TEST_F(PlotWidget, LineFitsItsOwnMinimumAndMaximum) {
    std::vector<float> samples(240);
    // Steps of 0.1 up to 23.9 radians make more than three full waves, so both extremes lie inside
    // the series, not at its ends.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 10.0f + 6.0f * std::sin(0.1f * i);
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    const plot::Range y = plot::lineYRange(samples);
    // Exact equality: the fit adds no margin when the data has a span of its own.
    EXPECT_DOUBLE_EQ(y.min, *lo);
    EXPECT_DOUBLE_EQ(y.max, *hi);
    const plot::Range x = plot::lineXRange(240);
    EXPECT_DOUBLE_EQ(x.min, 0.0);
    // x is the sample's index, so 240 samples end at 239.
    EXPECT_DOUBLE_EQ(x.max, 239.0);
}

TEST_F(PlotWidget, BarBoxesStandOnZeroAndStayInTheArea) {
    // The area is 300 wide and 200 high, so with the ranges below one x unit is 100 pixels and one
    // y unit is 10. Screen y grows downwards.
    const plot::Box area{100.0f, 50.0f, 400.0f, 250.0f};
    const plot::Range x{-0.5, 2.5}, y{-10.0, 10.0};
    const plot::Box up = plot::barBox(area, x, y, 1, 5.0, 0.6);
    EXPECT_FLOAT_EQ(up.y1, 150.0f); // zero is the middle of the area
    // 5 units above zero: 150 - 5 * 10 = 100. The centre of bar 1 is 100 + 1.5 * 100 = 250, and a
    // width of 0.6 units is 60 pixels.
    EXPECT_FLOAT_EQ(up.y0, 100.0f);
    EXPECT_NEAR((up.x0 + up.x1) * 0.5f, 250.0f, 1e-3f);
    EXPECT_NEAR(up.x1 - up.x0, 60.0f, 1e-3f);
    const plot::Box down = plot::barBox(area, x, y, 0, -5.0, 0.6);
    // For a negative value y0 is still the upper edge, which is now the zero line.
    EXPECT_FLOAT_EQ(down.y0, 150.0f);
    EXPECT_FLOAT_EQ(down.y1, 200.0f);
    const plot::Box over = plot::barBox(area, x, y, 2, 1.0e9, 0.6);
    // A value far beyond the range is cut at the top of the area.
    EXPECT_FLOAT_EQ(over.y0, area.y0);
    const plot::Box odd = plot::barBox(area, x, y, 0, std::numeric_limits<double>::quiet_NaN(), 0.6);
    // NaN gives a bar of no height.
    EXPECT_FLOAT_EQ(odd.y0, odd.y1);
}

TEST_F(PlotWidget, RoundTicksAndTheirTexts) {
    // The 5 is an aim, not a limit: a step of 2 gives six ticks here.
    EXPECT_EQ(plot::roundTicks(plot::Range{0.0, 10.0}, 5), (std::vector<double>{0, 2, 4, 6, 8, 10}));
    // The ends are no multiples of 0.2 and get no tick. The doubles are compared exactly, so drift
    // from adding up steps would show.
    EXPECT_EQ(plot::roundTicks(plot::Range{-0.3, 0.3}, 5), (std::vector<double>{-0.2, 0, 0.2}));
    EXPECT_TRUE(plot::roundTicks(plot::Range{1.0, 1.0}, 5).empty());
    // The second argument is the step between ticks. A tiny negative left over from rounding must
    // read "0", without a minus sign.
    EXPECT_EQ(plot::tickText(4.0, 2.0), "4");
    EXPECT_EQ(plot::tickText(0.25, 0.05), "0.25");
    EXPECT_EQ(plot::tickText(-0.0000001, 0.1), "0");
}

TEST_F(PlotWidget, BarsGetTheGivenTicksCentredOnThemAndNoOthers) {
    const double values[] = {12.5, 4.0, 30.0};
    const double positions[] = {0.0, 1.0, 2.0};
    const std::string labels[] = {"CPU", "GPU dx12", "Hybrid dx12"};
    plot::PlotRecord record;
    frame([&] {
        window("w", [&] {
            // A failure returns from the lambda only. The record then stays empty and the size
            // checks below stop the test.
            ASSERT_TRUE(plot::beginPlot("Bars", ImVec2(-1.0f, 160.0f)));
            plot::setupAxes(nullptr, "ms");
            plot::setupXTicks(positions, labels);
            plot::plotBars("ms", values, 3, 0.6);
            plot::endPlot();
            record = plot::lastPlot();
        });
    });
    // Bars 0.6 wide at 0, 1 and 2 reach from -0.3 to 2.3; the range must leave at least half a
    // unit beyond the outer centres.
    EXPECT_LE(record.x.min, -0.5);
    EXPECT_GE(record.x.max, 2.5);
    EXPECT_LE(record.y.min, 0.0);
    EXPECT_GE(record.y.max, 30.0);
    // The sizes are asserted because the loop indexes both lists.
    ASSERT_EQ(record.xTicks.size(), 3u);
    ASSERT_EQ(record.bars.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(record.xTicks[i].label, labels[i]);
        EXPECT_NEAR((record.bars[i].x0 + record.bars[i].x1) * 0.5f, record.xTicks[i].screen, 0.01f) << i;
        EXPECT_GT(record.bars[i].x1, record.bars[i].x0);
        EXPECT_GE(record.bars[i].x0, record.area.x0);
        EXPECT_LE(record.bars[i].x1, record.area.x1);
    }
    // Taller values give taller bars, all standing on one baseline.
    EXPECT_LT(record.bars[2].y0, record.bars[0].y0);
    // A smaller y0 is higher on the screen, so the order 30, 12.5, 4 reads as bar 2, bar 0, bar 1.
    EXPECT_LT(record.bars[0].y0, record.bars[1].y0);
    EXPECT_FLOAT_EQ(record.bars[0].y1, record.bars[1].y1);
    EXPECT_FLOAT_EQ(record.frame.y1 - record.frame.y0, 160.0f);

    const std::vector<std::string> texts = this->texts("w");
    for (const char* t : {"Bars", "ms", "CPU", "GPU dx12", "Hybrid dx12"}) EXPECT_TRUE(contains(texts, t)) << t;
    // Only the given x ticks: no round numbers along x beside the y axis' own.
    for (const plot::Tick& t : record.yTicks) EXPECT_TRUE(contains(texts, t.label)) << t.label;
}

TEST_F(PlotWidget, LineFitsEveryFrameAndDegenerateSeriesDraw) {
    std::vector<float> samples = {5.0f, 9.0f, 7.0f};
    plot::PlotRecord record;
    // Captures samples by reference, so each later frame draws whatever the vector holds by then.
    const Draw draw = [&] {
        window("w", [&] {
            // endPlot belongs only to a beginPlot that returned true.
            if (!plot::beginPlot("Frame time (ms)", ImVec2(-1.0f, 120.0f))) return;
            plot::plotLine("frame", samples.data(), static_cast<int>(samples.size()));
            plot::endPlot();
            record = plot::lastPlot();
        });
    };
    frame(draw);
    EXPECT_DOUBLE_EQ(record.y.min, 5.0);
    EXPECT_DOUBLE_EQ(record.y.max, 9.0);
    EXPECT_DOUBLE_EQ(record.x.max, 2.0);
    EXPECT_TRUE(contains(texts("w"), "Frame time (ms)"));
    EXPECT_TRUE(contains(texts("w"), "frame"));

    // The next frame's data is fitted in that same frame.
    samples.push_back(40.0f);
    frame(draw);
    EXPECT_DOUBLE_EQ(record.y.max, 40.0);
    EXPECT_DOUBLE_EQ(record.x.max, 3.0);

    // An empty vector may hand over a null data pointer with count 0, which the plot has to take.
    for (std::vector<float> odd : {std::vector<float>{}, std::vector<float>{3.0f, 3.0f}}) {
        samples = odd;
        frame(draw);
        EXPECT_TRUE(std::isfinite(record.y.min) && std::isfinite(record.y.max));
        EXPECT_GT(record.y.max, record.y.min);
        EXPECT_GT(record.area.x1, record.area.x0);
    }
}

} // namespace
