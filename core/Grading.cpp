/*
 * Recolours 8-bit RGBA pixels through two piecewise-linear lookups, one from level to level and
 * one from level to colour. applyGrading sanitises copies of both key lists, because the
 * evaluators rely on key order, then folds curve and ramp into a 256-entry table so a ramped pixel
 * costs one lookup. With only the curve on, each colour channel goes through it separately. The
 * preset tables are constant and shared, and callers get copies they may edit.
 */
#include "core/Grading.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace twk {

namespace {

struct CurveRow {
    const char* name;
    std::vector<CurvePoint> points;
};

struct RampRow {
    const char* name;
    std::vector<RampStop> stops;
};

// Built on the first call, so it is ready even during static initialisation elsewhere. "linear"
// must stay first: curvePreset falls back to the front row.
const std::vector<CurveRow>& curveTable() {
    static const std::vector<CurveRow> table = {
        {"linear", {{0.0f, 0.0f}, {1.0f, 1.0f}}},
        {"contrast", {{0.0f, 0.0f}, {0.25f, 0.12f}, {0.75f, 0.88f}, {1.0f, 1.0f}}},
        {"soft", {{0.0f, 0.1f}, {1.0f, 0.9f}}},
        {"invert", {{0.0f, 1.0f}, {1.0f, 0.0f}}},
        {"bright", {{0.0f, 0.0f}, {0.5f, 0.7f}, {1.0f, 1.0f}}},
        {"dark", {{0.0f, 0.0f}, {0.5f, 0.3f}, {1.0f, 1.0f}}},
    };
    return table;
}

// Stops read r, g, b, pos, with the position last. "grayscale" must stay first as rampPreset's
// fallback.
const std::vector<RampRow>& rampTable() {
    static const std::vector<RampRow> table = {
        {"grayscale", {{0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f}}},
        {"sunset", {{0.1f, 0.05f, 0.25f, 0.0f}, {0.85f, 0.25f, 0.35f, 0.5f}, {1.0f, 0.85f, 0.35f, 1.0f}}},
        {"heat",
         {{0.0f, 0.0f, 0.0f, 0.0f}, {0.8f, 0.1f, 0.0f, 0.4f}, {1.0f, 0.8f, 0.1f, 0.75f}, {1.0f, 1.0f, 0.9f, 1.0f}}},
        {"forest", {{0.05f, 0.12f, 0.05f, 0.0f}, {0.18f, 0.4f, 0.15f, 0.55f}, {0.65f, 0.8f, 0.35f, 1.0f}}},
        {"ocean", {{0.02f, 0.08f, 0.2f, 0.0f}, {0.05f, 0.35f, 0.55f, 0.6f}, {0.7f, 0.9f, 0.95f, 1.0f}}},
        {"rust", {{0.15f, 0.07f, 0.05f, 0.0f}, {0.55f, 0.25f, 0.12f, 0.5f}, {0.85f, 0.55f, 0.3f, 1.0f}}},
    };
    return table;
}

// NaN fails both comparisons and comes out as 1, so the sanitisers test for finite values before
// clamping.
float clamp01(float v) { return v < 0.0f ? 0.0f : std::min(1.0f, v); }

// Position of x between two keys; 1 when the keys (nearly) coincide.
float segmentT(float x, float k0, float k1) {
    const float d = k1 - k0;
    // Returning 1 picks the later key's value and avoids dividing by zero when two keys share a
    // position.
    return d > 0.000001f ? (x - k0) / d : 1.0f;
}

} // namespace

std::vector<CurvePoint> curvePreset(const std::string& name, bool* found) {
    for (const CurveRow& row : curveTable()) {
        if (name == row.name) {
            if (found) *found = true;
            return row.points;
        }
    }
    if (found) *found = false;
    return curveTable().front().points;
}

std::vector<RampStop> rampPreset(const std::string& name, bool* found) {
    for (const RampRow& row : rampTable()) {
        if (name == row.name) {
            if (found) *found = true;
            return row.stops;
        }
    }
    if (found) *found = false;
    return rampTable().front().stops;
}

std::vector<std::string> curvePresetNames() {
    std::vector<std::string> names;
    for (const CurveRow& row : curveTable()) names.emplace_back(row.name);
    return names;
}

std::vector<std::string> rampPresetNames() {
    std::vector<std::string> names;
    for (const RampRow& row : rampTable()) names.emplace_back(row.name);
    return names;
}

float evalCurve(const std::vector<CurvePoint>& curve, float x) {
    x = clamp01(x);
    if (curve.empty()) return x;
    if (x <= curve.front().x) return curve.front().y;
    for (std::size_t i = 1; i < curve.size(); ++i) {
        // The first key at or past x closes the segment, which is why keys must ascend. With
        // "bright" at x 0.25, t is 0.25 / 0.5 = 0.5 and the result 0.7 * 0.5 = 0.35.
        if (x <= curve[i].x) {
            const float t = segmentT(x, curve[i - 1].x, curve[i].x);
            return (curve[i].y - curve[i - 1].y) * t + curve[i - 1].y;
        }
    }
    return curve.back().y;
}

