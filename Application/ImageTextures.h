#pragma once
// Images as OpenGL textures for Dear ImGui: createImageTexture turns a
// twk::Image (RGBA8, top row first) into a texture, the node editor's texture
// maker keeps the one preview texture it made last, and materialSwatch keeps
// one 48 x 48 preview per material name for the run. UI thread, with the
// window's context current.

#include "core/Mesh.h"

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <string>

namespace twk::app {

// ---- Textures ----

// Owns one GL texture name; the deleter frees it only while GL is alive
// (platform::glAlive), so static holders may outlive the context.
struct GlTexture {
    unsigned name = 0;
    explicit GlTexture(unsigned n) : name(n) {}
    ~GlTexture();
    GlTexture(const GlTexture&) = delete;
    GlTexture& operator=(const GlTexture&) = delete;
};

// A shared texture; empty for none.
using ImageTexture = std::shared_ptr<const GlTexture>;

// The image as an RGBA8 texture (linear filtering, no mips, clamped to the
// edge). Empty when the width or height is not positive, the pixel count is not
// width * height * 4, a side exceeds GL_MAX_TEXTURE_SIZE, or GL reports an
// error. Nothing is read beyond the image's pixels.
ImageTexture createImageTexture(const twk::Image& image);

// The Dear ImGui id of a texture; null for an empty one.
ImTextureID textureId(const ImageTexture& texture);

// ---- Makers ----

// The node editor's texture maker: makes the image's texture, keeps it as the
// one preview texture and frees the one kept before (an id handed out earlier
// stops being valid). Returns the id, 0 when the texture could not be made.
std::uint64_t makeNodeEditorTexture(const twk::Image& image);

// The swatch of a material (its palette row; an unknown name the default
// row): a 48 x 48 CPU rendering of the row's texture preset (seed 1), else the
// row's colour, as 8-pixel checks darkened to 0.55 and lightened by 0.15 for a
// translucent row. Made once per name; a failure stays 0 for the run.
ImTextureID materialSwatch(const std::string& name);

namespace detail {
// The 48 x 48 swatch image of a material (the texture's contents).
twk::Image swatchImage(const std::string& name);
} // namespace detail

} // namespace twk::app
