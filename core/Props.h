#pragma once
// Part lists of the props and stationary equipment: everything but the trailers.
// Each function appends its kind's parts, in order, to parts.

#include "core/Building.h"

#include <cstdint>
#include <vector>

namespace twk {

// The common set-up every list uses: dimensions already clamped by the caller
// (width 0.3-12, length 0.6-20, height 0.4-12, or NaN), the seed's paint
// material and the seed itself.
struct PropSetup {
    float width;
    float length;
    float height;
    const char* paint;
    std::uint32_t seed;
};

// ---- Stationary equipment ------------------------------------------------------

void appendStorageTankParts(std::vector<ScenePart>& parts, const PropSetup& s);
// Ribs per side from the length; a non-finite length gives the minimum of 4.
void appendContainerParts(std::vector<ScenePart>& parts, const PropSetup& s);
void appendIrrigationPipeParts(std::vector<ScenePart>& parts, const PropSetup& s);

// ---- Small props ---------------------------------------------------------------

void appendWorkbenchParts(std::vector<ScenePart>& parts, const PropSetup& s);
void appendCrateParts(std::vector<ScenePart>& parts, const PropSetup& s);
void appendBarrelParts(std::vector<ScenePart>& parts, const PropSetup& s);
void appendTableParts(std::vector<ScenePart>& parts, const PropSetup& s);
void appendChairParts(std::vector<ScenePart>& parts, const PropSetup& s);
void appendShelfParts(std::vector<ScenePart>& parts, const PropSetup& s);
// Pales from the span; a non-finite width gives the minimum of 3.
void appendFenceSectionParts(std::vector<ScenePart>& parts, const PropSetup& s);
void appendLampPostParts(std::vector<ScenePart>& parts, const PropSetup& s);
// Always "paint_green", whatever the seed.
void appendTreeParts(std::vector<ScenePart>& parts, const PropSetup& s);
// The two small stones are placed and sized by mt19937 seeded with s.seed.
void appendRockParts(std::vector<ScenePart>& parts, const PropSetup& s);
void appendBenchParts(std::vector<ScenePart>& parts, const PropSetup& s);

} // namespace twk
