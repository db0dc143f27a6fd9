#pragma once
// What the ld --wrap hooks (TestAidHooks.cpp) hand to the test-aid registry.
// Each entry runs right after the wrapped Dear ImGui call and only while
// recording is on.

#include <imgui.h>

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

} // namespace twkui::testaid::detail
