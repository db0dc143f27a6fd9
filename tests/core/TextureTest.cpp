/*
 * Pins down the CPU texture code: presets, parameter checks, lattice noise, rendered pixels and
 * normal maps. Small helpers build an image by rendering a preset or filling one colour, and
 * single pixels are read back as four ints. Rendered images also feed the normal map tests, so a
 * change in the noise shows up there too. Expected pixels and digests are exact, and the refusal
 * tests check that a bad request leaves the caller's buffer as it was.
 */
#include "core/Sha256.h"
#include "core/Texture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Rgba = std::array<int, 4>;

// Rows are stored top to bottom with four bytes a pixel: in a 64-wide image, (10, 20) starts at
// byte (20 * 64 + 10) * 4 = 5160. There is no bounds check, so the image must hold the pixel.
// Channels widen to int so that a failed comparison prints numbers, not characters.
Rgba pixelAt(const twk::Image& img, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) + x) * 4u;
    return {img.pixels[i], img.pixels[i + 1], img.pixels[i + 2], img.pixels[i + 3]};
}

// The check is not fatal: after a failed render the test goes on with whatever the image then
// holds, so a caller that indexes pixels should assert the size first.
twk::Image render(const std::string& preset, int resolution, std::uint32_t seed) {
    twk::TextureParams p;
    p.preset = preset;
    p.resolution = resolution;
    p.seed = seed;
    twk::Image img;
    EXPECT_TRUE(twk::renderTextureCpu(p, img));
    return img;
}

twk::Image solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    twk::Image img;
    img.width = w;
    img.height = h;
    // A width or height of zero gives no bytes; 2 by 3 gives 24.
    for (int i = 0; i < w * h; ++i) img.pixels.insert(img.pixels.end(), {r, g, b, a});
    return img;
}

} // namespace

TEST(Palette, PresetsInOrderAndCaseSensitive) {
    // Vector equality compares element by element, so the order of the names is part of what is
    // tested.
    EXPECT_EQ(twk::texturePresetNames(),
              (std::vector<std::string>{"concrete", "asphalt", "wood", "rust", "metal", "dirt", "gravel"}));
    twk::noise::Palette pal;
    ASSERT_TRUE(twk::paletteForPreset("wood", pal));
    // The f suffix matters: the double 0.35 is not equal to the float nearest to it.
    EXPECT_EQ(pal.lo[0], 0.35f);
    EXPECT_EQ(pal.hi[2], 0.20f);
    EXPECT_EQ(pal.base, 4);
    EXPECT_EQ(pal.octaves, 4);
    EXPECT_EQ(pal.wood, 1);
    // The same palette is filled again, so this lookup must overwrite what "wood" left behind,
    // including setting the wood flag back to 0.
    ASSERT_TRUE(twk::paletteForPreset("gravel", pal));
    EXPECT_EQ(pal.base, 32);
    EXPECT_EQ(pal.octaves, 3);
    EXPECT_EQ(pal.wood, 0);
    EXPECT_FALSE(twk::paletteForPreset("Concrete", pal));
    EXPECT_FALSE(twk::paletteForPreset("", pal));
}

TEST(Texture, ParamsDefaultsAndValidity) {
    const twk::TextureParams def;
    EXPECT_EQ(def.preset, "concrete");
    EXPECT_EQ(def.resolution, 1024);
    EXPECT_EQ(def.seed, 1u);

    struct Case {
        const char* preset;
        int resolution;
        bool valid;
    };
    // Both ends of the range are tried from each side: 4 and 16384 pass, 3 and 16385 fail.
    // "Concrete" fails by name alone, and -4 by resolution alone.
    const Case cases[] = {{"concrete", 3, false},     {"concrete", 4, true},   {"concrete", 16384, true},
                          {"concrete", 16385, false}, {"Concrete", 64, false}, {"gravel", -4, false}};
    for (const Case& c : cases) {
        twk::TextureParams p;
        p.preset = c.preset;
        p.resolution = c.resolution;
        twk::noise::Palette pal;
        EXPECT_EQ(p.isValid(pal), c.valid) << c.preset << " " << c.resolution;
    }
}

