// The text editor's model without drawing: loading, edits, undo positions,
// find and replace.

#include "Editor/Widgets/TextEditor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using twkui::TextEditor;
using twkui::TextPos;

// The expected strings below depend on these two settings: a tab becomes spaces up to the next
// multiple of four columns, so its width varies with where it stands.
TextEditor spacesEditor() {
    TextEditor e;
    e.setTabSize(4);
    e.setTabsAsSpaces(true);
    return e;
}

// One typeText call per character, as separate key presses would arrive, so a single undo step can
// only come from the editor merging the calls.
void typeEach(TextEditor& e, const std::string& chars) {
    for (char c : chars) e.typeText(std::string(1, c));
}

TEST(TextEditorBuffer, SetTextDropsCarriageReturnsExpandsTabsAndClearsUndo) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Padding runs to the next tab stop, not by a fixed amount: after "ab" a tab adds two spaces
    // to reach column 4, and after "abcd" it adds four to reach column 8.
    const Case cases[] = {
        {"a\r\n\tb\rc", "a\n    bc"},
        {"ab\tc", "ab  c"},
        {"abcd\tx\n\t\ty", "abcd    x\n        y"},
        {"\xc3\xa9\tx", "\xc3\xa9   x"}, // one column for a two-byte character
        {"\xff\tz", "\xff   z"},         // a byte that is not UTF-8 is kept and counts once
        {"", ""},
    };
    for (const Case& c : cases) {
        TextEditor e = spacesEditor();
        // Gives setText an undo step to discard and a cursor away from the origin, without which
        // the checks after it would hold trivially.
        e.typeText("old");
        ASSERT_TRUE(e.canUndo());
        e.setText(c.in);
        EXPECT_EQ(e.getText(), c.out) << c.in;
        EXPECT_FALSE(e.canUndo()) << c.in;
        EXPECT_EQ(e.undoPosition(), 0u) << c.in;
        EXPECT_EQ(e.cursor(), TextPos{}) << c.in;
    }
    // This editor is never told to turn tabs into spaces, so the tab stays, while the carriage
    // return is still dropped.
    TextEditor tabs;
    tabs.setText("a\tb\r\n");
    EXPECT_EQ(tabs.getText(), "a\tb\n");
}

TEST(TextEditorBuffer, ATypingRunIsOneUndoStepAndRedoRestoresIt) {
    TextEditor e = spacesEditor();
    e.setText("hello\nworld");
    e.setCursor(TextPos{0, 5});
    typeEach(e, "xyz");
    EXPECT_EQ(e.getText(), "helloxyz\nworld");
    EXPECT_EQ(e.cursor(), (TextPos{0, 8}));
    e.undo();
    EXPECT_EQ(e.getText(), "hello\nworld");
    EXPECT_EQ(e.cursor(), (TextPos{0, 5}));
    EXPECT_FALSE(e.canUndo());
    e.redo();
    EXPECT_EQ(e.getText(), "helloxyz\nworld");
    EXPECT_EQ(e.cursor(), (TextPos{0, 8}));

    // A cursor move ends the run.
    e.setCursor(TextPos{1, 0});
    // The redone "xyz" and this run must stay separate steps: the first undo takes back only "ab",
    // the second "xyz".
    typeEach(e, "ab");
    e.undo();
    EXPECT_EQ(e.getText(), "helloxyz\nworld");
    e.undo();
    EXPECT_EQ(e.getText(), "hello\nworld");
}

TEST(TextEditorBuffer, PositionsNeverComeBackForAnotherText) {
    TextEditor e = spacesEditor();
    e.setText("base");
    e.setCursor(TextPos{0, 4});
    e.typeText("a");
    const std::uint64_t first = e.undoPosition();
    // Moving the cursor ends the run, so "a" and "b" become two steps with a position each.
    e.setCursor(TextPos{0, 0});
    e.typeText("b");
    const std::uint64_t second = e.undoPosition();
    EXPECT_GT(second, first);
    e.undo();
    EXPECT_EQ(e.undoPosition(), first);
    e.typeText("c"); // discards the redo branch
    EXPECT_FALSE(e.canRedo());
    EXPECT_EQ(e.getText(), "cbasea");
    // The text is again two steps past "base", just as it was at `second`, so a position that
    // merely counted steps would repeat here.
    EXPECT_GT(e.undoPosition(), second);

    // A run that grows after its position was noted (a save) is another text.
    const std::uint64_t saved = e.undoPosition();
    // Joins the run begun by "c", as the single undo below removes both; the position has to
    // change although no step is added.
    e.typeText("d");
    EXPECT_EQ(e.getText(), "cdbasea");
    EXPECT_NE(e.undoPosition(), saved);
    e.undo();
    EXPECT_EQ(e.getText(), "basea");
    EXPECT_EQ(e.undoPosition(), first);
}

