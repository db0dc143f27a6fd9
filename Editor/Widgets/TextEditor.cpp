// The text editor: its lines and undo records, and its drawing and input on
// Dear ImGui 1.86. Every change of the text goes through insertRaw and eraseRaw,
// which mark the lines whose colours and widths must be worked out again.

#include "Editor/Widgets/TextEditor.h"

#include "Application/Widgets/ImGuiCompat.h"
#include "Application/Widgets/Redraw.h"
#include "Application/Widgets/TestAids.h"
#include "core/TextUtil.h"

#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

namespace twkui {
namespace {

// The UTF-8 bytes of U+FFFD, which drawLines puts in place of bytes that do not decode.
constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// A column counts decoding steps, not bytes: "aé" is 3 bytes but 2 columns. Every TextPos column
// in the editor uses this unit, while the strings are indexed by bytes, so conversions go through
// here and byteOf.
std::size_t countChars(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += twk::readUtf8At(s, i).length) ++n;
    return n;
}

// All bytes from 0x80 up count as word bytes, so scans that step byte by byte take every byte of a
// multi-byte character together and never stop inside one.
bool isWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// 0 blank, 1 word, 2 anything else: a word move stops where the class changes.
int charClass(unsigned char c) {
    if (c == ' ' || c == '\t') return 0;
    return isWordByte(c) ? 1 : 2;
}

// Default leaves the switch for the plain text colour below, which drawLines also uses for
// characters that no token covers.
ImU32 tokenColour(TokenClass cls) {
    switch (cls) {
    case TokenClass::Keyword: return IM_COL32(86, 156, 214, 255);
    case TokenClass::Type: return IM_COL32(78, 201, 176, 255);
    case TokenClass::String: return IM_COL32(206, 145, 120, 255);
    case TokenClass::Comment: return IM_COL32(106, 153, 85, 255);
    case TokenClass::Number: return IM_COL32(181, 206, 168, 255);
    case TokenClass::Punctuation: return IM_COL32(212, 212, 212, 255);
    case TokenClass::Identifier: return IM_COL32(156, 220, 254, 255);
    case TokenClass::Default: break;
    }
    return IM_COL32(220, 220, 220, 255);
}

constexpr ImU32 kBackground = IM_COL32(30, 30, 30, 255);
constexpr ImU32 kGutterText = IM_COL32(133, 133, 133, 255);
constexpr ImU32 kCurrentLine = IM_COL32(255, 255, 255, 14);
constexpr ImU32 kSelection = IM_COL32(38, 79, 120, 255);
constexpr ImU32 kCursorColour = IM_COL32(230, 230, 230, 255);
constexpr ImU32 kBracket = IM_COL32(255, 255, 255, 60);
constexpr ImU32 kMarkCursor = IM_COL32(230, 230, 230, 200);
constexpr ImU32 kMarkSelection = IM_COL32(86, 156, 214, 160);

bool isOpenBracket(char c) { return c == '(' || c == '[' || c == '{'; }
// Returns 0 for anything that is not a bracket, so updateBrackets also uses it as the test for
// one.
char partner(char c) {
    switch (c) {
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    case ')': return '(';
    case ']': return '[';
    case '}': return '{';
    default: return 0;
    }
}

} // namespace

// ---- Text ----

TextEditor::TextEditor() { lines_.emplace_back(); }

// The lower bound of 1 matters: normalise and insertTab divide by the tab size, and walkLine
// divides by a tab width made from it.
void TextEditor::setTabSize(int size) { tabSize_ = std::clamp(size, 1, 32); }

// Only the pointer is kept, so the definition must stay alive while it is set. Null turns
// colouring off and makes every bracket count in updateBrackets. All lines are marked because
// refreshTokens would otherwise keep tokens made with the former language.
void TextEditor::setLanguage(const LanguageDefinition* language) {
    language_ = language;
    for (Line& l : lines_) l.dirty = true;
    firstDirty_ = 0;
    bracketsDirty_ = true;
}

// Drops every '\r', so "\r\n" becomes "\n", and, when tabs are entered as spaces, fills each tab
// up to the next stop. The start column is needed because pasted text may begin in the middle of a
// line, where its first tab is shorter.
std::string TextEditor::normalise(std::string_view text, std::size_t startColumn) const {
    std::string out;
    out.reserve(text.size());
    std::size_t column = startColumn;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\r') {
            ++i;
            continue;
        }
        if (c == '\n') {
            out += c;
            column = 0;
            ++i;
            continue;
        }
        if (c == '\t' && tabsAsSpaces_) {
            // With a tab size of 4 and column 5 the stop is (5 / 4 + 1) * 4 = 8, so 3 spaces are
            // added. A tab already on a stop gives a full 4.
            const std::size_t stop = (column / static_cast<std::size_t>(tabSize_) + 1) * tabSize_;
            out.append(stop - column, ' ');
            column = stop;
            ++i;
            continue;
        }
        // Copies a whole character per step, so that column grows by one for each character and
        // not for each byte.
        const std::size_t len = twk::readUtf8At(text, i).length;
        out.append(text.substr(i, len));
        ++column;
        i += len;
    }
    return out;
}

// Replaces the whole text and forgets the undo history. The loop adds a line before it looks for
// the end, so even empty text leaves one line, and clamp and selectAll rely on that when they take
// lines_.size() - 1. "a\n" becomes two lines, "a" and an empty one.
void TextEditor::setText(std::string_view text) {
    const std::string clean = normalise(text, 0);
    lines_.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = clean.find('\n', start);
        Line& l = lines_.emplace_back();
        l.text = clean.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    cursor_ = anchor_ = TextPos{};
    undo_.clear();
    // nextSerial_ is not reset, so records made for the new text do not reuse serials handed out
    // for the old one.
    undoIndex_ = 0;
    runOpen_ = false;
    firstDirty_ = 0;
    widthsDirty_ = bracketsDirty_ = scrollToCursor_ = true;
}

// The inverse of the split in setText: a '\n' goes between lines and none after the last, so a
// final line break survives as an empty last line.
std::string TextEditor::getText() const {
    std::size_t total = lines_.size();
    for (const Line& l : lines_) total += l.text.size();
    std::string out;
    out.reserve(total);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i) out += '\n';
        out += lines_[i].text;
    }
    return out;
}

