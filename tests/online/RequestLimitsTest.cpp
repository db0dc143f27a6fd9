// Each request of the online code against a server that trickles one byte every 500 ms
// without end: it ends at its own limit, counted for the whole request, with a time-out.
// The upload is the exception: a large package on a slow line keeps going while bytes
// move, and only its answer has a limit; its cancel flag ends it at any point.

#include "online/AccountSession.h"
#include "online/AssetPackage.h"
#include "online/AssetUpload.h"
#include "online/AssetUploadInternal.h"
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
        // A total limit never ends a request early (libcurl's count of whole milliseconds
        // may round its end 1 ms up); past it plus the ceiling, it hung.
        EXPECT_GE(tookMs + 1, cases[i].limitMs);
        EXPECT_LT(tookMs, cases[i].limitMs + twk::test::hangCeiling().count());
    }
    for (const char* path : {"/trickle/oauth/token", "/trickle/api/v1/me", "/trickle/api/v1/assets/mine",
                             "/trickle/Tarnwick/version.json"})
        EXPECT_EQ(1u, s.fake.requestsTo(path).size()) << path;
}

// A zip in `dir` of `size` bytes that do not compress.
std::filesystem::path bigZip(const twk::test::ScratchDir& dir, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    twk::test::writeFile(dir / "F/big.bin", bytes);
    std::vector<std::string> packed, skipped;
    std::string error;
    EXPECT_TRUE(twk::packFolderZip(dir / "F", dir / "big.zip", packed, skipped, error)) << error;
    return dir / "big.zip";
}

const twk::UploadRequest kBig{"Big", "", "building", "CC0-1.0"};

TEST(RequestLimits, AnUploadThatKeepsMovingIsNotCut) {
    SignedIn s;
    ASSERT_TRUE(s.ready()) << s.fake.error();

    // 20 MB that the server reads at a steady 1 MB/s: about 20 s, longer than every
    // other request's whole limit.
    twk::test::ScratchDir dir;
    const auto zip = bigZip(dir, 20000000);
    twk::AuthConfig slow = configFor(s.fake);
    slow.apiBase = s.fake.url("/slow");
    const twk::UploadResult r = twk::uploadAsset(slow, zip, kBig, 0, nullptr);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(201, r.httpStatus);
    const auto seen = s.fake.requestsTo("/slow/api/v1/assets");
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(201, seen[0].getNumber("status"));
    EXPECT_GT(seen[0].getNumber("body_len"), 20000000);
}

TEST(RequestLimits, AnUploadsAnswerEndsAtItsLimitOnceThePackageIsSent) {
    SignedIn s;
    ASSERT_TRUE(s.ready()) << s.fake.error();
    ASSERT_TRUE(s.fake.setScenario("hold-upload"));
    twk::test::ScratchDir dir;
    const auto zip = bigZip(dir, 1000);

    // The fake holds the answer until the hang ceiling; the limit, scaled down, comes first.
    const long long limitMs = 2000;
    const twk::detail::ScopedUploadAnswerLimit limit(limitMs);
    const auto start = Clock::now();
    const twk::UploadResult r = twk::uploadAsset(configFor(s.fake), zip, kBig, 0, nullptr);
    const long long tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ("could not reach the server: no response (error 28)", r.message);
    EXPECT_EQ(0, r.httpStatus);
    EXPECT_GE(tookMs, limitMs);
    EXPECT_EQ(1u, s.fake.recordsTo("held", "/api/v1/assets").size());
    EXPECT_TRUE(twk::test::waitUntil([&] { return !s.fake.recordsTo("aborted", "/api/v1/assets").empty(); }));
    EXPECT_TRUE(s.fake.requestsTo("/api/v1/assets").empty()) << "answered before the limit";
}

TEST(RequestLimits, CancelEndsAnUploadInItsBodyAndWhileItsAnswerIsHeld) {
    SignedIn s;
    ASSERT_TRUE(s.ready()) << s.fake.error();
    ASSERT_TRUE(s.fake.setScenario("hold-upload"));
    twk::test::ScratchDir dir;
    // 5 MB read at 1 MB/s: the flag comes once the first bytes have arrived.
    const auto zip = bigZip(dir, 5000000);
    struct Case {
        const char *api, *sign, *path;
    };
    for (const Case& c : {Case{"/slow", "receiving", "/slow/api/v1/assets"}, Case{"", "held", "/api/v1/assets"}}) {
        SCOPED_TRACE(c.sign);
        twk::AuthConfig config = configFor(s.fake);
        config.apiBase = s.fake.url(c.api);
        std::atomic<bool> cancel{false};
        twk::test::CancelOnSign canceller(s.fake, c.sign, cancel);
        const twk::UploadResult r = twk::uploadAsset(config, zip, kBig, 0, &cancel);
        EXPECT_TRUE(canceller.seen());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ("cancelled", r.message);
        EXPECT_EQ(0, r.httpStatus);
        EXPECT_TRUE(twk::test::waitUntil([&] { return !s.fake.recordsTo("aborted", c.path).empty(); }));
        EXPECT_TRUE(s.fake.requestsTo(c.path).empty()) << "answered: nothing may be published";
    }
}

} // namespace
