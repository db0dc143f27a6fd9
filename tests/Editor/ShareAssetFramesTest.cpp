// The Share asset window drawn headless with the real widgets and driven by injected
// mouse clicks: the upload button's state, the signed-out line, the source pickers,
// the server's report and the "My uploads" rows.

#include "Editor/ShareAssetPanel.h"
#include "Editor/ShareAssetPanelInternal.h"

#include "Application/Widgets/Dock.h"
#include "Application/Widgets/Redraw.h"
#include "online/WebLinks.h"

#include "tests/Editor/ShareAssetFixture.h"
#include "tests/support/ImGuiFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace {

namespace fs = std::filesystem;
using twkui::ShareAssetPanel;

// Draws the share window with real widgets over stubbed services, and checks what it shows and
// what a click in it causes. The fixture gives the panel services and hooks that write into the
// fixture's own counters, lists and flags, so a click runs from the injected mouse through the
// panel into state the test can read. Uploads and permission requests run as tasks, and the panel
// takes their outcome while it is being drawn, so a test has to keep drawing until a result
// appears. Panel fields set directly reach the widgets with the next frame, which is why a frame
// comes between a change and a look at the window.
constexpr const char* kWindow = "Share asset";

class ShareAssetFrames : public twk::test::ImGuiFixture {
protected:
    void SetUp() override {
        ImGuiFixture::SetUp();
        // The dock's state lives outside this fixture, so it is cleared before the first draw;
        // otherwise what one test leaves there could carry into the next.
        twkui::dock::detail::reset();
        twkui::ShareServices services;
        // The session check runs on a task while the test may change the answer, hence the atomic
        // load.
        services.isSignedIn = [this] { return signedIn.load(); };
        // Nothing here reaches the network: a test that starts a task sees it here.
        services.loadAuthConfig = [] { return twk::AuthConfig{}; };
        // uploadAnswer is a plain struct that is read on the task's thread, so a test changes it
        // only while no upload is running.
        services.uploadAsset = [this](const twk::AuthConfig&, const fs::path&, const twk::UploadRequest&, std::int64_t,
                                      const std::atomic<bool>* cancel) {
            // Counted before the hold, so a test that has waited for the count knows the upload is
            // inside the service and still held there.
            ++uploads;
            while (holdUpload && !*cancel) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Read after the loop: true if a cancel request ended the hold, false if the test
            // cleared holdUpload and nobody cancelled.
            uploadSawCancel = cancel->load();
            return uploadAnswer;
        };
        services.signInForUploads = [this](const twk::AuthConfig&, const std::atomic<bool>* cancel,
                                           const twk::SignInProgress&) {
            ++consents;
            while (holdConsent && !*cancel) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // This stub never grants the permission: ok is false however the loop ends, and only
            // the second value follows the cancel flag.
            return twk::SignInResult{false, cancel->load(), "cancelled"};
        };
        ShareAssetPanel::Hooks hooks;
        hooks.log = [this](const std::string& line) { logged.push_back(line); };
        hooks.openUrl = [this](const std::string& url) { opened.push_back(url); };
        hooks.openAccount = [this] { ++accountOpened; };
        hooks.pickSource = [this](bool folder, const std::string& current,
                                  std::function<void(const std::string&)> onChosen) {
            picks.push_back({folder, current});
            // The callback is kept instead of being called, so the test itself decides when the
            // picker answers and with which path.
            chosen = std::move(onChosen);
        };
        panel = std::make_unique<ShareAssetPanel>(std::move(hooks), services);
        draw = [this] { panel->draw(&open); };
        // The stored session is read on a task; its first answer comes within a few frames.
        ASSERT_TRUE(framesUntil([&] { return panel->signInChecked(); }));
    }

    void TearDown() override {
        // The panel goes first, while the flags its tasks read and the ImGui state still exist.
        // Its destructor requests the cancel that also ends a stub still held by holdUpload or
        // holdConsent.
        panel.reset();
        ImGuiFixture::TearDown();
    }

    // Compares whole text items, not parts of them, so an expected string must match a drawn one
    // from end to end.
    bool hasText(std::string_view text) const {
        const std::vector<std::string> all = texts(kWindow);
        return std::find(all.begin(), all.end(), text) != all.end();
    }

    // Gives null when no item with that label was drawn. A test asks again after drawing, since
    // the disabled state belongs to the frame that recorded it.
    const twkui::testaid::ItemRecord* item(std::string_view label) const {
        return twkui::testaid::findItem(items(), std::string(kWindow) + "/" + std::string(label));
    }