void TextEditor::refreshTokens() {
    if (firstDirty_ >= lines_.size()) return;
    if (!language_) {
        for (std::size_t i = firstDirty_; i < lines_.size(); ++i) {
            lines_[i].tokens.clear();
            lines_[i].dirty = false;
        }
    } else {
        // Lines before firstDirty_ are up to date, so the end state of the line just above can be
        // trusted as the starting state.
        bool state = firstDirty_ == 0 ? false : lines_[firstDirty_ - 1].endsInComment;
        for (std::size_t i = firstDirty_; i < lines_.size(); ++i) {
            Line& l = lines_[i];
            if (l.dirty || l.startsInComment != state) {
                l.startsInComment = state;
                // The state goes in as it is at the start of the line and is read back as it is at
                // the end.
                tokenizeLine(*language_, l.text, state, l.tokens);
                l.endsInComment = state;
                l.dirty = false;
            }
            state = l.endsInComment;
        }
    }
    // A value of lines_.size() means nothing is pending; touch lowers it again at the next edit.
    firstDirty_ = lines_.size();
}

// ---- Positions ----

std::size_t TextEditor::columns(std::size_t line) const { return countChars(lines_[line].text); }

// Walks from the start of the line, so the cost grows with the column. A column past the end gives
// the line's size, which is a valid position for substr and erase.
std::size_t TextEditor::byteOf(std::size_t line, std::size_t column) const {
    const std::string& s = lines_[line].text;
    std::size_t i = 0;
    for (std::size_t c = 0; c < column && i < s.size(); ++c) i += twk::readUtf8At(s, i).length;
    return i;
}

// The line is limited first because the greatest column depends on which line results. Callers
// such as Page Down may therefore pass a line or column past the end.
TextPos TextEditor::clamp(TextPos pos) const {
    pos.line = std::min(pos.line, lines_.size() - 1);
    pos.column = std::min(pos.column, columns(pos.line));
    return pos;
}

TextPos TextEditor::endOf(TextPos at, std::string_view text) const {
    const std::size_t nl = text.rfind('\n');
    if (nl == std::string_view::npos) return TextPos{at.line, at.column + countChars(text)};
    return TextPos{at.line + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
                   countChars(text.substr(nl + 1))};
}

// Marks the lines first to last for new tokens and a new width; a width of -1 means not measured.
// firstDirty_ only moves down here, so an earlier pending change is not lost.
void TextEditor::touch(std::size_t first, std::size_t last) {
    for (std::size_t i = first; i <= last && i < lines_.size(); ++i) {
        lines_[i].dirty = true;
        lines_[i].width = -1.0f;
    }
    firstDirty_ = std::min(firstDirty_, first);
    widthsDirty_ = bracketsDirty_ = true;
}

// Cuts the line at the insertion point, appends the text piece by piece with a new line after each
// '\n', then puts the cut tail back after the last piece. Returns the position just behind the
// inserted text. The cursor and the undo records are left to the caller. The text must not point
// into lines_, which changes while it is being read.
TextPos TextEditor::insertRaw(TextPos at, std::string_view text) {
    const std::size_t b = byteOf(at.line, at.column);
    std::string tail = lines_[at.line].text.substr(b);
    lines_[at.line].text.erase(b);
    std::size_t line = at.line;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', start);
        const std::string_view part =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        lines_[line].text += part;
        if (nl == std::string_view::npos) break;
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(line) + 1, Line{});
        ++line;
        start = nl + 1;
    }
    // Taken before the tail is put back, since counting the last line afterwards would include the
    // tail. Inserting "x\nyz" ends at column 2 of the next line, whatever followed the insertion
    // point.
    const TextPos end{line, line == at.line ? at.column + countChars(text) : countChars(lines_[line].text)};
    lines_[line].text += tail;
    touch(at.line, line);
    return end;
}

// Needs from at or before to. Lines are joined with '\n', so the result can be given to insertRaw
// to restore the range exactly.
std::string TextEditor::textRange(TextPos from, TextPos to) const {
    const std::size_t bf = byteOf(from.line, from.column);
    const std::size_t bt = byteOf(to.line, to.column);
    if (from.line == to.line) return lines_[from.line].text.substr(bf, bt - bf);
    std::string out = lines_[from.line].text.substr(bf);
    for (std::size_t i = from.line + 1; i < to.line; ++i) out += "\n" + lines_[i].text;
    out += "\n" + lines_[to.line].text.substr(0, bt);
    return out;
}

// Returns what it removed, so that an Edit can keep it for undo. An empty or reversed range
// changes nothing and returns an empty string.
std::string TextEditor::eraseRaw(TextPos from, TextPos to) {
    if (!(from < to)) return {};
    std::string removed = textRange(from, to);
    // Both byte offsets are needed before the first change, because they are measured on the text
    // as it still stands.
    const std::size_t bf = byteOf(from.line, from.column);
    const std::size_t bt = byteOf(to.line, to.column);
    if (from.line == to.line) {
        lines_[from.line].text.erase(bf, bt - bf);
    } else {
        // What remains of the first and last lines becomes one line, and the lines from.line + 1
        // to to.line go away. The order matters, as the last line must be read before it is
        // erased.
        lines_[from.line].text = lines_[from.line].text.substr(0, bf) + lines_[to.line].text.substr(bt);
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(from.line) + 1,
                     lines_.begin() + static_cast<std::ptrdiff_t>(to.line) + 1);
    }
    // One line is enough: the lines below keep their text, and refreshTokens redoes them only if
    // the comment state reaching them has changed.
    touch(from.line, from.line);
    return removed;
}

// ---- Cursor and selection ----

void TextEditor::moveTo(TextPos pos, bool extend) {
    // Every move of the cursor passes here. It closes the typing run, so the next typed character
    // starts a new undo record, and it marks the brackets, since their match depends on the
    // cursor.
    cursor_ = clamp(pos);
    if (!extend) anchor_ = cursor_;
    runOpen_ = false;
    scrollToCursor_ = bracketsDirty_ = true;
}

void TextEditor::setCursor(TextPos pos, bool extend) { moveTo(pos, extend); }

void TextEditor::setSelection(TextPos anchor, TextPos cursor) {
    // The anchor is set first and the move extends, because a plain move would overwrite it. The
    // anchor may lie after the cursor.
    anchor_ = clamp(anchor);
    moveTo(cursor, true);
}

void TextEditor::selectAll() {
    anchor_ = TextPos{};
    moveTo(TextPos{lines_.size() - 1, columns(lines_.size() - 1)}, true);
}

std::string TextEditor::selectedText() const { return textRange(selectionStart(), selectionEnd()); }

// Skips blanks to the left, then the run of one character class before them. In "foo  bar" column
// 5 goes to column 0, past both spaces and "foo". Column 0 goes to the end of the line above, and
// the start of the text stays put.
TextPos TextEditor::wordLeft(TextPos pos) const {
    if (pos.column == 0) return pos.line == 0 ? pos : TextPos{pos.line - 1, columns(pos.line - 1)};
    const std::string& s = lines_[pos.line].text;
    std::size_t b = byteOf(pos.line, pos.column);
    while (b > 0 && charClass(static_cast<unsigned char>(s[b - 1])) == 0) --b;
    if (b > 0) {
        const int cls = charClass(static_cast<unsigned char>(s[b - 1]));
        while (b > 0 && charClass(static_cast<unsigned char>(s[b - 1])) == cls) --b;
    }
    return TextPos{pos.line, countChars(std::string_view(s).substr(0, b))};
}

