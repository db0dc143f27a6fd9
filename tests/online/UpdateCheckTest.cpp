// The update check: manifest parsing and judgement on the fixture manifests, the link
// rule, the check itself against the local fake over TLS, and the stored preferences.

#include "online/UpdateCheck.h"
#include "online/UpdatePrefs.h"
#include "online/WebLinks.h"

#include "online/HttpClient.h"
#include "tests/online/FakeServices.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using twk::UpdateLevel;
using twk::UpdateManifest;
using twk::UpdateStatus;
using twk::test::FakeServices;
using twk::test::kPatienceMs;
using twk::test::ScopedEnv;

// The expected texts below contain this version, and the fixtures' versions are judged against it.
// Changing it means going through the whole verdict table.
constexpr const char* kRunning = "0.4.0";
constexpr const char* kManifestPath = "/Tarnwick/version.json";

// The same names also select the fake server's "manifest:" scenarios, so one table can drive both
// the parsing tests and the tests over the network.
std::string fixture(const std::string& name) {
    return twk::test::readFile(std::filesystem::path(TWK_TEST_DATA_DIR) / "update" / (name + ".json"));
}

// ---- Verdicts shared by the file and the server cases --------------------------------

struct Verdict {
    // The first two fields are the input, the manifest and the beta preference. The rest is the
    // status expected for the running version.
    const char* fixture;
    bool includeBeta;
    UpdateLevel level;
    bool isBeta;
    const char* headline;
    const char* detail;
    const char* url; // nullptr: the default download page
};

const std::vector<Verdict>& verdicts() {
    // The two "beta" rows share one manifest and differ in the preference alone: with betas
    // refused, the same file means up to date. "critical" and "major" both end as important, the
    // latter through the step from 0.4.0 to 1.0.0. "evil-url" keeps its verdict and merely loses
    // its link.
    static const std::vector<Verdict> table = {
        {"beta", true, UpdateLevel::available, true, "Beta 0.5.0-beta.1 is available", "Try the new roof shapes",
         "https://dl.tarnwick.invalid/Tarnwick/0.5.0-beta.1"},
        {"beta", false, UpdateLevel::upToDate, false, "You're up to date (v0.4.0)", "", nullptr},
        {"optional", true, UpdateLevel::available, false, "Update 0.5.0 is available", "Faster roofs",
         "https://www.tarnwick.invalid/Tarnwick/0.5.0"},
        {"critical", true, UpdateLevel::important, false, "Important update 0.5.0 - please update",
         "Fixes lost projects", "https://www.tarnwick.invalid/Tarnwick/0.5.0"},
        {"major", true, UpdateLevel::important, false, "Important update 1.0.0 - please update", "New major release",
         nullptr},
        {"unsupported", true, UpdateLevel::important, false, "Version 0.4.0 is no longer supported - update to 0.6.0",
         "Old project files are upgraded", nullptr},
        {"evil-url", true, UpdateLevel::available, false, "Update 0.5.0 is available", "Faster roofs", nullptr},
        {"schema-1.9", true, UpdateLevel::upToDate, false, "You're up to date (v0.4.0)", "", nullptr},
        {"beta-bogus-severity", true, UpdateLevel::available, true, "Beta 0.5.0-beta.1 is available", "", nullptr},
    };
    return table;
}

