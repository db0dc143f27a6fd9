/*
 * Runs the material nodes (colour, noise, blend, gradient, map, normal and PNG output) and
 * compares their pixels, error messages and written files with exact expectations. Most cases
 * build one node through NodeRun, set its parameters and inputs, run it and read the result from
 * ctx.outputs or ctx.error; two go through a whole graph instead. Small hand-made images make the
 * expected bytes easy to work out. The normal-map cases depend on the shared backend registry, so
 * they reset it around each test. The output cases work in scratch folders and also check the
 * folder listing, so a stray file counts as a failure.
 */
#include "graph/MaterialNodes.h"

#include "core/Png.h"
#include "core/Texture.h"
#include "core/compute/ComputeBackend.h"
#include "core/compute/ComputeBackendInternal.h"
#include "core/compute/Dx12Backend.h"
#include "graph/GraphText.h"
#include "tests/core/GpuTestSupport.h"
#include "tests/graph/GraphTestSupport.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace twk;
using twk::test::NodeRun;
using Pixel = std::array<int, 4>;

namespace {

// Builds an image from pixels listed row by row. The pixel count is not checked against w * h, so
// callers must keep the two in step. Channels are cut to a byte and should stay within 0..255.
Image imageOf(std::int32_t w, std::int32_t h, std::vector<Pixel> pixels) {
    Image img;
    img.width = w;
    img.height = h;
    for (const Pixel& p : pixels)
        for (int c : p) img.pixels.push_back(static_cast<std::uint8_t>(c));
    return img;
}

// Wraps an image as the value a link would deliver: the type, the set flag and the shared pointer
// all have to be filled in for an input to count as carrying an image.
graph::PortValue imageValue(Image img) {
    graph::PortValue v;
    v.type = graph::PortType::Image;
    v.set = true;
    v.image = std::make_shared<const Image>(std::move(img));
    return v;
}

// The reference points into the node's own outputs, so it is valid only while the NodeRun lives
// and keeps that output. Call it after a successful run: at() throws when there is no "image"
// entry.
const Image& outImage(const NodeRun& n) { return *n.ctx.outputs.at("image").image; }

// Reads four bytes at (y * width + x) * 4. In an image 4 wide, pixel (3, 3) starts at byte (12 +
// 3) * 4 = 60. There is no bounds check, so x and y must lie inside the image.
Pixel pixelAt(const Image& img, int x, int y) {
    const std::uint8_t* p = img.pixels.data() + (static_cast<std::size_t>(y) * img.width + x) * 4u;
    return {p[0], p[1], p[2], p[3]};
}

// Every pixel of the image, row by row.
std::vector<Pixel> pixelsOf(const Image& img) {
    std::vector<Pixel> out;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) out.push_back(pixelAt(img, x, y));
    return out;
}

// The image of a mat.noise node with these parameters, run on the CPU.
Image noiseImage(double preset, double resolution, double seed) {
    NodeRun n("mat.noise");
    n.param("preset", preset).param("resolution", resolution).param("seed", seed);
    EXPECT_TRUE(n.run()) << n.ctx.error;
    // Returns a copy, because the node and its outputs end with this function. A failed run is
    // recorded as a test failure and gives an empty image rather than an exception from at().
    return n.ctx.outputs.count("image") ? outImage(n) : Image{};
}

// The small concrete texture whose normal map the tests check.
Image concrete4() { return noiseImage(0, 4, 1); }

// A stand-in GPU whose normal-map hook paints one colour or fails.
bool paintNormal(const Image& source, float, Image& out, std::string&) {
    out.width = source.width;
    out.height = source.height;
    out.pixels.clear();
    for (std::size_t i = 0; i < source.pixels.size() / 4; ++i) out.pixels.insert(out.pixels.end(), {7, 77, 177, 255});
    return true;
}

// Reports failure without touching the output image, so a node that still succeeds must have got
// its map from somewhere else.
bool failNormal(const Image&, float, Image&, std::string& error) {
    error = "x";
    return false;
}