// The mirror of wordLeft with the steps swapped: first the run under the cursor, then the blanks
// after it. In "foo  bar" column 0 goes to column 5, the start of "bar". The end of a line goes to
// the start of the next, and the end of the text stays put.
TextPos TextEditor::wordRight(TextPos pos) const {
    const std::string& s = lines_[pos.line].text;
    std::size_t b = byteOf(pos.line, pos.column);
    if (b >= s.size()) return pos.line + 1 < lines_.size() ? TextPos{pos.line + 1, 0} : pos;
    const int cls = charClass(static_cast<unsigned char>(s[b]));
    while (b < s.size() && charClass(static_cast<unsigned char>(s[b])) == cls) ++b;
    while (b < s.size() && charClass(static_cast<unsigned char>(s[b])) == 0) ++b;
    return TextPos{pos.line, countChars(std::string_view(s).substr(0, b))};
}

// ---- Edits ----

void TextEditor::push(UndoRecord record) {
    // A new edit after an undo drops the records that redo could have applied, as their positions
    // no longer fit the text.
    undo_.resize(undoIndex_);
    // Serials are not reused, so two histories of the same length still differ: undoing the third
    // record and typing something else gives a third record with another serial.
    record.serial = nextSerial_++;
    undo_.push_back(std::move(record));
    undoIndex_ = undo_.size();
}

// Every edit but replaceAll, undo and redo comes through here. It swaps the selection for the
// text, where empty text just deletes, and records the change. Typed text that continues the
// current run is added to the last record instead, so that one undo removes the whole run.
void TextEditor::replaceSelection(std::string_view text, bool typing) {
    const TextPos start = selectionStart(), end = selectionEnd();
    if (start == end && text.empty()) return;
    const bool oneLine = text.find('\n') == std::string_view::npos;
    // The run continues only if nothing is selected, nothing has been undone and the cursor stands
    // where the last typed text ended. Otherwise the added text would not join up with the text in
    // the record.
    if (typing && oneLine && runOpen_ && start == end && undoIndex_ == undo_.size() && !undo_.empty() &&
        undo_.back().typing && undo_.back().cursorAfter == cursor_) {
        UndoRecord& r = undo_.back();
        // undo measures the range to erase from this string, so it must grow with the text in the
        // line.
        r.edits.back().added += text;
        cursor_ = anchor_ = insertRaw(cursor_, text);
        r.cursorAfter = r.anchorAfter = cursor_;
        // A longer run is another text: it must not keep the position a save recorded.
        r.serial = nextSerial_++;
        scrollToCursor_ = true;
        return;
    }
    UndoRecord r;
    // Saved before the edit moves them, so that undo can bring the selection back as it was.
    r.anchorBefore = anchor_;
    r.cursorBefore = cursor_;
    Edit e;
    e.at = start;
    // start is the earlier end of the selection, so it stays true after the erase and serves for
    // the insertion too.
    e.removed = eraseRaw(start, end);
    e.added = std::string(text);
    cursor_ = anchor_ = insertRaw(start, text);
    r.edits.push_back(std::move(e));
    r.anchorAfter = r.cursorAfter = cursor_;
    r.typing = typing;
    push(std::move(r));
    // Text with a line break does not open a run, so what is typed after it gets its own record.
    runOpen_ = typing && oneLine;
    scrollToCursor_ = true;
}

// Keeps printable characters only. Bytes that do not decode, and control characters including line
// breaks and tabs, are dropped; Enter and Tab reach the text through newLine and insertTab.
void TextEditor::typeText(std::string_view utf8) {
    std::string kept;
    for (std::size_t i = 0; i < utf8.size();) {
        const twk::Utf8Step step = twk::readUtf8At(utf8, i);
        const bool control = step.valid && (step.codePoint < 0x20 || step.codePoint == 0x7F);
        if (step.valid && !control) kept.append(utf8.substr(i, step.length));
        i += step.length;
    }
    if (!kept.empty()) replaceSelection(kept, true);
}

void TextEditor::insertText(std::string_view text) {
    // Tab stops are counted from the start of the selection, since that is where the text will
    // land.
    replaceSelection(normalise(text, selectionStart().column), false);
    runOpen_ = false;
}

void TextEditor::newLine() {
    replaceSelection("\n", false);
    runOpen_ = false;
}

// A real tab, or spaces up to the next stop: at column 6 with size 4 it inserts 4 - 6 % 4 = 2
// spaces. Either way it counts as typing and joins the run. A selection is replaced.
void TextEditor::insertTab() {
    if (!tabsAsSpaces_) {
        replaceSelection("\t", true);
        return;
    }
    const std::size_t column = selectionStart().column;
    const std::size_t size = static_cast<std::size_t>(tabSize_);
    replaceSelection(std::string(size - column % size, ' '), true);
}

// With nothing selected, it first selects the character before the cursor, or at column 0 the line
// break above, and then deletes the selection. At the start of the text nothing happens.
void TextEditor::backspace() {
    if (!hasSelection()) {
        if (cursor_ == TextPos{}) return;
        const TextPos from = cursor_.column > 0 ? TextPos{cursor_.line, cursor_.column - 1}
                                                : TextPos{cursor_.line - 1, columns(cursor_.line - 1)};
        anchor_ = from;
    }
    replaceSelection("", false);
    runOpen_ = false;
}

// Like backspace in the other direction. At the end of a line the range reaches the start of the
// next one, so deleting it joins the two lines. At the end of the text it returns before any
// change.
void TextEditor::deleteForward() {
    if (!hasSelection()) {
        const std::size_t n = columns(cursor_.line);
        if (cursor_.column < n)
            anchor_ = TextPos{cursor_.line, cursor_.column + 1};
        else if (cursor_.line + 1 < lines_.size())
            anchor_ = TextPos{cursor_.line + 1, 0};
        else
            return;
    }
    replaceSelection("", false);
    runOpen_ = false;
}

void TextEditor::copy() const {
    // Without a selection the clipboard keeps what it has.
    if (hasSelection()) ImGui::SetClipboardText(selectedText().c_str());
}

void TextEditor::cut() {
    if (!hasSelection()) return;
    copy();
    replaceSelection("", false);
    runOpen_ = false;
}

void TextEditor::paste() {
    // An empty clipboard, or one with no text, leaves the selection in place instead of deleting
    // it.
    if (const char* text = ImGui::GetClipboardText(); text && *text) insertText(text);
}

// ---- Undo ----

