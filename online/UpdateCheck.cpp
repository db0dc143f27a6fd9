/*
 * Fetches the update manifest, checks it and judges which release, if any, to offer the running
 * version. Data moves one way: the response body becomes a manifest, and the manifest together
 * with the running version becomes a status for display. A failure at any stage before the
 * judgement ends in a status with the same headline and its own detail. Parsing and judging do no
 * network access, so they can be used on their own with given input.
 */
#include "online/UpdateCheck.h"

#include "core/TextUtil.h"
#include "online/HttpClient.h"
#include "online/SemVer.h"
#include "online/WebLinks.h"

#include <algorithm>
#include <cmath>

#ifndef TWK_UPDATE_MANIFEST
#error "TWK_UPDATE_MANIFEST comes from online/CMakeLists.txt"
#endif

namespace twk {
namespace {

constexpr std::int32_t kTimeoutMs = 8000;
constexpr size_t kMaxReleasedBytes = 32;
constexpr size_t kMaxNotesBytes = 400;
constexpr const char* kFailedHeadline = "Couldn't check for updates";

// Sets the download page as well, so that even a failed check leaves the user a link; the level
// and both releases keep their defaults.
UpdateStatus failedCheck(std::string detail) {
    UpdateStatus status;
    status.headline = kFailedHeadline;
    status.url = defaultDownloadPage();
    status.detail = std::move(detail);
    return status;
}

} // namespace

// ---- The check ----------------------------------------------------------------

std::string builtInUpdateManifestUrl() { return TWK_UPDATE_MANIFEST; }

std::string updateManifestUrl() {
    const std::string value = getEnv("TWK_UPDATE_URL");
    if (value.starts_with("https://") || value.starts_with("http://127.0.0.1") || value.starts_with("http://localhost"))
        return value;
    return builtInUpdateManifestUrl();
}

UpdateStatus checkForUpdate(std::string_view runningVersion, bool includeBeta, std::string_view manifestUrl,
                            const std::atomic<bool>* cancel) {
    // An empty `manifestUrl` means the configured address; any other value is used as given.
    const std::string url = manifestUrl.empty() ? updateManifestUrl() : std::string(manifestUrl);
    // "no-cache" asks caches on the way to check with the server before answering, so a new
    // release is not hidden by an old copy.
    const HttpHeaders headers = {{"Accept", "application/json"}, {"Cache-Control", "no-cache"}};
    const HttpResponse response = httpRequest("GET", url, headers, {}, kTimeoutMs, {.cancel = cancel});
    if (!response.ok) return failedCheck("Could not reach the update server: " + response.error);
    if (response.status != 200) return failedCheck("Update server answered HTTP " + decimalText(response.status));
    UpdateManifest manifest;
    std::string error;
    if (!parseUpdateManifest(response.body, manifest, error))
        return failedCheck("Update information was invalid: " + error);
    return judgeUpdate(runningVersion, manifest, includeBeta);
}

// ---- The manifest -------------------------------------------------------------

bool parseUpdateManifest(std::string_view body, UpdateManifest& out, std::string& error) {
    // Checked before parsing, so the limit also bounds the parser's work.
    if (body.size() > kUpdateManifestLimit) {
        error = "manifest too large";
        return false;
    }
    JsonValue doc;
    if (!parseJson(body, doc, error)) return false;
    if (doc.kind != JsonKind::Object) {
        error = "not a JSON object";
        return false;
    }
    // The fraction is cut off, so 1.5 still counts as schema 1, while a missing member takes the
    // default 0 and is refused.
    if (std::trunc(doc.getNumber("schema", 0.0)) != 1.0) {
        error = "unsupported manifest schema";
        return false;
    }
    if (doc.getString("product") != "tarnwick") {
        error = "manifest is for a different product";
        return false;
    }
    // Filled locally and moved out only at the end, so `out` stays unchanged on every failure.
    UpdateManifest manifest;
    // A malformed beta rejects the whole manifest, though leaving the beta out altogether is fine.
    if (!parseReleaseInfo(doc.find("stable"), true, manifest.stable, error, "stable") ||
        !parseReleaseInfo(doc.find("beta"), false, manifest.beta, error, "beta"))
        return false;
    // Needed because parseReleaseInfo counts a missing entry as success and merely leaves
    // `present` false.
    if (!manifest.stable.present) {
        error = "manifest has no stable release";
        return false;
    }
    out = std::move(manifest);
    return true;
}

// Reads one release entry. `present` is set last, so an entry that fails halfway may have some
// fields filled but is never marked present by this call. A null `value` means that the manifest
// lacks the entry.
bool parseReleaseInfo(const JsonValue* value, bool isStable, ReleaseInfo& out, std::string& error,
                      std::string_view name) {
    if (!value) return true;
    if (value->kind != JsonKind::Object) {
        error = std::string(name) + " must be an object";
        return false;
    }
    out.version = value->getString("version");
    if (!parseSemVer(out.version).valid) {
        error = std::string(name) + ": invalid version";
        return false;
    }
    out.released = cleanManifestText(value->getString("released"), kMaxReleasedBytes);
    out.notes = cleanManifestText(value->getString("notes"), kMaxNotesBytes);
    const std::string url = value->getString("url");
    // A link that is not allowed is replaced by the download page instead of failing the manifest.
    out.url = isAllowedLink(url) ? url : defaultDownloadPage();
    // For the beta, severity and minimum version are not read; judgeUpdate takes both from the
    // stable release only.
    if (isStable) {
        out.severity = value->getString("severity", "none");
        if (out.severity != "none" && out.severity != "optional" && out.severity != "critical") {
            error = "stable: invalid severity";
            return false;
        }
        out.minSupported = value->getString("minSupported");
        if (!out.minSupported.empty() && !parseSemVer(out.minSupported).valid) {
            error = "stable: invalid minSupported";
            return false;
        }
    }
    out.present = true;
    return true;
}

std::string cleanManifestText(std::string_view text, std::size_t maxLength) {
    std::string out;
    // The limit counts bytes before the dots are added: 401 bytes of notes with a limit of 400
    // give 403.
    const size_t kept = std::min(text.size(), maxLength);
    out.reserve(kept + 3);
    for (size_t i = 0; i < kept; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out.push_back(c == '\n' ? ' ' : (c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?'));
    }
    if (text.size() > kept) out += "...";
    return out;
}

// ---- The judgement ------------------------------------------------------------

UpdateStatus judgeUpdate(std::string_view runningVersion, const UpdateManifest& manifest, bool includeBeta) {
    // The order of the tests below is the ranking: an unsupported version first, then a newer
    // stable release, and a beta only when no newer stable exists.
    UpdateStatus status;
    status.stable = manifest.stable;
    status.beta = manifest.beta;
    status.url = defaultDownloadPage();

    const ReleaseInfo& stable = manifest.stable;
    const ReleaseInfo& beta = manifest.beta;
    const SemVer running = parseSemVer(runningVersion);
    const SemVer stableVersion = parseSemVer(stable.version);
    // compare ignores `valid`, and an invalid version would rank as 0.0.0, so both are tested
    // before any comparison.
    if (!running.valid || !stableVersion.valid) {
        status.headline = "Version check unavailable";
        status.detail = "This app's version could not be compared.";
        return status;
    }
    const std::string r(runningVersion);

    // An empty minSupported parses as invalid, which switches this test off. Severity plays no
    // part here: being below the minimum is enough for the important level.
    if (const SemVer lowest = parseSemVer(stable.minSupported); lowest.valid && running.compare(lowest) < 0) {
        setUpdateVerdict(status, UpdateLevel::important, stable, false,
                         "Version " + r + " is no longer supported - update to " + stable.version);
        return status;
    }
    if (stableVersion.compare(running) <= 0) {
        // The beta must be newer than the running version, not just than the stable one: with
        // stable 1.2.0, someone on 1.3.0-beta.2 is offered 1.3.0-beta.3 but not beta.2 again.
        if (const SemVer betaVersion = parseSemVer(beta.version);
            includeBeta && beta.present && betaVersion.valid && betaVersion.compare(running) > 0) {
            setUpdateVerdict(status, UpdateLevel::available, beta, true, "Beta " + beta.version + " is available");
            return status;
        }
        // Also reached when the running version is ahead of the stable release.
        status.level = UpdateLevel::upToDate;
        status.headline = "You're up to date (v" + r + ")";
        return status;
    }
    // A new major version is important whatever its severity: 1.9.0 to 2.0.0 is, 1.9.0 to 1.9.1
    // only if "critical". Severity "none" does not hide an update.
    if (stable.severity != "critical" && stableVersion.major == running.major)
        setUpdateVerdict(status, UpdateLevel::available, stable, false, "Update " + stable.version + " is available");
    else
        setUpdateVerdict(status, UpdateLevel::important, stable, false,
                         "Important update " + stable.version + " - please update");
    return status;
}

// Fills every field that describes the offer in one place, so level, link and notes belong to the
// same release. The two release copies in `status` are left alone.
void setUpdateVerdict(UpdateStatus& status, UpdateLevel level, const ReleaseInfo& release, bool isBeta,
                      std::string headline) {
    status.level = level;
    status.offered = release;
    status.isBeta = isBeta;
    status.url = release.url.empty() ? defaultDownloadPage() : release.url;
    status.headline = std::move(headline);
    status.detail = release.notes;
}

} // namespace twk
