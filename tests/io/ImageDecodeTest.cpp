/*
 * Exercises decodeImageFile, and below it the platform frame reader, by writing pictures to a
 * scratch directory or taking fixtures from the test data directory, decoding them to a square
 * preview and checking pixels, reported source size and exact error text. Most tests go through
 * decode(), which gathers the results in a Decoded, and then sample the canvas with pixel(). The
 * expected canvas has the picture fitted and centred, kPanel in the bands beside it, and a grey
 * checkerboard under transparent pixels. Cancellation and reduced decoding are tested one level
 * lower, with sinks that record which rows a reader delivers. Cost is checked by CPU time and peak
 * memory, and silence by capturing what the process prints.
 */
#include "io/ImageDecode.h"

#include "ImageFixtures.h"
#include "platform/ImageDecoder.h"
#include "tests/support/HugePictures.h"
#include "tests/support/Processes.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>
#include <thread>

namespace twk {
namespace {

using test::Picture;
using test::Rgba;
namespace fs = std::filesystem;

constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kClear{0, 0, 0, 0};
// The colour of the canvas outside the fitted picture. Transparent pixels inside the picture show
// the checkerboard instead, so the two colours tell the tests where the picture's edge lies.
constexpr Rgba kPanel{26, 31, 39, 255};

// Results of one decode, kept even when it fails, because the failure tests still look at the
// source size and the untouched image. The defaults are what a test sees for outputs that the
// decoder did not set.
struct Decoded {
    bool ok = false;
    std::string error;
    Image image;
    std::uint32_t sourceWidth = 0;
    std::uint32_t sourceHeight = 0;
};

Decoded decode(const fs::path& path, std::int32_t edge) {
    Decoded d;
    d.ok = decodeImageFile(path, edge, d.image, d.sourceWidth, d.sourceHeight, d.error);
    return d;
}

// Pixels are row-major with four bytes each and no padding between rows, so in a 160 wide image
// (3, 2) starts at byte (2 * 160 + 3) * 4 = 1292. There is no bounds check: assert that the decode
// succeeded before sampling, and keep x and y inside the canvas.
Rgba pixel(const Image& img, int x, int y) {
    const std::uint8_t* p = &img.pixels[(std::size_t(y) * std::size_t(img.width) + std::size_t(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
}

Rgba grey(std::uint8_t v) { return {v, v, v, 255}; }

// The colour channels may differ by up to the tolerance, but alpha must match exactly: lossy
// compression may shift a colour, yet the preview has to stay opaque.
bool near(Rgba a, Rgba b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
           a.a == b.a;
}

std::string show(Rgba c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
           std::to_string(c.a) + ")";
}

// Captures what the process prints while alive; the captures end even when an
// assertion leaves the test early.
class Quiet {
public:
    // GoogleTest allows one capture of each stream at a time, so two Quiet objects must not be
    // alive together. The capture also takes in GoogleTest's own failure messages, so an
    // expectation that fails meanwhile makes a later check for empty output fail as well, showing
    // that text.
    Quiet() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    ~Quiet() { printed(); }
    std::string printed() {
        // Fetching a captured stream also ends its capture, and it can be done once per capture.
        // The flag lets a test call printed() and the destructor call it again without a second
        // fetch; later calls return the stored text.
        if (done_) return text_;
        done_ = true;
        text_ = testing::internal::GetCapturedStdout();
        text_ += testing::internal::GetCapturedStderr();
        return text_;
    }

private:
    bool done_ = false;
    std::string text_;
};

// The build must define TWK_TEST_DATA_DIR. An empty name gives the images directory itself, which
// is how the tests that walk through all fixtures use it.
fs::path dataFile(const std::string& name) { return fs::path(TWK_TEST_DATA_DIR) / "images" / name; }

// ---- Fitting and compositing ----------------------------------------------------

TEST(DecodeImage, FitsWidePictureBetweenPanelBands) {
    test::ScratchDir dir;
    test::writePng(dir / "wide.png", Picture::filled(4000, 1000, kRed));
    const Decoded d = decode(dir / "wide.png", 160);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.sourceWidth, 4000u);
    EXPECT_EQ(d.sourceHeight, 1000u);
    ASSERT_EQ(d.image.width, 160);
    ASSERT_EQ(d.image.height, 160);
    // The scale is 160 / 4000, so the picture becomes 160 x 40 and starts at row (160 - 40) / 2 =
    // 60. Checking each pixel shows that neither the resampling nor the centring leaks a blended
    // row at 60 or 99.
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 160; ++x)
            ASSERT_EQ(pixel(d.image, x, y), (y >= 60 && y < 100) ? kRed : kPanel) << x << "," << y;
}

TEST(DecodeImage, EnlargesTinyPictureToFillCanvas) {
    test::ScratchDir dir;
    test::writePng(dir / "dot.png", Picture::filled(1, 1, {10, 200, 30, 255}));
    const Decoded d = decode(dir / "dot.png", 160);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.sourceWidth, 1u);
    // The single source pixel covers the whole canvas, so interpolation has nothing to mix with: a
    // band, a darker border or a rounding error in the averaging would show up as a different
    // colour.
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 160; ++x) ASSERT_EQ(pixel(d.image, x, y), (Rgba{10, 200, 30, 255}));
}

TEST(DecodeImage, ClampsEdgeTo16Through1024) {
    test::ScratchDir dir;
    test::writePng(dir / "p.png", Picture::filled(3, 2, kBlue));
    // Pairs of requested and resulting edge. Both limits appear as themselves and from beyond, and
    // the negative request shows that the clamp happens on the signed value, before it is used as
    // a size.
    const std::pair<int, int> cases[] = {{10, 16}, {-5, 16}, {16, 16}, {1024, 1024}, {5000, 1024}};
    for (auto [edge, expected] : cases) {
        const Decoded d = decode(dir / "p.png", edge);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.image.width, expected) << edge;
        EXPECT_EQ(d.image.height, expected) << edge;
        EXPECT_EQ(d.image.pixels.size(), std::size_t(expected) * expected * 4);
    }
}

TEST(DecodeImage, AveragesTheExactAreaUnderEachPixel) {
    test::ScratchDir dir;
    // Alternate black and white columns halve to a mean of 127.5, rounded up.
    Picture stripes = Picture::filled(32, 2, {0, 0, 0, 255});
    // Whitening the odd columns puts one black and one white column under each of the 16 output
    // columns, so each output pixel has the same exact mean.
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 1; x < 32; x += 2) stripes.at(x, y) = {255, 255, 255, 255};
    test::writePng(dir / "stripes.png", stripes);
    Decoded d = decode(dir / "stripes.png", 16);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(pixel(d.image, 5, 7), grey(128)); // 16 x 1 picture at row 7

    // Three pixels stretched over 16 columns: column 5 covers 1/16 of the first
    // pixel and 2/16 of the second, so it takes two thirds of the white.
    Picture three = Picture::filled(3, 1, {0, 0, 0, 255});
    three.at(1, 0) = {255, 255, 255, 255};
    test::writePng(dir / "three.png", three);
    d = decode(dir / "three.png", 16);
    ASSERT_TRUE(d.ok) << d.error;
    // 3 x 1 scaled by 16 / 3 is 5.33 rows high, rounded to 5, which leaves 11 spare rows and puts
    // the picture's first row at 5. Each output column spans 3 / 16 of a source pixel: column 4
    // ends at 0.9375 and is still black, column 5 runs from 0.9375 to 1.125 and gets 255 * 2 / 3 =
    // 170, and column 6 starts at 1.125 and is fully white.
    const int row = (16 - 5) / 2; // 16 x 5 picture
    EXPECT_EQ(pixel(d.image, 4, row), grey(0));
    EXPECT_EQ(pixel(d.image, 5, row), grey(170));
    EXPECT_EQ(pixel(d.image, 6, row), grey(255));
}

