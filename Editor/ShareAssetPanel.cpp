/*
 * Draws the share window and runs its slow work beside it. Each frame draw first collects what
 * ended (pollTasks, refreshSignedIn) and then draws from the plain members, so the drawing code
 * does not wait for a task. Buttons call the start functions, which hand copies of the window's
 * fields to a task and set a running flag; the poll clears that flag when it takes the result. A
 * successful upload starts a new listing, and a granted permission clears the requests for it on
 * both tabs. Listings and folder counts may overlap, with only the newest one's result used.
 */
#include "Editor/ShareAssetPanel.h"
#include "Editor/ShareAssetPanelInternal.h"

#include "Application/Widgets/Dock.h"
#include "Application/Widgets/Redraw.h"
#include "Application/Widgets/SmallWidgets.h"
#include "Application/Widgets/TaskState.h"
#include "Application/Widgets/TestAids.h"
#include "core/Json.h"
#include "core/TextUtil.h"

#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace twkui {
namespace {

constexpr const char* kWindowTitle = "Share asset";
constexpr double kTaskPollSeconds = 0.1; // how soon running tasks are looked at again
constexpr const char* kIntro =
    "Pick a folder with your model, textures and a preview image (or a ready-made .zip). The website checks it and "
    "tells you what is fine and what is missing before it can be published. All assets are free for now; a person "
    "reviews them before they appear in the library.";
constexpr const char* kConsentText =
    "This account has not allowed uploads from the app yet. This opens your browser once to ask for that permission.";
constexpr const char* kConsentWaiting = "Finish in your browser: allow Tarnwick to upload assets for you...";

// The model's colours do not depend on Dear ImGui, so they are converted where they are drawn.
ImVec4 toImVec4(const ShareColour& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Drops the superseded tasks of `group` that ended (all but `live`).
template <typename Group>
void dropSuperseded(Group& group, const typename Group::Entry* live) {
    // An entry is compared by address, so a null `live` drops every ended one. Running entries
    // have to stay: a listing's task holds a pointer to the cancel flag inside its entry.
    group.entries().remove_if([live](const typename Group::Entry& e) { return &e != live && e.ended(); });
}

void wrappedText(const ImVec4& colour, const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    // The text goes in as an argument of "%s", never as the format, because a '%' in a server's
    // message would otherwise be read as a conversion. The other formatted calls here do the same.
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

std::string idText(std::int64_t id) {
    char buffer[24];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, id).ptr);
}

} // namespace

// Each use tests its hook first, so a cleared hook only switches its action off. The buttons that
// need openUrl are not drawn at all without it.
void ShareAssetPanel::Hooks::clear() {
    log = nullptr;
    openUrl = nullptr;
    openAccount = nullptr;
    pickSource = nullptr;
}

// self_ holds this panel's address in a shared pointer that ends with the panel. The file picker's
// callback keeps only a weak pointer to it and so can tell whether the panel still exists.
ShareAssetPanel::ShareAssetPanel(Hooks hooks, ShareServices services)
    : hooks_(std::move(hooks)), services_(std::move(services)), self_(std::make_shared<ShareAssetPanel*>(this)) {}

ShareAssetPanel::~ShareAssetPanel() {
    // Cancelling comes before waiting, so that the wait is for tasks already told to stop and not
    // for a whole upload or a browser sign-in.
    cancelTasks();
    tasks_.wait();
}

// ---- Tasks ----

void ShareAssetPanel::cancelTasks() {
    // Nothing here sets closing_ back: after this call startUpload, startList and startConsent
    // return without doing anything.
    closing_ = true;
    tasks_.cancel();
}

