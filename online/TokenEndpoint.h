#pragma once
// The one client of the sign-in server's token endpoint: an authorization code (browser
// sign-in) or a stored refresh token (access tokens) in, tokens out.

#include "online/AuthConfig.h"
#include "online/PercentCodec.h"

#include <atomic>
#include <string>

namespace twk {

// The answer of one token request. It succeeded exactly when `error` is empty; then
// `accessToken` is non-empty. `refreshToken` may be empty also on success (the server
// did not issue or rotate one).
struct TokenResponse {
    std::string accessToken;
    std::string refreshToken;
    std::string error;      // for people: the server's part made terminal-safe and cut at 500 characters
    std::string errorCode;  // the answer's "error" member exactly as the server sent it; may be empty
    bool cancelled = false; // the cancel flag ended the request (error "cancelled")
};

// POSTs formEncode(fields) to config.authBase + "/oauth/token" (20 s for the whole
// request; headers Content-Type "application/x-www-form-urlencoded", then Accept
// "application/json").
// Only a 200 answer with a JSON object reads tokens. Failure texts:
//   "could not reach the sign-in server: " + the client's error
//   "sign-in server sent no access token"      200 object without "access_token"
//   "invalid_grant"                            "error" invalid_grant, invalid_request or invalid_client
//   "sign-in failed: " + the "error" member    any other error code (invalid_scope, ...),
//                                              through terminalSafe (control bytes '?',
//                                              at most 500 characters, then "…")
//   "sign-in server returned HTTP " + status   no usable "error" member
//   "cancelled"                                `cancel` (may be null) was set before or
//                                              while the request ran (cancelled true)
// Nothing is stored, logged or retried. Safe on any answer.
TokenResponse exchangeToken(const AuthConfig& config, const FormFields& fields,
                            const std::atomic<bool>* cancel = nullptr);

} // namespace twk