    // Frames until `ready` holds (a task's result, a counted folder).
    bool framesUntil(const std::function<bool()>& ready) {
        return twk::test::waitUntil([&] {
            // The frame comes before the question because drawing is what collects finished tasks;
            // asking without drawing would never see the result.
            frame(draw);
            return ready();
        });
    }

    twk::test::ShareHome home;
    std::atomic<bool> signedIn{true};
    bool open = true;
    std::atomic<int> uploads{0};
    std::atomic<bool> holdUpload{false}; // an upload runs until this is cleared (or cancelled)
    std::atomic<bool> uploadSawCancel{false};
    twk::UploadResult uploadAnswer;
    std::atomic<int> consents{0};
    std::atomic<bool> holdConsent{false}; // a permission request runs until this is cleared (or cancelled)
    int accountOpened = 0;
    std::vector<std::string> logged, opened;
    // The first value is true for the folder picker and false for the zip picker; the second is
    // the source the picker was given to start from.
    std::vector<std::pair<bool, std::string>> picks;
    std::function<void(const std::string&)> chosen;
    std::unique_ptr<ShareAssetPanel> panel;
    Draw draw;
};

TEST_F(ShareAssetFrames, CheckAndUploadIsEnabledFromAThreeByteTitle) {
    panel->source = home.a().string();
    // Exactly the ten characters the description needs, so that the title alone decides: two bytes
    // keep the button disabled, three enable it.
    std::strcpy(panel->description, "0123456789");
    std::strcpy(panel->title, "ab");
    frame(draw);
    ASSERT_NE(nullptr, item("Check and upload"));
    EXPECT_TRUE(item("Check and upload")->disabled);
    EXPECT_TRUE(hasText("needs a source, a title (3+) and a description (10+ characters)"));
    std::strcpy(panel->title, "abc");
    frame(draw);
    EXPECT_FALSE(item("Check and upload")->disabled);
    EXPECT_FALSE(hasText("needs a source, a title (3+) and a description (10+ characters)"));
    EXPECT_FALSE(hasText("Sign in to share assets."));
    // Counted first: the checklist's lines arriving would move the button under the pointer.
    ASSERT_TRUE(framesUntil([&] { return !panel->checklist().pending; }));
    // The count may finish after the last frame was drawn, so one more frame puts its lines in
    // place before the button's position is used for the click.
    frame(draw);
    clickItem("Share asset/Check and upload", draw);
    EXPECT_TRUE(framesUntil([&] { return panel->haveUploadResult; }));
    EXPECT_EQ(1, uploads.load());
}

// While a task runs the window asks for frames, so that its outcome shows without input.
TEST_F(ShareAssetFrames, ARunningUploadKeepsFramesComing) {
    // A zip: no folder count runs beside the upload, nor its spinner.
    panel->source = (home.root() / "ready.zip").string();
    std::strcpy(panel->title, "Barn");
    std::strcpy(panel->description, "A red barn with a door");
    holdUpload = true;
    panel->startUpload();
    // Waits without drawing until the upload is inside the service, where the hold keeps it
    // running during the measured frame.
    ASSERT_TRUE(twk::test::waitUntil([&] { return uploads.load() == 1; }));
    // Takes and drops what earlier frames asked for. The second call then tells about the one
    // frame between: 0.5 back would mean no request, a smaller value means the window asked for an
    // earlier frame.
    twkui::redraw::takeWaitLimit(0.5);
    frame(draw);
    EXPECT_LT(twkui::redraw::takeWaitLimit(0.5), 0.5);
    holdUpload = false;
    EXPECT_TRUE(framesUntil([&] { return panel->haveUploadResult; }));
}

