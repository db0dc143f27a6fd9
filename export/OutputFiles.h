#pragma once
// What the export writers share about the files they make: whether something already sits at a
// path, and writing one whole file.

#include <filesystem>
#include <string_view>

namespace twk {

// True when there is an entry of any kind at `path`, a dangling link included: writing there
// would go through it. A path that cannot be examined counts as free. Looks at no content.
bool entryExistsAt(const std::filesystem::path& path);

// Creates or truncates the file at `path` and writes `bytes` to it. False when it cannot be
// opened or the write or the close fails; the file may then hold part of the bytes. Makes no
// folder.
bool writeWholeFile(const std::filesystem::path& path, std::string_view bytes);

} // namespace twk
