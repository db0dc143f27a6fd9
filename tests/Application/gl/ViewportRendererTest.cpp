// The viewport renderer on Mesa under Xvfb: its target, what it draws, uploads,
// picking and the camera.

#include "Application/ViewportRenderer.h"

#include "tests/Application/gl/GlContext.h"
#include "tests/support/ExpectVec.h"
#include "tests/support/Wait.h"

#include "core/Primitives.h"

#include <glm/ext/matrix_transform.hpp>
#include <glm/vec4.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace twk::app {
namespace {

using twk::test::near;
using twk::test::readTexture;
using Rgb = std::array<int, 3>;

constexpr Rgb kBackground{16, 19, 24};
constexpr Rgb kGrid{71, 79, 92};
constexpr Rgb kXAxis{217, 64, 64};

twk::Mesh box(twk::Vec3 centre, twk::Vec3 size, const char* material = "metal") {
    twk::Mesh m = twk::makeBox(centre, size);
    m.material = material;
    return m;
}

int countNear(const twk::test::TexturePixels& t, const Rgb& colour, int tolerance) {
    int n = 0;
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) n += near(t.at(x, y), colour, tolerance) ? 1 : 0;
    return n;
}

// Looking down -Z from (0, 0, distance) at the origin.
void lookAlongMinusZ(ViewportRenderer& r, float distance) {
    r.camera.yaw = 0.0f;
    r.camera.pitch = 0.0f;
    r.camera.distance = distance;
    r.camera.target = {0.0f, 0.0f, 0.0f};
}

TEST(ViewportRenderer, DrawsTheBackgroundGridAndAxesIntoItsTarget) {
    ViewportRenderer r;
    ASSERT_TRUE(r.init());
    EXPECT_EQ(r.width(), 16);
    EXPECT_EQ(r.height(), 16);
    EXPECT_EQ(readTexture(r.colourTexture()).width, 16);

    r.resize(64, 48);
    r.render(glm::mat4(1.0f), false, -1);
    const twk::test::TexturePixels t = readTexture(r.colourTexture());
    ASSERT_EQ(t.width, 64);
    ASSERT_EQ(t.height, 48);
    EXPECT_TRUE(near(t.at(63, 47), kBackground, 1)) << "the top-right corner (GL's last row)";
    EXPECT_GT(countNear(t, kXAxis, 12), 0);
    EXPECT_GT(countNear(t, kGrid, 6), 0);

    // The state the frame's own drawing relies on comes back.
    GLint framebuffer = -1, viewport[4] = {}, polygon[2] = {};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_POLYGON_MODE, polygon);
    EXPECT_EQ(framebuffer, 0);
    EXPECT_EQ(viewport[2], 64) << "the window's viewport";
    EXPECT_EQ(polygon[0], GL_FILL);
    r.release();
}

TEST(ViewportRenderer, TargetIsAtLeast8x8AndRecreatedOnlyOnAChange) {
    ViewportRenderer r;
    ASSERT_TRUE(r.init());
    r.resize(3, 500);
    EXPECT_EQ(r.width(), 8);
    EXPECT_EQ(r.height(), 500);
    const unsigned texture = r.colourTexture();
    const twk::test::TexturePixels t = readTexture(texture);
    EXPECT_EQ(t.width, 8);
    EXPECT_EQ(t.height, 500);
    r.resize(3, 500);
    r.resize(2, 500);
    r.resize(8, 500);
    EXPECT_EQ(r.colourTexture(), texture);
    r.release();
}

TEST(ViewportRenderer, ShaderFailuresMakeInitFail) {
    ViewportRenderer r;
    EXPECT_FALSE(detail::initRenderer(r, "#version 330 core\nvoid main() { gl_Position = nope; }\n",
                                      "#version 330 core\nout vec4 c; void main() { c = vec4(1.0); }\n"));
    EXPECT_FALSE(r.initialised());
    // Compiles and links, but has no uniform block CB to feed.
    EXPECT_FALSE(detail::initRenderer(r, "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n",
                                      "#version 330 core\nout vec4 c; void main() { c = vec4(1.0); }\n"));
    EXPECT_TRUE(r.init());
    r.release();
}