// Compares a status with its row and also checks what the row does not spell out: which release is
// offered. It is used for statuses judged directly and for those that came through the server.
void expectVerdict(const Verdict& v, const UpdateStatus& s) {
    const std::string what = std::string(v.fixture) + (v.includeBeta ? " with betas" : " without betas");
    EXPECT_EQ(v.level, s.level) << what;
    EXPECT_EQ(v.isBeta, s.isBeta) << what;
    EXPECT_EQ(v.headline, s.headline) << what;
    EXPECT_EQ(v.detail, s.detail) << what;
    EXPECT_EQ(v.url ? std::string(v.url) : twk::defaultDownloadPage(), s.url) << what;
    // A release is offered exactly when the level is something other than up to date. No row
    // expects the unknown level, which expectFailed covers.
    EXPECT_EQ(v.level != UpdateLevel::upToDate, s.offered.present) << what;
    if (s.offered.present) {
        // The offered release must be the one the verdict speaks of: the beta's version for a beta
        // verdict, otherwise the stable one.
        EXPECT_EQ(v.isBeta ? s.beta.version : s.stable.version, s.offered.version) << what;
    }
    // The stable release is reported in each case, also when a beta is offered or nothing is
    // newer.
    EXPECT_TRUE(s.stable.present) << what;
}

// A failed check has one fixed shape in which the detail alone varies. It still carries the
// default download page, so the user has somewhere to go, and it offers no release.
void expectFailed(const UpdateStatus& s, const std::string& detail) {
    EXPECT_EQ(UpdateLevel::unknown, s.level) << detail;
    EXPECT_EQ("Couldn't check for updates", s.headline) << detail;
    EXPECT_EQ(detail, s.detail);
    EXPECT_EQ(twk::defaultDownloadPage(), s.url) << detail;
    EXPECT_FALSE(s.offered.present) << detail;
    EXPECT_FALSE(s.isBeta) << detail;
}

// A manifest that has to be refused, with the parser's exact message. The server test expects the
// same message behind a prefix.
struct Refusal {
    const char* fixture;
    const char* error;
};

const std::vector<Refusal>& refusals() {
    // The messages also fix which fault is named first: for "no-stable-bad-beta" it is the beta's
    // invalid version, not the lack of a stable release. Faults inside a release start with the
    // name of its part, "stable" or "beta".
    static const std::vector<Refusal> table = {
        {"array", "not a JSON object"},
        {"schema-string", "unsupported manifest schema"},
        {"product-capital", "manifest is for a different product"},
        {"stable-number", "stable must be an object"},
        {"no-stable", "manifest has no stable release"},
        {"no-stable-bad-beta", "beta: invalid version"},
        {"severity-capital", "stable: invalid severity"},
        {"min-supported-short", "stable: invalid minSupported"},
    };
    return table;
}

// ---- The manifest -------------------------------------------------------------

TEST(UpdateManifest, FixturesAreReadOrRefusedWithTheirError) {
    for (const Refusal& c : refusals()) {
        UpdateManifest m;
        // The marker shows that a refused manifest leaves the caller's object alone, so an earlier
        // good result would survive a bad download.
        m.stable.version = "untouched";
        std::string error;
        EXPECT_FALSE(twk::parseUpdateManifest(fixture(c.fixture), m, error)) << c.fixture;
        EXPECT_EQ(c.error, error) << c.fixture;
        EXPECT_EQ("untouched", m.stable.version) << c.fixture;
    }
    std::string error;
    UpdateManifest m;
    EXPECT_FALSE(twk::parseUpdateManifest(fixture("not-json"), m, error));
    // This message comes from the JSON parser and includes a position, so the test looks for a
    // fragment instead of the whole text.
    EXPECT_NE(std::string::npos, error.find("at offset")) << error;

    ASSERT_TRUE(twk::parseUpdateManifest(fixture("beta-bogus-severity"), m, error)) << error;
    EXPECT_EQ("none", m.beta.severity); // a beta's severity and minSupported are never read
    EXPECT_EQ("", m.beta.minSupported);
    EXPECT_TRUE(m.beta.present);
    ASSERT_TRUE(twk::parseUpdateManifest(fixture("schema-1.9"), m, error)) << error;
    // The same object held a beta from the parse before. A successful parse replaces the old
    // content, so that beta must be gone.
    EXPECT_FALSE(m.beta.present);
    EXPECT_EQ("none", m.stable.severity);
}

