// The Dear ImGui 1.86 compatibility layer on the headless fixture.

#include "Application/Widgets/ImGuiCompat.h"
#include "tests/support/ImGuiFixture.h"

namespace {

using ImGuiCompat = twk::test::ImGuiFixture;

TEST_F(ImGuiCompat, KeysAreNamedOrGlfwCodesAndEnterTakesTheKeypadToo) {
    struct Case {
        const char* spec;
        int key;
        bool expect;
    } cases[] = {
        {"d", GLFW_KEY_D, true},         {"f11", GLFW_KEY_F11, true},           {"s", GLFW_KEY_D, false},
        {"enter", ImGuiKey_Enter, true}, {"keypadenter", ImGuiKey_Enter, true}, {"escape", ImGuiKey_Escape, true},
        {"z", ImGuiKey_Z, true},         {"enter", ImGuiKey_Escape, false},
    };
    for (const Case& c : cases) {
        bool pressed = false;
        // The results are or-ed together, so a press seen in one run of the lambda is not lost
        // when another run sees none.
        key(c.spec, [&] { pressed |= twkui::keyPressed(c.key); });
        EXPECT_EQ(pressed, c.expect) << c.spec << " as " << c.key;
    }
    // Numbers that are no key in either numbering must answer false.
    EXPECT_FALSE(twkui::keyPressed(-1));
    EXPECT_FALSE(twkui::keyPressed(100000));
}

TEST_F(ImGuiCompat, SeparatorTextShowsTheVisibleLabelAndTooltipsReachDisabledItems) {
    const Draw draw = [] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("w");
        twkui::separatorText("Colour ramp##section");
        ImGui::BeginDisabled();
        ImGui::Button("Remove stop");
        // The tooltip belongs to the item just submitted, so it follows the button directly. Dear
        // ImGui's plain hover test is false for a disabled item, which is the case checked here.
        twkui::itemTooltip("needs three stops");
        ImGui::EndDisabled();
        ImGui::End();
    };
    frame(draw); // a new window that sizes itself shows nothing on its first frame
    frame(draw);
    EXPECT_EQ(texts("w"), (std::vector<std::string>{"Colour ramp", "Remove stop"}));
    const auto* button = twkui::testaid::findItem(items(), "w/Remove stop");
    ASSERT_NE(button, nullptr);
    const ImVec2 at(button->rect[0] + 4.0f, button->rect[1] + 4.0f);
    move(at.x, at.y, draw);
    move(at.x, at.y, draw);
    bool shown = false;
    // A tooltip is a window of its own, so the texts of all windows are searched, not just those
    // of "w".
    for (const auto& w : items().windows)
        for (const std::string& t : w.texts) shown |= t == "needs three stops";
    EXPECT_TRUE(shown);
}

} // namespace
