/*
 * Sends a zip to the account API as multipart/form-data, lists the user's own uploads and turns
 * the server's JSON answers into UploadResult records. An upload checks the file, obtains an
 * access token, opens the zip, draws a boundary, builds the whole body in memory and posts it, and
 * the first step that fails ends it with a message. Upload answers and list rows pass through the
 * same record parser, so both fill the same fields. The random source and the answer time limit
 * are process-wide settings that the scoped helpers at the end replace for a while.
 */
#include "online/AssetUpload.h"

#include "core/TextUtil.h"
#include "online/AccountSession.h"
#include "online/AssetPackage.h"
#include "online/AssetPackageInternal.h"
#include "online/AssetUploadInternal.h"
#include "online/HttpClient.h"
#include "online/SemVer.h"
#include "platform/FileRead.h"
#include "platform/Random.h"

#include <cmath>
#include <cstring>
#include <new>
#include <system_error>

namespace twk {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUploadScope = "assets:write";
// Shared by a refused token request and by a 403 answer, so the user reads the same text whichever
// step finds the consent missing.
constexpr const char* kConsentMessage = "Uploading has not been allowed for this account yet.";

// Returns a reference to one function-local static, so ScopedUploadRandom can swap the source that
// drawBoundary calls.
detail::RandomSource& uploadRandomSource() {
    static detail::RandomSource source = &platform::randomBytes;
    return source;
}

std::atomic<std::int32_t>& answerLimitMs() {
    static std::atomic<std::int32_t> limit{kUploadAnswerTimeoutMs};
    return limit;
}

bool isCancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

// "----twk" and two random 32-bit values as 16 lower-case hex digits; false when no
// random bytes could be drawn.
bool drawBoundary(std::string& boundary) {
    // Eight random bytes become 16 digits, highest four bits first: 0x1A2B3C4D gives "1a2b3c4d".
    // With the seven characters of "----twk" the boundary is 23 long.
    std::uint32_t values[2] = {0, 0};
    if (!uploadRandomSource()(values, sizeof values)) return false;
    static const char kHex[] = "0123456789abcdef";
    boundary = "----twk";
    for (std::uint32_t v : values)
        for (int shift = 28; shift >= 0; shift -= 4) boundary.push_back(kHex[(v >> shift) & 0xF]);
    return true;
}

// Everything of the body before the file's bytes, and everything after them.
std::string multipartHead(std::string_view boundary, const FormFields& fields, std::string_view fileField,
                          std::string_view fileName) {
    std::string head;
    for (const auto& [name, value] : fields) {
        head.append("--").append(boundary).append("\r\n");
        head.append("Content-Disposition: form-data; name=\"").append(stripHeaderChars(name)).append("\"\r\n\r\n");
        // Values need no stripping as names do: they stand after the blank line that ends the
        // part's headers, where only the boundary ends them.
        head.append(value).append("\r\n");
    }
    head.append("--").append(boundary).append("\r\n");
    head.append("Content-Disposition: form-data; name=\"").append(stripHeaderChars(fileField));
    head.append("\"; filename=\"").append(stripHeaderChars(fileName)).append("\"\r\n");
    head.append("Content-Type: application/zip\r\n\r\n");
    return head;
}

// The leading CR LF belongs to the delimiter and not to the file, so the zip's last byte is
// directly followed by it.
std::string multipartTail(std::string_view boundary) { return "\r\n--" + std::string(boundary) + "--\r\n"; }

std::int64_t truncatedId(double value) {
    // Only values inside the int64 range may be converted; NaN fails both tests.
    const double t = std::trunc(value);
    // The upper test is strict because 2^63 is exact as a double but one more than int64 holds,
    // while -2^63 itself fits. An id of 12.9 gives 12, and 1e19 gives 0.
    if (t >= -9223372036854775808.0 && t < 9223372036854775808.0) return static_cast<std::int64_t>(t);
    return 0;
}

// Leaves ok false and httpStatus 0, which tells callers that no server answer was read.
UploadResult failedUpload(std::string message) {
    UploadResult result;
    result.message = std::move(message);
    return result;
}

// The body with the zip's bytes read straight into place: one buffer of the zip's
// size and the small parts around it. False when the file cannot be read whole.
bool buildUploadBody(const platform::UniqueFd& zip, std::uint64_t zipSize, const std::string& head,
                     const std::string& tail, std::string& body) {
    // Reserving the full length first keeps the later steps from reallocating, which would briefly
    // hold the zip twice. With a head of 500 bytes, a zip of 1000 and a tail of 40, the resize
    // goes to 1500, the file fills 500 to 1499 and the tail ends at 1540.
    try {
        body.clear();
        body.reserve(head.size() + static_cast<std::size_t>(zipSize) + tail.size());
        body.append(head);
        body.resize(head.size() + static_cast<std::size_t>(zipSize));
    } catch (const std::bad_alloc&) {
        return false;
    }
    const long got = detail::readUpTo(zip.get(), body.data() + head.size(), static_cast<std::size_t>(zipSize));
    // A file that shrank gives a short count and fails here; otherwise the zero bytes left by
    // resize would go out as part of the zip.
    if (got < 0 || static_cast<std::uint64_t>(got) != zipSize) return false;
    body += tail;
    return true;
}

} // namespace

