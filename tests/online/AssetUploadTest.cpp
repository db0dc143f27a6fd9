// Asset upload and listing against the local fake services over TLS: the consent
// sign-in through the real xdg-open and the browser stand-in, the multipart body byte
// for byte as the fake splits it, the failures before the network, the server's
// answers and the listing.

#include "online/AssetUpload.h"
#include "online/AssetUploadInternal.h"

#include "core/Sha256.h"
#include "online/AccountSession.h"
#include "online/AssetPackage.h"
#include "online/HttpClient.h"

#include "tests/online/AccountHome.h"
#include "tests/online/BrowserStandIn.h"
#include "tests/online/FakeServices.h"
#include "tests/online/PackageFixture.h"
#include "tests/support/HeadlessBrowser.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using twk::JsonValue;
using twk::UploadResult;
using twk::test::AccountHome;
using twk::test::configFor;
using twk::test::FakeServices;
using twk::test::ScopedEnv;
using twk::test::ScratchDir;

// The same sentence is expected from three places: the upload's check of the granted scope, the
// server's insufficient_scope answer and the listing.
const char* const kConsent = "Uploading has not been allowed for this account yet.";
// The title holds quotes and a line break on purpose. Both must reach the server unchanged,
// because they are part of a value and not of a part's header.
const twk::UploadRequest kRequest{"A \"t\"\r\nB", "", "building", "CC0-1.0"};

// Account folders, the fake, and a packed copy of the fixture folder.
struct Uploads {
    AccountHome home;
    FakeServices fake;
    ScratchDir dir;
    // Built from dir, so it has to be declared after it: members are initialised in the order of
    // their declaration.
    fs::path zip = dir / "asset.zip";

    Uploads() {
        twk::test::makeFixture(dir / "F");
        std::vector<std::string> packed, skipped;
        std::string error;
        // EXPECT and not ASSERT, since gtest's ASSERT returns from the function and cannot be used
        // in a constructor. A failure here is reported and the test body still runs.
        EXPECT_TRUE(twk::packFolderZip(dir / "F", zip, packed, skipped, error)) << error;
    }

    // A stored session as a finished sign-in granting `scope` leaves it.
    bool signIn(const char* scope) {
        // Only the refresh token is stored; the access token is dropped. An upload therefore has
        // to ask the fake for its own access token first.
        std::string refresh, access;
        return fake.grant(scope, refresh, access) && twk::saveSession(refresh);
    }

    // The defaults stand for a new asset and an upload that cannot be cancelled.
    UploadResult upload(std::int64_t replaceId = 0, const std::atomic<bool>* cancel = nullptr) const {
        return twk::uploadAsset(configFor(fake), zip, kRequest, replaceId, cancel);
    }

    std::vector<JsonValue> uploadsSeen() const { return fake.requestsTo("/api/v1/assets"); }
};

// Header names are compared without regard to case, as HTTP defines them. The first match wins,
// and a missing header gives an empty string, which fails the callers' checks.
std::string headerOf(const JsonValue& request, std::string_view name) {
    for (const auto& [n, v] : twk::test::loggedHeaders(request))
        if (twk::toLower(n) == twk::toLower(std::string(name))) return v;
    return {};
}

// The names of the logged parts, in order.
std::vector<std::string> partNames(const JsonValue& request) {
    // A request logged without parts gives an empty list, so the comparison fails instead of the
    // test crashing.
    std::vector<std::string> out;
    if (const JsonValue* parts = request.find("parts"))
        for (const JsonValue& p : parts->items) out.push_back(p.getString("name"));
    return out;
}

// ^----twk[0-9a-f]{16}$
bool isBoundary(const std::string& text) {
    // Seven fixed characters and sixteen hex digits make 23. The search starts at index 7 because
    // the dashes and the letters t, w and k are not hex digits.
    return text.size() == 23 && text.starts_with("----twk") &&
           text.find_first_not_of("0123456789abcdef", 7) == std::string::npos;
}

// The body as the upload must send it, written out by hand from the boundary.
std::string expectedBody(const std::string& boundary, const std::vector<std::pair<std::string, std::string>>& fields,
                         const std::string& zip) {
    // Does not call buildMultipartBody, so a mistake there cannot cancel itself out in the
    // comparison.
    std::string body;
    for (const auto& [name, value] : fields)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    // The file part comes after all fields, and it alone has a file name and a content type.
    body += "--" + boundary +
            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"asset.zip\"\r\nContent-Type: "
            "application/zip\r\n\r\n";
    // The line break after the zip bytes belongs to the delimiter and not to the file. The two
    // dashes after the last boundary end the body.
    return body + zip + "\r\n--" + boundary + "--\r\n";
}

