#pragma once
// The fixed catalogue of Dear ImGui add-ons, compiled into both programs: the ones the
// desktop program integrates, the small widgets it has of its own instead, add-ons
// evaluated and not taken, and candidates not evaluated. Each entry records its source,
// licence, pinned tag or commit, the Dear ImGui range it was built for and a note.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// ---- Entries ----------------------------------------------------------------

enum class ExtensionKind : std::int32_t { integrated = 0, native = 1, evaluated = 2, notEvaluated = 3 };

struct ExtensionInfo {
    std::string id;       // unique key: lower-case letters, digits and '-'
    std::string name;     // display name
    std::string category; // one of extensionCategories()
    std::string repo;     // https address of the source (a repository or a page inside one)
    std::string license;  // "MIT" (integrated, evaluated), "ours" (native), "not checked" (candidates)
    std::string pin;      // the exact tag or commit in use; empty when none
    ExtensionKind kind = ExtensionKind::notEvaluated;
    std::int32_t imguiMin = 0; // Dear ImGui version numbers (19300 is 1.93.0) the integration
    std::int32_t imguiMax = 0; // was built and tested for; both 0 when none is recorded
    std::string evaluatedOn;   // "YYYY-MM-DD"; empty when never evaluated
    std::string notes;
};

// Appends one entry, the eleven values in field order.
void addExtensionInfo(std::vector<ExtensionInfo>& list, std::string id, std::string name, std::string category,
                      std::string repo, std::string license, std::string pin, ExtensionKind kind, std::int32_t imguiMin,
                      std::int32_t imguiMax, std::string evaluatedOn, std::string notes);

// ---- The catalogue ------------------------------------------------------------

// The 36 entries in their fixed order (7 integrated, 3 native, 2 evaluated, 24 not
// evaluated), as a new list.
std::vector<ExtensionInfo> buildExtensionCatalogue();

// The catalogue, built on the first call (thread-safe) and read-only for the rest of
// the run; every call returns the same list.
const std::vector<ExtensionInfo>& extensionCatalogue();

// The 30 category names, in their fixed order, as a new list.
std::vector<std::string> extensionCategories();

// The first entry whose id equals `id` byte for byte, or nullptr.
const ExtensionInfo* findExtension(std::string_view id);

// "integrated", "native", "evaluated", "not evaluated"; "?" for any other value.
const char* extensionKindName(ExtensionKind kind);

} // namespace twk
