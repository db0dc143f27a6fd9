/*
 * Draws the Account and Updates tabs from AppState and OnlineState and turns their buttons into
 * task starts and opened links. It keeps no account or update state of its own: a click starts a
 * task and returns, and later frames show what the poll functions have stored since. Both panels
 * work alike: they test the tab's visibility flag, begin the tab, set text wrapping, draw the
 * contents and end the tab.
 */
#include "Application/OnlineWindows.h"

#include "Application/BuildSettings.h"
#include "Application/OnlineTasks.h"
#include "Application/Panels.h"
#include "Application/Widgets/Dock.h"
#include "Application/Widgets/TestAids.h"
#include "Editor/ShareAssetModel.h"
#include "core/TextUtil.h"
#include "core/Version.h"

#include <imgui.h>

#include <string>

namespace twk::app {

namespace dock = twkui::dock;

namespace {

const ImVec4 kVerified(0.20f, 0.82f, 0.478f, 1.0f);
const ImVec4 kNotVerified(1.0f, 0.784f, 0.239f, 1.0f);

void colouredText(const ImVec4& colour, const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    // Drawn unformatted, so a percent sign in the text is not read as a format.
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
}

// TextDisabled takes a format string, so the text goes in as an argument.
void disabledText(const std::string& text) { ImGui::TextDisabled("%s", text.c_str()); }

void avatar(bool signedIn, const std::string& initial) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // A radius of 24 around this centre fills a 48 by 48 box whose top left corner is the cursor.
    const ImVec2 centre(p.x + 24.0f, p.y + 24.0f);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddCircleFilled(centre, 24.0f, signedIn ? IM_COL32(0, 191, 166, 255) : IM_COL32(60, 70, 85, 255));
    const ImVec2 size = ImGui::CalcTextSize(initial.c_str());
    // Half the text size is taken off the centre: a letter of 8 by 14 px starts 4 px left of it
    // and 7 px above.
    const ImVec2 at(centre.x - size.x * 0.5f, centre.y - size.y * 0.5f);
    draw->AddText(at, IM_COL32(16, 19, 24, 255), initial.c_str());
    twkui::testaid::noteText(initial, at);
    // Drawing through the draw list does not move the cursor, so this reserves the room: 48 px for
    // the circle and 6 px of gap at its right.
    ImGui::Dummy(ImVec2(54.0f, 48.0f));
}

void accountHeader(const AppState& app) {
    const std::string name = accountHeaderName(app);
    // The letter comes from the header name, so an account without a display name shows the "S" of
    // "Signed in".
    avatar(app.accountSignedIn, accountInitial(app.accountSignedIn, name));
    ImGui::SameLine();
    // The group makes the lines one item, so they stack beside the avatar and do not return to the
    // left edge below it.
    ImGui::BeginGroup();
    ImGui::TextUnformatted(name.c_str());
    if (app.accountSignedIn && !app.accountProfile.id.empty()) disabledText(accountIdText(app.accountProfile.id));
    // Without a loaded profile the verified flag says nothing, so neither text is shown.
    if (app.accountSignedIn && app.accountProfile.present) {
        if (app.accountProfile.emailVerified)
            colouredText(kVerified, "Email verified");
        else
            colouredText(kNotVerified, "Email not verified");
    }
    ImGui::EndGroup();
    ImGui::Separator();
}

void accountActions(AppState& app) {
    // Tested before the signed-in state: while a sign-in runs, progress and Cancel replace all
    // other buttons, so no second one can be started from here.
    if (signInRunning()) {
        ImGui::TextWrapped("%s", signInProgressText().c_str());
        if (ImGui::Button("Cancel")) cancelSignIn();
        return;
    }
    const std::string signInSite = signInSiteBase();
    if (!app.accountSignedIn) {
        // The negative width stretches the button to the right edge.
        if (ImGui::Button("Sign in", ImVec2(-1.0f, 0.0f))) startSignInTask();
        if (ImGui::Button("Create account")) openAllowedLink(signInSite + "/register");
        ImGui::SameLine();
        if (ImGui::Button("Forgot password")) openAllowedLink(signInSite + "/forgot-password");
        disabledText("Your browser opens to sign in. The app never sees your password.");
        return;
    }
    // Only starts the removal; this signed-in view stays until refreshAccountSnapshot has taken a
    // newer load.
    if (ImGui::Button("Sign out")) signOutNow(app);
    ImGui::Spacing();
    ImGui::TextUnformatted("Your Brellmoor account");
    const std::string site = twkui::identitySiteBase();
    if (ImGui::Button("Manage account")) openAllowedLink(site + "/");
    ImGui::SameLine();
    if (ImGui::Button("Edit profile")) openAllowedLink(site + "/profile");
    if (ImGui::Button("Password & security")) openAllowedLink(site + "/password");
    ImGui::SameLine();
    if (ImGui::Button("Notifications")) openAllowedLink(site + "/notifications");
}

void versionLine(AppState& app) {
    disabledText(std::string("App version v") + twk::kProgramVersion);
    const ImVec4 colour = updateLevelColour(app.lastUpdateStatus.level);
    ImGui::SameLine();
    statusDot(5.0f, 6.0f, 14.0f, colour);
    ImGui::SameLine();
    if (ImGui::SmallButton("Details")) {
        focusPanel("Updates");
        // Opening the details starts a check only when none has finished yet; after that the
        // stored outcome is shown and "Check again" repeats it.
        if (!app.updateChecked) startUpdateCheck(app);
    }
    ImGui::SameLine();
    const std::string& headline = app.lastUpdateStatus.headline;
    // The headline is empty until a status has been stored, so a fixed text stands in for it.
    colouredText(colour, headline.empty() ? std::string("Update status not checked yet") : terminalSafe(headline));
}

void updatesContents(AppState& app) {
    const twk::UpdateStatus& status = app.lastUpdateStatus;
    const ImVec4 colour = updateLevelColour(status.level);
    // Read once, so that the headline and the disabled button agree within the frame.
    const bool running = updateCheckRunning();
    statusDot(7.0f, 8.0f, 20.0f, colour);
    ImGui::SameLine();
    colouredText(colour, updateHeadlineText(app, running));
    disabledText(std::string("This version: v") + twk::kProgramVersion);
    if (status.stable.present) disabledText(latestStableText(status.stable));
    if (status.beta.present) disabledText("Latest beta: v" + status.beta.version);
    if (!status.detail.empty()) {
        ImGui::Spacing();
        ImGui::TextWrapped("%s", terminalSafe(status.detail).c_str());
    }
    ImGui::Spacing();
    if (status.level == twk::UpdateLevel::available || status.level == twk::UpdateLevel::important) {
        if (ImGui::Button(status.isBeta ? "Get the beta" : "Get the update")) openAllowedLink(status.url);
        // Puts "Check again" beside the download button; without an offer it begins the row
        // itself.
        ImGui::SameLine();
    }
    // Begin and end are called on each frame, whatever `running` is, because Dear ImGui needs them
    // paired.
    ImGui::BeginDisabled(running);
    if (ImGui::Button("Check again")) startUpdateCheck(app);
    ImGui::EndDisabled();

    ImGui::Separator();
    OnlineState& s = onlineState();
    // The checkbox writes straight into the preferences and returns true only in the frame of the
    // change, so the file is not saved on every frame.
    if (ImGui::Checkbox("Check for updates when the app starts", &s.updatePrefs.checkUpdates))
        onlineHooks().saveUpdatePrefs(s.updatePrefs);
    if (ImGui::Checkbox("Include beta releases (yellow)", &s.updatePrefs.includeBeta)) {
        // What is offered depends on this choice, so a change asks again at once. The checkbox has
        // already stored the new value that startUpdateCheck copies.
        startUpdateCheck(app);
        onlineHooks().saveUpdatePrefs(s.updatePrefs);
    }

    ImGui::Separator();
    // The legend takes its colours from updateLevelColour, so it keeps matching the dots when a
    // colour changes there.
    colouredText(updateLevelColour(twk::UpdateLevel::upToDate), "Green: up to date");
    colouredText(updateLevelColour(twk::UpdateLevel::available),
                 "Yellow: an optional update or a new beta is available");
    colouredText(updateLevelColour(twk::UpdateLevel::important),
                 "Red: important update (bug/security fixes or a new major version) - please update");
    ImGui::TextWrapped("The check downloads one small file from %s (your IP address and this app's version are "
                       "visible to the server, like any web request). Nothing is downloaded or installed "
                       "automatically.",
                       updateManifestHost().c_str());
}

} // namespace

