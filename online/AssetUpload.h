#pragma once
// Sharing assets with the community library of the account API: an asset package
// (online/AssetPackage.h) goes up as multipart/form-data and the server answers with
// its review record; the user's own uploads are listed; and the user is asked once,
// through the browser sign-in, to allow uploads from the program. Every request goes
// through httpRequest with an access token for "assets:write" (online/AccountSession.h);
// no token is ever logged, shown or kept.

#include "core/Json.h"
#include "online/AuthConfig.h"
#include "online/BrowserSignIn.h"
#include "online/PercentCodec.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// ---- Records ----------------------------------------------------------------

// The form fields of one upload, sent in this order, also when empty.
struct UploadRequest {
    std::string title;       // "title"
    std::string description; // "description"
    std::string category;    // "category"
    std::string license;     // "license"
};

// One finding of the server's checks.
struct UploadIssue {
    std::string code;
    std::string message;
    std::string file;
    std::string fix;
    bool blocking = false;
};

// The answer about one upload, and one row of the user's asset list. The record's
// texts (status to title, the findings) are passed on as the server sent them: show
// them through terminalSafe. `message` is ready to show.
struct UploadResult {
    bool ok = false;                   // the server accepted the upload with a readable record
    bool insufficientScope = false;    // the account has not allowed uploads from the program yet
    bool signInRequired = false;       // the user must sign in again
    std::int32_t httpStatus = 0;       // 0 when no answer arrived
    std::string message;               // failure text; empty on success
    std::int64_t assetId = 0;          // "id"
    std::string status;                // "status"
    std::string verdict;               // "verdict"
    std::string summary;               // "summary"
    std::string page;                  // "page"
    std::string reviewNotes;           // "review_notes"
    std::string title;                 // "title"
    std::vector<UploadIssue> errors;   // "errors"
    std::vector<UploadIssue> warnings; // "warnings"
};

inline constexpr std::int32_t kUploadTimeoutMs = 300000;
inline constexpr std::int32_t kUploadAnswerTimeoutMs = 30000; // from the package sent to the whole answer
inline constexpr std::int32_t kListTimeoutMs = 30000;

// ---- Upload, listing, consent ---------------------------------------------------

// Sends the zip at `zipPath` with the request's fields to apiBase + "/api/v1/assets";
// `replaceId` > 0 names the asset it replaces ("replace_id"). `cancel` (may be null) is
// read before the token request, again before sending, and while the package goes up
// and its answer is awaited (the request then ends within about 50 ms); the token
// request itself runs to its end, since cutting it off could lose a rotated session.
// Sending has no total limit (a large zip on a slow line takes long): it ends when
// connecting, or a send, stalls for the 300 s upload time-out. Once the package is all
// sent, the whole answer must come within kUploadAnswerTimeoutMs (30 s). Failures, in
// step order:
//   "the zip file does not exist", "the zip is empty", "the zip is larger than 100 MB",
//   "cancelled", "Uploading has not been allowed for this account yet."
//   (insufficientScope) or the token request's error (signInRequired when it says so),
//   "cannot read the zip", "could not draw random bytes", "cancelled" (before sending or
//   while the request ran), "could not reach the server: " + the HTTPS client's error
//   ("no response (error 28)" for an answer past its limit), then parseUploadAnswer's.
// Nothing goes to the upload path before the last step; the body is built once, in
// one buffer of about the zip's size.
UploadResult uploadAsset(const AuthConfig& config, const std::filesystem::path& zipPath, const UploadRequest& request,
                         std::int64_t replaceId, const std::atomic<bool>* cancel);

// GETs apiBase + "/api/v1/assets/mine" (30 s for the whole request, after the token
// request's 20 s) and returns the records of its "assets" array
// (`ok` false in each). `scopeRefused` is set false first. On failure returns nothing
// with `error` set (left alone otherwise): "Uploading has not been allowed for this
// account yet." (scopeRefused), the token request's error, "cancelled" (`cancel`, which
// may be null, ended the GET; the token request before it is never cut, as
// requestAccessToken says), "could not reach the server: " + the client's error, or
// "the server answered HTTP <status>" for anything but a 200 JSON object. A missing or
// non-array "assets" is an empty list, no error.
std::vector<UploadResult> listMyAssets(const AuthConfig& config, std::string& error, bool& scopeRefused,
                                       const std::atomic<bool>* cancel = nullptr);

// The browser sign-in of signInWithBrowser asking for "profile:read assets:write",
// with the system's browser; its result unchanged.
SignInResult signInForUploads(const AuthConfig& config, const std::atomic<bool>* cancel,
                              const SignInProgress& progress);

// ---- Answers ------------------------------------------------------------------

// Reads the answer of an upload. 200 or 201 with a JSON object gives `ok` and the
// record; without one "the server sent an unreadable answer". Other statuses:
// 403 "insufficient_scope" (insufficientScope), 401 "Please sign in again."
// (signInRequired), 429 "Too many uploads. Try again later.", 413 "The file is larger
// than the server accepts.", else "The server answered HTTP <status>" with " (<error>)"
// when the body names one; a non-empty "error_description" comes first for 429 and
// the others. The server's description and error code in `message` go through
// terminalSafe (control bytes '?', at most 500 characters). Safe on untrusted input.
UploadResult parseUploadAnswer(std::int32_t status, std::string_view body);

// The record's fields with `ok` false. "id" is truncated toward zero; 0 when it is
// missing, not a number or outside the int64 range. Wrong kinds read as empty.
UploadResult parseAssetRecord(const JsonValue& record);

// Appends one issue per object element of `value` (may be null; nothing happens unless
// it is an array), in order; missing texts are empty, a missing "blocking" is false.
void parseUploadIssues(const JsonValue* value, std::vector<UploadIssue>& issues);

// ---- The request body -----------------------------------------------------------

// A multipart/form-data body: each field as its own part, then the file part with
// Content-Type application/zip, then the closing delimiter, lines ending CR LF. Names
// and the file name lose CR, LF and '"' (stripHeaderChars); values and file bytes go
// out unchanged. `boundary` must not occur in the values or bytes (the upload draws it
// at random).
std::string buildMultipartBody(std::string_view boundary, const FormFields& fields, std::string_view fileField,
                               std::string_view fileName, std::string_view fileBytes);

// `text` without carriage returns, line feeds and double quotes.
std::string stripHeaderChars(std::string_view text);

} // namespace twk
