#pragma once
// The viewport's renderer on OpenGL 3.3 core: it draws the ground grid with its
// three axes and every uploaded mesh in its material's flat colour (one
// directional light plus a hemisphere term, or unlit as wireframe, the selected
// mesh tinted green) into an off-screen colour texture that the Viewport panel
// shows. It owns the orbit camera and answers picks by casting a ray against
// the meshes' boxes. UI thread only, with the window's context current.
//
// Matrices are GLM's (column vectors): a mesh is drawn with proj * view *
// model; the 16 floats keep the memory order of a row-vector matrix, so the
// translation sits at [12..14].

#include "core/Mesh.h"

#include <glm/mat4x4.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace twk::app {

// ---- Records ----

struct OrbitCamera {
    float yaw = 0.6f;   // radians
    float pitch = 0.4f; // radians
    float distance = 110.0f;
    twk::Vec3 target{0.0f, 6.0f, 0.0f};
};

// One uploaded mesh: its run of the shared index buffer (every mesh lives in one
// vertex and one index buffer, so a scene of thousands of parts is a few draw
// calls), its flat colour and its box in scene coordinates.
struct GpuMesh {
    std::uint32_t firstIndex = 0;
    std::uint32_t indexCount = 0;
    std::array<float, 4> colour{0.0f, 0.0f, 0.0f, 1.0f};
    twk::Vec3 boundsMin;
    twk::Vec3 boundsMax;
};

// What upload makes of a list of meshes before any GL call: the contents of the
// shared buffers and each mesh's place in them. prepareMeshUpload makes one on
// any thread (a large scene's on the task that reads it); the renderer keeps
// what it was given, so that an edit replaces only the meshes that changed.
struct MeshUpload {
    std::vector<GpuMesh> meshes;        // the drawn meshes, in order
    std::vector<std::string> labels;    // "NAME (MATERIAL)" of each drawn mesh
    std::vector<float> vertices;        // position and normal, 6 floats a vertex
    std::vector<float> colours;         // 3 floats a vertex
    std::vector<std::uint32_t> indices; // into the whole vertex list
    // Of each given mesh, in order: its vertices and indices in the buffers
    // (0 and 0 for one that is not drawn).
    struct Span {
        std::uint32_t vertices = 0;
        std::uint32_t indices = 0;
        bool drawn = false;
    };
    std::vector<Span> spans;
};

// The uniform block CB of the shaders (std140, 176 bytes).
struct ShaderConstants {
    float mvp[16];
    float model[16];
    float color[4];
    float lightDir[4];
    float flags[4]; // x > 0.5: unlit; y > 0.5: the vertices' own colours, not `color`
};
static_assert(sizeof(ShaderConstants) == 176, "the uniform block CB is 176 bytes");

class ViewportRenderer;

namespace detail {
// init() with other shader sources (tests of the failure path).
bool initRenderer(ViewportRenderer& renderer, const char* vertexSource, const char* fragmentSource);
} // namespace detail

// ---- Renderer ----

class ViewportRenderer {
public:
    ViewportRenderer() = default;
    // Deletes the GL objects only while GL is alive (platform::glAlive).
    ~ViewportRenderer();
    ViewportRenderer(const ViewportRenderer&) = delete;
    ViewportRenderer& operator=(const ViewportRenderer&) = delete;

    // Compiles the shaders, makes the uniform buffer, the grid and a 16 x 16
    // target. False when a shader does not compile or link or the 16 x 16
    // framebuffer is incomplete (GL objects made so far are released).
    bool init();
    // Deletes every GL object (meshes keep their boxes). Before the context
    // goes; safe to call twice.
    void release();
    bool initialised() const { return program_ != 0; }

    // The target becomes max(w, 8) x max(h, 8); recreated only on a change.
    void resize(int w, int h);

    // Replaces every mesh. A mesh without indices, or with an index at or beyond
    // its vertex count, is skipped (it takes no index). A mesh whose normal count
    // differs from its position count gets area-weighted face normals. All meshes
    // go into one vertex buffer (position, normal, colour) and one index buffer;
    // without GL objects (before init) only their contents are kept (uploaded()).
    void upload(const std::vector<twk::Mesh>& meshes);
    // The same with its contents made beforehand (prepareMeshUpload): only the GL
    // buffers are filled here.
    void upload(MeshUpload prepared);
    // After the meshes it holds were edited into `meshes`: the `removed` ones from
    // index `first` on were replaced by meshes[first ...] (as many as the count
    // changed by, plus `removed`). Only those are prepared; the rest of the
    // buffers' contents move. The result equals upload(meshes). False, changing
    // nothing, when the counts do not fit the meshes it holds.
    bool replaceMeshes(const std::vector<twk::Mesh>& meshes, std::size_t first, std::size_t removed);
    // The buffers' contents as last uploaded.
    const MeshUpload& uploaded() const { return held_; }

