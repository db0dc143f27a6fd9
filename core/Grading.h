#pragma once
// Colour grading of albedo images: a colour ramp that maps brightness to a
// colour, a tone curve that reshapes brightness, and a strength that blends the
// graded colour with the original.

#include "core/Mesh.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace twk {

struct RampStop {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float pos = 0.0f; // 0..1 along the ramp
};

struct CurvePoint {
    float x = 0.0f;
    float y = 0.0f;
};

// ---- Presets ----

// The named preset's points and true in *found; for an unknown (or differently
// cased) name the "linear" points and false. found may be null.
std::vector<CurvePoint> curvePreset(const std::string& name, bool* found = nullptr);

// The same for ramps; an unknown name gives the "grayscale" stops.
std::vector<RampStop> rampPreset(const std::string& name, bool* found = nullptr);

// linear, contrast, soft, invert, bright, dark.
std::vector<std::string> curvePresetNames();

// grayscale, sunset, heat, forest, ocean, rust.
std::vector<std::string> rampPresetNames();

// ---- Settings ----

struct GradingSettings {
    bool rampEnabled = false;
    bool curveEnabled = false;
    std::vector<RampStop> ramp = rampPreset("grayscale");
    std::vector<CurvePoint> curve = curvePreset("linear");
    float strength = 1.0f; // <= 0 turns grading off, above 1 acts as 1
};

// ---- Evaluation ----
// x is clamped to 0..1. Lists must be in key order (they are not sorted here);
// an empty list gives x itself (grey for a ramp).

float evalCurve(const std::vector<CurvePoint>& curve, float x);
std::array<float, 3> evalRamp(const std::vector<RampStop>& ramp, float x);

// ---- Editing ----

// Non-finite points become (0,0), values are clamped to 0..1, points are sorted
// stably by x; fewer than 2 points give (0,0),(1,1); the end x are pinned to 0 and 1.
void sanitiseCurve(std::vector<CurvePoint>& curve);

// Non-finite stops become black at 0, fields are clamped to 0..1, stops are
// sorted stably by pos; an empty ramp becomes black at 0 and white at 1, one
// stop becomes two of its colour at 0 and 1. End positions are not stretched.
void sanitiseRamp(std::vector<RampStop>& ramp);

// Removes stop index and returns true; false and no change when the ramp has
// fewer than 3 stops or index is outside it.
bool removeRampStop(std::vector<RampStop>& ramp, std::int32_t index);

// ---- Grading ----

// Grades the image's colours in place (alpha never changes); the settings are
// not modified. Does nothing when both switches are off, strength <= 0, or the
// image is not exactly width*height*4 bytes (at least 4). Safe on any image.
void applyGrading(Image& image, const GradingSettings& settings);

} // namespace twk
