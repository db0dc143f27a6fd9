#pragma once
// Replacing a file so that readers see either the old or the complete new content.

#include <filesystem>
#include <string_view>

namespace twk::platform {

enum class AtomicWriteStatus {
    ok,
    cannotOpen,    // the temporary file could not be created or truncated
    writeFailed,   // writing, flushing to disk or closing the temporary file failed
    cannotReplace, // the temporary file could not be renamed over the target
};

// Writes bytes to temp (created or truncated), flushes them to disk (fsync), closes it and renames it
// over target. temp must sit in target's folder so the rename never crosses a file system. On every
// failure after temp was opened, temp is deleted and target is left as it was. Creates no folders.
AtomicWriteStatus writeFileReplacing(const std::filesystem::path& target, const std::filesystem::path& temp,
                                     std::string_view bytes);

} // namespace twk::platform
