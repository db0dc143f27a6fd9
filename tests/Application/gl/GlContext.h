#pragma once
// The GL tests' one context: a hidden 64 x 64 window of the program's own
// window layer (OpenGL 3.3 core on Mesa under Xvfb), made before the first
// test and destroyed after the last; and reading textures back.

#include "platform/Window.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace twk::test {

class GlContext : public ::testing::Environment {
public:
    void SetUp() override {
        platform::WindowOptions options;
        options.width = 64;
        options.height = 64;
        options.title = "gl tests";
        std::string error;
        ASSERT_TRUE(window_.create(options, error)) << error;
    }
    void TearDown() override { window_.destroy(); }

private:
    platform::Window window_;
};

// Level 0 of a texture as RGBA8, rows in the order they were stored (GL's
// bottom row first for a render target, the image's top row first for an
// uploaded image).
struct TexturePixels {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bytes;
    std::array<int, 3> at(int x, int row) const {
        const std::size_t i =
            (static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4u;
        return {bytes[i], bytes[i + 1], bytes[i + 2]};
    }
};

inline TexturePixels readTexture(unsigned name) {
    TexturePixels t;
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &t.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &t.height);
    t.bytes.resize(static_cast<std::size_t>(t.width) * static_cast<std::size_t>(t.height) * 4u);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, t.bytes.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

inline bool near(const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance) {
    for (std::size_t k = 0; k < 3; ++k)
        if (a[k] - b[k] > tolerance || b[k] - a[k] > tolerance) return false;
    return true;
}

} // namespace twk::test