TEST(Noise, LatticeValues) {
    EXPECT_EQ(twk::noise::latticeValue(0, 0, 0), 0.0f);
    EXPECT_EQ(twk::noise::latticeHash(0, 0, 1), 2110994010u);
    // The value uses the low 24 bits of the hash: 2110994010 - 125 * 2^24 = 13842010. Dividing by
    // 2^24 - 1 gives about 0.825, and the largest value is exactly 1. Integers of 24 bits fit a
    // float without rounding.
    EXPECT_EQ(twk::noise::latticeHash(0, 0, 1) & 0xFFFFFFu, 13842010u);
    EXPECT_EQ(twk::noise::latticeValue(0, 0, 1), 13842010.0f / 16777215.0f);
    EXPECT_NEAR(twk::noise::latticeValue(0, 0, 1), 0.8250481f, 1e-7);
    // Negative lattice coordinates hash like their 32-bit two's-complement.
    EXPECT_EQ(twk::noise::latticeHash(-1, 0, 0), twk::noise::latticeHash(static_cast<std::int32_t>(0xFFFFFFFFu), 0, 0));
}

TEST(Noise, FbmAtOriginAndTiling) {
    EXPECT_NEAR(twk::fbmValueNoise(0.0f, 0.0f, 8, 5, 1), 0.660430849f, 1e-6);
    // The value at u = 1 equals u = 0: every octave's lattice wraps at its period.
    for (float v : {0.0f, 0.3f, 0.71f}) {
        // Equality is exact, not approximate, because any difference at the border would be a seam
        // between repeated tiles. This line wraps the first coordinate and the next one wraps the
        // second.
        EXPECT_EQ(twk::fbmValueNoise(1.0f, v, 8, 5, 3), twk::fbmValueNoise(0.0f, v, 8, 5, 3));
        EXPECT_EQ(twk::fbmValueNoise(v, 1.0f, 4, 3, 9), twk::fbmValueNoise(v, 0.0f, 4, 3, 9));
    }
    // Octave seeds wrap at 2^32 instead of overflowing.
    const float n = twk::fbmValueNoise(0.37f, 0.61f, 8, 3, 0xFFFFFFFFu);
    EXPECT_GE(n, 0.0f);
    EXPECT_LE(n, 1.0f);
}

TEST(Texture, ExactPixels) {
    struct Case {
        const char* preset;
        int resolution;
        std::uint32_t seed;
        int x, y;
        Rgba rgba;
    };
    // The cases include the smallest resolution allowed, 4, and the last pixel of several images,
    // such as (63, 63) at 64, where an error in the row or column count would show.
    const Case cases[] = {
        {"concrete", 4, 1, 0, 0, {148, 148, 144, 255}}, {"concrete", 4, 1, 1, 2, {144, 144, 140, 255}},
        {"concrete", 4, 1, 3, 3, {152, 152, 147, 255}}, {"asphalt", 8, 7, 3, 5, {50, 50, 53, 255}},
        {"metal", 16, 1, 15, 15, {182, 187, 195, 255}}, {"wood", 64, 1, 10, 20, {128, 83, 41, 255}},
        {"wood", 64, 1, 63, 63, {102, 63, 31, 255}},
    };
    for (const Case& c : cases) {
        const twk::Image img = render(c.preset, c.resolution, c.seed);
        ASSERT_EQ(img.width, c.resolution);
        ASSERT_EQ(img.height, c.resolution);
        // Fatal on purpose: the pixel read below does not check its index.
        ASSERT_EQ(img.pixels.size(), static_cast<std::size_t>(c.resolution * c.resolution * 4));
        EXPECT_EQ(pixelAt(img, c.x, c.y), c.rgba) << c.preset << " (" << c.x << "," << c.y << ")";
    }
}

TEST(Texture, EveryPresetRendersOpaqueAndDiffersBySeed) {
    for (const std::string& name : twk::texturePresetNames()) {
        const twk::Image a = render(name, 32, 1);
        const twk::Image b = render(name, 32, 2);
        // Alpha is the fourth byte of each pixel, so the walk starts at 3 and steps by 4.
        for (std::size_t i = 3; i < a.pixels.size(); i += 4) ASSERT_EQ(a.pixels[i], 255) << name;
        EXPECT_NE(a.pixels, b.pixels) << name;
    }
}

