/*
 * Keeps one static list of notifications and draws it as a stack of small windows. Pushing appends
 * to the list; the per-frame draw walks it, marks entries dismissed by a button or by age, and
 * only after the walk erases them and runs the clicked actions. Both steps read Dear ImGui's
 * clock, so its context must exist before a toast is pushed.
 */
#include "Application/Toasts.h"

#include "Application/Widgets/Redraw.h"

#include <imgui_internal.h>

#include <algorithm>
#include <utility>

namespace twk::app {

namespace {

constexpr std::size_t kMaxToasts = 4;

struct ToastList {
    std::vector<Toast> toasts;
    std::int32_t lastId = 0;
};

ToastList& list() {
    static ToastList l;
    return l;
}

} // namespace

void pushToast(std::string title, std::string message, ImVec4 colour, std::string actionLabel,
               std::function<void()> action, double duration, bool sticky) {
    ToastList& l = list();
    Toast t;
    // Ids keep counting when toasts are removed, so a new window never takes over the Dear ImGui
    // state of an older toast with the same name.
    t.id = ++l.lastId;
    t.title = std::move(title);
    t.message = std::move(message);
    t.actionLabel = std::move(actionLabel);
    t.colour = colour;
    t.action = std::move(action);
    t.created = ImGui::GetTime();
    t.duration = duration;
    t.sticky = sticky;
    l.toasts.push_back(std::move(t));
    // Each push adds one entry, so one erase restores the limit. A sticky toast can be dropped
    // here too, and its action does not run.
    if (l.toasts.size() > kMaxToasts) l.toasts.erase(l.toasts.begin());
}

void drawToasts() {
    ToastList& l = list();
    const ImGuiIO& io = ImGui::GetIO();
    const double now = ImGui::GetTime();
    float y = io.DisplaySize.y - 16.0f;
    // Actions run once the list is settled: one may push a toast of its own.
    std::vector<std::function<void()>> actions;
    for (Toast& t : l.toasts) {
        // The pivot (1, 1) makes y the window's bottom edge, so the position can be set before the
        // height is known.
        ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x - 16.0f, y), ImGuiCond_Always, ImVec2(1.0f, 1.0f));
        ImGui::SetNextWindowBgAlpha(0.97f);
        ImGui::PushStyleColor(ImGuiCol_Border, t.colour);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.5f);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12.0f, 10.0f));
        const std::string name = "##toast" + std::to_string(t.id);
        ImGui::Begin(name.c_str(), nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
        ImGui::TextColored(t.colour, "%s", t.title.c_str());
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 330.0f);
        ImGui::TextUnformatted(t.message.c_str());
        ImGui::PopTextWrapPos();
        ImGui::Spacing();
        ImGui::PushID(t.id);
        if (!t.actionLabel.empty()) {
            if (ImGui::Button(t.actionLabel.c_str())) {
                // Copied, not referenced, because the toast is erased before its action runs. With
                // a label but no function the button just closes the toast.
                if (t.action) actions.push_back(t.action);
                t.dismissed = true;
            }
            ImGui::SameLine();
        }
        if (ImGui::SmallButton("Dismiss")) t.dismissed = true;
        ImGui::PopID();
        // Moving the creation time on by the frame time cancels this frame's ageing.
        if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows)) t.created += io.DeltaTime;
        const float height = ImGui::GetWindowHeight();
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        ImGui::End();
        ImGui::PopStyleVar(2);
        ImGui::PopStyleColor();
        if (!t.sticky && now - t.created > t.duration) t.dismissed = true;
        // An idle window still takes the notice away on time.
        if (!t.sticky && !t.dismissed) twkui::redraw::drawWithin(t.duration - (now - t.created));
        // With a display 720 high the first toast ends at 704; if it is 60 high, the next ends at
        // 704 - 68 = 636.
        y -= height + 8.0f;
    }
    l.toasts.erase(std::remove_if(l.toasts.begin(), l.toasts.end(), [](const Toast& t) { return t.dismissed; }),
                   l.toasts.end());
    for (const std::function<void()>& action : actions) action();
}

const std::vector<Toast>& toasts() { return list().toasts; }

namespace detail {
void resetToasts() { list() = ToastList{}; }
} // namespace detail

} // namespace twk::app
