/*
 * Checks colour grading of RGBA images together with the curves and colour ramps behind it.
 * applyGrading sends each colour channel through the curve, then uses the brightness of the result
 * to look up the ramp, and mixes by strength; alpha is kept. Curves and ramps come from named
 * presets or from hand-written points, which the sanitise functions bring into a usable form
 * before evaluation. Floats are compared exactly, so a change in rounding or in the order of
 * operations can fail these tests.
 */
#include "core/Grading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// The size of 1 x 1 has to agree with the four bytes, since applyGrading skips images where the
// two disagree.
twk::Image onePixel(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    twk::Image img;
    img.width = 1;
    img.height = 1;
    img.pixels = {r, g, b, a};
    return img;
}

// A null name switches that stage off and leaves its points at their defaults. A misspelt name is
// not noticed here, because the found flag of the preset functions is not asked for.
twk::GradingSettings settings(const char* ramp, const char* curve, float strength) {
    twk::GradingSettings s;
    s.rampEnabled = ramp != nullptr;
    s.curveEnabled = curve != nullptr;
    if (ramp) s.ramp = twk::rampPreset(ramp);
    if (curve) s.curve = twk::curvePreset(curve);
    s.strength = strength;
    return s;
}

} // namespace

TEST(Grading, ExactPixels) {
    struct Case {
        const char* ramp;
        const char* curve;
        float strength;
        std::vector<std::uint8_t> in, out;
    };
    // Red alone becomes 76, which fits a brightness weight of 0.299 (76.2). Strength 3 gives the
    // same pixel as strength 1, so it is capped. In the last row the curve first turns 64, 128,
    // 192 into 31, 128, 225, as the contrast row shows, and the ramp is looked up with that.
    const Case cases[] = {
        {"grayscale", "linear", 1.0f, {255, 0, 0, 200}, {76, 76, 76, 200}},
        {nullptr, "invert", 1.0f, {0, 128, 255, 7}, {255, 127, 0, 7}},
        {nullptr, "contrast", 1.0f, {64, 128, 192, 255}, {31, 128, 225, 255}},
        {"heat", nullptr, 0.5f, {255, 255, 255, 255}, {255, 255, 243, 255}},
        {"heat", nullptr, 1.0f, {128, 128, 128, 255}, {219, 78, 7, 255}},
        {"heat", nullptr, 3.0f, {128, 128, 128, 255}, {219, 78, 7, 255}},
        {"heat", "contrast", 1.0f, {64, 128, 192, 255}, {209, 42, 2, 255}},
    };
    for (const Case& c : cases) {
        twk::Image img = onePixel(c.in[0], c.in[1], c.in[2], c.in[3]);
        const twk::GradingSettings s = settings(c.ramp, c.curve, c.strength);
        twk::applyGrading(img, s);
        EXPECT_EQ(img.pixels, c.out) << (c.ramp ? c.ramp : "-") << " " << (c.curve ? c.curve : "-") << " "
                                     << c.strength;
    }
}

