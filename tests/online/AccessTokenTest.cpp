// Access tokens from the stored session, and the profile fetch, against the local fake.

#include "online/AccountSession.h"

#include "tests/online/AccountHome.h"
#include "tests/online/FakeServices.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using twk::AccessTokenResult;
using twk::test::AccountHome;
using twk::test::configFor;
using twk::test::contentOf;
using twk::test::FakeServices;

const char* const kBothScopes = "profile:read assets:write";

// Takes a logged request, whose answer_body holds the server's reply as JSON text, and returns the
// refresh token from it. A reply that does not parse gives an empty string.
std::string refreshTokenOfAnswer(const twk::JsonValue& request) {
    twk::JsonValue answer;
    std::string error;
    if (!twk::parseJson(request.getString("answer_body"), answer, error)) return {};
    return answer.getString("refresh_token");
}

TEST(AccessToken, NoSessionOrARefusedAddressSendsNothing) {
    AccountHome home;
    FakeServices fake;
    ASSERT_TRUE(fake.running()) << fake.error();
    // No session has been saved in this fresh home, so the call must ask for a sign-in.
    AccessTokenResult r = twk::requestAccessToken(configFor(fake), "assets:write");
    EXPECT_TRUE(r.signInRequired);
    EXPECT_FALSE(r.scopeRefused);
    EXPECT_EQ("sign in first", r.error);
    EXPECT_EQ("", r.accessToken);

    ASSERT_TRUE(twk::saveSession("rt-1"));
    twk::AuthConfig config = configFor(fake);
    // A session now exists, so the address alone causes the refusal. Neither flag is set, because
    // signing in again would not help.
    config.authBase = "http://example.invalid";
    r = twk::requestAccessToken(config, "assets:write");
    EXPECT_EQ("server addresses must use https", r.error);
    EXPECT_FALSE(r.signInRequired);
    EXPECT_FALSE(r.scopeRefused);
    // Checked once at the end, so it covers both calls.
    EXPECT_TRUE(fake.requests().empty());
}

TEST(AccessToken, ARefreshGivesATokenAndRotatesTheSession) {
    AccountHome home;
    FakeServices fake;
    ASSERT_TRUE(fake.running()) << fake.error();
    std::string refresh, access;
    // The fake issues the token pair itself; only a refresh token it knows can be exchanged below.
    ASSERT_TRUE(fake.grant(kBothScopes, refresh, access));
    ASSERT_TRUE(twk::saveSession(refresh));

    AccessTokenResult r = twk::requestAccessToken(configFor(fake), "assets:write");
    EXPECT_EQ("", r.error);
    EXPECT_FALSE(r.accessToken.empty());
    auto logged = fake.requestsTo("/oauth/token");
    ASSERT_EQ(1u, logged.size());
    std::vector<std::pair<std::string, std::string>> form;
    // Each logged form item is a pair of name and value. Keeping them in a list instead of a map
    // lets the comparison catch a changed order or a repeated field.
    for (const auto& pair : logged[0].find("form")->items) form.emplace_back(pair.items[0].text, pair.items[1].text);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"grant_type", "refresh_token"},
                                                                {"client_id", "tarnwick-desktop"},
                                                                {"refresh_token", refresh},
                                                                {"scope", "assets:write"}}),
              form);
    // Taken from the server's log, so the stored session is compared with what was really sent and
    // not with another result of the client.
    const std::string rotated = refreshTokenOfAnswer(logged[0]);
    ASSERT_FALSE(rotated.empty());
    EXPECT_NE(refresh, rotated);
    EXPECT_EQ(rotated, twk::loadSession());
    // A second refresh has to work with the rotated token that the first one stored.
    EXPECT_EQ("", twk::requestAccessToken(configFor(fake), "assets:write").error);

    // Without a rotated token in the answer the stored file stays byte for byte.
    ASSERT_TRUE(fake.setScenario("token-no-refresh"));
    // The raw file is compared, not the loaded token, so even rewriting the same token in a
    // different form would show.
    const std::string before = contentOf(home.session());
    r = twk::requestAccessToken(configFor(fake), "assets:write");
    EXPECT_EQ("", r.error);
    EXPECT_FALSE(r.accessToken.empty());
    EXPECT_EQ(before, contentOf(home.session()));
    twk::test::expectCleanRequests(fake);
}