TEST(ViewportRenderer, UploadSkipsMeshesWithoutIndicesOrWithIndicesOutOfRange) {
    ViewportRenderer r;
    ASSERT_TRUE(r.init());
    twk::Mesh noIndices = box({0, 0, 0}, {1, 1, 1});
    noIndices.indices.clear();
    twk::Mesh outOfRange = box({0, 0, 0}, {1, 1, 1});
    outOfRange.indices.back() = static_cast<std::uint32_t>(outOfRange.positions.size());
    twk::Mesh first = box({5, 80, 0}, {2, 2, 2}, "glass");
    first.name = "first";
    twk::Mesh second = box({-5, 80, 0}, {2, 2, 2}, "no such material");
    second.name = "second";
    second.normals.clear(); // face normals are made for it
    r.upload({noIndices, first, outOfRange, second});
    ASSERT_EQ(r.meshes().size(), 2u);
    EXPECT_EQ(r.labels(), (std::vector<std::string>{"first (glass)", "second (no such material)"}));
    EXPECT_EQ(r.meshes()[0].indexCount, 36u);
    twk::test::expectVecFloatEq(r.meshes()[1].boundsMin, -6.0f, 79.0f, -1.0f);
    const std::array<float, 4> fallback = materialColour("default");
    EXPECT_EQ(r.meshes()[1].colour, fallback) << "an unknown material takes the default row's colour";
    EXPECT_FLOAT_EQ(fallback[0], 0.7f);

    // Both draw: the lit boxes show up in the image (the grid lies below it).
    lookAlongMinusZ(r, 20.0f);
    r.camera.target = {0.0f, 80.0f, 0.0f};
    r.resize(64, 32);
    r.render(glm::mat4(1.0f), false, -1);
    const twk::test::TexturePixels t = readTexture(r.colourTexture());
    EXPECT_FALSE(near(t.at(22, 16), kBackground, 2)) << "the second box (left)";
    EXPECT_FALSE(near(t.at(42, 16), kBackground, 2)) << "the first box (right)";
    EXPECT_TRUE(near(t.at(32, 16), kBackground, 2)) << "nothing between them";
    r.release();
}

