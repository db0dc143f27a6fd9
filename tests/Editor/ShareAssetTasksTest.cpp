// The Share asset window's three tasks through the ShareServices seam: what pollTasks
// takes and in which order, a listing that replaces a blocked one without waiting for
// it, the destructor's cancel, and the packing of a folder with the real packer into a
// private temporary folder that is gone afterwards.

#include "Editor/ShareAssetPanel.h"
#include "Editor/ShareAssetPanelInternal.h"

#include "core/Sha256.h"
#include "online/AssetPackage.h"

#include "tests/Editor/EndSignalChild.h"
#include "tests/Editor/ShareAssetFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Probe = twkui::detail::ShareAssetPanelProbe;
using twk::test::waitUntil;
using twkui::ShareAssetPanel;
using twkui::ShareServices;

// Seams that answer at once with what the test put in (a listing only once holdList is
// clear), and count their calls.
struct Seams {
    // These three answers are filled in before a task starts, because the services read them on
    // the task's thread without a lock. Only the atomics below change while a task runs.
    twk::UploadResult upload;
    twk::SignInResult consent;
    twkui::ShareListResult list;
    std::atomic<int> uploads{0}, consents{0}, lists{0};
    std::atomic<bool> holdList{false};

    // The returned functions point back to this object, so it has to outlive the panel that uses
    // them; the tests therefore declare it before the panel.
    ShareServices services() {
        ShareServices s;
        s.loadAuthConfig = [] { return twk::AuthConfig{}; };
        s.isSignedIn = [] { return true; };
        s.uploadAsset = [this](const twk::AuthConfig&, const fs::path&, const twk::UploadRequest&, std::int64_t,
                               const std::atomic<bool>*) {
            ++uploads;
            return upload;
        };
        s.signInForUploads = [this](const twk::AuthConfig&, const std::atomic<bool>*, const twk::SignInProgress&) {
            ++consents;
            return consent;
        };
        // A listing hands back its rows as the return value and its error and missing permission
        // through references, so the one prepared result is split up here.
        s.listMyAssets = [this](const twk::AuthConfig&, std::string& error, bool& consentNeeded,
                                const std::atomic<bool>*) {
            ++lists;
            while (holdList) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            error = list.error;
            consentNeeded = list.consentNeeded;
            return list.uploads;
        };
        return s;
    }
};

// The hook keeps a reference to the caller's list, which must therefore live longer than the
// panel.
ShareAssetPanel::Hooks logInto(std::vector<std::string>& lines) {
    ShareAssetPanel::Hooks hooks;
    hooks.log = [&lines](const std::string& line) { lines.push_back(line); };
    return hooks;
}

// The title alone is enough to tell in a test which listing a row came from.
twk::UploadResult row(const char* title) {
    twk::UploadResult r;
    r.title = title;
    return r;
}

TEST(ShareAssetTasks, AnUploadIsLoggedAndOnlyAGoodOneStartsAListing) {
    const struct {
        bool ok, insufficientScope;
        const char* summary;
        const char* message;
        const char* logged;
        int listings;
    } cases[] = {
        {true, false, "the package was received", "", "Upload checked: the package was received", 1},
        {false, false, "", "the zip is empty", "Upload failed: the zip is empty", 0},
        {false, true, "", "Uploading has not been allowed for this account yet.",
         "Upload failed: Uploading has not been allowed for this account yet.", 0},
    };
    for (const auto& c : cases) {
        // Fresh counters for each case, so the call counts at the end belong to this case alone.
        Seams seams;
        seams.upload.ok = c.ok;
        seams.upload.insufficientScope = c.insufficientScope;
        seams.upload.summary = c.summary;
        seams.upload.message = c.message;
        seams.list.uploads = {row("Barn")};
        // The listing the upload starts must not end (and be taken by the same poll) before
        // the test has seen it running.
        seams.holdList = true;
        std::vector<std::string> log;
        ShareAssetPanel panel(logInto(log), seams.services());
        // The path is no folder, so nothing is packed, and the stub never opens it.
        panel.source = "/nowhere/ready.zip";
        panel.startUpload();
        EXPECT_TRUE(panel.uploadRunning);
        // The probe only looks at whether the task has ended and does not take its result, so the
        // single poll that follows does all the work being tested.
        ASSERT_TRUE(waitUntil([&] { return Probe::uploadEnded(panel); }));
        // This one poll takes the result, writes the log line, sets or leaves the permission flag
        // and, after a good upload, starts the listing.
        panel.pollTasks();
        EXPECT_FALSE(panel.uploadRunning);
        EXPECT_TRUE(panel.haveUploadResult);
        EXPECT_EQ(std::vector<std::string>{c.logged}, log);
        EXPECT_EQ(c.insufficientScope, panel.uploadConsentNeeded) << c.logged;
        EXPECT_EQ(c.listings == 1, panel.listRunning) << c.logged;
        // The stub's loop watches this flag and not the cancel request, so it has to be cleared
        // before the listing can end.
        seams.holdList = false;
        if (c.listings == 1) {
            ASSERT_TRUE(waitUntil([&] { return Probe::listEnded(panel); }));
            panel.pollTasks();
            ASSERT_EQ(1u, panel.listResult.uploads.size());
            EXPECT_EQ("Barn", panel.listResult.uploads[0].title);
        }
        // The listing calls are counted after any listing has ended, so a second start by the
        // polls above would show up here.
        EXPECT_EQ(c.listings, seams.lists.load()) << c.logged;
        EXPECT_EQ(1, seams.uploads.load());
    }
}