TEST(UpdateManifest, SizeLimitIsExactly64KiB) {
    std::string body = fixture("optional");
    // The fixture has to be shorter than the limit, or the resize below would cut the JSON instead
    // of padding it.
    ASSERT_LT(body.size(), twk::kUpdateManifestLimit);
    // Spaces after the closing brace are valid JSON, so the length is all that changes: 65,536
    // bytes are read and 65,537 are refused.
    body.resize(65536, ' ');
    UpdateManifest m;
    std::string error;
    EXPECT_TRUE(twk::parseUpdateManifest(body, m, error)) << error;
    EXPECT_EQ("0.5.0", m.stable.version);
    body.push_back(' ');
    EXPECT_FALSE(twk::parseUpdateManifest(body, m, error));
    EXPECT_EQ("manifest too large", error);
}

TEST(UpdateManifest, ReleaseTextsAreCleanedAndMistypedKeysCountAsMissing) {
    // The notes begin with a newline, a tab and a two-byte letter, then are filled up to 500 bytes
    // so that they are also cut.
    std::string notes = "line one\nline\ttwo caf\xC3\xA9 ";
    notes.resize(500, 'x');
    twk::JsonValue release = twk::JsonValue::object();
    // The link, the severity and the minimum version have the wrong JSON type on purpose. They
    // count as missing and get their defaults, whereas a severity that is a string but not a known
    // one makes the manifest invalid.
    release.set("version", "0.5.0")
        .set("released", "2026-11-10T08:00:00+01:00 (Tuesday morning)")
        .set("notes", notes)
        .set("url", 7)
        .set("severity", twk::JsonValue(true))
        .set("minSupported", twk::JsonValue(2));
    twk::ReleaseInfo r;
    std::string error;
    ASSERT_TRUE(twk::parseReleaseInfo(&release, true, r, error, "stable")) << error;
    EXPECT_TRUE(r.present);
    // The date text is cut after 32 characters and the three dots are added on top.
    EXPECT_EQ("2026-11-10T08:00:00+01:00 (Tuesd...", r.released);
    // 400 characters are kept and three dots follow.
    EXPECT_EQ(403u, r.notes.size());
    // A newline becomes a space. The tab becomes a question mark, and so does each byte of the
    // accented letter, which is why it turns into two.
    EXPECT_EQ("line one line?two caf?? xx", r.notes.substr(0, 26));
    EXPECT_TRUE(r.notes.ends_with("x..."));
    EXPECT_EQ(twk::defaultDownloadPage(), r.url);
    EXPECT_EQ("none", r.severity);
    EXPECT_EQ("", r.minSupported);

    twk::ReleaseInfo none;
    // A missing release is no error at this level; it just comes back as not present. The manifest
    // parser is what insists on a stable one.
    EXPECT_TRUE(twk::parseReleaseInfo(nullptr, true, none, error, "stable"));
    EXPECT_FALSE(none.present);
    const twk::JsonValue null;
    // A JSON null is not the same as a missing key: it is a value of the wrong type and is
    // refused.
    EXPECT_FALSE(twk::parseReleaseInfo(&null, false, none, error, "beta"));
    EXPECT_EQ("beta must be an object", error);

    EXPECT_EQ("", twk::cleanManifestText("", 0));
    // The dots do not count towards the limit, so even a limit of 0 gives three characters once
    // something was cut. Empty text has nothing to cut.
    EXPECT_EQ("...", twk::cleanManifestText("a", 0));
    EXPECT_EQ("abc", twk::cleanManifestText("abc", 3));
    // The length is given because the text contains a zero byte, at which a plain literal would
    // end. Of the four control characters only the newline turns into a space.
    EXPECT_EQ("?? ?", twk::cleanManifestText(std::string("\r\0\n\x7F", 4), 10));
}

// ---- The judgement ------------------------------------------------------------

