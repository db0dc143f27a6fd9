// The browser sign-in against the local fake services, with the browser stand-in
// (tests/fakes/fake_browser.py) as the URL hook or behind the real xdg-open.

#include "online/AccountSession.h"
#include "online/BrowserSignIn.h"
#include "online/BrowserSignInInternal.h"
#include "platform/Os.h"
#include "platform/Process.h"
#include "platform/ShellInternal.h"

#include "tests/online/AccountHome.h"
#include "tests/online/BrowserStandIn.h"
#include "tests/online/FakeServices.h"
#include "tests/support/HeadlessBrowser.h"
#include "tests/support/Processes.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using twk::JsonValue;
using twk::SignInResult;
using twk::test::AccountHome;
using twk::test::configFor;
using twk::test::contentOf;
using twk::test::FakeServices;
using twk::test::ScopedEnv;

// Bound to a function-local static, so the reference stays valid whatever the order in which
// static objects are set up.
const std::string& kStandIn = twk::test::browserStandIn();
// A wait for the browser that no test outlasts: an answer before it came from elsewhere.
constexpr std::int32_t kLongWait = 3600;
// The ceiling counts milliseconds and waitSeconds takes whole seconds, so the division drops any
// fraction.
const std::int32_t kPatienceSeconds = static_cast<std::int32_t>(twk::test::hangCeiling().count() / 1000);
// Compared byte for byte with the stored profile file, so key order and spacing matter as much as
// the values.
const char* const kProfileBytes = R"({"id":"u1","display_name":"Ada","email_verified":true})";

// One sign-in attempt with its own stand-in log, fake and account folders.
struct SignIn {
    // The order of these members matters: browserLog is built from home's folder and logEnv from
    // browserLog. Destruction runs the other way, so the fake and the variable go before the
    // folder they refer to.
    AccountHome home;
    fs::path browserLog = home.root() / "browser.jsonl";
    ScopedEnv logEnv{"TWK_FAKE_BROWSER_LOG", browserLog.c_str()};
    FakeServices fake;
    std::vector<std::string> progress;
    std::string openedUrl;
    std::atomic<bool> waiting{false}; // the wait for the browser has begun, at waitStarted
    Clock::time_point waitStarted;

    explicit SignIn(const char* scenario = "") : fake(twk::test::FakeOptions{false, scenario}) {}

    // The stand-in as the URL hook: started with the URL, its exit code is the answer.
    twk::OpenUrlHook hook() { return twk::test::browserStandInHook(&openedUrl); }

    // The wait for the browser is the test's patience: only a stand-in that hung runs it out.
    SignInResult run(const twk::OpenUrlHook& openUrl, const std::atomic<bool>* cancel = nullptr,
                     std::int32_t waitSeconds = kPatienceSeconds) {
        // Points the sign-in at this attempt's own fake. A null openUrl makes the sign-in use the
        // system opener instead of a hook, which the xdg-open tests rely on.
        twk::AuthConfig config = configFor(fake);
        config.waitSeconds = waitSeconds;
        const auto onProgress = [this](const std::string& t) {
            progress.push_back(t);
            // The start of the wait is recognised by the wording of the progress message. If that
            // text no longer began with "Waiting", the flag would stay false and tests that watch
            // it would run out their patience.
            if (t.starts_with("Waiting")) {
                // The time is written before the atomic flag, so a thread that has seen waiting
                // turn true can read waitStarted without a race.
                waitStarted = Clock::now();
                waiting = true;
            }
        };
        return twk::signInWithBrowser(config, cancel, onProgress, openUrl);
    }

    // The stand-in's record, once it has written it (it fetches after exiting).
    JsonValue browserRecord() const {
        JsonValue record;
        if (twk::test::waitUntil([&] {
                if (!fs::exists(browserLog)) return false;
                // Text without a final newline may be half written, so it counts as not there yet
                // and is read again. Only the first line is parsed; any later line is ignored.
                std::string text = twk::test::readFile(browserLog), error;
                return !text.empty() && text.back() == '\n' &&
                       twk::parseJson(text.substr(0, text.find('\n')), record, error);
            }))
            return record;
        // ADD_FAILURE marks the test as failed but does not stop it, so the caller carries on with
        // an empty record. That is why stepStatuses() and lastPage() cope with missing steps.
        ADD_FAILURE() << "the browser stand-in wrote no record";
        return {};
    }

