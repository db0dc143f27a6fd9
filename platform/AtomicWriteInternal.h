#pragma once
// Test seam of the replacing writer: the put-in-place that never replaces, with the
// fallback for file systems without RENAME_NOREPLACE reachable on its own.

namespace twk::platform::detail {

// Puts the entry `from` at `to` only when no entry named `to` exists. With `useRename`
// it is renameat2 with RENAME_NOREPLACE, and where the file system lacks that flag (or
// without `useRename`) a hard link at `to` (which fails on an existing name) followed by
// the removal of `from`. Where hard links are not supported either, the test and the
// rename are two steps. Returns 0, or the errno (EEXIST when `to` was there).
int renameWithoutReplacing(const char* from, const char* to, bool useRename = true);

} // namespace twk::platform::detail
