#include "Application/Style.h"

#include <gtest/gtest.h>

#include <cmath>

namespace twk::app {
namespace {

double luminance(const ImVec4& c) { return 255.0 * (0.2126 * c.x + 0.7152 * c.y + 0.0722 * c.z); }

// Fields and buttons must stand apart from every background the kit puts them
// on: windows, child regions, and popups and modals (the file dialog).
TEST(Style, FieldsAndButtonsStandApartFromEveryBackground) {
    ImGuiContext* context = ImGui::CreateContext();
    applyStyle();
    const ImVec4* c = ImGui::GetStyle().Colors;
    for (ImGuiCol front : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_Button})
        for (ImGuiCol back : {ImGuiCol_WindowBg, ImGuiCol_ChildBg, ImGuiCol_PopupBg})
            EXPECT_GE(std::fabs(luminance(c[front]) - luminance(c[back])), 12.0)
                << ImGui::GetStyleColorName(front) << " on " << ImGui::GetStyleColorName(back);
    ImGui::DestroyContext(context);
}

} // namespace
} // namespace twk::app