TEST(DecodeImage, CompositesOverCanvasCheckerboard) {
    test::ScratchDir dir;
    test::writePng(dir / "half.png", Picture::filled(32, 32, {255, 0, 0, 128}));
    Decoded d = decode(dir / "half.png", 32);
    ASSERT_TRUE(d.ok) << d.error;
    // The result is rounded down. Over the dark cell of 36, red is (255 * 128 + 36 * 127) / 255 =
    // 145.9, giving 145, and green is 36 * 127 / 255 = 17.9, giving 17. Over the light cell of 46
    // the same sums give 150 and 22.
    EXPECT_EQ(pixel(d.image, 0, 0), (Rgba{145, 17, 17, 255}));
    EXPECT_EQ(pixel(d.image, 8, 0), (Rgba{150, 22, 22, 255}));
    EXPECT_EQ(pixel(d.image, 8, 8), (Rgba{145, 17, 17, 255}));

    // Clear and offset by 16 rows: the cells follow the canvas, not the picture.
    test::writePng(dir / "clear.png", Picture::filled(64, 32, kClear));
    d = decode(dir / "clear.png", 64);
    ASSERT_TRUE(d.ok) << d.error;
    // A 64 x 32 picture fills rows 16 to 47, so rows 15 and 48 are the nearest panel rows. A cell
    // is 8 pixels wide and is dark when x / 8 + y / 8 is even: (0, 16) gives 0 + 2, dark; (8, 16)
    // gives 1 + 2, light; (63, 47) gives 7 + 5, dark.
    EXPECT_EQ(pixel(d.image, 0, 15), kPanel);
    EXPECT_EQ(pixel(d.image, 0, 16), grey(36));
    EXPECT_EQ(pixel(d.image, 8, 16), grey(46));
    EXPECT_EQ(pixel(d.image, 0, 24), grey(46));
    EXPECT_EQ(pixel(d.image, 63, 47), grey(36));
    EXPECT_EQ(pixel(d.image, 0, 48), kPanel);
}

// ---- Limits --------------------------------------------------------------------

// CPU time of this thread: what a decode cost, however busy the machine is.
double threadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST(DecodeImage, ChecksSizeLimitsBeforeDecoding) {
    test::ScratchDir dir;
    struct Case {
        std::uint32_t w, h;
        const char* error;
        // Whether the source size is handed back despite the failure. It is when the size itself
        // passed the limits and the decode failed later; a refused size leaves both outputs at 0.
        bool sizeReported;
    };
    // The cases sit on either side of two limits: 400,000,000 pixels in all, which 20000 x 20000
    // meets exactly and one more row exceeds, and 30000 pixels a side. The accepted sizes then
    // fail for lack of data, and that different message proves they got past the size check.
    const Case cases[] = {
        {20000, 20001, "image dimensions are too large", false},
        {30001, 1, "image dimensions are too large", false},
        {1, 30001, "image dimensions are too large", false},
        {20000, 20000, "truncated", true}, // no pixel data at all
        {30000, 1, "truncated", true},
        {0, 5, "bad image size", false},
    };
    for (const Case& c : cases) {
        const fs::path path = dir / ("h" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png");
        test::writePngWithoutData(path, c.w, c.h);
        // The clock covers the calling thread, so this measures the decode as long as it runs
        // here; work moved to another thread would not be counted.
        const double start = threadCpuSeconds();
        Decoded d;
        // A marker value. Calling decodeImageFile directly rather than through decode() allows the
        // image to be set beforehand, which shows that a failing call leaves the caller's image
        // alone.
        d.image.width = 7; // must survive the failure
        d.ok = decodeImageFile(path, 160, d.image, d.sourceWidth, d.sourceHeight, d.error);
        const double took = threadCpuSeconds() - start;
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, c.error) << c.w << "x" << c.h;
        EXPECT_EQ(d.image.width, 7);
        EXPECT_TRUE(d.image.pixels.empty());
        EXPECT_EQ(d.sourceWidth, c.sizeReported ? c.w : 0u);
        EXPECT_EQ(d.sourceHeight, c.sizeReported ? c.h : 0u);
        EXPECT_LT(took, 2.0); // nothing of the pixel size was filled
    }
}

TEST(DecodeImage, RefusesFilesAbove256MiB) {
    test::ScratchDir dir;
    const auto sparse = [&](const char* name, off_t size) {
        const fs::path p = dir / name;
        const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        // Extending with ftruncate gives the file its length without writing data, so on file
        // systems with holes the 256 MiB take almost no space or time. The content reads as zeros,
        // which is no known image format.
        EXPECT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        return p;
    };
    // 268435457 is 256 * 1024 * 1024 + 1, the smallest size that has to be refused.
    EXPECT_EQ(decode(sparse("over.png", 268435457), 64).error, "file is too large");
    // Exactly 256 MiB passes the size check and fails on its (empty) contents.
    EXPECT_EQ(decode(sparse("exact.png", 268435456), 64).error, "cannot decode this image");
}

// ---- Formats --------------------------------------------------------------------

TEST(DecodeImage, ShowsFirstFrameOfGifAndTiff) {
    test::ScratchDir dir;
    // Both frames have the same size, so the reported dimensions could not reveal a wrong frame.
    // The colour in the middle of the canvas does: red is the first frame and blue the second.
    const Picture red = Picture::filled(20, 12, kRed);
    const Picture blue = Picture::filled(20, 12, kBlue);
    test::writeGif(dir / "two.gif", {red, blue});
    test::writeTiff(dir / "two.tif", {red, blue});
    for (const char* name : {"two.gif", "two.tif"}) {
        const Decoded d = decode(dir / name, 64);
        ASSERT_TRUE(d.ok) << name << ": " << d.error;
        EXPECT_EQ(d.sourceWidth, 20u);
        EXPECT_EQ(d.sourceHeight, 12u);
        EXPECT_EQ(pixel(d.image, 32, 32), kRed) << name;
    }
}

TEST(DecodeImage, IconEntriesShowTransparencyOverTheBoard) {
    test::ScratchDir dir;
    // Left half opaque red, right half clear.
    Picture pic = Picture::filled(16, 16, kClear);
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) pic.at(x, y) = kRed;
    test::writePng(dir / "entry.png", pic);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> resource;
    };
    // The same picture stored in four ways, as a PNG and as bitmaps whose transparency comes from
    // an alpha channel or from the icon's mask. All must give the same preview, so the checks in
    // the loop are shared.
    const Case cases[] = {
        {"png.ico", test::readBytes(dir / "entry.png")},
        {"dib32.ico", test::iconDib(pic, 32, true)},
        {"dib32-mask.ico", test::iconDib(pic, 32, false)}, // alpha all 0: the AND mask decides
        {"dib24.ico", test::iconDib(pic, 24, true)},
    };
    for (const Case& c : cases) {
        test::writeFile(dir / c.name, test::icoBytes(16, 16, c.resource));
        const Decoded d = decode(dir / c.name, 16);
        ASSERT_TRUE(d.ok) << c.name << ": " << d.error;
        EXPECT_EQ(d.sourceWidth, 16u);
        EXPECT_EQ(d.sourceHeight, 16u) << c.name;
        EXPECT_EQ(pixel(d.image, 3, 3), kRed) << c.name;
        // At edge 16 the picture maps one to one onto the canvas, so the clear right half shows
        // the board directly: (12, 3) is in cell 1 + 0, light, and (12, 12) in cell 1 + 1, dark.
        EXPECT_EQ(pixel(d.image, 12, 3), grey(46)) << c.name;
        EXPECT_EQ(pixel(d.image, 12, 12), grey(36)) << c.name;
    }
}

