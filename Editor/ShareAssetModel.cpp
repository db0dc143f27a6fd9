/*
 * Turns the share window's state into what it shows and sends, and keeps no state of its own: the
 * functions work from their arguments and from constants. Two combo box indices become table keys
 * in makeUploadRequest, a status becomes a label and a colour through one lookup, and a folder's
 * summary becomes lines with a tone. The two functions on readiness decide when an upload may
 * start. Numbers go through std::to_chars and texts are built as plain strings, so nothing here
 * needs a window.
 */
#include "Editor/ShareAssetModel.h"

#include "core/TextUtil.h"

#include <charconv>
#include <string_view>

#ifndef TWK_IDENTITY_SITE
#error "TWK_IDENTITY_SITE comes from the build setting TARNWICK_IDENTITY_SITE"
#endif

namespace twkui {
namespace {

struct StatusStyle {
    std::string_view status;
    const char* label;
    ShareColour colour;
};

constexpr std::array<StatusStyle, 6> kStatusStyles = {{
    {"published", "Published", kShareGreen},
    {"pending_review", "Waiting for review", kShareBlue},
    {"needs_changes", "Needs changes", kShareAmber},
    {"blocked", "Blocked", kShareRed},
    {"rejected", "Rejected", kShareRed},
    {"withdrawn", "Withdrawn", kShareRed},
}};

// Compares whole strings, case included. The loop variable is a reference, so the pointer returned
// points into the constant table and stays valid; null means a status without a row, for which the
// two callers choose different fallbacks.
const StatusStyle* findStatus(std::string_view status) {
    for (const StatusStyle& s : kStatusStyles)
        if (s.status == status) return &s;
    return nullptr;
}

std::string decimal(std::int64_t value) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so 24 hold any value.
    // to_chars writes no terminator, hence the string is built from the two ends.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

// One decimal, whatever the process locale says.
std::string oneDecimal(double value) {
    // A value too long for the 64 characters in fixed notation gives "?" instead of cut digits.
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("?");
}

} // namespace

const ShareChoice& shareCategory(std::int32_t index) {
    // The test runs on the signed value: -1 cast to size_t first would be a huge index. Here -1
    // and 9 both give row 8.
    if (index < 0 || index >= static_cast<std::int32_t>(shareCategories.size())) index = kDefaultCategoryIndex;
    return shareCategories[static_cast<std::size_t>(index)];
}

const ShareChoice& shareLicence(std::int32_t index) {
    if (index < 0 || index >= static_cast<std::int32_t>(shareLicences.size())) index = kDefaultLicenceIndex;
    return shareLicences[static_cast<std::size_t>(index)];
}

twk::UploadRequest makeUploadRequest(std::string_view title, std::string_view description, std::int32_t categoryIndex,
                                     std::int32_t licenceIndex) {
    twk::UploadRequest request;
    request.title = std::string(title);
    request.description = std::string(description);
    request.category = shareCategory(categoryIndex).key;
    request.license = shareLicence(licenceIndex).key;
    return request;
}

std::string shareStatusLabel(std::string_view status) {
    const StatusStyle* s = findStatus(status);
    return s ? std::string(s->label) : std::string(status);
}

ShareColour shareStatusColour(std::string_view status) {
    const StatusStyle* s = findStatus(status);
    return s ? s->colour : kShareRed;
}

// Bytes are counted, so a title such as "Äb" passes with two characters, as Ä takes two bytes in
// UTF-8.
bool shareFieldsReady(std::string_view source, std::string_view title, std::string_view description) {
    return !source.empty() && title.size() >= 3 && description.size() >= 10;
}

bool shareUploadEnabled(bool signedIn, bool ready, bool uploadRunning, bool consentRunning) {
    return signedIn && ready && !uploadRunning && !consentRunning;
}

std::vector<ShareCheckLine> shareChecklistLines(const twk::ShareFolderSummary& summary) {
    std::vector<ShareCheckLine> lines;
    // 1572864 bytes / 1048576 give 1.5, shown as "1.5 MB".
    const double megabytes = static_cast<double>(summary.totalBytes) / 1048576.0;
    lines.push_back({decimal(summary.files) + " files, " + oneDecimal(megabytes) + " MB: " + decimal(summary.models) +
                         " model(s), " + decimal(summary.images) + " image(s)",
                     ShareLineTone::Disabled});
    if (summary.models == 0) lines.push_back({"No 3D model found in this folder yet.", ShareLineTone::Amber});
    if (!summary.hasPreview) lines.push_back({"No preview image yet: add preview.png.", ShareLineTone::Amber});
    if (!summary.hasLicence) lines.push_back({"Tip: add a LICENSE.txt.", ShareLineTone::Disabled});
    // Exactly the limit still passes; the line appears from one byte more. The shift by 20 turns
    // the limit's bytes into whole MB, 104857600 into 100.
    if (summary.totalBytes > static_cast<std::int64_t>(twk::kUploadLimitBytes))
        lines.push_back({"More than " + decimal(static_cast<std::int64_t>(twk::kUploadLimitBytes >> 20)) +
                             " MB: too large to upload.",
                         ShareLineTone::Red});
    return lines;
}

std::string shownServerText(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    // The test is <= so that a text ending in a line break keeps it: "a\r\nb\n" gives "a", "b" and
    // an empty last line, joined as "a\nb\n".
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (start > 0) out.push_back('\n');
        out += twk::terminalSafe(line);
        start = end + 1;
    }
    return out;
}

const char* identitySiteBase() { return TWK_IDENTITY_SITE; }

// The path brings its own '/', so the build setting must not end in one.
std::string myAssetsPageUrl() { return std::string(identitySiteBase()) + "/my-assets"; }

} // namespace twkui