TEST(Grading, LeavesImageWhenOffOrMalformed) {
    const twk::Image original = onePixel(12, 200, 99, 3);
    twk::Image img = original;
    twk::applyGrading(img, twk::GradingSettings{});
    EXPECT_EQ(img.pixels, original.pixels);
    // NaN needs its own case because it fails every ordered comparison, so a plain check for "zero
    // or less" would let it through.
    for (float s : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        twk::applyGrading(img, settings("heat", "invert", s));
        EXPECT_EQ(img.pixels, original.pixels) << s;
    }
    // Pixel vectors that do not match the size are not graded.
    twk::Image wrong = original;
    // Two pixels need eight bytes and only four are there; grading by width and height would run
    // past the end.
    wrong.width = 2;
    twk::applyGrading(wrong, settings("heat", nullptr, 1.0f));
    EXPECT_EQ(wrong.pixels, original.pixels);
    twk::Image shortImg;
    shortImg.width = shortImg.height = 2;
    shortImg.pixels = {1, 2, 3};
    twk::applyGrading(shortImg, settings("heat", nullptr, 1.0f));
    EXPECT_EQ(shortImg.pixels, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(Grading, SettingsAreNotModified) {
    twk::GradingSettings s = settings("heat", nullptr, 1.0f);
    s.curveEnabled = true;
    s.curve = {{0.7f, 0.1f}}; // sanitised only in a copy
    twk::Image img = onePixel(1, 2, 3, 4);
    twk::applyGrading(img, s);
    // Sanitising replaces a one-point curve by two points, so a size still at 1 shows that the
    // caller's curve was not touched.
    ASSERT_EQ(s.curve.size(), 1u);
    EXPECT_EQ(s.curve[0].x, 0.7f);
}

TEST(Curve, PresetsAndEvaluation) {
    EXPECT_EQ(twk::curvePresetNames(),
              (std::vector<std::string>{"linear", "contrast", "soft", "invert", "bright", "dark"}));
    // Starts as true so that the call itself has to write false. Preset names are case-sensitive,
    // and an unknown one yields the linear curve.
    bool found = true;
    const std::vector<twk::CurvePoint> lin = twk::curvePreset("Linear", &found);
    EXPECT_FALSE(found);
    ASSERT_EQ(lin.size(), 2u);
    EXPECT_EQ(lin[0].x, 0.0f);
    EXPECT_EQ(lin[1].y, 1.0f);
    const std::vector<twk::CurvePoint> bright = twk::curvePreset("bright", &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(twk::evalCurve(bright, 0.5f), 0.7f);
    // 0.25 is halfway between the keys (0, 0) and (0.5, 0.7). The expected value is spelled as the
    // interpolation because the comparison is exact.
    EXPECT_EQ(twk::evalCurve(bright, 0.25f), (0.7f - 0.0f) * 0.5f + 0.0f);
    EXPECT_EQ(twk::evalCurve(bright, -3.0f), 0.0f);
    EXPECT_EQ(twk::evalCurve(bright, 7.0f), 1.0f);
    EXPECT_EQ(twk::evalCurve({}, 0.3f), 0.3f);
    // An empty curve returns its input, but still limited to 1.
    EXPECT_EQ(twk::evalCurve({}, 2.0f), 1.0f);
    // Coincident keys jump to the later value; keys that end early hold the last value.
    EXPECT_EQ(twk::evalCurve({{0.0f, 0.0f}, {0.5f, 0.2f}, {0.5f, 0.9f}}, 0.5f), 0.2f);
    EXPECT_EQ(twk::evalCurve({{0.2f, 0.4f}, {0.6f, 0.8f}}, 0.1f), 0.4f);
    EXPECT_EQ(twk::evalCurve({{0.2f, 0.4f}, {0.6f, 0.8f}}, 0.9f), 0.8f);
}

// A point with a non-finite coordinate becomes (0, 0), the rest are clamped and sorted by x, and
// then the first x is set to 0 and the last to 1.
TEST(Curve, Sanitise) {
    std::vector<twk::CurvePoint> c = {{0.5f, std::nanf("")}, {0.6f, 0.4f}};
    twk::sanitiseCurve(c);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].x, 0.0f);
    EXPECT_EQ(c[0].y, 0.0f);
    EXPECT_EQ(c[1].x, 1.0f);
    EXPECT_EQ(c[1].y, 0.4f);

    // A single point is not extended: the whole curve is replaced by the straight line from (0, 0)
    // to (1, 1).
    c = {{0.3f, 0.7f}};
    twk::sanitiseCurve(c);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].x, 0.0f);
    EXPECT_EQ(c[0].y, 0.0f);
    EXPECT_EQ(c[1].x, 1.0f);
    EXPECT_EQ(c[1].y, 1.0f);

    // Sorting has to come before the ends are pinned, or the point at 0.9 would be the one moved
    // to 0.
    c = {{0.9f, 0.2f}, {0.2f, 0.5f}};
    twk::sanitiseCurve(c);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].x, 0.0f);
    EXPECT_EQ(c[0].y, 0.5f);
    EXPECT_EQ(c[1].x, 1.0f);
    EXPECT_EQ(c[1].y, 0.2f);

    // Out-of-range values clamp; equal x keep their order.
    c = {{0.5f, 3.0f}, {0.5f, -1.0f}, {INFINITY, 0.5f}, {1.5f, 0.5f}};
    twk::sanitiseCurve(c);
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].y, 0.0f); // the infinite point became (0,0)
    EXPECT_EQ(c[1].y, 1.0f);
    EXPECT_EQ(c[2].y, 0.0f);
    EXPECT_EQ(c[3].x, 1.0f);
}

