/*
 * Builds the meshes of building parts from a node's numeric inputs. The executors share one path:
 * read inputs from the context, raise or clamp some of them, make named boxes or call a generator,
 * then move the list into the "geometry" output. Doors, windows and stairs test their count before
 * building, and a refused count sets no output.
 */
#include "graph/BuildingPartNodes.h"

#include "core/Assembly.h"
#include "core/Building.h"
#include "core/Primitives.h"
#include "graph/GraphExecute.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace twk::graph {
namespace {

// Doors and windows are this deep through their wall.
constexpr float kOpeningDepth = 0.08f;

float number(const EvalCtx& ctx, const char* name) { return static_cast<float>(ctx.inputNumber(name)); }

Mesh namedBox(Vec3 centre, Vec3 size, const char* name, const char* material) {
    Mesh m = makeBox(centre, size);
    m.name = name;
    m.material = material;
    return m;
}

// The centre of slot i of count equal slots across a span centred on 0.
float slotCentre(std::int32_t i, std::int32_t count, float span) {
    // With count 4 and span 8 the centres are -3, -1, 1 and 3, leaving half a slot free at each
    // end. The count must not be 0 here; the callers' loops do not run in that case.
    return ((static_cast<float>(i) + 0.5f) / static_cast<float>(count)) * span - span / 2.0f;
}

} // namespace

bool execWalls(EvalCtx& ctx) {
    const float w = atLeast(0.5, ctx.inputNumber("width"));
    const float l = atLeast(0.5, ctx.inputNumber("length"));
    const float h = atLeast(0.5, ctx.inputNumber("height"));
    float t = number(ctx, "thickness");
    // A quarter of the shorter side keeps l - 2t at half the length or more, so the side walls
    // cannot vanish or invert. An 8 by 6 plan with thickness 2 gets 1.5, leaving side walls 3
    // long.
    const float most = std::min(w, l) * 0.25f;
    if (t > most)
        t = most;
    else if (t < 0.02f)
        t = 0.02f;

    MeshList walls;
    walls.reserve(4);
    // Each wall is shifted inward by half its thickness, so the outer faces lie on the width by
    // length outline. With l = 6 and t = 0.2 the front wall is centred at z = 2.9 and its outer
    // face is at 3.
    walls.push_back(namedBox({0.0f, h / 2.0f, l / 2.0f - t / 2.0f}, {w, h, t}, "wall_front", "wall"));
    walls.push_back(namedBox({0.0f, h / 2.0f, t / 2.0f - l / 2.0f}, {w, h, t}, "wall_back", "wall"));
    walls.push_back(namedBox({t / 2.0f - w / 2.0f, h / 2.0f, 0.0f}, {t, h, l - 2.0f * t}, "wall_left", "wall"));
    walls.push_back(namedBox({w / 2.0f - t / 2.0f, h / 2.0f, 0.0f}, {t, h, l - 2.0f * t}, "wall_right", "wall"));
    ctx.setGeometry("geometry", std::move(walls));
    return true;
}

bool execRoof(EvalCtx& ctx) {
    const float overhang = atLeast(0.0, ctx.inputNumber("overhang"));
    const float rise = atLeast(0.0, ctx.inputNumber("rise"));
    const float length = atLeast(0.5, ctx.inputNumber("length"));
    const float width = atLeast(0.5, ctx.inputNumber("width"));
    Mesh roof = makeGableRoof(width, length, rise, overhang);
    roof.translate({0.0f, number(ctx, "y"), 0.0f});
    roof.name = "roof";
    roof.material = "roofing";
    MeshList list;
    list.push_back(std::move(roof));
    ctx.setGeometry("geometry", std::move(list));
    return true;
}

bool execDoors(EvalCtx& ctx) {
    const std::int32_t count = ctx.inputInt("count");
    // Tested before the cast to size_t below, where a negative count would become a huge
    // reservation. Zero passes and outputs an empty list.
    if (count < 0 || count > 64) return ctx.fail("count must be 0..64");
    const float span = atLeast(0.5, ctx.inputNumber("span"));
    const float dw = number(ctx, "width");
    const float dh = number(ctx, "height");
    const float z = number(ctx, "z");
    MeshList doors;
    doors.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        doors.push_back(namedBox({slotCentre(i, count, span), dh / 2.0f, z}, {dw, dh, kOpeningDepth}, "door", "door"));
    }
    ctx.setGeometry("geometry", std::move(doors));
    return true;
}

bool execWindows(EvalCtx& ctx) {
    const std::int32_t count = ctx.inputInt("count");
    if (count < 0 || count > 128) return ctx.fail("count must be 0..128");
    const float span = atLeast(0.5, ctx.inputNumber("span"));
    const float ww = number(ctx, "width");
    const float wh = number(ctx, "height");
    const float x = number(ctx, "x");
    const float y = number(ctx, "y");
    MeshList windows;
    windows.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        // The axes are swapped compared with a door: slots and pane width run along z, the depth
        // along x. `y` is the centre height, not the sill, so a window 1 high at y = 1.5 spans 1
        // to 2.
        windows.push_back(namedBox({x, y, slotCentre(i, count, span)}, {kOpeningDepth, wh, ww}, "window", "glass"));
    }
    ctx.setGeometry("geometry", std::move(windows));
    return true;
}

bool execStairs(EvalCtx& ctx) {
    const std::int32_t steps = ctx.inputInt("steps");
    if (steps < 1 || steps > 200) return ctx.fail("steps must be 1..200");
    const float sw = number(ctx, "width");
    const float r = number(ctx, "rise");
    const float d = number(ctx, "run");
    MeshList blocks;
    blocks.reserve(static_cast<std::size_t>(steps));
    for (std::int32_t k = 0; k < steps; ++k) {
        // Each block reaches from the ground up to its tread, so there is no gap underneath. With
        // rise 0.2 and run 0.3, block 2 is 0.6 tall, centred at y = 0.3 and z = 0.75.
        const float top = static_cast<float>(k + 1) * r;
        const float z = (static_cast<float>(k) + 0.5f) * d;
        blocks.push_back(namedBox({0.0f, top / 2.0f, z}, {sw, top, d}, "step", "concrete"));
    }
    ctx.setGeometry("geometry", std::move(blocks));
    return true;
}

bool execBuilding(EvalCtx& ctx) {
    const std::vector<std::string> names = buildingPresetNames();
    const std::int32_t last = static_cast<std::int32_t>(names.size()) - 1;
    const std::int32_t index = std::clamp(ctx.inputInt("preset"), 0, last);
    bool known = false; // always true: the name comes from the list
    BuildingSpec spec = buildingSpecForPreset(names[static_cast<std::size_t>(index)], known);
    // These inputs, and the seed below, replace the preset's own values; the rest of the spec
    // stays as the preset gave it.
    spec.width = number(ctx, "width");
    spec.length = number(ctx, "length");
    spec.height = number(ctx, "height");
    // Raised to 0 before the cast, since -1 would otherwise turn into 4294967295.
    spec.seed = static_cast<std::uint32_t>(std::max(0, ctx.inputInt("seed")));
    GeneratedAsset asset = buildAsset(spec);
    ctx.setGeometry("geometry", std::move(asset.meshes));
    return true;
}

} // namespace twk::graph
