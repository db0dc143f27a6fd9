// Texts and rows that fit their window, on the headless fixture.

#include "Application/Widgets/FitText.h"
#include "tests/support/ImGuiFixture.h"

#include <gmock/gmock.h>

#include <string>

namespace {

using ::testing::Contains;
using FitText = twk::test::ImGuiFixture;

// These are the three UTF-8 bytes of U+2026, the code point the first test looks up. A cut text
// therefore ends in exactly 3 bytes, which the tests strip with size() - 3.
constexpr const char* kEllipsis = "\xE2\x80\xA6";

TEST_F(FitText, TheEllipsisShowsWithTheFontsOwnGlyph) {
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    // FindGlyph gives the fallback glyph for a character the font lacks, so a non-null result
    // proves little; the comparison with FallbackGlyph is what shows that the glyph is the font's
    // own.
    const ImFontGlyph* glyph = font->FindGlyph(0x2026);
    ASSERT_NE(glyph, nullptr);
    EXPECT_NE(glyph, font->FallbackGlyph) << "not the '?' of a missing glyph";
    EXPECT_EQ(glyph, font->FindGlyph(font->EllipsisChar));
}

TEST_F(FitText, ACutKeepsWholeCharactersAndTheEllipsis) {
    frame([] {
        // Widths are multiples of a measured character, so the test does not depend on the font
        // size the fixture loads.
        const float em = ImGui::CalcTextSize("M").x;
        EXPECT_EQ(twkui::fitWithEllipsis("short", 100.0f * em), "short");
        EXPECT_EQ(twkui::fitWithEllipsis("", 0.0f), "");
        // Two-byte characters are never split, however the width falls.
        const std::string wide = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
        // One-pixel steps from zero make the limit fall inside characters as well as between them.
        for (float w = 0.0f; w < 8.0f * em; w += 1.0f) {
            const std::string cut = twkui::fitWithEllipsis(wide, w);
            // Once all six characters fit, the text comes back unchanged and has no ellipsis to
            // check.
            if (cut == wide) continue;
            // This has to stop the test, since size() - 3 is unsigned and would wrap round for a
            // shorter string.
            ASSERT_GE(cut.size(), 3u);
            EXPECT_EQ(cut.substr(cut.size() - 3), kEllipsis) << w;
            const std::string start = cut.substr(0, cut.size() - 3);
            // Each character is 2 bytes, so three kept characters leave 6 bytes, and an odd count
            // means one was split.
            EXPECT_EQ(start.size() % 2, 0u) << "whole characters only at " << w;
            EXPECT_EQ(wide.compare(0, start.size(), start), 0);
            // When not even one character fits, the ellipsis is returned alone and may be wider
            // than w, so the width is a promise only when some text is kept.
            if (!start.empty()) {
                EXPECT_LE(ImGui::CalcTextSize(cut.c_str()).x, w) << w;
            }
        }
    });
}

TEST_F(FitText, OutsideTextShowsOnOneLineCutWithItsWholeTextInATooltip) {
    // The newline would break the line, the 200 letters overflow the 300 px window, and the escape
    // byte is a control character; the last two lines of defence are the cut and the replacement
    // by '?'.
    const std::string reason = "cannot write\nthe file " + std::string(200, 'x') + "\x1b[31m";
    bool cut = false;
    const Draw draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 200));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoTitleBar);
        cut = twkui::textOneLine(reason);
        twkui::textOneLine("fits");
        ImGui::End();
    };
    frame(draw);
    EXPECT_TRUE(cut);
    const twkui::testaid::WindowRecord& w = items().windows.at(0);
    ASSERT_EQ(w.texts.size(), 2u);
    // The newline became one '?'. rfind with position 0 matches only at the very start of the
    // text.
    EXPECT_EQ(w.texts[0].rfind("cannot write?the file xxx", 0), 0u) << w.texts[0];
    EXPECT_EQ(w.texts[0].substr(w.texts[0].size() - 3), kEllipsis);
    EXPECT_EQ(w.texts[1], "fits");
    // The rect holds x, y, width and height, so r[0] + r[2] is the right edge and r[3] the height.
    const twkui::testaid::Rect r = w.textPlaces[0]->rect;
    EXPECT_EQ(r[3], ImGui::GetTextLineHeight()) << "one line";
    EXPECT_LE(r[0] + r[2], w.clip[0] + w.clip[2]);

    move(r[0] + 10.0f, r[1] + r[3] * 0.5f, draw);
    // The same position is drawn again because the tooltip is a window that sizes itself, and such
    // a window shows nothing on its first frame.
    move(r[0] + 10.0f, r[1] + r[3] * 0.5f, draw);
    // The tooltip keeps all 200 letters, but the newline and the escape byte are still one '?'
    // each; "[31m" stays as ordinary characters.
    const std::string whole = "cannot write?the file " + std::string(200, 'x') + "?[31m";
    bool tip = false;
    for (const auto& window : items().windows)
        if (window.name.rfind("##Tooltip", 0) == 0) {
            EXPECT_THAT(window.texts, Contains(whole));
            EXPECT_LE(window.rect[2], ImGui::GetFontSize() * 40.0f + 20.0f) << "the tooltip wraps";
            tip = true;
        }
    EXPECT_TRUE(tip);
}