// ---- Upload, listing, consent ---------------------------------------------------

UploadResult uploadAsset(const AuthConfig& config, const fs::path& zipPath, const UploadRequest& request,
                         std::int64_t replaceId, const std::atomic<bool>* cancel) {
    std::error_code ec;
    // The checks on the path come before the token request, so an unusable file costs no network
    // exchange. A file of exactly kUploadLimitBytes passes.
    if (!fs::is_regular_file(fs::status(zipPath, ec))) return failedUpload("the zip file does not exist");
    const std::uintmax_t size = fs::file_size(zipPath, ec);
    if (!ec && size == 0) return failedUpload("the zip is empty");
    if (ec || size > kUploadLimitBytes) return failedUpload("the zip is larger than 100 MB");
    if (isCancelled(cancel)) return failedUpload("cancelled");

    const AccessTokenResult token = requestAccessToken(config, kUploadScope);
    // An empty token is the sign of failure; scopeRefused then decides between the consent text
    // and the token request's own error.
    if (token.accessToken.empty()) {
        UploadResult result = failedUpload(token.scopeRefused ? kConsentMessage : token.error);
        result.insufficientScope = token.scopeRefused;
        result.signInRequired = token.signInRequired;
        return result;
    }

    // The file may have changed during the token request, so the body is sized by what this open
    // reports and not by the size checked above.
    std::uint64_t zipSize = 0;
    std::string openError;
    const platform::UniqueFd zip = platform::openRegularFile(zipPath, kUploadLimitBytes, zipSize, openError);
    if (!zip) return failedUpload("cannot read the zip");
    std::string boundary;
    if (!drawBoundary(boundary)) return failedUpload("could not draw random bytes");
    FormFields fields = {{"title", request.title},
                         {"description", request.description},
                         {"category", request.category},
                         {"license", request.license}};
    if (replaceId > 0) fields.emplace_back("replace_id", std::to_string(replaceId));
    std::string body;
    // The head, the tail and the Content-Type header below must carry the same boundary. The
    // header names it bare, while delimiter lines put "--" in front and so begin with six hyphens.
    if (!buildUploadBody(zip, zipSize, multipartHead(boundary, fields, "file", "asset.zip"), multipartTail(boundary),
                         body))
        return failedUpload("cannot read the zip");
    if (isCancelled(cancel)) return failedUpload("cancelled");

    const HttpHeaders headers = {{"Authorization", "Bearer " + token.accessToken},
                                 {"Accept", "application/json"},
                                 {"Content-Type", "multipart/form-data; boundary=" + boundary}};
    // A large package may take long on a slow line: only a stall ends its sending. Once it
    // is all sent the answer has a limit of its own, so a server that holds it back or
    // trickles it does not keep the upload for ever.
    const HttpResponse response =
        httpRequest("POST", config.apiBase + "/api/v1/assets", headers, body, kUploadTimeoutMs,
                    {.limit = HttpTimeLimit::stall, .answerTimeoutMs = answerLimitMs().load(), .cancel = cancel});
    // Tested before ok, so that the user's own cancel is not reported as an unreachable server.
    if (response.errorKind == HttpErrorKind::cancelled) return failedUpload("cancelled");
    if (!response.ok) return failedUpload("could not reach the server: " + response.error);
    // ok speaks of the exchange and not of the status, so refusals such as 401 or 413 also arrive
    // here and get their text from the parser.
    return parseUploadAnswer(response.status, response.body);
}

