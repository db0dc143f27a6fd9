/*
 * Runs the update check, the sign-in, the sign-out and the account load as tasks and brings their
 * outcomes back to the UI thread. Each start function copies its hook and adds a handler for
 * errors, so that the polling code meets a failure as an ordinary ended task. The poll functions
 * return at once until their task has ended, then take the result and pass it to AppState, the log
 * and the toasts. A finished sign-in or sign-out does not write the account fields itself: it
 * raises accountRefreshRequested, and refreshAccountSnapshot loads them anew.
 */
#include "Application/OnlineTasks.h"
#include "Application/Widgets/TaskState.h"

#include "Application/ConsoleLog.h"
#include "Application/Panels.h"
#include "Application/ProjectDocument.h"
#include "core/TextUtil.h"
#include "core/Version.h"
#include "online/AuthConfig.h"
#include "online/ServerUrl.h"
#include "online/WebLinks.h"
#include "platform/Shell.h"

#include <chrono>
#include <utility>

namespace twk::app {

namespace {

constexpr double kAccountRefreshSeconds = 2.0;
constexpr double kSignInToastSeconds = 7.0;

const ImVec4 kGreen(0.20f, 0.82f, 0.478f, 1.0f);
const ImVec4 kAmber(1.0f, 0.784f, 0.239f, 1.0f);
const ImVec4 kRed(1.0f, 0.361f, 0.361f, 1.0f);
const ImVec4 kGrey(0.541f, 0.580f, 0.639f, 1.0f);

// Leaves the action empty; pollUpdateTask adds its own button afterwards.
Toast makeToast(std::string title, std::string message, ImVec4 colour, double duration, bool sticky) {
    Toast t;
    t.title = std::move(title);
    t.message = std::move(message);
    t.colour = colour;
    t.duration = duration;
    t.sticky = sticky;
    return t;
}

// The first `count` characters of `text`, whole UTF-8 characters only.
std::string firstCharacters(const std::string& text, std::size_t count) {
    // `at` counts bytes while `n` counts characters: for one character of a text that starts with
    // a two-byte letter, `at` ends at 2. A text shorter than `count` is returned whole.
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < text.size(); ++n) at += twk::readUtf8At(text, at).length;
    return text.substr(0, at);
}

} // namespace

// ---- Hooks ------------------------------------------------------------------

OnlineHooks defaultOnlineHooks() {
    OnlineHooks h;
    h.checkForUpdate = [](const std::string& version, bool includeBeta, const std::string& manifestUrl,
                          const std::atomic<bool>* cancel) {
        return twk::checkForUpdate(version, includeBeta, manifestUrl, cancel);
    };
    // The configuration is loaded at each sign-in, on the task's thread, and not when the hooks
    // are made.
    h.signIn = [](const std::atomic<bool>* cancel, const twk::SignInProgress& progress) {
        return twk::signInWithBrowser(twk::loadAuthConfig(), cancel, progress, {});
    };
    h.signOut = [] { twk::signOut(); };
    h.loadAccount = [] { return AccountSnapshot{twk::loadProfile(), twk::isSignedIn()}; };
    h.open = [](const std::string& target) { return platform::openPath(target); };
    h.log = [](const std::string& line) { logLine(line); };
    h.toast = [](Toast t) {
        pushToast(std::move(t.title), std::move(t.message), t.colour, std::move(t.actionLabel), std::move(t.action),
                  t.duration, t.sticky);
    };
    h.saveAppSettings = [](const twk::AppSettings& s) { return twk::saveAppSettings(s); };
    h.saveUpdatePrefs = [](const twk::UpdatePrefs& p) { return twk::saveUpdatePrefs(p); };
    h.loadSettingsJson = [] { return twk::loadSettingsJson(); };
    h.saveSettingsJson = [](const twk::JsonValue& doc) { return twk::saveSettingsJson(doc); };
    return h;
}

// The reference is writable, so a caller can replace single hooks. A task already started keeps
// the copy of the hook it was given.
OnlineHooks& onlineHooks() {
    static OnlineHooks hooks = defaultOnlineHooks();
    return hooks;
}

OnlineState& onlineState() {
    static OnlineState state;
    return state;
}

// ---- Update check -----------------------------------------------------------

ImVec4 updateLevelColour(twk::UpdateLevel level) {
    switch (level) {
    case twk::UpdateLevel::upToDate: return kGreen;
    case twk::UpdateLevel::available: return kAmber;
    case twk::UpdateLevel::important: return kRed;
    // Catches the unknown level and whatever has no case above.
    default: return kGrey;
    }
}

// Stays true after the check has ended until pollUpdateTask takes the result, so there is no
// moment in which a second check could replace an untaken one.
bool updateCheckRunning() { return onlineState().updateTask.held(); }

