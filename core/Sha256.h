#pragma once

#include <string>
#include <string_view>

namespace twk {

// ---- Digests ----

// The SHA-256 digest of `bytes` (any bytes, zero bytes and the empty string
// included) as exactly 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

// The digest of the whole content of the file at `path`, read as raw bytes,
// in the form of sha256Hex. The empty string (never a digest) when the path is
// not a regular file (links are followed; a FIFO is refused without waiting
// on it), cannot be opened, or any read fails
// or ends before the file's size: a partial content is never digested.
std::string sha256FileHex(const std::string& path);

namespace detail {
// sha256Hex through the portable compression only, whatever the processor
// offers; lets tests compare it with the hardware path.
std::string sha256HexPortable(std::string_view bytes);
} // namespace detail

} // namespace twk