TEST(AccessToken, RefusalsSetTheirFlagAndKeepTheSession) {
    struct Case {
        const char* grant; // scope of the stored grant; null: a token the server never issued
        const char* scenario;
        const char* error;
        bool scopeRefused, signInRequired;
    };
    // The three rows separate the outcomes: a scope outside the grant sets scopeRefused, an
    // unknown token sets signInRequired, and a server failure sets neither, since the session may
    // still be good.
    for (const Case& c : {Case{"profile:read", "ok", "sign-in failed: invalid_scope", true, false},
                          {nullptr, "ok", "invalid_grant", false, true},
                          {kBothScopes, "token-503-html", "sign-in server returned HTTP 503", false, false}}) {
        AccountHome home;
        FakeServices fake;
        ASSERT_TRUE(fake.running()) << fake.error();
        // Stays as it is when the row has no grant; otherwise fake.grant overwrites it with an
        // issued token.
        std::string refresh = "never-issued", access;
        if (c.grant) {
            ASSERT_TRUE(fake.grant(c.grant, refresh, access));
        }
        ASSERT_TRUE(fake.setScenario(c.scenario));
        ASSERT_TRUE(twk::saveSession(refresh));
        const std::string before = contentOf(home.session());

        const AccessTokenResult r = twk::requestAccessToken(configFor(fake), "assets:write");
        EXPECT_EQ(c.error, r.error) << c.error;
        EXPECT_EQ(c.scopeRefused, r.scopeRefused) << c.error;
        EXPECT_EQ(c.signInRequired, r.signInRequired) << c.error;
        EXPECT_EQ("", r.accessToken) << c.error;
        // A refusal must not cost the user the session, even when a new sign-in is asked for: both
        // the file's bytes and the loaded token are unchanged.
        EXPECT_EQ(before, contentOf(home.session())) << c.error;
        EXPECT_EQ(refresh, twk::loadSession()) << c.error;
    }
}

TEST(AccessToken, FetchProfileSendsTheBearerAndCachesOnlyAUsableAnswer) {
    AccountHome home;
    FakeServices fake;
    ASSERT_TRUE(fake.running()) << fake.error();
    std::string refresh, access;
    ASSERT_TRUE(fake.grant(kBothScopes, refresh, access));

    // The test uses no return value; the outcome is read from the fake's log and the cached file.
    twk::fetchProfile(configFor(fake), access);
    const auto logged = fake.requestsTo("/api/v1/me");
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ("GET", logged[0].getString("method"));
    std::vector<std::string> sent;
    // Only these two headers are compared, so others that the HTTP library adds do not matter, but
    // their order and number do.
    for (const auto& [name, value] : twk::test::loggedHeaders(logged[0]))
        if (name == "Authorization" || name == "Accept") sent.push_back(name + ": " + value);
    EXPECT_EQ((std::vector<std::string>{"Authorization: Bearer " + access, "Accept: application/json"}), sent);
    const std::string written = R"({"id":"u1","display_name":"Ada","email_verified":true})";
    EXPECT_EQ(written, contentOf(home.profile()));

    // A failed fetch leaves the profile cached earlier in place.
    ASSERT_TRUE(fake.setScenario("me-500"));
    twk::fetchProfile(configFor(fake), access);
    EXPECT_EQ(written, contentOf(home.profile()));

    // The cached file must go first; otherwise its presence would hide whether the unusable answer
    // had been written.
    twk::deleteProfile();
    ASSERT_TRUE(fake.setScenario("me-empty"));
    twk::fetchProfile(configFor(fake), access);
    EXPECT_FALSE(fs::exists(home.profile()));
    twk::test::expectCleanRequests(fake);
}

} // namespace