const std::vector<std::pair<std::string, std::string>> kFields = {
    {"title", "A \"t\"\r\nB"}, {"description", ""}, {"category", "building"}, {"license", "CC0-1.0"}};

TEST(UploadAsset, AfterAllowingUploadsInTheBrowserTheFixtureGoesUpAsMultipart) {
    Uploads u;
    ASSERT_TRUE(u.fake.running()) << u.fake.error();
    {
        twk::test::HeadlessBrowser browser(twk::test::browserStandIn());
        twk::AuthConfig config = configFor(u.fake);
        // The test's patience for the browser stand-in: only a hang runs it out.
        config.waitSeconds = static_cast<std::int32_t>(twk::test::hangCeiling().count() / 1000);
        // The upload below is not handed anything from this result. It works from the session that
        // the sign-in has stored.
        const twk::SignInResult signedIn = twk::signInForUploads(config, nullptr, {});
        ASSERT_TRUE(signedIn.ok) << signedIn.message;
    }
    const auto authorize = u.fake.requestsTo("/oauth/authorize");
    ASSERT_EQ(1u, authorize.size());
    // The scope as it looks in a URL: %3A is a colon and %20 a space, so this asks for
    // "profile:read assets:write".
    EXPECT_NE(std::string::npos, authorize[0].getString("query").find("scope=profile%3Aread%20assets%3Awrite"))
        << authorize[0].getString("query");

    const UploadResult r = u.upload();
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(201, r.httpStatus);
    EXPECT_EQ("", r.message);
    EXPECT_EQ(1, r.assetId);
    EXPECT_EQ("pending", r.status);
    EXPECT_EQ("needs_review", r.verdict);
    EXPECT_EQ("the package was received", r.summary);
    EXPECT_EQ(u.fake.url("/assets/1"), r.page);
    EXPECT_EQ("checked by the fake", r.reviewNotes);
    // Quotes and line break have made the whole trip, out through the multipart body and back
    // through the JSON answer.
    EXPECT_EQ(kRequest.title, r.title);
    // The fake's list holds a plain string and an object. The string is dropped, and the object's
    // missing "blocking" is read as false.
    ASSERT_EQ(1u, r.errors.size()); // ["x", {"code":"c"}]
    EXPECT_EQ("c", r.errors[0].code);
    EXPECT_FALSE(r.errors[0].blocking);
    ASSERT_EQ(1u, r.warnings.size());
    EXPECT_EQ("no_preview", r.warnings[0].code);
    EXPECT_EQ("no preview image", r.warnings[0].message);
    EXPECT_EQ("models/Barn.obj", r.warnings[0].file);
    EXPECT_EQ("add preview.png", r.warnings[0].fix);
    EXPECT_TRUE(r.warnings[0].blocking);

    auto seen = u.uploadsSeen();
    ASSERT_EQ(1u, seen.size());
    const JsonValue& first = seen[0];
    EXPECT_EQ("POST", first.getString("method"));
    EXPECT_EQ("accepted", first.getString("note")); // the fake's testzip passed
    // Collects four kinds of header in the order they were sent. "expect" is among them so that an
    // Expect header, which would make the client wait for an interim answer, breaks the comparison
    // below.
    std::vector<std::string> names;
    for (const auto& [n, v] : twk::test::loggedHeaders(first)) {
        const std::string lower = twk::toLower(n);
        if (lower == "authorization" || lower == "accept" || lower == "content-type" || lower == "expect")
            names.push_back(lower);
    }
    EXPECT_EQ((std::vector<std::string>{"authorization", "accept", "content-type"}), names);
    EXPECT_TRUE(headerOf(first, "Authorization").starts_with("Bearer "));
    EXPECT_EQ("application/json", headerOf(first, "Accept"));
    const std::string contentType = headerOf(first, "Content-Type");
    ASSERT_TRUE(contentType.starts_with("multipart/form-data; boundary=")) << contentType;
    // Takes the rest of the header. Quotes round the boundary or a further parameter would make it
    // longer than 23 characters, and isBoundary would reject it.
    const std::string boundary = contentType.substr(std::string("multipart/form-data; boundary=").size());
    EXPECT_TRUE(isBoundary(boundary)) << boundary;

    const std::string zip = twk::test::readFile(u.zip);
    const std::string body = expectedBody(boundary, kFields, zip);
    // Numbers in the logged JSON are read as double, which holds a size like this one exactly.
    EXPECT_EQ(static_cast<double>(body.size()), first.getNumber("body_len"));
    // The digest covers headers, separators and file bytes alike, so one wrong line break is
    // enough to fail. The checks of single parts below help to find where.
    EXPECT_EQ(twk::sha256Hex(body), first.getString("body_sha256"));
    EXPECT_EQ((std::vector<std::string>{"title", "description", "category", "license", "file"}), partNames(first));
    const JsonValue& filePart = first.find("parts")->items.back();
    EXPECT_EQ("asset.zip", filePart.getString("filename"));
    EXPECT_EQ("application/zip", filePart.getString("content_type"));
    EXPECT_EQ(twk::sha256Hex(zip), filePart.getString("sha256"));

    // A replaced id adds "replace_id" before the file; 0 or less adds nothing. Every
    // upload draws its own boundary.
    EXPECT_TRUE(u.upload(42).ok);
    // A negative id must be treated like 0. Its part names are checked at the end as the third
    // request.
    EXPECT_TRUE(u.upload(-1).ok);
    seen = u.uploadsSeen();
    ASSERT_EQ(3u, seen.size());
    const std::string second = headerOf(seen[1], "Content-Type");
    // Two uploads of the same zip still differ in their boundary, so it is drawn anew and not
    // derived from the content.
    EXPECT_NE(contentType, second);
    auto withId = kFields;
    // Placed after the four fields, which is where the upload has to send it.
    withId.emplace_back("replace_id", "42");
    // The boundary is what follows the first equals sign of the header. The expected body has to
    // be built with this request's own boundary.
    EXPECT_EQ(twk::sha256Hex(expectedBody(second.substr(second.find('=') + 1), withId, zip)),
              seen[1].getString("body_sha256"));
    EXPECT_EQ((std::vector<std::string>{"title", "description", "category", "license", "replace_id", "file"}),
              partNames(seen[1]));
    EXPECT_EQ((std::vector<std::string>{"title", "description", "category", "license", "file"}), partNames(seen[2]));
    twk::test::expectCleanRequests(u.fake);
}