TEST(ShareAssetTasks, ConsentOutcomesAreShownOnceAndNeverRetried) {
    const struct {
        bool ok, cancelled;
        const char* message;
        const char* status;
    } cases[] = {
        {true, false, "", "Uploads are allowed for this account."},
        {false, true, "cancelled", "Cancelled."},
        {false, false, "timed out waiting for the browser",
         "Could not allow uploads: timed out waiting for the browser"},
    };
    for (const auto& c : cases) {
        Seams seams;
        seams.consent = {c.ok, c.cancelled, c.message};
        ShareAssetPanel panel(ShareAssetPanel::Hooks{}, seams.services());
        // Both places that remember a missing permission are set beforehand, so that it can be
        // seen whether the outcome clears them.
        panel.uploadConsentNeeded = true;
        panel.listResult.consentNeeded = true;
        panel.startConsent();
        // The status text is set by the start itself, before the task has answered or been polled.
        EXPECT_EQ("Finish in your browser: allow Tarnwick to upload assets for you...", panel.consentStatus);
        ASSERT_TRUE(waitUntil([&] { return Probe::consentEnded(panel); }));
        panel.pollTasks();
        // The second poll finds no consent left to take: the status must stay as it is and no
        // further request may start.
        panel.pollTasks();
        EXPECT_FALSE(panel.consentRunning);
        EXPECT_EQ(c.status, panel.consentStatus);
        // Only a granted permission clears the two flags; after a cancel or a timeout they stay
        // set, so the user can still be asked.
        EXPECT_EQ(!c.ok, panel.uploadConsentNeeded) << c.status;
        EXPECT_EQ(!c.ok, panel.listResult.consentNeeded) << c.status;
        EXPECT_EQ(1, seams.consents.load());
    }
}

TEST(ShareAssetTasks, FinishedTogetherTheyAreTakenUploadThenConsentThenList) {
    Seams seams;
    seams.upload.insufficientScope = true; // sets uploadConsentNeeded; the consent then clears it
    seams.upload.message = "Uploading has not been allowed for this account yet.";
    seams.consent.ok = true; // clears listResult.consentNeeded; the listing then sets it
    seams.list.consentNeeded = true;
    seams.list.error = "Uploading has not been allowed for this account yet.";
    ShareAssetPanel panel(ShareAssetPanel::Hooks{}, seams.services());
    panel.source = "/nowhere/ready.zip";
    // The start methods do not enforce the button's rule against parallel tasks, which lets the
    // test have all three finished before one poll.
    panel.startUpload();
    panel.startConsent();
    panel.startList();
    ASSERT_TRUE(
        waitUntil([&] { return Probe::uploadEnded(panel) && Probe::consentEnded(panel) && Probe::listEnded(panel); }));
    // One poll takes all three results, and the flags show the order. The upload sets
    // uploadConsentNeeded and the consent clears it, so it ends false; the consent clears
    // listResult.consentNeeded and the listing sets it, so it ends true. Swapping either pair
    // would leave the opposite value.
    panel.pollTasks();
    EXPECT_FALSE(panel.uploadRunning || panel.consentRunning || panel.listRunning);
    EXPECT_FALSE(panel.uploadConsentNeeded);
    EXPECT_TRUE(panel.listResult.consentNeeded);
    EXPECT_EQ("Uploads are allowed for this account.", panel.consentStatus);
}