TEST(Texture, RowRangesCompose) {
    for (const char* preset : {"concrete", "wood"}) {
        twk::TextureParams p;
        p.preset = preset;
        p.resolution = 37;
        p.seed = 5;
        const twk::Image whole = render(preset, 37, 5);
        twk::Image split;
        split.width = split.height = 37;
        // The row function writes into a buffer the caller has already sized, here 37 * 37 * 4 =
        // 5476 bytes. Starting from zeros, a skipped row would keep alpha 0 and differ from the
        // whole render.
        split.pixels.assign(37 * 37 * 4, 0);
        // The end row is excluded: the two calls cover rows 0 to 10 and 11 to 36. Equal bytes mean
        // that a row does not depend on which call drew it, so the work can be split at any row
        // tried here.
        twk::textureRowsCpu(p, split, 0, 11);
        twk::textureRowsCpu(p, split, 11, 37);
        EXPECT_EQ(split.pixels, whole.pixels) << preset;
    }
}

TEST(Texture, RowsWritesOnlyItsRowsAndRefusesBadRequests) {
    twk::TextureParams p;
    p.resolution = 8;
    twk::Image img;
    img.width = img.height = 8;
    // The filler 7 is no alpha the renderer writes, so alpha 255 marks exactly the pixels that
    // were touched, here rows 2 and 3.
    img.pixels.assign(8 * 8 * 4, 7);
    twk::textureRowsCpu(p, img, 2, 4);
    for (int y = 0; y < 8; ++y) {
        const bool inside = y >= 2 && y < 4;
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(pixelAt(img, x, y)[3] == 255, inside) << x << "," << y;
        }
    }

    // Nothing is written for ranges or images that do not fit the request.
    struct Case {
        int w, h;
        std::size_t bytes;
        int y0, y1;
        const char* preset;
    };
    // In order: a negative start, an end past the last row, an empty range, a reversed range, too
    // few bytes, the right 256 bytes in the wrong shape, a consistent image of another resolution,
    // and an unknown preset. Each breaks one rule, so each check is needed.
    const Case bad[] = {
        {8, 8, 256, -1, 3, "concrete"},   {8, 8, 256, 4, 9, "concrete"}, {8, 8, 256, 5, 5, "concrete"},
        {8, 8, 256, 6, 2, "concrete"},    {8, 8, 100, 0, 8, "concrete"}, {4, 16, 256, 0, 4, "concrete"},
        {16, 16, 1024, 0, 8, "concrete"}, {8, 8, 256, 0, 8, "stone"},
    };
    for (const Case& c : bad) {
        twk::TextureParams q;
        q.preset = c.preset;
        q.resolution = 8;
        twk::Image im;
        im.width = c.w;
        im.height = c.h;
        im.pixels.assign(c.bytes, 7);
        const std::vector<std::uint8_t> before = im.pixels;
        twk::textureRowsCpu(q, im, c.y0, c.y1);
        EXPECT_EQ(im.pixels, before) << c.w << "x" << c.h << " " << c.bytes << " rows " << c.y0 << ".." << c.y1;
    }
}

TEST(Texture, InvalidRenderLeavesImage) {
    twk::Image img = solid(2, 3, 1, 2, 3, 4);
    const twk::Image before = img;
    twk::TextureParams p;
    // One below the minimum, with a valid preset; the second call has a valid resolution and a bad
    // name, so both reasons for refusal are covered.
    p.resolution = 3;
    EXPECT_FALSE(twk::renderTextureCpu(p, img));
    p.resolution = 8;
    p.preset = "Concrete";
    EXPECT_FALSE(twk::renderTextureCpu(p, img));
    EXPECT_EQ(img.width, before.width);
    EXPECT_EQ(img.height, before.height);
    EXPECT_EQ(img.pixels, before.pixels);
}

TEST(NormalMap, FlatInputsPointStraightUp) {
    // Input alpha differs between the images and must not matter. In a 1 by 1 image each neighbour
    // wraps to the pixel itself, so there is no slope. No tilt is stored as 128, half of 255
    // rounded up, and straight up as 255 in blue.
    for (const twk::Image& in : {solid(5, 3, 90, 10, 200, 0), solid(1, 1, 255, 0, 0, 17), solid(1, 1, 0, 0, 0, 0)}) {
        const twk::Image out = twk::normalMapFromHeight(in, 2.0f);
        ASSERT_EQ(out.width, in.width);
        ASSERT_EQ(out.height, in.height);
        ASSERT_EQ(out.pixels.size(), in.pixels.size());
        for (int y = 0; y < in.height; ++y) {
            for (int x = 0; x < in.width; ++x) EXPECT_EQ(pixelAt(out, x, y), (Rgba{128, 128, 255, 255}));
        }
    }
}