TEST(Multipart, NamesLoseLineBreaksAndQuotesValuesStayAsGiven) {
    // The length is given because the data contains a zero byte; without it the string would end
    // after "PK".
    const std::string bytes("PK\0\r\n", 5);
    const std::string body =
        twk::buildMultipartBody("XyZ", {{"a\"b\r\nc", "v\r\n\"w\""}, {"e", ""}}, "fi\"le\n", "as\"set.zip", bytes);
    // Quotes and line breaks would end the quoted name or the header line early, so they are
    // removed from the field name, the part name and the file name. The value keeps its own. An
    // empty value leaves the blank line after the header followed directly by the line break
    // before the next boundary.
    EXPECT_EQ("--XyZ\r\nContent-Disposition: form-data; name=\"abc\"\r\n\r\nv\r\n\"w\"\r\n"
              "--XyZ\r\nContent-Disposition: form-data; name=\"e\"\r\n\r\n\r\n"
              "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"asset.zip\"\r\n"
              "Content-Type: application/zip\r\n\r\n" +
                  bytes + "\r\n--XyZ--\r\n",
              body);
    // A space is kept; only the quotes and the line break go.
    EXPECT_EQ("ab c", twk::stripHeaderChars("\"a\r\nb c\""));
}

TEST(UploadAsset, RefusedBeforeAnythingReachesTheUploadPath) {
    Uploads u;
    ASSERT_TRUE(u.fake.running()) << u.fake.error();
    twk::test::writeFile(u.dir / "empty.zip", "");
    twk::test::writeFile(u.dir / "over.zip", "");
    // One byte past the limit. The file is grown without being written, so the case costs next to
    // no time.
    fs::resize_file(u.dir / "over.zip", twk::kUploadLimitBytes + 1);
    twk::test::writeFile(u.dir / "limit.zip", "");
    // Exactly the limit has to get past the size check, which shows in the result: "cancelled" and
    // not the message about the size.
    fs::resize_file(u.dir / "limit.zip", twk::kUploadLimitBytes);
    // Set from the start, so the cancelled case stops at the first look at the flag.
    std::atomic<bool> cancel{true};
    struct Case {
        fs::path zip;
        const std::atomic<bool>* cancel;
        const char* message;
    };
    // No session is stored yet: anything that got as far as the token would say so.
    for (const Case& c : {Case{u.dir / "missing.zip", nullptr, "the zip file does not exist"},
                          Case{u.dir / "F", nullptr, "the zip file does not exist"},
                          Case{u.dir / "empty.zip", nullptr, "the zip is empty"},
                          Case{u.dir / "over.zip", nullptr, "the zip is larger than 100 MB"},
                          Case{u.dir / "limit.zip", &cancel, "cancelled"}}) {
        const UploadResult r = twk::uploadAsset(configFor(u.fake), c.zip, kRequest, 0, c.cancel);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(c.message, r.message) << c.zip;
        // Zero stands for no answer from a server, which tells these failures from refusals over
        // HTTP.
        EXPECT_EQ(0, r.httpStatus);
    }
    // Covers the token path as well: the local checks come before any request.
    EXPECT_TRUE(u.fake.requests().empty());

    UploadResult r = u.upload();
    // With no stored session the upload stops without asking for a token, as the still empty
    // request log shows.
    EXPECT_TRUE(r.signInRequired);
    EXPECT_EQ("sign in first", r.message);
    EXPECT_TRUE(u.fake.requests().empty());

    // A session that may only read the profile: the token request alone.
    ASSERT_TRUE(u.signIn("profile:read"));
    r = u.upload();
    // Decided from the scope of the session, before the upload request. The two flags must stay
    // apart: the user is signed in and only has to allow uploads.
    EXPECT_TRUE(r.insufficientScope);
    EXPECT_FALSE(r.signInRequired);
    EXPECT_EQ(kConsent, r.message);
    EXPECT_EQ(1u, u.fake.requestsTo("/oauth/token").size());

    // No random bytes: no boundary, and nothing sent after the token.
    ASSERT_TRUE(u.signIn("profile:read assets:write"));
    {
        // Makes the draw of random bytes fail for this block alone. The session may upload this
        // time, so the missing boundary is the sole reason to stop.
        twk::detail::ScopedUploadRandom noRandom([](void*, std::size_t) { return false; });
        r = u.upload();
    }
    EXPECT_EQ("could not draw random bytes", r.message);
    EXPECT_TRUE(u.uploadsSeen().empty());
}

