#pragma once
// The desktop program's two online tasks and what they leave behind: the
// update check (started at start-up when allowed and on request; its outcome
// is announced by the notification rules below) and the browser sign-in (with
// progress, cancel and its outcome as status line, console line and toast),
// plus the account snapshot that the frame loop keeps fresh. Each runs on a
// thread of its own over copies of its inputs; the UI thread starts it, polls
// it with a zero wait once per frame and takes its result once.
//
// What the tasks and windows call outside the program (the check, the
// sign-in, the account files, the opener, the toasts, the log, the settings
// file) goes through OnlineHooks, so their logic is tested without a network.

#include "Application/AppState.h"
#include "Application/Toasts.h"
#include "Application/Widgets/TaskState.h"
#include "core/Json.h"
#include "io/Settings.h"
#include "online/AccountSession.h"
#include "online/BrowserSignIn.h"
#include "online/UpdateCheck.h"
#include "online/UpdatePrefs.h"

#include <imgui.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>

namespace twk::app {

// ---- Hooks ----

// The account state as the frame loop shows it.
struct AccountSnapshot {
    twk::AccountProfile profile;
    bool signedIn = false;
};

struct OnlineHooks {
    // twk::checkForUpdate; runs on the check's thread.
    std::function<twk::UpdateStatus(const std::string& version, bool includeBeta, const std::string& manifestUrl,
                                    const std::atomic<bool>* cancel)>
        checkForUpdate;
    // twk::loadAuthConfig, then twk::signInWithBrowser without an open-URL hook
    // (the browser through platform::openUrl); runs on the sign-in's thread.
    std::function<twk::SignInResult(const std::atomic<bool>* cancel, const twk::SignInProgress& progress)> signIn;
    std::function<void()> signOut;                // twk::signOut; a task thread
    std::function<AccountSnapshot()> loadAccount; // twk::loadProfile and twk::isSignedIn; a task thread
    std::function<bool(const std::string&)> open; // platform::openPath: returns at once
    std::function<void(const std::string&)> log;  // logLine
    std::function<void(Toast)> toast;             // pushToast with the record's fields
    std::function<bool(const twk::AppSettings&)> saveAppSettings;
    std::function<bool(const twk::UpdatePrefs&)> saveUpdatePrefs;
    std::function<twk::JsonValue()> loadSettingsJson;
    std::function<bool(const twk::JsonValue&)> saveSettingsJson;
    // Opens a picked graph file in the Node Editor (openGraphInEditor); empty
    // while there is none, and a pick then does nothing.
    std::function<void(const std::string& path)> openGraph;
};

// The program's hooks, every member bound to the real service (openGraph
// excepted, which the shell binds when it makes the Node Editor).
OnlineHooks& onlineHooks();
OnlineHooks defaultOnlineHooks();

// ---- State ----

struct OnlineState {
    twk::UpdatePrefs updatePrefs;
    // The tasks, each held while it runs or its result waits to be taken; the
    // check's and the sign-in's stop requests end their requests.
    twkui::TaskOwner tasks{"Online"};
    twkui::Task<twk::UpdateStatus> updateTask{tasks};
    twkui::Task<twk::SignInResult> signInTask{tasks};
    twkui::Task<AccountSnapshot> accountTask{tasks};
    twkui::Task<void> signOutTask{tasks};
    std::mutex signInProgressMutex;
    std::string signInProgress; // the running sign-in's last report; under the mutex
    std::string accountStatusLine;
};

// The process-wide record (UI thread, but for what the tasks write under the
// mutex and their stop requests).
OnlineState& onlineState();

// ---- Update check ----

// The update levels' colours: green up to date, amber an update or beta, red
// an important update, grey for no verdict.
ImVec4 updateLevelColour(twk::UpdateLevel level);

bool updateCheckRunning();

// Starts the update check unless one runs: a task that calls checkForUpdate(
// "0.4.0", includeBeta as it is now, "" for the built-in manifest address or its
// override, its stop request).
void startUpdateCheck(AppState& app);

// Once a frame: when the check ended, takes its result. lastUpdateStatus and
// updateChecked are set and "Update check: " + headline logged. An optional
// update or beta (level 2) is announced with an amber toast once per offered
// version across runs (notifiedUpdate is then saved); an important one (3)
// with a sticky red toast after every check; both offer "View update".
void pollUpdateTask(AppState& app);

// The headline a window shows: the last outcome's once a check finished or
// its level is known, else "Checking for updates..." while one runs, else
// "Not checked yet".
std::string updateHeadlineText(const AppState& app, bool running);

// "Latest stable: v0.5.0", with "  (DATE)" when the release has a date.
std::string latestStableText(const twk::ReleaseInfo& stable);

// The host that the built-in manifest address names (never the environment's
// override), for the privacy note.
std::string updateManifestHost();

// ---- Sign-in ----

bool signInRunning();

// Starts a browser sign-in unless one runs: a task that calls the signIn hook
// with its stop request and a progress callback storing its text in
// signInProgress.
void startSignInTask();

// Asks the running sign-in to stop (its wait notices within a step).
void cancelSignIn();

// A copy of the running sign-in's progress text; empty when none runs.
std::string signInProgressText();

// Once a frame: when the sign-in ended, takes its result. The status ("Signed
// in", "Sign-in cancelled" or the sign-in's message) becomes the status line
// and a console line, the account state is reloaded on the next frame, and a
// 7 s toast "Signed in" (green), "Sign-in cancelled" (grey) or "Sign-in
// problem" (red) carries it.
void pollSignInTask(AppState& app);

// Starts removing the stored session and profile on a task, unless a removal
// runs: the account files' lock may be held by a task that waits on the
// keyring, and the UI thread never waits for it. Once it has ended, the next
// account refresh says "Signed out." and reloads.
void signOutNow(AppState& app);
bool signOutRunning();

// ---- Account snapshot ----

// Once a frame with the Dear ImGui time: a finished sign-out sets the status
// line to "Signed out." and asks for a refresh; a finished load is taken into
// accountProfile and accountSignedIn; then, when none runs and a refresh was
// asked for or more than 2.0 s passed since the last one, a new load starts
// on a task (the keyring may take its time or ask). Until the first load ends
// the last snapshot (at start: signed out) is shown.
void refreshAccountSnapshot(AppState& app, double now);

// The account header: the display name when signed in with one (made
// terminal-safe), "Signed in" without, "Not signed in" when signed out.
std::string accountHeaderName(const AppState& app);
// The avatar's letter: the name's first character, ASCII letters upper-cased
// (a whole UTF-8 character, never a lone lead byte); "?" when signed out or
// without a name.
std::string accountInitial(bool signedIn, const std::string& name);
// "Account ID " + the id's first 8 characters (terminal-safe) + "...".
std::string accountIdText(const std::string& id);

// ---- Links ----

// Opens `url` through the open hook when twk::isAllowedLink accepts it; any
// other address is silently not opened.
void openAllowedLink(const std::string& url);

// ---- Lifecycle ----

// The state's owner stops the sign-in's and the update check's requests at the
// shutdown, and waits for them, the account load and a sign-out.

// Something runs that the windows show progress of: the frame loop keeps
// drawing (at a modest pace) while true.
bool onlineTasksPending();

namespace detail {
// Waits for every task, then back to the start state with the default hooks.
void resetOnline();
} // namespace detail

} // namespace twk::app