void ShareAssetPanel::startUpload() {
    // One upload at a time: a task still held, running or with its result not yet taken, makes a
    // second call do nothing.
    if (closing_ || uploadTask_.held()) return;
    uploadRunning = true;
    // Hides the old report while the new upload runs. uploadConsentNeeded is left as it is, so a
    // permission box already on screen stays until this upload's result decides again.
    haveUploadResult = false;
    consentStatus.clear();
    // Everything is captured by value at the press of the button. The user may go on editing the
    // source, the texts and the choices during the upload without changing what is sent. The
    // second function turns a bare message into an UploadResult, so pollTasks handles one type
    // only.
    uploadTask_.start([services = services_, src = source, request = capturedRequest(),
                       flag = uploadTask_.flag()] { return packAndUpload(services, src, request, flag); },
                      [](const std::string& message) {
                          twk::UploadResult r;
                          r.message = message;
                          return r;
                      });
}

void ShareAssetPanel::startList() {
    // The running listing is not waited for: it finishes on the side, its result unused.
    if (closing_) return;
    listRunning = true;
    // liveList_ moves to the new entry, which is how an older listing loses its claim to
    // listResult. listResult itself stays, so the old rows remain on screen until the new ones
    // arrive.
    liveList_ =
        &lists_.start([services = services_](Lists::Entry& self) { return fetchMyUploads(services, &self.cancel); },
                      [](const std::string& message) {
                          ListResult r;
                          r.error = message;
                          return r;
                      });
}

void ShareAssetPanel::startConsent() {
    if (closing_ || consentTask_.held()) return;
    // The flag and the waiting text are set here and not by the task, so they show in the same
    // frame as the press.
    consentRunning = true;
    consentStatus = kConsentWaiting;
    consentTask_.start(
        [services = services_, flag = consentTask_.flag()] { return requestUploadConsent(services, flag); },
        [](const std::string& message) {
            twk::SignInResult r;
            r.message = message;
            return r;
        });
}

void ShareAssetPanel::cancelUpload() { uploadTask_.cancel(); }

void ShareAssetPanel::cancelConsent() { consentTask_.cancel(); }

// Called from draw inside the window's body, so results are taken only while that body is drawn.
// Each block needs both its running flag and an ended task, and clears the flag, so one result is
// handled once.
void ShareAssetPanel::pollTasks() {
    if (uploadRunning && uploadTask_.ended()) {
        uploadResult = uploadTask_.take();
        uploadRunning = false;
        haveUploadResult = true;
        // Kept apart from uploadResult so that the need for permission outlasts the report, which
        // the next startUpload hides.
        uploadConsentNeeded = uploadResult.insufficientScope;
        log(uploadResult.ok ? "Upload checked: " + twk::terminalSafe(uploadResult.summary)
                            : "Upload failed: " + twk::terminalSafe(uploadResult.message));
        // The new asset should appear under "My uploads". If a Refresh is still running, this
        // listing replaces it as the live one, and listRunning stays true until the newer one
        // ends.
        if (uploadResult.ok) startList();
    }
    if (consentRunning && consentTask_.ended()) {
        const twk::SignInResult r = consentTask_.take();
        consentRunning = false;
        if (r.ok) {
            consentStatus = "Uploads are allowed for this account.";
            // Takes away the "Allow uploads" button on the "My uploads" tab, which reads this
            // field and not uploadConsentNeeded.
            listResult.consentNeeded = false;
            uploadConsentNeeded = false;
            // The refused upload's record would keep its box up otherwise.
            uploadResult.insufficientScope = false;
        } else if (r.cancelled) {
            consentStatus = "Cancelled.";
        } else {
            // The message is cleaned here because consentStatus is later drawn as it stands.
            consentStatus = "Could not allow uploads: " + twk::terminalSafe(r.message);
        }
    }
    if (liveList_ != nullptr && liveList_->ended()) {
        // exchange sets liveList_ to null before the result is taken, so no pointer to a finished
        // entry is left behind. dropSuperseded below then gets null and removes all ended entries.
        listResult = lists_.take(*std::exchange(liveList_, nullptr));
        listRunning = false;
    }
    dropSuperseded(lists_, liveList_);
}