// Fails every request for texture rows, which leaves the normal-map hook as the one thing the fake
// backend can deliver.
bool noRows(const TextureParams&, Image&, std::int32_t, std::int32_t, std::string& error) {
    error = "x";
    return false;
}

// Registers a backend whose normal-map hook is the given one. A null hook is allowed and stands
// for a backend that exists but cannot make normal maps, which is a different case from having no
// backend registered.
void registerFake(NormalMapHook hook) {
    ComputeBackend b;
    b.name = "Fake GPU";
    b.vendor = "Test";
    b.id = "dx12";
    b.memoryBytes = 1024;
    b.textureRows = noRows;
    b.normalMap = hook;
    registerBackend(b);
}

// The backend registry outlives a single test. Resetting it on both sides keeps a fake from
// leaking into later tests and keeps earlier registrations out of these.
class MaterialNodeBackend : public ::testing::Test {
protected:
    void SetUp() override { twk::detail::resetBackendRegistry(); }
    void TearDown() override { twk::detail::resetBackendRegistry(); }
};

} // namespace

TEST(MaterialNode, ColorFillsASquareOfOneColour) {
    struct Case {
        double r, g, b, resolution;
        int size;
        Pixel pixel;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Channels are limited to 0..1, scaled by 255 and rounded: 0.5 gives 127.5 and so 128, 0.1
    // gives 25.5 and so 26, 0.15 gives 38.25 and so 38. NaN becomes 0 and infinity becomes 255. A
    // resolution of 3 is raised to 4, while 5 is kept, so sizes need not be powers of two.
    for (const Case& c : {Case{0.5, 0.1, 0.15, 3, 4, {128, 26, 38, 255}}, Case{1.2, -1, 1, 4, 4, {255, 0, 255, 255}},
                          Case{nan, 0.5, std::numeric_limits<double>::infinity(), 5, 5, {0, 128, 255, 255}}}) {
        SCOPED_TRACE(testing::Message() << c.r << " " << c.g << " " << c.b);
        NodeRun n("mat.color");
        n.param("r", c.r).param("g", c.g).param("b", c.b).param("resolution", c.resolution);
        ASSERT_TRUE(n.run());
        EXPECT_EQ(outImage(n).width, c.size);
        EXPECT_EQ(outImage(n).height, c.size);
        EXPECT_EQ(pixelsOf(outImage(n)), std::vector<Pixel>(static_cast<std::size_t>(c.size * c.size), c.pixel));
    }
    // The upper limit: 10000 comes down to 8192 a side, which is 268,435,456 bytes of pixels.
    // Reading the last pixel shows that the fill reaches the end, and its 128s show that each
    // channel defaults to 0.5.
    NodeRun big("mat.color");
    big.param("resolution", 10000);
    ASSERT_TRUE(big.run());
    EXPECT_EQ(outImage(big).width, 8192);
    EXPECT_EQ(outImage(big).height, 8192);
    EXPECT_EQ(outImage(big).pixels.size(), 8192u * 8192u * 4u);
    EXPECT_EQ(pixelAt(outImage(big), 8191, 8191), (Pixel{128, 128, 128, 255}));
}

TEST(MaterialNode, NoiseClampsPresetResolutionAndSeed) {
    const Image img = concrete4();
    ASSERT_EQ(img.width, 4);
    ASSERT_EQ(img.height, 4);
    // These fixed bytes pin the generator's actual output. The comparisons below set one run
    // against another and would still pass if all of them changed together.
    EXPECT_EQ(pixelAt(img, 0, 0), (Pixel{148, 148, 144, 255}));
    EXPECT_EQ(pixelAt(img, 1, 2), (Pixel{144, 144, 140, 255}));
    EXPECT_EQ(pixelAt(img, 3, 3), (Pixel{152, 152, 147, 255}));

    // Values out of range behave like the nearest valid one: resolution 2 acts as 4, preset 99 as
    // 6, preset -1 as 0 and seed -7 as 0. The last check shows that the seed matters at all;
    // without it, the seed comparison would also pass for a node that ignored its seed.
    EXPECT_EQ(noiseImage(0, 2, 1).pixels, img.pixels);
    EXPECT_EQ(noiseImage(99, 16, 3).pixels, noiseImage(6, 16, 3).pixels); // gravel, the last preset
    EXPECT_EQ(noiseImage(-1, 16, 3).pixels, noiseImage(0, 16, 3).pixels); // concrete, the first
    EXPECT_EQ(noiseImage(0, 16, -7).pixels, noiseImage(0, 16, 0).pixels);
    EXPECT_NE(noiseImage(0, 16, 0).pixels, noiseImage(0, 16, 1).pixels);

    // The node's image is the texture generator's albedo.
    TextureParams gravel;
    gravel.preset = "gravel";
    gravel.resolution = 16;
    gravel.seed = 3;
    Image expected;
    ASSERT_TRUE(renderTextureCpu(gravel, expected));
    EXPECT_EQ(noiseImage(6, 16, 3).pixels, expected.pixels);
}

TEST_F(MaterialNodeBackend, NormalMapUsesTheGpuHookOnlyWhenTheModeAllowsIt) {
    const Image height = concrete4();
    const Image cpuMap = normalMapFromHeight(height, 2.0f);
    struct Case {
        NormalMapHook hook; // null: no backend at all
        ComputeMode mode;
        bool painted;
    };
    // Gpu and Hybrid take the hook's picture and Cpu ignores it. Auto also stays on the CPU for
    // this 4x4 map, even with a working hook. With no backend, or with a hook that fails, Gpu mode
    // falls back to the CPU and the node still succeeds.
    for (const Case& c : {Case{nullptr, ComputeMode::Gpu, false}, Case{paintNormal, ComputeMode::Cpu, false},
                          Case{paintNormal, ComputeMode::Gpu, true}, Case{paintNormal, ComputeMode::Hybrid, true},
                          Case{paintNormal, ComputeMode::Auto, false}, Case{failNormal, ComputeMode::Gpu, false}}) {
        SCOPED_TRACE(testing::Message() << "mode " << computeModeName(c.mode) << (c.hook ? "" : ", no backend"));
        // Each case starts from an empty registry; otherwise the fake from the previous case would
        // still be there.
        twk::detail::resetBackendRegistry();
        if (c.hook) registerFake(c.hook);
        NodeRun n("mat.normal");
        n.options.computeMode = c.mode;
        n.input("height", imageValue(height));
        ASSERT_TRUE(n.run()) << n.ctx.error;
        const Image& out = outImage(n);
        EXPECT_EQ(out.width, 4);
        EXPECT_EQ(out.height, 4);
        if (c.painted)
            EXPECT_EQ(pixelsOf(out), std::vector<Pixel>(16, Pixel{7, 77, 177, 255}));
        else
            EXPECT_EQ(out.pixels, cpuMap.pixels);
    }
    // The loop only shows that the node agrees with normalMapFromHeight. These bytes pin what that
    // function computes.
    EXPECT_EQ(pixelAt(cpuMap, 0, 0), (Pixel{50, 112, 227, 255}));
    EXPECT_EQ(pixelAt(cpuMap, 3, 3), (Pixel{146, 173, 245, 255}));

    // A backend without a hook leaves the work to the CPU; the strength is not clamped.
    twk::detail::resetBackendRegistry();
    registerFake(nullptr);
    NodeRun strong("mat.normal");
    strong.options.computeMode = ComputeMode::Gpu;
    strong.input("height", imageValue(height)).param("strength", 40);
    ASSERT_TRUE(strong.run());
    // The node must match the function called with 40 directly, so a limit placed on the strength
    // inside the node would show up here.
    EXPECT_EQ(outImage(strong).pixels, normalMapFromHeight(height, 40.0f).pixels);
}

TEST_F(MaterialNodeBackend, NormalMapRunsOnTheDx12Backend) {
    // Everything up to the snapshot is setup that must succeed before there is a real hook to
    // compare with, hence the ASSERT checks: going on without a backend would dereference a null
    // pointer.
    test::useLavapipe();
    std::string error;
    ASSERT_TRUE(initDx12Backend(-1, error)) << error;
    ASSERT_TRUE(selectBackend("dx12"));
    const auto backend = currentBackendSnapshot();
    ASSERT_TRUE(backend && backend->normalMap);

    // Here the device's rounding differs from the CPU's in a few bytes, which shows which ran.
    const Image height = noiseImage(0, 64, 5);
    Image fromHook;
    ASSERT_TRUE(backend->normalMap(height, 2.0f, fromHook, error)) << error;
    const Image cpuMap = normalMapFromHeight(height, 2.0f);
    // The two maps have to differ, or the loop below could not tell which path produced the node's
    // image. The node gets no strength there, so matching maps made with 2.0f also fixes its
    // default at 2.
    ASSERT_NE(fromHook.pixels, cpuMap.pixels);
    for (ComputeMode mode : {ComputeMode::Gpu, ComputeMode::Cpu}) {
        NodeRun n("mat.normal");
        n.options.computeMode = mode;
        n.input("height", imageValue(height));
        ASSERT_TRUE(n.run());
        EXPECT_EQ(outImage(n).pixels, mode == ComputeMode::Gpu ? fromHook.pixels : cpuMap.pixels)
            << computeModeName(mode);
    }
    // Finds the largest difference in any single channel. The device may round differently from
    // the CPU, but by no more than 2 steps out of 255.
    int worst = 0;
    for (std::size_t i = 0; i < cpuMap.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(fromHook.pixels[i]) - int(cpuMap.pixels[i])));
    EXPECT_LE(worst, 2);
}