TEST(ShareAssetTasks, AStartClearsOnlyItsOwnStopRequestAndTheOldReport) {
    Seams seams;
    ShareAssetPanel panel(ShareAssetPanel::Hooks{}, seams.services());
    panel.startConsent();
    // The stub ignores the flag and returns by itself, so the stop request is still set after the
    // task has ended, which the checks below rely on.
    panel.cancelConsent();
    ASSERT_TRUE(waitUntil([&] { return Probe::consentEnded(panel); }));
    panel.pollTasks();
    // Makes sure that there is a status to clear; otherwise the check for an empty one after the
    // upload's start would prove nothing.
    ASSERT_FALSE(panel.consentStatus.empty());
    panel.startList();
    EXPECT_TRUE(Probe::consentCancelled(panel)) << "a listing's start cleared the consent's stop request";
    // Set by hand as the report of an earlier upload, which the next start has to remove.
    panel.haveUploadResult = true;
    panel.source = "/nowhere/ready.zip";
    panel.startUpload();
    EXPECT_FALSE(Probe::uploadCancelled(panel));
    EXPECT_TRUE(Probe::consentCancelled(panel)) << "the upload's start cleared the consent's stop request";
    EXPECT_FALSE(panel.haveUploadResult);
    EXPECT_EQ("", panel.consentStatus);
    // Now the other way round: the upload's stop request is set and the consent starts, which must
    // clear its own flag and leave this one.
    panel.cancelUpload();
    panel.startConsent();
    EXPECT_FALSE(Probe::consentCancelled(panel));
    EXPECT_TRUE(Probe::uploadCancelled(panel)) << "the consent's start cleared the upload's stop request";
}

TEST(ShareAssetTasks, AListingStartedWhileOneBlocksDoesNotWaitAndOnlyTheNewerIsShown) {
    // The stub captures these locals by reference, and the panel lives in an inner block, so its
    // tasks have to end before the locals go.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> calls{0};
    std::atomic<bool> firstEntered{false}, firstReturned{false};
    ShareServices services;
    services.loadAuthConfig = [] { return twk::AuthConfig{}; };
    services.listMyAssets = [&](const twk::AuthConfig&, std::string&, bool&, const std::atomic<bool>*) {
        // The atomic count gives each call its own number, so the first listing blocks and returns
        // "older" while the second returns "newer" at once.
        if (++calls == 1) {
            firstEntered = true;
            std::unique_lock lock(m);
            // The wait has an upper limit, so a test that never gets to the release cannot block
            // for good. The predicate also covers a release that came before the wait began.
            cv.wait_for(lock, twk::test::hangCeiling(), [&] { return release; });
            firstReturned = true;
            return std::vector<twk::UploadResult>{row("older")};
        }
        return std::vector<twk::UploadResult>{row("newer")};
    };
    const auto releaseFirst = [&] {
        {
            std::lock_guard lock(m);
            // Changed under the same mutex as the waiting side uses, so the wake-up cannot fall
            // between its check of the flag and its going to sleep.
            release = true;
        }
        cv.notify_all();
    };
    {
        ShareAssetPanel panel(ShareAssetPanel::Hooks{}, services);
        panel.startList();
        // The second start must not come before the first listing has entered the stub, or the two
        // could swap their numbers.
        ASSERT_TRUE(waitUntil([&] { return firstEntered.load(); }));
        panel.startList();
        // firstReturned is set just before the blocked call returns, so false here proves that
        // startList came back while that call was still waiting.
        EXPECT_FALSE(firstReturned) << "startList waited for the listing it replaced";
        // The probe refers to the current listing, the newer one; the blocked one has been set
        // aside and does not hold this up.
        ASSERT_TRUE(waitUntil([&] { return Probe::listEnded(panel); }));
        panel.pollTasks();
        EXPECT_FALSE(panel.listRunning);
        ASSERT_EQ(1u, panel.listResult.uploads.size());
        EXPECT_EQ("newer", panel.listResult.uploads[0].title);

        releaseFirst();
        // A replaced listing stays counted among the abandoned ones until it has ended and been
        // dropped, so polling goes on until the count is 0. By then "older" has had its chance to
        // appear.
        ASSERT_TRUE(waitUntil([&] {
            panel.pollTasks();
            return Probe::abandonedListings(panel) == 0;
        }));
        // The same check as before the release: the late result must not have replaced the newer
        // rows.
        ASSERT_EQ(1u, panel.listResult.uploads.size());
        EXPECT_EQ("newer", panel.listResult.uploads[0].title);
    }
    releaseFirst();
}