void TextEditor::applyEdit(const Edit& edit, bool forward) {
    // Undo and redo are the same swap with the roles exchanged: `out` is what stands in the text
    // now and `in` is what replaces it. If "xy" was added at column 3, undo erases columns 3 to 5
    // and puts back what had been removed there. This holds only if the text is exactly as the
    // neighbouring records left it.
    const std::string& out = forward ? edit.removed : edit.added;
    const std::string& in = forward ? edit.added : edit.removed;
    eraseRaw(edit.at, endOf(edit.at, out));
    insertRaw(edit.at, in);
}

void TextEditor::undo() {
    if (!canUndo()) return;
    // The reference stays valid because applyEdit changes lines_ and not undo_.
    const UndoRecord& r = undo_[--undoIndex_];
    // Last edit first, because each position was recorded in the text as the edits before it had
    // left it.
    for (auto it = r.edits.rbegin(); it != r.edits.rend(); ++it) applyEdit(*it, false);
    anchor_ = r.anchorBefore;
    cursor_ = r.cursorBefore;
    runOpen_ = false;
    scrollToCursor_ = true;
}

void TextEditor::redo() {
    if (!canRedo()) return;
    const UndoRecord& r = undo_[undoIndex_++];
    for (const Edit& e : r.edits) applyEdit(e, true);
    anchor_ = r.anchorAfter;
    cursor_ = r.cursorAfter;
    runOpen_ = false;
    scrollToCursor_ = true;
}

// Names the state of the text: the serial of the last applied record, or 0 with none applied. A
// caller can remember it and compare later. Undo followed by redo returns to the same value, while
// extending a typing run gives a new one.
std::uint64_t TextEditor::undoPosition() const { return undoIndex_ == 0 ? 0 : undo_[undoIndex_ - 1].serial; }

// ---- Find and replace ----

bool TextEditor::findFrom(std::string_view needle, TextPos from, bool forward, TextPos& start, TextPos& end) const {
    // Lines are searched one at a time, so text with a line break could not match anywhere. The
    // comparison is exact, including case.
    if (needle.empty() || needle.find('\n') != std::string_view::npos) return false;
    const std::size_t n = lines_.size();
    const std::size_t fromByte = byteOf(from.line, from.column);
    for (std::size_t k = 0; k <= n; ++k) {
        const std::size_t li = forward ? (from.line + k) % n : (from.line + n - k % n) % n;
        const std::string& s = lines_[li].text;
        std::size_t at = std::string::npos;
        if (forward) {
            at = s.find(needle, k == 0 ? fromByte : 0);
        } else if (k == 0) {
            // A backward match must end at or before `from`, so it may start no later than
            // fromByte minus the needle's size: from byte 10, a needle of 3 bytes starts at 7 or
            // earlier.
            if (fromByte >= needle.size()) at = s.rfind(needle, fromByte - needle.size());
        } else {
            at = s.rfind(needle);
        }
        if (at == std::string::npos) continue;
        start = TextPos{li, countChars(std::string_view(s).substr(0, at))};
        end = TextPos{li, start.column + countChars(needle)};
        return true;
    }
    return false;
}

// Starts behind the selection going forward and before it going back, so a match that is already
// selected is not found again until the search has wrapped. A failed search leaves the cursor and
// selection alone.
bool TextEditor::find(std::string_view needle, bool forward) {
    TextPos start, end;
    if (!findFrom(needle, forward ? selectionEnd() : selectionStart(), forward, start, end)) return false;
    anchor_ = start;
    moveTo(end, true);
    return true;
}

bool TextEditor::replace(std::string_view needle, std::string_view replacement) {
    if (needle.empty()) return false;
    // Replaces the selection if it is exactly the needle; otherwise it goes to the next match and
    // replaces that one in the same call.
    if (!hasSelection() || selectedText() != needle) {
        find(needle, true);
        if (!hasSelection() || selectedText() != needle) return false;
    }
    replaceSelection(replacement, false);
    runOpen_ = false;
    // Selects the next match for a repeated call. The search starts behind the replacement, so
    // replacing "a" with "aa" does not match at once inside the new text. The result stays true
    // even if no match is left.
    find(needle, true);
    return true;
}

std::size_t TextEditor::replaceAll(std::string_view needle, std::string_view replacement) {
    if (needle.empty() || needle.find('\n') != std::string_view::npos) return 0;
    // All matches are found before the text changes, so a replacement that contains the needle is
    // not searched. Matches do not overlap: "aa" occurs once in "aaa".
    std::vector<TextPos> matches;
    for (std::size_t li = 0; li < lines_.size(); ++li) {
        const std::string& s = lines_[li].text;
        std::size_t column = 0, counted = 0;
        for (std::size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + needle.size())) {
            // Counts only the characters since the previous match, so a line with many matches is
            // walked once and not again for each of them.
            column += countChars(std::string_view(s).substr(counted, at - counted));
            counted = at;
            matches.push_back(TextPos{li, column});
        }
    }
    if (matches.empty()) return 0;
    // One record holds all the replacements, so a single undo takes them all back.
    UndoRecord r;
    r.anchorBefore = anchor_;
    r.cursorBefore = cursor_;
    // From the last match back, so the positions found stay true.
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        Edit e;
        e.at = *it;
        e.removed = eraseRaw(*it, endOf(*it, needle));
        e.added = std::string(replacement);
        insertRaw(*it, replacement);
        r.edits.push_back(std::move(e));
    }
    // The first match was replaced last and nothing before it changed, so its position is still
    // true. The cursor ends behind its replacement.
    cursor_ = anchor_ = endOf(matches.front(), replacement);
    r.anchorAfter = r.cursorAfter = cursor_;
    push(std::move(r));
    runOpen_ = false;
    scrollToCursor_ = true;
    return matches.size();
}

// ---- Brackets ----

bool TextEditor::matchingBrackets(TextPos& bracket, TextPos& partner) {
    // Edits and cursor moves only mark the match, and it is worked out here if render has not done
    // so yet. The two positions mean something only when the result is true.
    if (bracketsDirty_) updateBrackets();
    bracket = bracketA_;
    partner = bracketB_;
    return hasBrackets_;
}

