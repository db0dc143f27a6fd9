/*
 * Turns the fixed catalogue into check results, on/off switches and a JSON report. Constructing a
 * registry runs the checks once for the given Dear ImGui version, and the later queries and the
 * report read those stored results instead of checking again. The switches live in a separate map
 * that holds only what was loaded or set, so an entry without a stored value counts as on. Saving
 * keeps just the switches that are off, which is why loading has to treat a missing one as the
 * default.
 */
#include "online/ExtensionRegistry.h"

#include "core/TextUtil.h"
#include "online/SemVer.h"

#include <algorithm>
#include <array>

namespace twk {
namespace {

// Compared byte for byte, so "mit" in lower case would be reported as a problem.
constexpr std::array<std::string_view, 8> kAllowedLicences = {"MIT",        "BSD-2-Clause", "BSD-3-Clause", "Zlib",
                                                              "Apache-2.0", "Unlicense",    "CC0-1.0",      "ours"};
// Must stay in lower case, because isPinnedRef lowers the ref before it compares.
constexpr std::array<std::string_view, 5> kBranchNames = {"master", "main", "head", "latest", "develop"};

// The highest number is not the worst result: 3 means nothing was checked. Compare levels for
// equality, not by size.
constexpr std::int32_t kOk = 0, kWarning = 1, kProblem = 2, kNotChecked = 3;

// Accepts null, so the result of findExtension can be passed straight in and an unknown id simply
// has no switch.
bool hasSwitch(const ExtensionInfo* entry) {
    return entry && (entry->kind == ExtensionKind::integrated || entry->kind == ExtensionKind::native);
}

// Level 3 would also come out as "problem"; writeReport asks only for integrated entries, whose
// checks never have that level.
const char* compatibilityWord(std::int32_t level) {
    return level == kOk ? "ok" : (level == kWarning ? "warning" : "problem");
}

} // namespace

// ---- Checks -----------------------------------------------------------------

ExtensionCheck checkExtension(const ExtensionInfo& entry, std::int32_t imguiVersionNum) {
    ExtensionCheck check;
    check.id = entry.id;
    if (entry.kind != ExtensionKind::integrated) {
        check.level = kNotChecked;
        return check;
    }
    const auto problem = [&check](std::string message) {
        check.messages.push_back(std::move(message));
        check.level = kProblem;
    };
    // Raises the level only from ok, so a warning that follows a problem adds its message and
    // leaves level 2 standing.
    const auto warning = [&check](std::string message) {
        check.messages.push_back(std::move(message));
        if (check.level == kOk) check.level = kWarning;
    };
    if (std::find(kAllowedLicences.begin(), kAllowedLicences.end(), entry.license) == kAllowedLicences.end())
        problem("licence '" + entry.license + "' is not in the allowed list (check redistribution terms)");
    if (!isPinnedRef(entry.pin)) problem("not pinned to an exact tag or commit");
    if (!entry.repo.starts_with("https://")) problem("repository URL is not https");
    // An unrecorded range (0 and 0) ends here, so the comparison below sees only usable bounds.
    // Both bounds are inclusive: with 18600..19300, version 18600 passes and 19301 gives a
    // warning.
    if (entry.imguiMin < 1 || entry.imguiMax < entry.imguiMin)
        warning("no tested Dear ImGui range recorded");
    else if (imguiVersionNum < entry.imguiMin || imguiVersionNum > entry.imguiMax)
        warning("running Dear ImGui " + decimalText(imguiVersionNum) + " is outside the range " +
                decimalText(entry.imguiMin) + ".." + decimalText(entry.imguiMax) + " this integration was built for");
    return check;
}

std::vector<ExtensionCheck> checkExtensions(std::int32_t imguiVersionNum) {
    std::vector<ExtensionCheck> checks;
    checks.reserve(extensionCatalogue().size());
    for (const ExtensionInfo& entry : extensionCatalogue()) checks.push_back(checkExtension(entry, imguiVersionNum));
    return checks;
}

bool isPinnedRef(std::string_view ref) {
    if (ref.empty()) return false;
    const std::string lowered = toLower(std::string(ref));
    // The whole name is compared: "Main" is refused, while "main-2" counts as pinned.
    return std::find(kBranchNames.begin(), kBranchNames.end(), lowered) == kBranchNames.end();
}

// ---- The registry -------------------------------------------------------------

ExtensionRegistry::ExtensionRegistry(std::int32_t imguiVersion)
    : imguiVersionNum(imguiVersion), checks(checkExtensions(imguiVersion)) {}

bool ExtensionRegistry::hasProblems() const {
    return std::any_of(checks.begin(), checks.end(), [](const ExtensionCheck& c) { return c.level == kProblem; });
}

// The pointer leads into `checks`, so it is valid only while the registry lives and that vector is
// not changed.
const ExtensionCheck* ExtensionRegistry::findCheck(std::string_view id) const {
    for (const ExtensionCheck& c : checks)
        if (c.id == id) return &c;
    return nullptr;
}

bool ExtensionRegistry::isEnabled(std::string_view id) const {
    // The kind is tested before the map because loadEnabled also stores values for entries without
    // a switch; a stored true must not turn those on.
    if (!hasSwitch(findExtension(id))) return false;
    const auto it = enabled.find(id);
    return it == enabled.end() || it->second;
}

bool ExtensionRegistry::setEnabled(std::string_view id, bool on) {
    if (!hasSwitch(findExtension(id))) return false;
    enabled.insert_or_assign(std::string(id), on);
    return true;
}

void ExtensionRegistry::loadEnabled(const JsonValue& settings) {
    // Cleared before anything is looked up, so settings without a usable "extensions" member bring
    // back the defaults instead of keeping earlier switches.
    enabled.clear();
    const JsonValue* stored = settings.find("extensions");
    if (!stored || stored->kind != JsonKind::Object) return;
    for (const JsonMember& m : stored->members)
        if (m.value.kind == JsonKind::Bool && findExtension(m.key)) enabled.insert_or_assign(m.key, m.value.boolean);
}

JsonValue ExtensionRegistry::saveEnabled(JsonValue settings) const {
    JsonValue off = JsonValue::object();
    // With a stored as false and b as true, only a is written; after loading, b is on again
    // because it has no stored value.
    for (const auto& [id, on] : enabled)
        if (!on) off.set(id, false);
    settings.set("extensions", std::move(off));
    return settings;
}

void ExtensionRegistry::writeReport(JsonValue& target) const {
    JsonValue categories = JsonValue::array();
    for (std::string& name : extensionCategories()) categories.push(std::move(name));
    JsonValue extensions = JsonValue::array();
    for (const ExtensionInfo& e : extensionCatalogue()) {
        JsonValue row = JsonValue::object();
        row.set("id", e.id)
            .set("name", e.name)
            .set("category", e.category)
            .set("status", extensionKindName(e.kind))
            .set("repo", e.repo)
            .set("license", e.license)
            .set("pin", e.pin)
            .set("evaluatedOn", e.evaluatedOn)
            .set("notes", e.notes);
        if (e.kind == ExtensionKind::integrated) {
            row.set("imguiMin", JsonValue(e.imguiMin)).set("imguiMax", JsonValue(e.imguiMax));
            // Without a stored check the row simply lacks both compatibility members.
            if (const ExtensionCheck* check = findCheck(e.id)) {
                JsonValue messages = JsonValue::array();
                for (const std::string& m : check->messages) messages.push(m);
                row.set("compatibility", compatibilityWord(check->level))
                    .set("compatibilityMessages", std::move(messages));
            }
        }
        extensions.push(std::move(row));
    }
    // Whatever `target` held before is dropped here, once all rows are complete.
    target = JsonValue::object();
    target.set("schema", JsonValue(std::int32_t{1}))
        .set("imguiVersionNum", JsonValue(imguiVersionNum))
        .set("categories", std::move(categories))
        .set("extensions", std::move(extensions));
}

} // namespace twk