    std::vector<int> stepStatuses() const {
        std::vector<int> out;
        const JsonValue record = browserRecord();
        if (const JsonValue* steps = record.find("steps"))
            for (const JsonValue& s : steps->items) out.push_back(static_cast<int>(s.getNumber("status")));
        return out;
    }

    // The body of the last fetch, which after a completed callback is the page that the sign-in's
    // own listener served to the browser.
    std::string lastPage() const {
        const JsonValue record = browserRecord();
        const JsonValue* steps = record.find("steps");
        return steps && !steps->items.empty() ? steps->items.back().getString("body") : std::string();
    }
};

// A stand-in for xdg-open in `folder`: a shell script with `body` (run in `folder` when
// `inFolder`). Its path.
// The stand-in adds its pid to folder/pids, and its body may wait with `while held; do sleep
// 0.05; done`: until folder/release exists, the folder is gone or the test program has ended.
std::string standInOpener(const fs::path& folder, const std::string& body, bool inFolder = false) {
    fs::create_directories(folder);
    const fs::path script = folder / "xdg-open";
    const std::string f = folder.string();
    // The pid is recorded before the body runs, so even a script that exits at once can be found
    // by waitForOpeners(). kill -0 sends no signal and merely asks whether the parent still
    // exists. The paths stand in single quotes, so the folder name must not contain one. A failed
    // cd ends the script with 9 before the body can touch files elsewhere.
    twk::test::writeFile(script, "#!/bin/sh\necho $$ >> '" + f + "/pids'\nheld() { [ ! -e '" + f +
                                     "/release' ] && [ -d '" + f + "' ] && kill -0 $PPID 2>/dev/null; }\n" +
                                     (inFolder ? "cd '" + f + "' || exit 9\n" : "") + body + "\n");
    ::chmod(script.c_str(), 0755);
    return script.string();
}

// Waits for every stand-in opener that wrote to folder/pids to be gone.
void waitForOpeners(const fs::path& folder) {
    // Make folder/release before calling this, or an opener in its held loop will not end. With no
    // pids file the stream fails at once and there is nothing to wait for.
    std::ifstream in(folder / "pids");
    for (pid_t pid; in >> pid;) EXPECT_TRUE(twk::test::processGone(pid)) << "opener " << pid;
}

// Splits a query into name and value pairs, keeping order, duplicates and percent-encoding as
// sent. "a=1&b" gives {"a","1"} and {"b",""}.
std::vector<std::pair<std::string, std::string>> queryPairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    // The bound is <= so that a trailing "&" still yields its empty last piece: for "a=1&" start
    // reaches 4, the size, and one more pair of empty strings is added. An empty query gives no
    // pairs at all.
    while (start <= query.size() && !query.empty()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view piece = query.substr(start, end - start);
        const std::size_t eq = piece.find('=');
        out.emplace_back(std::string(piece.substr(0, eq)),
                         eq == std::string_view::npos ? "" : std::string(piece.substr(eq + 1)));
        start = end + 1;
    }
    return out;
}

// The fake records a form as a list of two-item arrays rather than an object, which keeps the
// order and any repeated name. Each entry must hold both items, since they are indexed without a
// check. A request with no form gives an empty list.
std::vector<std::pair<std::string, std::string>> formOf(const JsonValue& request) {
    std::vector<std::pair<std::string, std::string>> out;
    if (const JsonValue* form = request.find("form"))
        for (const JsonValue& pair : form->items) out.emplace_back(pair.items[0].text, pair.items[1].text);
    return out;
}

// These are the example values published with PKCE in RFC 7636, so the encoder and the challenge
// are checked against an outside source and not against each other. 32 bytes are 256 bits, which
// at 6 bits a character take 43 characters without padding.
TEST(BrowserSignIn, Base64UrlAndTheCodeChallenge) {
    const unsigned char rfc[] = {0x74, 0x18, 0xdf, 0xb4, 0x97, 0x99, 0xe0, 0x25, 0x4f, 0xfa, 0x60,
                                 0x7d, 0xd8, 0xad, 0xbb, 0xba, 0x16, 0xd4, 0x25, 0x4d, 0x69, 0xd6,
                                 0xbf, 0xf0, 0x5b, 0x58, 0x05, 0x58, 0x53, 0x84, 0x8d, 0x79};
    const std::string verifier = twk::base64UrlEncode(std::string(reinterpret_cast<const char*>(rfc), sizeof rfc));
    EXPECT_EQ("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", verifier);
    EXPECT_EQ("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", twk::pkceChallenge(verifier));
    // 0xfb is 11111011: the first six bits are 62, "-" in the URL alphabet, and the last two,
    // filled with zeros, are 48, "w". Adding 0xff in the next check brings in 63, "_". Standard
    // base64 would give "+", "/" and "=" padding here.
    EXPECT_EQ("-w", twk::base64UrlEncode("\xfb"));
    EXPECT_EQ("-_8", twk::base64UrlEncode("\xfb\xff"));
    EXPECT_EQ("", twk::base64UrlEncode(""));
    EXPECT_EQ("Zm9v", twk::base64UrlEncode("foo"));
}

