// The colour-ramp editor's delegates, the editor itself and its gradient and
// curve widgets on the headless Dear ImGui fixture. Each case starts from a
// fresh preset.

#include "Editor/Widgets/ColorRamp.h"
#include "Editor/Widgets/ColorRampInternal.h"
#include "tests/support/ImGuiFixture.h"

#include <gmock/gmock.h>

namespace {

using ::testing::ElementsAre;
using ::testing::FloatEq;
using ::testing::FloatNear;
using twk::test::ImGuiFixture;

// Reads the stops in stored order, so a test sees both the values and whether an edit reordered
// the ramp.
std::vector<float> positions(const std::vector<twk::RampStop>& ramp) {
    std::vector<float> out;
    for (const twk::RampStop& s : ramp) out.push_back(s.pos);
    return out;
}

std::vector<float> xs(const std::vector<twk::CurvePoint>& curve) {
    std::vector<float> out;
    for (const twk::CurvePoint& p : curve) out.push_back(p.x);
    return out;
}

// EditPoint writes into the caller's vector and returns the index it was given. Moving stop 0 to
// 1.7 stores 1.0 and leaves it at index 0, so the ramp reads 1, 0.5, 1. If it sorted here, the
// index held during a drag would suddenly mean another stop.
TEST(GradientDelegate, EditPointClampsThePositionAndNeverSorts) {
    std::vector<twk::RampStop> ramp = twk::rampPreset("sunset");
    auto d = twkui::detail::makeGradientDelegate(ramp);
    EXPECT_EQ(d->EditPoint(0, ImVec4(0.1f, 0.05f, 0.25f, 1.7f)), 0);
    EXPECT_THAT(positions(ramp), ElementsAre(1.0f, 0.5f, 1.0f));
    EXPECT_EQ(d->EditPoint(7, ImVec4(1, 1, 1, 0.2f)), 7); // outside: nothing
    EXPECT_EQ(d->GetPointCount(), 3u);
    // The delegate hands out the ramp's own storage, not a copy; the casts compare bare addresses,
    // whatever the two element types are.
    EXPECT_EQ(static_cast<void*>(d->GetPoints()), static_cast<void*>(ramp.data()));
}

// GetPoint must sort before it interpolates, because edits leave the ramp unordered. With stop 0
// moved to 0.9 the sorted positions are 0.5, 0.9, 1; 0.25 lies before the first of them, so the
// colour is that of the 0.5 stop. The w component returns the queried position, not a stop's.
TEST(GradientDelegate, GetPointEvaluatesASortedCopy) {
    std::vector<twk::RampStop> ramp = twk::rampPreset("sunset");
    auto d = twkui::detail::makeGradientDelegate(ramp);
    d->EditPoint(0, ImVec4(0.1f, 0.05f, 0.25f, 0.9f));
    const ImVec4 c = d->GetPoint(0.25f);
    EXPECT_FLOAT_EQ(c.x, 0.85f);
    EXPECT_FLOAT_EQ(c.y, 0.25f);
    EXPECT_FLOAT_EQ(c.z, 0.35f);
    EXPECT_FLOAT_EQ(c.w, 0.25f);
    EXPECT_THAT(positions(ramp), ElementsAre(0.9f, 0.5f, 1.0f)); // the ramp itself stays as edited
}

// A new stop goes to the end of the vector whatever its position: -3 is clamped to 0 and the ramp
// reads 0, 1, 0.
TEST(GradientDelegate, AddPointAppendsClampedUpTo64Stops) {
    std::vector<twk::RampStop> ramp = twk::rampPreset("grayscale");
    auto d = twkui::detail::makeGradientDelegate(ramp);
    d->AddPoint(ImVec4(0.2f, 0.3f, 0.4f, -3.0f));
    EXPECT_THAT(positions(ramp), ElementsAre(0.0f, 1.0f, 0.0f));
    while (ramp.size() < 64) d->AddPoint(ImVec4(0.5f, 0.5f, 0.5f, 0.5f));
    // The ramp is full at 64, so this call is dropped without an error.
    d->AddPoint(ImVec4(0.5f, 0.5f, 0.5f, 0.5f));
    EXPECT_EQ(ramp.size(), 64u);
}

// New points stay strictly between the end points: x is held to 0.001 .. 0.999 and y to at most 1.
// So 0.0005 becomes 0.001, 1.03 becomes 0.999, and 0.4 passes unchanged.
TEST(CurveDelegate, AddPointKeepsInsideTheEndsAndInOrder) {
    struct Case {
        float x;
        float expect;
    } cases[] = {{0.0005f, 0.001f}, {1.03f, 0.999f}, {0.4f, 0.4f}};
    // Each case gets a fresh two-point curve, so the added point must be at index 1.
    for (const Case& c : cases) {
        std::vector<twk::CurvePoint> curve = twk::curvePreset("linear");
        twkui::detail::makeCurveDelegate(curve)->AddPoint(0, ImVec2(c.x, 2.0f));
        ASSERT_EQ(curve.size(), 3u);
        EXPECT_FLOAT_EQ(curve[1].x, c.expect) << c.x;
        EXPECT_FLOAT_EQ(curve[1].y, 1.0f);
    }
    // Unlike the gradient, a curve is kept ordered on insertion: 0.5 goes between the preset's
    // 0.25 and 0.75 instead of to the end.
    std::vector<twk::CurvePoint> curve = twk::curvePreset("contrast");
    twkui::detail::makeCurveDelegate(curve)->AddPoint(0, ImVec2(0.5f, 0.5f));
    EXPECT_THAT(xs(curve), ElementsAre(0.0f, 0.25f, 0.5f, 0.75f, 1.0f));
}

TEST(CurveDelegate, EditPointPinsTheEndsAndKeepsInnerPointsApart) {
    std::vector<twk::CurvePoint> curve = twk::curvePreset("contrast");
    auto d = twkui::detail::makeCurveDelegate(curve);
    EXPECT_EQ(d->EditPoint(0, 0, ImVec2(0.4f, 0.2f)), 0);
    EXPECT_FLOAT_EQ(curve[0].x, 0.0f);
    EXPECT_FLOAT_EQ(curve[0].y, 0.2f);
    EXPECT_EQ(d->EditPoint(0, 1, ImVec2(0.9f, 0.5f)), 1);
    EXPECT_THAT(xs(curve), ElementsAre(FloatEq(0.0f), FloatNear(0.749f, 1e-6f), FloatEq(0.75f), FloatEq(1.0f)));
    d->EditPoint(0, 3, ImVec2(0.2f, 1.5f));
    EXPECT_FLOAT_EQ(curve[3].x, 1.0f);
    EXPECT_FLOAT_EQ(curve[3].y, 1.0f);

    // A lone point is both first and last; the rule for the first one wins and x becomes 0, not 1.
    std::vector<twk::CurvePoint> one{{0.3f, 0.3f}};
    twkui::detail::makeCurveDelegate(one)->EditPoint(0, 0, ImVec2(0.6f, 0.6f));
    EXPECT_FLOAT_EQ(one[0].x, 0.0f);
}

TEST(CurveDelegate, StopsAddingAt64AndDescribesItsView) {
    std::vector<twk::CurvePoint> curve = twk::curvePreset("linear");
    auto d = twkui::detail::makeCurveDelegate(curve);
    while (curve.size() < 64) d->AddPoint(0, ImVec2(0.5f, 0.5f));
    // Repeated x values are accepted, which is how the loop above fills the curve with points at
    // 0.5; only the limit of 64 stops this call.
    d->AddPoint(0, ImVec2(0.5f, 0.5f));
    EXPECT_EQ(curve.size(), 64u);
    EXPECT_FLOAT_EQ(d->GetMin().x, -0.05f);
    EXPECT_FLOAT_EQ(d->GetMax().x, 0.05f);
    EXPECT_FLOAT_EQ(d->GetMax().y, 1.05f);
    EXPECT_EQ(d->GetCurveColor(0), IM_COL32(48, 160, 224, 255));
    EXPECT_EQ(d->GetBackgroundColor(), IM_COL32(32, 32, 32, 255));
    EXPECT_EQ(d->GetCurveType(0), twkui::curve::CurveLinear);
}

// The selected stop and points live outside the settings, in state that outlasts a test, so SetUp
// clears them; -1 means that no stop is selected.
class ColorRampFixture : public ImGuiFixture {
protected:
    void SetUp() override {
        ImGuiFixture::SetUp();
        twkui::detail::selectedStop() = -1;
        twkui::detail::selectedPoints().clear();
    }
    twk::GradingSettings settings;
    // Gathers the editor's result over frames with |=, because a click may take several frames and
    // the editor may report the change in just one of them. A test that wants only a later change
    // must set it back to false first.
    bool changed = false;
    Draw draw = [this] { window("w", [this] { changed |= twkui::colorRampEditor(settings); }); };
};

using ColorRampEditor = ColorRampFixture;

// The second round picks the preset the ramp already holds, and that must still count as a change.
TEST_F(ColorRampEditor, ThePresetComboReportsAChangeEveryTime) {
    settings.rampEnabled = true;
    frame(draw);
    for (int round = 0; round < 2; ++round) {
        clickItem("w/##gradpreset", draw);
        // The list has to be drawn before the next click can find its entry by name. The flag is
        // cleared after that, so only the pick itself can set it.
        frame(draw);
        changed = false;
        clickItem("w/sunset", draw);
        EXPECT_TRUE(changed) << "round " << round;
        EXPECT_THAT(positions(settings.ramp), ElementsAre(0.0f, 0.5f, 1.0f));
        settle(draw);
    }
}

// Index 5 is past the end of the default two-stop ramp. The editor must treat it as no selection:
// it shows the hint and leaves out the colour field, which would otherwise read a stop that does
// not exist.
TEST_F(ColorRampEditor, ASelectionPastTheRampShowsTheHint) {
    settings.rampEnabled = true;
    twkui::detail::selectedStop() = 5;
    frame(draw);
    const std::vector<std::string> t = texts("w");
    EXPECT_NE(std::find(t.begin(), t.end(), "Double-click the bar to add a stop; click a stop to edit it."), t.end());
    EXPECT_EQ(twkui::testaid::findItem(items(), "w/##stopcol"), nullptr);
    EXPECT_FALSE(changed);
}

// Removal needs at least three stops, so two remain afterwards. With two, the button is drawn
// disabled and a click changes neither ramp nor selection.
TEST_F(ColorRampEditor, RemoveStopIsRefusedBelowThreeStops) {
    settings.rampEnabled = true;
    twkui::detail::selectedStop() = 0;
    frame(draw);
    const auto* remove = twkui::testaid::findItem(items(), "w/Remove stop");
    ASSERT_NE(remove, nullptr);
    EXPECT_TRUE(remove->disabled);
    clickItem("w/Remove stop", draw);
    EXPECT_EQ(settings.ramp.size(), 2u);
    EXPECT_EQ(twkui::detail::selectedStop(), 0);

    settings.ramp = twk::rampPreset("sunset");
    // Redraws with three stops so that the button is enabled when clicked. Removing stop 0 then
    // clears the selection, since index 0 would now mean the former middle stop.
    frame(draw);
    clickItem("w/Remove stop", draw);
    EXPECT_THAT(positions(settings.ramp), ElementsAre(0.5f, 1.0f));
    EXPECT_EQ(twkui::detail::selectedStop(), -1);
    EXPECT_TRUE(changed);
}

// The switch only hides the ramp's controls; stops set while it is off come back untouched when it
// is turned on.
TEST_F(ColorRampEditor, ASwitchedOffRampKeepsItsStopsAndShowsThemAgain) {
    settings.ramp = twk::rampPreset("sunset");
    frame(draw);
    EXPECT_EQ(twkui::testaid::findItem(items(), "w/##gradpreset"), nullptr);
    clickItem("w/##toggle", draw); // the first switch is "Colour ramp"
    EXPECT_TRUE(settings.rampEnabled);
    EXPECT_TRUE(changed);
    frame(draw);
    EXPECT_NE(twkui::testaid::findItem(items(), "w/##gradpreset"), nullptr);
    EXPECT_THAT(positions(settings.ramp), ElementsAre(0.0f, 0.5f, 1.0f));
}

using GradientWidget = ColorRampFixture;

TEST_F(GradientWidget, ADoubleClickOnTheBarAddsTheColourThere) {
    settings.rampEnabled = true;
    frame(draw);
    const twkui::testaid::Rect bar = twkui::detail::lastRampEditorRects().bar;
    ASSERT_GT(bar[2], 0.0f);
    // A quarter along the default black-to-white ramp the colour is 0.25 in each channel. The new
    // stop takes that colour, so adding it does not alter the gradient, and it is appended as
    // index 2.
    doubleClick(bar[0] + 0.25f * bar[2], bar[1] + 12.0f, draw);
    ASSERT_EQ(settings.ramp.size(), 3u);
    const twk::RampStop& s = settings.ramp[2];
    EXPECT_NEAR(s.pos, 0.25f, 1e-4f);
    EXPECT_NEAR(s.r, 0.25f, 1e-4f);
    EXPECT_NEAR(s.g, 0.25f, 1e-4f);
    EXPECT_NEAR(s.b, 0.25f, 1e-4f);
    EXPECT_TRUE(changed);
}

TEST_F(GradientWidget, DraggingAStopPastTheEndStopsAtOne) {
    settings.rampEnabled = true;
    settings.ramp = twk::rampPreset("sunset");
    frame(draw);
    const twkui::testaid::Rect bar = twkui::detail::lastRampEditorRects().bar;
    const ImVec2 from(bar[0] + 0.5f * bar[2], bar[1] + 30.0f); // the middle stop's handle
    // Half the bar's width would already bring the stop from 0.5 to 1; the extra 40 pixels
    // overshoot, and the position is held at 1. The stop keeps index 1 although it now ties with
    // the last one.
    drag(from, ImVec2(from.x + 0.5f * bar[2] + 40.0f, from.y), 6, draw);
    EXPECT_THAT(positions(settings.ramp), ElementsAre(0.0f, 1.0f, 1.0f));
    EXPECT_EQ(twkui::detail::selectedStop(), 1);
}

using CurveWidget = ColorRampFixture;

// Screen point of curve value v in the editor's square (view -0.05 .. 1.05).
ImVec2 curvePoint(const twkui::testaid::Rect& r, float x, float y) {
    // Shifts by the 0.05 margin and divides by the view's span of 1.1; y is subtracted from the
    // bottom edge because screen y grows downwards. For 0.5 this gives 0.55 / 1.1 = 0.5, the
    // middle of the square.
    return ImVec2(r[0] + (x + 0.05f) / 1.1f * r[2], r[1] + r[3] - (y + 0.05f) / 1.1f * r[3]);
}

TEST_F(CurveWidget, ADoubleClickOnTheLineAddsAPointThere) {
    settings.curveEnabled = true;
    frame(draw);
    const twkui::testaid::Rect sq = twkui::detail::lastRampEditorRects().curve;
    ASSERT_GT(sq[2], 0.0f);
    // The linear curve passes through (0.5, 0.5), so this point is on the line.
    const ImVec2 at = curvePoint(sq, 0.5f, 0.5f);
    doubleClick(at.x, at.y, draw);
    ASSERT_EQ(settings.curve.size(), 3u);
    EXPECT_NEAR(settings.curve[1].x, 0.5f, 0.01f);
    EXPECT_NEAR(settings.curve[1].y, 0.5f, 0.01f);
    EXPECT_TRUE(changed);
}

TEST_F(CurveWidget, DraggingAnEndPointSidewaysKeepsItsX) {
    settings.curveEnabled = true;
    frame(draw);
    const twkui::testaid::Rect sq = twkui::detail::lastRampEditorRects().curve;
    const ImVec2 end = curvePoint(sq, 1.0f, 1.0f);
    // Pulls the end point left and down: the leftward part is ignored and only y drops.
    drag(end, ImVec2(end.x - 60.0f, end.y + 30.0f), 5, draw);
    ASSERT_EQ(settings.curve.size(), 2u);
    EXPECT_FLOAT_EQ(settings.curve[1].x, 1.0f);
    EXPECT_LT(settings.curve[1].y, 0.95f);
    // The end point is selected but is no inner point: nothing to remove.
    const auto* remove = twkui::testaid::findItem(items(), "w/Remove selected point");
    ASSERT_NE(remove, nullptr);
    EXPECT_TRUE(remove->disabled);
}

} // namespace
