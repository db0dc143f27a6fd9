/*
 * Examines the entry itself without following a link, and reports errors without throwing.
 */
#include "export/OutputFiles.h"

#include <system_error>

namespace twk {

bool entryExistsAt(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

} // namespace twk