TEST(BrowserSignIn, ThroughTheHookTheSessionAndProfileAreStored) {
    SignIn s;
    ASSERT_TRUE(s.fake.running()) << s.fake.error();
    const SignInResult r = s.run(s.hook());
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ("", r.message);
    EXPECT_EQ((std::vector<std::string>{"Opening your browser to sign in...",
                                        "Waiting for you to finish signing in (in the browser)...",
                                        "Completing sign-in...", "Loading your profile..."}),
              s.progress);

    // The authorize request: seven parameters in order, the verifier nowhere.
    const auto authorize = s.fake.requestsTo("/oauth/authorize");
    ASSERT_EQ(1u, authorize.size());
    // The values stay percent-encoded, which is why the checks below look for "%3A" and "%2F"
    // rather than ":" and "/".
    const auto query = queryPairs(authorize[0].getString("query"));
    std::vector<std::string> names;
    for (const auto& [name, value] : query) names.push_back(name);
    EXPECT_EQ((std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope", "state",
                                        "code_challenge", "code_challenge_method"}),
              names);
    ASSERT_EQ(7u, query.size());
    const std::string port = s.openedUrl.substr(s.openedUrl.find("127.0.0.1%3A") + 12, 5);
    EXPECT_EQ("code", query[0].second);
    EXPECT_EQ("tarnwick-desktop", query[1].second);
    EXPECT_TRUE(query[2].second.starts_with("http%3A%2F%2F127.0.0.1%3A")) << query[2].second;
    EXPECT_TRUE(query[2].second.ends_with("%2F")) << query[2].second;
    EXPECT_EQ("profile%3Aread", query[3].second);
    // 22 characters are what 16 bytes take in unpadded base64url, and the 43 of the challenge are
    // what a 32-byte SHA-256 digest takes.
    EXPECT_EQ(22u, query[4].second.size());
    EXPECT_EQ(43u, query[5].second.size());
    EXPECT_EQ("S256", query[6].second);

    // The code exchange: the verifier whose challenge went out, the same redirect address.
    const auto token = s.fake.requestsTo("/oauth/token");
    ASSERT_EQ(1u, token.size());
    const auto form = formOf(token[0]);
    ASSERT_EQ(5u, form.size());
    EXPECT_EQ((std::vector<std::string>{"grant_type", "client_id", "code", "redirect_uri", "code_verifier"}),
              (std::vector<std::string>{form[0].first, form[1].first, form[2].first, form[3].first, form[4].first}));
    EXPECT_EQ("authorization_code", form[0].second);
    EXPECT_EQ("tarnwick-desktop", form[1].second);
    EXPECT_FALSE(form[2].second.empty());
    // The recorded form is already decoded while the query is raw, so one side must be decoded
    // before comparing. OAuth wants the same redirect address in both requests.
    EXPECT_EQ(twk::percentDecode(query[2].second), form[3].second);
    EXPECT_EQ(43u, form[4].second.size());
    // The verifier can't be known in advance, so it is taken from the token request and hashed
    // again. The next check makes sure that it did not already travel in the browser's URL.
    EXPECT_EQ(query[5].second, twk::pkceChallenge(form[4].second));
    EXPECT_EQ(std::string::npos, authorize[0].getString("query").find(form[4].second));

    twk::JsonValue answer;
    std::string error;
    ASSERT_TRUE(twk::parseJson(token[0].getString("answer_body"), answer, error));
    // The expected token comes from the answer that the fake recorded, so the test does not depend
    // on how the fake makes its tokens.
    EXPECT_EQ(answer.getString("refresh_token"), twk::loadSession());
    EXPECT_EQ(kProfileBytes, contentOf(s.home.profile()));

    // 302 is the fake's redirect back to the listener and 200 is the listener's own page. The
    // page's exact size is checked next, so any change to its text means changing that number too.
    EXPECT_EQ((std::vector<int>{302, 200}), s.stepStatuses());
    EXPECT_EQ(322u, s.lastPage().size());
    EXPECT_NE(std::string::npos, s.lastPage().find("<h1>Signed in</h1>"));
    twk::test::expectCleanRequests(s.fake);
}