void ShareAssetPanel::log(const std::string& line) const {
    if (hooks_.log) hooks_.log(line);
}

// ---- What the window decides ----

bool ShareAssetPanel::ready() const { return shareFieldsReady(source, title, description); }

bool ShareAssetPanel::tasksPending() const { return tasks_.busy(); }

twk::UploadRequest ShareAssetPanel::capturedRequest() const {
    return makeUploadRequest(title, description, categoryIndex, licenceIndex);
}

void ShareAssetPanel::setSource(std::string_view path) {
    source = path;
    // Only marks the count as out of date; checklist starts the new one when it next runs and
    // finds a folder.
    summaryDirty = true;
}

void ShareAssetPanel::startSummary() {
    // Cleared before the count starts, so a change of source during the count sets it again and
    // leads to another count.
    summaryDirty = false;
    // A large folder takes longer than a frame to walk; a count still running finishes on
    // the side.
    liveSummary_ = &summaries_.start(
        [folder = std::filesystem::path(source)](Summaries::Entry&) { return twk::summarizeShareFolder(folder); },
        [](const std::string&) { return twk::ShareFolderSummary(); });
}

// Called once per frame from the upload tab, after the source field. It takes a finished count,
// starts a new one if the source changed, and gives lines only when neither a change nor a count
// is open. A count that ends after the source changed may still land in summary, but it is not
// shown, since summaryDirty holds the lines back until the right count is in.
ShareChecklist ShareAssetPanel::checklist() {
    if (liveSummary_ != nullptr && liveSummary_->ended())
        summary = summaries_.take(*std::exchange(liveSummary_, nullptr));
    dropSuperseded(summaries_, liveSummary_);
    ShareChecklist out;
    std::error_code ec;
    // The error_code form returns false for a path that cannot be examined instead of throwing. A
    // .zip ends here too and gets no checklist. summaryDirty stays set in these cases, so the
    // count starts as soon as the path is a folder.
    if (source.empty() || !std::filesystem::is_directory(std::filesystem::path(source), ec)) return out;
    out.shown = true;
    // Waits until the field is left: typing /art/props/tree passes through /art and /art/props,
    // and each of them could be a folder to walk.
    if (summaryDirty && !sourceEditing_) startSummary();
    out.counting = liveSummary_ != nullptr;
    out.pending = summaryDirty || out.counting;
    if (!out.pending) out.lines = shareChecklistLines(summary);
    return out;
}