TEST(ViewportRenderer, PickFindsTheNearestBoxAndRefusesWhatCannotBeInverted) {
    struct Case {
        const char* what;
        std::vector<twk::Mesh> meshes;
        float distance;
        float x, y; // pixels of a 100 x 50 image
        glm::mat4 model;
        int expected;
    };
    const glm::mat4 identity(1.0f);
    const Case cases[] = {
        {"a tie keeps the lower index",
         {box({0, 0, 0}, {2, 2, 2}), box({0, 0, 0}, {2, 2, 2})},
         20,
         50,
         25,
         identity,
         0},
        {"the nearer box wins", {box({0, 0, -9}, {2, 2, 2}), box({0, 0, 0}, {2, 2, 2})}, 20, 50, 25, identity, 1},
        {"a miss", {box({0, 0, 0}, {2, 2, 2})}, 20, 2, 2, identity, -1},
        {"no meshes", {}, 20, 50, 25, identity, -1},
        {"a singular model", {box({0, 0, 0}, {2, 2, 2})}, 20, 50, 25, glm::mat4(0.0f), -1},
        {"a model flattened on x",
         {box({0, 0, 0}, {2, 2, 2})},
         20,
         50,
         25,
         glm::scale(identity, glm::vec3(0.0f, 1.0f, 1.0f)),
         -1},
        {"the model moves the boxes away",
         {box({0, 0, 0}, {2, 2, 2})},
         20,
         50,
         25,
         glm::translate(identity, glm::vec3(30.0f, 0.0f, 0.0f)),
         -1},
        {"the model moves a box under the pointer",
         {box({30, 0, 0}, {2, 2, 2})},
         20,
         50,
         25,
         glm::translate(identity, glm::vec3(-30.0f, 0.0f, 0.0f)),
         0},
        {"a ray starting inside a box hits it at 0",
         {box({0, 0, -2}, {1, 1, 1}), box({0, 0, 0}, {10, 10, 10})},
         0.5f,
         50,
         25,
         identity,
         1},
        {"at the edge of the image",
         {box({0, 0, 0}, {2, 2, 2}), box({-16, 0, 0}, {2, 2, 4})},
         20,
         0.5f,
         25,
         identity,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ViewportRenderer r; // boxes only: picking needs no GL objects
        r.resize(100, 50);
        lookAlongMinusZ(r, c.distance);
        r.upload(c.meshes);
        EXPECT_EQ(r.pick(c.x, c.y, c.model), c.expected);
    }
}

TEST(ViewportRenderer, CameraMovesStopAtTheirLimits) {
    ViewportRenderer r;
    r.frameBounds({1, 2, 3}, {1, 2, 3});
    EXPECT_FLOAT_EQ(r.camera.distance, 0.5f) << "0.2 x 1.6 = 0.32 is below the floor";
    twk::test::expectVecFloatEq(r.camera.target, 1.0f, 2.0f, 3.0f);
    r.frameBounds({-500, 0, -500}, {500, 10, 500});
    EXPECT_FLOAT_EQ(r.camera.distance, 400.0f);
    r.frameBounds({0, 0, 0}, {3, 4, 0});
    EXPECT_FLOAT_EQ(r.camera.distance, 8.0f);
    EXPECT_FLOAT_EQ(r.camera.yaw, 0.6f) << "framing keeps the angles";

    r.zoom(1.0f);
    EXPECT_FLOAT_EQ(r.camera.distance, 7.2f);
    r.zoom(200.0f);
    EXPECT_FLOAT_EQ(r.camera.distance, 0.3f);
    r.zoom(-400.0f);
    EXPECT_FLOAT_EQ(r.camera.distance, 500.0f);

    r.orbit(80.0f, 0.0f);
    EXPECT_NEAR(r.camera.yaw, 0.6f - 0.8f, 1e-6f);
    r.orbit(0.0f, 1000.0f);
    EXPECT_FLOAT_EQ(r.camera.pitch, 1.5f);
    r.orbit(0.0f, -5000.0f);
    EXPECT_FLOAT_EQ(r.camera.pitch, -1.5f);

    r.resetCamera();
    EXPECT_FLOAT_EQ(r.camera.yaw, 0.6f);
    EXPECT_FLOAT_EQ(r.camera.pitch, 0.4f);
    EXPECT_FLOAT_EQ(r.camera.distance, 110.0f);
    twk::test::expectVecFloatEq(r.camera.target, 0.0f, 4.0f, 0.0f);
}

TEST(ViewportRenderer, PanDragsTheSceneWithThePointer) {
    ViewportRenderer r;
    r.resize(200, 100);
    const twk::Vec3 old = r.camera.target;
    const float distance = r.camera.distance;
    r.pan(10.0f, 0.0f);
    r.pan(0.0f, 10.0f);
    EXPECT_FLOAT_EQ(r.camera.distance, distance);
    const glm::vec4 clip = r.projection() * r.view() * glm::vec4(old.x, old.y, old.z, 1.0f);
    EXPECT_GT(clip.x / clip.w, 0.01f) << "right of the centre";
    EXPECT_LT(clip.y / clip.w, -0.01f) << "below the centre";
    // Each pixel moves the target by distance x 0.0015.
    const float moved = std::hypot(r.camera.target.x - old.x, r.camera.target.y - old.y, r.camera.target.z - old.z);
    EXPECT_NEAR(moved, std::sqrt(2.0f) * 10.0f * distance * 0.0015f, 1e-3f);
}

TEST(ViewportRenderer, ASelectedWireframeMeshShowsExactlyItsTint) {
    ViewportRenderer r;
    ASSERT_TRUE(r.init());
    lookAlongMinusZ(r, 6.0f);
    r.camera.target = {0.0f, 300.0f, 0.0f}; // the grid and axes lie below the view
    r.resize(64, 64);
    r.upload({box({0, 300, 0}, {3, 3, 3}, "paint_red")});
    r.render(glm::mat4(1.0f), true, 0);
    const std::array<float, 4> c = materialColour("paint_red");
    const Rgb tint{static_cast<int>(std::lround(std::min(0.4f * c[0] + 0.12f, 1.0f) * 255.0f)),
                   static_cast<int>(std::lround(std::min(0.4f * c[1] + 0.54f, 1.0f) * 255.0f)),
                   static_cast<int>(std::lround(std::min(0.4f * c[2] + 0.12f, 1.0f) * 255.0f))};
    const twk::test::TexturePixels t = readTexture(r.colourTexture());
    int lines = 0;
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) {
            const Rgb p = t.at(x, y);
            if (near(p, kBackground, 0)) continue;
            EXPECT_TRUE(near(p, tint, 1)) << x << "," << y << ": " << p[0] << " " << p[1] << " " << p[2];
            ++lines;
        }
    EXPECT_GT(lines, 30);

    // Lit and unselected, the front face is shaded in the material's own colour.
    r.render(glm::mat4(1.0f), false, -1);
    const Rgb lit = readTexture(r.colourTexture()).at(32, 32);
    EXPECT_GT(lit[0], lit[1] + 20) << "red paint";
    r.release();
}

