#pragma once
// Signing in through the system browser: OAuth 2.0 authorization code with PKCE (S256)
// and a loopback redirect to a one-shot listener on 127.0.0.1. The refresh token that
// the code brings is stored as the session, then the profile is loaded.

#include "online/AuthConfig.h"
#include "online/TokenEndpoint.h"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace twk {

// The outcome of one attempt. `ok`: the code exchange succeeded and its refresh token
// (when it brought one) was stored. `cancelled`: the wait ended through the cancel flag.
struct SignInResult {
    bool ok = false;
    bool cancelled = false;
    std::string message; // the failure text; empty on success
};

// Receives the progress texts; called on the sign-in's thread. May be empty.
using SignInProgress = std::function<void(const std::string&)>;
// Opens the authorize URL and says whether it managed to; empty: the browser of the
// desktop, through platform::UrlOpener (xdg-open).
using OpenUrlHook = std::function<bool(const std::string&)>;

// Runs one sign-in and blocks until it ends: about config.waitSeconds at the longest,
// plus the token and profile requests. `cancel` (may be null) ends the wait for the
// browser within 200 ms and the token and profile requests within about 50 ms; a cancel
// up to the end stores nothing ("cancelled", cancelled true). Without a hook the listener serves the browser while
// xdg-open runs: xdg-open exiting non-zero or by a signal ends the attempt at once with "could not open the browser";
// exiting 0 or running for 30 s means opened, and the wait of waitSeconds for the browser begins then (a browser may
// also come back earlier). Failure texts, in the order the steps can give them:
//   "server addresses must use https", "could not open a local port for the browser
//   callback", "could not draw random bytes", "could not open the browser", "timed out
//   waiting for the browser", "cancelled" (cancelled true), "sign-in was cancelled in the
//   browser", "sign-in failed: <error>" (the callback's error, terminal-safe), "sign-in
//   response did not match this request (state mismatch); nothing was stored", "the
//   sign-in code was not accepted", the token endpoint's other texts, "signed in, but
//   the session could not be saved".
// Only a successful exchange that was not cancelled changes files, once the profile
// request has ended: session.dat takes the new refresh token, profile.json is removed
// and written with the fetched profile (when one came). Nothing of the attempt outlives it.
SignInResult signInWithBrowser(const AuthConfig& config, const std::atomic<bool>* cancel,
                               const SignInProgress& progress, const OpenUrlHook& openUrl);

// Completes a sign-in after a successful exchange: reports "Loading your profile...",
// fetches the profile with the answer's access token (best effort), then stores the
// session and the profile; `result` becomes ok with an empty message. A set `cancel`
// (may be null) stores nothing and gives "cancelled"; a session that cannot be saved
// gives "signed in, but the session could not be saved".
void finishSignIn(SignInResult& result, const AuthConfig& config, const TokenResponse& token,
                  const SignInProgress& progress, const std::atomic<bool>* cancel = nullptr);

// base64url (RFC 4648 section 5) without '=' padding.
std::string base64UrlEncode(std::string_view bytes);

// The S256 code challenge of `verifier`: base64UrlEncode(SHA-256(verifier)), 43 characters.
std::string pkceChallenge(std::string_view verifier);

} // namespace twk
