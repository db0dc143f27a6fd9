/*
 * Uploads pixel images to OpenGL and hands the texture names to Dear ImGui as ids. The upload
 * checks the image first and puts the caller's texture binding and unpack alignment back
 * afterwards, so it can run between other GL code. Ids carry no ownership: a texture lives as long
 * as some shared pointer holds it, here the node editor's static preview or the swatch cache. A
 * swatch goes from its palette row to a CPU image and then through the same upload.
 */
#include "Application/ImageTextures.h"

#include "Application/Widgets/Redraw.h"

#include "core/Texture.h"
#include "export/MaterialPalette.h"
#include "platform/Window.h"

#include <GL/gl.h>

#include <algorithm>
#include <map>

namespace twk::app {

namespace {

constexpr int kSwatchSize = 48;

} // namespace

GlTexture::~GlTexture() {
    if (name != 0 && platform::glAlive()) glDeleteTextures(1, &name);
}

ImageTexture createImageTexture(const twk::Image& image) {
    if (image.width <= 0 || image.height <= 0) return {};
    // Widened to 64 bits before multiplying: 32768 x 32768 x 4 is 4294967296, which 32 bits would
    // wrap to 0 and so match an empty pixel buffer.
    const auto expected = static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height) * 4u;
    if (image.pixels.size() != expected) return {};
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (image.width > maxSize || image.height > maxSize) return {};

    // Errors left by earlier GL calls are drained here, else the check after the upload would
    // blame them on this texture.
    while (glGetError() != GL_NO_ERROR) {}
    GLint previousTexture = 0, previousAlignment = 4;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR); // the default mip filter samples black
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are tightly packed. With an alignment of 8 left by other code, a row of 3 pixels (12
    // bytes) would be stepped as 16 and the read would run past the buffer.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.pixels.data());
    const bool failed = glGetError() != GL_NO_ERROR;
    glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
    if (failed || name == 0) {
        if (name != 0) glDeleteTextures(1, &name);
        return {};
    }
    // GL may hand out the name of a texture deleted earlier: the frame is new
    // even when its draw lists are not.
    twkui::redraw::pixelsChanged();
    return std::make_shared<const GlTexture>(name);
}

ImTextureID textureId(const ImageTexture& texture) {
    return texture ? reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture->name)) : nullptr;
}

std::uint64_t makeNodeEditorTexture(const twk::Image& image) {
    static ImageTexture preview;
    // Made while the old preview still exists, so the new id differs from the one it replaces. A
    // failed image empties the preview too.
    ImageTexture made = createImageTexture(image);
    preview = made; // frees the texture kept before
    return made ? static_cast<std::uint64_t>(made->name) : 0u;
}

twk::Image detail::swatchImage(const std::string& name) {
    const twk::PaletteMaterial& row = twk::findPaletteMaterial(name);
    twk::Image image;
    if (!row.texturePreset.empty()) {
        twk::TextureParams params;
        params.preset = row.texturePreset;
        params.resolution = kSwatchSize;
        params.seed = 1;
        if (twk::renderTextureCpu(params, image) && !image.pixels.empty()) return image;
        image = twk::Image{};
    }
    image.width = image.height = kSwatchSize;
    image.pixels.resize(static_cast<std::size_t>(kSwatchSize) * kSwatchSize * 4u);
    const bool translucent = row.baseColor[3] < 1.0f;
    const float add = translucent ? 0.15f : 0.0f;
    for (int y = 0; y < kSwatchSize; ++y)
        for (int x = 0; x < kSwatchSize; ++x) {
            // A translucent channel of 0.4 gives 0.4 + 0.15 = 0.55, stored as 140, on a light
            // check and 0.55 * 0.4 + 0.15 = 0.37, stored as 94, on a dark one. Pixel (8, 0) is
            // dark, (8, 8) light again. The checks show the translucency, as alpha stays 255.
            const float factor = translucent && (x / 8 + y / 8) % 2 == 1 ? 0.55f : 1.0f;
            std::uint8_t* p =
                &image.pixels[(static_cast<std::size_t>(y) * kSwatchSize + static_cast<std::size_t>(x)) * 4u];
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<std::uint8_t>(std::min(factor * row.baseColor[k] + add, 1.0f) * 255.0f);
            p[3] = 255;
        }
    return image;
}

ImTextureID materialSwatch(const std::string& name) {
    // Without a context there is no texture to make (and nothing to cache).
    if (!platform::glAlive()) return nullptr;
    static std::map<std::string, ImageTexture, std::less<>> cache;
    auto found = cache.find(name);
    if (found == cache.end()) found = cache.emplace(name, createImageTexture(detail::swatchImage(name))).first;
    return textureId(found->second);
}

} // namespace twk::app