// Every mesh goes into one buffer and is drawn in a few runs: each keeps its own
// lit colour, the meshes stay in their order (of two coplanar faces the first one
// drawn shows), and the selected one alone is tinted wherever it stands in the list.
TEST(ViewportRenderer, ManyMeshesInOneBufferKeepTheirColoursOrderAndTint) {
    ViewportRenderer r;
    ASSERT_TRUE(r.init());
    lookAlongMinusZ(r, 8.0f);
    r.camera.target = {0.0f, 300.0f, 0.0f};
    r.resize(64, 64);
    std::vector<twk::Mesh> meshes;
    for (int i = 0; i < 500; ++i) meshes.push_back(box({100.0f + static_cast<float>(i), 0, 0}, {1, 1, 1}));
    meshes.insert(meshes.begin() + 200, box({0, 300, 0}, {2, 2, 2}, "paint_red"));
    meshes.insert(meshes.begin() + 201, box({0, 300, 0}, {2, 2, 2}, "glass")); // the same faces, drawn later
    r.upload(meshes);
    ASSERT_EQ(r.meshes().size(), 502u);

    // The front face (normal +Z) lit as the shader lights it, in the material's colour.
    const std::array<float, 4> red = materialColour("paint_red");
    const glm::vec3 l = glm::normalize(glm::vec3(0.4f, 1.0f, 0.5f));
    const float light = 0.25f * 0.5f + 0.75f * std::max(l.z, 0.0f);
    const auto lit = [&](const std::array<float, 4>& c) {
        return Rgb{static_cast<int>(std::lround(std::min(c[0] * (0.25f + light), 1.0f) * 255.0f)),
                   static_cast<int>(std::lround(std::min(c[1] * (0.25f + light), 1.0f) * 255.0f)),
                   static_cast<int>(std::lround(std::min(c[2] * (0.25f + light), 1.0f) * 255.0f))};
    };
    const auto tinted = [](const std::array<float, 4>& c) {
        return std::array<float, 4>{std::min(0.4f * c[0] + 0.12f, 1.0f), std::min(0.4f * c[1] + 0.54f, 1.0f),
                                    std::min(0.4f * c[2] + 0.12f, 1.0f), 1.0f};
    };
    const struct {
        int selected;
        Rgb centre;
    } cases[] = {
        {-1, lit(red)},          // nothing selected: the first of the two faces
        {201, lit(red)},         // the later one selected: still hidden behind the first
        {200, lit(tinted(red))}, // the first one selected: tinted
        {0, lit(red)},           // another mesh selected
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected);
        r.render(glm::mat4(1.0f), false, c.selected);
        const Rgb got = readTexture(r.colourTexture()).at(32, 32);
        EXPECT_TRUE(near(got, c.centre, 1)) << got[0] << " " << got[1] << " " << got[2];
    }
    r.release();
}

