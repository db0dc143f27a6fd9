// The Texture panel's parts that need no GL: its status line, the saved
// files' names and contents, and the reduced images the previews are made of.

#include "Application/TexturePanel.h"

#include "Application/ConsoleLog.h"
#include "core/Grading.h"
#include "core/Png.h"
#include "core/Texture.h"

#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace twk::app {
namespace {

namespace fs = std::filesystem;

// Times are rounded to one decimal, so 1639.81 reads 1639.8 and 0.05 reads 0.1. A note follows
// after " - ", and an empty one adds no separator.
TEST(TextureStatus, NamesTheJobAndIsCutAt255Bytes) {
    twk::TextureResult r;
    r.ok = true;
    r.modeUsed = twk::ComputeMode::Cpu;
    r.milliseconds = 1639.81;
    EXPECT_EQ(detail::textureStatusText("concrete", 4096, r), "concrete 4096px on cpu in 1639.8 ms");
    r.modeUsed = twk::ComputeMode::Hybrid;
    r.milliseconds = 0.05;
    r.note = "auto: chose GPU dx12 (large job)";
    EXPECT_EQ(detail::textureStatusText("wood", 1024, r),
              "wood 1024px on hybrid in 0.1 ms - auto: chose GPU dx12 (large job)");

    // The text before the note is 34 bytes long, so 300 more would make 334; the result stops at
    // 255.
    r.note = std::string(300, 'n');
    EXPECT_EQ(detail::textureStatusText("wood", 1024, r).size(), 255u);
    // A character that does not fit whole is left out.
    const std::string head = "wood 1024px on hybrid in 0.1 ms - ";
    // 34 bytes of head and 220 of 'n' make 254, which leaves room for one byte. The last character
    // takes two in UTF-8, so it is dropped whole and the text ends at 254, not at 255 with half a
    // character.
    r.note = std::string(255 - head.size() - 1, 'n') + "\xc3\xa9";
    EXPECT_EQ(detail::textureStatusText("wood", 1024, r), head + std::string(255 - head.size() - 1, 'n'));
}

// Only the last part of the path decides: the dot in the folder "v1.2" does not count as an
// extension. An extension already there is kept whatever it is and in whatever case.
TEST(TextureSave, PngIsAppendedOnlyToANameWithoutExtension) {
    struct Case {
        const char* picked;
        const char* written;
    };
    for (const Case c : {Case{"/d/alb", "/d/alb.png"}, Case{"/d/nrm.tga", "/d/nrm.tga"}, Case{"/d/a.PNG", "/d/a.PNG"},
                         Case{"/d/v1.2/alb", "/d/v1.2/alb.png"}, Case{"alb", "alb.png"}})
        EXPECT_EQ(detail::withPngExtension(c.picked), c.written) << c.picked;
}

// Both images are rendered from the same parameters, so what tells the two saved files apart is
// the grading, which must reach the albedo alone.
TEST(TextureSave, TheAlbedoIsSavedGradedTheNormalMapAsItIsAndFailuresAreLogged) {
    twk::test::ScratchDir tmp{"twk_texture_save_"};
    AppState app;
    twk::TextureParams params;
    params.resolution = 32;
    ASSERT_TRUE(twk::renderTextureCpu(params, app.albedoImage));
    ASSERT_TRUE(twk::renderTextureCpu(params, app.normalImage));
    app.textureGrading.rampEnabled = true;
    app.textureGrading.ramp = twk::rampPreset("sunset");
    clearConsole();

    // The expected albedo is graded here on a copy, while the ramp is still enabled;
    // app.albedoImage itself must stay ungraded.
    twk::Image graded = app.albedoImage;
    twk::applyGrading(graded, app.textureGrading);
    EXPECT_NE(graded.pixels, app.albedoImage.pixels) << "the ramp changes the colours";

    // Each save runs on its task; its line comes when it is taken.
    saveAlbedoPng(app, (tmp / "alb").string());
    app.textureGrading.rampEnabled = false; // after the click: the save keeps the grading it was started with
    saveNormalPng(app, (tmp / "nrm.tga").string());
    // The folder "none" does not exist, so this save has to fail, and it must not create the
    // folder on the way.
    const std::string missing = (tmp / "none" / "x.png").string();
    saveNormalPng(app, missing);
    EXPECT_TRUE(textureSaveRunning(app));
    // Once this call returns, all three saves are finished, which the file comparisons below
    // depend on.
    EXPECT_TRUE(takeTextureSaves(app, true));
    EXPECT_FALSE(textureSaveRunning(app));
    EXPECT_EQ(twk::test::readBytes(tmp / "alb.png"), twk::encodePng(graded));
    // The picked name keeps its .tga extension, but the bytes in the file are still PNG.
    EXPECT_EQ(twk::test::readBytes(tmp / "nrm.tga"), twk::encodePng(app.normalImage));
    EXPECT_FALSE(fs::exists(tmp / "none"));
    const std::vector<std::string> expected = {"Saved " + (tmp / "alb.png").string(),
                                               "Saved " + (tmp / "nrm.tga").string(), "Could not write " + missing};
    EXPECT_EQ(consoleLines(), expected);
    EXPECT_FALSE(takeTextureSaves(app, true)) << "each is taken once";
}

// The image shrinks by a whole factor, the smallest that brings its longer side within maxSide,
// and each output pixel is the mean of one block. In "halved" the first block holds 0, 10, 2 and
// 12, mean 6. With 3 x 3 and a limit of 2 the blocks are 2 x 2, and those at the right and bottom
// edges average only the pixels they have.
TEST(TextureSave, PreviewImagesAreBlockMeansOfTheImage) {
    const auto image = [](int w, int h, std::vector<std::uint8_t> greys) {
        twk::Image i;
        i.width = w;
        i.height = h;
        for (const std::uint8_t g : greys) i.pixels.insert(i.pixels.end(), {g, g, g, 255});
        return i;
    };
    struct Case {
        const char* what;
        twk::Image in;
        int maxSide;
        twk::Image out;
    };
    const Case cases[] = {
        {"fits: unchanged", image(2, 2, {1, 2, 3, 4}), 2, image(2, 2, {1, 2, 3, 4})},
        {"halved", image(4, 2, {0, 10, 20, 30, 2, 12, 22, 32}), 2, image(2, 1, {6, 26})},
        {"cut blocks at the edges", image(3, 3, {0, 0, 90, 0, 0, 90, 30, 30, 60}), 2, image(2, 2, {0, 90, 30, 60})},
        {"a wide strip", image(6, 1, {0, 3, 6, 9, 12, 15}), 2, image(2, 1, {3, 12})},
    };
    for (const Case& c : cases) {
        const twk::Image got = detail::reducedImage(c.in, c.maxSide);
        EXPECT_EQ(got.width, c.out.width) << c.what;
        EXPECT_EQ(got.height, c.out.height) << c.what;
        EXPECT_EQ(got.pixels, c.out.pixels) << c.what;
    }
    // One byte short of the 64 that 4 x 4 RGBA needs. The width staying 4 shows that the reduction
    // was skipped.
    twk::Image odd = image(4, 4, std::vector<std::uint8_t>(16, 7));
    odd.pixels.pop_back();
    EXPECT_EQ(detail::reducedImage(odd, 2).width, 4) << "an image of the wrong size is left alone";
}

} // namespace
} // namespace twk::app