TEST(BrowserSignIn, ThroughXdgOpenWithAFaviconRequestFirst) {
    SignIn s;
    ASSERT_TRUE(s.fake.running()) << s.fake.error();
    twk::test::HeadlessBrowser browser(kStandIn);
    ScopedEnv mode("TWK_FAKE_BROWSER_MODE", "favicon-first");
    const SignInResult r = s.run(nullptr);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_NE(std::string::npos, s.browserRecord().getString("parent").find("xdg-open"))
        << s.browserRecord().getString("parent");
    // The listener answers the stray request with 404 and keeps waiting. If it took the first
    // request for the callback, the sign-in would end before the real one came.
    EXPECT_EQ((std::vector<int>{302, 404, 200}), s.stepStatuses());
    EXPECT_EQ(kProfileBytes, contentOf(s.home.profile()));
    twk::test::expectCleanRequests(s.fake);
}

TEST(BrowserSignIn, FailedAttemptsLeaveTheEarlierFilesAlone) {
    struct Case {
        const char* scenario;
        const char* message;
        bool exchanged; // a token request was sent
    };
    const char* const mismatch = "sign-in response did not match this request (state mismatch); nothing was stored";
    // The server's text is expected to be cut: "?]0;" is 4 characters and the 496 letters make
    // 500, after which the three bytes are a single UTF-8 ellipsis.
    const std::string longError = "sign-in failed: ?]0;" + std::string(496, 'A') + "\xE2\x80\xA6";
    // An error in the callback wins even when a code comes with it, and a wrong or absent state
    // stops the attempt before the code is used. So the first five cases must send no token
    // request, and the other three exactly one, with no second try.
    for (const Case& c : {Case{"deny", "sign-in was cancelled in the browser", false},
                          {"callback-error", "sign-in failed: server_error", false},
                          {"code-and-error", "sign-in was cancelled in the browser", false},
                          {"wrong-state", mismatch, false},
                          {"no-state", mismatch, false},
                          {"token-invalid-client", "the sign-in code was not accepted", true},
                          {"token-503-html", "sign-in server returned HTTP 503", true},
                          {"token-long-error", longError.c_str(), true}}) {
        SignIn s(c.scenario);
        ASSERT_TRUE(s.fake.running()) << s.fake.error();
        // Earlier files must exist first, or "left alone" could not be told from "not written".
        ASSERT_TRUE(twk::saveSession("earlier-rt"));
        twk::saveProfile({true, "u0", "Earlier", false});
        const std::string session = contentOf(s.home.session()), profile = contentOf(s.home.profile());

        const SignInResult r = s.run(s.hook());
        EXPECT_FALSE(r.ok) << c.scenario;
        EXPECT_FALSE(r.cancelled) << c.scenario;
        EXPECT_EQ(c.message, r.message) << c.scenario;
        EXPECT_EQ(c.exchanged ? 1u : 0u, s.fake.requestsTo("/oauth/token").size()) << c.scenario;
        EXPECT_EQ(session, contentOf(s.home.session())) << c.scenario;
        EXPECT_EQ(profile, contentOf(s.home.profile())) << c.scenario;
        if (std::string_view(c.scenario) == "deny") {
            EXPECT_EQ(338u, s.lastPage().size());
            EXPECT_NE(std::string::npos, s.lastPage().find("<h1>Sign-in was not completed</h1>"));
        }
        twk::test::expectCleanRequests(s.fake);
    }
}