// Blocks of five boxes (a box has 24 vertices and 36 indices) and a frame's
// share of two blocks' bytes, one new block and ten boxes' indices.
RendererLimits smallLimits() {
    RendererLimits l;
    l.blockVertices = 5 * 24;
    l.blockIndices = 5 * 36;
    l.fillBytes = 2 * 5 * 24 * 36 + 2 * 5 * 36 * 4;
    l.storageBytes = 0;
    l.drawIndices = 10 * 36;
    l.drawMillis = 0.0; // the same steps on any machine
    return l;
}

// 40 boxes of the four materials on an 8 x 5 grid in front of the camera.
std::vector<twk::Mesh> boxGrid() {
    const char* materials[] = {"paint_red", "glass", "metal", "wood"};
    std::vector<twk::Mesh> meshes;
    for (int i = 0; i < 40; ++i)
        meshes.push_back(box({static_cast<float>(i % 8) - 3.5f, static_cast<float>(i / 8) - 2.0f, 0},
                             {0.8f, 0.8f, 0.8f}, materials[i % 4]));
    return meshes;
}

// Frames (renderIfChanged) until the renderer has nothing left to do; their count.
int framesUntilDone(ViewportRenderer& r, int selected) {
    int frames = 0;
    do {
        r.renderIfChanged(glm::mat4(1.0f), false, selected);
        ++frames;
    } while (r.busy() && frames < 1000);
    return frames;
}

// A picture of more than a frame's share is drawn over several frames into the
// other target: until it is whole the last picture shows. An edit that moves
// meshes drops a picture under way, one that keeps their places (a drag) lets it
// go on; either way the end shows the scene as one render() of it does.
TEST(ViewportRenderer, ALargeSceneIsFilledAndDrawnOverSeveralFrames) {
    ViewportRenderer r, fresh;
    for (ViewportRenderer* v : {&r, &fresh}) {
        ASSERT_TRUE(v->init());
        lookAlongMinusZ(*v, 12.0f);
        v->resize(64, 64);
    }
    detail::setLimits(r, smallLimits());
    r.render(glm::mat4(1.0f), false, -1);
    const twk::test::TexturePixels empty = readTexture(r.colourTexture());
    std::vector<twk::Mesh> meshes = boxGrid();
    r.upload(meshes);
    int frames = 0, shownEarly = 0;
    while (r.busy() || frames == 0) {
        const bool whole = r.renderIfChanged(glm::mat4(1.0f), false, 3);
        ++frames;
        if (!whole && readTexture(r.colourTexture()).bytes != empty.bytes) ++shownEarly;
        ASSERT_LT(frames, 100);
    }
    // Eight blocks, one made and written a frame; from the eighth frame on the
    // picture's 1,440 indices at 360 a frame.
    EXPECT_EQ(frames, 8 + 3);
    EXPECT_EQ(shownEarly, 0) << "a part of the picture showed";
    fresh.upload(meshes);
    fresh.render(glm::mat4(1.0f), false, 3);
    EXPECT_TRUE(readTexture(r.colourTexture()).bytes == readTexture(fresh.colourTexture()).bytes);
    EXPECT_EQ(framesUntilDone(r, 3), 1) << "a still scene costs no drawing";

    const struct {
        const char* edit;
        std::size_t first, removed, inserted;
        twk::Mesh mesh;
    } edits[] = {
        {"one moved (its place in the buffers kept)", 12, 1, 1, box({0, 0, 1}, {0.8f, 0.8f, 0.8f}, "wood")},
        {"one deleted", 12, 1, 0, {}},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.edit);
        r.camera.yaw += 0.3f;
        fresh.camera.yaw += 0.3f;
        r.renderIfChanged(glm::mat4(1.0f), false, 3);
        ASSERT_TRUE(r.busy()) << "the new picture is under way";
        const auto at = meshes.begin() + static_cast<std::ptrdiff_t>(e.first);
        meshes.erase(at, at + static_cast<std::ptrdiff_t>(e.removed));
        if (e.inserted) meshes.insert(meshes.begin() + static_cast<std::ptrdiff_t>(e.first), e.mesh);
        ASSERT_TRUE(r.replaceMeshes(meshes, e.first, e.removed));
        framesUntilDone(r, 3);
        fresh.upload(meshes);
        fresh.render(glm::mat4(1.0f), false, 3);
        EXPECT_TRUE(readTexture(r.colourTexture()).bytes == readTexture(fresh.colourTexture()).bytes);
    }

    // Meshes made on a task come in place of those held once they are ready.
    r.uploadInBackground(boxGrid());
    EXPECT_TRUE(r.busy());
    ASSERT_TRUE(twk::test::waitUntil([&] {
        r.renderIfChanged(glm::mat4(1.0f), false, 3);
        return !r.busy();
    }));
    EXPECT_EQ(r.meshes().size(), 40u);
    fresh.upload(boxGrid());
    fresh.render(glm::mat4(1.0f), false, 3);
    EXPECT_TRUE(readTexture(r.colourTexture()).bytes == readTexture(fresh.colourTexture()).bytes);

    // The quit's stop ends an upload under way: it is waited for and never shown.
    r.uploadInBackground(std::vector<twk::Mesh>(20000, boxGrid().front()));
    EXPECT_TRUE(r.busy());
    twkui::stopAllTasks();
    EXPECT_FALSE(r.busy());
    r.renderIfChanged(glm::mat4(1.0f), false, 3);
    EXPECT_EQ(r.meshes().size(), 40u);
    const std::atomic<bool> stop{true};
    EXPECT_TRUE(prepareMeshUpload(boxGrid(), &stop).meshes.empty());
    r.release();
    fresh.release();
}