void TextEditor::updateBrackets() {
    bracketsDirty_ = false;
    hasBrackets_ = false;
    // isCode reads the tokens, so they must be current before any bracket is tested.
    refreshTokens();
    // With a language set, a bracket counts only inside a Punctuation token, which leaves out
    // those in strings and comments. The search finds the first token that begins after the byte,
    // so the one before it is the only token that can hold it; this needs tokens sorted by begin.
    const auto isCode = [this](std::size_t line, std::size_t byte) {
        if (!language_) return true;
        const std::vector<Token>& tokens = lines_[line].tokens;
        const auto it = std::upper_bound(tokens.begin(), tokens.end(), byte,
                                         [](std::size_t b, const Token& t) { return b < t.begin; });
        return it != tokens.begin() && std::prev(it)->end > byte && std::prev(it)->cls == TokenClass::Punctuation;
    };
    const std::string& here = lines_[cursor_.line].text;
    // The character right of the cursor is tried first, then the one on its left. With the cursor
    // in the middle of "()" the ')' is taken.
    std::size_t byte = byteOf(cursor_.line, cursor_.column);
    char c = byte < here.size() ? here[byte] : 0;
    if (!partner(c) || !isCode(cursor_.line, byte)) {
        if (byte == 0) return;
        // One byte back is enough, since brackets are single bytes and no byte of a longer
        // character equals one.
        --byte;
        c = here[byte];
        if (!partner(c) || !isCode(cursor_.line, byte)) return;
    }
    const char other = partner(c);
    const bool forward = isOpenBracket(c);
    int depth = 0;
    // True once the bracket at (line, i) closes the one at the cursor.
    const auto matches = [&](std::size_t line, std::size_t i) {
        const std::string& s = lines_[line].text;
        if ((s[i] != c && s[i] != other) || !isCode(line, i)) return false;
        // The scan begins on the starting bracket itself, so depth goes to 1 first. In "(a(b))"
        // from the first '(' it runs 1, 2, 1, 0, and 0 marks the partner. Other kinds of bracket
        // are not counted.
        depth += s[i] == c ? 1 : -1;
        if (depth != 0) return false;
        bracketA_ = TextPos{cursor_.line, countChars(std::string_view(here).substr(0, byte))};
        bracketB_ = TextPos{line, countChars(std::string_view(s).substr(0, i))};
        hasBrackets_ = true;
        return true;
    };
    if (forward) {
        for (std::size_t line = cursor_.line, at = byte; line < lines_.size(); ++line, at = 0)
            for (std::size_t i = at; i < lines_[line].text.size(); ++i)
                if (matches(line, i)) return;
    } else {
        // Both loops test and then decrement, so the unsigned counters stop at 0 without wrapping.
        // They begin one past the target, which makes byte the first position looked at.
        for (std::size_t line = cursor_.line + 1, at = byte + 1; line-- > 0;) {
            for (std::size_t i = std::min(at, lines_[line].text.size()); i-- > 0;)
                if (matches(line, i)) return;
            if (line > 0) at = lines_[line - 1].text.size();
        }
    }
}

// ---- Drawing ----

namespace {

// One character of a line as walkLine sees it.
struct CharStep {
    std::size_t column = 0, byte = 0, length = 1;
    bool valid = false; // a well-formed UTF-8 sequence (else drawn as U+FFFD)
    bool tab = false;
    float x = 0.0f, next = 0.0f; // where it begins and ends
};

// Walks a line's characters with their x positions (tabs to the next stop, other
// characters by the font's advance), calling `step(CharStep)` until it returns false.
template <typename Step>
void walkLine(const std::string& s, float scale, int tabSize, Step step) {
    const ImFont* font = ImGui::GetFont();
    // Tab stops are pixel positions, multiples of tabSize space widths from the start of the line,
    // so they also line up in a proportional font.
    const float tab = font->GetCharAdvance(' ') * scale * static_cast<float>(tabSize);
    CharStep c;
    for (std::size_t i = 0; i < s.size(); ++c.column) {
        const twk::Utf8Step u = twk::readUtf8At(s, i);
        c.byte = i;
        c.length = u.length;
        c.valid = u.valid;
        c.tab = s[i] == '\t';
        // With a tab width of 32, x = 40 goes to 64, and x = 64 goes on to 96, so a tab is never
        // empty. Characters that do not decode, or lie above 0xFFFF, take the width of U+FFFD.
        if (c.tab)
            c.next = (std::floor(c.x / tab) + 1.0f) * tab;
        else
            c.next = c.x + font->GetCharAdvance(u.valid && u.codePoint <= 0xFFFF ? static_cast<ImWchar>(u.codePoint)
                                                                                 : static_cast<ImWchar>(0xFFFD)) *
                               scale;
        if (!step(static_cast<const CharStep&>(c))) return;
        c.x = c.next;
        i += u.length;
    }
}

} // namespace

// The x where the column begins, measured from the start of the text. A column at or past the end
// of the line gives the line's full width.
float TextEditor::columnX(std::size_t line, std::size_t column) const {
    float at = 0.0f;
    walkLine(lines_[line].text, scale_, tabSize_, [&](const CharStep& c) {
        if (c.column >= column) return false;
        at = c.next;
        return true;
    });
    return at;
}

// Picks the nearest gap between characters by comparing x with the middle of each. For a character
// from 10 to 18, x = 13 gives the column before it and x = 15 the one after. Beyond the last
// character it gives the end of the line.
std::size_t TextEditor::columnAt(std::size_t line, float x) const {
    std::size_t found = columns(line);
    walkLine(lines_[line].text, scale_, tabSize_, [&](const CharStep& c) {
        if (x >= (c.x + c.next) * 0.5f) return true;
        found = c.column;
        return false;
    });
    return found;
}

// The index comes from the address, so the argument must be an element of lines_ and not a copy.
// The width is kept until touch sets it back to -1.
float TextEditor::lineWidth(Line& line) {
    if (line.width < 0.0f) {
        const std::size_t index = static_cast<std::size_t>(&line - lines_.data());
        line.width = columnX(index, countChars(line.text));
    }
    return line.width;
}

