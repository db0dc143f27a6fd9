// Image textures and material swatches on Mesa under Xvfb, read back with
// glGetTexImage.

#include "Application/ImageTextures.h"

#include "tests/Application/gl/GlContext.h"

#include "core/Texture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace twk::app {
namespace {

using twk::test::readTexture;
using Rgb = std::array<int, 3>;

// ImTextureID is a pointer type here that carries a GL name, so the way back goes through an
// integer of pointer size before it is narrowed.
unsigned nameOf(ImTextureID id) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(id)); }

// The comparison is exact, so preset, resolution and seed must equal what the swatch renders with;
// changing any of them there means changing it here.
TEST(Swatch, APresetMaterialShowsItsCpuRendering) {
    const ImTextureID id = materialSwatch("concrete");
    ASSERT_NE(id, nullptr);
    twk::TextureParams params;
    params.preset = "concrete";
    params.resolution = 48;
    params.seed = 1;
    twk::Image expected;
    ASSERT_TRUE(twk::renderTextureCpu(params, expected));
    const twk::test::TexturePixels t = readTexture(nameOf(id));
    ASSERT_EQ(t.width, 48);
    ASSERT_EQ(t.height, 48);
    EXPECT_TRUE(t.bytes == expected.pixels) << "byte for byte, top row first";
}

// Light squares of glass come to (0.60, 0.80, 1.00) * 255 = (153, 204, 255). For dark ones the red
// channel is 0.45 * 0.55 + 0.15 = 0.3975, or 101. The tolerance of 1 absorbs rounding.
TEST(Swatch, TranslucentMaterialsAreCheckedAndOthersFlat) {
    // glass: (0.45, 0.65, 0.85, 0.4), no preset: light squares +0.15, dark ones x0.55 +0.15.
    const twk::test::TexturePixels glass = readTexture(nameOf(materialSwatch("glass")));
    ASSERT_EQ(glass.width, 48);
    EXPECT_TRUE(twk::test::near(glass.at(0, 0), Rgb{153, 204, 255}, 1));
    EXPECT_TRUE(twk::test::near(glass.at(8, 0), Rgb{101, 129, 157}, 1));
    // Squares are 8 pixels wide. One step across and one down gives the first shade again, while
    // (7, 15) lies one step down only and is dark. The alpha stays 255 although the material's own
    // is 0.4.
    EXPECT_EQ(glass.at(8, 8), glass.at(0, 0));
    EXPECT_EQ(glass.at(7, 15), glass.at(8, 0));
    EXPECT_EQ(glass.bytes[3], 255);

    // An unknown name: the default row (0.7 grey), flat.
    const twk::test::TexturePixels unknown = readTexture(nameOf(materialSwatch("no such material")));
    // Steps of 5 and 7 do not keep pace with 8-pixel squares, so a checker would show up among the
    // samples.
    for (int y = 0; y < 48; y += 7)
        for (int x = 0; x < 48; x += 5) EXPECT_EQ(unknown.at(x, y), (Rgb{178, 178, 178})) << x << "," << y;
}

TEST(Swatch, TheSameNameGivesTheSameTexture) {
    const ImTextureID first = materialSwatch("wood");
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(materialSwatch("wood"), first);
    EXPECT_NE(materialSwatch("metal"), first);
}

// The second call deletes the texture of the first, so an id from an earlier call must not be used
// after a new one is made. The test would also fail if the old name were freed first and GL gave
// it out again for the new texture.
TEST(ImageTexture, TheNodeEditorMakerKeepsOnlyItsLastTexture) {
    twk::Image image;
    image.width = 2;
    image.height = 1;
    image.pixels = {255, 0, 0, 255, 0, 0, 255, 255};
    const std::uint64_t first = makeNodeEditorTexture(image);
    const std::uint64_t second = makeNodeEditorTexture(image);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_FALSE(glIsTexture(static_cast<GLuint>(first)));
    EXPECT_TRUE(glIsTexture(static_cast<GLuint>(second)));
    const twk::test::TexturePixels t = readTexture(static_cast<unsigned>(second));
    EXPECT_EQ(t.bytes, image.pixels);
}

TEST(ImageTexture, ImagesGlCannotTakeGiveNoTexture) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    struct Case {
        const char* what;
        int width, height;
        std::size_t bytes;
    };
    // A 4 x 4 image needs exactly 64 bytes, so 63 and 65 miss by one on either side. The zero
    // width and the oversized row come with the byte count their dimensions ask for, so only the
    // dimension itself can get them refused.
    const Case cases[] = {
        {"short pixels", 4, 4, 63},
        {"long pixels", 4, 4, 65},
        {"no width", 0, 4, 0},
        {"negative height", 4, -1, 16},
        {"wider than GL allows", maxSize + 1, 1, static_cast<std::size_t>(maxSize + 1) * 4u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        twk::Image image;
        image.width = c.width;
        image.height = c.height;
        image.pixels.assign(c.bytes, 7);
        EXPECT_EQ(createImageTexture(image), nullptr);
        EXPECT_EQ(makeNodeEditorTexture(image), 0u);
    }
    // GL keeps an error flag until it is read, so one check after the loop covers every case in
    // it.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "no GL call was made for them";
    twk::Image ok;
    ok.width = ok.height = 3; // rows of 12 bytes: unpack alignment 1
    ok.pixels.assign(36, 9);
    const ImageTexture texture = createImageTexture(ok);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(readTexture(texture->name).bytes, ok.pixels);
    EXPECT_EQ(textureId(texture), reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture->name)));
}

} // namespace
} // namespace twk::app
