#pragma once
// The program's own code editor on Dear ImGui 1.86: the text as lines of UTF-8
// bytes, one cursor with a selection, undo and redo, colouring by a language
// definition, line numbers, position marks on the scrollbar, matching brackets,
// find and replace, and the clipboard. It draws its lines itself into a child
// window through a list clipper, so a 4 MiB file costs only its visible lines a
// frame. Bytes that are not UTF-8 are kept as they are and shown as U+FFFD.
//
// A column counts characters: one well-formed UTF-8 sequence, or one maximal
// ill-formed run of bytes. Lines and columns count from 0. UI thread only; the
// text functions need no Dear ImGui context, render() and the clipboard do.

#include <imgui.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace twkui {

// ---- Languages ----

enum class TokenClass : std::uint8_t { Default, Keyword, Type, String, Comment, Number, Punctuation, Identifier };

// How one language is coloured. Scanning order at each character: a block
// comment, a line comment, a string, a number, an identifier (letters, digits,
// '_' and every byte from 0x80; a keyword or type name when one of the sets
// holds it), punctuation, anything else as Default. Strings end at their own
// quote or at the end of the line; block comments may span lines.
struct LanguageDefinition {
    std::string name;
    std::string blockCommentStart, blockCommentEnd; // both empty: none
    std::string lineComment;                        // empty: none
    std::string quotes = "'\"";                     // each opens a string that the same character closes
    char escape = 0;                                // inside a string the next character counts as text; 0: none
    std::set<std::string, std::less<>> keywords;    // lower case when !caseSensitive
    std::set<std::string, std::less<>> types;       // the second set, coloured as type names
    bool (*isPunctuation)(ImWchar c) = nullptr;     // null: nothing is
    bool caseSensitive = true;                      // of the two sets
};

struct Token {
    std::size_t begin = 0, end = 0; // bytes of the line
    TokenClass cls = TokenClass::Default;
};

// Replaces `tokens` with the tokens of one line; blanks belong to none. `inComment`
// says whether the line begins inside a block comment, and on return whether the
// next one does. Safe on any bytes.
void tokenizeLine(const LanguageDefinition& language, std::string_view line, bool& inComment,
                  std::vector<Token>& tokens);

// The program's definitions, each built once on first use (thread-safe) and
// read-only afterwards.
const LanguageDefinition& pythonLanguage();
const LanguageDefinition& luaLanguage();
const LanguageDefinition& jsonLanguage();
const LanguageDefinition& glslLanguage();
const LanguageDefinition& hlslLanguage();
const LanguageDefinition& cLanguage();
const LanguageDefinition& cppLanguage();
const LanguageDefinition& csharpLanguage();
const LanguageDefinition& markdownLanguage();
const LanguageDefinition& sqlLanguage();
// XML with the element names of placeable, vehicle and i3D files as type names;
// punctuation is exactly ! / < = > ?.
const LanguageDefinition& xmlLanguage();

// ---- The editor ----

struct TextPos {
    std::size_t line = 0, column = 0;
    auto operator<=>(const TextPos&) const = default;
};

class TextEditor {
public:
    TextEditor();

    // ---- Settings ----

    // Columns between tab stops, 1 to 32 (4 at the start).
    void setTabSize(int size);
    int tabSize() const { return tabSize_; }
    // On: the Tab key inserts spaces up to the next tab stop, and tabs in a text
    // that is set or pasted become such spaces. Off at the start.
    void setTabsAsSpaces(bool on) { tabsAsSpaces_ = on; }
    // Null: plain text. The definition must outlive the editor.
    void setLanguage(const LanguageDefinition* language);
    const LanguageDefinition* language() const { return language_; }

    // ---- Text ----

    // Replaces the whole text: every CR dropped, tabs expanded when tabs are
    // spaces; cursor at the start, no selection, undo and redo emptied.
    void setText(std::string_view text);
    // The lines joined by LF.
    std::string getText() const;
    std::size_t lineCount() const { return lines_.size(); }

    // ---- Cursor and selection ----

    TextPos cursor() const { return cursor_; }
    // Moves the cursor (clamped into the text); with `extend` the selection
    // grows from its anchor, else it is dropped.
    void setCursor(TextPos pos, bool extend = false);
    // Selects from `anchor` to `cursor` (clamped); the cursor ends at `cursor`.
    void setSelection(TextPos anchor, TextPos cursor);
    void selectAll();
    bool hasSelection() const { return anchor_ != cursor_; }
    std::string selectedText() const;

    // ---- Edits ----

    // Characters as typed: control characters are dropped, the selection is
    // replaced. Characters typed one after another at the cursor are one undo step.
    void typeText(std::string_view utf8);
    // A pasted text: CRs dropped, tabs expanded as setText does; one undo step.
    void insertText(std::string_view text);
    void newLine();
    void backspace();
    void deleteForward();
    // Spaces up to the next tab stop, or a tab character when tabs are not spaces.
    void insertTab();
    // The clipboard (Dear ImGui's); copy and cut do nothing without a selection.
    void copy() const;
    void cut();
    void paste();

    // ---- Undo ----