TEST(BrowserSignIn, ACancelWhileTheTokenOrProfileAnswerIsHeldStoresNothing) {
    struct Case {
        const char *scenario, *path, *lastProgress;
    };
    for (const Case& c : {Case{"hold-token", "/oauth/token", "Completing sign-in..."},
                          Case{"hold-profile", "/api/v1/me", "Loading your profile..."}}) {
        SCOPED_TRACE(c.scenario);
        SignIn s(c.scenario);
        ASSERT_TRUE(s.fake.running()) << s.fake.error();
        ASSERT_TRUE(twk::saveSession("earlier-rt"));
        twk::saveProfile({true, "u0", "Earlier", false});
        const std::string session = contentOf(s.home.session()), profile = contentOf(s.home.profile());

        // The answer is held for twice the hang ceiling and the requests' own limits are
        // longer still, so only the flag can end them before the answer goes out.
        const auto beyondTheHold = static_cast<std::int32_t>(3 * twk::test::hangCeiling().count());
        const twk::detail::ScopedSignInRequestLimits limits(beyondTheHold, beyondTheHold);
        std::atomic<bool> cancel{false};
        twk::test::CancelOnSign canceller(s.fake, "held", cancel);
        const SignInResult r = s.run(s.hook(), &cancel);
        // Without this check the test could pass on a cancel that had nothing to do with the held
        // answer.
        EXPECT_TRUE(canceller.seen());
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.cancelled);
        EXPECT_EQ("cancelled", r.message);
        ASSERT_FALSE(s.progress.empty());
        EXPECT_EQ(c.lastProgress, s.progress.back());
        // In the hold-profile case the token answer has already arrived, yet the session file is
        // unchanged. The new session must therefore not be written until the profile request is
        // over.
        EXPECT_EQ(session, contentOf(s.home.session()));
        EXPECT_EQ(profile, contentOf(s.home.profile()));
        // The fake notes the dropped connection in its own time, possibly after run() has
        // returned, so this is polled. The empty request list then shows that the answer was not
        // sent first.
        EXPECT_TRUE(twk::test::waitUntil([&] { return !s.fake.recordsTo("aborted", c.path).empty(); }));
        EXPECT_TRUE(s.fake.requestsTo(c.path).empty()) << "answered before the client went away";
    }
}

TEST(BrowserSignIn, AProfileThatCannotBeFetchedStillSignsIn) {
    struct Case {
        const char* scenario;
        bool sessionKept;
    };
    // The profile request fails in both cases. With no refresh token in the answer there is
    // nothing new to store and the earlier session stays; with one, it replaces "earlier-rt".
    for (const Case& c : {Case{"token-no-refresh,me-500", true}, {"me-500", false}}) {
        SignIn s(c.scenario);
        ASSERT_TRUE(s.fake.running()) << s.fake.error();
        ASSERT_TRUE(twk::saveSession("earlier-rt"));
        twk::saveProfile({true, "u0", "Earlier", false});
        const std::string session = contentOf(s.home.session());
        const SignInResult r = s.run(s.hook());
        EXPECT_TRUE(r.ok) << c.scenario << ": " << r.message;
        // The earlier profile is removed even though the sign-in succeeds, since it may describe
        // another account than the one now signed in.
        EXPECT_FALSE(fs::exists(s.home.profile())) << c.scenario;
        EXPECT_EQ(c.sessionKept, session == contentOf(s.home.session())) << c.scenario;
        EXPECT_EQ(c.sessionKept, twk::loadSession() == "earlier-rt") << c.scenario;
    }
}

