/*
 * Checks the text rules that decide which server addresses may be used. The host is first cut out
 * of the address, then the address is allowed or refused, and a separate rule recognises
 * placeholder hosts by their last label.
 */
#include "online/ServerUrl.h"

#include <gtest/gtest.h>

namespace {

TEST(ServerUrl, HostAndAddressRule) {
    struct HostCase {
        const char* url;
        const char* host;
    };
    // Port, path, query and fragment are cut off, while a user part and the letter case stay.
    // Without a scheme there is no host.
    for (const HostCase& c : {HostCase{"ab", ""},
                              {"https://", ""},
                              {"https://user@h:1/p", "user@h"},
                              {"https://H.Ex?x", "H.Ex"},
                              {"http://127.0.0.1#f", "127.0.0.1"},
                              {"h.example/x", ""}})
        EXPECT_EQ(c.host, twk::urlHost(c.url)) << c.url;

    struct RuleCase {
        const char* url;
        bool allowed;
    };
    for (const RuleCase& c : {
             RuleCase{"https://h", true},
             {"http://127.0.0.1", true},
             {"http://localhost:8080/x", true},
             {"http://h.example", false},
             {"http://LOCALHOST", false},
             {"http://localhost.example", false},
             {"http://127.0.0.10", false},
             {"https://", false},
             {"https://:443/", false},
             {"HTTPS://h", false},
             {"ftp://h", false},
             {"", false},
             // A user part would send the request to the host behind it.
             {"http://127.0.0.1:80@example.invalid/", false},
             {"https://u@h/", false},
             {"https://h/a@b", true},
         })
        EXPECT_EQ(c.allowed, twk::isAllowedServerUrl(c.url)) << c.url;
}

TEST(ServerUrl, UnconfiguredHostsLieUnderInvalid) {
    // Case is ignored and one trailing dot is accepted, but not two.
    for (const char* host : {"auth.tarnwick.invalid", "API.Tarnwick.INVALID", "x.invalid.", "invalid"})
        EXPECT_TRUE(twk::isUnconfiguredHost(host)) << host;
    for (const char* host : {"h.example", "invalid.example", "xinvalid", "x.invalid..", ""})
        EXPECT_FALSE(twk::isUnconfiguredHost(host)) << host;
}

} // namespace
