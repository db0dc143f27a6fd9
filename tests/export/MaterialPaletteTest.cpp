/*
 * Checks the material table's row order, the exact values of two entries and the fallback that a
 * lookup gives for unknown names.
 */
#include "export/MaterialPalette.h"

#include "core/Building.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(MaterialPalette, RowsInSearchOrderAndTheDefault) {
    std::vector<std::string> names;
    for (const twk::PaletteMaterial& m : twk::paletteMaterials()) names.push_back(m.name);
    // The part materials are the palette without "collision".
    std::vector<std::string> parts = twk::partMaterialNames();
    // Puts "collision" at index 7, the eighth row. The comparison covers order as well as content,
    // so a material added to one list must be added at the same place in the other.
    parts.insert(parts.begin() + 7, "collision");
    EXPECT_EQ(names, parts);

    const twk::PaletteMaterial& wall = twk::findPaletteMaterial("wall");
    EXPECT_EQ(wall.name, "wall");
    // The f suffix matters: a double 0.78 would not equal the stored float.
    EXPECT_EQ(wall.baseColor[0], 0.78f);
    EXPECT_EQ(wall.baseColor[1], 0.7f);
    EXPECT_EQ(wall.baseColor[2], 0.55f);
    EXPECT_EQ(wall.baseColor[3], 1.0f);
    EXPECT_EQ(wall.roughness, 0.85f);
    EXPECT_EQ(wall.texturePreset, "dirt");

    const twk::PaletteMaterial& glass = twk::findPaletteMaterial("glass");
    EXPECT_TRUE(glass.blend);
    EXPECT_EQ(glass.baseColor[3], 0.4f);
    EXPECT_EQ(glass.texturePreset, "");

    // Case and trailing spaces count, so "Glass" and "wall " are unknown names and get the default
    // instead of an error.
    for (const char* other : {"Glass", "default", "", "wall "}) {
        const twk::PaletteMaterial& m = twk::findPaletteMaterial(other);
        EXPECT_EQ(m.name, "default") << other;
        EXPECT_EQ(m.baseColor[0], 0.7f);
        EXPECT_EQ(m.baseColor[3], 1.0f);
        EXPECT_EQ(m.metallic, 0.0f);
        EXPECT_EQ(m.roughness, 0.9f);
        EXPECT_FALSE(m.blend);
    }
}

} // namespace