TEST(JudgeUpdate, FixtureManifestsAgainstTheRunningVersion) {
    // The server test repeats these rows over the network. If a row fails there but passes here,
    // the fault lies in the fetching and not in the judgement.
    for (const Verdict& v : verdicts()) {
        UpdateManifest m;
        std::string error;
        ASSERT_TRUE(twk::parseUpdateManifest(fixture(v.fixture), m, error)) << v.fixture << ": " << error;
        expectVerdict(v, twk::judgeUpdate(kRunning, m, v.includeBeta));
    }
}

TEST(JudgeUpdate, LowestSupportedWinsAndVersionsMustParse) {
    UpdateManifest m;
    std::string error;
    ASSERT_TRUE(twk::parseUpdateManifest(fixture("optional"), m, error)) << error;

    // "0.4" lacks its third number and cannot be compared. The status then admits that instead of
    // claiming to be up to date, and still reports the stable release.
    const UpdateStatus unknown = twk::judgeUpdate("0.4", m, true);
    EXPECT_EQ(UpdateLevel::unknown, unknown.level);
    EXPECT_EQ("Version check unavailable", unknown.headline);
    EXPECT_EQ("This app's version could not be compared.", unknown.detail);
    EXPECT_EQ(twk::defaultDownloadPage(), unknown.url);
    EXPECT_EQ("0.5.0", unknown.stable.version);

    // Even the release being run is no longer supported: the minimum comes first.
    m.stable.version = "0.4.0";
    m.stable.minSupported = "0.5.0";
    const UpdateStatus below = twk::judgeUpdate(kRunning, m, true);
    EXPECT_EQ(UpdateLevel::important, below.level);
    // The version to update to is the stable release's own, here the same 0.4.0, since the minimum
    // itself is not what gets offered.
    EXPECT_EQ("Version 0.4.0 is no longer supported - update to 0.4.0", below.headline);

    // A beta only counts while stable is not above the running version.
    m.stable.minSupported.clear();
    m.stable.version = "0.4.1";
    m.beta.present = true;
    m.beta.version = "0.5.0-beta.1";
    // The beta is the higher of the two, yet 0.4.1 is already above the running 0.4.0 and so wins.
    EXPECT_EQ("Update 0.4.1 is available", twk::judgeUpdate(kRunning, m, true).headline);
    m.stable.version = "0.4.0";
    // A prerelease ranks below its release, so 0.4.0-rc.1 is older than the running 0.4.0 and must
    // not be offered.
    m.beta.version = "0.4.0-rc.1";
    EXPECT_EQ(UpdateLevel::upToDate, twk::judgeUpdate(kRunning, m, true).level);
    // A running beta that is ahead of both releases is up to date, so nobody is sent back to
    // 0.4.0.
    EXPECT_EQ(UpdateLevel::upToDate, twk::judgeUpdate("0.5.0-beta.1", m, true).level);
}

// ---- Links ------------------------------------------------------------------