TEST(MaterialNode, BlendMixesOnTheGridOfTheFirstImage) {
    // The inputs have alpha 0 while the expected colours have 255, so these checks also show that
    // the result is opaque whatever the alpha of A and B.
    const Pixel red{255, 0, 0, 0}, green{0, 255, 0, 0}, blue{0, 0, 255, 0}, white{255, 255, 255, 0};
    const Pixel R{255, 0, 0, 255}, G{0, 255, 0, 255}, B{0, 0, 255, 255}, W{255, 255, 255, 255}, K{0, 0, 0, 255};
    const Image b = imageOf(2, 2, {red, green, blue, white});
    // The return type is plain auto, so the image is copied out before the local node is
    // destroyed.
    auto blend = [&](const Image& a, double factor) {
        NodeRun n("mat.blend");
        n.input("a", imageValue(a)).input("b", imageValue(b)).param("factor", factor);
        EXPECT_TRUE(n.run());
        return outImage(n);
    };
    const Image black = imageOf(4, 4, std::vector<Pixel>(16, Pixel{0, 0, 0, 0}));
    // B is 2x2 and the grid is 4x4, so each pixel of B covers a 2x2 block. Pixel (2, 1) reads
    // column 2 * 2 / 4 = 1 and row 1 * 2 / 4 = 0, which is green.
    const std::vector<Pixel> stretched{R, R, G, G, R, R, G, G, B, B, W, W, B, B, W, W};
    for (double factor : {1.0, 3.0}) {
        const Image out = blend(black, factor);
        EXPECT_EQ(out.width, 4);
        EXPECT_EQ(out.height, 4);
        EXPECT_EQ(pixelsOf(out), stretched) << factor;
    }
    // The factor is held to 0..1: 3 above acts as 1, while -2 and NaN act as 0 and leave A's
    // black. Halfway, 255 becomes 127.5 and rounds to 128.
    EXPECT_EQ(pixelsOf(blend(black, -2)), std::vector<Pixel>(16, K));
    EXPECT_EQ(pixelsOf(blend(black, std::numeric_limits<double>::quiet_NaN())), std::vector<Pixel>(16, K));
    EXPECT_EQ(pixelAt(blend(black, 0.5), 0, 0), (Pixel{128, 0, 0, 255}));
    EXPECT_EQ(pixelAt(blend(black, 0.5), 3, 3), (Pixel{128, 128, 128, 255}));

    // Rows and columns scale apart; a larger B is sampled at its nearest lower pixel.
    EXPECT_EQ(pixelsOf(blend(imageOf(3, 1, std::vector<Pixel>(3, Pixel{0, 0, 0, 0})), 1)),
              (std::vector<Pixel>{R, R, G}));
    NodeRun shrink("mat.blend");
    std::vector<Pixel> many;
    // Each pixel's red value is its own index, so the result tells which pixels were read. Going
    // from 4x4 to 2x2, pixel (1, 1) reads column 1 * 4 / 2 = 2 and row 2, which is index 2 * 4 + 2
    // = 10.
    for (int i = 0; i < 16; ++i) many.push_back({i, 0, 0, 0});
    shrink.input("a", imageValue(imageOf(2, 2, std::vector<Pixel>(4, Pixel{0, 0, 0, 0}))))
        .input("b", imageValue(imageOf(4, 4, many)))
        .param("factor", 1);
    ASSERT_TRUE(shrink.run());
    EXPECT_EQ(pixelsOf(outImage(shrink)),
              (std::vector<Pixel>{{0, 0, 0, 255}, {2, 0, 0, 255}, {8, 0, 0, 255}, {10, 0, 0, 255}}));
}