void TextEditor::drawLines(ImDrawList* draw, float lineHeight, float gutter) {
    const ImFont* font = ImGui::GetFont();
    const float fontSize = ImGui::GetFontSize();
    const bool focused = ImGui::IsWindowFocused();
    const TextPos selA = selectionStart(), selB = selectionEnd();
    const float space = font->GetCharAdvance(' ') * scale_;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float gutterLeft = window->Pos.x;
    const float textTop = (lineHeight - fontSize) * 0.5f;
    // The text's left edge of view is the right edge of the gutter, since the gutter covers what
    // scrolls further left.
    const float clipLeft = window->InnerClipRect.Min.x + gutter, clipRight = window->InnerClipRect.Max.x;

    // Only the rows in view are visited. The clipper finds them from the row height, so every row
    // must take exactly lineHeight.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(lines_.size()), lineHeight);
    while (clipper.Step()) {
        for (int li = clipper.DisplayStart; li < clipper.DisplayEnd; ++li) {
            const std::size_t index = static_cast<std::size_t>(li);
            const Line& line = lines_[index];
            const ImVec2 rowMin(origin_.x, origin_.y + static_cast<float>(li) * lineHeight);
            if (index == cursor_.line && !hasSelection())
                draw->AddRectFilled(ImVec2(window->InnerClipRect.Min.x, rowMin.y),
                                    ImVec2(window->InnerClipRect.Max.x, rowMin.y + lineHeight), kCurrentLine);
            if (hasSelection() && index >= selA.line && index <= selB.line) {
                const float x0 = index == selA.line ? columnX(index, selA.column) : 0.0f;
                // On every selected line but the last, the fill goes one space past the text to
                // show that the line break is selected, which also makes empty lines visible.
                const float x1 =
                    index == selB.line ? columnX(index, selB.column) : columnX(index, countChars(line.text)) + space;
                draw->AddRectFilled(ImVec2(rowMin.x + x0, rowMin.y), ImVec2(rowMin.x + x1, rowMin.y + lineHeight),
                                    kSelection);
            }
            if (hasBrackets_)
                for (const TextPos& b : {bracketA_, bracketB_})
                    if (b.line == index) {
                        const float x0 = columnX(index, b.column), x1 = columnX(index, b.column + 1);
                        draw->AddRectFilled(ImVec2(rowMin.x + x0, rowMin.y),
                                            ImVec2(rowMin.x + x1, rowMin.y + lineHeight), kBracket);
                    }

            // Runs of one colour, cut at tabs and at bytes that are not UTF-8.
            const std::string& s = line.text;
            // Characters and tokens both run left to right, so this index only moves forward
            // through the line.
            std::size_t tokenIndex = 0;
            std::string run;
            float runX = 0.0f;
            ImU32 runColour = 0;
            const auto flush = [&] {
                if (!run.empty())
                    draw->AddText(ImVec2(rowMin.x + runX, rowMin.y + textTop), runColour, run.data(),
                                  run.data() + run.size());
                run.clear();
            };
            walkLine(s, scale_, tabSize_, [&](const CharStep& c) {
                if (rowMin.x + c.x > clipRight) return false; // the rest of a long line is out of view
                // A tab draws nothing, and a character wholly left of the text area is not seen.
                // Both end the run, so the next one starts at its own x.
                if (c.tab || rowMin.x + c.next < clipLeft) {
                    flush();
                    return true;
                }
                while (tokenIndex < line.tokens.size() && line.tokens[tokenIndex].end <= c.byte) ++tokenIndex;
                const bool inToken = tokenIndex < line.tokens.size() && line.tokens[tokenIndex].begin <= c.byte;
                const ImU32 colour = tokenColour(inToken ? line.tokens[tokenIndex].cls : TokenClass::Default);
                // The test for an empty run matters after a flush: even in the same colour, the
                // new run needs its own starting x.
                if (colour != runColour || run.empty()) {
                    flush();
                    runColour = colour;
                    runX = c.x;
                }
                if (c.valid)
                    run.append(s, c.byte, c.length);
                else
                    run.append(kReplacementChar);
                return true;
            });
            flush();
            if (!s.empty()) testaid::noteText(twk::toValidUtf8(s));

            const double blink = std::fmod(ImGui::GetTime(), 1.0); // the caret shows for 0.6 s of each second
            // Asks for a frame when the caret next changes: 0.2 s into the second that is in 0.4
            // s, and at 0.7 s it is in 0.3 s.
            if (index == cursor_.line && focused) twkui::redraw::drawWithin(blink < 0.6 ? 0.6 - blink : 1.0 - blink);
            if (index == cursor_.line && focused && blink < 0.6) {
                const float cx = rowMin.x + columnX(index, cursor_.column);
                draw->AddRectFilled(ImVec2(cx, rowMin.y), ImVec2(cx + 1.5f, rowMin.y + lineHeight), kCursorColour);
            }

            // The gutter stays in place while the text scrolls under it.
            char number[24];
            std::snprintf(number, sizeof number, "%zu", index + 1);
            const float numberWidth = font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, number).x;
            // Painted after the text, selection and caret of its row, so that it covers whatever
            // has been scrolled to the left.
            draw->AddRectFilled(ImVec2(gutterLeft, rowMin.y), ImVec2(gutterLeft + gutter, rowMin.y + lineHeight),
                                kBackground);
            draw->AddText(ImVec2(gutterLeft + gutter - numberWidth - space, rowMin.y + textTop), kGutterText, number);
            testaid::noteText(number);
            // Gives the row its size in the layout: the width sets how far the window scrolls
            // sideways, with four spaces beyond the widest line, and the height takes the layout
            // to the next row.
            ImGui::Dummy(ImVec2(gutter + maxWidth_ + space * 4.0f, lineHeight));
        }
    }
    clipper.End();
}

void TextEditor::handleMouse(bool hovered, bool active, float lineHeight) {
    const ImGuiIO& io = ImGui::GetIO();
    // origin_ already includes the scrolling, so the pointer maps straight to a line and column.
    // Points above, below or beside the text go to the nearest line and column.
    const auto hit = [&]() {
        const float y = (io.MousePos.y - origin_.y) / lineHeight;
        // Negative values are caught before the cast, because converting them to an unsigned type
        // is undefined.
        const std::size_t line = y <= 0.0f ? 0 : std::min(static_cast<std::size_t>(y), lines_.size() - 1);
        const float x = io.MousePos.x - origin_.x;
        return TextPos{line, x <= 0.0f ? 0 : columnAt(line, x)};
    };
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        const TextPos at = hit();
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            const std::string& s = lines_[at.line].text;
            // Widens from the clicked position over word bytes on both sides. If there are none
            // next to it, both ends stay equal and nothing is selected.
            std::size_t b = byteOf(at.line, at.column), e = b;
            while (b > 0 && isWordByte(static_cast<unsigned char>(s[b - 1]))) --b;
            while (e < s.size() && isWordByte(static_cast<unsigned char>(s[e]))) ++e;
            anchor_ = TextPos{at.line, countChars(std::string_view(s).substr(0, b))};
            moveTo(TextPos{at.line, countChars(std::string_view(s).substr(0, e))}, true);
            // Otherwise moving the pointer a little before release would replace the selected word
            // with a dragged selection.
            dragging_ = false;
        } else {
            // Shift keeps the anchor, so the click extends the selection.
            moveTo(at, io.KeyShift);
            dragging_ = true;
        }
    } else if (dragging_ && active && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f)) {
        const TextPos at = hit();
        // Skipped while the pointer stays on the same character, since moveTo would ask for
        // scrolling and a new bracket search every frame.
        if (at != cursor_) moveTo(at, true);
    }
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) dragging_ = false;
}

// Takes the selected text as the search text if it lies on one line; otherwise the field keeps
// what it held.
void TextEditor::openFind(bool withReplace) {
    findOpen_ = true;
    replaceOpen_ = withReplace;
    focusFind_ = true;
    findNote_.clear();
    if (hasSelection() && selectionStart().line == selectionEnd().line) {
        const std::string selected = selectedText();
        // Leaves room for the terminating zero, which copy does not write. A longer selection is
        // cut to fit.
        const std::size_t n = std::min(selected.size(), sizeof findText_ - 1);
        selected.copy(findText_, n);
        findText_[n] = 0;
    }
}