TEST(UploadAsset, AnApiOnAClosedPortIsUnreachable) {
    Uploads u;
    ASSERT_TRUE(u.fake.running()) << u.fake.error();
    ASSERT_TRUE(u.signIn("profile:read assets:write"));
    // A port that was just free: bound, read, closed again.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at zero, which lets the system choose a free one; getsockname then reads
    // which one it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(0, ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    ASSERT_EQ(0, ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len));
    ::close(s);
    // Just the API's address changes. The sign-in addresses stay those of the fake, so the token
    // is granted and the upload itself meets the closed port.
    twk::AuthConfig config = configFor(u.fake);
    config.apiBase = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    // The wording of a refused connection comes from the client and the system, so it is taken
    // from a direct request to the same address and not written into the test.
    const std::string clientError = twk::httpRequest("POST", config.apiBase + "/api/v1/assets", {}, "x",
                                                     static_cast<std::int32_t>(twk::test::hangCeiling().count()))
                                        .error;
    // An empty text would mean that something answered on the port, and the comparison below would
    // prove nothing.
    ASSERT_FALSE(clientError.empty());
    const UploadResult r = twk::uploadAsset(config, u.zip, kRequest, 0, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ("could not reach the server: " + clientError, r.message);
}

TEST(UploadAsset, TheServersRefusalsAndRecords) {
    Uploads u;
    ASSERT_TRUE(u.fake.running()) << u.fake.error();
    ASSERT_TRUE(u.signIn("profile:read assets:write"));
    struct Case {
        const char* scenario;
        // The expected values of ok, insufficientScope and signInRequired.
        bool ok, scope, signIn;
        int status;
        const char* message;
        std::int64_t id; // of an ok record
    };
    // The server's description replaces the standard text for 429. A 201 with unreadable content
    // is not a success, but a readable record with an odd id is: a fraction is cut to 12, and text
    // or a number out of range gives 0.
    for (const Case& c : {
             Case{"api-403-scope", false, true, false, 403, kConsent, 0},
             Case{"api-403-forbidden", false, false, false, 403, "The server answered HTTP 403 (forbidden)", 0},
             Case{"api-401", false, false, true, 401, "Please sign in again.", 0},
             Case{"api-429", false, false, false, 429, "Too many uploads. Try again later.", 0},
             Case{"api-429-described", false, false, false, 429, "Wait an hour.", 0},
             Case{"api-413", false, false, false, 413, "The file is larger than the server accepts.", 0},
             Case{"api-500-empty", false, false, false, 500, "The server answered HTTP 500", 0},
             Case{"api-201-text", false, false, false, 201, "the server sent an unreadable answer", 0},
             Case{"asset-id-fraction", true, false, false, 201, "", 12},
             Case{"asset-id-text", true, false, false, 201, "", 0},
             Case{"asset-id-huge", true, false, false, 201, "", 0},
         }) {
        SCOPED_TRACE(c.scenario);
        ASSERT_TRUE(u.fake.setScenario(c.scenario));
        // All cases run on the one stored session. The cases after the 401 still get as far as the
        // server, so that answer does not remove the session.
        const UploadResult r = u.upload();
        EXPECT_EQ(c.ok, r.ok);
        EXPECT_EQ(c.scope, r.insufficientScope);
        EXPECT_EQ(c.signIn, r.signInRequired);
        EXPECT_EQ(c.status, r.httpStatus);
        EXPECT_EQ(c.message, r.message);
        EXPECT_EQ(c.id, r.assetId);
    }
    // Without a scenario the fake itself refuses a token that may not upload.
    ASSERT_TRUE(u.fake.setScenario("ok"));
    // This grant is used directly and not saved, so the stored session keeps its right to upload.
    std::string refresh, access;
    ASSERT_TRUE(u.fake.grant("profile:read", refresh, access));
    const twk::HttpResponse refused =
        twk::httpRequest("POST", u.fake.url("/api/v1/assets"), {{"Authorization", "Bearer " + access}}, "x",
                         static_cast<std::int32_t>(twk::test::hangCeiling().count()));
    // The scenarios above are prepared answers; this one comes from the fake's own check of the
    // token's scope.
    EXPECT_TRUE(twk::parseUploadAnswer(refused.status, refused.body).insufficientScope);
}

TEST(UploadAnswer, ReadingAnswersWithoutTheNetwork) {
    struct Case {
        int status;
        const char* body;
        bool ok;
        const char* message;
    };
    // For 413 the fixed text wins over the server's description, while 403 with another error and
    // 429 show the description. Without one, the error code goes in brackets after the status, and
    // a body that is not JSON leaves the status alone.
    for (const Case& c :
         {Case{200, R"({"id":3})", true, ""}, Case{201, "[1]", false, "the server sent an unreadable answer"},
          Case{403, R"({"error":"insufficient_scope","error_description":"d"})", false, kConsent},
          Case{403, R"({"error":"other","error_description":"Ask the admins."})", false, "Ask the admins."},
          Case{502, "<html>bad gateway</html>", false, "The server answered HTTP 502"},
          Case{400, R"({"error":"invalid_zip"})", false, "The server answered HTTP 400 (invalid_zip)"},
          Case{413, R"({"error_description":"too big"})", false, "The file is larger than the server accepts."},
          // The server's own words are shown without their control bytes.
          Case{429, R"({"error_description":"\u001b]0;t\u0007 wait"})", false, "?]0;t? wait"},
          Case{418, R"({"error":"x\u001b[2Jy"})", false, "The server answered HTTP 418 (x?[2Jy)"}}) {
        const UploadResult r = twk::parseUploadAnswer(c.status, c.body);
        EXPECT_EQ(c.ok, r.ok) << c.body;
        EXPECT_EQ(c.status, r.httpStatus) << c.body;
        EXPECT_EQ(c.message, r.message) << c.body;
    }
    JsonValue record;
    std::string error;
    // Each field has a wrong or unusual type: a negative fraction as id, a number as title, an
    // object where a list belongs, and a text where a truth value belongs.
    ASSERT_TRUE(twk::parseJson(R"({"id":-7.9,"title":5,"errors":{"code":"x"},"warnings":[{"blocking":"yes"}, null]})",
                               record, error));
    const UploadResult r = twk::parseAssetRecord(record);
    // Reading a record alone does not make it a success; ok is set where the HTTP status is known.
    EXPECT_FALSE(r.ok);
    // Cut towards zero, so -7.9 gives -7 and not -8.
    EXPECT_EQ(-7, r.assetId);
    EXPECT_EQ("", r.title);
    EXPECT_TRUE(r.errors.empty());
    // The null entry is dropped. The other is kept, and its "yes" is no JSON truth value and so
    // reads as false.
    ASSERT_EQ(1u, r.warnings.size());
    EXPECT_FALSE(r.warnings[0].blocking);
    // Below the smallest 64-bit integer, about -9.22e18. Converting such a double is undefined in
    // C++, so the id has to become 0.
    ASSERT_TRUE(twk::parseJson(R"({"id":-1e19})", record, error));
    EXPECT_EQ(0, twk::parseAssetRecord(record).assetId);
}

TEST(ListMyAssets, RowsEmptyListsAndRefusals) {
    Uploads u;
    ASSERT_TRUE(u.fake.running()) << u.fake.error();
    std::string error = "untouched";
    // Starts as true so that the check below can see the call set it to false.
    bool scopeRefused = true;
    EXPECT_TRUE(twk::listMyAssets(configFor(u.fake), error, scopeRefused).empty());
    EXPECT_EQ("sign in first", error);
    EXPECT_FALSE(scopeRefused);

    ASSERT_TRUE(u.signIn("profile:read"));
    error.clear();
    EXPECT_TRUE(twk::listMyAssets(configFor(u.fake), error, scopeRefused).empty());
    EXPECT_TRUE(scopeRefused);
    EXPECT_EQ(kConsent, error);
    // The missing scope is noticed before the list is asked for, so its path sees no request.
    EXPECT_TRUE(u.fake.requestsTo("/api/v1/assets/mine").empty());

    ASSERT_TRUE(u.signIn("profile:read assets:write"));
    // Gives the fake one asset to list.
    ASSERT_TRUE(u.upload().ok);
    error = "untouched";
    std::vector<UploadResult> rows = twk::listMyAssets(configFor(u.fake), error, scopeRefused);
    // A successful call leaves the error text alone. That is how a caller tells an empty list from
    // a failure, since both return no rows.
    EXPECT_EQ("untouched", error);
    EXPECT_FALSE(scopeRefused);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(kRequest.title, rows[0].title);
    const auto listed = u.fake.requestsTo("/api/v1/assets/mine");
    ASSERT_EQ(1u, listed.size());
    EXPECT_EQ("GET", listed[0].getString("method"));
    EXPECT_TRUE(headerOf(listed[0], "Authorization").starts_with("Bearer "));
    EXPECT_EQ("application/json", headerOf(listed[0], "Accept"));

    ASSERT_TRUE(u.fake.setScenario("mine-mixed"));
    rows = twk::listMyAssets(configFor(u.fake), error, scopeRefused);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("first", rows[0].title);
    // The second row has no title check; its id shows which record it came from.
    EXPECT_EQ(2, rows[1].assetId);
    // ok belongs to the answer to an upload, so listed rows do not have it set.
    EXPECT_FALSE(rows[0].ok || rows[1].ok);
    // An empty list and an answer without the list are both read as having no assets, not as
    // errors.
    for (const char* empty : {"mine-empty", "mine-no-assets"}) {
        ASSERT_TRUE(u.fake.setScenario(empty));
        EXPECT_TRUE(twk::listMyAssets(configFor(u.fake), error, scopeRefused).empty()) << empty;
        EXPECT_EQ("untouched", error) << empty;
    }
    ASSERT_TRUE(u.fake.setScenario("api-401"));
    EXPECT_TRUE(twk::listMyAssets(configFor(u.fake), error, scopeRefused).empty());
    EXPECT_EQ("the server answered HTTP 401", error);
    // A 401 is reported through the text alone; the flag is kept for a missing scope.
    EXPECT_FALSE(scopeRefused);
    twk::test::expectCleanRequests(u.fake);
}

} // namespace
