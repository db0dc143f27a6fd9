// The Share asset window with the real online services against the local fake over
// TLS, drawn headless: a folder and a ready zip going up, the listing after it, the
// upload permission asked through the real xdg-open and the browser stand-in, and a
// permission request that the browser never answers, ended by the cancel flag.

#include "Editor/ShareAssetPanel.h"

#include "Application/Widgets/Dock.h"
#include "core/Sha256.h"
#include "online/AccountSession.h"
#include "online/AssetPackage.h"

#include "tests/Editor/ShareAssetFixture.h"
#include "tests/online/AccountHome.h"
#include "tests/online/FakeServices.h"
#include "tests/support/HeadlessBrowser.h"
#include "tests/support/ImGuiFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

namespace {

namespace fs = std::filesystem;
using twk::JsonValue;
using twk::test::ScopedEnv;
using twkui::ShareAssetPanel;

const std::string kStandIn = std::string(TWK_SOURCE_DIR) + "/tests/fakes/fake_browser.py";
const char* const kNotAllowed = "Uploading has not been allowed for this account yet.";
const char* const kConsentBox =
    "This account has not allowed uploads from the app yet. This opens your browser once to ask for that permission.";

class ShareAssetOnline : public twk::test::ImGuiFixture {
protected:
    void SetUp() override {
        ImGuiFixture::SetUp();
        // A fatal failure here skips the test body, so no panel is made and nothing is sent if the
        // fake did not start.
        ASSERT_TRUE(fake.running()) << fake.error();
        twkui::dock::detail::reset();
        // Both addresses are set before the panel exists, so that no task of the panel can start
        // with the usual ones.
        auth = std::make_unique<ScopedEnv>("TWK_AUTH_BASE", fake.base());
        api = std::make_unique<ScopedEnv>("TWK_API_BASE", fake.base());
        panel = makePanel();
        draw = [this] { panel->draw(&open); };
    }

    void TearDown() override {
        // The panel's tasks have to end while the fake, the folders and the environment they use
        // are still there.
        panel.reset();
        ImGuiFixture::TearDown();
    }

    std::unique_ptr<ShareAssetPanel> makePanel() {
        ShareAssetPanel::Hooks hooks;
        hooks.log = [this](const std::string& line) { logged.push_back(line); };
        // No services are passed, unlike in the tests with stubs, so the panel uses its default
        // ones.
        return std::make_unique<ShareAssetPanel>(std::move(hooks));
    }

    // A stored session as a finished sign-in granting `scope` leaves it.
    bool signIn(const char* scope) {
        // The grant yields two tokens, but only the refresh token is stored; the access token is
        // dropped here.
        std::string refresh, access;
        return fake.grant(scope, refresh, access) && twk::saveSession(refresh);
    }

    void fill(const fs::path& source) {
        panel->source = source;
        // The source is assigned directly instead of through setSource, so the flag has to be set
        // by hand; otherwise a count made for the former source could remain.
        panel->summaryDirty = true;
        std::strcpy(panel->title, "Barn");
        std::strcpy(panel->description, "A red barn, metres");
    }

    bool framesUntil(const std::function<bool()>& ready) {
        return twk::test::waitUntil([&] {
            frame(draw);
            return ready();
        });
    }

    // Presses "Check and upload" and draws until the report is in. The checklist is
    // counted first: its lines arriving would move the button under the pointer.
    void upload() {
        // The session check is waited for as well, since the button stays disabled until the panel
        // knows that someone is signed in.
        ASSERT_TRUE(framesUntil([&] { return panel->signedIn() && !panel->checklist().pending; }));
        frame(draw);
        clickItem("Share asset/Check and upload", draw);
        // One test uploads twice. Starting an upload clears the old report, so this wait ends on
        // the new result and not on the first one.
        ASSERT_TRUE(framesUntil([&] { return panel->haveUploadResult && !panel->uploadRunning; }));
    }

    bool hasText(std::string_view text) const {
        const std::vector<std::string> all = texts("Share asset");
        return std::find(all.begin(), all.end(), text) != all.end();
    }

    // The logged value of the part `name` of an upload.
    static std::string part(const JsonValue& request, std::string_view name) {
        if (const JsonValue* parts = request.find("parts"))
            for (const JsonValue& p : parts->items)
                if (p.getString("name") == name) return twk::test::base64Decode(p.getString("value"));
        // The marker keeps a missing part distinct from a part that was sent with an empty value.
        return "<no part>";
    }

    // Compares large parts by digest: the fake logs a sha256 for the part, and the first part with
    // the given name is used.
    static std::string partSha(const JsonValue& request, std::string_view name) {
        if (const JsonValue* parts = request.find("parts"))
            for (const JsonValue& p : parts->items)
                if (p.getString("name") == name) return p.getString("sha256");
        return "<no part>";
    }

