#pragma once
// The stored sign-in: session.dat (the refresh token, sealed for this user on this
// machine through platform/SecureStore.h) and profile.json (the account's id, display
// name and e-mail state), both in <application-data folder>/Tarnwick, plus access
// tokens per API scope. Every read, write and removal of the two files takes one
// process-wide, non-recursive lock, for the file access only: the session is opened
// and sealed outside it (finding the key may wait on the keyring), so a removal never
// waits for the keyring. None of these functions throws or shows anything.
// Both files are replaced whole (a temporary file beside them, fsync, rename) and end
// with mode 0600; a folder made here is 0700.

#include "online/AuthConfig.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

namespace twk {

// The cached account profile. `present`: `id` or `displayName` is non-empty.
struct AccountProfile {
    bool present = false;
    std::string id;
    std::string displayName;
    bool emailVerified = false;
};

// A fresh access token for one API scope, or why there is none.
struct AccessTokenResult {
    std::string accessToken;     // empty on failure
    std::string error;           // empty on success
    bool scopeRefused = false;   // the token endpoint refused the scope (invalid_scope)
    bool signInRequired = false; // no stored session, or the server refused it (invalid_grant)
};

// ---- Paths ------------------------------------------------------------------

// <application-data folder>/Tarnwick/session.dat and .../profile.json; both empty when
// no application-data folder is known. They take no lock.
std::string sessionPath();
std::string profilePath();

// ---- The session ------------------------------------------------------------

// The stored refresh token, or "" when session.dat is missing, unreadable, empty,
// larger than 65,536 bytes or does not open for this user on this machine.
std::string loadSession();

// Seals `refreshToken` into session.dat in place of what it held. False (and the old
// file left whole) when no folder is known, the key file is refused or cannot be made,
// the sealed file would be larger than loadSession reads, or the write fails.
bool saveSession(std::string_view refreshToken);

// Remove their file; a missing file, an empty path or a failure is ignored.
void deleteSession();
void deleteProfile();

// True when loadSession gives a non-empty token.
bool isSignedIn();

// ---- The profile ------------------------------------------------------------

// The cached profile; not present when profile.json is missing, not a JSON object or
// names neither an id nor a display name. Wrong member kinds read as unknown.
AccountProfile loadProfile();

// Writes `profile` as {"id":...,"display_name":...,"email_verified":...}, compact, in
// that order (texts made valid UTF-8). Does nothing without a folder; failures are
// not reported.
void saveProfile(const AccountProfile& profile);

// GETs config.apiBase + "/api/v1/me" with the bearer `accessToken` (15 s for the whole
// request) and returns the profile of an ok 200 answer with a JSON object naming an id or
// a display name. Any other answer (a time-out, or `cancel` set before or during the
// request, too) gives a profile that is not present. Nothing is stored or reported.
AccountProfile downloadProfile(const AuthConfig& config, std::string_view accessToken,
                               const std::atomic<bool>* cancel = nullptr);

// downloadProfile, and a present profile cached with saveProfile; otherwise nothing
// changes and nothing is reported.
void fetchProfile(const AuthConfig& config, std::string_view accessToken, const std::atomic<bool>* cancel = nullptr);

// Removes session.dat, then profile.json. Nothing is sent to the server.
void signOut();

// ---- Access tokens ----------------------------------------------------------

// Turns the stored refresh token into an access token for `scope` (one refresh-token
// request; access tokens are never stored). A new refresh token that comes back
// replaces the stored one. Errors: "server addresses must use https" (no flag), "sign
// in first" (signInRequired, nothing sent), or exchangeToken's texts, with
// signInRequired for "invalid_grant" and scopeRefused for a server error code naming
// invalid_scope (judged on the code as sent, not on the shortened text).
// The stored session is kept on every error. The request takes no cancel flag: the server
// retires the old refresh token once it has read it, so an answer cut off would lose the
// session.
AccessTokenResult requestAccessToken(const AuthConfig& config, std::string_view scope);

} // namespace twk
