/*
 * Checks that loadAuthConfig() starts from built-in values and lets two environment variables
 * replace the server addresses. Each check sets both variables through scoped guards before
 * loading, so the result depends on neither the caller's environment nor an earlier case. An
 * unusable value falls back to the built-in address, and one address has no effect on the other.
 */
#include "online/AuthConfig.h"

#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

namespace {

using twk::test::ScopedEnv;

TEST(AuthConfig, BuiltInValuesAndOverrides) {
    {
        ScopedEnv auth("TWK_AUTH_BASE", nullptr), api("TWK_API_BASE", nullptr);
        const twk::AuthConfig c = twk::loadAuthConfig();
        EXPECT_EQ("https://auth.tarnwick.invalid", c.authBase);
        EXPECT_EQ("https://api.tarnwick.invalid", c.apiBase);
        EXPECT_EQ("tarnwick-desktop", c.clientId);
        EXPECT_EQ("profile:read", c.scope);
        EXPECT_EQ(300, c.waitSeconds);
    }
    struct Case {
        const char* value;
        const char* authBase;
    };
    for (const Case& c : {Case{"https://h.example//", "https://h.example"},
                          {"http://127.0.0.1:5000/", "http://127.0.0.1:5000"},
                          {"http://evil.example", "https://auth.tarnwick.invalid"},
                          {"h.example", "https://auth.tarnwick.invalid"},
                          {"http://127.0.0.1:80@evil.example", "https://auth.tarnwick.invalid"},
                          {"/", "https://auth.tarnwick.invalid"},
                          {"", "https://auth.tarnwick.invalid"}}) {
        ScopedEnv auth("TWK_AUTH_BASE", c.value), api("TWK_API_BASE", nullptr);
        const twk::AuthConfig config = twk::loadAuthConfig();
        EXPECT_EQ(c.authBase, config.authBase) << c.value;
        EXPECT_EQ("https://api.tarnwick.invalid", config.apiBase) << c.value;
    }
    ScopedEnv auth("TWK_AUTH_BASE", nullptr), api("TWK_API_BASE", "http://localhost:8080/");
    EXPECT_EQ("http://localhost:8080", twk::loadAuthConfig().apiBase);
    EXPECT_EQ("https://auth.tarnwick.invalid", twk::loadAuthConfig().authBase);
}

} // namespace
