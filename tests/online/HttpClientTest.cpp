// The HTTPS client against the local fake services, over real TLS with a certificate
// made for the test; the fake's log shows what really went over the wire.

#include "online/HttpClient.h"

#include "core/Sha256.h"
#include "tests/online/FakeServices.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using twk::HttpErrorKind;
using twk::HttpHeaders;
using twk::httpRequest;
using twk::HttpResponse;
using twk::test::FakeOptions;
using twk::test::FakeServices;
using twk::test::kPatienceMs;
using twk::test::loggedHeaders;
using twk::test::ScopedEnv;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Clock = std::chrono::steady_clock;

const HttpHeaders kNoHeaders;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The headers the fake saw on the only request to `path`.
Pairs seenHeaders(const FakeServices& fake, const std::string& path) {
    const auto logged = fake.requestsTo(path);
    EXPECT_EQ(1u, logged.size()) << path;
    return logged.empty() ? Pairs{} : loggedHeaders(logged.front());
}

std::string hostOf(const FakeServices& fake) { return "127.0.0.1:" + std::to_string(fake.port()); }

TEST(HttpClient, BodyUpToTheCapComesWholeOneByteMoreIsRefused) {
    FakeServices fake;
    ASSERT_TRUE(fake.running()) << fake.error();

    HttpResponse r = httpRequest("GET", fake.url("/size/1048576"), kNoHeaders, {}, kPatienceMs);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(200, r.status);
    EXPECT_EQ(1048576u, r.body.size());
    EXPECT_EQ(HttpErrorKind::none, r.errorKind);
    EXPECT_EQ((Pairs{{"Host", hostOf(fake)}, {"User-Agent", "Tarnwick/0.4.0"}}), seenHeaders(fake, "/size/1048576"));

    r = httpRequest("GET", fake.url("/size/1048577"), kNoHeaders, {}, kPatienceMs);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("response too large", r.error);
    EXPECT_EQ(HttpErrorKind::tooLarge, r.errorKind);
    EXPECT_GE(r.body.size(), 1048577u);
    EXPECT_LE(r.body.size(), 1064960u);
}

TEST(HttpClient, StatusesComeBackAsTheyAreAndRedirectsAreNotFollowed) {
    FakeServices fake;
    ASSERT_TRUE(fake.running()) << fake.error();
    for (int status : {500, 404}) {
        const HttpResponse r =
            httpRequest("GET", fake.url("/status/" + std::to_string(status)), kNoHeaders, {}, kPatienceMs);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(status, r.status);
        EXPECT_EQ("status " + std::to_string(status), r.body);
    }
    const HttpResponse r = httpRequest("GET", fake.url("/redirect"), kNoHeaders, {}, kPatienceMs);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(302, r.status);
    EXPECT_EQ("moved", r.body);
    EXPECT_TRUE(fake.requestsTo("/size/5").empty());
}

TEST(HttpClient, CertificatesAreChecked) {
    FakeServices fake;
    ASSERT_TRUE(fake.running()) << fake.error();
    {
        ScopedEnv noTrust("SSL_CERT_FILE", nullptr);
        const HttpResponse r = httpRequest("GET", fake.url("/size/5"), kNoHeaders, {}, kPatienceMs);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("request failed (error 60)", r.error);
        EXPECT_EQ(HttpErrorKind::tls, r.errorKind);
    }
    {
        ScopedEnv missing("SSL_CERT_FILE", (fake.certFile() + ".missing").c_str());
        const HttpResponse r = httpRequest("GET", fake.url("/size/5"), kNoHeaders, {}, kPatienceMs);
        EXPECT_EQ("request failed (error 77)", r.error);
        EXPECT_EQ(HttpErrorKind::tls, r.errorKind);
    }
    EXPECT_TRUE(fake.requestsTo("/size/5").empty());

    // A certificate from the trusted issuer, but for another host name.
    twk::test::FakeOptions wrongHost;
    wrongHost.wrongHost = true;
    FakeServices other(wrongHost);
    ASSERT_TRUE(other.running()) << other.error();
    const std::string port = std::to_string(other.port());
    for (const std::string& url : {other.url("/size/5"), "https://localhost:" + port + "/size/5"}) {
        const HttpResponse r = httpRequest("GET", url, kNoHeaders, {}, kPatienceMs);
        EXPECT_FALSE(r.ok) << url;
        EXPECT_EQ("request failed (error 60)", r.error) << url;
        EXPECT_EQ(HttpErrorKind::tls, r.errorKind) << url;
    }
    EXPECT_TRUE(other.requestsTo("/size/5").empty());
}

