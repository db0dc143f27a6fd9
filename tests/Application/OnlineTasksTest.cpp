// The update check and the browser sign-in as the desktop runs them, with the
// check, the sign-in, the toasts, the log and the settings writes replaced by
// recorders: the notification rules across repeated checks, one task at a
// time, the outcomes of a sign-in, Cancel, and the header texts.

#include "Application/OnlineTasks.h"
#include "Application/OnlineWindows.h"
#include "Application/Panels.h"
#include "Application/ProjectDocument.h"
#include "Application/Widgets/Dock.h"

#include "tests/support/ImGuiFixture.h"
#include "tests/support/Latch.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace twk::app {
namespace {

using twk::test::Latch;
using twk::test::waitUntil;

// Compares exactly, without a tolerance, so the expected colours must be written with the same
// float values as the code that sets them.
bool sameColour(const ImVec4& a, const ImVec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

// Replaces the outside effects with recorders held by the fixture. A test starts a task, which
// runs on another thread, and then polls until the result has been taken on its own thread.
// UpdateTask and SignInTask are aliases of this class, so both groups share the same setup.
class OnlineTasksTest : public twk::test::ImGuiFixture {
protected:
    void SetUp() override {
        ImGuiFixture::SetUp();
        // The old state is cleared before the recorders are installed below, and the default
        // settings make sure no announced version is left over from another test.
        detail::resetOnline();
        twkui::dock::detail::reset();
        detail::resetPanels();
        appSettings() = twk::AppSettings{};
        OnlineHooks& h = onlineHooks();
        // These recorders write to plain vectors without a lock, so they rely on being called on
        // the test's own thread. The check is different and guards its arguments.
        h.log = [this](const std::string& line) { log.push_back(line); };
        h.toast = [this](Toast t) { toasts.push_back(std::move(t)); };
        // Keeps just the remembered version, which is the one setting these tests compare, and
        // reports success.
        h.saveAppSettings = [this](const twk::AppSettings& s) {
            saved.push_back(s.notifiedUpdate);
            return true;
        };
        h.saveUpdatePrefs = [this](const twk::UpdatePrefs&) {
            ++prefsSaves;
            return true;
        };
        h.open = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        // Runs on the task's thread. The count goes up before the lock is taken, so it can be read
        // at any time. The lock is held while waiting at the gate, however, so a test may read
        // args only once the gate is open, or it would block. The arguments are joined as
        // version|channel|url.
        h.checkForUpdate = [this](const std::string& version, bool beta, const std::string& url,
                                  const std::atomic<bool>*) {
            ++checks;
            std::lock_guard<std::mutex> lock(argsMutex);
            args.push_back(version + "|" + (beta ? "beta" : "stable") + "|" + url);
            if (gate) gate->wait();
            return next;
        };
    }
    // A check that still waits at the gate could not end, so the gate is opened before the online
    // state is reset. The recorders point into this object, which is a further reason to let the
    // task finish.
    void TearDown() override {
        if (gate) gate->open();
        detail::resetOnline();
        ImGuiFixture::TearDown();
    }

    // Starts a check that answers `status` and takes its result.
    void check(const twk::UpdateStatus& status) {
        next = status;
        startUpdateCheck(*app);
        // The poll belongs inside the wait, since it is what moves the finished result into the
        // app. A failed assertion leaves just this helper, and the calling test goes on.
        ASSERT_TRUE(waitUntil([this] {
            pollUpdateTask(*app);
            return !updateCheckRunning();
        }));
    }

    // An empty version means that no release is offered, and the headline then carries a neutral
    // text.
    static twk::UpdateStatus offer(twk::UpdateLevel level, std::string version, bool beta = false) {
        twk::UpdateStatus s;
        s.level = level;
        s.isBeta = beta;
        s.headline = version.empty() ? "Something" : "Update " + version + " is available";
        s.offered.present = !version.empty();
        // Moves the string away, so it has to come after the headline and the presence flag, which
        // both still read it.
        s.offered.version = std::move(version);
        return s;
    }

    std::unique_ptr<AppState> app = std::make_unique<AppState>();
    std::vector<std::string> log, saved, opened, args;
    std::vector<Toast> toasts;
    std::mutex argsMutex;
    std::atomic<int> checks{0};
    int prefsSaves = 0;
    // The answer of the next check. It must not change while a check is running.
    twk::UpdateStatus next;
    // Null lets a check return at once; a latch holds it until the test opens it.
    std::unique_ptr<Latch> gate;
};

// ---- UpdateTask ----

using UpdateTask = OnlineTasksTest;

// The same offer is checked twice. The first run must announce and remember the version, the
// second must do no more than log.
TEST_F(UpdateTask, OptionalUpdateIsAnnouncedOncePerOfferedVersion) {
    const twk::UpdateStatus status = offer(twk::UpdateLevel::available, "0.5.0");
    check(status);
    EXPECT_TRUE(app->updateChecked);
    EXPECT_EQ(app->lastUpdateStatus.headline, "Update 0.5.0 is available");
    ASSERT_EQ(toasts.size(), 1u);
    // A reference into the vector, so it is used up before the second check, whose toast could
    // move the elements.
    const Toast& t = toasts[0];
    EXPECT_EQ(t.title, "An update is available");
    EXPECT_EQ(t.message, "Update 0.5.0 is available");
    EXPECT_TRUE(sameColour(t.colour, ImVec4(1.0f, 0.784f, 0.239f, 1.0f)));
    EXPECT_EQ(t.duration, 15.0);
    EXPECT_FALSE(t.sticky);
    EXPECT_EQ(t.actionLabel, "View update");
    ASSERT_TRUE(t.action);
    // Runs the toast's button by hand, which has to ask the dock for the Updates tab.
    t.action();
    EXPECT_EQ(twkui::dock::tabRule().pending, "Updates");
    // The version must reach both the saved settings and the ones in memory, since the next check
    // compares against the latter.
    EXPECT_EQ(saved, std::vector<std::string>{"0.5.0"});
    EXPECT_EQ(appSettings().notifiedUpdate, "0.5.0");
    {
        // The check has ended by now, so the lock is free. The arguments show that beta releases
        // are included by default and that no address is set.
        std::lock_guard<std::mutex> lock(argsMutex);
        EXPECT_EQ(args, std::vector<std::string>{"0.4.0|beta|"});
    }

    check(status); // the same offer again: logged, not announced
    EXPECT_EQ(log, (std::vector<std::string>{"Update check: Update 0.5.0 is available",
                                             "Update check: Update 0.5.0 is available"}));
    EXPECT_EQ(toasts.size(), 1u);
    EXPECT_EQ(saved.size(), 1u);
}

// Runs one check per row with the remembered version set beforehand.
TEST_F(UpdateTask, ToastsByLevel) {
    struct Case {
        const char* name;
        twk::UpdateStatus status;
        const char* notified; // notifiedUpdate before the check
        const char* title;    // nullptr: no toast
        bool red;
        const char* notifiedAfter;
    };
    // An important update is announced each time and leaves the remembered version at 0.3.0. An
    // optional one needs a version to be announced, because that version is what stops the repeat;
    // without it there is neither a toast nor a save.
    const Case cases[] = {
        {"beta", offer(twk::UpdateLevel::available, "0.5.0-beta.1", true), "", "A new beta is available", false,
         "0.5.0-beta.1"},
        {"optional without version", offer(twk::UpdateLevel::available, ""), "", nullptr, false, ""},
        {"important", offer(twk::UpdateLevel::important, "1.0.0"), "0.3.0", "Important update available", true,
         "0.3.0"},
        {"important again", offer(twk::UpdateLevel::important, "1.0.0"), "0.3.0", "Important update available", true,
         "0.3.0"},
        {"unknown", offer(twk::UpdateLevel::unknown, ""), "", nullptr, false, ""},
        {"up to date", offer(twk::UpdateLevel::upToDate, ""), "", nullptr, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        toasts.clear();
        log.clear();
        saved.clear();
        appSettings().notifiedUpdate = c.notified;
        check(c.status);
        EXPECT_EQ(log, std::vector<std::string>{"Update check: " + c.status.headline});
        EXPECT_EQ(appSettings().notifiedUpdate, c.notifiedAfter);
        // Only an optional update is remembered, and saved when it is.
        EXPECT_EQ(saved.size(), c.title && !c.red ? 1u : 0u);
        if (!c.title) {
            EXPECT_TRUE(toasts.empty());
            continue;
        }
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts[0].title, c.title);
        // Red marks the important update, which also stays on screen and has the longer duration
        // of 30 instead of 15.
        EXPECT_EQ(toasts[0].sticky, c.red);
        EXPECT_EQ(toasts[0].duration, c.red ? 30.0 : 15.0);
        EXPECT_EQ(toasts[0].actionLabel, "View update");
        const ImVec4 want = c.red ? ImVec4(1.0f, 0.361f, 0.361f, 1.0f) : ImVec4(1.0f, 0.784f, 0.239f, 1.0f);
        EXPECT_TRUE(sameColour(toasts[0].colour, want));
    }
}

TEST_F(UpdateTask, ASecondStartWhileOneRunsStartsNothing) {
    // The gate must be in place before the start, so that the check is certain to be still running
    // during the frames and the click below.
    gate = std::make_unique<Latch>();
    next = offer(twk::UpdateLevel::upToDate, "");
    next.headline = "You're up to date (v0.4.0)";
    panelVisibility().tab(Tab::Updates) = true;
    const Draw draw = [this] { updatesPanel(*app); };
    frame(draw);
    EXPECT_EQ(updateHeadlineText(*app, updateCheckRunning()), "Not checked yet");

    // The second call has to return without queuing anything; the count of 1 at the end proves it.
    startUpdateCheck(*app);
    startUpdateCheck(*app);
    frame(draw);
    const std::vector<std::string> shown = texts("Updates");
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Checking for updates..."), shown.end());
    const twkui::testaid::ItemRecord* again = twkui::testaid::findItem(items(), "Updates/Check again");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->disabled);
    // The beta box while the check runs: saved, no second check.
    clickItem("Updates/Include beta releases (yellow)", draw);
    // The setting was on by default, so one click turns it off. It applies from the next check on,
    // as the running one already has its arguments.
    EXPECT_FALSE(onlineState().updatePrefs.includeBeta);
    EXPECT_EQ(prefsSaves, 1);

    gate->open();
    ASSERT_TRUE(waitUntil([this] {
        pollUpdateTask(*app);
        return !updateCheckRunning();
    }));
    EXPECT_EQ(checks.load(), 1);
    EXPECT_EQ(updateHeadlineText(*app, false), "You're up to date (v0.4.0)");
    // The next check takes the new setting.
    gate.reset();
    check(next);
    std::lock_guard<std::mutex> lock(argsMutex);
    // The first check still asked for beta releases, the second for stable ones.
    EXPECT_EQ(args, (std::vector<std::string>{"0.4.0|beta|", "0.4.0|stable|"}));
}

// The shutdown's first step reaches the running check's request through its flag; the
// stand-in ends only on that flag.
TEST_F(UpdateTask, TheShutdownTellsARunningCheckToStop) {
    // The hook below writes to these from the task's thread, so they are atomic, and the task must
    // have ended before they go out of scope.
    std::atomic<bool> entered{false}, saw{false};
    onlineHooks().checkForUpdate = [&](const std::string&, bool, const std::string&, const std::atomic<bool>* cancel) {
        entered = true;
        // Becomes true when the flag was seen and false when the wait ran out, so a flag that
        // never arrives fails the test instead of hanging it.
        saw = waitUntil([&] { return cancel != nullptr && cancel->load(); });
        return twk::UpdateStatus{};
    };
    startUpdateCheck(*app);
    // Cancelling before the check has begun would prove nothing about a running request.
    ASSERT_TRUE(waitUntil([&] { return entered.load(); }));
    // The flag is set first and the wait follows; in the other order the wait would sit behind a
    // check that nobody has told to stop.
    onlineState().tasks.cancel();
    onlineState().tasks.wait();
    EXPECT_TRUE(saw);
}

// Without a date the brackets and the two spaces before them go as well. The host is given alone,
// with neither scheme nor path.
TEST_F(UpdateTask, LatestStableDropsAMissingDate) {
    twk::ReleaseInfo stable;
    stable.version = "0.5.0";
    stable.released = "2026-01-10";
    EXPECT_EQ(latestStableText(stable), "Latest stable: v0.5.0  (2026-01-10)");
    stable.released.clear();
    EXPECT_EQ(latestStableText(stable), "Latest stable: v0.5.0");
    EXPECT_EQ(updateManifestHost(), "www.tarnwick.invalid");
}

// ---- SignInTask ----

using SignInTask = OnlineTasksTest;

TEST_F(SignInTask, TwoQuickPressesStartOneSignIn) {
    std::atomic<int> calls{0};
    Latch latch;
    // Holds the sign-in until the latch opens, so that it is still running when the second press
    // comes.
    onlineHooks().signIn = [&](const std::atomic<bool>*, const twk::SignInProgress&) {
        ++calls;
        latch.wait();
        return twk::SignInResult{true, false, ""};
    };
    panelVisibility().tab(Tab::Account) = true;
    const Draw draw = [this] { accountPanel(*app); };
    frame(draw);
    frame(draw); // a new window shows its items from its second frame on
    clickItem("Account/Sign in", draw);
    ASSERT_TRUE(signInRunning()) << "the click started a sign-in";
    frame(draw);
    // Cancel takes the place of the sign-in button while the task runs. The second press is
    // therefore made by calling the start function directly.
    EXPECT_NE(twkui::testaid::findItem(items(), "Account/Cancel"), nullptr);
    EXPECT_EQ(twkui::testaid::findItem(items(), "Account/Sign in"), nullptr);
    startSignInTask(); // a second press while it runs
    latch.open();
    ASSERT_TRUE(waitUntil([this] {
        pollSignInTask(*app);
        return !signInRunning();
    }));
    EXPECT_EQ(calls.load(), 1);
}

// Each outcome must show the same text in three places: the status line, the log and the toast.
TEST_F(SignInTask, OutcomesReachStatusLogAndToast) {
    struct Case {
        twk::SignInResult result;
        const char* status;
        const char* title;
        ImVec4 colour;
    };
    // A success and a cancel have fixed texts, whatever the result's message says: "cancelled"
    // becomes "Sign-in cancelled". A failure passes its message on unchanged under the title
    // "Sign-in problem".
    const Case cases[] = {
        {{true, false, ""}, "Signed in", "Signed in", ImVec4(0.20f, 0.82f, 0.478f, 1.0f)},
        {{false, true, "cancelled"}, "Sign-in cancelled", "Sign-in cancelled", ImVec4(0.541f, 0.580f, 0.639f, 1.0f)},
        {{false, false, "timed out waiting for the browser"},
         "timed out waiting for the browser",
         "Sign-in problem",
         ImVec4(1.0f, 0.361f, 0.361f, 1.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        log.clear();
        toasts.clear();
        // Cleared for each row, because a refresh of the account must be requested after a cancel
        // or a failure too.
        app->accountRefreshRequested = false;
        const twk::SignInResult result = c.result;
        onlineHooks().signIn = [result](const std::atomic<bool>*, const twk::SignInProgress&) { return result; };
        startSignInTask();
        ASSERT_TRUE(waitUntil([this] {
            pollSignInTask(*app);
            return !signInRunning();
        }));
        EXPECT_EQ(onlineState().accountStatusLine, c.status);
        EXPECT_EQ(log, std::vector<std::string>{c.status});
        EXPECT_TRUE(app->accountRefreshRequested);
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts[0].title, c.title);
        EXPECT_EQ(toasts[0].message, c.status);
        EXPECT_TRUE(sameColour(toasts[0].colour, c.colour));
        EXPECT_EQ(toasts[0].duration, 7.0);
        EXPECT_FALSE(toasts[0].sticky);
        EXPECT_TRUE(toasts[0].actionLabel.empty());
    }
}

TEST_F(SignInTask, CancelDuringTheWaitEndsItAndItsProgressGoes) {
    // Plays the browser wait: it reports progress once, then stays until Cancel sets the flag, and
    // answers as a cancelled sign-in.
    onlineHooks().signIn = [](const std::atomic<bool>* cancel, const twk::SignInProgress& progress) {
        progress("Waiting for you to finish signing in (in the browser)...");
        waitUntil([cancel] { return cancel->load(); });
        return twk::SignInResult{false, true, "cancelled"};
    };
    panelVisibility().tab(Tab::Account) = true;
    // Polls before drawing, as a frame loop would, so either a frame or the explicit wait below
    // may take the result.
    const Draw draw = [this] {
        pollSignInTask(*app);
        accountPanel(*app);
    };
    startSignInTask();
    // The progress text comes from the task's thread, so the test waits for it before drawing the
    // panel.
    ASSERT_TRUE(waitUntil([] { return !signInProgressText().empty(); }));
    frame(draw);
    frame(draw);
    std::vector<std::string> shown = texts("Account");
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Waiting for you to finish signing in (in the browser)..."),
              shown.end());
    clickItem("Account/Cancel", draw);
    ASSERT_TRUE(waitUntil([this] {
        pollSignInTask(*app);
        return !signInRunning();
    }));
    EXPECT_EQ(onlineState().accountStatusLine, "Sign-in cancelled");
    frame(draw);
    shown = texts("Account");
    // The progress text must leave the panel when the task ends, and the outcome takes its place.
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "Waiting for you to finish signing in (in the browser)..."),
              shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Sign-in cancelled"), shown.end());
    EXPECT_TRUE(signInProgressText().empty());
    EXPECT_NE(twkui::testaid::findItem(items(), "Account/Sign in"), nullptr);
}