TEST(ShareAssetTasks, TheDestructorCancelsBeforeItWaits) {
    std::atomic<bool> uploadEntered{false}, consentEntered{false}, uploadSaw{false}, consentSaw{false};
    std::atomic<bool> listEntered{false}, listSaw{false};
    ShareServices services;
    services.loadAuthConfig = [] { return twk::AuthConfig{}; };
    services.uploadAsset = [&](const twk::AuthConfig&, const fs::path&, const twk::UploadRequest&, std::int64_t,
                               const std::atomic<bool>* cancel) {
        uploadEntered = true;
        // The stub waits for its cancel flag and stores whether it came; waitUntil gives false
        // when its time runs out, so a missing cancel ends as a failed check and not as a hang.
        uploadSaw = waitUntil([&] { return cancel->load(); });
        twk::UploadResult r;
        r.message = "cancelled";
        return r;
    };
    services.signInForUploads = [&](const twk::AuthConfig&, const std::atomic<bool>* cancel,
                                    const twk::SignInProgress&) {
        consentEntered = true;
        consentSaw = waitUntil([&] { return cancel->load(); });
        return twk::SignInResult{false, true, "cancelled"};
    };
    // The listing's GET has a flag of its own, which only the window's going sets.
    services.listMyAssets = [&](const twk::AuthConfig&, std::string&, bool&, const std::atomic<bool>* cancel) {
        listEntered = true;
        listSaw = waitUntil([&] { return cancel->load(); });
        return std::vector<twk::UploadResult>();
    };
    // Held by pointer so that the destructor runs at a chosen line, with the flags still there to
    // be read afterwards.
    auto panel = std::make_unique<ShareAssetPanel>(ShareAssetPanel::Hooks{}, services);
    panel->source = "/nowhere/ready.zip";
    panel->startUpload();
    panel->startConsent();
    panel->startList();
    // All three tasks have to be inside their service first, since a task that had not got that
    // far would have recorded nothing.
    ASSERT_TRUE(waitUntil([&] { return uploadEntered && consentEntered && listEntered; }));
    // The destructor sets the cancel flags and then waits for the tasks, so the three answers are
    // complete when it returns. Waiting first would leave each stub without its cancel.
    panel.reset();
    EXPECT_TRUE(uploadSaw);
    EXPECT_TRUE(consentSaw);
    EXPECT_TRUE(listSaw);
}

// ---- Packing ----

struct Recorded {
    std::atomic<int> packs{0}, uploads{0};
    // Noted from inside the upload, because the private folder and its zip no longer exist once
    // packAndUpload has returned.
    fs::path zip;
    // Stays 0 if the folder cannot be examined, which then fails the check for 0700.
    unsigned folderMode = 0;
    bool zipExisted = false;
    std::vector<std::string> names;
    bool uploadOk = true;

    ShareServices services() {
        ShareServices s;
        s.loadAuthConfig = [] { return twk::AuthConfig{}; };
        s.packFolderZip = [this](const fs::path& folder, const fs::path& zipPath, std::vector<std::string>& packed,
                                 std::vector<std::string>& skipped, std::string& error) {
            ++packs;
            // The real packer does the work; the wrapper only counts the call.
            return twk::packFolderZip(folder, zipPath, packed, skipped, error);
        };
        s.uploadAsset = [this](const twk::AuthConfig&, const fs::path& zipPath, const twk::UploadRequest&,
                               std::int64_t replaceId, const std::atomic<bool>*) {
            ++uploads;
            zip = zipPath;
            struct stat st {};
            // lstat looks at the entry itself and does not follow a link. The mask keeps the
            // setuid, setgid and sticky bits along with the permissions, so an expected 0700 also
            // rules those out.
            if (::lstat(zipPath.parent_path().c_str(), &st) == 0) folderMode = st.st_mode & 07777;
            zipExisted = fs::is_regular_file(zipPath);
            names = twk::test::zipNames(twk::test::readFile(zipPath));
            twk::UploadResult r;
            // A new upload has to carry a replaceId of 0; another value would turn up as a failed
            // result.
            r.ok = uploadOk && replaceId == 0;
            r.message = uploadOk ? "" : "could not reach the server: no response";
            return r;
        };
        return s;
    }
};