TEST(DecodeImage, BmpRowsComeOutTopFirst) {
    test::ScratchDir dir;
    Picture pic = Picture::filled(16, 16, kBlue);
    // One differing row at the top is enough to tell the orientation: a picture decoded upside
    // down would have its red row at 15 and blue at 0, which the checks at rows 0, 1 and 15 catch
    // for both storage orders.
    for (std::uint32_t x = 0; x < 16; ++x) pic.at(x, 0) = kRed;
    for (int bits : {24, 32}) {
        for (bool topDown : {false, true}) {
            const std::string name = "b" + std::to_string(bits) + (topDown ? "td" : "bu") + ".bmp";
            test::writeFile(dir / name, test::bmpBytes(pic, bits, topDown));
            const Decoded d = decode(dir / name, 16);
            ASSERT_TRUE(d.ok) << name << ": " << d.error;
            // 32-bit BI_RGB is opaque although its fourth bytes are 0.
            EXPECT_EQ(pixel(d.image, 5, 0), kRed) << name;
            EXPECT_EQ(pixel(d.image, 5, 1), kBlue) << name;
            EXPECT_EQ(pixel(d.image, 5, 15), kBlue) << name;
        }
    }
}

// A BMP with a 4-entry palette (black, red, green, blue) and the given pixel data.
std::vector<std::uint8_t> paletteBmp(std::uint32_t w, std::uint32_t h, int bits, std::uint32_t compression,
                                     const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> v;
    // BMP fields are little-endian, so the bytes are appended one by one, low byte first, whatever
    // the byte order of the machine. put32 builds on this by writing the low half before the high
    // half.
    auto put16 = [&](std::uint32_t x) { v.insert(v.end(), {std::uint8_t(x), std::uint8_t(x >> 8)}); };
    auto put32 = [&](std::uint32_t x) { put16(x & 0xffff), put16(x >> 16); };
    v = {'B', 'M'};
    // The three sizes are the file header, the info header and the palette of four 4-byte entries.
    // Their sum, 70, is also the offset of the pixel data written below, so a change to either
    // header or the palette must be made in both places.
    put32(14 + 40 + 16 + std::uint32_t(data.size()));
    put32(0);
    put32(14 + 40 + 16);
    put32(40);
    put32(w);
    // A positive height means that rows are stored bottom first. The pixel data passed in has to
    // follow that order.
    put32(h);
    put16(1);
    put16(std::uint32_t(bits));
    put32(compression);
    put32(std::uint32_t(data.size()));
    put32(0);
    put32(0);
    put32(4);
    put32(0);
    // Palette entries are stored as blue, green, red and a zero byte, so 0, 0, 255, 0 is red. The
    // palette is written for 24-bit pictures too, where the pixel offset makes the reader step
    // over it.
    v.insert(v.end(), {0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0});
    v.insert(v.end(), data.begin(), data.end());
    return v;
}

TEST(DecodeImage, BmpRunLengthStreams) {
    test::ScratchDir dir;
    constexpr Rgba G{0, 255, 0, 255};
    // RLE8, 4 x 3, bottom row first: a run; an absolute run with its pad byte and
    // an early end of line; a delta, a run and the end of the bitmap.
    test::writeFile(dir / "rle8.bmp", paletteBmp(4, 3, 8, 1, {4, 1, 0, 0,             //
                                                              0, 3, 2, 3, 2, 0, 0, 0, //
                                                              0, 2, 1, 0, 2, 3, 0, 1}));
    // RLE4, 5 x 2: alternating nibbles, then an absolute run and a one-pixel run.
    test::writeFile(dir / "rle4.bmp", paletteBmp(5, 2, 4, 2, {5, 0x12, 0, 0, 0, 3, 0x31, 0x20, 1, 0x10, 0, 1}));

    struct Case {
        const char* name;
        std::uint32_t w, h;
        std::vector<std::vector<Rgba>> rows; // top first; kClear where nothing was written
    };
    // Rows are listed top first, the reverse of the streams. In the RLE8 stream 4, 1 fills the
    // bottom row with red; 0, 3, 2, 3, 2, 0 writes green, blue, green and a pad byte; then 0, 2,
    // 1, 0 skips one pixel and 2, 3 writes two blue ones, leaving the first and last pixel of the
    // top row clear. In RLE4, 5, 0x12 alternates the two nibbles, giving red, green, red, green,
    // red.
    const Case cases[] = {
        {"rle8.bmp", 4, 3, {{kClear, kBlue, kBlue, kClear}, {G, kBlue, G, kClear}, {kRed, kRed, kRed, kRed}}},
        {"rle4.bmp", 5, 2, {{kBlue, kRed, G, kRed, kClear}, {kRed, G, kRed, G, kRed}}},
    };
    for (const Case& c : cases) {
        // At edge 160 each source pixel is a block of 32 or 40 pixels.
        const Decoded d = decode(dir / c.name, 160);
        ASSERT_TRUE(d.ok) << c.name << ": " << d.error;
        ASSERT_EQ(d.sourceWidth, c.w);
        // Repeats the fitting rule to find where each source pixel lands. For 4 x 3 the scale is
        // min(40, 53.3) = 40, so the picture is 160 x 120 with 20 panel rows above it.
        const double s = std::min(160.0 / c.w, 160.0 / c.h);
        const int sw = int(std::lround(c.w * s)), sh = int(std::lround(c.h * s));
        for (std::uint32_t y = 0; y < c.h; ++y) {
            for (std::uint32_t x = 0; x < c.w; ++x) {
                // Samples the middle of each enlarged block, away from edges where neighbours
                // could be blended. For x = 0, y = 0 of the 4 x 3 picture this is (20, 20 + 20) =
                // (20, 40).
                const int px = (160 - sw) / 2 + int((x + 0.5) * s);
                const int py = (160 - sh) / 2 + int((y + 0.5) * s);
                Rgba want = c.rows[y][x];
                // Pixels that the stream skipped must be transparent rather than palette entry 0,
                // so the board shows through. At (20, 40) the cell is 2 + 5 = 7, odd, hence the
                // light grey 46; black there would mean that the skipped pixel was filled.
                if (want == kClear) want = grey(((px / 8 + py / 8) % 2) ? 46 : 36);
                EXPECT_EQ(pixel(d.image, px, py), want)
                    << c.name << " " << x << "," << y << " got " << show(pixel(d.image, px, py));
            }
        }
    }
}

