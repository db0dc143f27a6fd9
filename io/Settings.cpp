/*
 * Keeps the application's settings in one JSON file under the user's application data folder,
 * reachable as a whole document or as an AppSettings record. The load and save functions take one
 * mutex, while readSettingsFile and writeSettingsFile take none and rely on their caller holding
 * it. Limits on the record's values are applied when it is loaded. The helpers for the recent list
 * change memory only, so a change to it lasts only once saveAppSettings runs.
 */
#include "io/Settings.h"

#include "core/TextUtil.h"
#include "io/JsonNumbers.h"
#include "io/StoredJson.h"
#include "platform/AtomicWrite.h"
#include "platform/KnownFolders.h"

#include <algorithm>
#include <mutex>
#include <system_error>

namespace twk {
namespace {

constexpr size_t kMaxRecent = 8;
// Counted in bytes. A longer entry is skipped, not cut, since a shortened path would name
// something else.
constexpr size_t kMaxRecentPathBytes = 519;
constexpr size_t kMaxNotifiedUpdateBytes = 64;
constexpr size_t kMaxGpuBackendBytes = 16;
constexpr int32_t kMaxGpuAdapter = 64;
constexpr int32_t kMaxVramBudgetMB = 1048576;

// Not recursive: saveAppSettings holds it and calls the unlocked file functions.
std::mutex& settingsMutex() {
    // Built at the first call, so it is ready even for a caller that runs during static
    // initialisation.
    static std::mutex m;
    return m;
}

} // namespace

// ---- The file -----------------------------------------------------------------------------------

std::filesystem::path settingsFilePath() {
    const std::filesystem::path base = platform::appDataDir();
    // Without this the result would be a relative path, resolved against the working directory.
    // Callers see the empty path as "no settings file".
    if (base.empty()) return {};
    return base / "Tarnwick" / "settings.json";
}

JsonValue readSettingsFile() { return readStoredJsonObject(settingsFilePath()); }

// The caller must hold settingsMutex. The unparsed file has to be kept aside before the write,
// which replaces its contents. A folder that cannot be created is not reported by itself; the
// write then fails and gives false.
bool writeSettingsFile(const JsonValue& document) {
    const std::filesystem::path path = settingsFilePath();
    if (path.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // A file that did not parse read as empty; its keys are kept aside, not lost.
    keepUnparsedStoredFile(path);
    return platform::writeFileReplacingStatus(path, document.dump(2)) == platform::AtomicWriteStatus::ok;
}

JsonValue loadSettingsJson() {
    std::lock_guard<std::mutex> lock(settingsMutex());
    return readSettingsFile();
}

// Replaces the whole document, so keys absent from it are gone afterwards. The lock covers this
// write alone, not the time since the caller's loadSettingsJson.
bool saveSettingsJson(const JsonValue& document) {
    std::lock_guard<std::mutex> lock(settingsMutex());
    return writeSettingsFile(document);
}

// ---- The desktop record -------------------------------------------------------------------------

AppSettings loadAppSettings() {
    AppSettings s;
    JsonValue doc;
    {
        // Held just for the read; doc is a local copy, so the checks below need no lock.
        std::lock_guard<std::mutex> lock(settingsMutex());
        doc = readSettingsFile();
    }
    s.showStart = doc.getBool("showStart", true);
    s.notifiedUpdate = doc.getString("notifiedUpdate", "");
    // Too long means dropped, not shortened: 64 bytes are kept, 65 give an empty string.
    if (s.notifiedUpdate.size() > kMaxNotifiedUpdateBytes) s.notifiedUpdate.clear();
    s.gpuBackend = doc.getString("gpuBackend", "");
    if (s.gpuBackend.size() > kMaxGpuBackendBytes) s.gpuBackend.clear();
    // Out-of-range and non-finite numbers come back as INT32_MIN, which the range checks reject.
    s.gpuAdapter = jsonToInt32(doc.getNumber("gpuAdapter", -1));
    // -1 is both the lowest value accepted and the fallback, so 64 is kept and 65 becomes -1.
    if (s.gpuAdapter < -1 || s.gpuAdapter > kMaxGpuAdapter) s.gpuAdapter = -1;
    s.vramBudgetMB = jsonToInt32(doc.getNumber("vramBudgetMB", 0));
    if (s.vramBudgetMB < 0 || s.vramBudgetMB > kMaxVramBudgetMB) s.vramBudgetMB = 0;
    if (const JsonValue* recent = doc.find("recent"); recent && recent->kind == JsonKind::Array) {
        for (const JsonValue& item : recent->items) {
            // Counts accepted entries, so empty or overlong ones use up no place: ten items with
            // two empty ones still give eight.
            if (s.recent.size() >= kMaxRecent) break;
            if (item.kind == JsonKind::String && !item.text.empty() && item.text.size() <= kMaxRecentPathBytes)
                s.recent.push_back(item.text);
        }
    }
    return s;
}

bool saveAppSettings(const AppSettings& settings) {
    std::lock_guard<std::mutex> lock(settingsMutex());
    // Starting from the stored document keeps keys this record does not know. Reading and writing
    // under one lock stops another thread's save from falling in between and being undone.
    JsonValue doc = readSettingsFile();
    JsonValue recent = JsonValue::array();
    for (const std::string& path : settings.recent) recent.push(path);
    doc.set("showStart", settings.showStart)
        .set("recent", std::move(recent))
        .set("notifiedUpdate", settings.notifiedUpdate)
        .set("gpuBackend", settings.gpuBackend)
        .set("gpuAdapter", JsonValue(settings.gpuAdapter))
        .set("vramBudgetMB", JsonValue(settings.vramBudgetMB));
    return writeSettingsFile(doc);
}

void addRecentFile(AppSettings& settings, const std::string& path) {
    if (path.empty()) return;
    auto& list = settings.recent;
    // The old entry goes before the new one is put in front, so a path appears once, in its latest
    // spelling: adding "B" to [a, b, c] gives [B, a, c].
    list.erase(removeMatchingPaths(list.begin(), list.end(), path), list.end());
    list.insert(list.begin(), path);
    // Newest entries are in front, so the cut drops the oldest.
    if (list.size() > kMaxRecent) list.resize(kMaxRecent);
}

std::vector<std::string>::iterator removeMatchingPaths(std::vector<std::string>::iterator first,
                                                       std::vector<std::string>::iterator last,
                                                       const std::string& key) {
    const std::string lowered = toLower(key);
    // remove_if only moves the kept entries forward, in order, and returns their new end; the
    // caller must erase the rest, as addRecentFile does. The key is lowered into a copy first, so
    // moving entries cannot change what is compared.
    return std::remove_if(first, last, [&](const std::string& entry) { return toLower(entry) == lowered; });
}

} // namespace twk
