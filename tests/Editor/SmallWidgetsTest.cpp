// The knob, toggle and spinner on the headless Dear ImGui fixture.

#include "Application/Widgets/SmallWidgets.h"
#include "Application/Widgets/SmallWidgetsInternal.h"
#include "tests/support/ImGuiFixture.h"

#include <cmath>

namespace {

using twk::test::ImGuiFixture;

// Used to turn atan2's radians into degrees and to bring a negative angle into the range 0 to 2
// pi.
constexpr float kPi = 3.14159265358979f;

// A record's rect is x, y, width, height, not two corners, so a rect of {10, 20, 40, 60} has its
// centre at (30, 50).
ImVec2 centre(const twkui::testaid::ItemRecord& item) {
    return ImVec2(item.rect[0] + item.rect[2] * 0.5f, item.rect[1] + item.rect[3] * 0.5f);
}

// Vertices of `colour` that the window's draw list gained in [from, end).
std::vector<ImVec2> verticesOf(const ImDrawList* list, int from, ImU32 colour) {
    // The match is on the exact packed colour. The tests that use it turn anti-aliased lines off,
    // because the soft fringe's vertices carry the same colour with zero alpha and would be
    // missed.
    std::vector<ImVec2> out;
    for (int i = from; i < list->VtxBuffer.Size; ++i)
        if (list->VtxBuffer[i].col == colour) out.push_back(list->VtxBuffer[i].pos);
    return out;
}

class KnobWidget : public ImGuiFixture {
protected:
    float value = 0.0f;
    float min = 0.0f, max = 1.0f;
    bool changedAny = false;
    // Captures this, so every frame reads the current value, min and max. The result is or-ed into
    // changedAny because a drag spans many frames and the change may be reported in just some of
    // them; a test that cares clears the flag first.
    Draw draw = [this] {
        window("w", [this] { changedAny |= twkui::knob("k", &value, min, max, 0.5f, 40.0f, "%.2f"); });
    };
    // Draws one frame first, since the item can be looked up only once it is recorded. A function
    // that returns a value cannot use ASSERT, so a missing knob is reported and the origin
    // returned.
    ImVec2 knobCentre() {
        frame(draw);
        const auto* item = twkui::testaid::findItem(items(), "w/##knob");
        EXPECT_NE(item, nullptr);
        return item ? centre(*item) : ImVec2();
    }
};

TEST_F(KnobWidget, DragsMoveTheValueByARangePer160PixelsOr800WithShiftAndStopAtTheEnds) {
    // up is the drag in pixels. 80 / 160 and 400 / 800 each give half the range, 800 / 800 gives
    // all of it, and 300 / 160 = 1.875 must stop at 1.
    struct Case {
        bool shift;
        float up;
        int frames;
        float expect;
    } cases[] = {{false, 80.0f, 8, 0.5f}, {true, 400.0f, 8, 0.5f}, {true, 800.0f, 16, 1.0f}, {false, 300.0f, 10, 1.0f}};
    for (const Case& c : cases) {
        value = 0.0f;
        changedAny = false;
        const ImVec2 at = knobCentre();
        ImGui::GetIO().KeyShift = c.shift;
        // Screen y grows downwards, so an upward drag subtracts from y.
        drag(at, ImVec2(at.x, at.y - c.up), c.frames, draw);
        ImGui::GetIO().KeyShift = false;
        settle(draw);
        EXPECT_FLOAT_EQ(value, c.expect) << "shift " << c.shift << " up " << c.up;
        EXPECT_TRUE(changedAny);
    }
}

TEST_F(KnobWidget, AnEmptyRangeKeepsTheValueAndPointsDownLeft) {
    // With min equal to max the range is 0, so neither the drag nor the pointer's angle may come
    // from a division by it.
    min = max = value = 2.0f;
    // Without anti-aliasing the pointer is a plain quad whose corners all carry the exact Text
    // colour that verticesOf looks for.
    ImGui::GetStyle().AntiAliasedLines = false;
    ImGui::GetStyle().Colors[ImGuiCol_Text] = ImVec4(1.0f, 0.0f, 1.0f, 1.0f);
    const ImVec2 c = knobCentre();
    drag(c, ImVec2(c.x, c.y - 100.0f), 5, draw);
    EXPECT_EQ(value, 2.0f);

    // The pointer is the only Text-coloured stroke inside the knob's square;
    // its far end is the middle of the two vertices farthest from the centre.
    std::vector<ImVec2> far;
    // This frame calls the knob directly instead of through draw, because the vertex count must be
    // read inside the window, just before the knob. The 20 pixel bound is half the knob's size and
    // leaves out the value and label below it, which have the Text colour too.
    frame([&] {
        window("w", [&] {
            const int from = ImGui::GetWindowDrawList()->VtxBuffer.Size;
            twkui::knob("k", &value, min, max, 0.5f, 40.0f, "%.2f");
            for (const ImVec2& v : verticesOf(ImGui::GetWindowDrawList(), from, ImGui::GetColorU32(ImGuiCol_Text)))
                if (std::fabs(v.x - c.x) <= 20.0f && std::fabs(v.y - c.y) <= 20.0f) far.push_back(v);
        });
    });
    ASSERT_GE(far.size(), 4u);
    // Farthest first, so that the first two entries are the corners of the pointer's outer end.
    std::sort(far.begin(), far.end(),
              [&](ImVec2 a, ImVec2 b) { return std::hypot(a.x - c.x, a.y - c.y) > std::hypot(b.x - c.x, b.y - c.y); });
    // AddLine puts both ends on pixel centres, half a pixel right and down.
    const ImVec2 end((far[0].x + far[1].x) * 0.5f - 0.5f, (far[0].y + far[1].y) * 0.5f - 0.5f);
    // With y pointing down, 135 degrees has a negative x and a positive y, which is down and to
    // the left.
    const float degrees = std::atan2(end.y - c.y, end.x - c.x) * 180.0f / kPi;
    EXPECT_NEAR(degrees, 135.0f, 0.5f);
    EXPECT_NEAR(std::hypot(end.x - c.x, end.y - c.y), 13.0f, 0.5f); // R - 7
}

TEST_F(KnobWidget, ADoubleClickResetsAndCountsAsAChangeEvenAtTheDefault) {
    // 0.5 is also the default passed to the knob, so the reported change cannot come from
    // comparing the old value with the new one.
    value = 0.5f;
    const ImVec2 c = knobCentre();
    doubleClick(c.x, c.y, draw);
    EXPECT_TRUE(changedAny);
    EXPECT_EQ(value, 0.5f);
    settle(draw);
    // changedAny is still set from the first double click, so this half checks only that the value
    // returns to the default.
    value = 0.9f;
    doubleClick(c.x, c.y, draw);
    EXPECT_EQ(value, 0.5f);
}

TEST_F(KnobWidget, ReservesTheWidestTextAndTwoLinesBelowTheKnob) {
    // The short label leaves the width to the knob or the value text, while the long one can
    // decide it. The long label comes last because the checks after the loop read the last frame's
    // records.
    for (const char* label : {"k", "a much longer label than the knob##id"}) {
        ImVec2 size;
        float labelWidth = 0.0f;
        frame([&] {
            window("w", [&] {
                twkui::knob(label, &value, 0.0f, 1.0f, 0.5f, 40.0f, "%.2f");
                size = ImGui::GetItemRectSize();
                // The last argument leaves out what follows the ##, so the hidden id must not
                // widen the knob's room.
                labelWidth = ImGui::CalcTextSize(label, nullptr, true).x;
            });
        });
        const ImGuiStyle& style = ImGui::GetStyle();
        EXPECT_FLOAT_EQ(size.x, std::max({40.0f, labelWidth, ImGui::CalcTextSize("0.00").x})) << label;
        EXPECT_FLOAT_EQ(size.y, 40.0f + style.ItemInnerSpacing.y + 2.0f * ImGui::GetFontSize()) << label;
    }
    // The texts name the value and the visible part of the label, which the
    // knob's room holds: the knob stands centred over it.
    const std::vector<std::string> t = texts("w");
    const twkui::testaid::WindowRecord& w = items().windows.at(0);
    const auto* knobItem = twkui::testaid::findItem(items(), "w/##knob");
    ASSERT_NE(knobItem, nullptr);
    for (std::size_t i = 0; i < w.texts.size(); ++i)
        if (w.texts[i] == "a much longer label than the knob") {
            ASSERT_TRUE(w.textPlaces[i].has_value());
            const twkui::testaid::Rect& r = w.textPlaces[i]->rect;
            EXPECT_GE(r[0], 8.0f) << "the label starts inside the window's padding";
            EXPECT_NEAR(r[0] + r[2] * 0.5f, knobItem->rect[0] + knobItem->rect[2] * 0.5f, 1.0f);
        }
    // Without this check the loop above would pass without testing anything if the label were
    // never recorded.
    EXPECT_NE(std::find(t.begin(), t.end(), "a much longer label than the knob"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "0.00"), t.end());
}

class ToggleWidget : public ImGuiFixture {};

TEST_F(ToggleWidget, SlidesToTheTargetOnThe24thFrameAt60Hz) {
    bool on = false, flipped = false;
    // Starts outside the range 0 to 1, so a progress that was never read cannot pass for the
    // resting 0.
    float k = -1.0f;
    const Draw draw = [&] {
        window("w", [&] {
            flipped = twkui::toggle("t", &on);
            k = twkui::detail::toggleProgress("t");
        });
    };
    frame(draw);
    EXPECT_EQ(k, 0.0f);
    const auto* item = twkui::testaid::findItem(items(), "w/##toggle");
    ASSERT_NE(item, nullptr);
    const ImVec2 c = centre(*item);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = c;
    io.MouseDown[0] = true;
    // The press alone must not flip the toggle; the release in the next frame completes the click.
    frame(draw);
    EXPECT_FALSE(flipped);
    io.MouseDown[0] = false;
    frame(draw); // the click: frame 1 of the slide
    EXPECT_TRUE(flipped);
    EXPECT_TRUE(on);
    // Each frame covers 14/60 of the way that is left, so after 23 frames about 0.7667^23 = 0.0022
    // remains and k is near 0.998. The 24th frame must land on exactly 1 instead of creeping
    // closer.
    for (int n = 2; n <= 23; ++n) frame(draw);
    EXPECT_LT(k, 1.0f);
    EXPECT_GT(k, 0.99f);
    frame(draw);
    EXPECT_EQ(k, 1.0f);
}

TEST_F(ToggleWidget, TwoTogglesWithOneLabelShareTheirSlide) {
    bool a = false, b = true;
    float k = -1.0f;
    frame([&] { window("w", [&] { twkui::toggle("t", &a); }); });
    // The first frame left the shared slide at rest at 0. Now both toggles are on, so each call
    // moves the same slide one step towards 1 within a single frame.
    a = true;
    frame([&] {
        window("w", [&] {
            twkui::toggle("t", &a);
            twkui::toggle("t", &b);
            k = twkui::detail::toggleProgress("t");
        });
    });
    const float step = 14.0f / 60.0f;
    // Two steps of 0.2333 leave 0.7667 * 0.7667 = 0.588, so k is about 0.412; a slide of its own
    // for each toggle would give 0.233.
    EXPECT_NEAR(k, 1.0f - (1.0f - step) * (1.0f - step), 1e-5f);
}

class SpinnerWidget : public ImGuiFixture {};

TEST_F(SpinnerWidget, ColourZeroIsTheActiveGrabColourAndTheArcStartsAtFiveTimesTheTime) {
    ImGui::GetStyle().AntiAliasedLines = false;
    ImGui::GetStyle().Colors[ImGuiCol_SliderGrabActive] = ImVec4(0.0f, 1.0f, 0.0f, 1.0f);
    std::vector<ImVec2> own, given;
    ImVec2 p;
    frame([&] {
        window("w", [&] {
            // Set inside the frame because NewFrame advances the time; at 1 second the arc must
            // start at 5 radians.
            GImGui->Time = 1.0;
            ImDrawList* list = ImGui::GetWindowDrawList();
            // Taken before the spinner moves the cursor: this is its top left corner, and the
            // centre lies one radius, 10 pixels, right and down.
            p = ImGui::GetCursorScreenPos();
            int from = list->VtxBuffer.Size;
            twkui::spinner("s", 10.0f, 3.0f, 0);
            own = verticesOf(list, from, ImGui::GetColorU32(ImGuiCol_SliderGrabActive));
            from = list->VtxBuffer.Size;
            twkui::spinner("s2", 10.0f, 3.0f, IM_COL32(200, 10, 10, 255));
            given = verticesOf(list, from, IM_COL32(200, 10, 10, 255));
        });
    });
    ASSERT_GE(own.size(), 4u);
    EXPECT_FALSE(given.empty());
    // Without anti-aliasing each segment is a quad; its first and last vertices
    // lie either side of the arc's first point.
    const ImVec2 start((own[0].x + own[3].x) * 0.5f, (own[0].y + own[3].y) * 0.5f);
    float angle = std::atan2(start.y - (p.y + 10.0f), start.x - (p.x + 10.0f));
    // atan2 answers between -pi and pi, so 5 radians comes back as about -1.283 and needs a full
    // turn added.
    if (angle < 0.0f) angle += 2.0f * kPi;
    EXPECT_NEAR(angle, 5.0f, 1e-3f);
    // The stroke's middle runs half its thickness inside the radius: 10 - 3 / 2 = 8.5.
    EXPECT_NEAR(std::hypot(start.x - p.x - 10.0f, start.y - p.y - 10.0f), 10.0f - 1.5f, 1e-3f);
}

TEST_F(SpinnerWidget, AllThreeDrawNothingInACollapsedWindow) {
    float value = 0.3f;
    // The results start as true and the two counts start unequal, so the checks fail if the
    // widgets were not called or left the results alone.
    bool on = false, knobChanged = true, toggled = true;
    int before = -1, after = -2;
    for (int i = 0; i < 3; ++i)
        frame([&] {
            ImGui::SetNextWindowCollapsed(true);
            // Begin's result is ignored on purpose of the check: the widgets themselves have to
            // draw nothing here. End is due whatever Begin returns.
            ImGui::Begin("collapsed");
            before = ImGui::GetWindowDrawList()->VtxBuffer.Size;
            knobChanged = twkui::knob("k", &value, 0.0f, 1.0f, 0.5f, 40.0f, "%.2f");
            twkui::spinner("s", 10.0f, 3.0f, 0);
            toggled = twkui::toggle("t", &on);
            after = ImGui::GetWindowDrawList()->VtxBuffer.Size;
            ImGui::End();
        });
    EXPECT_FALSE(knobChanged);
    EXPECT_FALSE(toggled);
    EXPECT_EQ(before, after);
    EXPECT_EQ(twkui::testaid::findItem(items(), "collapsed/##knob"), nullptr);
}

} // namespace
