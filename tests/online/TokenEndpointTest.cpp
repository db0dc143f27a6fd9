// The token endpoint client against the local fake sign-in server.

#include "online/TokenEndpoint.h"

#include "online/BrowserSignInInternal.h"

#include "tests/online/AccountHome.h"
#include "tests/online/FakeServices.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

namespace {

using twk::AuthConfig;
using twk::exchangeToken;
using twk::FormFields;
using twk::TokenResponse;
using twk::test::configFor;
using twk::test::FakeServices;
using twk::test::loggedHeaders;

// The order of the fields matters: the first test compares the whole request body as one string.
FormFields refreshFields(const std::string& token) {
    return {{"grant_type", "refresh_token"}, {"client_id", "tarnwick-desktop"}, {"refresh_token", token}};
}

TEST(TokenEndpoint, FieldsGoOutFormEncodedInOrder) {
    FakeServices fake;
    ASSERT_TRUE(fake.running()) << fake.error();
    // The token mixes characters that need escaping with one that does not. A space becomes %20
    // rather than a plus, the tilde stays, and the two UTF-8 bytes of the accented letter are
    // escaped one by one. The fake never issued this token, hence invalid_grant.
    const TokenResponse r = exchangeToken(configFor(fake), refreshFields("a b~/\xC3\xA9+&="));
    EXPECT_EQ("invalid_grant", r.error);
    EXPECT_TRUE(r.accessToken.empty());

    const auto logged = fake.requestsTo("/oauth/token");
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ("POST", logged[0].getString("method"));
    EXPECT_EQ("grant_type=refresh_token&client_id=tarnwick-desktop&refresh_token=a%20b~%2F%C3%A9%2B%26%3D",
              logged[0].getString("body"));
    // Other headers depend on the HTTP library, so just these two are compared, in the order they
    // were logged.
    std::vector<std::string> names;
    for (const auto& [name, value] : loggedHeaders(logged[0]))
        if (name == "Content-Type" || name == "Accept") names.push_back(name + ": " + value);
    EXPECT_EQ((std::vector<std::string>{"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"}),
              names);
}

// The fake holds the answer for twice the hang ceiling and the request's limit is longer
// still: only the flag can end it, and only the flag sets `cancelled`.
TEST(TokenEndpoint, TheCancelFlagEndsARequestWhoseAnswerIsHeld) {
    FakeServices fake(twk::test::FakeOptions{false, "hold-token"});
    ASSERT_TRUE(fake.running()) << fake.error();
    const auto beyondTheHold = static_cast<std::int32_t>(3 * twk::test::hangCeiling().count());
    const twk::detail::ScopedSignInRequestLimits limits(beyondTheHold, beyondTheHold);
    std::atomic<bool> cancel{false};
    // This must be in place before the exchange starts, because the exchange blocks this thread
    // until the flag ends it.
    twk::test::CancelOnSign canceller(fake, "held", cancel);
    const TokenResponse r = exchangeToken(configFor(fake), refreshFields("held-rt"), &cancel);
    EXPECT_TRUE(canceller.seen());
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ("cancelled", r.error);
    EXPECT_TRUE(r.accessToken.empty());
    // The fake notices the closed connection in its own time, so the test waits for its record.
    // After that, an empty request log shows that no answer was completed.
    EXPECT_TRUE(twk::test::waitUntil([&] { return !fake.recordsTo("aborted", "/oauth/token").empty(); }));
    EXPECT_TRUE(fake.requestsTo("/oauth/token").empty()) << "answered before the client went away";
}

TEST(TokenEndpoint, GrantGivesBothTokensAndMayKeepTheRefreshToken) {
    FakeServices fake;
    ASSERT_TRUE(fake.running()) << fake.error();
    std::string refresh, access;
    ASSERT_TRUE(fake.grant("profile:read", refresh, access));

    TokenResponse r = exchangeToken(configFor(fake), refreshFields(refresh));
    EXPECT_EQ("", r.error);
    EXPECT_FALSE(r.accessToken.empty());
    EXPECT_FALSE(r.refreshToken.empty());
    // The server rotates refresh tokens: a successful exchange returns a new one and uses up the
    // one that was sent.
    EXPECT_NE(refresh, r.refreshToken);
    // The rotated-out token is dead.
    EXPECT_EQ("invalid_grant", exchangeToken(configFor(fake), refreshFields(refresh)).error);

    ASSERT_TRUE(fake.setScenario("token-no-refresh"));
    // The token from the first exchange is sent, as the original is used up. The argument is built
    // before the assignment replaces r.
    r = exchangeToken(configFor(fake), refreshFields(r.refreshToken));
    EXPECT_EQ("", r.error);
    EXPECT_FALSE(r.accessToken.empty());
    // An answer without a refresh token is a success with an empty field, so the caller has to
    // check for that before replacing a stored token.
    EXPECT_EQ("", r.refreshToken);
}

// An invalid_client answer is reported as invalid_grant, while other codes are quoted after
// "sign-in failed: ". If the body is not usable JSON the text names the HTTP status, even when
// that is 200.
TEST(TokenEndpoint, ServerAnswersBecomeTheCallersTexts) {
    FakeServices fake;
    ASSERT_TRUE(fake.running()) << fake.error();
    std::string refresh, access;
    ASSERT_TRUE(fake.grant("profile:read", refresh, access));
    struct Case {
        const char* scenario;
        const char* error;
    };
    // A code of 300,000 bytes with an escape is shown short and harmless: the server's part of
    // the line is cut at 500 characters (the escape shown as "?"), then "…", after the
    // program's own words. The code itself stays as the server sent it.
    const std::string longCode = "\x1B]0;" + std::string(300000, 'A');
    // The escape byte becomes one question mark, so the start is four characters long and 496
    // letters fill the 500.
    const std::string serverPart = "?]0;" + std::string(496, 'A');
    ASSERT_EQ(500u, serverPart.size()); // one byte a character here
    const std::string longShown = "sign-in failed: " + serverPart + "\xE2\x80\xA6";
    for (const Case& c : {Case{"token-invalid-client", "invalid_grant"},
                          {"token-invalid-scope", "sign-in failed: invalid_scope"},
                          {"token-other-error", "sign-in failed: temporarily_unavailable"},
                          {"token-503-html", "sign-in server returned HTTP 503"},
                          {"token-200-text", "sign-in server returned HTTP 200"},
                          {"token-no-access", "sign-in server sent no access token"},
                          {"token-long-error", longShown.c_str()}}) {
        ASSERT_TRUE(fake.setScenario(c.scenario));
        // The same refresh token serves each scenario. None of these failures uses it up, as the
        // last exchange of the test shows.
        const TokenResponse r = exchangeToken(configFor(fake), refreshFields(refresh));
        EXPECT_EQ(c.error, r.error) << c.scenario;
        EXPECT_TRUE(r.accessToken.empty()) << c.scenario;
        if (std::string_view(c.scenario) == "token-long-error") {
            // The raw code keeps its escape byte and full length, 300,004 bytes, so error is the
            // field meant for display.
            EXPECT_EQ(longCode, r.errorCode);
        }
    }
    // A scope beyond the grant is refused by the server itself and leaves the token live.
    ASSERT_TRUE(fake.setScenario("ok"));
    FormFields wider = refreshFields(refresh);
    wider.emplace_back("scope", "assets:write");
    EXPECT_EQ("sign-in failed: invalid_scope", exchangeToken(configFor(fake), wider).error);
    EXPECT_EQ("", exchangeToken(configFor(fake), refreshFields(refresh)).error);
}

TEST(TokenEndpoint, UnreachableServerSaysWhy) {
    AuthConfig config;
    // Nothing is expected to listen on port 1 of the local machine, so the connection is refused.
    // Error 7 is libcurl's code for a failed connection.
    config.authBase = "https://127.0.0.1:1";
    EXPECT_EQ("could not reach the sign-in server: request failed (error 7)", exchangeToken(config, {}).error);

    // With the variable unset the built-in address applies. Its host lies under .invalid, and the
    // message says so instead of reporting a failed lookup.
    twk::test::ScopedEnv auth("TWK_AUTH_BASE", nullptr);
    EXPECT_EQ("could not reach the sign-in server: service address not configured (auth.tarnwick.invalid)",
              exchangeToken(twk::loadAuthConfig(), refreshFields("t")).error);
}

} // namespace