TEST(AllowedLink, OnlyHttpsPagesOfTheMakersDomain) {
    EXPECT_EQ("tarnwick.invalid", twk::makerWebDomain());
    EXPECT_TRUE(twk::isAllowedLink(twk::defaultDownloadPage()));
    std::string longest = "https://tarnwick.invalid/";
    // Padding brings the address to 300 characters, the longest that is accepted. With one more it
    // is refused below.
    longest.resize(300, 'a');
    // The domain itself and subdomains at different depths pass, whatever the letter case of the
    // host, with or without a port.
    for (const std::string& url :
         {std::string("https://tarnwick.invalid/x"), std::string("https://dl.tarnwick.invalid:8443/a?b"),
          std::string("https://WWW.TARNWICK.invalid/"), std::string("https://tarnwick.invalid"),
          std::string("https://a.b.tarnwick.invalid#top"), longest})
        EXPECT_TRUE(twk::isAllowedLink(url)) << url;
    // The scheme must be https in lower case, and spaces, control characters and non-ASCII bytes
    // are refused. The domain has to match at a dot, so eviltarnwick.invalid fails although it
    // ends in the same letters.
    for (const std::string& url :
         {std::string("http://tarnwick.invalid/"), std::string("https://tarnwick.invalid/a b"),
          std::string("https://tarnwick.invalid/\xC3\xA9"), std::string("https://tarnwick.invalid/\t"), longest + "a",
          std::string("https://evil.example/"), std::string("https://.tarnwick.invalid/"),
          std::string("https://eviltarnwick.invalid/"), std::string("https://tarnwick.invalid.evil.example/"),
          std::string("HTTPS://tarnwick.invalid/"), std::string("https://"), std::string(""),
          // A user part or a backslash sends the browser to evil.example.
          std::string("https://tarnwick.invalid:1@evil.example/"),
          std::string("https://evil.example\\.tarnwick.invalid/"),
          std::string("https://evil.example@tarnwick.invalid/")})
        EXPECT_FALSE(twk::isAllowedLink(url)) << url;
    // Past the authority both are harmless.
    EXPECT_TRUE(twk::isAllowedLink("https://tarnwick.invalid/a@b\\c"));

    UpdateManifest m;
    std::string error;
    ASSERT_TRUE(twk::parseUpdateManifest(fixture("evil-url"), m, error)) << error;
    // A link that is not allowed does not make the manifest invalid. It is replaced by the default
    // page, so the update itself is still announced.
    EXPECT_EQ(twk::defaultDownloadPage(), m.stable.url);
}

// ---- The check against the fake -----------------------------------------------

TEST(UpdateCheck, FixturesThroughTheServerGiveTheirVerdicts) {
    FakeServices fake;
    ASSERT_TRUE(fake.running()) << fake.error();
    for (const Verdict& v : verdicts()) {
        ASSERT_TRUE(fake.setScenario(std::string("manifest:") + v.fixture)) << v.fixture;
        expectVerdict(v, twk::checkForUpdate(kRunning, v.includeBeta, fake.url(kManifestPath)));
    }
    for (const Refusal& c : refusals()) {
        ASSERT_TRUE(fake.setScenario(std::string("manifest:") + c.fixture)) << c.fixture;
        // The prefix separates a manifest that arrived but was refused from a server that could
        // not be reached.
        expectFailed(twk::checkForUpdate(kRunning, true, fake.url(kManifestPath)),
                     std::string("Update information was invalid: ") + c.error);
    }

    const auto logged = fake.requestsTo(kManifestPath);
    // One request for each check, 9 verdicts and 8 refusals, so 17 in all: nothing is retried or
    // fetched twice.
    ASSERT_EQ(verdicts().size() + refusals().size(), logged.size());
    for (const twk::JsonValue& r : logged) {
        EXPECT_EQ("GET", r.getString("method"));
        EXPECT_EQ(0, r.getNumber("body_len"));
        std::vector<std::string> asked;
        for (const auto& [name, value] : twk::test::loggedHeaders(r))
            if (name == "Accept" || name == "Cache-Control") asked.push_back(name + ": " + value);
        EXPECT_EQ((std::vector<std::string>{"Accept: application/json", "Cache-Control: no-cache"}), asked);
    }
}

