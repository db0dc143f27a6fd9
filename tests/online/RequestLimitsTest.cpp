// Each request of the online code against a server that trickles one byte every 500 ms
// without end: it ends at its own limit, counted for the whole request, with a time-out.
// The upload is the exception: a large package on a slow line keeps going while bytes
// move.

#include "online/AccountSession.h"
#include "online/AssetPackage.h"
#include "online/AssetUpload.h"
#include "online/TokenEndpoint.h"
#include "online/UpdateCheck.h"

#include "core/Version.h"

#include "tests/online/AccountHome.h"
#include "tests/online/FakeServices.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

namespace {

using Clock = std::chrono::steady_clock;
using twk::test::AccountHome;
using twk::test::configFor;
using twk::test::FakeServices;

// Fresh account folders, the fake, and a stored session that may upload.
struct SignedIn {
    AccountHome home;
    FakeServices fake;
    std::string access; // an access token of the grant

    bool ready() {
        std::string refresh;
        return fake.running() && fake.grant("profile:read assets:write", refresh, access) && twk::saveSession(refresh);
    }
};

TEST(RequestLimits, EachRequestEndsAtItsOwnLimitAgainstATricklingServer) {
    SignedIn s;
    ASSERT_TRUE(s.ready()) << s.fake.error();

    // The trickle route answers below any path: the base addresses point into it.
    const std::string trickle = s.fake.url("/trickle");
    twk::AuthConfig trickling = configFor(s.fake);
    trickling.authBase = trickle;
    trickling.apiBase = trickle;
    twk::AuthConfig listing = configFor(s.fake); // the token from the real endpoint, the list from the trickle
    listing.apiBase = trickle;

    struct Case {
        const char* request;
        long long limitMs;
        std::function<std::string()> run; // the text the caller ends with
    };
    const Case cases[] = {
        {"token", 20000,
         [&] {
             return twk::exchangeToken(trickling, {{"grant_type", "refresh_token"}}).error;
         }},
        {"profile", 15000,
         [&] {
             twk::fetchProfile(trickling, s.access);
             return twk::test::contentOf(s.home.profile());
         }},
        {"listing", 30000,
         [&] {
             std::string error;
             bool scopeRefused = false;
             twk::listMyAssets(listing, error, scopeRefused);
             return error;
         }},
        {"update", 8000,
         [&] { return twk::checkForUpdate(twk::kProgramVersion, true, trickle + "/Tarnwick/version.json").detail; }},
    };
    const std::string expected[] = {
        "could not reach the sign-in server: no response (error 28)",
        "<missing>", // nothing cached, nothing reported
        "could not reach the server: no response (error 28)",
        "Could not reach the update server: no response (error 28)",
    };

    // All at once: the slowest sets the test's length. Each measures its own time.
    std::vector<std::future<std::pair<std::string, long long>>> runs;
    for (const Case& c : cases)
        runs.push_back(std::async(std::launch::async, [&c] {
            const auto start = Clock::now();
            std::string text = c.run();
            const long long tookMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            return std::make_pair(std::move(text), tookMs);
        }));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].request);
        ASSERT_EQ(std::future_status::ready, runs[i].wait_for(twk::test::hangCeiling() + std::chrono::seconds(30)));
        const auto [text, tookMs] = runs[i].get();
        EXPECT_EQ(expected[i], text);
        // A total limit never ends a request early; past it plus the ceiling, it hung.
        EXPECT_GE(tookMs, cases[i].limitMs);
        EXPECT_LT(tookMs, cases[i].limitMs + twk::test::hangCeiling().count());
    }
    for (const char* path : {"/trickle/oauth/token", "/trickle/api/v1/me", "/trickle/api/v1/assets/mine",
                             "/trickle/Tarnwick/version.json"})
        EXPECT_EQ(1u, s.fake.requestsTo(path).size()) << path;
}

TEST(RequestLimits, AnUploadThatKeepsMovingIsNotCut) {
    SignedIn s;
    ASSERT_TRUE(s.ready()) << s.fake.error();

    // 20 MB that the server reads at a steady 1 MB/s: about 20 s, longer than every
    // other request's whole limit.
    twk::test::ScratchDir dir;
    std::string bytes(20000000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    twk::test::writeFile(dir / "F/big.bin", bytes);
    std::vector<std::string> packed, skipped;
    std::string error;
    ASSERT_TRUE(twk::packFolderZip(dir / "F", dir / "big.zip", packed, skipped, error)) << error;

    twk::AuthConfig slow = configFor(s.fake);
    slow.apiBase = s.fake.url("/slow");
    const twk::UploadResult r = twk::uploadAsset(slow, dir / "big.zip", {"Big", "", "building", "CC0-1.0"}, 0, nullptr);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(201, r.httpStatus);
    const auto seen = s.fake.requestsTo("/slow/api/v1/assets");
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(201, seen[0].getNumber("status"));
    EXPECT_GT(seen[0].getNumber("body_len"), 20000000);
}

} // namespace
