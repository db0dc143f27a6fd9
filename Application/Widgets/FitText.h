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

// ---- Rows ----

// The width a button labelled `label` (up to any "##") takes.
float buttonWidth(const char* label);

// Stays on the line of the last item, `spacing` after it (below 0: the
// style's item spacing, as ImGui::SameLine), when an item `width` wide still
// fits right of it, so a narrow window starts a new line instead of cutting
// the item off.
void sameLineIfFits(float width, float spacing = -1.0f);

// Pushes an item width (pop with ImGui::PopItemWidth) that leaves room right
// of each control for the widest of `labels`, as long as the controls keep at
// least `minWidth`; below that the controls keep `minWidth`.
void pushItemWidthForLabels(std::initializer_list<const char*> labels, float minWidth = 60.0f);

} // namespace twkui