TEST_F(SignInTask, SignOutRunsOnATaskThatTheFrameLoopTakes) {
    // The removal waits as it would behind a task that holds the account files' lock while
    // the keyring answers; the click must come back at once all the same.
    std::atomic<int> calls{0};
    // release lets the removal go on, ended shows that it did, and stored plays the sign-in kept
    // on disk, which the account hook below reads.
    std::atomic<bool> release{false}, ended{false}, stored{true};
    onlineHooks().signOut = [&] {
        ++calls;
        // Keeps the removal waiting until the test allows it, so a click that ran it directly
        // would return with ended already true.
        waitUntil([&] { return release.load(); });
        stored = false;
        ended = true;
    };
    onlineHooks().loadAccount = [&] { return AccountSnapshot{{}, stored.load()}; };
    app->accountSignedIn = true;
    app->accountRefreshRequested = false;
    panelVisibility().tab(Tab::Account) = true;
    // The frame has to do the work here: no separate poll is called, so drawing must both take the
    // finished task and reload the account.
    const Draw draw = [this] {
        refreshAccountSnapshot(*app, 0.0);
        accountPanel(*app);
    };
    frame(draw);
    frame(draw);
    clickItem("Account/Sign out", draw);
    EXPECT_FALSE(ended.load()) << "the click waited for the removal";
    EXPECT_TRUE(signOutRunning());
    EXPECT_TRUE(onlineTasksPending());
    // Success is not announced while the removal is still under way.
    EXPECT_EQ(onlineState().accountStatusLine, "");
    clickItem("Account/Sign out", draw); // a second press while it runs is dropped

    release = true;
    // Waits for two things, the end of the task and the reloaded account, since the panel shows
    // the sign-in button again only once the account is gone.
    ASSERT_TRUE(waitUntil([&] {
        frame(draw);
        return !signOutRunning() && !app->accountSignedIn;
    }));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(onlineState().accountStatusLine, "Signed out.");
    frame(draw);
    const std::vector<std::string> shown = texts("Account");
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Signed out."), shown.end());
    EXPECT_NE(twkui::testaid::findItem(items(), "Account/Sign in"), nullptr);
}

