#pragma once
// Reading named inputs: only regular files, never more than a stated number of bytes.
// A FIFO would block the open for ever and /dev/zero would be read until memory runs
// out, so every reader of a file that a user or another file names opens it here.

#include "platform/UniqueFd.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace twk::platform {

// ---- Opening ----------------------------------------------------------------

// Opens `path` for reading (links followed) without waiting on a FIFO (O_NONBLOCK,
// cleared again once the descriptor is known to be a regular file) and checks what
// was opened through fstat. On success `size` holds the file's size. Returns an empty
// descriptor with `error` set to "<path>: not a regular file", "<path>: file is larger
// than <maxBytes> bytes" or "<path>: cannot open: <reason>". Safe on untrusted paths.
UniqueFd openRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::uint64_t& size,
                         std::string& error);

// ---- Whole files ------------------------------------------------------------

// Reads the whole regular file at `path` into `bytes` (replacing what it held), with
// openRegularFile's checks and texts, plus "<path>: read failed: <reason>" and
// "<path>: not enough memory to read the file". Nothing beyond maxBytes is ever
// allocated or read; a file that grows while it is read is cut at its opened size.
// On failure `bytes` is empty.
bool readRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::string& bytes,
                     std::string& error);

} // namespace twk::platform