    // Draws the grid (unaffected by `model`) and the meshes times `model` into
    // the target; mesh `selected` is tinted. Framebuffer 0, the viewport and
    // GL_FILL are restored after.
    void render(const glm::mat4& model, bool wireframe, int selected);
    // render() only when the target would show something else than it holds:
    // other arguments, another camera, new meshes or target size since the last
    // render, or after invalidate(). True when it rendered. The target keeps
    // its pixels in between, so a still scene costs no drawing.
    bool renderIfChanged(const glm::mat4& model, bool wireframe, int selected);
    // The next renderIfChanged renders (for a change the renderer cannot see).
    void invalidate() { ++generation_; }
    // Renders so far (the test aids report it).
    std::uint64_t renderCount() const { return renders_; }

    // The mesh whose box the ray under pixel (x, y) of the image (top-left
    // origin) meets first, through `model`; ties keep the lower index. -1 for
    // none, without meshes, or when view * projection or `model` cannot be
    // inverted.
    int pick(float x, float y, const glm::mat4& model) const;

    glm::mat4 view() const;
    glm::mat4 projection() const;

    // Camera moves: mouse deltas in pixels, the wheel in notches.
    void orbit(float dx, float dy);
    void pan(float dx, float dy);
    void zoom(float wheel);
    void resetCamera();
    void frameBounds(const twk::Vec3& min, const twk::Vec3& max);

    int width() const { return width_; }
    int height() const { return height_; }
    unsigned colourTexture() const { return colourTexture_; }
    const std::vector<GpuMesh>& meshes() const { return held_.meshes; }
    const std::vector<std::string>& labels() const { return held_.labels; }

    OrbitCamera camera;

private:
    friend bool detail::initRenderer(ViewportRenderer&, const char*, const char*);
    bool initWith(const char* vertexSource, const char* fragmentSource);
    void releaseMeshes();
    // The GL buffers from held_ (none without GL or without indices).
    void fillMeshBuffers();
    void releaseTargets();
    bool makeTargets(int w, int h);
    // `first` counts vertices, or indices when `indexed`.
    void draw(const ShaderConstants& constants, unsigned mode, unsigned vertexArray, int first, int count,
              bool indexed);

    unsigned program_ = 0;
    unsigned constantBuffer_ = 0;
    unsigned gridVertexArray_ = 0;
    unsigned gridVertexBuffer_ = 0;
    std::uint32_t gridVertexCount_ = 0;
    unsigned framebuffer_ = 0;
    unsigned colourTexture_ = 0;
    unsigned depthTexture_ = 0;
    unsigned meshVertexArray_ = 0;
    unsigned meshVertexBuffer_ = 0; // position and normal, 6 floats a vertex
    unsigned meshColourBuffer_ = 0; // 3 floats a vertex
    unsigned meshIndexBuffer_ = 0;
    std::uint32_t meshIndexCount_ = 0;
    MeshUpload held_;
    int width_ = 0;
    int height_ = 0;

    // What the target shows: the arguments and camera of the last render and the
    // generation of meshes and target it used.
    struct Shown {
        glm::mat4 model{1.0f};
        bool wireframe = false;
        int selected = -1;
        OrbitCamera camera;
        std::uint64_t generation = 0;
    };
    bool shownValid_ = false;
    Shown shown_;
    std::uint64_t generation_ = 0; // grows with every upload, new target and invalidate
    std::uint64_t renders_ = 0;
};

// What upload(meshes) hands the GL buffers, without any GL call: any thread.
MeshUpload prepareMeshUpload(std::span<const twk::Mesh> meshes);

// ---- Colours ----

// A material's flat colour (alpha 1): its palette row's base colour, or the
// mean of a 16 x 16 CPU rendering (seed 1) of the row's texture preset. Cached
// per name for the program's lifetime. Any thread.
std::array<float, 4> materialColour(const std::string& name);

namespace detail {
// The 166 grid and axis vertices, position and normal (6 floats each).
std::vector<float> gridVertices();
// Position and normal interleaved, 6 floats a vertex (face normals as upload()).
std::vector<float> interleavedVertices(const twk::Mesh& mesh);
// The same, appended to `out`.
void appendInterleavedVertices(const twk::Mesh& mesh, std::vector<float>& out);
// Every index below the vertex count.
bool indicesInRange(const twk::Mesh& mesh);
} // namespace detail

} // namespace twk::app
