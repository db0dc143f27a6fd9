#include "Application/Widgets/ImGuiCompat.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace twkui {

namespace {

// Replaces the text being edited in `state` with `text` (ASCII: a formatted
// number), the cursor at its end. The field parses it on its next frame.
void replaceEditedText(ImGuiInputTextState& state, const char* text) {
    const int n = static_cast<int>(std::strlen(text));
    if (n + 1 > state.TextW.Size) return;
    for (int i = 0; i < n; ++i) state.TextW[i] = static_cast<ImWchar>(static_cast<unsigned char>(text[i]));
    state.TextW[n] = 0;
    if (state.TextA.Size < n + 1) state.TextA.resize(n + 1);
    std::memcpy(state.TextA.Data, text, static_cast<std::size_t>(n) + 1);
    state.CurLenW = state.CurLenA = n;
    state.Stb.cursor = state.Stb.select_start = state.Stb.select_end = n;
    state.CursorAnimReset();
}

// The value the text of `state` stands for (as the field itself reads it,
// operators included), held to [min, max] in the text when it lies past the
// side that more typing cannot come back from.
template <typename T>
void holdText(ImGuiInputTextState& state, ImGuiDataType type, T min, T max, const char* format) {
    std::vector<char> text(static_cast<std::size_t>(state.CurLenW) * 4 + 1);
    ImTextStrToUtf8(text.data(), static_cast<int>(text.size()), state.TextW.Data, state.TextW.Data + state.CurLenW);
    // A text that does not parse leaves the value in range.
    T typed = std::clamp(T(0), min, max);
    ImGui::DataTypeApplyOpFromText(text.data(), state.InitialTextA.Data, type, &typed, nullptr);
    const bool beyond = (typed > max && typed > T(0)) || (typed < min && typed < T(0));
    if (!beyond) return;
    const T bound = typed > max ? max : min;
    char trimmed[32];
    char shown[64];
    ImGui::DataTypeFormatString(shown, sizeof shown, type, &bound,
                                ImParseFormatTrimDecorations(format, trimmed, sizeof trimmed));
    ImStrTrimBlanks(shown);
    replaceEditedText(state, shown);
}

// The text state of the slider or drag drawn last while its Ctrl+click text is edited.
ImGuiInputTextState* typedTextOfLastItem() {
    const ImGuiID id = ImGui::GetItemID();
    return id != 0 && ImGui::TempInputIsActive(id) ? ImGui::GetInputTextState(id) : nullptr;
}

} // namespace

bool keyPressed(int key, bool repeat) {
    if (key >= 0 && key < ImGuiKey_COUNT) {
        const bool hit = ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), repeat);
        if (!hit && key == ImGuiKey_Enter) return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), repeat);
        return hit;
    }
    if (key < 0 || key >= IM_ARRAYSIZE(ImGui::GetIO().KeysDown)) return false;
    return ImGui::IsKeyPressed(key, repeat);
}

// ---- Numeric fields ----

void holdTypedValue(float min, float max, const char* format) {
    if (ImGuiInputTextState* state = typedTextOfLastItem()) holdText(*state, ImGuiDataType_Float, min, max, format);
}

void holdTypedValue(int min, int max, const char* format) {
    if (ImGuiInputTextState* state = typedTextOfLastItem()) holdText(*state, ImGuiDataType_S32, min, max, format);
}

bool inputInt(const char* label, int& value, int min, int max, int step, int stepFast) {
    int shown = value;
    ImGui::InputInt(label, &shown, step, stepFast);
    const int held = std::clamp(shown, min, max);
    // The group's last item is its text field while that is edited.
    const ImGuiContext& g = *GImGui;
    if (g.ActiveId != 0 && g.ActiveId == ImGui::GetItemID())
        if (ImGuiInputTextState* state = ImGui::GetInputTextState(g.ActiveId))
            holdText(*state, ImGuiDataType_S32, min, max, "%d");
    if (held == value) return false;
    value = held;
    return true;
}

void separatorText(const char* label) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    // A label wider than the window wraps; the line then has no room.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(label, ImGui::FindRenderedTextEnd(label));
    ImGui::PopTextWrapPos();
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
