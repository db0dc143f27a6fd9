#pragma once
// The asset browser's grid without its window: which files pass the kind filter
// and the name search, how many columns and rows the clipped grid has, and the
// size texts under each picture. Pure functions, safe on any input.

#include "io/FileKinds.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace twkui {

// ---- Filter and search ----

// The kind filter's choices: 0 all types, 1 3D models (categories 0 and 1),
// 2 images (category 2), 3 other (category 3). Any other filter passes nothing.
bool passesKindFilter(std::int32_t kindFilter, twk::FileCategory category);

// True when `search` is empty or occurs in `name`, both lower-cased byte by byte
// (A-Z only). The extension is part of the name, so ".OBJ" finds "cube.obj".
bool passesSearch(std::string_view search, std::string_view name);

// ---- Texts ----

// "%llu B" below 1024 bytes, "%.0f KB" below 1 MiB, else "%.1f MB": 1,048,575
// bytes read "1024 KB". Empty for a size that could not be had (all bits set).
std::string sizeText(std::uint64_t bytes);

// The line under a cell's name: the kind's description, two spaces and the size
// ("COLLADA (no preview)  1023 B"); the description alone without a size.
std::string captionText(const twk::FileEntry& entry);

// ---- Layout ----

struct GridLayout {
    int columns = 1;        // at least 1
    int rows = 0;           // enough for every visible item
    float pitch = 0.0f;     // cell size + horizontal spacing
    float rowHeight = 0.0f; // cell size + two text lines + twice the horizontal spacing
};

// The grid of `visible` cells of `cellSize` pixels in `availWidth`, with the
// style's horizontal item spacing and the text line height with spacing.
// Width 600, cell 140, spacing 8 and line height 17 give 4 columns of rows 190 tall.
GridLayout gridLayout(float availWidth, float cellSize, float spacingX, float lineHeightWithSpacing,
                      std::size_t visible);

} // namespace twkui