// An edit rewrites only the blocks of the meshes it changed, whose storage it
// keeps, and a block of few meshes takes in the next: either way the picture is
// that of the edited meshes uploaded afresh.
TEST(ViewportRenderer, AnEditedSceneDrawsAsTheSameMeshesUploadedAfresh) {
    ViewportRenderer edited, fresh;
    for (ViewportRenderer* r : {&edited, &fresh}) {
        ASSERT_TRUE(r->init());
        lookAlongMinusZ(*r, 12.0f);
        r->resize(64, 64);
    }
    RendererLimits blocks = smallLimits();
    blocks.fillBytes = blocks.storageBytes = SIZE_MAX;
    blocks.drawIndices = UINT32_MAX;
    detail::setLimits(edited, blocks);
    std::vector<twk::Mesh> meshes = boxGrid();
    edited.upload(meshes);
    twk::Mesh many; // more than a block holds: a block of its own
    for (int i = 0; i < 7; ++i) many.append(box({static_cast<float>(i) - 3.0f, 2.5f, 0.5f}, {0.5f, 0.5f, 0.5f}));
    many.material = "metal";
    const struct {
        const char* edit;
        std::size_t first, removed, inserted;
        twk::Mesh mesh;
    } edits[] = {
        {"the first one deleted", 0, 1, 0, {}},
        {"a large one put in", 1, 0, 1, box({0, 0, 1}, {3, 3, 0.5f}, "wood")},
        {"one changed", 5, 1, 1, box({2, 2, 0.5f}, {1.5f, 0.5f, 0.5f}, "glass")},
        {"one put in at the end", 40, 0, 1, box({3, -2, 0.5f}, {1, 1, 1}, "paint_red")},
        {"three deleted across blocks", 8, 3, 0, {}},
        {"one of seven boxes put in", 20, 0, 1, many},
        {"all but two deleted", 2, 37, 0, {}},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.edit);
        const auto at = meshes.begin() + static_cast<std::ptrdiff_t>(e.first);
        meshes.erase(at, at + static_cast<std::ptrdiff_t>(e.removed));
        if (e.inserted) meshes.insert(meshes.begin() + static_cast<std::ptrdiff_t>(e.first), e.mesh);
        ASSERT_TRUE(edited.replaceMeshes(meshes, e.first, e.removed));
        fresh.upload(meshes);
        edited.render(glm::mat4(1.0f), false, 1);
        fresh.render(glm::mat4(1.0f), false, 1);
        const twk::test::TexturePixels got = readTexture(edited.colourTexture());
        EXPECT_LT(countNear(got, kBackground, 2), 64 * 64 * 9 / 10) << "the meshes fill part of the view";
        EXPECT_TRUE(got.bytes == readTexture(fresh.colourTexture()).bytes);
    }
    edited.release();
    fresh.release();
}

} // namespace
} // namespace twk::app
