// The unsaved-changes question of the project commands: asked through the
// dialog program, or in the window when none can be started, and the close
// signals' way past it (ProjectDocument.h declares it).

#include "Application/ConsoleLog.h"
#include "Application/ProjectDocument.h"
#include "Application/Widgets/ImGuiCompat.h"
#include "core/TextUtil.h"
#include "platform/Dialogs.h"
#include "platform/Window.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace twk::app {

namespace {

constexpr const char* kCaption = "Tarnwick";
constexpr const char* kQuestionPopup = "Tarnwick###unsaved-changes";

// The unsaved-changes question asked in the window: open until answered;
// `then` is what the asking command goes on with.
struct UnsavedQuestion {
    bool asked = false;
    std::function<void()> then;
    bool quitGranted = false;   // an answer allowed the way out
    bool bySignal = false;      // the open question was asked for a close signal
    bool signalRefused = false; // a close signal's question was answered Cancel
};

UnsavedQuestion& unsavedQuestion() {
    static UnsavedQuestion q;
    return q;
}

// The question's text in both forms. The name is outside text and may be
// megabytes long, far more than the dialog program's argument may hold.
std::string unsavedQuestionText() { return "Save changes to \"" + twk::terminalSafe(projectDocument().name) + "\"?"; }

// confirmUnsavedChanges with `abandon` for the dialog program's question (closed
// when it turns true, which answers Cancel).
bool confirmUnsavedChangesWith(AppState& app, std::function<void()> then, const std::function<bool()>& abandon) {
    ProjectDocument& doc = projectDocument();
    // Afresh: an edit earlier in this frame counts.
    refreshDirty(app);
    if (!doc.dirty) return true;
    std::string problem;
    const twk::platform::Answer answer =
        twk::platform::askYesNoCancel(kCaption, unsavedQuestionText(), problem, abandon);
    if (!problem.empty()) {
        logLine("No dialog shown: " + twk::terminalSafe(problem));
        // No dialog program: the window asks instead, so that the document
        // can still be saved or given up, and the program closed.
        UnsavedQuestion& q = unsavedQuestion();
        q.asked = true;
        q.bySignal = false;
        q.then = std::move(then);
        return false;
    }
    switch (answer) {
    case twk::platform::Answer::No: return true;
    case twk::platform::Answer::Yes: return saveCurrentProject(app, false, std::move(then));
    case twk::platform::Answer::Cancel: break;
    }
    return false;
}

// A close signal that comes while the question is open, or after a close signal's
// question was answered Cancel, ends the program without saving (a logout, a service
// manager or `timeout` that no one answers must not hold it); both the console and
// standard error say what was not saved.
bool endUnsaved() {
    const std::string line = "Ended by a close signal: the changes to \"" +
                             twk::terminalSafe(std::string(twk::utf8Prefix(projectDocument().name, 500))) +
                             "\" were not saved";
    logLine(line);
    std::fputs(("Tarnwick: " + line + "\n").c_str(), stderr);
    std::fflush(stderr);
    return true;
}

} // namespace

bool confirmUnsavedChanges(AppState& app, std::function<void()> then) {
    return confirmUnsavedChangesWith(app, std::move(then), {});
}

bool confirmQuit(AppState& app, bool bySignal) {
    const auto grant = [] { unsavedQuestion().quitGranted = true; };
    if (!bySignal) return confirmUnsavedChanges(app, grant);
    UnsavedQuestion& q = unsavedQuestion();
    if (q.asked || q.signalRefused) {
        refreshDirty(app);
        return !projectDocument().dirty || endUnsaved();
    }
    // A further signal while the dialog program asks closes it and ends the program.
    const std::uint64_t signals = twk::platform::closeSignalCount();
    const auto again = [signals] { return twk::platform::closeSignalCount() > signals; };
    if (confirmUnsavedChangesWith(app, grant, again)) return true;
    if (again()) return endUnsaved();
    if (q.asked)
        q.bySignal = true;
    else
        q.signalRefused = true;
    return false;
}

bool quitGranted() { return unsavedQuestion().quitGranted; }

bool unsavedChangesQuestionAsked() { return unsavedQuestion().asked; }

void drawUnsavedChangesQuestion(AppState& app) {
    UnsavedQuestion& q = unsavedQuestion();
    if (!q.asked) return;
    if (!ImGui::IsPopupOpen(kQuestionPopup)) {
        // A modal already open (the file dialog) is answered first: opening
        // this one at its level would close it.
        if (ImGui::GetTopMostPopupModal() != nullptr) return;
        ImGui::OpenPopup(kQuestionPopup);
    }
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(kQuestionPopup, nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
        return;
    // A long name wraps within the window's work area, so the closing quote and
    // the question mark stay in sight.
    const std::string text = unsavedQuestionText();
    const float room = ImGui::GetMainViewport()->WorkSize.x * 0.8f - 2.0f * ImGui::GetStyle().WindowPadding.x;
    const float wrap = std::min(ImGui::CalcTextSize(text.c_str()).x, std::max(room, 20.0f * ImGui::GetFontSize()));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    std::optional<twk::platform::Answer> answer;
    if (ImGui::Button("Yes")) answer = twk::platform::Answer::Yes;
    ImGui::SameLine();
    if (ImGui::Button("No")) answer = twk::platform::Answer::No;
    ImGui::SameLine();
    if (ImGui::Button("Cancel") || twkui::keyPressed(GLFW_KEY_ESCAPE)) answer = twk::platform::Answer::Cancel;
    if (answer) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    if (!answer) return;
    q.asked = false;
    const bool bySignal = std::exchange(q.bySignal, false);
    std::function<void()> then = std::move(q.then);
    q.then = nullptr;
    switch (*answer) {
    case twk::platform::Answer::No:
        if (then) then();
        break;
    case twk::platform::Answer::Yes: {
        std::function<void()> afterSave = then;
        if (saveCurrentProject(app, false, std::move(afterSave)) && then) then();
        break;
    }
    case twk::platform::Answer::Cancel:
        if (bySignal) q.signalRefused = true;
        break;
    }
}

namespace detail {
void resetUnsavedQuestion() { unsavedQuestion() = UnsavedQuestion{}; }
} // namespace detail

} // namespace twk::app
