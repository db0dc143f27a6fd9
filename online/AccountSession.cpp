#include "online/AccountSession.h"

#include "core/Json.h"
#include "core/TextUtil.h"
#include "online/AccountSessionInternal.h"
#include "online/BrowserSignInInternal.h"
#include "online/HttpClient.h"
#include "online/ServerUrl.h"
#include "online/TokenEndpoint.h"
#include "platform/AtomicWrite.h"
#include "platform/FileRead.h"
#include "platform/KnownFolders.h"
#include "platform/Os.h"
#include "platform/SecureStore.h"

#include <unistd.h>

#include <mutex>
#include <optional>

namespace twk {
namespace {

// session.dat is read only up to this size; one byte more is read to tell it apart.
constexpr std::size_t kMaxSessionFileBytes = 65536;
constexpr std::uint64_t kMaxProfileFileBytes = 1u << 20;
constexpr int kPrivateFileMode = 0600;

// The account-files lock. Not recursive: no function holding it calls another that takes it.
// It is held for file access only, never across a keyring call.
std::mutex& accountFilesMutex() {
    static std::mutex m;
    return m;
}

std::optional<std::filesystem::path>& folderOverride() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}

std::filesystem::path accountFolder() {
    const std::filesystem::path base = folderOverride() ? *folderOverride() : platform::appDataDir();
    return base.empty() ? std::filesystem::path{} : base / "Tarnwick";
}

// Writes `bytes` over `path` through the replacing writer, 0600, making the folder first.
bool writePrivateFile(const std::filesystem::path& path, std::string_view bytes) {
    std::string error;
    return platform::makePrivateFolders(path.parent_path(), error) &&
           platform::writeFileReplacing(path, bytes, error, kPrivateFileMode);
}

// The profile members of a parsed object, as loadProfile and fetchProfile read them.
AccountProfile profileFrom(const JsonValue& object) {
    AccountProfile p;
    p.id = object.getString("id");
    p.displayName = object.getString("display_name");
    p.emailVerified = object.getBool("email_verified");
    p.present = !p.id.empty() || !p.displayName.empty();
    return p;
}

} // namespace

namespace detail {

ScopedAccountFolder::ScopedAccountFolder(const std::filesystem::path& folder) { folderOverride() = folder; }
ScopedAccountFolder::~ScopedAccountFolder() { folderOverride().reset(); }

} // namespace detail

// ---- Paths --------------------------------------------------------------------------------------

std::string sessionPath() {
    const std::filesystem::path folder = accountFolder();
    return folder.empty() ? std::string() : (folder / "session.dat").string();
}

std::string profilePath() {
    const std::filesystem::path folder = accountFolder();
    return folder.empty() ? std::string() : (folder / "profile.json").string();
}

// ---- The session --------------------------------------------------------------------------------

// Only the file itself is read and written under the lock. Opening and sealing find the
// session key, which may wait on the keyring (D-Bus, an unlock prompt) for as long as it
// takes; a removal or another file's write must not wait behind that.

namespace {

// session.dat's bytes as they are now, "" when there is none. The caller holds the lock.
std::string readSessionBlobLocked() {
    const std::string path = sessionPath();
    std::string blob, error;
    // One byte over the limit is allowed in, so that a larger file is told apart.
    if (path.empty() || !platform::readRegularFile(path, kMaxSessionFileBytes + 1, blob, error)) return {};
    return blob;
}

std::string openSessionBlob(const std::string& blob) {
    if (blob.empty() || blob.size() > kMaxSessionFileBytes) return {};
    std::string token, error;
    if (!platform::unprotectData(blob, token, error)) return {};
    return token;
}

// Seals `refreshToken` outside the lock; what it gives, or "" when it cannot be stored.
std::string sealSession(std::string_view refreshToken) {
    // Without a folder nothing is sealed either, so no key is made for nothing.
    if (sessionPath().empty()) return {};
    // A file that loadSession would refuse is a session lost, not one saved.
    if (refreshToken.size() + platform::kProtectedOverhead > kMaxSessionFileBytes) return {};
    std::string blob, error;
    if (!platform::protectData(refreshToken, blob, error)) return {};
    return blob;
}

} // namespace

std::string loadSession() {
    std::string blob;
    {
        std::lock_guard<std::mutex> lock(accountFilesMutex());
        blob = readSessionBlobLocked();
    }
    return openSessionBlob(blob);
}

bool saveSession(std::string_view refreshToken) {
    const std::string blob = sealSession(refreshToken);
    if (blob.empty()) return false;
    std::lock_guard<std::mutex> lock(accountFilesMutex());
    const std::string path = sessionPath();
    return !path.empty() && writePrivateFile(path, blob);
}