TEST(HttpClient, ATricklingAnswerEndsAtTheTimeOut) {
    FakeServices fake;
    ASSERT_TRUE(fake.running()) << fake.error();
    // One byte every 500 ms would pass any stall rule for ever. What is proved needs the first
    // byte inside the limit; a machine too busy to get that far in 2 s ends with the same
    // time-out before it, and is asked again with twice the limit.
    bool bytesFlowed = false;
    for (std::int32_t limitMs = 2000; !bytesFlowed && limitMs <= kPatienceMs; limitMs *= 2) {
        SCOPED_TRACE("limit " + std::to_string(limitMs) + " ms");
        const auto start = Clock::now();
        const HttpResponse r = httpRequest("GET", fake.url("/trickle"), kNoHeaders, {}, limitMs);
        const long long took = msSince(start);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(HttpErrorKind::timeout, r.errorKind);
        EXPECT_GE(took + 1, limitMs); // libcurl rounds its elapsed time to whole ms, up as often as down
        EXPECT_LT(took, limitMs + twk::test::hangCeiling().count()); // only a hang fails here
        bytesFlowed = !r.body.empty();
        if (bytesFlowed) {
            EXPECT_EQ(200, r.status);
            EXPECT_EQ("no response (error 28)", r.error);
            EXPECT_TRUE(r.body.starts_with("t")) << r.body;
        } else {
            EXPECT_TRUE(r.error == "no response (error 28)" || r.error == "request failed (error 28)") << r.error;
        }
    }
    EXPECT_TRUE(bytesFlowed) << "the fake sent no byte within the hang ceiling";
}

TEST(HttpClient, LoopbackHostsNeverGoThroughAProxy) {
    FakeServices tls;
    FakeOptions plainOptions;
    plainOptions.plain = true;
    FakeServices plain(plainOptions);
    ASSERT_TRUE(tls.running()) << tls.error();
    ASSERT_TRUE(plain.running()) << plain.error();
    const std::string port = std::to_string(plain.port());
    const std::string urls[] = {tls.url("/size/5"), "http://127.0.0.1:" + port + "/size/5",
                                "http://localhost:" + port + "/size/5"};
    for (bool proxied : {false, true}) {
        const char* proxy = proxied ? "http://127.0.0.1:9" : nullptr;
        ScopedEnv https("https_proxy", proxy), http("http_proxy", proxy), all("all_proxy", proxy);
        ScopedEnv noProxy("no_proxy", nullptr), noProxyUpper("NO_PROXY", nullptr);
        for (const std::string& url : urls) {
            const HttpResponse r = httpRequest("GET", url, kNoHeaders, {}, kPatienceMs);
            EXPECT_TRUE(r.ok) << url << (proxied ? " through a proxy: " : ": ") << r.error;
            EXPECT_EQ("aaaaa", r.body) << url;
        }
    }
    EXPECT_EQ(2u, tls.requestsTo("/size/5").size());
    EXPECT_EQ(4u, plain.requestsTo("/size/5").size());
}

TEST(HttpClient, BodiesGoOutWholeWithOnlyTheClientsOwnHeaders) {
    FakeServices fake;
    ASSERT_TRUE(fake.running()) << fake.error();
    // Above 1 MiB libcurl would add "Expect: 100-continue"; a POST would get a form type.
    const std::string body(2000000, 'b');
    HttpResponse r = httpRequest("POST", fake.url("/echo"), kNoHeaders, body, kPatienceMs);
    ASSERT_TRUE(r.ok) << r.error;
    auto logged = fake.requestsTo("/echo");
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ((Pairs{{"Host", hostOf(fake)}, {"User-Agent", "Tarnwick/0.4.0"}, {"Content-Length", "2000000"}}),
              loggedHeaders(logged[0]));
    EXPECT_EQ("POST", logged[0].getString("method"));
    EXPECT_EQ(twk::sha256Hex(body), logged[0].getString("body_sha256"));
    EXPECT_NE(std::string::npos, r.body.find(twk::sha256Hex(body)));

    r = httpRequest("POST", fake.url("/echo"), kNoHeaders, {}, kPatienceMs);
    ASSERT_TRUE(r.ok) << r.error;
    logged = fake.requestsTo("/echo");
    ASSERT_EQ(2u, logged.size());
    EXPECT_EQ((Pairs{{"Host", hostOf(fake)}, {"User-Agent", "Tarnwick/0.4.0"}, {"Content-Length", "0"}}),
              loggedHeaders(logged[1]));

    r = httpRequest("PUT", fake.url("/echo"), kNoHeaders, "xyz", kPatienceMs);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ("PUT", fake.requestsTo("/echo").back().getString("method"));
    EXPECT_EQ(3, fake.requestsTo("/echo").back().getNumber("body_len"));
}

