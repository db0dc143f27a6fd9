// The text editor driven through Dear ImGui on the headless fixture: pointer,
// keys, the clipboard and the find bar, as a user reaches them.

#include "Editor/Widgets/TextEditor.h"
#include "tests/support/ImGuiFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using twkui::TextPos;

class TextEditorKeys : public twk::test::ImGuiFixture {
protected:
    void SetUp() override {
        ImGuiFixture::SetUp();
        editor.setTabSize(4);
        editor.setTabsAsSpaces(true);
        editor.setLanguage(&twkui::pythonLanguage());
        editor.setText("alpha beta\ngamma");
        frame(draw);
        rect = twkui::testaid::findItem(items(), "ed/##textarea")->rect;
    }
    // A point on `line`, `dx` pixels right of the text area's left edge (in the gutter below ~40).
    ImVec2 at(std::size_t line, float dx) const {
        return ImVec2(rect[0] + dx, rect[1] + 7.0f + static_cast<float>(line) * (ImGui::GetFontSize() + 2.0f));
    }

    twkui::TextEditor editor;
    Draw draw = [this] { window("ed", [this] { editor.render("##ed", ImVec2(800.0f, 400.0f)); }); };
    twkui::testaid::Rect rect{};
};

TEST_F(TextEditorKeys, KeysClipboardAndFindBarEditTheText) {
    click(at(0, 4).x, at(0, 4).y, draw); // the gutter: column 0
    EXPECT_EQ(editor.cursor(), (TextPos{0, 0}));
    key("ctrl+right", draw);
    EXPECT_EQ(editor.cursor(), (TextPos{0, 6}));
    key("shift+end", draw);
    EXPECT_EQ(editor.selectedText(), "beta");
    key("ctrl+c", draw);
    key("end", draw);
    key("enter", draw);
    key("ctrl+v", draw);
    EXPECT_EQ(editor.getText(), "alpha beta\nbeta\ngamma");
    key("ctrl+z", draw);
    EXPECT_EQ(editor.getText(), "alpha beta\n\ngamma");
    key("ctrl+y", draw);
    key("home", draw);
    key("tab", draw);
    type("x", draw);
    EXPECT_EQ(editor.getText(), "alpha beta\n    xbeta\ngamma");
    key("backspace", draw);
    key("ctrl+end", draw);
    EXPECT_EQ(editor.cursor(), (TextPos{2, 5}));
    key("ctrl+shift+home", draw);
    EXPECT_EQ(editor.selectedText(), "alpha beta\n    beta\ngamma");
    key("left", draw);
    EXPECT_EQ(editor.cursor(), (TextPos{0, 0}));

    key("ctrl+f", draw);
    EXPECT_TRUE(editor.findBarOpen());
    frame(draw); // the field takes the keyboard
    type("amm", draw);
    key("enter", draw);
    EXPECT_EQ(editor.selectedText(), "amm");
    EXPECT_EQ(editor.cursor(), (TextPos{2, 4}));
    key("escape", draw);
    EXPECT_FALSE(editor.findBarOpen());
    EXPECT_EQ(editor.getText(), "alpha beta\n    beta\ngamma"); // typing went to the find field only
    frame(draw);
    key("right", draw); // the keys are the text's again: the selection closes at its end
    EXPECT_EQ(editor.cursor(), (TextPos{2, 4}));
    EXPECT_FALSE(editor.hasSelection());

    // A drag selects from where it began; a double-click selects a word.
    settle(draw);
    drag(at(2, 400), at(1, 4), 6, draw); // from past the end of "gamma" back into the gutter
    EXPECT_EQ(editor.selectedText(), "    beta\ngamma");
    EXPECT_EQ(editor.cursor(), (TextPos{1, 0}));
    settle(draw);
    doubleClick(at(2, 60).x, at(2, 60).y, draw);
    EXPECT_EQ(editor.selectedText(), "gamma");
}

} // namespace