// An empty result can mean failure or no uploads. Only error tells them apart, and it is not
// cleared here, so the caller must pass it in empty.
std::vector<UploadResult> listMyAssets(const AuthConfig& config, std::string& error, bool& scopeRefused,
                                       const std::atomic<bool>* cancel) {
    std::vector<UploadResult> rows;
    scopeRefused = false;
    const AccessTokenResult token = requestAccessToken(config, kUploadScope);
    if (token.accessToken.empty()) {
        scopeRefused = token.scopeRefused;
        error = token.scopeRefused ? kConsentMessage : token.error;
        return rows;
    }
    const HttpHeaders headers = {{"Authorization", "Bearer " + token.accessToken}, {"Accept", "application/json"}};
    const HttpResponse response =
        httpRequest("GET", config.apiBase + "/api/v1/assets/mine", headers, {}, kListTimeoutMs, {.cancel = cancel});
    if (response.errorKind == HttpErrorKind::cancelled) {
        error = "cancelled";
        return rows;
    }
    if (!response.ok) {
        error = "could not reach the server: " + response.error;
        return rows;
    }
    JsonValue answer;
    std::string parseError;
    // A 200 whose body is not a JSON object falls through to the last error as well, giving "the
    // server answered HTTP 200".
    if (response.status == 200 && parseJson(response.body, answer, parseError) && answer.kind == JsonKind::Object) {
        if (const JsonValue* assets = answer.find("assets"); assets && assets->kind == JsonKind::Array)
            for (const JsonValue& item : assets->items)
                if (item.kind == JsonKind::Object) rows.push_back(parseAssetRecord(item));
        return rows;
    }
    error = "the server answered HTTP " + decimalText(response.status);
    return rows;
}

SignInResult signInForUploads(const AuthConfig& config, const std::atomic<bool>* cancel,
                              const SignInProgress& progress) {
    AuthConfig consent = config;
    // Must keep containing the scope in kUploadScope, since that is what the upload and the
    // listing ask a token for.
    consent.scope = "profile:read assets:write";
    return signInWithBrowser(consent, cancel, progress, {});
}

// ---- Answers ------------------------------------------------------------------

