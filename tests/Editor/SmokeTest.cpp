/*
 * Draws a knob and a button for one frame and checks that items were recorded.
 */
#include "tests/support/ImGuiFixture.h"
#include "Application/Widgets/SmallWidgets.h"
using Smoke = twk::test::ImGuiFixture;
TEST_F(Smoke, Frame) { float v = 0; frame([&] { window("w", [&] { twkui::knob("k", &v, 0, 1, 0.5f, 40, "%.2f"); ImGui::Button("...##outdir"); }); }); EXPECT_FALSE(items().items.empty()); }
