/*
 * Checks when a drawn frame has to be presented and how long the loop may wait for the next one.
 * The tests draw a small window through the fixture and put their question right after the frame,
 * because both answers depend on what was asked before: the filter compares with the draw data it
 * saw last, and reading the wait limit uses up the requests behind it.
 */
#include "Application/Widgets/Redraw.h"

#include "Application/Widgets/SmallWidgets.h"
#include "tests/support/ImGuiFixture.h"

#include <gtest/gtest.h>

namespace twkui::redraw {
namespace {

class Redraw : public twk::test::ImGuiFixture {
protected:
    void SetUp() override {
        ImGuiFixture::SetUp();
        // Reading the limit uses up a request an earlier test left pending, which would otherwise
        // shorten the first limit read here.
        takeWaitLimit(kIdle);
    }
    static constexpr double kIdle = 0.5;
};

TEST_F(Redraw, OnlyFramesThatLookDifferentArePresented) {
    const Draw ui = [this] { window("w", [] { ImGui::Button("Press"); }); };
    FrameFilter filter;
    frame(ui);
    EXPECT_TRUE(filter.needsPresent(ImGui::GetDrawData(), false)) << "the first frame";
    frame(ui);
    EXPECT_FALSE(filter.needsPresent(ImGui::GetDrawData(), false)) << "the same draw lists";
    EXPECT_TRUE(filter.needsPresent(ImGui::GetDrawData(), true)) << "forced";
    frame(ui);
    // The draw lists are the same as before, so this mark alone has to cause the present, and it
    // must not last into the next frame.
    pixelsChanged();
    EXPECT_TRUE(filter.needsPresent(ImGui::GetDrawData(), false)) << "a texture got new pixels";
    frame(ui);
    EXPECT_FALSE(filter.needsPresent(ImGui::GetDrawData(), false));
    const twkui::testaid::ItemRecord* button = twkui::testaid::findItem(items(), "w/Press");
    ASSERT_NE(button, nullptr);
    move(button->rect[0] + 4.0f, button->rect[1] + 4.0f, ui);
    EXPECT_TRUE(filter.needsPresent(ImGui::GetDrawData(), false)) << "the hovered button has another colour";
}

TEST_F(Redraw, WhatMovesOnItsOwnKeepsFramesComing) {
    EXPECT_EQ(takeWaitLimit(kIdle), kIdle) << "nothing asked";
    drawWithin(0.2);
    drawWithin(0.3);
    EXPECT_DOUBLE_EQ(takeWaitLimit(kIdle), 0.2) << "the soonest request";
    EXPECT_EQ(takeWaitLimit(kIdle), kIdle) << "a request holds for one frame";

    frame([this] { window("w", [] { twkui::spinner("busy", 8.0f, 2.0f, 0); }); });
    EXPECT_EQ(takeWaitLimit(kIdle), 0.0) << "a spinner turns";

    bool on = false;
    const Draw ui = [this, &on] { window("w", [&on] { twkui::toggle("switch", &on); }); };
    settle(ui);
    EXPECT_EQ(takeWaitLimit(kIdle), kIdle) << "a resting switch";
    takeWaitLimit(kIdle);
    clickItem("w/##toggle", ui);
    EXPECT_TRUE(on);
    EXPECT_EQ(takeWaitLimit(kIdle), 0.0) << "the switch slides";
    int sliding = 0;
    // The bound of 120 frames makes a switch that does not come to rest fail the test instead of
    // hanging it.
    for (; sliding < 120; ++sliding) {
        frame(ui);
        if (takeWaitLimit(kIdle) == kIdle) break;
    }
    EXPECT_GT(sliding, 5) << "frames keep coming while it slides";
    EXPECT_LT(sliding, 120) << "and stop once it rests";
}

} // namespace
} // namespace twkui::redraw