TEST(UpdateCheck, TransportAndStatusFailuresBecomeDetails) {
    FakeServices fake;
    ASSERT_TRUE(fake.running()) << fake.error();
    struct Case {
        const char* path;
        const char* detail;
    };
    // Two size limits apply in turn. 65,537 bytes still arrive and are refused by the manifest
    // parser, while 1,048,577 bytes, one over 1 MiB, are stopped by the HTTP client. Error 18 is
    // libcurl's code for a transfer that ended early.
    for (const Case& c : {Case{kManifestPath, "Update server answered HTTP 404"}, // no manifest scenario
                          {"/redirect", "Update server answered HTTP 302"},
                          {"/status/304", "Update server answered HTTP 304"},
                          {"/status/503", "Update server answered HTTP 503"},
                          {"/size/65537", "Update information was invalid: manifest too large"},
                          {"/size/1048577", "Could not reach the update server: response too large"},
                          {"/cut", "Could not reach the update server: no response (error 18)"}})
        expectFailed(twk::checkForUpdate(kRunning, true, fake.url(c.path)), c.detail);
    EXPECT_TRUE(fake.requestsTo("/size/5").empty()); // the redirect's Location was never asked for

    // TWK_UPDATE_URL stands in for the built-in address when none is given.
    ASSERT_TRUE(fake.setScenario("manifest:optional"));
    {
        // The empty address passed to the check is what makes it consult the variable, which is
        // set just for this block.
        ScopedEnv url{"TWK_UPDATE_URL", fake.url(kManifestPath).c_str()};
        EXPECT_EQ("Update 0.5.0 is available", twk::checkForUpdate(kRunning, true, "").headline);
    }

    // A server that is gone: once its port refuses connections.
    const std::string gone = fake.url(kManifestPath);
    // The address is taken before the server is told to stop, since the same port has to be asked
    // again afterwards.
    ASSERT_EQ(200, twk::httpRequest("POST", fake.url("/__stop"), {}, {}, kPatienceMs).status);
    twk::HttpResponse direct;
    // The port may still accept connections for a moment after the stop was answered. The result
    // of the wait is not used because the assertion below reports the last error if it ran out.
    twk::test::waitUntil([&] {
        direct = twk::httpRequest("GET", gone, {}, {}, kPatienceMs);
        return direct.errorKind == twk::HttpErrorKind::offline;
    });
    ASSERT_EQ(twk::HttpErrorKind::offline, direct.errorKind) << direct.error;
    // The expected detail is built from the error of the direct request, so the test does not
    // depend on its wording.
    expectFailed(twk::checkForUpdate(kRunning, true, gone), "Could not reach the update server: " + direct.error);
}

// With the manifest held the request would end at its own 8 s limit ("no response (error
// 28)"); "cancelled" comes from the flag alone.
TEST(UpdateCheck, TheCancelFlagEndsACheckWhoseAnswerIsHeld) {
    // A valid manifest stands behind the hold, so if the answer did get through, the check would
    // report an update and fail here.
    FakeServices fake(twk::test::FakeOptions{false, "hold-manifest,manifest:optional"});
    ASSERT_TRUE(fake.running()) << fake.error();
    std::atomic<bool> cancel{false};
    twk::test::CancelOnSign canceller(fake, "held", cancel);
    expectFailed(twk::checkForUpdate(kRunning, true, fake.url(kManifestPath), &cancel),
                 "Could not reach the update server: cancelled");
    EXPECT_TRUE(canceller.seen());
    // The record of the broken connection can come later than the client's return, hence the wait
    // before the log is checked.
    EXPECT_TRUE(twk::test::waitUntil([&] { return !fake.recordsTo("aborted", kManifestPath).empty(); }));
    EXPECT_TRUE(fake.requestsTo(kManifestPath).empty());
}

