#pragma once
// Whether a newer release exists: the maker's update manifest (version.json) is
// fetched, judged against the running version by Semantic Versioning precedence and
// condensed into an UpdateStatus. Nothing is downloaded or installed besides the
// manifest, and nothing is kept between checks. The built-in manifest address is a
// setting of the build (CMake TARNWICK_UPDATE_MANIFEST); TWK_UPDATE_URL overrides it.

#include "core/Json.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace twk {

// ---- Records ----------------------------------------------------------------

// The verdict of a check.
enum class UpdateLevel : std::int32_t {
    unknown = 0, // the check failed, or the versions could not be compared
    upToDate = 1,
    available = 2, // a newer stable release of the same major version, or a newer beta
    important = 3, // a critical release, a new major version, or below the lowest supported
};

// One release of the manifest; its texts are cleaned to printable ASCII.
struct ReleaseInfo {
    bool present = false;          // false until a release was read
    std::string version;           // as the manifest writes it (a valid version)
    std::string released;          // release date, at most 32 bytes plus "..."
    std::string severity = "none"; // "none", "optional" or "critical"; always "none" for a beta
    std::string minSupported;      // lowest supported version; empty when not given (always for a beta)
    std::string notes;             // at most 400 bytes plus "..."
    std::string url;               // download page: an allowed link, else the default page
};

struct UpdateManifest {
    ReleaseInfo stable;
    ReleaseInfo beta;
};

// The outcome of a check. A fresh status has level unknown and empty texts.
struct UpdateStatus {
    UpdateLevel level = UpdateLevel::unknown;
    bool isBeta = false; // the offered release is the beta
    std::string headline;
    std::string detail;  // the offered release's notes, or why the check failed
    std::string url;     // the page to open
    ReleaseInfo offered; // the release the headline speaks of; not present when none is offered
    ReleaseInfo stable;  // both as the manifest gave them
    ReleaseInfo beta;
};

// The largest manifest that is read.
inline constexpr std::size_t kUpdateManifestLimit = 65536;

// ---- The check ----------------------------------------------------------------

// GETs the manifest at `manifestUrl` (empty: updateManifestUrl()) with "Accept:
// application/json" and "Cache-Control: no-cache", 8,000 ms for the whole request (a
// server that trickles bytes is cut off then: "no response (error 28)"), then judges
// it against `runningVersion` (the build's version text), offering betas only when
// `includeBeta`. Never fails: every problem is level unknown with the headline
// "Couldn't check for updates", the default download page and a detail of
//   "Could not reach the update server: " + the HTTPS client's error
//   "Update server answered HTTP " + status      (any status but 200; redirects are not followed)
//   "Update information was invalid: " + parseUpdateManifest's error
// `cancel` (may be null) turning true ends the request within about 50 ms: "Could not
// reach the update server: cancelled". Blocks the calling thread for at most the
// request's 8 s; touches no shared state.
UpdateStatus checkForUpdate(std::string_view runningVersion, bool includeBeta, std::string_view manifestUrl,
                            const std::atomic<bool>* cancel = nullptr);

// $TWK_UPDATE_URL when it begins with "https://" (at least 8 bytes), "http://127.0.0.1"
// or "http://localhost" (at least 16 bytes), compared byte for byte; otherwise the
// built-in address. The HTTPS client then applies its own, stricter address rule.
std::string updateManifestUrl();

// The built-in manifest address ("https://www.tarnwick.invalid/Tarnwick/version.json"
// unless configured).
std::string builtInUpdateManifestUrl();

// ---- The manifest -------------------------------------------------------------

// Reads a manifest body: at most kUpdateManifestLimit bytes of a JSON object whose
// "schema" (a number) truncates to 1, whose "product" is "tarnwick", with a "stable" and
// an optional "beta" release. On success fills `out` and returns true; on failure sets
// `error` (the first of: "manifest too large", the JSON reader's message, "not a JSON
// object", "unsupported manifest schema", "manifest is for a different product", a
// release's error, "manifest has no stable release") and leaves `out` alone. Safe on
// untrusted input.
bool parseUpdateManifest(std::string_view body, UpdateManifest& out, std::string& error);

// Reads one release named `name` ("stable" or "beta") from `value`. No value (nullptr)
// succeeds and leaves `out` not present. Errors: name + " must be an object", name +
// ": invalid version", and for the stable release only "stable: invalid severity" and
// "stable: invalid minSupported"; a beta's severity and minSupported are never read.
// Keys of another JSON type count as missing. On failure `out` may be partly filled.
bool parseReleaseInfo(const JsonValue* value, bool isStable, ReleaseInfo& out, std::string& error,
                      std::string_view name);

// Copies `text` byte by byte up to `maxLength` bytes: a line feed becomes a space, any
// other byte outside 0x20..0x7E a '?'; "..." follows when bytes were left over.
std::string cleanManifestText(std::string_view text, std::size_t maxLength);

// ---- The judgement ------------------------------------------------------------

// The verdict for `runningVersion` against a parsed manifest. The versions in the
// headlines are the texts as written. Below a valid minSupported: important, "Version R
// is no longer supported - update to S". Stable not above R: a newer valid beta when
// `includeBeta` (available, "Beta B is available"), else up to date, "You're up to date
// (vR)" with no detail and the default page. Stable above R: available ("Update S is
// available") for a same-major release that is not "critical", else important
// ("Important update S - please update"). An unparsable R or S: unknown, "Version check
// unavailable".
UpdateStatus judgeUpdate(std::string_view runningVersion, const UpdateManifest& manifest, bool includeBeta);

// Sets level, offered release, beta flag and headline; `url` = the release's url (the
// default page when empty) and `detail` = its notes.
void setUpdateVerdict(UpdateStatus& status, UpdateLevel level, const ReleaseInfo& release, bool isBeta,
                      std::string headline);

} // namespace twk