TEST(HttpClient, HeadersGoInOrderAndLineBreaksAreRefused) {
    FakeServices fake;
    ASSERT_TRUE(fake.running()) << fake.error();
    const HttpResponse r =
        httpRequest("GET", fake.url("/echo"), {{"X-A", "1"}, {"X-B", ""}, {"Accept", "text/x"}}, {}, kPatienceMs);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(
        (Pairs{
            {"Host", hostOf(fake)}, {"User-Agent", "Tarnwick/0.4.0"}, {"X-A", "1"}, {"X-B", ""}, {"Accept", "text/x"}}),
        seenHeaders(fake, "/echo"));

    const HttpHeaders bad[] = {{{"X-C", "a\r\nX-D: 1"}}, {{"X-C", "a\nb"}}, {{"X-C", std::string("a\0b", 3)}},
                               {{"X\r\nY", "v"}},        {{"", "v"}},       {{"X:Y", "v"}}};
    for (const HttpHeaders& headers : bad) {
        const HttpResponse refused = httpRequest("GET", fake.url("/size/1"), headers, {}, kPatienceMs);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ("bad header", refused.error) << headers[0].first;
        EXPECT_EQ(HttpErrorKind::refused, refused.errorKind);
    }
    EXPECT_EQ(1u, fake.requests().size());
}

TEST(HttpClient, TransportFailuresSayHowFarTheRequestGot) {
    FakeServices fake;
    ASSERT_TRUE(fake.running()) << fake.error();

    // A request that went out whole and had no answer in time: the fake answers long after
    // the ceiling, and logs the request when it arrives. A machine too busy to send it within
    // 1 s ends with the same time-out before that, and is asked again with twice the limit.
    bool arrived = false;
    for (std::int32_t limitMs = 1000; !arrived && limitMs <= kPatienceMs; limitMs *= 2) {
        SCOPED_TRACE("limit " + std::to_string(limitMs) + " ms");
        const std::string path = "/delay/" + std::to_string(2 * kPatienceMs + limitMs); // one path a try
        const HttpResponse r = httpRequest("GET", fake.url(path), kNoHeaders, {}, limitMs);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(HttpErrorKind::timeout, r.errorKind);
        arrived = !fake.requestsTo(path).empty();
        if (arrived)
            EXPECT_EQ("no response (error 28)", r.error);
        else
            EXPECT_TRUE(r.error == "no response (error 28)" || r.error == "request failed (error 28)") << r.error;
    }
    EXPECT_TRUE(arrived) << "no request reached the fake within the hang ceiling";

    HttpResponse r = httpRequest("GET", fake.url("/close"), kNoHeaders, {}, kPatienceMs);
    EXPECT_EQ("no response (error 52)", r.error);
    EXPECT_EQ(HttpErrorKind::broken, r.errorKind);

    // A cut body is a failure, not a short success; what arrived is kept.
    r = httpRequest("GET", fake.url("/cut"), kNoHeaders, {}, kPatienceMs);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("no response (error 18)", r.error);
    EXPECT_EQ("0123456789", r.body);

    r = httpRequest("GET", "https://127.0.0.1:1/", kNoHeaders, {}, kPatienceMs);
    EXPECT_EQ("request failed (error 7)", r.error);
    EXPECT_EQ(HttpErrorKind::offline, r.errorKind);
    r = httpRequest("GET", "https://127.0.0.1:99999/", kNoHeaders, {}, kPatienceMs);
    EXPECT_EQ("bad URL", r.error);
    EXPECT_EQ(HttpErrorKind::refused, r.errorKind);
}