TEST_F(SignInTask, HeaderTexts) {
    struct Case {
        bool signedIn;
        bool present;
        const char* displayName;
        const char* name;
        const char* initial;
    };
    // The initial is the name's first character, not its first byte: the two-byte letter stays
    // whole and keeps its case, while "ada" gives "A". Without a display name the fallback "Signed
    // in" supplies the S. Signed out, the name is ignored and a question mark is shown.
    const Case cases[] = {
        {true, true, "", "Signed in", "S"},
        {true, false, "", "Signed in", "S"},
        {true, true, "ada", "ada", "A"},
        {true, true, "\xC3\xA9mile", "\xC3\xA9mile", "\xC3\xA9"},
        {false, true, "ada", "Not signed in", "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->accountSignedIn = c.signedIn;
        app->accountProfile = twk::AccountProfile{c.present, "u1", c.displayName, true};
        const std::string name = accountHeaderName(*app);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(accountInitial(c.signedIn, name), c.initial);
    }
    // The first 8 characters are kept, so u1234567890 becomes u1234567. The dots follow even when
    // a short id was not cut.
    EXPECT_EQ(accountIdText("u1234567890"), "Account ID u1234567...");
    EXPECT_EQ(accountIdText("u1"), "Account ID u1...");
}

// The open hook records each address, so no browser is started and the exact links can be
// compared.
TEST_F(SignInTask, AccountLinksStayOnTheSites) {
    panelVisibility().tab(Tab::Account) = true;
    const Draw draw = [this] { accountPanel(*app); };
    frame(draw);
    frame(draw);
    clickItem("Account/Create account", draw);
    clickItem("Account/Forgot password", draw);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://account.tarnwick.invalid/register",
                                                "https://account.tarnwick.invalid/forgot-password"}));
    // The password link is offered to a signed-in user, so the state is switched and the panel
    // drawn again before the click.
    app->accountSignedIn = true;
    frame(draw);
    clickItem("Account/Password & security", draw);
    EXPECT_EQ(opened.back(), "https://id.tarnwick.invalid/password");
}

} // namespace
} // namespace twk::app