TEST(ShareAssetPacking, AFolderGoesThroughAPrivateFolderThatIsGoneAfterwards) {
    // Runs once with an accepted and once with a failed upload, since the temporary folder has to
    // go in both cases.
    for (const bool uploadOk : {true, false}) {
        twk::test::ShareHome home;
        Recorded seams;
        seams.uploadOk = uploadOk;
        // Called directly on the test's thread without a panel, so what the stub recorded can be
        // read as soon as the call returns.
        const twk::UploadResult r = twkui::packAndUpload(seams.services(), home.a().string(),
                                                         {"Barn", "A red barn", "other", "cc-by"}, nullptr);
        EXPECT_EQ(uploadOk, r.ok) << r.message;
        ASSERT_EQ(1, seams.uploads.load());
        EXPECT_EQ(1, seams.packs.load());
        const std::string folder = seams.zip.parent_path().filename().string();
        const std::string name = seams.zip.filename().string();
        // The zip lies two levels below the temporary directory: first the private folder, then
        // the file in it.
        EXPECT_EQ(home.tmp(), seams.zip.parent_path().parent_path());
        // The prefix has 10 characters, so a length of 16 leaves 6 for the part that varies.
        EXPECT_TRUE(folder.starts_with("twk_share_") && folder.size() == 16) << folder;
        ASSERT_TRUE(name.starts_with("twk_share_") && name.ends_with(".zip")) << name;
        // Cuts off the 10 characters of the prefix and the 4 of ".zip". For example,
        // "twk_share_123.zip" has 17 characters, and 17 - 14 = 3 leaves "123".
        const std::string digits = name.substr(10, name.size() - 14);
        // The order matters: stoull would throw on text that is no number, so length and digits
        // are checked first. The upper limit is 4294967295, the largest 32-bit value, which has 10
        // digits.
        EXPECT_TRUE(!digits.empty() && digits.size() <= 10 &&
                    digits.find_first_not_of("0123456789") == std::string::npos && std::stoull(digits) <= 0xFFFFFFFFull)
            << name;
        EXPECT_EQ(0700u, seams.folderMode);
        EXPECT_TRUE(seams.zipExisted);
        EXPECT_EQ((std::vector<std::string>{"barn.obj", "preview.png"}), seams.names);
        EXPECT_EQ(std::vector<std::string>{}, home.packagesLeft()) << "after upload ok=" << uploadOk;
    }
}

TEST(ShareAssetPacking, AReadyZipIsSentAsItIsAndKept) {
    twk::test::ShareHome home;
    const fs::path ready = home.root() / "ready.zip";
    std::vector<std::string> packed, skipped;
    std::string error;
    ASSERT_TRUE(twk::packFolderZip(home.a(), ready, packed, skipped, error)) << error;
    // Taken before the upload, so that the comparison at the end shows that the user's own file
    // was neither changed nor removed.
    const std::string digest = twk::sha256FileHex(ready.string());
    Recorded seams;
    EXPECT_TRUE(twkui::packAndUpload(seams.services(), ready.string(), {}, nullptr).ok);
    // The service got the original path itself, not that of a copy in a temporary folder.
    EXPECT_EQ(ready, seams.zip);
    EXPECT_EQ(0, seams.packs.load());
    EXPECT_EQ(digest, twk::sha256FileHex(ready.string()));
}

TEST(ShareAssetPacking, APickedSourceLongerThan512BytesIsSentWhole) {
    twk::test::ShareHome home;
    fs::path folder = home.root();
    // Three nested folders with names of 200 letters each: long enough together to pass 600 bytes,
    // while each single name stays below the usual limit of 255.
    for (int i = 0; i < 3; ++i) folder /= std::string(200, static_cast<char>('a' + i));
    const fs::path ready = folder / "ready.zip";
    ASSERT_GT(ready.string().size(), 600u);
    std::vector<std::string> packed, skipped;
    std::string error;
    fs::create_directories(folder);
    ASSERT_TRUE(twk::packFolderZip(home.a(), ready, packed, skipped, error)) << error;
    Recorded seams;
    ShareAssetPanel panel(ShareAssetPanel::Hooks{}, seams.services());
    panel.setSource(ready.string()); // what a pick does
    std::strcpy(panel.title, "Barn");
    std::strcpy(panel.description, "A red barn, metres");
    panel.startUpload();
    ASSERT_TRUE(waitUntil([&] { return Probe::uploadEnded(panel); }));
    panel.pollTasks();
    // Compares the whole path, so a source cut off at any length on its way through the panel
    // would fail here.
    EXPECT_EQ(ready, seams.zip);
    EXPECT_EQ((std::vector<std::string>{"barn.obj", "preview.png"}), seams.names);
}