std::array<float, 3> evalRamp(const std::vector<RampStop>& ramp, float x) {
    x = clamp01(x);
    if (ramp.empty()) return {x, x, x};
    if (x <= ramp.front().pos) return {ramp.front().r, ramp.front().g, ramp.front().b};
    for (std::size_t i = 1; i < ramp.size(); ++i) {
        if (x <= ramp[i].pos) {
            const RampStop& a = ramp[i - 1];
            const RampStop& b = ramp[i];
            const float t = segmentT(x, a.pos, b.pos);
            return {(b.r - a.r) * t + a.r, (b.g - a.g) * t + a.g, (b.b - a.b) * t + a.b};
        }
    }
    return {ramp.back().r, ramp.back().g, ramp.back().b};
}

void sanitiseCurve(std::vector<CurvePoint>& curve) {
    for (CurvePoint& p : curve) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) p = CurvePoint{};
        p.x = clamp01(p.x);
        p.y = clamp01(p.y);
    }
    // Stability keeps points with equal x in their given order, so a hard step keeps its
    // direction.
    std::stable_sort(curve.begin(), curve.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
    if (curve.size() < 2) curve = {{0.0f, 0.0f}, {1.0f, 1.0f}};
    // Pinning moves only x: (0.2, 0.3), (0.8, 0.9) becomes (0, 0.3), (1, 0.9), which stretches the
    // outer segments.
    curve.front().x = 0.0f;
    curve.back().x = 1.0f;
}

void sanitiseRamp(std::vector<RampStop>& ramp) {
    for (RampStop& s : ramp) {
        if (!std::isfinite(s.r) || !std::isfinite(s.g) || !std::isfinite(s.b) || !std::isfinite(s.pos)) {
            s = RampStop{};
        }
        s.r = clamp01(s.r);
        s.g = clamp01(s.g);
        s.b = clamp01(s.b);
        s.pos = clamp01(s.pos);
    }
    std::stable_sort(ramp.begin(), ramp.end(), [](const RampStop& a, const RampStop& b) { return a.pos < b.pos; });
    if (ramp.empty()) {
        ramp = {{0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f}};
    } else if (ramp.size() == 1) {
        const RampStop only = ramp.front();
        ramp = {{only.r, only.g, only.b, 0.0f}, {only.r, only.g, only.b, 1.0f}};
    }
}

bool removeRampStop(std::vector<RampStop>& ramp, std::int32_t index) {
    // Three is the smallest size that may shrink, so a removal leaves at least two stops.
    if (ramp.size() < 3 || index < 0 || static_cast<std::size_t>(index) >= ramp.size()) return false;
    ramp.erase(ramp.begin() + index);
    return true;
}

void applyGrading(Image& image, const GradingSettings& settings) {
    if (!settings.rampEnabled && !settings.curveEnabled) return;
    // Written as a negated test so that a NaN strength also returns here.
    if (!(settings.strength > 0.0f)) return;
    if (image.width <= 0 || image.height <= 0) return;
    const std::size_t bytes = image.pixels.size();
    // Integer division drops a remainder, hence the extra modulo test: a 2x2 image with 17 bytes
    // gives 17 / 4 = 4 pixels, yet is rejected.
    if (bytes < 4 || bytes / 4u != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) ||
        bytes % 4u != 0) {
        return;
    }

    std::vector<RampStop> ramp = settings.ramp;
    std::vector<CurvePoint> curve = settings.curve;
    sanitiseRamp(ramp);
    sanitiseCurve(curve);

    // Indexed by brightness: the curve reshapes the level first, then the ramp turns it into a
    // colour, rounded to the nearest byte.
    std::uint8_t table[256][3];
    for (int i = 0; i < 256; ++i) {
        float a = static_cast<float>(i) / 255.0f;
        if (settings.curveEnabled) a = evalCurve(curve, a);
        const std::array<float, 3> c = evalRamp(ramp, a);
        for (int ch = 0; ch < 3; ++ch) table[i][ch] = static_cast<std::uint8_t>(clamp01(c[ch]) * 255.0f + 0.5f);
    }

    const float s = std::min(settings.strength, 1.0f);
    for (std::size_t i = 0; i < bytes; i += 4) {
        std::uint8_t* px = image.pixels.data() + i;
        float graded[3];
        if (settings.rampEnabled) {
            // The weights sum to 1, so white stays at 255 once the added 0.5 is truncated. Pure
            // red gives 76.245 + 0.5, which is level 76.
            const float lf = 0.587f * static_cast<float>(px[1]) + 0.299f * static_cast<float>(px[0]) +
                             0.114f * static_cast<float>(px[2]) + 0.5f;
            const int l = std::clamp(static_cast<int>(lf), 0, 255);
            for (int ch = 0; ch < 3; ++ch) graded[ch] = static_cast<float>(table[l][ch]);
        } else {
            for (int ch = 0; ch < 3; ++ch) {
                // Kept as a float, so this path rounds only once, after the blend.
                graded[ch] = clamp01(evalCurve(curve, static_cast<float>(px[ch]) / 255.0f)) * 255.0f;
            }
        }
        for (int ch = 0; ch < 3; ++ch) {
            const float old = static_cast<float>(px[ch]);
            // Moves from the old value towards the graded one by s, with 0.5 for rounding: old
            // 100, graded 200 and s 0.25 give 125.5, stored as 125. The clamp must come before the
            // cast, since 255 becomes 255.5 and a float outside the byte range has no defined
            // conversion.
            float out = (graded[ch] - old) * s + old + 0.5f;
            out = std::clamp(out, 0.0f, 255.0f);
            px[ch] = static_cast<std::uint8_t>(out);
        }
    }
}

} // namespace twk