// Small files whose headers declare a 24,609 x 13,184 picture: each is refused before a pixel
// is decoded, or costs only what its bytes describe.
TEST(DecodeImage, FilesShorterThanTheirPicturesAreTruncatedAtOnce) {
    test::ScratchDir dir;
    // About 324 million pixels with both sides under 30000, so the picture passes the dimension
    // limits and has to be caught by comparing it with the data present. The fixtures named
    // claims-huge declare the same size, since the loop below checks it for every case.
    constexpr std::uint32_t W = 24609, H = 13184;
    // Repeats one encoded row n times and appends the closing bytes, which gives a stream for the
    // full height from a few bytes a row.
    const auto rows = [](std::vector<std::uint8_t> row, std::uint32_t n, std::vector<std::uint8_t> end) {
        std::vector<std::uint8_t> data;
        for (std::uint32_t i = 0; i < n; ++i) data.insert(data.end(), row.begin(), row.end());
        data.insert(data.end(), end.begin(), end.end());
        return data;
    };
    // 24-bit rows cut after 100 bytes; a stream that ends its last row early passes.
    test::writeFile(dir / "cut-rows.bmp", paletteBmp(W, H, 24, 0, std::vector<std::uint8_t>(100)));
    // Two runs of 255 pixels with one line end between them reach the second of 13,184 rows before
    // the end marker, so the case table expects it to be truncated.
    test::writeFile(dir / "rle-ends-early.bmp", paletteBmp(W, H, 8, 1, {255, 1, 0, 0, 255, 2, 0, 1}));
    // Complete streams of the full size: a pixel and a line end a row, or steps down.
    test::writeFile(dir / "rle-line-ends.bmp", paletteBmp(W, H, 8, 1, rows({1, 2, 0, 0}, H, {0, 1})));
    // Each 0, 2, 0, 255 moves 255 rows on without writing. 13184 / 255 gives 51 such steps, 13005
    // rows, and the last step of 13184 % 255 - 1 = 178 lands on row 13183, the final one, where a
    // run is written. The stream thus covers the height in about 200 bytes and counts as complete.
    test::writeFile(dir / "rle-steps-down.bmp",
                    paletteBmp(W, H, 8, 1, rows({0, 2, 0, 255}, H / 255, {0, 2, 0, H % 255 - 1, 255, 3, 0, 1})));
    struct Case {
        fs::path path;
        const char* error; // nullptr: decodes
    };
    const Case cases[] = {
        {dataFile("claims-huge-rle.ico"), "truncated"}, {dataFile("claims-huge-rle.bmp"), "truncated"},
        {dataFile("claims-huge.png"), "truncated"},     {dataFile("claims-huge.jpg"), "truncated"},
        {dataFile("claims-huge.tif"), "truncated"},     {dir / "cut-rows.bmp", "truncated"},
        {dir / "rle-ends-early.bmp", "truncated"},      {dir / "rle-line-ends.bmp", nullptr},
        {dir / "rle-steps-down.bmp", nullptr},
    };
    Quiet quiet;
    for (const Case& c : cases) {
        const double start = threadCpuSeconds();
        const Decoded d = decode(c.path, 160);
        const double took = threadCpuSeconds() - start;
        EXPECT_EQ(d.ok, c.error == nullptr) << c.path.filename() << ": " << d.error;
        if (c.error) {
            EXPECT_EQ(d.error, c.error) << c.path.filename();
        }
        // The size is expected for the refused files as well: they are turned away after their
        // header has been read and accepted, unlike pictures over the dimension limits, which
        // report 0.
        EXPECT_EQ(d.sourceWidth, W) << c.path.filename();
        EXPECT_EQ(d.sourceHeight, H) << c.path.filename();
        EXPECT_LT(took, 0.05) << c.path.filename(); // filling the picture took seconds
    }
    EXPECT_EQ(quiet.printed(), "");
}

TEST(DecodeImage, JpegGreyRgbAndAdobeCmyk) {
    test::ScratchDir dir;
    Picture pic = Picture::filled(32, 32, kBlue);
    // The colours meet at row 16, a multiple of the 8 x 8 block and of a 16 x 16 unit with halved
    // chroma, so no block mixes them. The checks at rows 4 and 28 stay well away from the border,
    // which keeps the tolerance small.
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 32; ++x) pic.at(x, y) = kRed;
    test::writeJpeg(dir / "rgb.jpg", pic, test::JpegColour::rgb);
    test::writeJpeg(dir / "cmyk.jpg", pic, test::JpegColour::adobeCmyk);
    test::writeJpeg(dir / "grey.jpg", Picture::filled(32, 32, {200, 0, 0, 255}), test::JpegColour::grey);
    for (const char* name : {"rgb.jpg", "cmyk.jpg"}) {
        const Decoded d = decode(dir / name, 32);
        ASSERT_TRUE(d.ok) << name << ": " << d.error;
        EXPECT_TRUE(near(pixel(d.image, 16, 4), kRed, 8)) << name << show(pixel(d.image, 16, 4));
        EXPECT_TRUE(near(pixel(d.image, 16, 28), kBlue, 8)) << name << show(pixel(d.image, 16, 28));
    }
    const Decoded d = decode(dir / "grey.jpg", 32);
    ASSERT_TRUE(d.ok) << d.error;
    // The expected grey is 200, the red channel of the source picture taken as the sample, and not
    // the luma of that red, which would be about 60.
    EXPECT_TRUE(near(pixel(d.image, 16, 16), grey(200), 2)) << show(pixel(d.image, 16, 16));
}

// CIELab has no conversion of ours and goes through libtiff's own RGBA
// conversion, in strips or tiles: side x side (20 x 20), the top half white, the rest black.
// (LZW: libtiff 4.5 cannot convert uncompressed tiles read without mapping.)
void writeLabTiff(const fs::path& path, bool tiled, std::uint32_t side = 20) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    // ASSERT_NE leaves this function and not the calling test, and it requires a void return type.
    // After a failure here the test goes on and then fails on opening the file.
    ASSERT_NE(tif, nullptr);
    const std::uint32_t w = side, h = side, tile = 16;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CIELAB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // The first byte is lightness, 255 for the upper half and 0 for the lower; zeros in the other
    // two keep the colour neutral. Rows beyond the picture, asked for when a tile overhangs it,
    // count as dark.
    const auto lab = [h](std::uint32_t y) {
        return std::array<std::uint8_t, 3>{std::uint8_t(y < h / 2 ? 255 : 0), 0, 0};
    };
    if (tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
        // Tiles are written at full size even where they overhang: with side 20 and tile 16 there
        // are 2 x 2 tiles reaching to row and column 31, of which the reader must drop everything
        // from 20 on.
        std::vector<std::uint8_t> buf(tile * tile * 3);
        for (std::uint32_t ty = 0; ty < h; ty += tile)
            for (std::uint32_t tx = 0; tx < w; tx += tile) {
                for (std::uint32_t r = 0; r < tile; ++r)
                    for (std::uint32_t c = 0; c < tile; ++c)
                        std::copy_n(lab(ty + r).data(), 3, &buf[(r * tile + c) * 3]);
                TIFFWriteTile(tif, buf.data(), tx, ty, 0, 0);
            }
    } else {
        // Seven rows a strip do not divide 20, so the strips hold 7, 7 and 6 rows. The last is
        // short, and the change from light to dark at row 10 falls inside the second, which shows
        // up rows misplaced within a strip.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 7);
        std::vector<std::uint8_t> row(w * 3);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) std::copy_n(lab(y).data(), 3, &row[x * 3]);
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
    }
    TIFFClose(tif);
}

