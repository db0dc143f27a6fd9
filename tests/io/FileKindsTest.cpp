/*
 * Pins the table of known file extensions and the lookups that work from a file name. The expected
 * rows are plain literals with the categories as integers, so a moved row or a renumbered
 * enumerator fails here. The path cases then fix how a name is cut down to a lower-case extension,
 * and the last test checks that a row is found only by a whole extension.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/FileKinds.h"

namespace twk {
namespace {

TEST(FileKinds, TableRowsInOrder) {
    struct Row {
        const char* extension;
        int category;
        const char* description;
    } rows[] = {
        {"obj", 0, "Wavefront OBJ"},
        {"gltf", 0, "glTF 2.0"},
        {"glb", 0, "glTF 2.0 binary"},
        {"stl", 0, "STL"},
        {"ply", 0, "PLY"},
        {"fbx", 1, "Autodesk FBX"},
        {"blend", 1, "Blender scene"},
        {"png", 2, "PNG image"},
        {"jpg", 2, "JPEG image"},
        {"jpeg", 2, "JPEG image"},
        {"bmp", 2, "Bitmap image"},
        {"gif", 2, "GIF image"},
        {"tif", 2, "TIFF image"},
        {"tiff", 2, "TIFF image"},
        {"ico", 2, "Icon"},
        {"dae", 3, "COLLADA (no preview)"},
        {"usd", 3, "USD (no preview)"},
        {"usda", 3, "USD (no preview)"},
        {"usdc", 3, "USD (no preview)"},
        {"usdz", 3, "USDZ (no preview)"},
        {"3ds", 3, "3D Studio (no preview)"},
        {"abc", 3, "Alembic (no preview)"},
        {"3mf", 3, "3MF (no preview)"},
        {"i3d", 3, "GIANTS i3d (no preview)"},
        {"tga", 3, "Targa image (no preview)"},
        {"dds", 3, "DDS texture (no preview)"},
        {"psd", 3, "Photoshop (no preview)"},
        {"svg", 3, "SVG (no preview)"},
        {"webp", 3, "WebP image (no preview)"},
        {"exr", 3, "OpenEXR (no preview)"},
        {"hdr", 3, "HDR image (no preview)"},
    };
    const std::vector<FileKind>& table = fileKinds();
    // A size mismatch has to stop the test here, since the loop runs to the table's size and would
    // index past the end of rows.
    ASSERT_EQ(table.size(), std::size(rows));
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].extension, rows[i].extension) << i;
        EXPECT_EQ(static_cast<int>(table[i].category), rows[i].category) << i;
        EXPECT_EQ(table[i].description, rows[i].description) << i;
    }
    // Compares addresses, not contents: two calls must give the same table object.
    EXPECT_EQ(&fileKinds(), &table);
}

TEST(FileKinds, LowerExtensionFollowsWindowsNames) {
    // The last dot counts unless it starts the name, so ".obj" gives nothing but "..a" gives "a".
    // A later colon ends the name: "a.b:c.d" gives "b". Case folding covers ASCII only, which
    // leaves the Ä in "x.ÄB" as it is.
    struct Case {
        const char* path;
        const char* extension;
    } cases[] = {
        {"Model.OBJ", "obj"},
        {".obj", ""},
        {"scan.tar.gz", "gz"},
        {"model.obj:meta", "obj"},
        {"a.", ""},
        {"x", ""},
        {"dir.d\\file", ""},
        {"C:\\Work\\Barn.FBX", "fbx"},
        {"dir.d/file", ""},
        {".", ""},
        {"..", ""},
        {"a/..", ""},
        {"a/", ""},
        {"C:Barn.Blend", "blend"},
        {"\\\\srv.x", ""},
        {"\\\\srv\\s\\t.Png", "png"},
        {"x.ÄB", "Äb"},
        {"a.b:c.d", "b"},
        {"..a", "a"},
        {"dir\\.hidden", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lowerExtension(c.path), c.extension) << c.path;
    }
}

TEST(FileKinds, FindFileKindMatchesWholeLowerExtension) {
    const FileKind* fbx = findFileKind("X.FBX");
    ASSERT_NE(fbx, nullptr);
    EXPECT_EQ(fbx->extension, "fbx");
    EXPECT_EQ(fbx->category, FileCategory::blenderModel);
    EXPECT_EQ(findFileKind("photo.JPEG")->description, "JPEG image");
    EXPECT_EQ(findFileKind("scan.tar.gz"), nullptr);
    EXPECT_EQ(findFileKind("noext"), nullptr);
    // "ob" and "objx" lie on either side of the known "obj", so a prefix match in either direction
    // would fail.
    EXPECT_EQ(findFileKind("a.ob"), nullptr);
    EXPECT_EQ(findFileKind("a.objx"), nullptr);
}

} // namespace
} // namespace twk
