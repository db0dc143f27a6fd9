#include "Application/Style.h"

#include "Application/Widgets/Dock.h"

#include <initializer_list>

namespace twk::app {

namespace {

ImVec4 rgb(int r, int g, int b, float a = 1.0f) {
    return ImVec4(static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f, a);
}

} // namespace

void applyStyle() {
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(8.0f, 8.0f);
    style.WindowRounding = 4.0f;
    style.FramePadding = ImVec2(6.0f, 4.0f);
    style.FrameRounding = 3.0f;
    style.ItemSpacing = ImVec2(8.0f, 6.0f);
    style.ScrollbarRounding = 3.0f;
    style.GrabRounding = 3.0f;
    style.TabRounding = 3.0f;

    ImVec4* c = style.Colors;
    const auto set = [c](std::initializer_list<ImGuiCol> slots, ImVec4 colour) {
        for (ImGuiCol slot : slots) c[slot] = colour;
    };
    // Dear ImGui 1.86 names the tab slots TabActive, TabUnfocused and
    // TabUnfocusedActive; the selected, dimmed and dimmed-selected tabs.
    set({ImGuiCol_Text}, rgb(241, 245, 249));
    set({ImGuiCol_TextDisabled}, rgb(138, 148, 163));
    set({ImGuiCol_WindowBg, ImGuiCol_ChildBg, ImGuiCol_TabUnfocusedActive}, rgb(25, 30, 38));
    // Fields and buttons stand apart from every background they sit on (window,
    // child and popup): at least 20 levels of luminance lighter, hovered and
    // active lighter still.
    set({ImGuiCol_PopupBg, ImGuiCol_TabActive}, rgb(34, 42, 53));
    set({ImGuiCol_FrameBg, ImGuiCol_Button}, rgb(52, 64, 80));
    set({ImGuiCol_Border, ImGuiCol_Separator}, rgb(43, 52, 66));
    set({ImGuiCol_FrameBgHovered}, rgb(62, 76, 95));
    set({ImGuiCol_FrameBgActive}, rgb(72, 88, 109));
    set({ImGuiCol_TitleBg, ImGuiCol_TitleBgActive, ImGuiCol_TitleBgCollapsed, ImGuiCol_MenuBarBg, ImGuiCol_Tab,
         ImGuiCol_TabUnfocused},
        rgb(16, 19, 24));
    set({ImGuiCol_CheckMark, ImGuiCol_SliderGrab, ImGuiCol_ButtonActive, ImGuiCol_PlotLines, ImGuiCol_PlotHistogram},
        rgb(0, 191, 166));
    set({ImGuiCol_SliderGrabActive}, rgb(51, 214, 192));
    set({ImGuiCol_ButtonHovered}, rgb(0, 191, 166, 0.55f));
    set({ImGuiCol_TabHovered}, rgb(0, 191, 166, 0.60f));
    set({ImGuiCol_Header, ImGuiCol_ResizeGrip}, rgb(0, 191, 166, 0.30f));
    set({ImGuiCol_HeaderHovered}, rgb(0, 191, 166, 0.50f));
    set({ImGuiCol_HeaderActive}, rgb(0, 191, 166, 0.70f));
    twkui::dock::setEmptyColour(IM_COL32(16, 19, 24, 255));
}

} // namespace twk::app