TEST(MaterialNode, GradientAndHeightMapsFollowLuminance) {
    const Image img = imageOf(4, 1, {{0, 0, 0, 0}, {255, 255, 255, 0}, {100, 150, 200, 0}, {255, 0, 0, 0}});

    NodeRun gradient("mat.gradient");
    gradient.input("image", imageValue(img));
    ASSERT_TRUE(gradient.run());
    // The ends of the ramp are the results for black and white. Pure red has a luminance of 0.299,
    // so its red channel is 0.1 + 0.8 * 0.299 = 0.3392, or 86 after scaling; its alpha of 0 plays
    // no part.
    EXPECT_EQ(pixelsOf(outImage(gradient)),
              (std::vector<Pixel>{{26, 26, 38, 255}, {230, 204, 128, 255}, {138, 124, 88, 255}, {86, 79, 65, 255}}));

    struct Case {
        double min, max, invert;
        std::vector<int> greys;
    };
    // Luminance 0..1 is spread from min to max. Inverting turns 141 into 255 - 141 = 114. A min
    // above max is not swapped but gives a falling range: black becomes 0.8 * 255 = 204 and white
    // 0.2 * 255 = 51.
    for (const Case& c : {Case{0, 1, 0, {0, 255, 141, 76}}, Case{0, 1, 1, {255, 0, 114, 179}},
                          Case{0.8, 0.2, 0, {204, 51, 120, 158}}}) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " invert " << c.invert);
        NodeRun map("mat.map");
        map.input("image", imageValue(img)).param("min", c.min).param("max", c.max).param("invert", c.invert);
        ASSERT_TRUE(map.run());
        std::vector<Pixel> expected;
        for (int g : c.greys) expected.push_back({g, g, g, 255});
        EXPECT_EQ(pixelsOf(outImage(map)), expected);
    }
}