TEST(DecodeImage, TiffLayoutsLeftToLibtiffConversion) {
    test::ScratchDir dir;
    for (bool tiled : {false, true}) {
        const fs::path path = dir / (tiled ? "tiled.tif" : "strip.tif");
        writeLabTiff(path, tiled);
        const Decoded d = decode(path, 20);
        ASSERT_TRUE(d.ok) << path << ": " << d.error;
        // libtiff's white is its own white point's, so only light and dark are checked.
        for (int x : {1, 18}) {
            // The preview has the size of the picture, so rows 9 and 10 are the exact border
            // between light and dark. Column 18 and row 19 lie in the tiles beyond 16, so all four
            // tiles are sampled.
            for (int y : {0, 9}) EXPECT_GE(pixel(d.image, x, y).g, 240) << tiled << " " << x << "," << y;
            for (int y : {10, 19}) EXPECT_LE(pixel(d.image, x, y).g, 8) << tiled << " " << x << "," << y;
        }
    }
}

// ---- Errors --------------------------------------------------------------------

TEST(DecodeImage, ReportsEachFailureQuietly) {
    test::ScratchDir dir;
    fs::create_directory(dir / "folder.png");
    test::writeFile(dir / "text.png", std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'});
    test::writeFile(dir / "empty.png", std::vector<std::uint8_t>{});

    // Noise compresses badly, so these files are long and cutting them loses pixel data.
    Picture noise = Picture::filled(96, 96, kRed);
    std::uint32_t seed = 12345;
    for (Rgba& p : noise.px) {
        // A linear congruential generator with a fixed seed, wrapping at 32 bits, gives the same
        // noise on each run. The lowest byte of the seed is not used for colours, since the low
        // bits of such a generator repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        p = {std::uint8_t(seed >> 24), std::uint8_t(seed >> 16), std::uint8_t(seed >> 8), 255};
    }
    test::writePng(dir / "full.png", noise);
    test::writeJpeg(dir / "full.jpg", noise, test::JpegColour::rgb);
    for (const char* name : {"full.png", "full.jpg"}) {
        std::vector<std::uint8_t> bytes = test::readBytes(dir / name);
        // Keeps 60 percent of the file: the headers survive, so opening succeeds and the failure
        // comes while the pixels are read, which is the message the case table expects.
        bytes.resize(bytes.size() * 6 / 10);
        test::writeFile(dir / (std::string("cut-") + name), bytes);
    }
    test::writeFile(dir / "noframe.gif",
                    std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0, 0, 0, ';'});
    // An icon directory of type 1 that announces zero images: the format is recognised, but there
    // is no frame to open. The GIF above is the same case, with its end marker straight after the
    // header.
    test::writeFile(dir / "noentry.ico", std::vector<std::uint8_t>{0, 0, 1, 0, 0, 0});
    fs::create_symlink(dir / "full.png", dir / "link.png");

    struct Case {
        std::string name;
        const char* error; // nullptr: decodes
    };
    const Case cases[] = {
        {"folder.png", "not a file"},
        {"missing.png", "not a file"},
        {"text.png", "cannot decode this image"},
        {"empty.png", "cannot decode this image"},
        {"cut-full.png", "cannot read the pixels"},
        {"cut-full.jpg", "cannot read the pixels"},
        {"noframe.gif", "cannot read the image frame"},
        {"noentry.ico", "cannot read the image frame"},
        {"link.png", nullptr},
    };
    Quiet quiet;
    for (const Case& c : cases) {
        Image image;
        // A marker: a failing call must leave the caller's image as it was, whichever stage the
        // failure comes from.
        image.width = 3;
        std::uint32_t w = 0, h = 0;
        std::string error;
        const bool ok = decodeImageFile(dir / c.name, 64, image, w, h, error);
        if (!c.error) {
            EXPECT_TRUE(ok) << c.name << ": " << error;
            continue;
        }
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(image.width, 3) << c.name;
    }
    EXPECT_EQ(quiet.printed(), "");
}

// ---- Threads ---------------------------------------------------------------------

TEST(DecodeImage, ThreadsAgreeWithOneThread) {
    test::ScratchDir dir;
    Picture pic = Picture::filled(300, 170, kBlue);
    for (std::uint32_t y = 0; y < pic.height; ++y)
        for (std::uint32_t x = 0; x < pic.width; ++x)
            pic.at(x, y) = {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y), std::uint8_t(128 + (x & 127))};
    test::writePng(dir / "a.png", pic);
    test::writeJpeg(dir / "b.jpg", pic, test::JpegColour::rgb);
    test::writeGif(dir / "c.gif", {Picture::filled(50, 40, kRed)});
    test::writeTiff(dir / "d.tif", {pic});
    test::writeFile(dir / "e.bmp", test::bmpBytes(pic, 24, false));
    test::writeFile(dir / "f.ico", test::icoBytes(48, 48, test::iconDib(Picture::filled(48, 48, kRed), 32, true)));
    const std::vector<fs::path> files = {dir / "a.png",
                                         dir / "b.jpg",
                                         dir / "c.gif",
                                         dir / "d.tif",
                                         dir / "e.bmp",
                                         dir / "f.ico",
                                         dataFile("png-interlaced-alpha.png"),
                                         dataFile("jpeg-progressive.jpg")};
    std::vector<Decoded> alone;
    // The expected results are made before any thread starts, so a difference later on points to
    // state shared between concurrent decodes and not to the format.
    for (const fs::path& f : files) alone.push_back(decode(f, 96));

    for (int round = 0; round < 3; ++round) {
        // Sized before the threads start, because each thread writes to its own element by
        // reference. Growing the vector meanwhile would move the elements under them.
        std::vector<Decoded> together(files.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < files.size(); ++i)
            threads.emplace_back([&, i] { together[i] = decode(files[i], 96); });
        // All threads are joined before the first ASSERT. Returning early with a thread still
        // joinable would terminate the process, and reading the results before the join would be a
        // data race.
        for (std::thread& t : threads) t.join();
        for (std::size_t i = 0; i < files.size(); ++i) {
            ASSERT_TRUE(alone[i].ok) << files[i] << ": " << alone[i].error;
            EXPECT_EQ(together[i].ok, alone[i].ok) << files[i];
            EXPECT_EQ(together[i].image.pixels, alone[i].image.pixels) << files[i];
        }
    }
}

// ---- Files written by other tools ------------------------------------------------

// Mean absolute difference per channel between two previews of one size.
double meanDifference(const Image& a, const Image& b) {
    // Both images must have the same dimensions, as b is indexed by the length of a, and they must
    // not be empty, as the sum is divided by that length. All four bytes of a pixel count: with
    // equal alpha, a difference of 4 in each colour gives a mean of 3.
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    return sum / double(a.pixels.size());
}