namespace detail {

std::string readSessionBlob() {
    std::lock_guard<std::mutex> lock(accountFilesMutex());
    return readSessionBlobLocked();
}

bool rotateSession(const std::string& readBlob, std::string_view refreshToken) {
    const std::string blob = sealSession(refreshToken);
    if (blob.empty() || readBlob.empty()) return false;
    std::lock_guard<std::mutex> lock(accountFilesMutex());
    // Signed out (or signed in anew) while the server answered: that stands.
    if (readSessionBlobLocked() != readBlob) return false;
    const std::string path = sessionPath();
    return !path.empty() && writePrivateFile(path, blob);
}

} // namespace detail

void deleteSession() {
    std::lock_guard<std::mutex> lock(accountFilesMutex());
    const std::string path = sessionPath();
    if (!path.empty()) ::unlink(path.c_str());
}

void deleteProfile() {
    std::lock_guard<std::mutex> lock(accountFilesMutex());
    const std::string path = profilePath();
    if (!path.empty()) ::unlink(path.c_str());
}

bool isSignedIn() { return !loadSession().empty(); }

// ---- The profile --------------------------------------------------------------------------------

AccountProfile loadProfile() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(accountFilesMutex());
        path = profilePath();
    }
    // Read outside the lock: the file is only ever replaced whole, so this sees the old
    // or the new profile, never half of one.
    std::string text, error;
    if (path.empty() || !platform::readRegularFile(path, kMaxProfileFileBytes, text, error)) return {};
    JsonValue doc;
    if (!parseJson(text, doc, error) || doc.kind != JsonKind::Object) return {};
    return profileFrom(doc);
}

void saveProfile(const AccountProfile& profile) {
    std::lock_guard<std::mutex> lock(accountFilesMutex());
    const std::string path = profilePath();
    if (path.empty()) return;
    JsonValue doc = JsonValue::object();
    doc.set("id", toValidUtf8(profile.id))
        .set("display_name", toValidUtf8(profile.displayName))
        .set("email_verified", profile.emailVerified);
    writePrivateFile(path, doc.dump(-1));
}

AccountProfile downloadProfile(const AuthConfig& config, std::string_view accessToken,
                               const std::atomic<bool>* cancel) {
    const HttpHeaders headers = {{"Authorization", "Bearer " + std::string(accessToken)},
                                 {"Accept", "application/json"}};
    const HttpResponse response = httpRequest("GET", config.apiBase + "/api/v1/me", headers, {},
                                              detail::profileRequestLimitMs(), {.cancel = cancel});
    if (!response.ok || response.status != 200) return {};
    JsonValue doc;
    std::string error;
    if (!parseJson(response.body, doc, error) || doc.kind != JsonKind::Object) return {};
    return profileFrom(doc);
}

void fetchProfile(const AuthConfig& config, std::string_view accessToken, const std::atomic<bool>* cancel) {
    const AccountProfile profile = downloadProfile(config, accessToken, cancel);
    if (profile.present) saveProfile(profile);
}

void signOut() {
    deleteSession();
    deleteProfile();
}

// ---- Access tokens ------------------------------------------------------------------------------

AccessTokenResult requestAccessToken(const AuthConfig& config, std::string_view scope) {
    AccessTokenResult result;
    if (!isAllowedServerUrl(config.authBase) || !isAllowedServerUrl(config.apiBase)) {
        result.error = "server addresses must use https";
        return result;
    }
    const std::string readBlob = detail::readSessionBlob();
    const std::string refreshToken = openSessionBlob(readBlob);
    if (refreshToken.empty()) {
        result.signInRequired = true;
        result.error = "sign in first";
        return result;
    }
    const TokenResponse answer = exchangeToken(config, {{"grant_type", "refresh_token"},
                                                        {"client_id", config.clientId},
                                                        {"refresh_token", refreshToken},
                                                        {"scope", std::string(scope)}});
    if (!answer.error.empty()) {
        result.error = answer.error;
        // Judged on the server's own code: the shown text may be cut before the word.
        if (answer.errorCode.find("invalid_scope") != std::string::npos)
            result.scopeRefused = true;
        else if (answer.error == "invalid_grant")
            result.signInRequired = true;
        return result;
    }
    // Rotation: the server has retired the old token. The new one replaces the file only
    // while it still holds what was read, so a sign-out (or another sign-in) made while
    // the server answered is not undone. The save's result has no place in this answer;
    // a failed save leaves the old file whole.
    if (!answer.refreshToken.empty()) detail::rotateSession(readBlob, answer.refreshToken);
    result.accessToken = answer.accessToken;
    return result;
}

} // namespace twk