TEST(TextEditorBuffer, EditsAcrossLinesUndoToTheStartAndRedoToTheEnd) {
    TextEditor e = spacesEditor();
    const std::string start = "one\ntwo\nthree";
    e.setText(start);
    e.setCursor(TextPos{0, 3});
    e.newLine();
    e.insertTab();
    e.setCursor(TextPos{2, 0});
    e.backspace(); // joins "two" to the indented line
    // The lines are now "one", "    two" and "three", so the selection leaves "o" before the
    // pasted text and "ree" after it.
    e.setSelection(TextPos{0, 1}, TextPos{2, 2});
    e.insertText("X\r\nY\tZ"); // pasted: CR dropped, the tab expanded from column 1
    e.setCursor(TextPos{1, 0});
    e.deleteForward();
    const std::string end = e.getText();
    EXPECT_EQ(end, "oX\n   Zree");
    while (e.canUndo()) e.undo();
    EXPECT_EQ(e.getText(), start);
    EXPECT_EQ(e.undoPosition(), 0u);
    while (e.canRedo()) e.redo();
    EXPECT_EQ(e.getText(), end);

    e.setSelection(TextPos{0, 1}, TextPos{1, 3});
    EXPECT_EQ(e.selectedText(), "X\n   ");
    // The selection is still active, so this also checks that input with nothing printable does
    // not delete the selected text.
    e.typeText("\x01\x7f"); // control characters only: nothing typed
    EXPECT_EQ(e.getText(), end);
}

TEST(TextEditorBuffer, FindWrapsAndReplaceAllIsOneStep) {
    TextEditor e = spacesEditor();
    e.setText("aXa");
    EXPECT_EQ(e.replaceAll("a", "bb"), 2u);
    EXPECT_EQ(e.getText(), "bbXbb");
    e.undo();
    EXPECT_EQ(e.getText(), "aXa");
    EXPECT_FALSE(e.canUndo());

    e.setText("aXa\nza");
    // No match follows the end of "za", which forces the wrap. A match is left selected with the
    // cursor at its end, and the next search goes on from there.
    e.setCursor(TextPos{1, 2});
    ASSERT_TRUE(e.find("a"));
    EXPECT_EQ(e.selectedText(), "a");
    EXPECT_EQ(e.cursor(), (TextPos{0, 1})); // wrapped to the first line
    ASSERT_TRUE(e.find("a"));
    EXPECT_EQ(e.cursor(), (TextPos{0, 3}));
    e.setCursor(TextPos{0, 0});
    ASSERT_TRUE(e.find("a", false)); // backwards from the start wraps to the last match
    EXPECT_EQ(e.cursor(), (TextPos{1, 2}));
    // A failed search leaves the cursor where the last match put it.
    EXPECT_FALSE(e.find("q"));
    EXPECT_EQ(e.cursor(), (TextPos{1, 2}));

    e.setCursor(TextPos{0, 0});
    EXPECT_TRUE(e.replace("a", "-")); // selects the first match, replaces it, selects the next
    EXPECT_EQ(e.getText(), "-Xa\nza");
    EXPECT_EQ(e.cursor(), (TextPos{0, 3}));
    EXPECT_EQ(e.replaceAll("q", "w"), 0u);
}

TEST(TextEditorBuffer, BracketsMatchAcrossLinesButNotInsideStrings) {
    struct Case {
        const char* text;
        TextPos cursor;
        bool found;
        // `bracket` is the one touching the cursor and `partner` its match, which may lie before
        // or after it.
        TextPos bracket, partner;
    };
    const Case cases[] = {
        {"f(a[b])", {0, 1}, true, {0, 1}, {0, 6}},
        {"f(a[b])", {0, 7}, true, {0, 6}, {0, 1}}, // the one right before the cursor
        {"f(a[b])", {0, 4}, true, {0, 3}, {0, 5}},
        {"{\n  [\n  ]\n}", {0, 0}, true, {0, 0}, {3, 0}},
        {"{\n  [\n  ]\n}", {3, 1}, true, {3, 0}, {0, 0}},
        {"s = \"(\" + (1)", {0, 5}, false, {}, {}}, // in a string
        {"(a \")\" b)", {0, 0}, true, {0, 0}, {0, 8}},
        {"((x)", {0, 0}, false, {}, {}},
        {"x", {0, 0}, false, {}, {}},
    };
    for (const Case& c : cases) {
        TextEditor e;
        e.setLanguage(&twkui::cppLanguage());
        e.setText(c.text);
        e.setCursor(c.cursor);
        TextPos bracket, partner;
        EXPECT_EQ(e.matchingBrackets(bracket, partner), c.found) << c.text << " at " << c.cursor.column;
        // The two output positions are checked only when a pair is found; nothing is expected of
        // them otherwise.
        if (!c.found) continue;
        EXPECT_EQ(bracket, c.bracket) << c.text;
        EXPECT_EQ(partner, c.partner) << c.text;
    }
}

} // namespace