TEST(DecodeImage, FilesFromOtherTools) {
    struct Case {
        const char* file;
        const char* reference; // lossless PNG of the same picture
        double tolerance;      // mean difference allowed
    };
    // Lossless formats are held to a tolerance of 0, so the preview must match the reference byte
    // for byte. JPEG data, also inside a TIFF, is allowed a small mean error. Both sides go
    // through the same scaling and compositing, so a difference comes from reading the format.
    const Case cases[] = {
        {"png-palette.png", "base.png", 0},
        {"png-palette-trns.png", "base-alpha.png", 0},
        {"png-rgb16.png", "base.png", 0},
        {"png-rgba16.png", "base-alpha.png", 0},
        {"png-interlaced.png", "base.png", 0},
        {"png-interlaced-alpha.png", "base-alpha.png", 0},
        {"png-grey16.png", "base-grey.png", 0},
        {"png-grey1.png", "bmp-1-ref.png", 0},
        {"jpeg-progressive.jpg", "base.png", 2.5},
        {"jpeg-restart.jpg", "base.png", 2.5},
        {"jpeg-grey.jpg", "base-grey.png", 2.5},
        {"jpeg-cmyk.jpg", "base.png", 3},
        {"bmp-24.bmp", "base.png", 0},
        {"bmp-8.bmp", "base.png", 0},
        {"bmp-rle8.bmp", "base.png", 0},
        {"bmp-565.bmp", "base.png", 0},
        {"bmp-555.bmp", "base.png", 0},
        {"bmp-v5-alpha.bmp", "base-alpha.png", 0},
        {"bmp-1.bmp", "bmp-1-ref.png", 0},
        {"gif-animated.gif", "base.png", 0},
        {"gif-transparent.gif", "base-alpha.png", 0.5}, // clear pixels lose their colour
        {"gif-interlaced.gif", "base.png", 0},
        {"tiff-multipage.tif", "base.png", 0},
        {"tiff-alpha.tif", "base-alpha.png", 0},
        {"tiff-bigendian.tif", "base.png", 0},
        {"tiff-palette.tif", "base.png", 0},
        {"tiff-grey16.tif", "base-grey.png", 0},
        {"tiff-cmyk.tif", "base.png", 0},
        {"tiff-tiled.tif", "base.png", 0},
        {"tiff-planar.tif", "base.png", 0},
        {"tiff-jpeg.tif", "base.png", 2.5},
        {"tiff-ycbcr-jpeg.tif", "base.png", 2.5},
        {"ico-dib.ico", "base-alpha.png", 0},
        {"ico-png.ico", "ico-png-ref.png", 0},
    };
    Quiet quiet;
    for (const Case& c : cases) {
        const Decoded ref = decode(dataFile(c.reference), 64);
        const Decoded d = decode(dataFile(c.file), 64);
        ASSERT_TRUE(ref.ok) << c.reference << ": " << ref.error;
        ASSERT_TRUE(d.ok) << c.file << ": " << d.error;
        EXPECT_EQ(d.sourceWidth, ref.sourceWidth) << c.file;
        EXPECT_EQ(d.sourceHeight, ref.sourceHeight) << c.file;
        EXPECT_LE(meanDifference(d.image, ref.image), c.tolerance) << c.file;
    }
    // Floating-point samples have no conversion here.
    EXPECT_EQ(decode(dataFile("tiff-float.tif"), 64).error, "cannot convert the image");
    EXPECT_EQ(quiet.printed(), "");
}

// Receives a frame's rows, setting the cancel flag once the first pixels arrive when asked.
struct CancellingSink final : platform::ImagePixelSink {
    // Null means that the sink just records rows. Otherwise it is the flag the running read is
    // watching, set from inside that read's own callback.
    std::atomic<bool>* flag = nullptr;
    // A set, because an interlaced picture may deliver the same row in several passes and its size
    // should still be the number of distinct rows reached.
    std::set<std::uint32_t> rows;
    void pixels(std::uint32_t y, std::uint32_t, std::uint32_t, std::uint32_t, const std::uint8_t*) override {
        rows.insert(y);
        if (flag) flag->store(true);
    }
};

// Every decoder looks at the cancel flag before each row (pass row, strip or tile row, and a
// JPEG's scans): set before the read nothing arrives, set by the first row's pixels the
// rest of the frame never does. decodeImageFile reports it as "cancelled".
TEST(DecodeImage, ACancelFlagEndsTheDecodeBeforeItsNextRow) {
    test::ScratchDir dir;
    writeLabTiff(dir / "lab-strips.tif", false);
    writeLabTiff(dir / "lab-tiles.tif", true);
    std::vector<fs::path> files = {dir / "lab-strips.tif", dir / "lab-tiles.tif"};
    // The claims- fixtures declare more pixels than they hold and cannot give the complete read
    // that the comparison needs; the scripts are no pictures. rfind with position 0 tests for a
    // prefix.
    for (const auto& entry : fs::directory_iterator(dataFile("")))
        if (entry.path().filename().string().rfind("claims-", 0) != 0 && entry.path().extension() != ".sh" &&
            entry.path().extension() != ".py")
            files.push_back(entry.path());
    using platform::ImagePixelsStatus;
    Quiet quiet;
    int formats = 0;
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        CancellingSink whole;
        platform::ImageOpenResult frame = platform::openImageFrame(path);
        ASSERT_EQ(frame.status, platform::ImageOpenStatus::ok);
        if (frame.reader->readPixels(whole, nullptr) != ImagePixelsStatus::ok) continue; // tiff-float.tif
        // The uncancelled read has to reach every row first. Without this, a reader that delivers
        // too little in any case would pass the cancelled checks below.
        ASSERT_EQ(whole.rows.size(), frame.height);
        ++formats;
        for (const bool before : {true, false}) {
            std::atomic<bool> cancel{before};
            CancellingSink sink;
            // In the first round the flag is set before the read starts and the sink leaves it
            // alone. In the second it starts clear and the first pixels to arrive set it.
            sink.flag = before ? nullptr : &cancel;
            // Opened again for each round, so that a cancelled read starts at the beginning of the
            // frame and does not depend on what an earlier read left behind.
            frame = platform::openImageFrame(path);
            EXPECT_EQ(frame.reader->readPixels(sink, &cancel), ImagePixelsStatus::cancelled) << before;
            if (before) {
                EXPECT_TRUE(sink.rows.empty());
            } else {
                EXPECT_LT(sink.rows.size(), frame.height / 2);
            }
        }
    }
    // Guards against the loop passing with nothing tested: files whose read fails are skipped
    // above, and a wrong data directory or a broken reader would otherwise go unnoticed.
    EXPECT_GE(formats, 30);
    const std::atomic<bool> cancel{true};
    Image image;
    std::uint32_t w = 0, h = 0;
    std::string error;
    EXPECT_FALSE(decodeImageFile(dataFile("base.png"), 64, image, w, h, error, &cancel));
    EXPECT_EQ(error, "cancelled");
    // A cancelled decode keeps the same promise as a failed one: the caller's image still has its
    // initial width.
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(quiet.printed(), "");
}