TEST_F(FitText, ARowGoesOnToTheNextLineWhenTheNextItemNoLongerFits) {
    for (float width : {400.0f, 190.0f}) {
        float firstY = 0.0f, secondY = 0.0f, secondX = 0.0f;
        frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(width, 200));
            ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoTitleBar);
            ImGui::Button("Save albedo PNG...");
            firstY = ImGui::GetItemRectMin().y;
            // This call comes before the button it places, so the width has to be worked out from
            // the label rather than read from an item.
            twkui::sameLineIfFits(twkui::buttonWidth("Save normal map PNG..."));
            ImGui::Button("Save normal map PNG...");
            secondY = ImGui::GetItemRectMin().y;
            secondX = ImGui::GetItemRectMax().x;
            ImGui::End();
        });
        if (width > 300.0f) {
            EXPECT_EQ(secondY, firstY) << "room for both";
        } else {
            EXPECT_GT(secondY, firstY) << "the second button starts a line of its own";
        }
        // The window starts at x = 0, so its width less the padding is the right edge of the
        // content; the second button must respect it in either layout.
        EXPECT_LE(secondX, width - ImGui::GetStyle().WindowPadding.x);
    }
}

// Beside their labels while the controls keep 60 px, else each label on a line
// of its own above a control as wide as the line; `trailing` stays free for a
// button after the row.
TEST_F(FitText, LabelledControlsLeaveRoomForTheWidestLabelOrPutTheLabelsAbove) {
    // In the third case 150 - 40 - 60 leaves under 50 px for a label and in the fourth 120 - 60
    // leaves under 60, both before the window's padding comes off, so the labels go above.
    const struct {
        float width, trailing;
        bool above;
    } cases[] = {{240.0f, 0.0f, false}, {240.0f, 40.0f, false}, {150.0f, 40.0f, true}, {120.0f, 0.0f, true}};
    for (const auto& c : cases) {
        bool above = false;
        ImVec2 min, max;
        float left = 0.0f, right = 0.0f, rowTop = 0.0f;
        frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(c.width, 200));
            ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoTitleBar);
            static float v = 1.0f;
            left = ImGui::GetCursorScreenPos().x;
            // GetWindowContentRegionMax is relative to the window, so the window's position is
            // added to compare it with item rects on screen.
            right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
            // Both labels are passed although only one control is drawn, because the widest label
            // decides the layout for the whole group.
            above = twkui::pushItemWidthForLabels({"Width", "Roof pitch"}, 60.0f, c.trailing);
            // Taken before rowLabel, which draws the label itself when it goes above and so moves
            // the control down from this height.
            rowTop = ImGui::GetCursorScreenPos().y;
            ImGui::SliderFloat(twkui::rowLabel("Roof pitch", above).c_str(), &v, 0.0f, 50.0f);
            min = ImGui::GetItemRectMin();
            max = ImGui::GetItemRectMax();
            // Popped in both layouts, so the call above has to push a width whichever answer it
            // gives.
            ImGui::PopItemWidth();
            ImGui::End();
        });
        EXPECT_EQ(above, c.above) << c.width << " " << c.trailing;
        // The item's rect holds the slider and any label beside it: it ends where
        // the trailing room starts.
        EXPECT_NEAR(max.x, right - c.trailing, 1.0f) << c.width << " " << c.trailing;
        const twkui::testaid::WindowRecord& w = items().windows.at(0);
        ASSERT_FALSE(w.texts.empty());
        if (c.above) {
            EXPECT_EQ(w.texts.front(), "Roof pitch") << "the label comes first, on its own line";
            ASSERT_TRUE(w.textPlaces.front());
            EXPECT_LE(w.textPlaces.front()->rect[1] + w.textPlaces.front()->rect[3], min.y);
            EXPECT_GT(min.y, rowTop);
            EXPECT_NEAR(min.x, left, 1.0f) << "the control takes the whole line";
            // Dear ImGui does not display what follows "##", so the slider keeps an ID of its own
            // without showing the label a second time.
            EXPECT_EQ(items().items.at(0).label, "##Roof pitch");
        } else {
            EXPECT_EQ(min.y, rowTop);
            EXPECT_EQ(items().items.at(0).label, "Roof pitch");
        }
    }
}

} // namespace
