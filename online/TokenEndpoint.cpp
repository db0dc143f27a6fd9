/*
 * Sends one form to the token endpoint and turns whatever comes back into tokens or one error
 * text. Cancellation and transport failures are sorted out before the body is parsed.
 */
#include "online/TokenEndpoint.h"

#include "core/Json.h"
#include "core/TextUtil.h"
#include "online/BrowserSignInInternal.h"
#include "online/HttpClient.h"

namespace twk {

TokenResponse exchangeToken(const AuthConfig& config, const FormFields& fields, const std::atomic<bool>* cancel) {
    const HttpHeaders headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
    const HttpResponse response = httpRequest("POST", config.authBase + "/oauth/token", headers, formEncode(fields),
                                              detail::tokenRequestLimitMs(), {.cancel = cancel});
    TokenResponse result;
    // Tested before `ok`, so that a cancelled request is not reported as an unreachable server.
    if (response.errorKind == HttpErrorKind::cancelled) {
        result.error = "cancelled";
        result.cancelled = true;
        return result;
    }
    if (!response.ok) {
        result.error = "could not reach the sign-in server: " + response.error;
        return result;
    }

    JsonValue answer;
    std::string parseError;
    // A body that is not JSON, or is JSON but not an object, ends in the HTTP status text below,
    // even with status 200.
    const bool isObject = parseJson(response.body, answer, parseError) && answer.kind == JsonKind::Object;
    if (response.status == 200 && isObject) {
        result.accessToken = answer.getString("access_token");
        // May be filled although `error` gets set on the next line, so callers have to look at
        // `error` first.
        result.refreshToken = answer.getString("refresh_token");
        if (result.accessToken.empty()) result.error = "sign-in server sent no access token";
        return result;
    }

    const std::string code = isObject ? answer.getString("error") : std::string();
    result.errorCode = code;
    // Three codes share one text so that callers can test for a single value; `errorCode` still
    // tells them apart.
    if (code == "invalid_grant" || code == "invalid_request" || code == "invalid_client")
        result.error = "invalid_grant";
    else if (!code.empty())
        result.error = "sign-in failed: " + terminalSafe(code);
    else
        result.error = "sign-in server returned HTTP " + std::to_string(response.status);
    return result;
}

} // namespace twk