// Cut and flipped bytes of every fixture: each decodes or fails with one of the
// known messages, and nothing crashes, aborts, prints or trips a sanitizer.
TEST(DecodeImage, SurvivesDamagedFiles) {
    // The messages that damaged content may lead to. Those for a missing file, an oversized file
    // and a cancelled decode are left out, since damage to the bytes cannot cause them. A new
    // decoder message has to be added here.
    const std::set<std::string> known = {"cannot decode this image", "cannot read the image frame",
                                         "bad image size",           "image dimensions are too large",
                                         "cannot scale the image",   "cannot convert the image",
                                         "cannot read the pixels",   "truncated",
                                         "too many scans",           "too large to decode for its file size"};
    test::ScratchDir dir;
    // The seed is fixed, but the generator runs on across files and a directory iterator gives no
    // particular order. The same variant of a file can therefore be damaged differently on another
    // file system or after a fixture is added.
    std::uint32_t seed = 99;
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    Quiet quiet;
    int decoded = 0, failed = 0;
    for (const auto& entry : fs::directory_iterator(dataFile(""))) {
        if (entry.path().extension() == ".sh" || entry.path().extension() == ".py") continue;
        const std::vector<std::uint8_t> original = test::readBytes(entry.path());
        for (int variant = 0; variant < 24; ++variant) {
            std::vector<std::uint8_t> bytes = original;
            if (variant < 6) {
                // Variants 0 to 5 keep 1/7 to 6/7 of the file, cutting it anywhere from the
                // headers to the late pixel data.
                bytes.resize(bytes.size() * std::size_t(variant + 1) / 7);
            } else {
                // A few bytes near the front, where the headers are, and anywhere.
                for (int k = 0; k < 1 + variant % 4; ++k) {
                    // Odd variants change bytes among the first 200, even ones anywhere. Fixtures
                    // must not be empty, because the position is a remainder by this limit.
                    const std::size_t limit = (variant % 2) ? std::min<std::size_t>(bytes.size(), 200) : bytes.size();
                    const std::uint32_t at = next() % std::uint32_t(limit);
                    bytes[at] = std::uint8_t(next() >> 24);
                }
            }
            // The same name is reused for each variant and overwritten, so the scratch directory
            // stays small. The extension of the fixture is kept.
            const fs::path path = dir / ("damaged" + entry.path().extension().string());
            test::writeFile(path, bytes);
            const Decoded d = decode(path, 32);
            if (d.ok) {
                ++decoded;
                EXPECT_EQ(d.image.pixels.size(), 32u * 32u * 4u);
            } else {
                ++failed;
                EXPECT_TRUE(known.count(d.error)) << entry.path().filename() << " " << variant << ": " << d.error;
            }
        }
    }
    EXPECT_EQ(quiet.printed(), "");
    // Both outcomes have to occur. If each file failed, the damage would be too coarse to reach
    // the pixel code; if none did, it would not be testing the error paths.
    EXPECT_GT(decoded, 0);
    EXPECT_GT(failed, 0);
}

// ---- What a small file may cost ----------------------------------------------------

// Small files that declare a 24,609 x 13,184 picture, each decoded at the thumbnail's and
// the large view's edge in a child of its own, whose CPU time and peak memory show what the
// decode cost on a machine of any speed: decoded at a reduced scale, or refused before the
// work by what the file's size allows.
TEST(DecodeImage, SmallFilesThatDeclareHugePicturesCostLittle) {
    test::ScratchDir dir;
    struct Case {
        std::string name;
        const char* error; // nullptr: decodes
    };
    std::vector<Case> cases;
    const auto jpeg = [&](const char* name, int scans, const char* error) {
        test::writeFile(dir / name, test::hugeJpeg(scans));
        cases.push_back({name, error});
    };
    const char* const budget = "too large to decode for its file size";
    jpeg("arithmetic.jpg", 1, nullptr); // decoded at 1/8, 5 million blocks of zeros
    jpeg("progressive.jpg", 0, budget); // 624 MiB of coefficients for 202 bytes
    jpeg("442-scans.jpg", 442, budget);
    const auto tiff = [&](const char* name, std::uint16_t compression, std::uint32_t rowsPerStrip, const char* error) {
        // A codec that libtiff lacks adds no case. The count of six checked below, three JPEGs and
        // three TIFFs, then fails with a message that names the reason, so missing codecs do not
        // go unnoticed.
        if (!TIFFIsCODECConfigured(compression)) return; // libtiff built without it
        test::writeHugeTiff(dir / name, compression, 3, rowsPerStrip);
        cases.push_back({name, error});
    };
    tiff("zstd-strips.tif", COMPRESSION_ZSTD, 16, nullptr);        // a row of every few strips is decoded
    tiff("zstd.tif", COMPRESSION_ZSTD, test::kHugeHeight, budget); // one strip of 973 MB of pixels
    tiff("lzma.tif", COMPRESSION_LZMA, test::kHugeHeight, budget);
    EXPECT_EQ(cases.size(), 6u) << "libtiff without ZSTD or LZMA";
    for (const Case& c : cases) {
        for (const int edge : {160, 768}) {
            SCOPED_TRACE(c.name + " at " + std::to_string(edge));
            // The child has its own memory, so its result comes back through a file: the error, or
            // an empty line on success, and then the source size. The size is expected even for
            // refused files.
            const fs::path result = dir / "result";
            const test::ChildCost cost = test::costInChild([&] {
                const Decoded d = decode(dir / c.name, edge);
                std::ofstream(result) << (d.ok ? std::string() : d.error) << '\n'
                                      << d.sourceWidth << 'x' << d.sourceHeight;
                return 0;
            });
            ASSERT_TRUE(cost.exited);
            EXPECT_EQ(test::readFile(result), std::string(c.error ? c.error : "") + "\n24609x13184");
            EXPECT_LT(cost.cpuSeconds, 0.5 * test::kCpuTimeScale);
            // 300 MiB, against about 973 MB for the full picture at three bytes a pixel. A decoder
            // that allocated the whole picture would exceed it even if it were fast.
            EXPECT_LT(cost.peakBytes, 300u << 20);
        }
    }
}

// More scans than any encoder writes end the decode when the next one begins.
TEST(DecodeImage, AJpegOfMoreScansThanTheLimitIsRefused) {
    test::ScratchDir dir;
    // The two files differ by a single scan and so pin the limit down: exactly kJpegMaxScans
    // decodes, and one more is refused.
    test::writeFile(dir / "limit.jpg", test::arithmeticJpeg(64, 64, platform::kJpegMaxScans));
    test::writeFile(dir / "past.jpg", test::arithmeticJpeg(64, 64, platform::kJpegMaxScans + 1));
    const Decoded limit = decode(dir / "limit.jpg", 64);
    ASSERT_TRUE(limit.ok) << limit.error;
    EXPECT_EQ(pixel(limit.image, 32, 32), grey(0));
    const Decoded past = decode(dir / "past.jpg", 64);
    EXPECT_FALSE(past.ok);
    EXPECT_EQ(past.error, "too many scans");
    // The size is known although the decode failed, because the surplus scan is met while reading
    // the pixels, after the header was accepted.
    EXPECT_EQ(past.sourceWidth, 64u);
}

// A 1200 x 800 picture of flat bands: 12 rows of 4 colours, the right half darker.
test::Picture bands() {
    test::Picture pic = test::Picture::filled(1200, 800, kRed);
    const Rgba colours[4] = {{200, 40, 40, 255}, {40, 180, 60, 255}, {50, 60, 210, 255}, {230, 220, 90, 255}};
    for (std::uint32_t y = 0; y < pic.height; ++y)
        for (std::uint32_t x = 0; x < pic.width; ++x) {
            // y * 12 / 800 numbers the bands from 0 to 11, each about 66.7 rows high: row 66 gives
            // 792 / 800 = 0 and row 67 gives 804 / 800 = 1. The remainder by 4 runs through the
            // colours three times, so a band shifted by one has a different colour.
            Rgba c = colours[(y * 12 / pic.height) % 4];
            if (x >= pic.width / 2) c = {std::uint8_t(c.r / 2), std::uint8_t(c.g / 2), std::uint8_t(c.b / 2), 255};
            pic.at(x, y) = c;
        }
    return pic;
}