UploadResult parseUploadAnswer(std::int32_t status, std::string_view body) {
    JsonValue answer;
    std::string parseError;
    const bool readable = parseJson(body, answer, parseError) && answer.kind == JsonKind::Object;
    UploadResult result;
    if (status == 200 || status == 201) {
        if (readable) {
            // This assignment replaces the whole result, so ok and httpStatus have to be set after
            // it or they would be lost.
            result = parseAssetRecord(answer);
            result.ok = true;
        } else {
            result.message = "the server sent an unreadable answer";
        }
        result.httpStatus = status;
        return result;
    }
    result.httpStatus = status;
    // An unreadable body leaves both texts empty, so a 403 with an HTML page ends as "The server
    // answered HTTP 403".
    const std::string code = readable ? answer.getString("error") : std::string();
    const std::string description = readable ? answer.getString("error_description") : std::string();
    // Only this error code marks missing consent; a 403 for another reason goes on to the
    // description or the plain status text. The server's description is not used here, nor for 401
    // and 413.
    if (status == 403 && code == "insufficient_scope") {
        result.insufficientScope = true;
        result.message = kConsentMessage;
    } else if (status == 401) {
        result.signInRequired = true;
        result.message = "Please sign in again.";
    } else if (status == 429) {
        result.message = description.empty() ? "Too many uploads. Try again later." : terminalSafe(description);
    } else if (status == 413) {
        result.message = "The file is larger than the server accepts.";
    } else if (!description.empty()) {
        result.message = terminalSafe(description);
    } else {
        result.message = "The server answered HTTP " + decimalText(status);
        // For example, status 500 with the error "server_error" and no description gives "The
        // server answered HTTP 500 (server_error)".
        if (!code.empty()) result.message += " (" + terminalSafe(code) + ")";
    }
    return result;
}

UploadResult parseAssetRecord(const JsonValue& record) {
    UploadResult result;
    if (const JsonValue* id = record.find("id"); id && id->kind == JsonKind::Number)
        result.assetId = truncatedId(id->number);
    result.title = record.getString("title");
    result.status = record.getString("status");
    result.verdict = record.getString("verdict");
    result.summary = record.getString("summary");
    result.page = record.getString("page");
    result.reviewNotes = record.getString("review_notes");
    // find gives null for a missing member, which parseUploadIssues accepts, so a record without
    // findings has empty lists.
    parseUploadIssues(record.find("errors"), result.errors);
    parseUploadIssues(record.find("warnings"), result.warnings);
    return result;
}

void parseUploadIssues(const JsonValue* value, std::vector<UploadIssue>& issues) {
    if (!value || value->kind != JsonKind::Array) return;
    for (const JsonValue& item : value->items) {
        // An element of another kind is passed over without ending the loop, so the findings after
        // it are still read.
        if (item.kind != JsonKind::Object) continue;
        UploadIssue issue;
        issue.code = item.getString("code");
        issue.message = item.getString("message");
        issue.file = item.getString("file");
        issue.fix = item.getString("fix");
        issue.blocking = item.getBool("blocking");
        issues.push_back(std::move(issue));
    }
}

// ---- The request body -----------------------------------------------------------

std::string buildMultipartBody(std::string_view boundary, const FormFields& fields, std::string_view fileField,
                               std::string_view fileName, std::string_view fileBytes) {
    // Uses the same head and tail as uploadAsset, so both bodies have one layout; here the file's
    // bytes are copied from memory instead of being read into place.
    const std::string head = multipartHead(boundary, fields, fileField, fileName);
    const std::string tail = multipartTail(boundary);
    std::string body;
    body.reserve(head.size() + fileBytes.size() + tail.size());
    body.append(head).append(fileBytes).append(tail);
    return body;
}

// Inside a quoted header parameter a double quote would end the value and a line break would start
// a new header line. The characters are dropped, not escaped: my"file becomes myfile.
std::string stripHeaderChars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n' && c != '"') out.push_back(c);
    return out;
}

namespace detail {

ScopedUploadRandom::ScopedUploadRandom(RandomSource source) { uploadRandomSource() = source; }
// Restores the platform source and not the one set before, so the end of a nested instance also
// ends the effect of the outer one.
ScopedUploadRandom::~ScopedUploadRandom() { uploadRandomSource() = &platform::randomBytes; }

// Each upload loads the limit when it starts its request, so a change does not reach one already
// being sent. The destructor goes back to the default in the same way as above.
ScopedUploadAnswerLimit::ScopedUploadAnswerLimit(std::int32_t ms) { answerLimitMs() = ms; }
ScopedUploadAnswerLimit::~ScopedUploadAnswerLimit() { answerLimitMs() = kUploadAnswerTimeoutMs; }

} // namespace detail

} // namespace twk