void TextEditor::closeFind() {
    findOpen_ = false;
    focusText_ = true; // the keys go back to the text
}

void TextEditor::handleKeys(float pageLines) {
    const ImGuiIO& io = ImGui::GetIO();
    // Ctrl with Alt does not count as Ctrl, because AltGr often arrives as that pair and its
    // characters must still reach the text.
    const bool ctrl = io.KeyCtrl && !io.KeyAlt, shift = io.KeyShift;
    // One line less than a full page, so that a line of the old view stays visible; at least one
    // line in a very low window.
    const std::size_t page = static_cast<std::size_t>(std::max(1.0f, pageLines - 1.0f));
    if (ctrl) {
        if (keyPressed(ImGuiKey_Z, true)) {
            shift ? redo() : undo();
        } else if (keyPressed(ImGuiKey_Y, true)) {
            redo();
        } else if (keyPressed(ImGuiKey_A)) {
            selectAll();
        } else if (keyPressed(ImGuiKey_C) || keyPressed(ImGuiKey_Insert)) {
            copy();
        } else if (keyPressed(ImGuiKey_X)) {
            cut();
        } else if (keyPressed(ImGuiKey_V)) {
            paste();
        } else if (keyPressed(GLFW_KEY_F)) {
            openFind(false);
        } else if (keyPressed(GLFW_KEY_H)) {
            openFind(true);
        }
    }
    if (keyPressed(GLFW_KEY_F3, true) && findText_[0]) findNote_ = find(findText_, !shift) ? "" : "Not found";
    if (keyPressed(ImGuiKey_Escape) && findOpen_) closeFind();

    // Taken after the shortcuts above, which may have moved the cursor.
    const TextPos c = cursor_;
    if (keyPressed(ImGuiKey_LeftArrow, true)) {
        // With a selection, a plain arrow only drops it and goes to the edge on that side, without
        // a further step.
        if (!shift && hasSelection() && !ctrl)
            moveTo(selectionStart(), false);
        else if (ctrl)
            moveTo(wordLeft(c), shift);
        else
            moveTo(c.column > 0 ? TextPos{c.line, c.column - 1}
                                : (c.line > 0 ? TextPos{c.line - 1, columns(c.line - 1)} : c),
                   shift);
    } else if (keyPressed(ImGuiKey_RightArrow, true)) {
        if (!shift && hasSelection() && !ctrl)
            moveTo(selectionEnd(), false);
        else if (ctrl)
            moveTo(wordRight(c), shift);
        else
            moveTo(c.column < columns(c.line) ? TextPos{c.line, c.column + 1}
                                              : (c.line + 1 < lines_.size() ? TextPos{c.line + 1, 0} : c),
                   shift);
    } else if (keyPressed(ImGuiKey_UpArrow, true)) {
        // On the first line Up goes to its start, and on the last line Down goes to its end. When
        // the target line is shorter, moveTo limits the column.
        moveTo(c.line > 0 ? TextPos{c.line - 1, c.column} : TextPos{0, 0}, shift);
    } else if (keyPressed(ImGuiKey_DownArrow, true)) {
        moveTo(c.line + 1 < lines_.size() ? TextPos{c.line + 1, c.column} : TextPos{c.line, columns(c.line)}, shift);
    } else if (keyPressed(ImGuiKey_PageUp, true)) {
        moveTo(TextPos{c.line > page ? c.line - page : 0, c.column}, shift);
    } else if (keyPressed(ImGuiKey_PageDown, true)) {
        moveTo(TextPos{c.line + page, c.column}, shift);
    } else if (keyPressed(ImGuiKey_Home)) {
        moveTo(ctrl ? TextPos{} : TextPos{c.line, 0}, shift);
    } else if (keyPressed(ImGuiKey_End)) {
        const std::size_t last = ctrl ? lines_.size() - 1 : c.line;
        moveTo(TextPos{last, columns(last)}, shift);
    } else if (keyPressed(ImGuiKey_Backspace, true)) {
        backspace();
    } else if (keyPressed(ImGuiKey_Delete, true)) {
        shift ? cut() : deleteForward();
    } else if (keyPressed(ImGuiKey_Insert) && shift) {
        paste();
    } else if (keyPressed(ImGuiKey_Enter, true)) {
        newLine();
    } else if (keyPressed(ImGuiKey_Tab, true) && !ctrl) {
        insertTab();
    }

    // With Ctrl held, a key is a shortcut and its characters are not read. Control characters are
    // skipped, as Enter, Tab and Backspace have been handled as keys above.
    if (!ctrl) {
        std::string typed;
        for (const ImWchar ch : io.InputQueueCharacters)
            if (ch >= 0x20 && ch != 0x7F) twk::appendUtf8(typed, ch);
        if (!typed.empty()) typeText(typed);
    }
}

void TextEditor::drawFindBar() {
    // Must come before the find field, because the focus goes to the next item drawn.
    if (focusFind_) {
        ImGui::SetKeyboardFocusHere();
        focusFind_ = false;
    }
    // Escape in either field closes the bar (the field itself then drops its edit).
    const ImGuiID active = ImGui::GetActiveID();
    // Tested before the fields are drawn, since a field that handles Escape stops being the active
    // item.
    bool close = keyPressed(ImGuiKey_Escape) && active != 0 &&
                 (active == ImGui::GetID("##find") || active == ImGui::GetID("##replace"));
    ImGui::SetNextItemWidth(220.0f);
    const bool enter =
        ImGui::InputTextWithHint("##find", "Find", findText_, sizeof findText_, ImGuiInputTextFlags_EnterReturnsTrue);
    if (enter) {
        findNote_ = find(findText_, !ImGui::GetIO().KeyShift) ? "" : "Not found";
        // Enter ends the edit in the field; this gives the focus back to it, so that pressing
        // Enter again goes on to the next match.
        ImGui::SetKeyboardFocusHere(-1);
    }
    ImGui::SameLine();
    if (ImGui::Button("Previous")) findNote_ = find(findText_, false) ? "" : "Not found";
    ImGui::SameLine();
    if (ImGui::Button("Next")) findNote_ = find(findText_, true) ? "" : "Not found";
    if (replaceOpen_) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(220.0f);
        ImGui::InputTextWithHint("##replace", "Replace with", replaceText_, sizeof replaceText_);
        ImGui::SameLine();
        if (ImGui::Button("Replace")) findNote_ = replace(findText_, replaceText_) ? "" : "Not found";
        ImGui::SameLine();
        if (ImGui::Button("Replace all")) {
            const std::size_t n = replaceAll(findText_, replaceText_);
            findNote_ = n ? "Replaced " + std::to_string(n) : "Not found";
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("Close")) close = true;
    if (!findNote_.empty()) {
        ImGui::SameLine();
        ImGui::TextDisabled("%s", findNote_.c_str());
    }
    // Left until all the items of the bar have been drawn. render then moves the focus to the text
    // in the same frame.
    if (close) closeFind();
}