void startUpdateCheck(AppState& app) {
    (void)app;
    OnlineState& s = onlineState();
    // One at a time; the next check takes the new settings.
    const bool includeBeta = s.updatePrefs.includeBeta;
    // The hook and the beta choice are copied here on the UI thread; the task then reads neither
    // onlineHooks() nor updatePrefs while a window may change them.
    auto check = onlineHooks().checkForUpdate;
    s.updateTask.start(
        [check, includeBeta, cancel = s.updateTask.flag()] {
            return check(twk::kProgramVersion, includeBeta, std::string(), cancel);
        },
        [](const std::string& error) {
            // The error becomes a status like any other, so pollUpdateTask stores and logs it
            // without a separate failure path.
            twk::UpdateStatus failed;
            failed.headline = "Couldn't check for updates";
            failed.detail = error;
            return failed;
        });
}

void pollUpdateTask(AppState& app) {
    OnlineState& s = onlineState();
    if (!s.updateTask.ended()) return;
    app.lastUpdateStatus = s.updateTask.take();
    // Means that a check has finished, not that it succeeded.
    app.updateChecked = true;
    const twk::UpdateStatus& status = app.lastUpdateStatus;
    OnlineHooks& hooks = onlineHooks();
    hooks.log("Update check: " + status.headline);

    const bool optional = status.level == twk::UpdateLevel::available;
    const bool important = status.level == twk::UpdateLevel::important;
    twk::AppSettings& settings = appSettings();
    // With "0.5.0" remembered, another offer of 0.5.0 ends here and an offer of 0.5.1 goes on to
    // the toast. Important updates skip this test.
    if (optional && settings.notifiedUpdate == status.offered.version) return;
    if (!optional && !important) return;

    // Important is tested first, so an important beta gets the important title.
    const char* title = important       ? "Important update available"
                        : status.isBeta ? "A new beta is available"
                                        : "An update is available";
    Toast toast = makeToast(title, status.headline, important ? kRed : kAmber, important ? 30.0 : 15.0, important);
    toast.actionLabel = "View update";
    toast.action = [] { focusPanel("Updates"); };
    hooks.toast(std::move(toast));

    // An important update leaves notifiedUpdate alone, so the optional version announced last
    // stays remembered.
    if (optional) {
        settings.notifiedUpdate = status.offered.version;
        hooks.saveAppSettings(settings);
    }
}

std::string updateHeadlineText(const AppState& app, bool running) {
    // Once there is an outcome, it stays visible during a repeated check; `running` matters only
    // before the first one.
    if (app.updateChecked || app.lastUpdateStatus.level != twk::UpdateLevel::unknown)
        return twk::terminalSafe(app.lastUpdateStatus.headline);
    return running ? "Checking for updates..." : "Not checked yet";
}

std::string latestStableText(const twk::ReleaseInfo& stable) {
    std::string text = "Latest stable: v" + stable.version;
    if (!stable.released.empty()) text += "  (" + stable.released + ")";
    return text;
}

std::string updateManifestHost() { return twk::urlHost(twk::builtInUpdateManifestUrl()); }

// ---- Sign-in ----------------------------------------------------------------

bool signInRunning() { return onlineState().signInTask.held(); }

void startSignInTask() {
    OnlineState& s = onlineState();
    auto signIn = onlineHooks().signIn;
    // The task may hold a reference to the state because the record is static and resetOnline
    // stops the tasks before it clears anything.
    s.signInTask.start(
        [signIn, &s] {
            const twk::SignInProgress progress = [&s](const std::string& text) {
                // The report arrives on the sign-in's thread while the UI thread may be copying
                // the text in signInProgressText.
                std::lock_guard<std::mutex> lock(s.signInProgressMutex);
                s.signInProgress = text;
            };
            return signIn(s.signInTask.flag(), progress);
        },
        [](const std::string& error) {
            twk::SignInResult failed;
            failed.message = error;
            return failed;
        });
}

void cancelSignIn() { onlineState().signInTask.cancel(); }

std::string signInProgressText() {
    OnlineState& s = onlineState();
    // The text is not cleared when a sign-in ends, so without this test the last report of a
    // finished one would be returned.
    if (!s.signInTask.held()) return {};
    std::lock_guard<std::mutex> lock(s.signInProgressMutex);
    return s.signInProgress;
}

