#pragma once
// The "Share asset" window: a signed-in user sends a folder (packed into a zip on the
// fly) or a ready-made zip to the maker's asset library, where the server checks it
// and a person reviews it; "My uploads" lists the account's uploads with their review
// state. Packing and upload, the upload-permission request in the browser, and the
// listing each run as a task on its own thread (ShareServices.h); the window polls
// them once a frame and never waits. It reaches the rest of the program only through
// its hooks. UI thread only, except where a member says otherwise.

#include "Application/Widgets/TaskState.h"
#include "Editor/ShareAssetModel.h"
#include "Editor/ShareServices.h"

#include "online/AssetPackage.h"
#include "online/AssetUpload.h"

#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace twkui {

namespace detail {
struct ShareAssetPanelProbe;
}

// What checklist() gives for the current source.
struct ShareChecklist {
    bool shown = false;    // the source names an existing folder
    bool pending = false;  // its summary is not counted yet (dirty or counting): no lines
    bool counting = false; // a task is counting it
    std::vector<ShareCheckLine> lines;
};

class ShareAssetPanel {
public:
    // Each may be empty; the panel checks before calling. All are called on the UI thread.
    struct Hooks {
        std::function<void(const std::string& line)> log;    // one console line
        std::function<void(const std::string& url)> openUrl; // a page; the shell applies the link rule
        std::function<void()> openAccount;                   // shows the Account tab
        // Shows a file dialog for a folder (true) or a zip (false), starting at `current`,
        // and calls `onChosen` only when the user picked something.
        std::function<void(bool folder, const std::string& current, std::function<void(const std::string&)> onChosen)>
            pickSource;
        // Empties all four (for the caller's bundle after moving it in).
        void clear();
    };
    using ListResult = ShareListResult;

    // Takes the hooks over; `services` are the real online calls unless a test replaces them.
    explicit ShareAssetPanel(Hooks hooks, ShareServices services = ShareServices());
    // cancelTasks, then waits for every task of the window (the upload, the consent, the
    // listings and folder counts, superseded ones too, and the sign-in check).
    ~ShareAssetPanel();
    ShareAssetPanel(const ShareAssetPanel&) = delete;
    ShareAssetPanel& operator=(const ShareAssetPanel&) = delete;

    // ---- Window ----

    // The window "Share asset" bound to `open` (680 x 640 on first use), while the flag
    // is set; nothing runs while it is collapsed or hidden, so finished tasks wait. While
    // it shows and a task runs it asks for frames, so the outcome shows without input.
    void draw(bool* open);
    // Under `heading` in `colour`: per issue a bullet with its message, then "File: %s"
    // (disabled) and "Fix: %s", each indented 24 px and only when not empty. Nothing for
    // an empty list. Inside a window.
    void drawIssueList(const std::vector<twk::UploadIssue>& issues, const char* heading, const ImVec4& colour);

    // ---- Tasks ----

    // Each task has a stop request of its own, which only its own start clears and
    // only its own Cancel (or the window's going) sets.

    // Captures the source and the request and starts packing and upload; clears
    // haveUploadResult and consentStatus. Nothing while an upload runs.
    void startUpload();
    // Starts the listing. A listing still running is abandoned (its result is dropped
    // when it ends); this never waits for it.
    void startList();
    // Starts the browser request for the upload permission. Nothing while one runs;
    // the window's "Allow uploads" buttons are disabled while an upload runs too.
    void startConsent();
    // The Cancel buttons: the running upload's or permission request's stop request.
    void cancelUpload();
    void cancelConsent();
    // Takes finished results: upload, then consent, then list. A good upload starts a
    // listing; a granted permission clears both "Allow uploads" boxes.
    void pollTasks();
    // The window goes (the program's quit): sets every task's stop request, which ends
    // the upload, the permission request and the listings' GET (not the access-token
    // request before it, which is never cut). Returns at once; no task starts after it.
    void cancelTasks();
    // The window's tasks, for the shell's busy probe and shutdown.
    TaskOwner& tasks() { return tasks_; }

    // ---- What the window decides ----

    // Whether a session is stored, as the last check found it. The check reads the session
    // file and the keyring, which may ask for its password, so it runs on a task: the first
    // frame starts it, later frames start it again at most once a second. False until the
    // first check has ended.
    bool signedIn() const { return signedIn_; }
    bool signInChecked() const { return signInChecked_; }
    // Takes an ended check and starts the next one when it is due; draw() calls it.
    void refreshSignedIn();

    // Source, title (3+ bytes) and description (10+ bytes) are filled in.
    bool ready() const;
    // True while one of the window's tasks (upload, consent, list, summary,
    // sign-in check, or an abandoned list or summary) runs or its result has
    // not been taken yet.
    bool tasksPending() const;
    // The fields of an upload as startUpload captures them.
    twk::UploadRequest capturedRequest() const;
    // Puts `path` into `source`, whole, and marks the summary dirty: what an edit or a
    // pick does.
    void setSource(std::string_view path);
    // The checklist of the source: shown only for an existing folder, whose summary is
    // counted on a task once after each edit or pick (not while the field is being
    // edited, nor when files change inside the folder).
    ShareChecklist checklist();

    // ---- State (the window's fields) ----

    std::string source;
    char title[128] = {};
    char description[2048] = {};
    std::int32_t categoryIndex = kDefaultCategoryIndex;
    std::int32_t licenceIndex = kDefaultLicenceIndex;
    bool summaryDirty = true;
    twk::ShareFolderSummary summary;
    bool uploadRunning = false;
    bool consentRunning = false;
    bool listRunning = false;
    std::string consentStatus;
    twk::UploadResult uploadResult;
    bool haveUploadResult = false;
    ListResult listResult;
    bool uploadConsentNeeded = false;

private:
    friend struct detail::ShareAssetPanelProbe;

    void drawUploadTab(bool signedIn);
    void drawUploadsTab(bool signedIn);
    void drawReport();
    void publishTestState(bool signedIn) const;
    void startSummary();
    void log(const std::string& line) const;

    Hooks hooks_;
    ShareServices services_;
    TaskOwner tasks_{"Share asset"};
    Task<twk::UploadResult> uploadTask_{tasks_};
    Task<twk::SignInResult> consentTask_{tasks_};
    // The listings and folder counts: the newest started is the live one (null when it
    // was taken); older ones were superseded and are dropped once they end.
    using Lists = TaskGroup<ListResult>;
    using Summaries = TaskGroup<twk::ShareFolderSummary>;
    Lists lists_{tasks_};
    Lists::Entry* liveList_ = nullptr;
    Summaries summaries_{tasks_};
    Summaries::Entry* liveSummary_ = nullptr;
    Task<bool> signedInTask_{tasks_};
    bool signedIn_ = false;
    bool signInChecked_ = false;
    std::chrono::steady_clock::time_point signedInStarted_{};
    bool sourceEditing_ = false;
    bool closing_ = false; // the window went: no task starts
    // Lets a file dialog that answers after the panel is gone drop its answer.
    std::shared_ptr<ShareAssetPanel*> self_;
};

} // namespace twkui
