#pragma once
// The registry of the UI extension catalogue: every entry checked once against the Dear
// ImGui version the program runs with, the on/off switches of the integrated and native
// entries (stored as the "extensions" member of settings.json), and the JSON report
// that the desktop saves as extensions_manifest.json and `list-extensions --json` prints.

#include "core/Json.h"
#include "online/ExtensionCatalogue.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// The Dear ImGui version number both programs build their registry with: IMGUI_VERSION_NUM of
// the Dear ImGui the desktop program links (Debian's 1.86), which a check there keeps equal to
// it, so that the command line, which links none, reports the same.
inline constexpr std::int32_t kRegistryImguiVersionNum = 18600;

// ---- Checks -----------------------------------------------------------------

// The result of checking one entry, messages in the order the checks ran.
struct ExtensionCheck {
    std::int32_t level = 0; // 0 ok, 1 warning, 2 problem, 3 not checked
    std::string id;
    std::vector<std::string> messages;
};

// Level 3 without messages for an entry that is not integrated. Otherwise, in order: a
// licence outside MIT, BSD-2-Clause, BSD-3-Clause, Zlib, Apache-2.0, Unlicense, CC0-1.0,
// ours (2); a pin that isPinnedRef refuses (2); a repo not beginning "https://" (2); no
// range recorded, or `imguiVersionNum` outside imguiMin..imguiMax (1 unless already 2).
ExtensionCheck checkExtension(const ExtensionInfo& entry, std::int32_t imguiVersionNum);

// checkExtension of every catalogue entry, in catalogue order.
std::vector<ExtensionCheck> checkExtensions(std::int32_t imguiVersionNum);

// False for an empty ref and for "master", "main", "head", "latest" and "develop" in any
// ASCII case; true for anything else (a tag, a commit hash, another name).
bool isPinnedRef(std::string_view ref);

// ---- The registry -------------------------------------------------------------

// No lock of its own: one thread uses a registry.
struct ExtensionRegistry {
    std::int32_t imguiVersionNum = 0;
    std::map<std::string, bool, std::less<>> enabled; // only switches loaded or set, by id bytes
    std::vector<ExtensionCheck> checks;               // one per catalogue entry, fixed at construction

    // Checks every entry for `imguiVersionNum`; no switches stored.
    explicit ExtensionRegistry(std::int32_t imguiVersionNum);

    // True when any check is level 2 (warnings and unchecked entries do not count).
    bool hasProblems() const;
    // The check of `id` (exact bytes), or nullptr.
    const ExtensionCheck* findCheck(std::string_view id) const;

    // The switch of an integrated or native entry (on when none is stored); false for
    // evaluated entries, candidates and unknown ids, whatever is stored for them.
    bool isEnabled(std::string_view id) const;
    // Stores the switch of an integrated or native entry and returns true; stores
    // nothing and returns false for other kinds and unknown ids.
    bool setEnabled(std::string_view id, bool on);

    // Replaces every switch with the boolean members of settings["extensions"] whose key
    // is any catalogue id (a later duplicate wins); other members are ignored, and a
    // missing or mistyped "extensions" leaves every switch at its default.
    void loadEnabled(const JsonValue& settings);
    // `settings` with its "extensions" member (replaced in place, or appended) set to
    // one false member per stored switch that is off, in id byte order. A value that is
    // not an object becomes one first. Writes nothing.
    JsonValue saveEnabled(JsonValue settings) const;

    // Makes `target` the report: "schema" 1, "imguiVersionNum", "categories", and
    // "extensions" with one object per catalogue entry (id, name, category, status,
    // repo, license, pin, evaluatedOn, notes; integrated entries add imguiMin, imguiMax,
    // compatibility and compatibilityMessages). The switches are not part of it.
    void writeReport(JsonValue& target) const;
};

} // namespace twk