void pollSignInTask(AppState& app) {
    OnlineState& s = onlineState();
    if (!s.signInTask.ended()) return;
    const twk::SignInResult result = s.signInTask.take();
    // The message can come from outside the program and goes to the console as well as the window,
    // hence terminalSafe; the two fixed texts do not need it.
    const std::string status = result.ok          ? std::string("Signed in")
                               : result.cancelled ? std::string("Sign-in cancelled")
                                                  : twk::terminalSafe(result.message);
    s.accountStatusLine = status;
    // Asked for after every outcome, so the next refresh does not wait for its two-second
    // interval.
    app.accountRefreshRequested = true;
    OnlineHooks& hooks = onlineHooks();
    hooks.log(status);
    const char* title = result.ok ? "Signed in" : result.cancelled ? "Sign-in cancelled" : "Sign-in problem";
    const ImVec4 colour = result.ok ? kGreen : result.cancelled ? kGrey : kRed;
    hooks.toast(makeToast(title, status, colour, kSignInToastSeconds, false));
}

void signOutNow(AppState& app) {
    (void)app; // the account refresh takes the end
    OnlineState& s = onlineState();
    // The handler owns a copy of the log hook. It tests the copy because calling an empty
    // std::function throws.
    s.signOutTask.start(onlineHooks().signOut, [log = onlineHooks().log](const std::string& error) {
        if (log) log("Sign-out: " + error);
    });
}

bool signOutRunning() { return onlineState().signOutTask.held(); }

// ---- Account snapshot -------------------------------------------------------

void refreshAccountSnapshot(AppState& app, double now) {
    OnlineState& s = onlineState();
    // Handled before the load is looked at, so that the request raised here can start a new load
    // in this same call.
    if (s.signOutTask.ended()) {
        s.signOutTask.take();
        s.accountStatusLine = "Signed out.";
        app.accountRefreshRequested = true;
    }
    if (s.accountTask.ended()) {
        // Taking the result frees the task, so the held test below passes and a waiting request
        // starts its load at once.
        const AccountSnapshot snapshot = s.accountTask.take();
        app.accountProfile = snapshot.profile;
        app.accountSignedIn = snapshot.signedIn;
    }
    if (s.accountTask.held()) return; // a request now waits for the running load to end
    // With the last start at 10.0, a call at 12.0 still returns and one at 12.1 loads. A request
    // skips the wait.
    if (!app.accountRefreshRequested && now - app.accountRefreshTime <= kAccountRefreshSeconds) return;
    // The interval counts from the start of a load, so a load that took three seconds may be
    // followed directly by the next.
    app.accountRefreshTime = now;
    // Cleared only after the held test, so a request made during a running load survives until
    // that load is taken.
    app.accountRefreshRequested = false;
    s.accountTask.start(onlineHooks().loadAccount, [log = onlineHooks().log](const std::string& error) {
        if (log) log("Account: " + error);
        // A load that fails counts as signed out with an empty profile.
        return AccountSnapshot();
    });
}

std::string accountHeaderName(const AppState& app) {
    // Tested first, so a profile still stored after a sign-out does not show its name.
    if (!app.accountSignedIn) return "Not signed in";
    if (app.accountProfile.present && !app.accountProfile.displayName.empty())
        return twk::terminalSafe(app.accountProfile.displayName);
    return "Signed in";
}

std::string accountInitial(bool signedIn, const std::string& name) {
    if (!signedIn || name.empty()) return "?";
    std::string initial = firstCharacters(name, 1);
    // The size test keeps multi-byte characters untouched. For 'a', 97 - 32 gives 65, which is
    // 'A'.
    if (initial.size() == 1 && initial[0] >= 'a' && initial[0] <= 'z') initial[0] = static_cast<char>(initial[0] - 32);
    return initial;
}

std::string accountIdText(const std::string& id) {
    // Cleaned before cutting, so the eight characters are counted in the text that is shown. The
    // dots follow a shorter id too: "abc" gives "Account ID abc...".
    return "Account ID " + firstCharacters(twk::terminalSafe(id), 8) + "...";
}

// ---- Links ------------------------------------------------------------------

void openAllowedLink(const std::string& url) {
    // The windows open all their addresses through this test, including status.url, which comes
    // from the check's result and is not fixed in the program.
    if (twk::isAllowedLink(url)) onlineHooks().open(url);
}

// ---- Lifecycle --------------------------------------------------------------

bool onlineTasksPending() { return onlineState().tasks.busy(); }

namespace detail {

void resetOnline() {
    OnlineState& s = onlineState();
    // Must come first: once the tasks have stopped, nothing writes signInProgress any more, so it
    // can be cleared below without the mutex.
    s.tasks.stop();
    // Dropping throws away results that nobody took, so a later poll does not report an outcome
    // from before the reset.
    s.signInTask.drop();
    s.updateTask.drop();
    s.accountTask.drop();
    s.signOutTask.drop();
    s.signInProgress.clear();
    s.accountStatusLine.clear();
    s.updatePrefs = twk::UpdatePrefs{};
    onlineHooks() = defaultOnlineHooks();
}

} // namespace detail

} // namespace twk::app