TEST(Ramp, PresetsAndEvaluation) {
    EXPECT_EQ(twk::rampPresetNames(),
              (std::vector<std::string>{"grayscale", "sunset", "heat", "forest", "ocean", "rust"}));
    bool found = true;
    const std::vector<twk::RampStop> g = twk::rampPreset("Heat", &found);
    EXPECT_FALSE(found);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[1].r, 1.0f);
    const std::vector<twk::RampStop> heat = twk::rampPreset("heat", &found);
    EXPECT_TRUE(found);
    ASSERT_EQ(heat.size(), 4u);
    EXPECT_EQ(heat[1].pos, 0.4f); // position is the last field
    EXPECT_EQ(heat[1].r, 0.8f);
    const std::array<float, 3> at04 = twk::evalRamp(heat, 0.4f);
    EXPECT_EQ(at04[0], 0.8f);
    EXPECT_EQ(at04[1], 0.1f);
    EXPECT_EQ(twk::evalRamp({}, 0.25f), (std::array<float, 3>{0.25f, 0.25f, 0.25f}));
}

TEST(Ramp, SanitiseAndRemoveStops) {
    std::vector<twk::RampStop> r = {{1.0f, 1.0f, 1.0f, 0.8f}, {0.0f, 0.0f, 0.0f, 0.2f}};
    twk::sanitiseRamp(r);
    ASSERT_EQ(r.size(), 2u);
    // Unlike a curve, a ramp keeps its end positions: 0.2 and 0.8 are sorted but not moved to 0
    // and 1.
    EXPECT_EQ(r[0].pos, 0.2f);
    EXPECT_EQ(r[1].pos, 0.8f);

    r = {};
    twk::sanitiseRamp(r);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].r, 0.0f);
    EXPECT_EQ(r[1].r, 1.0f);
    EXPECT_EQ(r[1].pos, 1.0f);

    r = {{0.3f, 2.0f, std::nanf(""), 0.5f}, {0.3f, 0.4f, 0.5f, 0.6f}};
    twk::sanitiseRamp(r);
    EXPECT_EQ(r[0].pos, 0.0f); // the NaN stop became black at 0
    EXPECT_EQ(r[0].g, 0.0f);
    // A single stop, unlike a single curve point, keeps its clamped colour and is doubled to
    // positions 0 and 1.
    r = {{0.3f, 2.0f, 0.5f, 0.5f}};
    twk::sanitiseRamp(r);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].g, 1.0f);
    EXPECT_EQ(r[0].pos, 0.0f);
    EXPECT_EQ(r[1].r, 0.3f);
    EXPECT_EQ(r[1].pos, 1.0f);

    std::vector<twk::RampStop> two = twk::rampPreset("grayscale");
    // A ramp must keep two stops, so removal is refused here although the index is valid.
    EXPECT_FALSE(twk::removeRampStop(two, 0));
    EXPECT_EQ(two.size(), 2u);
    std::vector<twk::RampStop> three = twk::rampPreset("sunset");
    // Three stops have the indexes 0 to 2; 3 and -1 are refused and leave the ramp as it was.
    EXPECT_FALSE(twk::removeRampStop(three, 3));
    EXPECT_FALSE(twk::removeRampStop(three, -1));
    ASSERT_TRUE(twk::removeRampStop(three, 1));
    ASSERT_EQ(three.size(), 2u);
    EXPECT_EQ(three[0].pos, 0.0f);
    EXPECT_EQ(three[1].pos, 1.0f);
}