TEST(UpdateCheck, ManifestAddressAndTheUnconfiguredBuild) {
    EXPECT_EQ("https://www.tarnwick.invalid/Tarnwick/version.json", twk::builtInUpdateManifestUrl());
    struct Case {
        const char* value; // nullptr: unset
        bool taken;
    };
    for (const Case& c : {Case{"https://h/x", true},
                          {"http://127.0.0.1:5/v.json", true},
                          {"http://localhost/x", true},
                          {"http://127.0.0.1.example.invalid/v.json", true},
                          {"http://example.invalid/v.json", false},
                          {"HTTPS://h/x", false},
                          {"https:/", false},
                          {"", false},
                          {nullptr, false}}) {
        ScopedEnv url{"TWK_UPDATE_URL", c.value};
        EXPECT_EQ(c.taken ? std::string(c.value) : twk::builtInUpdateManifestUrl(), twk::updateManifestUrl())
            << (c.value ? c.value : "(unset)");
    }

    {
        // This address passes the first look because it begins like the local one. The request
        // compares the real host and refuses it before anything is sent in the clear.
        ScopedEnv url{"TWK_UPDATE_URL", "http://127.0.0.1.example.invalid/v.json"};
        expectFailed(twk::checkForUpdate(kRunning, true, ""),
                     "Could not reach the update server: refusing non-HTTPS URL");
    }
    // With the variable unset the built-in address is used, and its placeholder host ends the
    // check with a message of its own.
    ScopedEnv url{"TWK_UPDATE_URL", nullptr};
    const auto start = std::chrono::steady_clock::now();
    expectFailed(twk::checkForUpdate(kRunning, true, ""),
                 "Could not reach the update server: service address not configured (www.tarnwick.invalid)");
    // The message shows that nothing was looked up; the bound only catches a lookup that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// ---- Preferences --------------------------------------------------------------

class UpdatePrefs : public ::testing::Test {
protected:
    // Without a scratch folder the tests would work on a meaningless path, so they stop here.
    void SetUp() override { ASSERT_FALSE(tmp.path().empty()) << tmp.error(); }
    std::filesystem::path file() const { return tmp.path() / "Tarnwick" / "settings.json"; }

    // The order of these two members matters: the variable takes its value from the folder, so the
    // folder must be created first and destroyed last. Pointing APPDATA there keeps the tests away
    // from the user's real settings.
    twk::test::ScratchDir tmp{"twk-update-prefs-"};
    ScopedEnv appData{"APPDATA", tmp.path().c_str()};
};

TEST_F(UpdatePrefs, MissingOrMistypedKeysAreTrueAndSavingKeepsOtherKeys) {
    twk::UpdatePrefs p = twk::loadUpdatePrefs();
    EXPECT_TRUE(p.checkUpdates);
    EXPECT_TRUE(p.includeBeta);

    // One key is missing and the other is a string instead of a boolean. Both read as true, so a
    // damaged file does not switch off the checks.
    twk::test::writeFile(file(), std::string(R"({"showStart":false,"includeBeta":"no"})"));
    p = twk::loadUpdatePrefs();
    EXPECT_TRUE(p.checkUpdates);
    EXPECT_TRUE(p.includeBeta);

    ASSERT_TRUE(twk::saveUpdatePrefs({false, true}));
    twk::JsonValue stored;
    std::string error;
    ASSERT_TRUE(twk::parseJson(twk::test::readFile(file()), stored, error)) << error;
    std::vector<std::string> keys;
    for (const auto& m : stored.members) keys.push_back(m.key);
    // Keys already in the file keep their places, including one that these preferences do not
    // know, and the new key is added at the end.
    EXPECT_EQ((std::vector<std::string>{"showStart", "includeBeta", "checkUpdates"}), keys);
    // Each fallback is the opposite of the value expected, so a missing key cannot pass for a
    // stored one.
    EXPECT_FALSE(stored.getBool("showStart", true));
    EXPECT_TRUE(stored.getBool("includeBeta", false));
    EXPECT_FALSE(stored.getBool("checkUpdates", true));
    p = twk::loadUpdatePrefs();
    EXPECT_FALSE(p.checkUpdates);
    EXPECT_TRUE(p.includeBeta);
}

TEST_F(UpdatePrefs, AFileThatCannotBeWrittenGivesFalse) {
    // A folder with something in it takes the place of the settings file, so the file can be
    // neither opened for writing nor put there by a rename.
    std::filesystem::create_directories(file() / "in-the-way");
    EXPECT_FALSE(twk::saveUpdatePrefs({true, false}));
    EXPECT_TRUE(std::filesystem::is_directory(file()));
}

} // namespace