// Keeps signedIn_ as the last answer received, so drawing does not wait for the question.
// signInChecked_ tells "not signed in" from "not known yet"; until it is true, draw leaves out the
// prompt to sign in.
void ShareAssetPanel::refreshSignedIn() {
    if (signedInTask_.ended()) {
        signedIn_ = signedInTask_.take();
        signInChecked_ = true;
    }
    // An empty function cannot be called, so a panel without this service counts as signed out,
    // and as checked, which lets the prompt appear.
    if (!services_.isSignedIn) {
        signedIn_ = false;
        signInChecked_ = true;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // The second is measured from the start of the last question, and only one is held at a time.
    // An answer that takes 0.2 s is followed by a pause of about 0.8 s; after one that takes 1.5
    // s, the next question follows at once.
    if (!signedInTask_.held() && (!signInChecked_ || now - signedInStarted_ >= std::chrono::seconds(1))) {
        signedInStarted_ = now;
        signedInTask_.start(services_.isSignedIn, [](const std::string&) { return false; });
    }
    // The first answer is drawn as soon as it is there; later ones wait for the next frame.
    if (!signInChecked_) redraw::keepDrawing();
}

// ---- Window ----

void ShareAssetPanel::draw(bool* open) {
    if (open && !*open) return;
    ImGui::SetNextWindowSize(ImVec2(680.0f, 640.0f), ImGuiCond_FirstUseEver);
    if (dock::begin(kWindowTitle, open)) {
        pollTasks();
        refreshSignedIn();
        // One copy serves the whole frame, so the prompt, both tabs and the test state agree.
        const bool signedIn = signedIn_;
        if (!signedIn && signInChecked_) {
            ImGui::TextColored(toImVec4(kShareAmber), "Sign in to share assets.");
            ImGui::SameLine();
            if (ImGui::Button("Open Account") && hooks_.openAccount) hooks_.openAccount();
        }
        if (ImGui::BeginTabBar("sharetabs")) {
            if (ImGui::BeginTabItem("Upload")) {
                drawUploadTab(signedIn);
                ImGui::EndTabItem();
            }
            if (ImGui::BeginTabItem("My uploads")) {
                drawUploadsTab(signedIn);
                ImGui::EndTabItem();
            }
            ImGui::EndTabBar();
        }
        publishTestState(signedIn);
        // What a running task brings shows without waiting for input.
        if (uploadRunning || consentRunning || listRunning || liveSummary_ != nullptr || signedInTask_.held())
            redraw::drawWithin(kTaskPollSeconds);
    }
    // Called whatever begin returned, so it stays outside the if.
    dock::end();
}

void ShareAssetPanel::drawUploadTab(bool signedIn) {
    ImGui::TextWrapped("%s", kIntro);
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 150.0f);
    if (ImGui::InputTextWithHint("##src", "Folder or .zip", &source)) summaryDirty = true;
    // IsItemActive speaks of the item drawn last, so it must directly follow the source field.
    // checklist reads the result further down in the same frame.
    sourceEditing_ = ImGui::IsItemActive();
    const auto pick = [this](bool folder) {
        if (!hooks_.pickSource) return;
        // The picker may answer after the panel is gone. The callback therefore captures the weak
        // pointer and not `this`, and drops the path when lock finds nothing.
        std::weak_ptr<ShareAssetPanel*> alive = self_;
        hooks_.pickSource(folder, source, [alive](const std::string& path) {
            if (const auto panel = alive.lock()) (*panel)->setSource(path);
        });
    };
    ImGui::SameLine();
    if (ImGui::Button("Folder...")) pick(true);
    ImGui::SameLine();
    if (ImGui::Button("Zip...")) pick(false);

    const ShareChecklist list = checklist();
    // Beside the source, so that the rows below do not move until the lines arrive.
    if (list.counting) {
        ImGui::SameLine();
        spinner("##counting", 6.0f, 2.0f, 0);
    }
    for (const ShareCheckLine& line : list.lines) {
        if (line.tone == ShareLineTone::Disabled)
            ImGui::TextDisabled("%s", line.text.c_str());
        else
            ImGui::TextColored(toImVec4(line.tone == ShareLineTone::Amber ? kShareAmber : kShareRed), "%s",
                               line.text.c_str());
    }

    ImGui::Spacing();
    ImGui::SetNextItemWidth(-FLT_MIN);
    // sizeof gives the whole buffer, terminator included, because title is an array member. If it
    // became a pointer, this would pass the pointer's size instead; the same holds for the
    // description below.
    ImGui::InputTextWithHint("##title", "Title", title, sizeof title);
    ImGui::TextDisabled("Description (what it is, its scale and orientation)");
    ImGui::InputTextMultiline("##desc", description, sizeof description, ImVec2(-FLT_MIN, 90.0f));

    ImGui::SetNextItemWidth(220.0f);
    // The preview goes through shareCategory, so an index outside the table shows the default row,
    // which is also the row whose key would be sent.
    if (ImGui::BeginCombo("Category", shareCategory(categoryIndex).label)) {
        for (std::size_t i = 0; i < shareCategories.size(); ++i) {
            const bool selected = static_cast<std::int32_t>(i) == categoryIndex;
            if (ImGui::Selectable(shareCategories[i].label, selected)) categoryIndex = static_cast<std::int32_t>(i);
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    ImGui::SetNextItemWidth(320.0f);
    if (ImGui::BeginCombo("Licence", shareLicence(licenceIndex).label)) {
        for (std::size_t i = 0; i < shareLicences.size(); ++i) {
            const bool selected = static_cast<std::int32_t>(i) == licenceIndex;
            if (ImGui::Selectable(shareLicences[i].label, selected)) licenceIndex = static_cast<std::int32_t>(i);
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }

    const bool isReady = ready();
    // This is where an upload is kept from starting without sign-in, complete fields or during a
    // permission request; startUpload itself tests only closing_ and its own task.
    ImGui::BeginDisabled(!shareUploadEnabled(signedIn, isReady, uploadRunning, consentRunning));
    if (ImGui::Button("Check and upload")) startUpload();
    ImGui::EndDisabled();
    if (!isReady) {
        ImGui::SameLine();
        ImGui::TextDisabled("%s", kShareNotReadyHint);
    }
    // Reads the flag after the button, so the progress text and Cancel appear in the very frame in
    // which the upload starts.
    if (uploadRunning) {
        ImGui::SameLine();
        ImGui::TextDisabled("uploading and checking...");
        ImGui::SameLine();
        if (ImGui::SmallButton("Cancel")) cancelUpload();
    }

    if (uploadConsentNeeded || (haveUploadResult && uploadResult.insufficientScope)) {
        ImGui::Separator();
        ImGui::TextWrapped("%s", kConsentText);
        // Not while an upload runs: the permission is asked for between uploads.
        ImGui::BeginDisabled(consentRunning || uploadRunning);
        if (ImGui::Button("Allow uploads")) startConsent();
        ImGui::EndDisabled();
    }
    if (!consentStatus.empty()) ImGui::TextWrapped("%s", consentStatus.c_str());
    // A browser that never comes back would hold the request for the sign-in's whole wait.
    if (consentRunning && ImGui::SmallButton("Cancel##consent")) cancelConsent();
    if (haveUploadResult) drawReport();
}

void ShareAssetPanel::drawReport() {
    ImGui::Separator();
    const twk::UploadResult& r = uploadResult;
    if (!r.ok) {
        // uploadResult keeps the server's texts as they came, so they are cleaned at each place
        // that draws them. A failed upload shows its message only, without status or issues.
        wrappedText(toImVec4(kShareRed), shownServerText(r.message));
        return;
    }
    // shareStatusLabel returns an unknown status unchanged, which makes the label server text as
    // well, so it needs the same cleaning.
    ImGui::TextColored(toImVec4(shareStatusColour(r.status)), "%s",
                       shownServerText(shareStatusLabel(r.status)).c_str());
    ImGui::SameLine();
    ImGui::TextWrapped("%s", shownServerText(r.summary).c_str());
    // The verdict chooses only the heading. With an empty list neither heading nor rows are drawn.
    drawIssueList(r.errors,
                  r.verdict == "blocked" ? "Unsafe content (cannot be published):" : "Fix these, then upload again:",
                  toImVec4(kShareAmber));
    drawIssueList(r.warnings, "Suggestions:", toImVec4(kShareBlue));
    if (r.status == "pending_review")
        ImGui::TextColored(toImVec4(kShareGreen), "All checks passed. It is now waiting for a reviewer.");
    if (hooks_.openUrl && ImGui::Button("Open my assets on the website")) hooks_.openUrl(myAssetsPageUrl());
}

void ShareAssetPanel::drawIssueList(const std::vector<twk::UploadIssue>& issues, const char* heading,
                                    const ImVec4& colour) {
    if (issues.empty()) return;
    ImGui::TextColored(colour, "%s", heading);
    for (const twk::UploadIssue& issue : issues) {
        ImGui::Bullet();
        ImGui::TextWrapped("%s", shownServerText(issue.message).c_str());
        if (!issue.file.empty()) {
            // Indent lasts until it is undone, so each Unindent must give back the same width or
            // the rows below would drift to the right.
            ImGui::Indent(24.0f);
            ImGui::TextDisabled("File: %s", shownServerText(issue.file).c_str());
            ImGui::Unindent(24.0f);
        }
        if (!issue.fix.empty()) {
            ImGui::Indent(24.0f);
            ImGui::TextWrapped("Fix: %s", shownServerText(issue.fix).c_str());
            ImGui::Unindent(24.0f);
        }
    }
}

void ShareAssetPanel::drawUploadsTab(bool signedIn) {
    // The button comes first in the condition because && stops at the first false: with signedIn
    // in front, the button would not be drawn for a signed-out user.
    if (ImGui::Button("Refresh") && !listRunning && signedIn) startList();
    if (listRunning) {
        ImGui::SameLine();
        ImGui::TextDisabled("loading...");
    }
    if (!listResult.error.empty()) wrappedText(toImVec4(kShareAmber), shownServerText(listResult.error));
    if (listResult.consentNeeded) {
        ImGui::BeginDisabled(consentRunning || uploadRunning);
        if (ImGui::Button("Allow uploads")) startConsent();
        ImGui::EndDisabled();
    }
    // Shown only when there is truly nothing to report: during a listing "loading..." stands
    // above, and after a failure the error does.
    if (listResult.uploads.empty() && !listRunning && listResult.error.empty())
        ImGui::TextDisabled("Nothing here yet. Press Refresh after signing in.");
    for (const twk::UploadResult& u : listResult.uploads) {
        // Every row's button has the same label, "Open page". The asset's id on the ID stack tells
        // them apart, and the PopID at the end of the row must match it.
        ImGui::PushID(idText(u.assetId).c_str());
        ImGui::TextColored(toImVec4(shareStatusColour(u.status)), "[%s]",
                           shownServerText(shareStatusLabel(u.status)).c_str());
        ImGui::SameLine();
        ImGui::TextUnformatted(shownServerText(u.title).c_str());
        if (!u.summary.empty()) {
            ImGui::Indent(16.0f);
            ImGui::TextDisabled("%s", shownServerText(u.summary).c_str());
            ImGui::Unindent(16.0f);
        }
        if (!u.reviewNotes.empty()) {
            ImGui::Indent(16.0f);
            ImGui::TextWrapped("Reviewer: %s", shownServerText(u.reviewNotes).c_str());
            ImGui::Unindent(16.0f);
        }
        if (!u.page.empty() && hooks_.openUrl) {
            ImGui::Indent(16.0f);
            if (ImGui::SmallButton("Open page")) hooks_.openUrl(u.page);
            ImGui::Unindent(16.0f);
        }
        ImGui::Separator();
        ImGui::PopID();
    }
}

void ShareAssetPanel::publishTestState(bool signedIn) const {
    // draw calls this on each frame, so the JSON is built only while a test records.
    if (!testaid::isRecording()) return;
    twk::JsonValue result = twk::JsonValue::object();
    // The result's texts go in as received, not in the cleaned form the window draws.
    result.set("ok", uploadResult.ok)
        .set("status", uploadResult.status)
        .set("verdict", uploadResult.verdict)
        .set("message", uploadResult.message);
    twk::JsonValue state = twk::JsonValue::object();
    state.set("signedIn", signedIn)
        .set("ready", ready())
        .set("uploadRunning", uploadRunning)
        .set("consentRunning", consentRunning)
        .set("listRunning", listRunning)
        .set("haveUploadResult", haveUploadResult)
        .set("result", std::move(result))
        .set("consentStatus", consentStatus)
        .set("uploads", static_cast<std::int32_t>(listResult.uploads.size()));
    testaid::setState("share-asset", std::move(state));
}

} // namespace twkui