TEST(MaterialNode, RequiredImageThatCarriesNoImageFails) {
    twk::test::ScratchDir dir;
    const auto file = dir / "bad.twkgraph";
    // Links a number output to the gradient's image input. Reading the file accepts this, so the
    // mismatch has to be caught when node 2 runs; node 1 still ends Ok.
    twk::test::writeFile(file, std::string("TWKGRAPH 1\nnode 1 number.const 0 0\nparam 1 value 0 \n"
                                           "node 2 mat.gradient 200 0\nlink 1 0 2 0\n"));
    graph::Graph g;
    std::string error;
    ASSERT_TRUE(graph::readGraphFile(file, g, error)) << error;
    const graph::ExecResult r = graph::executeGraph(g, {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.results.at(1).status, graph::NodeStatus::Ok);
    EXPECT_EQ(r.results.at(2).status, graph::NodeStatus::Failed);
    EXPECT_EQ(r.results.at(2).message, "input 'image' carries no image");

    // Marked as set but without an image, so a node that looked at the set flag alone would go on
    // to dereference a null pointer.
    graph::PortValue number;
    number.set = true;
    const Image good = imageOf(1, 1, {{1, 2, 3, 4}});
    Image torn = good;
    torn.width = 2; // fewer pixels than its size claims
    struct Case {
        const char* type;
        const char* port;
        graph::PortValue value;
        const char* other; // another required image input, given a good image
    };
    // Both kinds of bad value, no image and too few pixels, must give the same message, and that
    // message must name the faulty port. For mat.blend the other input is valid, so the error
    // cannot come from that one.
    for (const Case& c :
         {Case{"mat.blend", "a", number, "b"}, Case{"mat.blend", "b", number, "a"},
          Case{"mat.blend", "b", imageValue(torn), "a"}, Case{"mat.gradient", "image", number, nullptr},
          Case{"mat.map", "image", imageValue(torn), nullptr}, Case{"mat.normal", "height", number, nullptr},
          Case{"mat.output", "image", number, nullptr}}) {
        NodeRun n(c.type);
        n.input(c.port, c.value).param("folder", 0, dir.str());
        if (c.other) n.input(c.other, imageValue(good));
        EXPECT_FALSE(n.run()) << c.type;
        EXPECT_EQ(n.ctx.error, std::string("input '") + c.port + "' carries no image") << c.type;
    }
    // The folder was passed to the mat.output case too, and still holds just the graph file
    // written at the start.
    EXPECT_EQ(twk::test::listFolder(dir.path()), (std::vector<std::string>{"bad.twkgraph"}));
}

TEST(MaterialNode, OutputWritesOnePngInItsFolder) {
    twk::test::ScratchDir dir;
    NodeRun color("mat.color");
    color.param("resolution", 4).param("r", 0.5).param("g", 0.1).param("b", 0.15);
    ASSERT_TRUE(color.run());
    const Image first = outImage(color);

    // The folder does not exist yet, so the first run also shows that the node creates it.
    const std::string folder = (dir / "new").string();
    NodeRun n("mat.output");
    n.input("image", imageValue(first)).param("folder", 0, folder).param("name", 0, "tex");
    ASSERT_TRUE(n.run()) << n.ctx.error;
    const auto file = dir / "new" / "tex.png";
    EXPECT_EQ(n.ctx.outputs.at("path").text, file.string());
    EXPECT_EQ(n.ctx.outputs.at("path").type, graph::PortType::Text);
    EXPECT_EQ(twk::test::readBytes(file), encodePng(first));

    // Running the same node again finds its own file in the way. Only after overwrite is switched
    // on does the new picture replace it, and the single entry in the listing shows that nothing
    // else was left behind.
    EXPECT_FALSE(n.run());
    EXPECT_EQ(n.ctx.error, "output exists (enable 'overwrite')");
    const Image second = imageOf(4, 4, std::vector<Pixel>(16, Pixel{1, 2, 3, 255}));
    n.input("image", imageValue(second)).param("overwrite", 1);
    ASSERT_TRUE(n.run()) << n.ctx.error;
    EXPECT_EQ(twk::test::readBytes(file), encodePng(second));
    EXPECT_EQ(twk::test::listFolder(dir / "new"), (std::vector<std::string>{"tex.png"}));

    // Refusals write nothing anywhere: the folder below stays absent, and "../x" would have
    // landed beside "new".
    struct Refusal {
        std::string folder, name;
        const char* message;
    };
    const std::string other = (dir / "other").string();
    // A folder is refused when it is empty or contains "..", even where the path would resolve to
    // a harmless place; joining with / does not normalise, so the ".." survives. A name is refused
    // when it is empty or holds a slash, a backslash or a colon.
    for (const Refusal& r :
         {Refusal{other, "", "name is empty"}, Refusal{(dir / "a/../b").string(), "tex", "unsafe output folder"},
          Refusal{"a/../b", "tex", "unsafe output folder"}, Refusal{"", "tex", "unsafe output folder"},
          Refusal{other, "../x", "invalid name"}, Refusal{other, "a/b", "invalid name"},
          Refusal{other, "c:d", "invalid name"}, Refusal{other, "..\\x", "invalid name"}}) {
        NodeRun bad("mat.output");
        bad.input("image", imageValue(first)).param("folder", 0, r.folder).param("name", 0, r.name);
        EXPECT_FALSE(bad.run()) << r.folder << " " << r.name;
        EXPECT_EQ(bad.ctx.error, r.message) << r.folder << " " << r.name;
    }
    EXPECT_EQ(twk::test::listFolder(dir.path()), (std::vector<std::string>{"new"}));
    EXPECT_EQ(twk::test::listFolder(dir / "new"), (std::vector<std::string>{"tex.png"}));

    // A folder that cannot be made shows as the write's failure, naming the whole file path.
    twk::test::writeFile(dir / "plain", std::string("x"));
    NodeRun blocked("mat.output");
    blocked.input("image", imageValue(first))
        .param("folder", 0, (dir / "plain" / "sub").string())
        .param("name", 0, "tex");
    EXPECT_FALSE(blocked.run());
    EXPECT_EQ(blocked.ctx.error, "cannot write " + (dir / "plain" / "sub" / "tex.png").string());
}

TEST(MaterialNode, OutputWithoutOverwriteNeverReplacesAnEntryPutThereBeforeIt) {
    twk::test::ScratchDir dir;
    const Image mine = imageOf(2, 2, std::vector<Pixel>(4, Pixel{9, 9, 9, 255}));
    const Image theirs = imageOf(2, 2, std::vector<Pixel>(4, Pixel{200, 1, 1, 255}));

    // A dangling link is an entry all the same: asking whether the file exists says no,
    // the write must still keep it.
    const auto link = dir / "tex.png";
    // An existence check follows the link to its missing target and answers no. The listing
    // further down also shows that nothing was written through the link, since "missing.png" does
    // not appear.
    std::filesystem::create_symlink(dir / "missing.png", link);
    NodeRun n("mat.output");
    n.input("image", imageValue(mine)).param("folder", 0, dir.str()).param("name", 0, "tex");
    EXPECT_FALSE(n.run());
    EXPECT_EQ(n.ctx.error, "output exists (enable 'overwrite')");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(twk::test::listFolder(dir.path()), (std::vector<std::string>{"tex.png"}));

    // Two runs writing the same new name at once: exactly one puts its file in place and
    // the other refuses, never replacing what the first wrote.
    for (int round = 0; round < 40; ++round) {
        const std::string name = "race" + std::to_string(round);
        NodeRun a("mat.output"), b("mat.output");
        a.input("image", imageValue(mine)).param("folder", 0, dir.str()).param("name", 0, name);
        b.input("image", imageValue(theirs)).param("folder", 0, dir.str()).param("name", 0, name);
        std::atomic<int> ready{0};
        bool okA = false, okB = false;
        // Both threads count themselves in and spin until the other has arrived, so the two runs
        // start as close together as possible. Each writes its own flag, and the flags are read
        // only after both joins.
        const auto go = [&](NodeRun& r, bool& ok) {
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            ok = r.run();
        };
        std::thread ta(go, std::ref(a), std::ref(okA));
        std::thread tb(go, std::ref(b), std::ref(okB));
        ta.join();
        tb.join();
        // Different flags mean exactly one success. The file must then hold the winner's complete
        // picture, which rules out a mixture of the two as well as a late replacement.
        ASSERT_NE(okA, okB) << round << ": " << a.ctx.error << " / " << b.ctx.error;
        EXPECT_EQ((okA ? b : a).ctx.error, "output exists (enable 'overwrite')");
        EXPECT_EQ(twk::test::readBytes(dir / (name + ".png")), encodePng(okA ? mine : theirs)) << round;
    }
    // One dangling link from the first half plus one file from each of the 40 rounds.
    EXPECT_EQ(twk::test::listFolder(dir.path()).size(), 41u) << "no temporary file is left";
}

TEST(MaterialNode, OutputRefusesEveryNameThatIsNoPlainFileName) {
    twk::test::ScratchDir dir;
    const Image image = imageOf(4, 4, std::vector<Pixel>(16, Pixel{1, 2, 3, 255}));
    for (const std::string& name : twk::test::unplainNames()) {
        NodeRun n("mat.output");
        // With overwrite on, an entry already in the folder cannot be the reason for a refusal, so
        // the error has to come from the name check.
        n.input("image", imageValue(image)).param("folder", 0, dir.str()).param("name", 0, name).param("overwrite", 1);
        EXPECT_FALSE(n.run()) << name;
        EXPECT_EQ(n.ctx.error, "invalid name") << name;
    }
    // The longest name that still fits with ".png".
    NodeRun longest("mat.output");
    // 251 characters plus the 4 of ".png" make 255, the usual limit for one file name. The listing
    // afterwards also shows that none of the refused names left a file.
    longest.input("image", imageValue(image)).param("folder", 0, dir.str()).param("name", 0, std::string(251, 'x'));
    EXPECT_TRUE(longest.run()) << longest.ctx.error;
    EXPECT_EQ(twk::test::listFolder(dir.path()), (std::vector<std::string>{std::string(251, 'x') + ".png"}));
}

TEST(MaterialNode, ConcreteExampleWritesAlbedoAndNormalMap) {
    twk::test::ScratchDir dir;
    // Nodes are numbered from 1 in list order, and each link gives source node, output, target
    // node, input. The noise feeds two branches: 1 to 2 to 5 writes the coloured albedo, and 1 to
    // 3 to 4 to 6 writes the normal map.
    graph::Graph g =
        twk::test::makeGraph({"mat.noise", "mat.gradient", "mat.map", "mat.normal", "mat.output", "mat.output"},
                             {{1, 0, 2, 0}, {1, 0, 3, 0}, {3, 0, 4, 0}, {2, 0, 5, 0}, {4, 0, 6, 0}});
    twk::test::setParam(g, 1, "resolution", 1024);
    twk::test::setParam(g, 5, "name", 0, "concrete_albedo");
    twk::test::setParam(g, 6, "name", 0, "concrete_normal");
    for (std::int32_t id : {5, 6}) twk::test::setParam(g, id, "folder", 0, dir.str());
    EXPECT_TRUE(graph::validateGraph(g).empty());

    graph::RunOptions run;
    // Fixing the mode to Cpu keeps the result independent of whatever GPU the machine has.
    run.computeMode = ComputeMode::Cpu;
    const graph::ExecResult r = graph::executeGraph(g, run);
    ASSERT_TRUE(r.ok);
    for (std::int32_t id = 1; id <= 6; ++id) EXPECT_EQ(r.results.at(id).status, graph::NodeStatus::Ok) << id;
    EXPECT_EQ(twk::test::listFolder(dir.path()),
              (std::vector<std::string>{"concrete_albedo.png", "concrete_normal.png"}));

    const Image& albedo = *r.results.at(2).outputs.at("image").image;
    const Image& normal = *r.results.at(4).outputs.at("image").image;
    for (const Image* img : {&albedo, &normal}) {
        EXPECT_EQ(img->width, 1024);
        EXPECT_EQ(img->height, 1024);
    }
    // The files are compared with the images held by nodes 2 and 4, so a swap of the two branches
    // would be noticed.
    EXPECT_EQ(twk::test::readBytes(dir / "concrete_albedo.png"), encodePng(albedo));
    EXPECT_EQ(twk::test::readBytes(dir / "concrete_normal.png"), encodePng(normal));
    EXPECT_EQ(r.results.at(6).outputs.at("path").text, (dir / "concrete_normal.png").string());
}