TEST(BrowserSignIn, ABrowserThatCannotBeOpened) {
    {
        SignIn s;
        ASSERT_TRUE(s.fake.running()) << s.fake.error();
        const SignInResult r = s.run([&](const std::string& url) {
            s.openedUrl = url;
            return false;
        });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ("could not open the browser", r.message);
        EXPECT_EQ((std::vector<std::string>{"Opening your browser to sign in..."}), s.progress);
        // The listener is gone with the attempt: its port refuses.
        const std::string prefix = "127.0.0.1%3A";
        // The address of the fake has a plain ":" before its port, so the encoded "%3A" finds the
        // redirect address instead. stoi stops at the "%" of the "%2F" that follows the digits.
        const int port = std::stoi(s.openedUrl.substr(s.openedUrl.find(prefix) + prefix.size()));
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_NE(0, ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
        // A refusal, unlike a timeout, says that nothing listens on the port. errno has to be read
        // before another call can change it.
        EXPECT_EQ(ECONNREFUSED, errno);
        ::close(fd);
    }
    // The real xdg-open, whose browser fails: however long it takes, its exit decides.
    SignIn s;
    ASSERT_TRUE(s.fake.running()) << s.fake.error();
    // With a limit on patience, an opener that is still running when it expires would count as
    // having opened the browser; -1 turns that off.
    twk::platform::detail::ScopedOpenerPatience onlyItsExit(-1);
    twk::test::HeadlessBrowser browser(kStandIn);
    ScopedEnv mode("TWK_FAKE_BROWSER_MODE", "fail");
    const SignInResult r = s.run(nullptr, nullptr, kLongWait);
    EXPECT_EQ("could not open the browser", r.message);
    EXPECT_TRUE(s.fake.requestsTo("/oauth/authorize").empty());
}

TEST(BrowserSignIn, TheOpenersOwnExitDecidesWhileTheListenerServes) {
    const fs::path release = "release";
    // A non-zero exit and death by a signal must both read as a browser that did not open, while
    // exit 0 must move the sign-in on to its wait. That case has no callback to come, so the test
    // ends it by cancelling.
    struct Case {
        const char* what;
        const char* script; // the stand-in for xdg-open, run in a folder of its own
        const char* message;
    };
    // Each stand-in first leaves "started"; none may end before the test makes "release",
    // except the one that exits 0 at once.
    const Case cases[] = {
        {"fails once released", "touch started; while held; do sleep 0.05; done; exit 1", "could not open the browser"},
        {"killed once released", "touch started; while held; do sleep 0.05; done; kill -9 $$",
         "could not open the browser"},
        {"exits 0 at once", "touch started; exit 0", "cancelled"},
    };
    // However slow the machine, a running opener never counts as opened here.
    twk::platform::detail::ScopedOpenerPatience onlyItsExit(-1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignIn s;
        ASSERT_TRUE(s.fake.running()) << s.fake.error();
        const fs::path folder = s.home.root() / "opener";
        const std::string xdgOpen = standInOpener(folder, c.script, true);
        ScopedEnv opener("TWK_OPENER", xdgOpen.c_str());
        std::atomic<bool> cancel{false};
        // The sign-in runs on its own thread so that the test can look at it while the opener is
        // still held.
        auto signIn = std::async(std::launch::async, [&] { return s.run(nullptr, &cancel, kLongWait); });
        // Whatever fails below, the sign-in ends before its future is waited for.
        struct Unblock {
            std::atomic<bool>& cancel;
            fs::path release;
            // Declared after the future, so it is destroyed first. A future from std::async blocks
            // in its destructor until the task ends, and a failed ASSERT would otherwise hang
            // there. Setting the flag frees the sign-in and the release file frees the opener;
            // both must come before the wait for the openers.
            ~Unblock() {
                cancel = true;
                twk::test::writeFile(release, "");
                waitForOpeners(release.parent_path());
            }
        } unblock{cancel, folder / release};

        // Until this file appears the opener may not have started, and the check that the sign-in
        // is still busy would prove nothing.
        ASSERT_TRUE(twk::test::waitUntil([&] { return fs::exists(folder / "started"); }));
        if (std::string_view(c.message) == "cancelled") {
            // Opened: the sign-in goes on to wait for the browser, until cancelled.
            ASSERT_TRUE(twk::test::waitUntil([&] { return s.waiting.load(); }));
            cancel = true;
        } else {
            // Still running: neither opened nor failed, so the sign-in is still on it.
            EXPECT_EQ(std::future_status::timeout, signIn.wait_for(std::chrono::milliseconds(0)));
            twk::test::writeFile(folder / release, "");
        }
        // The answer comes with the opener's exit, long before the hour's wait for the browser.
        ASSERT_EQ(std::future_status::ready, signIn.wait_for(twk::test::hangCeiling()));
        const SignInResult r = signIn.get();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(c.message, r.message);
        // In the failing cases the message about waiting must not have been sent, so the flag is
        // still false.
        EXPECT_EQ(std::string_view(c.message) == "cancelled", s.waiting.load());
    }
}

TEST(BrowserSignIn, TheBrowserMayComeBackBeforeItsOpenerEnds) {
    // A browser run in the opener's foreground: the callback arrives while the opener
    // still runs (it ends only once the sign-in has returned), and the sign-in completes.
    SignIn s;
    ASSERT_TRUE(s.fake.running()) << s.fake.error();
    const fs::path folder = s.home.root() / "opener";
    const std::string xdgOpen = standInOpener(folder,
                                              "'" + std::string(TWK_PYTHON3) + "' '" + kStandIn +
                                                  "' \"$1\" || exit 1\nwhile held; do sleep 0.05; done",
                                              true);
    ScopedEnv opener("TWK_OPENER", xdgOpen.c_str());
    // The release file is made only after this returns, so a sign-in that insisted on the opener's
    // exit first could not complete here.
    const SignInResult r = s.run(nullptr);
    twk::test::writeFile(folder / "release", "");
    waitForOpeners(folder);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ((std::vector<std::string>{"Opening your browser to sign in...",
                                        "Waiting for you to finish signing in (in the browser)...",
                                        "Completing sign-in...", "Loading your profile..."}),
              s.progress);
    EXPECT_EQ(kProfileBytes, contentOf(s.home.profile()));
}

TEST(BrowserSignIn, NoCallbackTimesOutAndTheCancelFlagEndsTheWait) {
    ScopedEnv mode("TWK_FAKE_BROWSER_MODE", "ignore");
    {
        SignIn s;
        ASSERT_TRUE(s.fake.running()) << s.fake.error();
        const SignInResult r = s.run(s.hook(), nullptr, 1);
        EXPECT_EQ("timed out waiting for the browser", r.message);
        EXPECT_FALSE(r.cancelled);
        // waitStarted has a meaning only once the wait has begun, hence the ASSERT before it is
        // used.
        ASSERT_TRUE(s.waiting);
        EXPECT_LE(Clock::now() - s.waitStarted, std::chrono::seconds(60)); // a 1 s wait that ended
    }
    SignIn s;
    ASSERT_TRUE(s.fake.running()) << s.fake.error();
    std::atomic<bool> cancel{false};
    // The flag is set 500 ms into the wait (the stand-in's start-up comes before it).
    std::thread canceller([&] {
        // The result is not looked at: if the wait does not begin, the flag is still set after the
        // patience runs out, and the thread can be joined.
        twk::test::waitUntil([&] { return s.waiting.load(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cancel = true;
    });
    const SignInResult r = s.run(s.hook(), &cancel);
    // Taken before the join, so the time spent there is not counted. Nothing between the thread's
    // start and its join may leave the test early, because destroying a joinable std::thread ends
    // the program.
    const auto ended = Clock::now();
    canceller.join();
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ("cancelled", r.message);
    EXPECT_LE(ended - s.waitStarted, std::chrono::seconds(60)); // not the wait's own end (the hang ceiling)
}

TEST(BrowserSignIn, RefusedAddressesKeyFileAndRandomFailures) {
    SignIn s;
    ASSERT_TRUE(s.fake.running()) << s.fake.error();
    bool called = false;
    // The assignment both records the call and gives true as the answer, so a hook called by
    // mistake looks like a browser that opened.
    const twk::OpenUrlHook mustNotRun = [&](const std::string&) { return called = true; };
    twk::AuthConfig config = configFor(s.fake);
    // Plain http to a host that is not loopback must be turned down before the hook is called.
    config.authBase = "http://example.invalid";
    EXPECT_EQ("server addresses must use https", twk::signInWithBrowser(config, nullptr, {}, mustNotRun).message);
    {
        // Limited to this block because the sign-in further down needs working random bytes. The
        // state and verifier are drawn before the browser opens, so the hook must stay uncalled
        // here as well.
        twk::detail::ScopedSignInRandom broken([](void*, std::size_t) { return false; });
        EXPECT_EQ("could not draw random bytes", s.run(mustNotRun).message);
    }
    EXPECT_FALSE(called);

    // A key file that others may read: the session cannot be stored, so no sign-in.
    ASSERT_TRUE(twk::saveSession("earlier-rt"));
    twk::saveProfile({true, "u0", "Earlier", false});
    const std::string session = contentOf(s.home.session()), profile = contentOf(s.home.profile());
    ASSERT_EQ(0, ::chmod(s.home.key().c_str(), 0644));
    const SignInResult r = s.run(s.hook());
    EXPECT_FALSE(r.ok);
    // The whole exchange with the server runs and only the saving fails. The new profile must be
    // kept out too, or it would stand beside the earlier account's session.
    EXPECT_EQ("signed in, but the session could not be saved", r.message);
    EXPECT_EQ(session, contentOf(s.home.session()));
    EXPECT_EQ(profile, contentOf(s.home.profile()));
    // The sign-in reports the problem and leaves the key file's mode as it found it.
    EXPECT_EQ(0644u, twk::test::modeOf(s.home.key()));
}

} // namespace