// The upload and the permission request each have a stop request of their own: after an
// upload that asked for the permission, the next upload runs with "Allow uploads"
// disabled; the permission's Cancel leaves a running upload alone, and a permission
// started right after an upload's Cancel leaves that upload cancelled.
TEST_F(ShareAssetFrames, TheUploadAndThePermissionStopOnlyThemselves) {
    panel->source = (home.root() / "ready.zip").string();
    std::strcpy(panel->title, "Barn");
    std::strcpy(panel->description, "A red barn with a door");
    // A missing scope in the answer is what sets uploadConsentNeeded, and that flag brings up the
    // "Allow uploads" button.
    uploadAnswer.insufficientScope = true;
    panel->startUpload();
    ASSERT_TRUE(framesUntil([&] { return panel->haveUploadResult; }));
    ASSERT_TRUE(panel->uploadConsentNeeded);
    frame(draw);
    ASSERT_NE(nullptr, item("Allow uploads"));
    EXPECT_FALSE(item("Allow uploads")->disabled);

    holdUpload = true;
    uploadAnswer.insufficientScope = false;
    panel->startUpload();
    frame(draw);
    frame(draw);
    ASSERT_TRUE(panel->uploadRunning);
    ASSERT_NE(nullptr, item("Allow uploads"));
    EXPECT_TRUE(item("Allow uploads")->disabled) << "no permission request while an upload runs";

    holdConsent = true;
    // Called directly because the button is disabled while an upload runs; this is how the test
    // gets both tasks going at once.
    panel->startConsent();
    ASSERT_TRUE(twk::test::waitUntil([&] { return consents.load() == 1; }));
    frame(draw);
    // ImGui shows only the part before "##" but uses the whole label for the ID, so the two Cancel
    // buttons stay distinct while both are drawn.
    clickItem("Share asset/Cancel##consent", draw);
    ASSERT_TRUE(framesUntil([&] { return !panel->consentRunning; }));
    EXPECT_EQ("Cancelled.", panel->consentStatus);
    EXPECT_TRUE(panel->uploadRunning) << "the permission's Cancel ended the upload";
    // uploadRunning alone would not be enough: the flag could be set while the stub has not yet
    // noticed it.
    EXPECT_FALSE(twkui::detail::ShareAssetPanelProbe::uploadCancelled(*panel));

    frame(draw);
    clickItem("Share asset/Cancel", draw);
    // Started straight after the click, with no frame between, so the panel has not yet taken the
    // cancelled upload when the consent starts.
    panel->startConsent();
    EXPECT_TRUE(twkui::detail::ShareAssetPanelProbe::uploadCancelled(*panel)) << "the start undid the Cancel";
    ASSERT_TRUE(framesUntil([&] { return !panel->uploadRunning; }));
    // holdUpload is still set, so nothing but the cancel flag could have ended the stub's loop.
    EXPECT_TRUE(uploadSawCancel) << "the upload ended on its Cancel, not on its answer";
    EXPECT_TRUE(panel->consentRunning);
    EXPECT_TRUE(twk::test::waitUntil([&] { return consents.load() == 2; }));
}

TEST_F(ShareAssetFrames, SignedOutOffersTheAccountAndNoUpload) {
    signedIn = false;
    // Source, title and description are all complete, which leaves the missing session as the
    // reason for the disabled button.
    panel->source = home.a().string();
    std::strcpy(panel->title, "Barn");
    std::strcpy(panel->description, "0123456789");
    // The next check (at most a second later) finds the session gone.
    ASSERT_TRUE(framesUntil([&] { return hasText("Sign in to share assets."); }));
    EXPECT_TRUE(item("Check and upload")->disabled);
    clickItem("Share asset/Open Account", draw);
    EXPECT_EQ(1, accountOpened);
}

TEST_F(ShareAssetFrames, ThePickersPassTheSourceAndTheChoiceFillsIt) {
    panel->source = "/start/here";
    frame(draw);
    clickItem("Share asset/Folder...", draw);
    ASSERT_EQ(1u, picks.size());
    EXPECT_EQ((std::pair<bool, std::string>{true, "/start/here"}), picks[0]);
    chosen(home.a().string());
    // The choice reaches the source at once, without a frame between; only the count of the folder
    // needs further frames.
    EXPECT_EQ(home.a().string(), panel->source);
    EXPECT_TRUE(framesUntil([&] { return hasText("2 files, 0.0 MB: 1 model(s), 1 image(s)"); }));

    // The counted lines have just been added to the window, so the layout comes to rest before the
    // next button is clicked.
    settle(draw);
    const fs::path zip = home.root() / "asset.zip";
    twk::test::writeFile(zip, "PK");
    clickItem("Share asset/Zip...", draw);
    ASSERT_EQ(2u, picks.size());
    EXPECT_EQ((std::pair<bool, std::string>{false, home.a().string()}), picks[1]);
    chosen(zip.string());
    frame(draw);
    EXPECT_EQ(zip.string(), panel->source);
    // The summary line of a folder contains " files, ". With a zip as the source no such line may
    // remain from the folder chosen before.
    for (const std::string& t : texts(kWindow)) EXPECT_EQ(std::string::npos, t.find(" files, ")) << t;
}