TEST(ShareAssetPacking, FailuresBeforeTheUploadSendNothing) {
    twk::test::ShareHome home;
    // One file has a hidden name and the other lies in a hidden folder, so the packer is left with
    // nothing to pack although both have usable types.
    const fs::path hidden = home.root() / "hidden";
    twk::test::writeFile(hidden / ".barn.obj", twk::test::kBarnObj);
    twk::test::writeFile(hidden / ".git" / "preview.png", twk::test::previewPng());
    const fs::path notAFolder = home.root() / "tmpfile";
    twk::test::writeFile(notAFolder, "x");

    const struct {
        const char* what;
        std::string tmpdir;
        // With prefix set, only the beginning is compared, because the reason that follows the
        // colon is not fixed here.
        std::string message; // whole, or the start with `prefix`
        bool prefix;
        // 1 where the packer runs and finds nothing, 0 where the temporary folder already fails
        // and packing is never reached.
        int packs;
    } cases[] = {
        {"hidden files only", home.tmp().string(), "no model, image or document files found in that folder", false, 1},
        {"TMPDIR is a file", notAFolder.string(), "cannot create a temporary folder in " + notAFolder.string() + ": ",
         true, 0},
    };
    for (const auto& c : cases) {
        // Replaces TMPDIR for one pass of the loop and puts it back at the end of that pass.
        twk::test::ScopedEnv tmpdir("TMPDIR", c.tmpdir);
        Recorded seams;
        // The expected number of packs also picks the source: 1 takes the folder with hidden
        // files, 0 takes the good folder, so that TMPDIR is the one thing that can fail.
        const twk::UploadResult r = twkui::packAndUpload(seams.services(), (c.packs ? hidden : home.a()).string(),
                                                         {"Barn", "A red barn", "other", "cc-by"}, nullptr);
        EXPECT_FALSE(r.ok) << c.what;
        if (c.prefix)
            EXPECT_TRUE(r.message.starts_with(c.message)) << c.what << ": " << r.message;
        else
            EXPECT_EQ(c.message, r.message) << c.what;
        EXPECT_EQ(c.packs, seams.packs.load()) << c.what;
        EXPECT_EQ(0, seams.uploads.load()) << c.what;
        EXPECT_EQ(std::vector<std::string>{}, home.packagesLeft()) << c.what;
    }
}

// A signal that ends the program during the upload (a closed terminal, say) still
// removes the private folder with its copy of the user's files.
TEST(ShareAssetPacking, ASignalDuringTheUploadLeavesNoPackage) {
    twk::test::ShareHome home;
    // A file serves as the sign because the upload runs in another process, the one the signal
    // ends, and its variables cannot be seen from here.
    const fs::path sending = home.root() / "sending";
    Recorded seams;
    ShareServices services = seams.services();
    services.uploadAsset = [&](const twk::AuthConfig&, const fs::path&, const twk::UploadRequest&, std::int64_t,
                               const std::atomic<bool>*) -> twk::UploadResult {
        twk::test::writeFile(sending, "1");
        // pause returns after a signal that was handled, so the loop keeps the upload from ever
        // finishing by itself; the package can then go only by way of the signal.
        for (;;) ::pause(); // until the signal ends the program
    };
    // Takes the signal, the work to interrupt and the condition for sending it. The signal waits
    // for the marker file, by which time the package has been made and the upload has begun.
    EXPECT_TRUE(twk::test::endedBySignalDuring(
        SIGHUP,
        [&] {
            twkui::packAndUpload(services, home.a().string(), {"Barn", "A red barn", "other", "cc-by"}, nullptr);
        },
        [&] { return fs::exists(sending); }));
    EXPECT_EQ(std::vector<std::string>{}, home.packagesLeft());
}

} // namespace
