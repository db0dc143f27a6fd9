// GNU ld --wrap hooks on the calls that Dear ImGui's widget objects make into
// imgui.o (Debian's libimgui.a has no test-engine hooks). Each wrapper calls the
// real function and then tells the test-aid registry what happened. This object
// is linked straight into every desktop program: inside an archive it would be
// looked at before libimgui.a asks for the __wrap_ symbols.

#include "Application/Widgets/TestAidsInternal.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>

namespace ta = twkui::testaid::detail;

extern "C" {

// With GNU ld's --wrap, calls to the wrapped symbol land in __wrap_ and __real_ reaches the
// library's own function. The rest of each name is the Itanium C++ mangling, kept as written by
// extern "C", so the linker checks no parameter types: each signature here must match the Dear
// ImGui function by hand. A member function such as this one takes its object as the first
// parameter.
ImGuiID __real__ZN11ImGuiWindow5GetIDEPKcS1_(ImGuiWindow* window, const char* str, const char* strEnd);
ImGuiID __wrap__ZN11ImGuiWindow5GetIDEPKcS1_(ImGuiWindow* window, const char* str, const char* strEnd) {
    const ImGuiID id = __real__ZN11ImGuiWindow5GetIDEPKcS1_(window, str, strEnd);
    // The id exists only once the real call has returned. While nothing is recorded, a wrapper
    // costs one test of the flag.
    if (ta::recording) ta::noteId(str, strEnd, id);
    return id;
}

bool __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* navBb, int flags);
bool __wrap__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* navBb, int flags) {
    const bool shown = __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(bb, id, navBb, flags);
    // ItemAdd returns false for an item that is clipped away, so the record holds only items that
    // were really submitted for this frame.
    if (shown && ta::recording) ta::noteItem(bb, id, navBb);
    return shown;
}

void __real__ZN5ImGui6PushIDEPKc(const char* label);
// Only the overload taking a zero-terminated string is wrapped; ids pushed as integers, pointers
// or string ranges pass unnoted.
void __wrap__ZN5ImGui6PushIDEPKc(const char* label) {
    __real__ZN5ImGui6PushIDEPKc(label);
    if (ta::recording) ta::notePushedLabel(label);
}

void __real__ZN5ImGui10RenderTextE6ImVec2PKcS2_b(ImVec2 pos, const char* text, const char* textEnd, bool hide);
void __wrap__ZN5ImGui10RenderTextE6ImVec2PKcS2_b(ImVec2 pos, const char* text, const char* textEnd, bool hide) {
    __real__ZN5ImGui10RenderTextE6ImVec2PKcS2_b(pos, text, textEnd, hide);
    // The test for null comes first because the end of the text may be found with strlen below.
    if (ta::recording && text) {
        // With `hide`, the text ends where Dear ImGui stops drawing it, at "##": "Save##2" is
        // noted as "Save". Otherwise it runs to textEnd, or to the terminating zero when textEnd
        // is null.
        const char* end = hide ? ImGui::FindRenderedTextEnd(text, textEnd) : textEnd ? textEnd : text + strlen(text);
        ta::noteRenderedText(text, end, false, pos, ImGui::CalcTextSize(text, end));
    }
}

void __real__ZN5ImGui17RenderTextClippedERK6ImVec2S2_PKcS4_PS1_S2_PK6ImRect(const ImVec2& posMin, const ImVec2& posMax,
                                                                            const char* text, const char* textEnd,
                                                                            const ImVec2* textSize, const ImVec2& align,
                                                                            const ImRect* clip);
