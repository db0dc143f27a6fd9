/*
 * Answers material names with fixed surface values from a table that is searched front to back. A
 * name without a row still gets an answer, so callers need no failure path. Two companions work on
 * the names themselves: one collects them without duplicates, the other derives a texture seed
 * from the text.
 */
#include "export/MaterialPalette.h"

#include "core/Fnv1a.h"

namespace twk {
namespace {

PaletteMaterial row(const char* name, float r, float g, float b, float a, float metallic, float roughness,
                    const char* preset, bool blend) {
    PaletteMaterial m;
    m.name = name;
    m.baseColor[0] = r;
    m.baseColor[1] = g;
    m.baseColor[2] = b;
    m.baseColor[3] = a;
    m.metallic = metallic;
    m.roughness = roughness;
    m.texturePreset = preset;
    m.blend = blend;
    return m;
}

} // namespace

const std::vector<PaletteMaterial>& materialPalette() {
    // Built on the first call and kept until the program ends, so references into it stay valid.
    // The search stops at the first match, so a second row with the same name would be out of its
    // reach.
    static const std::vector<PaletteMaterial> rows = {
        row("concrete", 0.6f, 0.6f, 0.58f, 1.0f, 0.0f, 0.9f, "concrete", false),
        row("wall", 0.78f, 0.7f, 0.55f, 1.0f, 0.0f, 0.85f, "dirt", false),
        row("roofing", 0.55f, 0.2f, 0.18f, 1.0f, 0.3f, 0.55f, "rust", false),
        row("door", 0.4f, 0.26f, 0.14f, 1.0f, 0.0f, 0.75f, "wood", false),
        row("glass", 0.45f, 0.65f, 0.85f, 0.4f, 0.0f, 0.05f, "", true),
        row("metal", 0.62f, 0.62f, 0.65f, 1.0f, 1.0f, 0.4f, "metal", false),
        row("wood", 0.45f, 0.3f, 0.15f, 1.0f, 0.0f, 0.8f, "wood", false),
        row("collision", 0.2f, 0.9f, 0.4f, 0.5f, 0.0f, 1.0f, "", true),
        row("rubber", 0.08f, 0.08f, 0.08f, 1.0f, 0.0f, 0.95f, "", false),
        row("plastic", 0.85f, 0.85f, 0.8f, 1.0f, 0.0f, 0.5f, "", false),
        row("paint", 0.9f, 0.55f, 0.1f, 1.0f, 0.0f, 0.45f, "", false),
        row("paint_red", 0.7f, 0.1f, 0.1f, 1.0f, 0.0f, 0.45f, "", false),
        row("paint_green", 0.15f, 0.4f, 0.15f, 1.0f, 0.0f, 0.45f, "", false),
        row("paint_blue", 0.1f, 0.25f, 0.65f, 1.0f, 0.0f, 0.45f, "", false),
        row("marker", 1.0f, 0.8f, 0.1f, 1.0f, 0.0f, 1.0f, "", false),
    };
    return rows;
}

const PaletteMaterial& findPaletteMaterial(std::string_view name) {
    // Its name stays "default" whatever was asked for, so a caller that needs the requested name
    // has to keep it.
    static const PaletteMaterial fallback = row("default", 0.7f, 0.7f, 0.7f, 1.0f, 0.0f, 0.9f, "", false);
    for (const PaletteMaterial& m : materialPalette())
        if (m.name == name) return m;
    return fallback;
}

void addMaterialName(std::set<std::string>& names, const std::string& material) {
    names.insert(material.empty() ? std::string("default") : material);
}

std::uint32_t materialTextureSeed(std::string_view name) {
    // Adding 1 keeps the seed off zero: low bits 0x0000 give 1 and 0xFFFF gives 65536, which no
    // longer fits in 16 bits.
    return static_cast<std::uint32_t>(fnv1a64(name) & 0xFFFFu) + 1u;
}

} // namespace twk
