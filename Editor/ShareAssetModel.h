#pragma once
// What the Share asset window shows and sends, without Dear ImGui: the category and
// licence tables (the keys are what the server receives), the review states' labels
// and colours, when "Check and upload" may be pressed, the checklist lines of a
// folder's summary, and the account site's page of the user's assets.

#include "online/AssetPackage.h"
#include "online/AssetUpload.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace twkui {

// ---- Categories and licences ----

struct ShareChoice {
    const char* key;   // sent to the server
    const char* label; // shown
};

inline constexpr std::array<ShareChoice, 9> shareCategories = {{
    {"buildings", "Buildings"},
    {"vehicles", "Vehicles"},
    {"equipment", "Equipment and tools"},
    {"props", "Props"},
    {"nature", "Plants and terrain"},
    {"characters", "Characters"},
    {"textures", "Textures and materials"},
    {"animations", "Animations"},
    {"other", "Other"},
}};

inline constexpr std::array<ShareChoice, 5> shareLicences = {{
    {"cc0", "CC0 (public domain)"},
    {"cc-by", "CC BY 4.0 (credit the author)"},
    {"cc-by-sa", "CC BY-SA 4.0"},
    {"free-use", "Free to use, including in commercial games"},
    {"personal", "Personal use only"},
}};

inline constexpr std::int32_t kDefaultCategoryIndex = 8; // "other"
inline constexpr std::int32_t kDefaultLicenceIndex = 1;  // "cc-by"

// The row `index` of the table; the default row for an index outside it.
const ShareChoice& shareCategory(std::int32_t index);
const ShareChoice& shareLicence(std::int32_t index);

// The fields of an upload: the texts as given, the keys of the two rows.
twk::UploadRequest makeUploadRequest(std::string_view title, std::string_view description, std::int32_t categoryIndex,
                                     std::int32_t licenceIndex);

// ---- Review states ----

struct ShareColour {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;
};

inline constexpr ShareColour kShareAmber{1.0f, 0.78f, 0.25f, 1.0f};
inline constexpr ShareColour kShareRed{1.0f, 0.42f, 0.42f, 1.0f};
inline constexpr ShareColour kShareBlue{0.40f, 0.70f, 1.0f, 1.0f};
inline constexpr ShareColour kShareGreen{0.30f, 0.85f, 0.55f, 1.0f};

// "Published", "Waiting for review", "Needs changes", "Blocked", "Rejected",
// "Withdrawn" for the six known states (exact match); any other status as it is.
std::string shareStatusLabel(std::string_view status);
// Green, blue and amber for published, pending_review and needs_changes; red for
// every other status.
ShareColour shareStatusColour(std::string_view status);

// ---- Readiness ----

inline constexpr const char* kShareNotReadyHint = "needs a source, a title (3+) and a description (10+ characters)";

// A source, a title of at least 3 bytes and a description of at least 10 bytes
// (bytes, not characters).
bool shareFieldsReady(std::string_view source, std::string_view title, std::string_view description);
// "Check and upload" is enabled: signed in, ready, and neither an upload nor a
// permission request runs.
bool shareUploadEnabled(bool signedIn, bool ready, bool uploadRunning, bool consentRunning);

// ---- Checklist ----

enum class ShareLineTone { Disabled, Amber, Red };

struct ShareCheckLine {
    std::string text;
    ShareLineTone tone = ShareLineTone::Disabled;
};

// The checklist of a folder: "N files, X.X MB: M model(s), I image(s)" (MB = 2^20
// bytes, one decimal, no locale), then as they apply "No 3D model found in this folder
// yet." and "No preview image yet: add preview.png." (amber), "Tip: add a
// LICENSE.txt." (disabled), "More than 100 MB: too large to upload." (red, above
// kUploadLimitBytes).
std::vector<ShareCheckLine> shareChecklistLines(const twk::ShareFolderSummary& summary);

// ---- Texts and links ----

// Server text as the window shows it: each line through twk::terminalSafe, the line
// breaks kept (a CR before a LF dropped). Safe on any input.
std::string shownServerText(std::string_view text);

// The account web site (build setting TARNWICK_IDENTITY_SITE, on the maker's web
// domain), without a trailing '/'.
const char* identitySiteBase();
// identitySiteBase() + "/my-assets".
std::string myAssetsPageUrl();

} // namespace twkui