// Centres the dot on half a text line and reserves `width`, so that a following SameLine continues
// to its right. With radius 5, offset 6 and width 14 the dot covers 1 to 11 px and leaves 3 px
// free.
void statusDot(float radius, float offset, float width, const ImVec4& colour) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetTextLineHeight();
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + offset, p.y + h * 0.5f), radius,
                                                ImGui::ColorConvertFloat4ToU32(colour));
    ImGui::Dummy(ImVec2(width, h));
}

void accountPanel(AppState& app) {
    // A reference to the stored flag: beginTab gets its address and can clear it when the tab is
    // closed, and the next frame then returns early.
    bool& open = panelVisibility().tab(Tab::Account);
    if (!open) return;
    if (dock::beginTab("Account", &open)) {
        // Zero wraps at the window's right edge. The push and its pop stay in the same branch, so
        // the stack is balanced when the tab is not drawn.
        ImGui::PushTextWrapPos(0.0f);
        accountHeader(app);
        accountActions(app);
        if (!onlineState().accountStatusLine.empty()) ImGui::TextWrapped("%s", onlineState().accountStatusLine.c_str());
        ImGui::Separator();
        versionLine(app);
        ImGui::PopTextWrapPos();
    }
    // Called outside the branch, so it also runs when beginTab returned false.
    dock::end();
}

void updatesPanel(AppState& app) {
    bool& open = panelVisibility().tab(Tab::Updates);
    // Closing the tab stops only the drawing; a running check goes on, and its result is taken by
    // pollUpdateTask.
    if (!open) return;
    if (dock::beginTab("Updates", &open)) {
        ImGui::PushTextWrapPos(0.0f);
        updatesContents(app);
        ImGui::PopTextWrapPos();
    }
    dock::end();
}

} // namespace twk::app
