#pragma once

#include "core/Mesh.h"

#include <cstdint>
#include <string>
#include <vector>

namespace twk::platform {
class ReplacingFile;
} // namespace twk::platform

namespace twk {

// ---- Encoding ----

// The whole PNG file (RGBA8, no interlace, filter None, one IDAT chunk of
// uncompressed deflate blocks) for `image`. Empty when the width or height is
// not above 0, the pixel vector does not hold exactly width * height * 4 bytes,
// or the image is too large for one PNG chunk. Safe on any image value.
std::vector<std::uint8_t> encodePng(const Image& image);

// Length of the IDAT data (the zlib stream) that encodePng writes for a
// width x height image: 2 + |S| + 5 * ceil(|S| / 65535) + 4 with
// |S| = height * (1 + 4 * width). 0 when width or height is not above 0.
std::uint64_t pngIdatLength(std::int32_t width, std::int32_t height);

// ---- Files ----

// Writes the bytes of encodePng(image) into `file` as they are made, a stored block at a
// time, so that no copy of the file is held. False when the image cannot be encoded (nothing
// is written then) or a write failed (the file's commit reports it).
bool writePngTo(platform::ReplacingFile& file, const Image& image);

// Encodes `image` and writes it as the whole new content of `path` through a
// temporary file in its folder and a rename (no folders made). False, without
// touching the path, when encoding gives nothing; false when writing fails or
// the path may not be replaced: the old file then stays as it was and no
// temporary file is left. The path is used unchanged.
bool writePng(const std::string& path, const Image& image);

// ---- Chunk helpers ----

// Appends one chunk: the data length (big-endian), the four bytes of `type`,
// the data and the CRC-32 of type and data (big-endian). `type` must point to
// four bytes; `data` must be shorter than 2^31 bytes.
void appendPngChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data);

// Appends the four bytes of `value`, most significant first.
void appendBigEndian32(std::vector<std::uint8_t>& bytes, std::uint32_t value);

} // namespace twk
