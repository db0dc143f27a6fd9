#pragma once
// What the export writers share about the files they make: whether something already sits at a
// path. The files themselves are written through platform/AtomicWrite.h.

#include <filesystem>

namespace twk {

// True when there is an entry of any kind at `path`, a dangling link included: writing there
// would go through it. A path that cannot be examined counts as free. Looks at no content.
bool entryExistsAt(const std::filesystem::path& path);

} // namespace twk