TEST(HttpClient, ACancelFlagEndsTheExchangeWhereverItStands) {
    FakeServices fake;
    ASSERT_TRUE(fake.running()) << fake.error();
    {
        const std::atomic<bool> already{true};
        const HttpResponse r =
            httpRequest("GET", fake.url("/size/5"), kNoHeaders, {}, kPatienceMs, {.cancel = &already});
        EXPECT_EQ("cancelled", r.error);
        EXPECT_EQ(HttpErrorKind::cancelled, r.errorKind);
        EXPECT_TRUE(fake.requests().empty()) << "a flag set beforehand sends nothing";
    }

    // The flag comes once the fake shows the exchange under way: in the middle of a body
    // it reads at 1 MB/s, or while it holds the answer back. The request ends with the flag,
    // long before the fake would have answered, so the fake logs the client's leaving.
    ASSERT_TRUE(fake.setScenario("hold-profile"));
    const std::string body(20000000, 'b');
    struct Case {
        const char *method, *path, *sign;
        std::string_view body;
    };
    for (const Case& c : {Case{"POST", "/slow/echo", "receiving", body}, Case{"GET", "/api/v1/me", "held", {}}}) {
        SCOPED_TRACE(c.path);
        std::atomic<bool> cancel{false};
        twk::test::CancelOnSign canceller(fake, c.sign, cancel);
        const HttpResponse r = httpRequest(c.method, fake.url(c.path), kNoHeaders, c.body, kPatienceMs,
                                           {.limit = twk::HttpTimeLimit::stall, .cancel = &cancel});
        EXPECT_TRUE(canceller.seen());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ("cancelled", r.error);
        EXPECT_EQ(HttpErrorKind::cancelled, r.errorKind);
        EXPECT_EQ(0, r.status);
        EXPECT_TRUE(twk::test::waitUntil([&] { return !fake.recordsTo("aborted", c.path).empty(); }));
        EXPECT_TRUE(fake.requestsTo(c.path).empty()) << "answered before the client went away";
    }
}

TEST(HttpClient, RefusedAddressesSendNothing) {
    FakeServices fake;
    ASSERT_TRUE(fake.running()) << fake.error();
    const std::string port = std::to_string(fake.port());
    struct Case {
        std::string url, error;
    };
    const Case cases[] = {
        {"http://example.invalid/", "refusing non-HTTPS URL"},
        {"http://127.0.0.1:" + port + "@example.invalid/", "refusing non-HTTPS URL"},
        {"HTTPS://127.0.0.1:" + port + "/", "refusing non-HTTPS URL"},
        {"ftp://127.0.0.1/", "refusing non-HTTPS URL"},
        {"https://auth.tarnwick.invalid/x", "service address not configured (auth.tarnwick.invalid)"},
        {"https://API.Tarnwick.Invalid./x", "service address not configured (API.Tarnwick.Invalid.)"},
    };
    for (const Case& c : cases) {
        const auto start = Clock::now();
        const HttpResponse r = httpRequest("GET", c.url, kNoHeaders, {}, kPatienceMs);
        EXPECT_LT(msSince(start), 60000) << c.url; // refused before any lookup; this only catches one that hangs
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(c.error, r.error) << c.url;
        EXPECT_EQ(HttpErrorKind::refused, r.errorKind);
    }
    EXPECT_TRUE(fake.requests().empty());
}

// libcurl is opened by the first request (ctest runs each case in a process of its own, so
// none was opened before): a library that cannot be loaded is named and nothing is sent, and
// the next request tries again.
TEST(HttpClient, TheHttpLibraryLoadsAtTheFirstRequestAndAMissingOneIsNamed) {
    FakeServices fake;
    ASSERT_TRUE(fake.running()) << fake.error();
    twk::platform::detail::setHttpLibraryName("libtwk-absent-curl.so.4");
    HttpResponse r = httpRequest("GET", fake.url("/size/10"), kNoHeaders, {}, kPatienceMs);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ("cannot load libtwk-absent-curl.so.4: cannot open shared object file: No such file or directory",
              r.error);
    EXPECT_EQ(HttpErrorKind::offline, r.errorKind);
    EXPECT_TRUE(fake.requests().empty());

    twk::platform::detail::setHttpLibraryName("libcurl.so.4");
    r = httpRequest("GET", fake.url("/size/10"), kNoHeaders, {}, kPatienceMs);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(10u, r.body.size());
}

} // namespace
