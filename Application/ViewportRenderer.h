#pragma once
// The viewport's renderer on OpenGL 3.3 core: it draws the ground grid with its
// three axes and every uploaded mesh in its material's flat colour (one
// directional light plus a hemisphere term, or unlit as wireframe, the selected
// mesh tinted green) into an off-screen colour texture that the Viewport panel
// shows. It owns the orbit camera and answers picks by casting a ray against
// the meshes' boxes. UI thread only, with the window's context current.
//
// A frame's share of the work is bounded, so that a scene of millions of
// triangles never freezes the window: renderIfChanged fills the GL buffers with
// at most a share (Limits) of what changed in them and draws at most a share of
// the picture into a second target, which is shown once the
// picture is whole (the first one keeps the last whole picture meanwhile).
//
// Matrices are GLM's (column vectors): a mesh is drawn with proj * view *
// model; the 16 floats keep the memory order of a row-vector matrix, so the
// translation sits at [12..14].

#include "Application/Widgets/TaskState.h"
#include "core/Mesh.h"

#include <glm/mat4x4.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <future>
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

// One uploaded mesh: its runs of the shared vertex and index lists (every mesh
// lives in them, so a scene of thousands of parts is a few draw calls), its flat
// colour and its box in scene coordinates.
struct GpuMesh {
    std::uint32_t firstIndex = 0;
    std::uint32_t indexCount = 0;
    std::uint32_t firstVertex = 0; // its vertices in the shared list
    std::uint32_t vertexCount = 0;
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

// How the work is shared out. The meshes' GL buffers come in blocks of whole
// meshes of at most blockVertices and blockIndices (a mesh larger than that
// has a block of its own). One frame's renderIfChanged writes at most
// fillBytes into them, makes at most storageBytes of new storage (but always
// one block: the driver clears new storage, which costs more than writing
// it) and draws drawIndices (a third of them triangles) in a picture's first
// frame. With drawMillis above 0 its next frames draw as many as the last
// frame's rate gives in drawMillis, growing by at most a quarter a frame
// (from minDrawIndices to maxDrawIndices):
// a software driver processes the vertices on the UI thread, so a busy
// machine gets smaller steps; 0 keeps drawIndices (tests).
struct RendererLimits {
    std::size_t blockVertices = std::size_t{1} << 18;
    std::size_t blockIndices = std::size_t{1} << 20;
    std::size_t fillBytes = std::size_t{24} << 20;
    std::size_t storageBytes = std::size_t{16} << 20;
    std::uint32_t drawIndices = 300000;
    double drawMillis = 20.0;
    std::uint32_t minDrawIndices = 30000;
    std::uint32_t maxDrawIndices = 600000;
};

class ViewportRenderer;

namespace detail {
// init() with other shader sources (tests of the failure path).
bool initRenderer(ViewportRenderer& renderer, const char* vertexSource, const char* fragmentSource);
// Other limits than the program's (tests of several blocks and frames with few meshes).
void setLimits(ViewportRenderer& renderer, const RendererLimits& limits);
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
    // go into one vertex buffer (position, normal, colour) and one index buffer,
    // which the next frames fill (render() at once); without GL objects (before
    // init) only their contents are kept (uploaded()).
    void upload(const std::vector<twk::Mesh>& meshes);
    // The same with its contents made beforehand (prepareMeshUpload).
    void upload(MeshUpload prepared);
    // The same with the contents made on a task (the meshes move there), for
    // meshes too large to prepare within a frame: the renderer keeps what it
    // holds until they are ready, and a later upload or replaceMeshes drops them.
    void uploadInBackground(std::vector<twk::Mesh> meshes);
    // After the meshes it holds were edited into `meshes`: the `removed` ones from
    // index `first` on were replaced by meshes[first ...] (as many as the count
    // changed by, plus `removed`). Only those are prepared, and only the parts of
    // the buffers that changed are written again (those behind the run, when it
    // changed their places). The result equals upload(meshes). False, changing
    // nothing, when the counts do not fit the meshes it holds.
    bool replaceMeshes(const std::vector<twk::Mesh>& meshes, std::size_t first, std::size_t removed);
    // The buffers' contents as last uploaded (a background upload counts once it
    // is ready).
    const MeshUpload& uploaded() const { return held_; }

    // Fills the buffers whole, then draws the grid (unaffected by `model`) and
    // the meshes times `model` into the target at once; mesh `selected` is
    // tinted. Framebuffer 0, the viewport and GL_FILL are restored after.
    void render(const glm::mat4& model, bool wireframe, int selected);
    // The frame's part of the picture the target should show: other arguments,
    // another camera, new meshes or target size since the last whole picture, or
    // after invalidate(). It takes a finished background upload, fills the
    // buffers by at most the frame's share, then goes on with (or starts) the
    // picture by at most its share of indices; a picture of more takes several
    // frames, drawn into the other target, and the arguments of the latest call
    // are drawn after it. True when the target shows a new whole picture from
    // this frame on. A still scene costs no drawing.
    bool renderIfChanged(const glm::mat4& model, bool wireframe, int selected);
    // Work is left for the next frames: a background upload, buffers to fill or
    // a picture under way.
    bool busy() const;
    // The next renderIfChanged renders (for a change the renderer cannot see).
    void invalidate() { ++generation_; }
    // Whole pictures so far (the test aids report it).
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
    unsigned colourTexture() const { return colourTextures_[front_]; }
    const std::vector<GpuMesh>& meshes() const { return held_.meshes; }
    const std::vector<std::string>& labels() const { return held_.labels; }