TEST(NormalMap, ExactPixelsOfTextures) {
    const twk::Image concrete = twk::normalMapFromHeight(render("concrete", 4, 1), 2.0f);
    EXPECT_EQ(pixelAt(concrete, 0, 0), (Rgba{50, 112, 227, 255}));
    EXPECT_EQ(pixelAt(concrete, 3, 3), (Rgba{146, 173, 245, 255}));
    const twk::Image wood = twk::normalMapFromHeight(render("wood", 64, 1), 2.0f);
    EXPECT_EQ(pixelAt(wood, 10, 20), (Rgba{35, 175, 201, 255}));
}

TEST(NormalMap, AlphaAlwaysOpaqueAndEdgesWrap) {
    // A single bright column on the left edge must tilt the normals of the
    // rightmost column too (neighbours wrap).
    twk::Image in = solid(4, 4, 0, 0, 0, 9);
    for (int y = 0; y < 4; ++y) {
        // Start of row y in a 4-wide image: row 1 begins at byte 16. Only the colour bytes are
        // raised, so the input alpha stays 9.
        std::uint8_t* p = in.pixels.data() + static_cast<std::size_t>(y * 4) * 4u;
        p[0] = p[1] = p[2] = 255;
    }
    const twk::Image out = twk::normalMapFromHeight(in, 1.0f);
    for (std::size_t i = 3; i < out.pixels.size(); i += 4) EXPECT_EQ(out.pixels[i], 255);
    EXPECT_LT(pixelAt(out, 3, 1)[0], 128); // its right neighbour is the wrapped bright column
    // Column 1 has the bright column on its left, so it tilts the opposite way from column 3.
    // Column 2 lies between two dark columns and stays flat.
    EXPECT_GT(pixelAt(out, 1, 1)[0], 128);
    EXPECT_EQ(pixelAt(out, 2, 1), (Rgba{128, 128, 255, 255}));
}

TEST(NormalMap, MalformedInputGivesFilledOutputWithoutReading) {
    struct Case {
        int w, h;
        std::size_t bytes;
    };
    // A 4 by 4 image needs 64 bytes, so 60 is one pixel short and 68 one too many. The others have
    // a zero or negative side, or no bytes at all.
    const Case cases[] = {{4, 4, 60}, {4, 4, 68}, {0, 4, 16}, {4, -1, 16}, {0, 0, 0}, {3, 3, 0}};
    for (const Case& c : cases) {
        twk::Image in;
        in.width = c.w;
        in.height = c.h;
        in.pixels.assign(c.bytes, 0);
        const twk::Image out = twk::normalMapFromHeight(in, 2.0f);
        EXPECT_EQ(out.width, c.w);
        EXPECT_EQ(out.height, c.h);
        // The output keeps the given sides and byte count, even when they disagree. The input is
        // all zeros, so bytes of 255 cannot be a copy of it.
        EXPECT_EQ(out.pixels, std::vector<std::uint8_t>(c.bytes, 255)) << c.w << "x" << c.h << " " << c.bytes;
    }
}

namespace {

// The length is passed along with the pointer because pixel data may contain zero bytes, which
// would otherwise end the text early. The view borrows the vector only for the call.
std::string digest(const std::vector<std::uint8_t>& bytes) {
    return twk::sha256Hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace

TEST(Texture, DefaultConcreteAndNormalMapDigests) {
    const twk::Image albedo = render("concrete", 1024, 1);
    const twk::Image normal = twk::normalMapFromHeight(albedo, 2.0f);
    // Covers all 1024 * 1024 * 4 = 4194304 bytes, so one changed byte fails it without saying
    // where; the exact pixel tests help to narrow that down.
    EXPECT_EQ(digest(albedo.pixels), "cb856053e246345a1ff2d430cfa6386dadcdfd7eff17b592caf36002e3172f53");
    EXPECT_EQ(digest(normal.pixels), "4bb5046c632c82c5e88205c50fd59e99b1282c30c491d8018055d56d9aeeeb97");
}