    bool canUndo() const { return undoIndex_ > 0; }
    bool canRedo() const { return undoIndex_ < undo_.size(); }
    void undo();
    void redo();
    // The serial of the newest record still applied; 0 when none is. Serials only
    // grow, and a record that grows (a typing run) takes a new one, so two equal
    // positions always mean the same text.
    std::uint64_t undoPosition() const;

    // ---- Find and replace ----

    // Selects the next match of `needle` (bytes, case-sensitive) after the
    // selection or cursor, or the previous one before it; wraps round the text.
    // False, changing nothing, when there is none.
    bool find(std::string_view needle, bool forward = true);
    // Replaces the selection when it is a match, then selects the next match.
    // False when nothing was replaced.
    bool replace(std::string_view needle, std::string_view replacement);
    // Replaces every match in one undo step; returns how many.
    std::size_t replaceAll(std::string_view needle, std::string_view replacement);

    // ---- Brackets ----

    // The bracket ( ) [ ] { } at the cursor, else right before it, and the one that
    // matches it; brackets inside strings and comments do not count. False when the
    // cursor is at no bracket or its partner is missing.
    bool matchingBrackets(TextPos& bracket, TextPos& partner);

    // ---- Drawing ----

    // Draws the editor as the child window `id` of `size` and takes its keys and
    // pointer while it has the focus; then it also claims the keyboard for the next
    // frame (io.WantTextInput, io.WantCaptureKeyboard) as a text field does. Keys:
    // arrows, Home/End, Page Up/Down (Shift selects, Ctrl moves by words or to the
    // ends), Ctrl+A, Ctrl+Z, Ctrl+Y and Ctrl+Shift+Z, Ctrl+C/X/V, Ctrl+F, Ctrl+H, F3
    // and Shift+F3, Escape (closes find). Afterwards the child is the last item.
    void render(const char* id, ImVec2 size);
    bool findBarOpen() const { return findOpen_; }

private:
    struct Line {
        std::string text;
        std::vector<Token> tokens;
        bool startsInComment = false;
        bool endsInComment = false;
        bool dirty = true; // tokens out of date
        float width = -1.0f;
    };
    struct Edit {
        TextPos at;
        std::string removed, added;
    };
    struct UndoRecord {
        std::uint64_t serial = 0;
        std::vector<Edit> edits; // applied in order
        TextPos anchorBefore, cursorBefore, anchorAfter, cursorAfter;
        bool typing = false;
    };

    // The plain steps every edit is made of; both keep the caches in step.
    TextPos insertRaw(TextPos at, std::string_view text);
    std::string eraseRaw(TextPos from, TextPos to);
    std::string textRange(TextPos from, TextPos to) const;
    TextPos endOf(TextPos at, std::string_view text) const;
    void touch(std::size_t first, std::size_t last);
    void refreshTokens();
    std::string normalise(std::string_view text, std::size_t startColumn) const;

    // One recorded change: replaces the selection (or nothing) with `text`.
    void replaceSelection(std::string_view text, bool typing);
    void push(UndoRecord record);
    void applyEdit(const Edit& edit, bool forward);

    TextPos clamp(TextPos pos) const;
    std::size_t columns(std::size_t line) const;
    std::size_t byteOf(std::size_t line, std::size_t column) const;
    TextPos selectionStart() const { return anchor_ < cursor_ ? anchor_ : cursor_; }
    TextPos selectionEnd() const { return anchor_ < cursor_ ? cursor_ : anchor_; }
    TextPos wordLeft(TextPos pos) const;
    TextPos wordRight(TextPos pos) const;
    void moveTo(TextPos pos, bool extend);
    bool findFrom(std::string_view needle, TextPos from, bool forward, TextPos& start, TextPos& end) const;
    void updateBrackets();

    void handleKeys(float pageLines);
    void handleMouse(bool hovered, bool active, float lineHeight);
    void openFind(bool withReplace);
    void closeFind();
    void drawFindBar();
    void drawLines(ImDrawList* draw, float lineHeight, float gutter);
    float columnX(std::size_t line, std::size_t column) const;
    std::size_t columnAt(std::size_t line, float x) const;
    float lineWidth(Line& line);

    std::vector<Line> lines_;
    std::size_t firstDirty_ = 0;
    int tabSize_ = 4;
    bool tabsAsSpaces_ = false;
    const LanguageDefinition* language_ = nullptr;

    TextPos cursor_, anchor_;
    std::vector<UndoRecord> undo_;
    std::size_t undoIndex_ = 0;
    std::uint64_t nextSerial_ = 1;
    bool runOpen_ = false; // the newest record is a typing run the next character may join

    // Drawing state, kept between frames.
    bool scrollToCursor_ = false;
    bool dragging_ = false;
    bool findOpen_ = false, replaceOpen_ = false, focusFind_ = false, focusText_ = false;
    char findText_[256] = {};
    char replaceText_[256] = {};
    std::string findNote_;
    bool bracketsDirty_ = true;
    bool hasBrackets_ = false;
    TextPos bracketA_, bracketB_;
    float maxWidth_ = 0.0f;
    bool widthsDirty_ = true;
    ImVec2 origin_; // screen position of line 0, column 0
    float scale_ = 1.0f;
};

} // namespace twkui