    OrbitCamera camera;

private:
    // A block of the meshes' GL buffers: a run of whole meshes of held_ with
    // buffers of their own, so that no frame makes or writes more than its share
    // of storage and an edit writes again only the blocks of the meshes it changed.
    struct GlBlock {
        unsigned vertexArray = 0, vertices = 0, colours = 0, indices = 0;
        std::size_t vertexCapacity = 0, indexCapacity = 0; // of its storage; 0 before it has any
        std::size_t firstMesh = 0, meshCount = 0;          // of held_.meshes
        std::size_t vertexCount = 0, indexCount = 0;       // of those meshes
        // Its own vertices and indices (counted from its first) not written yet.
        std::size_t vertexFrom = 0, vertexTo = 0, indexFrom = 0, indexTo = 0;
    };
    // The arguments of a picture and the generation of meshes and target it used.
    struct Shown {
        glm::mat4 model{1.0f};
        bool wireframe = false;
        int selected = -1;
        OrbitCamera camera;
        std::uint64_t generation = 0;
    };
    // A picture under way: what it shows and how many of its indices are drawn.
    struct Picture {
        bool active = false;
        Shown shown;
        int target = 0;                         // the target it is drawn into
        bool begun = false;                     // cleared, the grid drawn
        std::uint32_t from = 0, to = 0, at = 0; // the tinted run; indices drawn
        float tint[3] = {0.0f, 0.0f, 0.0f};
    };

    friend bool detail::initRenderer(ViewportRenderer&, const char*, const char*);
    friend void detail::setLimits(ViewportRenderer&, const RendererLimits&);
    bool initWith(const char* vertexSource, const char* fragmentSource);
    void releaseMeshes();
    // The blocks [firstBlock, endBlock) give way to blocks of the meshes
    // [firstMesh, endMesh), to be written whole (their storage is kept for them).
    void layoutBlocks(std::size_t firstBlock, std::size_t endBlock, std::size_t firstMesh, std::size_t endMesh);
    void dropBackgroundUpload();
    // Frees what a whole upload replaced on a task of its own when it is large.
    void releaseLater(MeshUpload old);
    // The next picture step from this one's `drawn` indices in `millis` (RendererLimits).
    void adaptDrawBudget(std::uint32_t drawn, double millis);
    // Gives blocks storage and writes what they lack, at most `budget` bytes and
    // `storage` bytes of new storage (but one block); true when they hold
    // everything (also without GL or without meshes).
    bool fillBuffers(std::size_t budget, std::size_t storage);
    void releaseSpares();
    void takeBackgroundUpload();
    // A background upload is under way and not replaced.
    bool uploading() const;
    twkui::TaskGroup<MeshUpload>::Entry* currentUpload();
    void releaseTargets();
    bool makeTargets(int w, int h);
    void beginPicture(const Shown& shown, int target);
    // Draws at most `budget` more indices of the picture; true when it is whole.
    bool drawPicture(std::uint32_t budget);
    // `first` counts vertices, or indices when `indexed`.
    void draw(const ShaderConstants& constants, unsigned mode, unsigned vertexArray, int first, int count,
              bool indexed);
    Shown request(const glm::mat4& model, bool wireframe, int selected) const;
    static bool same(const Shown& a, const Shown& b);
    glm::mat4 viewOf(const OrbitCamera& c) const;

    unsigned program_ = 0;
    unsigned constantBuffer_ = 0;
    unsigned gridVertexArray_ = 0;
    unsigned gridVertexBuffer_ = 0;
    std::uint32_t gridVertexCount_ = 0;
    unsigned framebuffers_[2] = {0, 0};
    unsigned colourTextures_[2] = {0, 0};
    unsigned depthTexture_ = 0;
    int front_ = 0; // the target shown
    RendererLimits limits_;
    std::uint32_t drawBudget_ = 0;     // this frame's picture step (0: drawIndices)
    std::uint64_t seenGeneration_ = 0; // the meshes' generation renderIfChanged last saw
    MeshUpload held_;
    std::vector<GlBlock> blocks_; // in mesh order, together all of held_'s drawn meshes
    std::vector<GlBlock> spares_; // storage of blocks that went, for those to come
    std::vector<std::uint32_t> scratch_;
    // The renderer's tasks: the quit stops and waits for them with the other windows'.
    twkui::TaskOwner tasks_{"Viewport"};
    // Background uploads, oldest first: the newest is the one under way unless
    // its stop request is set; the others were replaced before they ended.
    twkui::TaskGroup<MeshUpload> uploads_{tasks_};
    twkui::TaskGroup<void> releases_{tasks_}; // buffers' contents a whole upload replaced, freed on tasks
    int width_ = 0;
    int height_ = 0;

    bool shownValid_ = false; // the front target holds a whole picture
    Shown shown_;
    Picture picture_;
    bool behind_ = false;          // the last request asked for another picture than the one shown
    std::uint64_t generation_ = 0; // grows with every upload, new target and invalidate
    std::uint64_t renders_ = 0;
};

// What upload(meshes) hands the GL buffers, without any GL call: any thread.
// A set `stop` ends it at its next mesh with nothing prepared.
MeshUpload prepareMeshUpload(std::span<const twk::Mesh> meshes, const std::atomic<bool>* stop = nullptr);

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
