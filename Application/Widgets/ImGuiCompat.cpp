#include "Application/Widgets/ImGuiCompat.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace twkui {

bool keyPressed(int key, bool repeat) {
    if (key >= 0 && key < ImGuiKey_COUNT) {
        const bool hit = ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), repeat);
        if (!hit && key == ImGuiKey_Enter) return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), repeat);
        return hit;
    }
    if (key < 0 || key >= IM_ARRAYSIZE(ImGui::GetIO().KeysDown)) return false;
    return ImGui::IsKeyPressed(key, repeat);
}

void separatorText(const char* label) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    ImGui::TextUnformatted(label, ImGui::FindRenderedTextEnd(label));
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const float x0 = max.x + ImGui::GetStyle().ItemSpacing.x;
    const float x1 = window->WorkRect.Max.x;
    if (x1 > x0) {
        const float y = (min.y + max.y) * 0.5f;
        window->DrawList->AddLine(ImVec2(x0, y), ImVec2(x1, y), ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
    }
}

void itemTooltip(const char* text) {
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    const float wrap = std::min(ImGui::GetFontSize() * 40.0f, ImGui::GetIO().DisplaySize.x * 0.9f);
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(wrap);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

} // namespace twkui