// Draws one frame of the editor in an order the steps depend on: the find bar, the sizes and
// origin_, keys and mouse, then tokens, brackets and widths, then scrolling, and the drawing last.
// Input thus shows in the frame it arrives in, and the later steps work on finished data.
void TextEditor::render(const char* id, ImVec2 size) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, kBackground);
    // Keyboard navigation would move between the find bar's items while the text has the keys.
    ImGui::BeginChild(id, size, true,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNavInputs);
    ImGui::PopStyleColor();
    const bool focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows);
    // While it has the keys the editor claims them as Dear ImGui's own text
    // fields do, so that the program's shortcuts (which read io.WantTextInput
    // in the next frame) leave typing, Backspace, Ctrl+Z and Ctrl+S to it.
    if (focused) {
        GImGui->WantTextInputNextFrame = 1;
        ImGui::CaptureKeyboardFromApp(true);
    }
    // A key the find bar's fields took this frame (Enter ends their edit) is not the text's.
    const ImGuiID activeBefore = ImGui::GetActiveID();
    if (findOpen_) drawFindBar();

    const float lineHeight = ImGui::GetFontSize() + 2.0f;
    // Without spacing each row takes exactly lineHeight, which the clipper, the mouse and the
    // scrolling all assume.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    ImGui::BeginChild("##lines", ImVec2(0.0f, 0.0f), false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoMove);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (focusText_) {
        // Acts on the current window, so it has to come after BeginChild has opened the lines.
        ImGui::SetWindowFocus();
        focusText_ = false;
    }
    const ImFont* font = ImGui::GetFont();
    // Character widths come in the font's own size; this brings them to the size in use. It must
    // be set before anything that measures text, such as columnX or handleMouse.
    scale_ = ImGui::GetFontSize() / font->FontSize;
    const float digit = font->GetCharAdvance('0') * scale_;
    std::size_t digits = 1;
    for (std::size_t n = lines_.size(); n >= 10; n /= 10) ++digits;
    // Room for at least 3 digits plus 2 digit widths as margin: up to 999 lines it is 5 widths and
    // for 1234 lines it is 6, so the text does not shift while a short text grows.
    const float gutter = static_cast<float>(std::max<std::size_t>(digits, 3) + 2) * digit;

    // One invisible button over the visible area takes the pointer, so a drag
    // selects text rather than moving the window.
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const ImVec2 visible = window->InnerRect.GetSize();
    // The button is placed on the visible area and the layout position is put back afterwards, so
    // the rows still start at the scrolled position. The size is at least 1 because Dear ImGui
    // does not accept an empty button.
    ImGui::SetCursorScreenPos(window->InnerRect.Min);
    ImGui::InvisibleButton("##textarea", ImVec2(std::max(visible.x, 1.0f), std::max(visible.y, 1.0f)));
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    const ImGuiID area = ImGui::GetItemID();
    ImGui::SetCursorScreenPos(start);
    // The screen position of the first character of the first line. It moves with the scrolling,
    // and both drawing and mouse hits start from it.
    origin_ = ImVec2(start.x + gutter, start.y);

    const ImGuiID activeId = ImGui::GetActiveID();
    const auto free = [area](ImGuiID id) { return id == 0 || id == area; };
    // The keys go to the text only if no other item was active before the find bar or after it.
    // The first test covers a field that has just ended its edit, the second one that has just
    // become active.
    if (focused && free(activeBefore) && free(activeId)) handleKeys(visible.y / lineHeight);
    handleMouse(hovered, active, lineHeight);
    refreshTokens();
    if (bracketsDirty_) updateBrackets();
    if (widthsDirty_) {
        maxWidth_ = 0.0f;
        // Takes the maximum over all lines, since the widest one may have become shorter. Only
        // lines without a kept width are measured.
        for (Line& l : lines_) maxWidth_ = std::max(maxWidth_, lineWidth(l));
        widthsDirty_ = false;
    }

    if (scrollToCursor_) {
        scrollToCursor_ = false;
        const float y = static_cast<float>(cursor_.line) * lineHeight;
        const float scrollY = ImGui::GetScrollY();
        if (y < scrollY)
            ImGui::SetScrollY(y);
        else if (y + lineHeight > scrollY + visible.y)
            ImGui::SetScrollY(y + lineHeight - visible.y);
        const float x = columnX(cursor_.line, cursor_.column);
        const float scrollX = ImGui::GetScrollX();
        // The gutter covers the left of the view, so only the rest counts as room for the text.
        // Sideways scrolling leaves four digit widths around the cursor.
        const float width = visible.x - gutter;
        if (x < scrollX)
            ImGui::SetScrollX(std::max(0.0f, x - digit * 4.0f));
        else if (x + digit > scrollX + width)
            ImGui::SetScrollX(x + digit * 4.0f - width);
    }

    ImDrawList* draw = ImGui::GetWindowDrawList();
    drawLines(draw, lineHeight, gutter);

    // Position marks on the scrollbar: the cursor's line and the selection.
    if (window->ScrollbarY && !lines_.empty()) {
        const ImRect bar = ImGui::GetWindowScrollbarRect(window, ImGuiAxis_Y);
        const float n = static_cast<float>(lines_.size());
        const auto yOf = [&](std::size_t line) { return bar.Min.y + bar.GetHeight() * static_cast<float>(line) / n; };
        // The clip rectangle replaces the current one instead of being cut by it, since the
        // scrollbar lies outside the area where the window's content is drawn.
        draw->PushClipRect(bar.Min, bar.Max, false);
        // The mark is at least 2 px high, so that a selection of one line can still be seen in a
        // long text.
        if (hasSelection())
            draw->AddRectFilled(
                ImVec2(bar.Min.x + 2.0f, yOf(selectionStart().line)),
                ImVec2(bar.Max.x - 2.0f, std::max(yOf(selectionEnd().line + 1), yOf(selectionStart().line) + 2.0f)),
                kMarkSelection);
        const float cy = yOf(cursor_.line);
        draw->AddRectFilled(ImVec2(bar.Min.x + 1.0f, cy), ImVec2(bar.Max.x - 1.0f, cy + 2.0f), kMarkCursor);
        draw->PopClipRect();
    }
    // Dear ImGui needs an EndChild for each BeginChild whatever that returned, and the spacing has
    // to be popped between the two, in the reverse order of the pushes.
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::EndChild();
}

} // namespace twkui
