#pragma once
// The files in which the programs keep their own JSON documents (settings.json, and
// the stored data that other modules keep beside it). Such a file reads as an empty
// object when it cannot be used, so a typo must not let the next save drop every key
// the user had: before a save replaces a file that did not parse, the old bytes are
// kept aside.

#include "core/Json.h"

#include <cstdint>
#include <filesystem>

namespace twk {

// Largest stored document that is read (16 MiB).
inline constexpr std::uint64_t kStoredJsonLimit = 16u << 20;

// The object held by the file at `path`; an empty object when the file is missing,
// cannot be read, is larger than kStoredJsonLimit, is not JSON or is not an object.
// `unparsed` (optional) is set to whether the file is there with content that cannot
// be used (too large, not JSON, not an object); a file that cannot be opened at all,
// or that holds nothing but white space, does not count. Safe on untrusted files.
JsonValue readStoredJsonObject(const std::filesystem::path& path, bool* unparsed = nullptr);

// Called before a save over `path`: when the file there did not parse (as above), it
// is renamed to <path>.broken, replacing an older one, and standard error gets
// "warning: <name> could not be read; kept as <name>.broken". True when the file was
// moved. A later save finds the new file and moves nothing, so the warning is given
// once for each broken file.
bool keepUnparsedStoredFile(const std::filesystem::path& path);

} // namespace twk
