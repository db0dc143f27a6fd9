/*
 * Reads a stored JSON object, giving an empty one for whatever cannot be used, and moves an
 * unusable file aside before a save. The `unparsed` flag links the two steps: it separates content
 * worth keeping from a file that is absent or blank.
 */
#include "io/StoredJson.h"

#include "platform/FileRead.h"

#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace twk {

JsonValue readStoredJsonObject(const std::filesystem::path& path, bool* unparsed) {
    if (unparsed) *unparsed = false;
    if (path.empty()) return JsonValue::object();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return JsonValue::object();
    if (static_cast<std::uint64_t>(st.st_size) > kStoredJsonLimit) {
        if (unparsed) *unparsed = true;
        return JsonValue::object();
    }
    std::string text, error;
    // A failed read leaves `unparsed` false, so keepUnparsedStoredFile does not move a file whose
    // content was never judged.
    if (!platform::readRegularFile(path, kStoredJsonLimit, text, error)) return JsonValue::object();
    JsonValue doc;
    if (!parseJson(text, doc, error) || doc.kind != JsonKind::Object) {
        // A file of nothing but white space holds no key that could be lost.
        if (unparsed) *unparsed = text.find_first_not_of(" \t\r\n") != std::string::npos;
        return JsonValue::object();
    }
    return doc;
}

bool keepUnparsedStoredFile(const std::filesystem::path& path) {
    bool unparsed = false;
    readStoredJsonObject(path, &unparsed);
    if (!unparsed) return false;
    std::filesystem::path aside = path;
    aside += ".broken";
    // The new name lies in the same folder, and the warning follows the rename, so it names a copy
    // that exists.
    if (std::rename(path.c_str(), aside.c_str()) != 0) return false;
    const std::string name = path.filename().string();
    std::cerr << "warning: " << name << " could not be read; kept as " << name << ".broken\n" << std::flush;
    return true;
}

} // namespace twk
