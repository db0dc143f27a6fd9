#pragma once
// Texts and rows of controls that fit the window they are drawn in: hints that
// wrap at the content region's right edge, long values of outside text (paths,
// reasons, names) on one line, cut at a whole character with "…" and shown
// whole in a tooltip, labelled controls as wide as their labels leave room
// for, and rows that go on to the next line when the next control no longer
// fits beside the last. Current Dear ImGui context, UI thread.

#include <imgui.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace twkui {

// ---- Fonts ----

// Builds the font atlas of the current context (Dear ImGui's default font
// when none was added) and lets "…" (U+2026) show with the font's own
// ellipsis glyph where the font has it under another code point (the default
// font's is U+0085). Before the renderer takes the atlas; once per context.
void buildFonts();

// ---- Hints ----

// `text` wrapped at the content region's right edge, in the disabled colour or
// in `colour`.
void textDisabledWrapped(std::string_view text);
void textColouredWrapped(const ImVec4& colour, std::string_view text);

// ---- One line of outside text ----

// The longest start of `text` that fits `width` (screen units, current font)
// followed by "…", cut between whole UTF-8 characters; `text` itself when it
// fits. Expects text without line breaks (terminal-safe text).
std::string fitWithEllipsis(std::string_view text, float width);

// Outside text as one line: as twk::terminalSafe shows it (control bytes and
// line feeds become '?'), cut with fitWithEllipsis to the room left on the
// line; when it was cut, hovering it shows the whole text in a tooltip
// (itemTooltip, ImGuiCompat.h).
// `colour` null: the text colour. Returns whether it was cut.
bool textOneLine(std::string_view text, const ImVec4* colour = nullptr);

// A row of a list (ImGui::Selectable with `flags`) showing outside text as
// textOneLine does: one line, cut to the row, whole in a tooltip when cut. Its
// label is the shown text + "##" + `id`, so rows whose texts show alike stay
// apart. Returns the Selectable's result; the row is the last item after it.
bool selectableOneLine(std::string_view text, int id, bool selected, ImGuiSelectableFlags flags = 0);

// ---- Labels that wrap ----

// `label` for a button, check box or header whose label has `width` of room:
// its visible part (up to any "##"), broken onto more lines between words
// where it is wider (inside a word only where one word is wider than
// `width`), then "###" + `label`, so the item's id is the same at every width.
std::string wrappedLabel(const char* label, float width);

// ImGui::Button, ImGui::Checkbox and ImGui::CollapsingHeader with their label
// wrapped to the room left on the line.
bool buttonWrapped(const char* label);
bool checkboxWrapped(const char* label, bool* value);
bool collapsingHeaderWrapped(const char* label);

// ---- Rows ----

// The width a button labelled `label` (up to any "##") takes.
float buttonWidth(const char* label);

// Stays on the line of the last item, `spacing` after it (below 0: the
// style's item spacing, as ImGui::SameLine), when an item `width` wide still
// fits right of it, so a narrow window starts a new line instead of cutting
// the item off.
void sameLineIfFits(float width, float spacing = -1.0f);

// Lays out a group of labelled controls and pushes their item width (pop
// with ImGui::PopItemWidth). The controls stand beside their labels, as wide
// as the widest of `labels` leaves room for right of them, while that keeps
// them `minWidth` wide; otherwise each label goes on a line of its own above a
// control the whole line wide. `trailing` is kept free right of the label
// (or of the control, above) for what follows on the row, such as a button.
// Returns whether the labels go above; hand each control's label through
// rowLabel.
bool pushItemWidthForLabels(std::initializer_list<const char*> labels, float minWidth = 60.0f, float trailing = 0.0f);

// The label to give one control of such a group: `label` itself beside; with
// the labels above, its visible text (up to any "##") is drawn on the line
// above, wrapped at the window's edge, and "##" + `label` is returned, so the
// control draws no label of its own.
std::string rowLabel(const char* label, bool labelsAbove);

} // namespace twkui
