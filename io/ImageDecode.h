#pragma once
// Image previews for the asset browser: any picture file as a small square.

#include "core/Mesh.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace twk {

// ---- Decoding --------------------------------------------------------------

// Turns the first frame of a PNG, JPEG, BMP, GIF, TIFF or ICO file into an
// opaque E x E preview, E = edge clamped to 16..1024: the picture fitted and
// centred, transparency shown over an 8-pixel checkerboard, the rest the panel
// colour (26, 31, 39). Files above 256 MiB and pictures above 30,000 pixels a
// side or 400,000,000 in all are refused before any pixel is decoded, and so
// is a file shorter than the pixel data its header promises ("truncated",
// openImageFrame says how each format is weighed). A picture of twice the fitted size or
// more is decoded at the reduced scale its format offers (ImageFrameReader::reduceTo: a
// JPEG at 1/2 to 1/8, a TIFF's rows of each band), so a preview of a huge picture never
// holds it whole. What the file's size allows bounds the rest: "too many scans" (a JPEG
// past kJpegMaxScans) and "too large to decode for its file size" (jpegMemoryBudget,
// tiffDecodeBudget), before that work is done. On failure returns false with a plain-English reason in error and
// leaves image alone; sourceWidth/Height are set from the moment the size passed the limits. `cancel` (may be null)
// turning true ends the decode before its next row with "cancelled". `beforePixels` (may be empty) is asked with the
// picture's size once it passed the limits, before any pixel is decoded: false ends the decode there with "not
// begun". Safe on untrusted files and on several threads at once.
bool decodeImageFile(const std::filesystem::path& path, std::int32_t edge, Image& image, std::uint32_t& sourceWidth,
                     std::uint32_t& sourceHeight, std::string& error, const std::atomic<bool>* cancel = nullptr,
                     const std::function<bool(std::uint32_t, std::uint32_t)>& beforePixels = {});

} // namespace twk
