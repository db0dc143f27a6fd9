/*
 * Measures text with the current Dear ImGui font and shortens, wraps or places it to suit the room
 * left in the window. Outside text passes through twk::terminalSafe and fitWithEllipsis, and
 * comparing the two results tells whether a tooltip is due. Labels pass through wrappedLabel, so
 * the wrapped button, check box and header only work out how much width their own decoration
 * takes. For rows, the answer of pushItemWidthForLabels is handed on to rowLabel for each control.
 * The file keeps no state of its own between calls.
 */
#include "Application/Widgets/FitText.h"

#include "Application/Widgets/ImGuiCompat.h"
#include "core/TextUtil.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

namespace twkui {

namespace {

constexpr ImWchar kEllipsisChar = 0x2026;
constexpr const char* kEllipsis = "\xE2\x80\xA6"; // …

} // namespace

// ---- Fonts ------------------------------------------------------------------

void buildFonts() {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    if (atlas->Fonts.empty()) atlas->AddFontDefault();
    // The loop below looks glyphs up in tables that Build fills, so the atlas has to be built
    // first.
    if (!atlas->IsBuilt()) atlas->Build();
    // Dear ImGui finds the font's ellipsis glyph for its own shortened labels;
    // the program's texts write it as U+2026.
    for (ImFont* font : atlas->Fonts)
        if (!font->FindGlyphNoFallback(kEllipsisChar) && font->EllipsisChar != static_cast<ImWchar>(-1) &&
            font->EllipsisChar != kEllipsisChar)
            font->AddRemapChar(kEllipsisChar, font->EllipsisChar);
}

// ---- Hints ------------------------------------------------------------------

void textDisabledWrapped(std::string_view text) {
    textColouredWrapped(ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled), text);
}

void textColouredWrapped(const ImVec4& colour, std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    // Zero wraps at the content region's right edge; a negative value would turn wrapping off.
    ImGui::PushTextWrapPos(0.0f);
    // The explicit end matters because a string_view need not be null-terminated, and a percent
    // sign in the text is not taken as a format.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// ---- One line of outside text -----------------------------------------------

std::string fitWithEllipsis(std::string_view text, float width) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (ImGui::CalcTextSize(begin, end).x <= width) return std::string(text);
    // The ellipsis is paid for first: of a width of 100 with an ellipsis 10 wide, the text gets
    // 90. With no room left, cut stays at the start and the bare ellipsis is returned, even where
    // that is wider than `width`.
    const float room = width - ImGui::CalcTextSize(kEllipsis).x;
    const char* cut = begin;
    // The font's measure stops before the first character that would pass the
    // room, on a character's first byte.
    if (room > 0.0f) ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), room, 0.0f, begin, end, &cut);
    return std::string(begin, cut) + kEllipsis;
}

bool textOneLine(std::string_view text, const ImVec4* colour) {
    const std::string whole = twk::terminalSafe(text);
    const std::string shown = fitWithEllipsis(whole, ImGui::GetContentRegionAvail().x);
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
    ImGui::TextUnformatted(shown.c_str(), shown.c_str() + shown.size());
    if (colour) ImGui::PopStyleColor();
    const bool cut = shown != whole;
    if (cut) itemTooltip(whole.c_str());
    return cut;
}

bool selectableOneLine(std::string_view text, int id, bool selected, ImGuiSelectableFlags flags) {
    const std::string whole = twk::terminalSafe(text);
    const std::string shown = fitWithEllipsis(whole, ImGui::GetContentRegionAvail().x);
    const bool clicked = ImGui::Selectable((shown + "##" + std::to_string(id)).c_str(), selected, flags);
    if (shown != whole) itemTooltip(whole.c_str());
    return clicked;
}

// ---- Labels that wrap -------------------------------------------------------

std::string wrappedLabel(const char* label, float width) {
    const char* end = ImGui::FindRenderedTextEnd(label);
    // Dear ImGui restarts the id's hash at "###", so line breaks put before it leave the id alone.
    const std::string id = std::string("###") + label;
    if (ImGui::CalcTextSize(label, end).x <= width) return std::string(label, end) + id;
    ImFont* font = ImGui::GetFont();
    // The wrap function wants a factor on the font's own size, not pixels: a font of size 13 shown
    // at 26 gives 2.
    const float scale = ImGui::GetFontSize() / font->FontSize;
    std::string lines;
    for (const char* s = label; s < end;) {
        const char* cut = font->CalcWordWrapPositionA(scale, s, end, std::max(width, 1.0f));
        // A line holds at least one whole character, however narrow the room.
        unsigned int c = 0;
        // This also makes the loop end, since a cut equal to s would leave s where it is.
        cut = std::max(cut, s + ImTextCharFromUtf8(&c, s, end));
        if (!lines.empty()) lines += '\n';
        lines.append(s, cut);
        // Spaces at a break are dropped, so a continued line does not start indented.
        s = cut;
        while (s < end && *s == ' ') ++s;
    }
    return lines + id;
}

bool buttonWrapped(const char* label) {
    const float padding = ImGui::GetStyle().FramePadding.x * 2.0f;
    return ImGui::Button(wrappedLabel(label, ImGui::GetContentRegionAvail().x - padding).c_str());
}

bool checkboxWrapped(const char* label, bool* value) {
    // The label begins after a square box of frame height and the inner spacing.
    const float box = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x;
    return ImGui::Checkbox(wrappedLabel(label, ImGui::GetContentRegionAvail().x - box).c_str(), value);
}

bool collapsingHeaderWrapped(const char* label) {
    // The framed header's label starts after its arrow and ends at its frame.
    const float arrow = ImGui::GetTreeNodeToLabelSpacing() + ImGui::GetStyle().FramePadding.x;
    return ImGui::CollapsingHeader(wrappedLabel(label, ImGui::GetContentRegionAvail().x - arrow).c_str());
}

// ---- Rows -------------------------------------------------------------------

float buttonWidth(const char* label) {
    return ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

void sameLineIfFits(float width, float spacing) {
    const float gap = spacing < 0.0f ? ImGui::GetStyle().ItemSpacing.x : spacing;
    // Both sides are absolute positions. After an item ending at 200, a gap of 8 and a width of 90
    // need 298, which fits a region ending at 300.
    if (ImGui::GetItemRectMax().x + gap + width <= ImGui::GetContentRegionMaxAbs().x) ImGui::SameLine(0.0f, spacing);
}

bool pushItemWidthForLabels(std::initializer_list<const char*> labels, float minWidth, float trailing) {
    float widest = 0.0f;
    for (const char* label : labels) widest = std::max(widest, ImGui::CalcTextSize(label, nullptr, true).x);
    const float room = widest + ImGui::GetStyle().ItemInnerSpacing.x + trailing;
    // With 300 available, a widest label of 80, a spacing of 4 and no trailing part, the control
    // gets 216 and stays beside its label.
    const bool above = ImGui::GetContentRegionAvail().x - room < minWidth;
    // A negative width is kept free right of the control; -FLT_MIN, none.
    ImGui::PushItemWidth(above ? (trailing > 0.0f ? -trailing : -FLT_MIN) : -room);
    return above;
}

std::string rowLabel(const char* label, bool labelsAbove) {
    if (!labelsAbove) return label;
    const char* end = ImGui::FindRenderedTextEnd(label);
    // A label such as "##path" has nothing visible, so it gets no empty line above its control.
    if (end != label) {
        // A label wider than the line wraps like a hint.
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(label, end);
        ImGui::PopTextWrapPos();
    }
    return std::string("##") + label;
}

} // namespace twkui
