#pragma once
// What the ld --wrap hooks (TestAidHooks.cpp) hand to the test-aid registry.
// Each entry runs right after the wrapped Dear ImGui call and only while
// recording is on. At the end: helpers the aids' files share.

#include <imgui.h>

#include <string_view>
#include <vector>

struct ImRect;

namespace twkui::testaid::detail {

extern bool recording; // read by the hooks before every call into the registry

// ImGuiWindow::GetID(label): remembers which label gave `id` this frame.
void noteId(const char* begin, const char* end, ImGuiID id);
// ImGui::PushID(label): remembers the label of the id now on top of the stack.
void notePushedLabel(const char* label);
// ImGui::ItemAdd: records a visible item that has a text label.
void noteItem(const ImRect& bb, ImGuiID id, const ImRect* navBb);
// ImGui::RenderText*: the text drawn (up to any "##" when hideAfterHash),
// laid out from `min` (screen units) over `size`, clipped by the draw list's
// clip rect and, when given, by `clip` too.
void noteRenderedText(const char* begin, const char* end, bool hideAfterHash, ImVec2 min, ImVec2 size,
                      const ImRect* clip = nullptr);

// Shared by the registry, the settings and the input script (TestAids.cpp,
// TestAidInput.cpp): the display's framebuffer scale (1 where it is unset), and
// whole numbers, finite floats (no leading '+') and blank-separated words as the
// aids' texts write them.
ImVec2 framebufferScale();
bool parseWhole(std::string_view text, int& value);
bool parseFloat(std::string_view text, float& value);
std::vector<std::string_view> splitBlanks(std::string_view text);

} // namespace twkui::testaid::detail