    // The fake first: its certificate folder is made once per process, under the real TMPDIR.
    twk::test::FakeServices fake;
    twk::test::ShareHome home;
    twk::test::AccountHome account;
    // Held by pointer because their value, the fake's base address, is read in SetUp only after
    // the fake has been found running.
    std::unique_ptr<ScopedEnv> auth, api;
    bool open = true;
    std::vector<std::string> logged;
    std::unique_ptr<ShareAssetPanel> panel;
    Draw draw;
};

TEST_F(ShareAssetOnline, AFolderGoesUpPackedAndTheListingFollows) {
    ASSERT_TRUE(signIn("profile:read assets:write"));
    fill(home.a());
    upload();
    EXPECT_TRUE(panel->uploadResult.ok) << panel->uploadResult.message;
    // The accepted upload starts the listing by itself; the test waits for it before it counts the
    // requests.
    ASSERT_TRUE(framesUntil([&] { return !panel->listRunning; }));

    const auto posts = fake.requestsTo("/api/v1/assets");
    // The listing has been requested by now too, yet only one request is counted here, because its
    // path ends in /mine and is counted separately below.
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ("POST", posts[0].getString("method"));
    EXPECT_EQ((std::vector<std::string>{"barn.obj", "preview.png"}), twk::test::zipNames(part(posts[0], "file")));
    EXPECT_EQ("Barn", part(posts[0], "title"));
    EXPECT_EQ("A red barn, metres", part(posts[0], "description"));
    // The test never sets a category or a licence, so these two parts carry the defaults of a new
    // panel.
    EXPECT_EQ("other", part(posts[0], "category"));
    EXPECT_EQ("cc-by", part(posts[0], "license"));
    EXPECT_EQ(1u, fake.requestsTo("/api/v1/assets/mine").size());

    EXPECT_EQ(std::vector<std::string>{"Upload checked: the package was received"}, logged);
    ASSERT_EQ(1u, panel->listResult.uploads.size());
    EXPECT_EQ("Barn", panel->listResult.uploads[0].title);
    // The zip packed for the upload was temporary, and nothing of it may remain once the upload
    // has finished.
    EXPECT_EQ(std::vector<std::string>{}, home.packagesLeft());
}

TEST_F(ShareAssetOnline, AReadyZipArrivesByteForByteAndStays) {
    ASSERT_TRUE(signIn("profile:read assets:write"));
    const fs::path ready = home.root() / "ready.zip";
    std::vector<std::string> packed, skipped;
    std::string error;
    ASSERT_TRUE(twk::packFolderZip(home.a(), ready, packed, skipped, error)) << error;
    fill(ready);
    upload();
    EXPECT_TRUE(panel->uploadResult.ok) << panel->uploadResult.message;
    const auto posts = fake.requestsTo("/api/v1/assets");
    ASSERT_EQ(1u, posts.size());
    // Equal digests mean that the file went up unchanged; packing it again or altering it on the
    // way would give a different one.
    EXPECT_EQ(twk::sha256FileHex(ready.string()), partSha(posts[0], "file"));
    EXPECT_TRUE(fs::is_regular_file(ready));
}

TEST_F(ShareAssetOnline, WithoutThePermissionAllowUploadsLeadsToAnAcceptedUpload) {
    // The session lacks assets:write, so the account counts as signed in but the upload is refused
    // for want of the permission.
    ASSERT_TRUE(signIn("profile:read"));
    fill(home.a());
    upload();
    EXPECT_FALSE(panel->uploadResult.ok);
    EXPECT_EQ(kNotAllowed, panel->uploadResult.message);
    EXPECT_TRUE(panel->uploadConsentNeeded);
    // The refusal is taken during a frame, so one more frame makes sure that the box it calls for
    // is drawn.
    frame(draw);
    EXPECT_TRUE(hasText(kConsentBox));
    EXPECT_TRUE(hasText(kNotAllowed));

    {
        twk::test::HeadlessBrowser browser(kStandIn);
        settle(draw);
        clickItem("Share asset/Allow uploads", draw);
        ASSERT_TRUE(framesUntil([&] { return !panel->consentRunning; }));
    }
    EXPECT_EQ("Uploads are allowed for this account.", panel->consentStatus);
    EXPECT_FALSE(hasText(kConsentBox));

    // The permission box has gone and the widgets below it have moved, so the layout settles
    // before the next click.
    settle(draw);
    upload();
    EXPECT_TRUE(panel->uploadResult.ok) << panel->uploadResult.message;
    const auto posts = fake.requestsTo("/api/v1/assets");
    ASSERT_FALSE(posts.empty());
    // The refused attempt may have been logged as well, so only the last request has to carry the
    // "accepted" note.
    EXPECT_EQ("accepted", posts.back().getString("note"));
}

TEST_F(ShareAssetOnline, ABrowserThatNeverAnswersIsEndedByCancelAndByClosing) {
    ASSERT_TRUE(signIn("profile:read"));
    const fs::path browserLog = home.root() / "browser.jsonl";
    ScopedEnv mode("TWK_FAKE_BROWSER_MODE", "ignore");
    ScopedEnv logEnv("TWK_FAKE_BROWSER_LOG", browserLog.string());
    twk::test::HeadlessBrowser browser(kStandIn);
    const auto browserOpened = [&](std::size_t times) {
        const std::string text = fs::exists(browserLog) ? twk::test::readFile(browserLog) : std::string();
        // The log gets one line per opening, so newlines are counted; a file that does not exist
        // yet counts as zero. The count runs on over both requests, hence 1 first and 2 later.
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= times;
    };

    // "Cancel" beside the request's status ends the wait for the browser.
    panel->startConsent();
    // Cancelling only after the browser has opened makes sure that the request is ended during its
    // wait and not before it.
    ASSERT_TRUE(framesUntil([&] { return browserOpened(1); }));
    frame(draw);
    clickItem("Share asset/Cancel", draw);
    ASSERT_TRUE(framesUntil([&] { return !panel->consentRunning; }));
    EXPECT_EQ("Cancelled.", panel->consentStatus);

    // Closing the program: the destructor ends the wait for the browser (it would
    // otherwise last the sign-in's 300 s).
    panel->startConsent();
    ASSERT_TRUE(framesUntil([&] { return browserOpened(2); }));
    // The clock starts right before the destructor, so the measured time is that of closing alone.
    const auto start = std::chrono::steady_clock::now();
    panel.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, twk::test::hangCeiling());
}

} // namespace