// An empty file or fix leaves out the "File:" or "Fix:" line under the issue, so these arguments
// also choose how many lines are drawn.
twk::UploadIssue issue(const char* message, const char* file, const char* fix) {
    twk::UploadIssue i;
    i.message = message;
    i.file = file;
    i.fix = fix;
    return i;
}

TEST_F(ShareAssetFrames, TheReportFollowsVerdictStatusAndOutcome) {
    twk::UploadResult pending;
    pending.ok = true;
    pending.status = "pending_review";
    pending.verdict = "needs_review";
    pending.summary = "Looks fine";
    pending.errors = {issue("Bad name", "", "")};
    pending.warnings = {issue("Add a preview", "models/a.obj", "Render one")};
    // Copied from pending, so ok stays true and both issue lists stay filled; only status and
    // verdict differ, and they alone change the heading over the errors.
    twk::UploadResult blocked = pending;
    blocked.status = "blocked";
    blocked.verdict = "blocked";
    twk::UploadResult failed;
    failed.message = "the zip is empty";

    const struct {
        const char* what;
        twk::UploadResult result;
        std::vector<std::string> seen, unseen;
    } cases[] = {
        {"pending",
         pending,
         {"Waiting for review", "Looks fine", "Fix these, then upload again:", "Bad name",
          "Suggestions:", "Add a preview", "File: models/a.obj", "Fix: Render one",
          "All checks passed. It is now waiting for a reviewer."},
         {"Unsafe content (cannot be published):"}},
        {"blocked",
         blocked,
         {"Blocked", "Unsafe content (cannot be published):", "Bad name"},
         {"Fix these, then upload again:", "All checks passed. It is now waiting for a reviewer."}},
        {"failed", failed, {"the zip is empty"}, {"Suggestions:"}},
    };
    for (const auto& c : cases) {
        // The whole result is replaced in each pass, so no line of the previous case has a reason
        // to be drawn again.
        panel->uploadResult = c.result;
        panel->haveUploadResult = true;
        frame(draw);
        for (const std::string& t : c.seen) EXPECT_TRUE(hasText(t)) << c.what << ": " << t;
        for (const std::string& t : c.unseen) EXPECT_FALSE(hasText(t)) << c.what << ": " << t;
        // The website button follows ok and not the status: the blocked case still has it, the
        // failed one does not.
        EXPECT_EQ(c.result.ok, item("Open my assets on the website") != nullptr) << c.what;
    }

    // An issue without file and fix is its bullet line alone.
    panel->uploadResult = pending;
    frame(draw);
    // The texts come in drawing order. "Bad name" must be followed directly by "Suggestions:",
    // which shows that no empty "File:" or "Fix:" line was drawn between them.
    const std::vector<std::string> all = texts(kWindow);
    const auto bad = std::find(all.begin(), all.end(), "Bad name");
    ASSERT_NE(all.end(), bad);
    // Guards the dereference below for the case that the bullet is the last text in the window.
    ASSERT_NE(all.end(), bad + 1);
    EXPECT_EQ("Suggestions:", *(bad + 1));

    clickItem("Share asset/Open my assets on the website", draw);
    ASSERT_EQ(1u, opened.size());
    EXPECT_EQ(std::string(twkui::identitySiteBase()) + "/my-assets", opened[0]);
    EXPECT_TRUE(twk::isAllowedLink(opened[0])) << opened[0];
}

TEST_F(ShareAssetFrames, MyUploadsListsRowsWithTheirStateAndPage) {
    frame(draw);
    frame(draw); // a tab bar lays its tabs out on its second frame
    clickItem("Share asset/My uploads", draw);
    EXPECT_TRUE(hasText("Nothing here yet. Press Refresh after signing in."));
    twk::UploadResult row;
    row.assetId = 7;
    row.status = "archived";
    row.title = "Old shed";
    row.summary = "two models";
    row.reviewNotes = "scale is off";
    row.page = "https://www.tarnwick.invalid/assets/7";
    // The rows are put in directly, so the test needs neither a listing task nor a server.
    panel->listResult.uploads = {row};
    frame(draw);
    // "archived" has no label of its own and appears as the raw status in brackets, and the review
    // notes get the "Reviewer: " prefix.
    for (const char* t : {"[archived]", "Old shed", "two models", "Reviewer: scale is off"})
        EXPECT_TRUE(hasText(t)) << t;
    EXPECT_FALSE(hasText("Nothing here yet. Press Refresh after signing in."));
    clickItem("Share asset/Open page", draw);
    EXPECT_EQ(std::vector<std::string>{row.page}, opened);
}

} // namespace
