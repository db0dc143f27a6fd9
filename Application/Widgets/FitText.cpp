#include "Application/Widgets/FitText.h"

#include "Application/Widgets/ImGuiCompat.h"
#include "core/TextUtil.h"

#include <imgui_internal.h>

#include <algorithm>

namespace twkui {

namespace {

constexpr ImWchar kEllipsisChar = 0x2026;
constexpr const char* kEllipsis = "\xE2\x80\xA6"; // …

} // namespace

// ---- Fonts ------------------------------------------------------------------

void buildFonts() {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    if (atlas->Fonts.empty()) atlas->AddFontDefault();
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
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// ---- One line of outside text -----------------------------------------------

std::string fitWithEllipsis(std::string_view text, float width) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (ImGui::CalcTextSize(begin, end).x <= width) return std::string(text);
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

// ---- Rows -------------------------------------------------------------------

float buttonWidth(const char* label) {
    return ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

void sameLineIfFits(float width, float spacing) {
    const float gap = spacing < 0.0f ? ImGui::GetStyle().ItemSpacing.x : spacing;
    if (ImGui::GetItemRectMax().x + gap + width <= ImGui::GetContentRegionMaxAbs().x) ImGui::SameLine(0.0f, spacing);
}

void pushItemWidthForLabels(std::initializer_list<const char*> labels, float minWidth) {
    float widest = 0.0f;
    for (const char* label : labels) widest = std::max(widest, ImGui::CalcTextSize(label, nullptr, true).x);
    const float room = widest + ImGui::GetStyle().ItemInnerSpacing.x;
    if (ImGui::GetContentRegionAvail().x - room >= minWidth)
        ImGui::PushItemWidth(-room);
    else
        ImGui::PushItemWidth(minWidth);
}

} // namespace twkui