void __wrap__ZN5ImGui17RenderTextClippedERK6ImVec2S2_PKcS4_PS1_S2_PK6ImRect(const ImVec2& posMin, const ImVec2& posMax,
                                                                            const char* text, const char* textEnd,
                                                                            const ImVec2* textSize, const ImVec2& align,
                                                                            const ImRect* clip) {
    __real__ZN5ImGui17RenderTextClippedERK6ImVec2S2_PKcS4_PS1_S2_PK6ImRect(posMin, posMax, text, textEnd, textSize,
                                                                           align, clip);
    if (ta::recording && text) {
        // Placed as Dear ImGui places it: aligned inside the box while it fits.
        const char* end = ImGui::FindRenderedTextEnd(text, textEnd);
        // A caller that has measured the text already passes its size, which saves measuring it
        // again.
        const ImVec2 size = textSize ? *textSize : ImGui::CalcTextSize(text, end);
        ImVec2 pos = posMin;
        // For a box from x 10 to 110 and align.x 0.5, a text 40 wide starts at 10 + (100 - 40) *
        // 0.5 = 40. A text 140 wide would start at -10, and ImMax keeps it at 10, so an overlong
        // text begins at the left edge of the box.
        if (align.x > 0.0f) pos.x = ImMax(pos.x, pos.x + (posMax.x - pos.x - size.x) * align.x);
        if (align.y > 0.0f) pos.y = ImMax(pos.y, pos.y + (posMax.y - pos.y - size.y) * align.y);
        // The note carries the rectangle that really limits the drawing: the caller's clip
        // rectangle if there is one, else the box itself.
        const ImRect box = clip ? *clip : ImRect(posMin, posMax);
        ta::noteRenderedText(text, end, false, pos, size, &box);
    }
}

void __real__ZN5ImGui17RenderTextWrappedE6ImVec2PKcS2_f(ImVec2 pos, const char* text, const char* textEnd,
                                                        float wrapWidth);
void __wrap__ZN5ImGui17RenderTextWrappedE6ImVec2PKcS2_f(ImVec2 pos, const char* text, const char* textEnd,
                                                        float wrapWidth) {
    __real__ZN5ImGui17RenderTextWrappedE6ImVec2PKcS2_f(pos, text, textEnd, wrapWidth);
    if (ta::recording && text) {
        // Wrapped text is drawn whole, "##" included, so its end is not sought with
        // FindRenderedTextEnd as in the clipped case.
        const char* end = textEnd ? textEnd : text + strlen(text);
        // Measuring with the same wrapWidth makes the noted height cover all the wrapped lines;
        // without it the size would be that of one long line.
        ta::noteRenderedText(text, end, false, pos, ImGui::CalcTextSize(text, end, false, wrapWidth));
    }
}

void __real__ZN5ImGui18RenderTextEllipsisEP10ImDrawListRK6ImVec2S4_ffPKcS6_PS3_(ImDrawList* list, const ImVec2& posMin,
                                                                                const ImVec2& posMax, float clipMaxX,
                                                                                float ellipsisMaxX, const char* text,
                                                                                const char* textEnd,
                                                                                const ImVec2* textSize);
void __wrap__ZN5ImGui18RenderTextEllipsisEP10ImDrawListRK6ImVec2S4_ffPKcS6_PS3_(ImDrawList* list, const ImVec2& posMin,
                                                                                const ImVec2& posMax, float clipMaxX,
                                                                                float ellipsisMaxX, const char* text,
                                                                                const char* textEnd,
                                                                                const ImVec2* textSize) {
    __real__ZN5ImGui18RenderTextEllipsisEP10ImDrawListRK6ImVec2S4_ffPKcS6_PS3_(list, posMin, posMax, clipMaxX,
                                                                               ellipsisMaxX, text, textEnd, textSize);
    if (ta::recording && text) {
        // The whole text's extent: wider than the box when it was shortened.
        const char* end = ImGui::FindRenderedTextEnd(text, textEnd);
        // The right edge is clipMaxX, not posMax.x, since the text itself is cut there. With
        // posMin.x 0, clipMaxX 100 and a text 130 wide, the note holds a width of 130 against a
        // box of 100, which shows that it was shortened.
        const ImRect box(posMin.x, posMin.y, clipMaxX, posMax.y);
        ta::noteRenderedText(text, end, false, posMin, textSize ? *textSize : ImGui::CalcTextSize(text, end), &box);
    }
}

} // extern "C"