// An 8-bit RGB TIFF of `pic` in strips of `rowsPerStrip` rows, or tiles of `tile` pixels,
// or in one plane a channel.
void writeRgbTiff(const fs::path& path, const test::Picture& pic, std::uint16_t compression, std::uint32_t rowsPerStrip,
                  std::uint32_t tile = 0, bool planar = false) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, pic.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, pic.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    const auto sample = [&](std::uint32_t x, std::uint32_t y, int c) {
        // Coordinates past the picture take the nearest edge pixel. Tiles that overhang the right
        // or bottom edge are padded this way: 1200 is not a multiple of 64, so the last column of
        // tiles needs it.
        const Rgba p = pic.at(std::min(x, pic.width - 1), std::min(y, pic.height - 1));
        return c == 0 ? p.r : c == 1 ? p.g : p.b;
    };
    // A tile size other than 0 selects tiles, and rowsPerStrip is then ignored. The buffer built
    // here is interleaved, so tile and planar must not be requested together.
    if (tile != 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
        std::vector<std::uint8_t> buf(std::size_t(tile) * tile * 3);
        for (std::uint32_t ty = 0; ty < pic.height; ty += tile)
            for (std::uint32_t tx = 0; tx < pic.width; tx += tile) {
                for (std::uint32_t r = 0; r < tile; ++r)
                    for (std::uint32_t x = 0; x < tile; ++x)
                        for (int c = 0; c < 3; ++c)
                            buf[(std::size_t(r) * tile + x) * 3 + c] = sample(tx + x, ty + r, c);
                TIFFWriteTile(tif, buf.data(), tx, ty, 0, 0);
            }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        std::vector<std::uint8_t> row(std::size_t(pic.width) * 3);
        // With separate planes all rows of one channel are written before the next channel starts,
        // keeping the rows of each compressed strip in sequence. Each row then uses the first
        // third of the buffer, one byte a pixel.
        for (int plane = 0; plane < (planar ? 3 : 1); ++plane)
            for (std::uint32_t y = 0; y < pic.height; ++y) {
                for (std::uint32_t x = 0; x < pic.width; ++x)
                    for (int c = 0; c < 3; ++c)
                        if (planar)
                            row[x] = sample(x, y, plane);
                        else
                            row[std::size_t(x) * 3 + c] = sample(x, y, c);
                TIFFWriteScanline(tif, row.data(), y, std::uint16_t(plane));
            }
    }
    TIFFClose(tif);
}

// Counts what a reader delivers: rows, and the widest row.
struct CountingSink final : platform::ImagePixelSink {
    std::set<std::uint32_t> rows;
    std::uint32_t width = 0;
    void pixels(std::uint32_t y, std::uint32_t x, std::uint32_t step, std::uint32_t count,
                const std::uint8_t*) override {
        rows.insert(y);
        // The column just past the last pixel, where step is the distance between neighbours: x =
        // 4, step = 8, count = 3 covers columns 4, 12 and 20 and gives 21. The count must be at
        // least 1, as the subtraction is unsigned.
        width = std::max(width, x + step * (count - 1) + 1);
    }
};

// A picture eight times the preview or more is decoded reduced: a JPEG at 1/8 of its size, a
// TIFF one row of each band (from strips or tiles holding one), and still shows what the
// full picture's preview shows.
TEST(DecodeImage, LargePicturesArePreviewedFromAReducedDecode) {
    test::ScratchDir dir;
    const test::Picture pic = bands();
    test::writePng(dir / "bands.png", pic);
    test::writeJpeg(dir / "bands.jpg", pic, test::JpegColour::rgb);
    writeRgbTiff(dir / "rows.tif", pic, COMPRESSION_NONE, 1);
    writeRgbTiff(dir / "strips.tif", pic, COMPRESSION_ADOBE_DEFLATE, 16);
    writeRgbTiff(dir / "one-strip.tif", pic, COMPRESSION_LZW, pic.height);
    writeRgbTiff(dir / "tiles.tif", pic, COMPRESSION_ADOBE_DEFLATE, 0, 64);
    writeRgbTiff(dir / "planes.tif", pic, COMPRESSION_ADOBE_DEFLATE, 8, 0, true);
    const Decoded reference = decode(dir / "bands.png", 64);
    ASSERT_TRUE(reference.ok) << reference.error;
    struct Case {
        const char* name;
        // The JPEG is read at 1/8, giving 150 x 100. For the TIFFs 1200 / 128 and 800 / 86 both
        // allow a whole step of 9, and rounding up gives 134 x 89, still at least the size asked
        // for.
        std::uint32_t width, height; // delivered for the preview of 64 (fitted 64 x 43)
        double tolerance;            // a row of each band stands for the band's rows where bands meet
    };
    const Case cases[] = {
        {"bands.jpg", 150, 100, 1},      {"rows.tif", 134, 89, 2.5},  {"strips.tif", 134, 89, 2.5},
        {"one-strip.tif", 134, 89, 2.5}, {"tiles.tif", 134, 89, 2.5}, {"planes.tif", 134, 89, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ImageOpenResult frame = platform::openImageFrame(dir / c.name);
        ASSERT_EQ(frame.status, platform::ImageOpenStatus::ok);
        std::uint32_t w = frame.width, h = frame.height;
        // Must come before readPixels. It asks for no less than twice the fitted preview of 64 x
        // 43 and replaces w and h with the size that will really be delivered, which leaves the
        // final scaling enough pixels to average.
        frame.reader->reduceTo(128, 86, w, h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        CountingSink sink;
        ASSERT_EQ(frame.reader->readPixels(sink, nullptr), platform::ImagePixelsStatus::ok);
        EXPECT_EQ(sink.rows.size(), c.height);
        // Together with the count above, this shows that the rows are numbered 0 to height - 1
        // without a gap: the reader numbers them in the reduced picture, not by their place in the
        // file.
        EXPECT_EQ(*sink.rows.rbegin(), c.height - 1);
        EXPECT_EQ(sink.width, c.width);

        const Decoded d = decode(dir / c.name, 64);
        ASSERT_TRUE(d.ok) << d.error;
        // The reduction stays internal; callers still get the size of the picture in the file.
        EXPECT_EQ(d.sourceWidth, 1200u);
        EXPECT_EQ(d.sourceHeight, 800u);
        EXPECT_LE(meanDifference(d.image, reference.image), c.tolerance);
    }
    // libtiff's own conversion, by strips and by tiles.
    for (bool tiled : {false, true}) {
        const fs::path path = dir / (tiled ? "lab-tiles.tif" : "lab-strips.tif");
        writeLabTiff(path, tiled, 300);
        platform::ImageOpenResult frame = platform::openImageFrame(path);
        ASSERT_EQ(frame.status, platform::ImageOpenStatus::ok);
        std::uint32_t w = frame.width, h = frame.height;
        frame.reader->reduceTo(40, 40, w, h);
        // 300 / 40 allows a whole step of 7, and 300 / 7 rounded up is 43 rows.
        EXPECT_EQ(h, 43u) << tiled;
        const Decoded d = decode(path, 20);
        ASSERT_TRUE(d.ok) << d.error;
        // The border between light and dark falls at row 10 of the preview. Rows 9 and 10 are left
        // out, because a band's chosen row can lie on the other side of the border and shift it
        // slightly.
        for (int y : {0, 8}) EXPECT_GE(pixel(d.image, 10, y).g, 240) << tiled << " " << y;
        for (int y : {11, 19}) EXPECT_LE(pixel(d.image, 10, y).g, 8) << tiled << " " << y;
    }
}

} // namespace
} // namespace twk
