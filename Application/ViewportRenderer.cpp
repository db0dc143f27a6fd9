/*
 * Draws triangle meshes, a ground grid and a tinted selection into an off-screen OpenGL target,
 * and spreads uploads and draws over several frames so that a large scene does not stall one.
 * Meshes are flattened on the CPU into held_, which is cut into blocks with GL buffers of their
 * own; fillBuffers writes the ranges still pending and drawPicture draws from them. New meshes or
 * a new size raise generation_, and renderIfChanged begins a picture when its request differs from
 * the one shown. Two colour targets alternate, keeping a finished picture visible meanwhile.
 * Drawing needs a successful init, while held_ outlives the GL objects.
 */
#include "Application/ViewportRenderer.h"

#include "Application/Widgets/ViewMath.h"
#include "core/Texture.h"
#include "core/VecMath.h"
#include "export/MaterialPalette.h"
#include "platform/Window.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/ext/scalar_constants.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

namespace twk::app {

namespace {

constexpr float kClear[4] = {0.063f, 0.075f, 0.094f, 1.0f};
constexpr float kGridColour[3] = {0.28f, 0.31f, 0.36f};
constexpr float kXAxisColour[3] = {0.85f, 0.25f, 0.25f};
constexpr float kZAxisColour[3] = {0.25f, 0.45f, 0.9f};
constexpr float kYAxisColour[3] = {0.3f, 0.85f, 0.35f};
// The direction in which the light travels; the fragment shader negates it to get the vector
// towards the light.
constexpr float kLightDir[4] = {-0.4f, -1.0f, -0.5f, 0.0f};
// Position then normal, three floats each, so the stride is 24 bytes. Colours sit in a separate,
// tightly packed buffer.
constexpr std::size_t kFloatsPerVertex = 6;
constexpr GLsizei kStride = static_cast<GLsizei>(kFloatsPerVertex * sizeof(float));

// The uniform block both stages read: std140, the layout of ShaderConstants.
const char* const kConstantBlock = R"(#version 330 core
layout(std140) uniform CB {
    mat4 mvp;
    mat4 model;
    vec4 color;
    vec4 lightDir;
    vec4 flags;
};
)";

// The normal is transformed with w = 0, which keeps the model matrix's translation out of it. The
// grid's vertex array leaves attribute 2 disabled; that does not show, because the grid pass takes
// its colour from the uniform.
const char* const kVertexBody = R"(
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec3 inColour;
out vec3 vNormal;
flat out vec3 vColour;
void main() {
    gl_Position = mvp * vec4(inPosition, 1.0);
    vNormal = (model * vec4(inNormal, 0.0)).xyz;
    vColour = inColour;
}
)";

// flags.x above 0.5 skips the lighting and flags.y above 0.5 takes the vertex colour instead of
// the uniform one. A normal pointing straight down gets hemi = 0 and d = 0, so it keeps a quarter
// of its colour; one pointing straight up gets hemi = 1, d of about 0.84 and a factor of about
// 1.13, which the 8-bit target clamps.
const char* const kFragmentBody = R"(
in vec3 vNormal;
flat in vec3 vColour;
out vec4 outColour;
void main() {
    vec4 base = flags.y > 0.5 ? vec4(vColour, 1.0) : color;
    if (flags.x > 0.5) {
        outColour = base;
        return;
    }
    vec3 n = normalize(vNormal);
    vec3 l = normalize(-lightDir.xyz);
    float d = max(dot(n, l), 0.0);
    float hemi = 0.5 + 0.5 * n.y;
    float light = 0.25 * hemi + 0.75 * d;
    outColour = vec4(base.rgb * (0.25 + light), base.a);
}
)";

// Returns 0 when the shader cannot be made or does not compile, with nothing left to delete.
GLuint compileShader(GLenum kind, const char* source) {
    const GLuint shader = glCreateShader(kind);
    if (shader == 0) return 0;
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Returns 0 on failure. A program that links but has no active CB block counts as failed too,
// since the matrices and colours reach the shaders through that block alone.
GLuint linkProgram(const char* vertexSource, const char* fragmentSource) {
    const GLuint vs = compileShader(GL_VERTEX_SHADER, vertexSource);
    const GLuint fs = vs ? compileShader(GL_FRAGMENT_SHADER, fragmentSource) : 0;
    GLuint program = 0;
    if (vs && fs) {
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        GLint ok = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        const GLuint block = ok == GL_TRUE ? glGetUniformBlockIndex(program, "CB") : GL_INVALID_INDEX;
        if (block == GL_INVALID_INDEX) {
            glDeleteProgram(program);
            program = 0;
        } else {
            // Binding point 0 is the one drawPicture binds constantBuffer_ to; the two must agree.
            glUniformBlockBinding(program, block, 0);
        }
    }
    // A shader still attached to a program is only marked here and goes when the program does, so
    // this is right on success and on failure alike.
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return program;
}

// A vertex array over one interleaved buffer (and a colour and an index buffer
// when given).
GLuint makeVertexArray(GLuint vertexBuffer, GLuint indexBuffer, GLuint colourBuffer = 0) {
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, kStride, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, kStride, reinterpret_cast<const void*>(3 * sizeof(float)));
    if (colourBuffer) {
        glBindBuffer(GL_ARRAY_BUFFER, colourBuffer);
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    }
    // The index buffer binding is part of the vertex array's state, so it is made while the array
    // is bound, and the array is unbound before other buffers are. The attributes have already
    // recorded their buffers, so unbinding GL_ARRAY_BUFFER does not affect them.
    if (indexBuffer) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return vao;
}

// Null data reserves storage with undefined contents, to be written later by fillBuffers. Binding
// GL_ELEMENT_ARRAY_BUFFER would change a bound vertex array, so none may be bound here;
// makeVertexArray and drawPicture both leave none bound.
GLuint makeBuffer(GLenum target, const void* data, std::size_t bytes) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(target, buffer);
    glBufferData(target, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
    glBindBuffer(target, 0);
    return buffer;
}

// Zeroes the name after deleting, as the two helpers below do, so release functions may run
// repeatedly or on a half-built renderer.
void deleteBuffer(unsigned& name) {
    if (name) glDeleteBuffers(1, &name);
    name = 0;
}

void deleteVertexArray(unsigned& name) {
    if (name) glDeleteVertexArrays(1, &name);
    name = 0;
}

void deleteTexture(unsigned& name) {
    if (name) glDeleteTextures(1, &name);
    name = 0;
}

void setColour(ShaderConstants& c, const float rgb[3]) {
    c.color[0] = rgb[0];
    c.color[1] = rgb[1];
    c.color[2] = rgb[2];
    c.color[3] = 1.0f;
}

// glm stores matrices by column, as std140 expects a mat4, so the sixteen floats are copied
// without transposing.
void setMatrix(float out[16], const glm::mat4& m) { std::memcpy(out, glm::value_ptr(m), 16 * sizeof(float)); }

glm::vec3 toGlm(const twk::Vec3& v) { return glm::vec3(v.x, v.y, v.z); }

} // namespace

// ---- Set-up and teardown ----------------------------------------------------

ViewportRenderer::~ViewportRenderer() {
    // Deleting GL names needs a live context; without one they are simply dropped.
    if (platform::glAlive()) release();
}

// Both stages get the same block text in front, so their view of CB cannot differ. It must come
// first because it carries the #version line.
bool ViewportRenderer::init() {
    const std::string vertex = std::string(kConstantBlock) + kVertexBody;
    const std::string fragment = std::string(kConstantBlock) + kFragmentBody;
    return initWith(vertex.c_str(), fragment.c_str());
}

bool detail::initRenderer(ViewportRenderer& renderer, const char* vertexSource, const char* fragmentSource) {
    return renderer.initWith(vertexSource, fragmentSource);
}

// Block sizes are read when blocks are laid out, so new limits do not reshape the blocks that
// already exist; the frame budgets apply from the next call on.
void detail::setLimits(ViewportRenderer& renderer, const RendererLimits& limits) { renderer.limits_ = limits; }

// Starts by releasing what is there, so it can be called again, and leaves no GL objects behind
// when it returns false. Meshes in held_ survive both cases.
bool ViewportRenderer::initWith(const char* vertexSource, const char* fragmentSource) {
    release();
    program_ = linkProgram(vertexSource, fragmentSource);
    if (program_ == 0) return false;

    glGenBuffers(1, &constantBuffer_);
    glBindBuffer(GL_UNIFORM_BUFFER, constantBuffer_);
    glBufferData(GL_UNIFORM_BUFFER, sizeof(ShaderConstants), nullptr, GL_STREAM_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);

    const std::vector<float> grid = detail::gridVertices();
    gridVertexCount_ = static_cast<std::uint32_t>(grid.size() / kFloatsPerVertex);
    gridVertexBuffer_ = makeBuffer(GL_ARRAY_BUFFER, grid.data(), grid.size() * sizeof(float));
    gridVertexArray_ = makeVertexArray(gridVertexBuffer_, 0);

    // A zero size cannot match the clamped one in resize, so the targets are made. 16 by 16 serves
    // until resize is given another size.
    width_ = height_ = 0;
    resize(16, 16);
    // makeTargets drops both framebuffers when either is incomplete, so a zero name here means
    // that it failed.
    if (framebuffers_[0] == 0) {
        release();
        return false;
    }
    // Meshes held from before are drawn again.
    ++generation_;
    return true;
}

// Frees the GL side only. held_ and the block layout stay, with the blocks marked as unwritten, so
// a later initWith brings the same scene back without a new upload.
void ViewportRenderer::release() {
    picture_.active = false;
    releaseMeshes();
    releaseTargets();
    deleteVertexArray(gridVertexArray_);
    deleteBuffer(gridVertexBuffer_);
    deleteBuffer(constantBuffer_);
    gridVertexCount_ = 0;
    if (program_) glDeleteProgram(program_);
    program_ = 0;
}

namespace {

// Deletes a block's GL objects; it then has no storage.
template <typename Block>
void deleteStorage(Block& b) {
    deleteVertexArray(b.vertexArray);
    deleteBuffer(b.vertices);
    deleteBuffer(b.colours);
    deleteBuffer(b.indices);
    b.vertexCapacity = b.indexCapacity = 0;
}

} // namespace

void ViewportRenderer::releaseMeshes() {
    // The blocks stay, to be given storage and written whole once GL is back.
    for (GlBlock& b : blocks_) {
        deleteStorage(b);
        b.vertexFrom = b.indexFrom = 0;
        b.vertexTo = b.vertexCount;
        b.indexTo = b.indexCount;
    }
    releaseSpares();
}

// Spares are the storage of blocks that layoutBlocks replaced, kept for fillBuffers to hand to new
// blocks.
void ViewportRenderer::releaseSpares() {
    for (GlBlock& b : spares_) deleteStorage(b);
    spares_.clear();
}

// Clearing shownValid_ makes the next request draw even if it equals the last one. A picture under
// way is given up because the target holding its earlier steps is gone.
void ViewportRenderer::releaseTargets() {
    for (int i = 0; i < 2; ++i) {
        if (framebuffers_[i]) glDeleteFramebuffers(1, &framebuffers_[i]);
        framebuffers_[i] = 0;
        deleteTexture(colourTextures_[i]);
    }
    deleteTexture(depthTexture_);
    front_ = 0;
    shownValid_ = false;
    picture_.active = false;
}

// Makes both colour targets and their common depth, or none: a single incomplete framebuffer
// releases them all and returns false. The caller's texture and framebuffer bindings are put back,
// since making the targets changes both.
bool ViewportRenderer::makeTargets(int w, int h) {
    GLint previousTexture = 0, previousFramebuffer = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    const auto makeTexture = [w, h](GLint format, GLenum pixelFormat, GLenum type) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, format, w, h, 0, pixelFormat, type, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        return texture;
    };
    // Two colour targets share the depth: a picture of several frames is drawn
    // into the one not shown.
    depthTexture_ = makeTexture(GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT);
    bool complete = true;
    for (int i = 0; i < 2; ++i) {
        colourTextures_[i] = makeTexture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
        glGenFramebuffers(1, &framebuffers_[i]);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[i]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colourTextures_[i], 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depthTexture_, 0);
        complete = complete && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
    if (!complete) releaseTargets();
    return complete;
}

// Sizes below 8 are raised, so 0 by 300 becomes 8 by 300. An unchanged size returns early only
// while the textures exist, which means that a failed attempt is tried again on the next call.
// Raising generation_ makes the picture count as changed.
void ViewportRenderer::resize(int w, int h) {
    w = std::max(w, 8);
    h = std::max(h, 8);
    if (w == width_ && h == height_ && colourTextures_[0] != 0) return;
    width_ = w;
    height_ = h;
    ++generation_;
    if (!initialised()) return;
    releaseTargets();
    makeTargets(w, h);
}

// ---- Meshes -----------------------------------------------------------------

std::vector<float> detail::gridVertices() {
    std::vector<float> v;
    // From -100 to 100 in steps of 5 there are 41 values; without 0 that leaves 40, each giving
    // two lines of two vertices, or 160. The three axis lines add 6.
    v.reserve(166 * kFloatsPerVertex);
    const auto add = [&v](float x, float y, float z) { v.insert(v.end(), {x, y, z, 0.0f, 1.0f, 0.0f}); };
    for (int k = -100; k <= 100; k += 5) {
        if (k == 0) continue;
        const float f = static_cast<float>(k);
        add(f, 0.0f, -100.0f);
        add(f, 0.0f, 100.0f);
        add(-100.0f, 0.0f, f);
        add(100.0f, 0.0f, f);
    }
    // drawPicture finds the axes by counting back from the end: X at g - 6, Z at g - 4 and Y at g
    // - 2, or 160, 162 and 164 of 166 vertices. They must stay last and in this order.
    add(-100.0f, 0.0f, 0.0f);
    add(100.0f, 0.0f, 0.0f);
    add(0.0f, 0.0f, -100.0f);
    add(0.0f, 0.0f, 100.0f);
    add(0.0f, 0.0f, 0.0f);
    add(0.0f, 20.0f, 0.0f);
    return v;
}

// An empty index list passes, so prepareMeshUpload tests for that separately.
bool detail::indicesInRange(const twk::Mesh& mesh) {
    const std::size_t count = mesh.positions.size();
    return std::all_of(mesh.indices.begin(), mesh.indices.end(), [count](std::uint32_t i) { return i < count; });
}

std::vector<float> detail::interleavedVertices(const twk::Mesh& mesh) {
    std::vector<float> out;
    appendInterleavedVertices(mesh, out);
    return out;
}

// Appends six floats per vertex. The mesh's normals are used as they are when there is exactly one
// per position; with another count they are worked out from the triangles. Lengths need not be 1,
// since the fragment shader normalises.
void detail::appendInterleavedVertices(const twk::Mesh& mesh, std::vector<float>& out) {
    const std::size_t n = mesh.positions.size();
    std::vector<glm::vec3> normals;
    const bool own = mesh.normals.size() == n;
    if (!own) {
        // Area-weighted face normals: the unnormalised cross product of a
        // triangle is twice its area.
        normals.assign(n, glm::vec3(0.0f));
        for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
            const std::uint32_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
            // A triangle with an index out of range is left out of the sums. The loop condition
            // likewise ignores one or two indices left over at the end.
            if (a >= n || b >= n || c >= n) continue;
            const glm::vec3 face = toGlm(twk::triangleCross(mesh.positions[a], mesh.positions[b], mesh.positions[c]));
            normals[a] += face;
            normals[b] += face;
            normals[c] += face;
        }
        for (glm::vec3& nrm : normals) {
            // Vertices used by no triangle, or only by flat ones, sum to zero length, and bad
            // positions can give a length that is not finite. Both get an upward normal instead of
            // a division that yields NaN.
            const float len = glm::length(nrm);
            nrm = std::isfinite(len) && len > 0.0f ? nrm / len : glm::vec3(0.0f, 1.0f, 0.0f);
        }
    }
    std::size_t at = out.size();
    out.resize(at + n * kFloatsPerVertex);
    for (std::size_t i = 0; i < n; ++i, at += kFloatsPerVertex) {
        const twk::Vec3& p = mesh.positions[i];
        const glm::vec3 nrm = own ? toGlm(mesh.normals[i]) : normals[i];
        const float v[kFloatsPerVertex] = {p.x, p.y, p.z, nrm.x, nrm.y, nrm.z};
        std::copy(v, v + kFloatsPerVertex, out.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

// Flattens the meshes into one set of arrays and makes no GL calls of its own, so a background
// task can run it. Indices count from the start of the whole vertex array: after a mesh of 8
// vertices and 36 indices, the next has firstVertex 8 and firstIndex 36, and its index 2 is stored
// as 10. When stop is set it returns an empty upload rather than a partial one.
MeshUpload prepareMeshUpload(std::span<const twk::Mesh> meshes, const std::atomic<bool>* stop) {
    MeshUpload out;
    std::size_t vertexCount = 0, indexCount = 0;
    for (const twk::Mesh& mesh : meshes) {
        vertexCount += mesh.positions.size();
        indexCount += mesh.indices.size();
    }
    // Room to grow by an eighth: the edits that add parts then move nothing (the
    // room is address space only until it is written).
    const auto roomy = [](std::size_t n) { return n + n / 8; };
    out.vertices.reserve(roomy(vertexCount * kFloatsPerVertex));
    out.colours.reserve(roomy(vertexCount * 3));
    out.indices.reserve(roomy(indexCount));
    out.meshes.reserve(roomy(meshes.size()));
    out.labels.reserve(roomy(meshes.size()));
    out.spans.reserve(roomy(meshes.size()));
    for (const twk::Mesh& mesh : meshes) {
        // Relaxed order is enough: the flag only asks for an early end and announces no other
        // data.
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return {};
        // The entry is added before the mesh is tested, so spans has one per input mesh, while
        // meshes and labels have one per drawn mesh. replaceMeshes relies on this to translate
        // between the two numberings.
        MeshUpload::Span& span = out.spans.emplace_back();
        if (mesh.indices.empty() || !detail::indicesInRange(mesh)) continue;
        span = {static_cast<std::uint32_t>(mesh.positions.size()), static_cast<std::uint32_t>(mesh.indices.size()),
                true};
        GpuMesh g;
        g.firstIndex = static_cast<std::uint32_t>(out.indices.size());
        g.indexCount = span.indices;
        g.colour = materialColour(mesh.material);
        const auto base = static_cast<std::uint32_t>(out.vertices.size() / kFloatsPerVertex);
        g.firstVertex = base;
        g.vertexCount = span.vertices;
        detail::appendInterleavedVertices(mesh, out.vertices);
        for (std::size_t i = 0; i < mesh.positions.size(); ++i)
            out.colours.insert(out.colours.end(), {g.colour[0], g.colour[1], g.colour[2]});
        for (std::uint32_t i : mesh.indices) out.indices.push_back(base + i);
        const twk::Bounds b = mesh.bounds();
        g.boundsMin = b.min;
        g.boundsMax = b.max;
        out.meshes.push_back(g);
        out.labels.push_back(mesh.name + " (" + mesh.material + ")");
    }
    return out;
}

void ViewportRenderer::upload(const std::vector<twk::Mesh>& meshes) { upload(prepareMeshUpload(meshes)); }

// Replaces the whole scene. The old arrays leave held_ by the swap and go to releaseLater; the old
// blocks give way to new ones, and their storage becomes spare.
void ViewportRenderer::upload(MeshUpload prepared) {
    // Cancelled first, so that an older background result cannot overwrite these meshes later.
    dropBackgroundUpload();
    std::swap(held_, prepared);
    releaseLater(std::move(prepared));
    ++generation_;
    picture_.active = false;
    layoutBlocks(0, blocks_.size(), 0, held_.meshes.size());
}

// Returns without waiting. The present meshes stay in place until takeBackgroundUpload finds the
// task ended; a later upload, background upload or successful change through replaceMeshes cancels
// it.
void ViewportRenderer::uploadInBackground(std::vector<twk::Mesh> meshes) {
    dropBackgroundUpload();
    // A task that cannot start or runs out of memory leaves no meshes.
    // The meshes go on the task: the body's own copy is freed there, not with the task's record.
    uploads_.start(
        [meshes = std::move(meshes)](twkui::TaskGroup<MeshUpload>::Entry& task) mutable {
            const std::vector<twk::Mesh> own = std::move(meshes);
            return prepareMeshUpload(own, &task.cancel);
        },
        [](const std::string&) { return MeshUpload{}; });
}

// Takes the arrays by value, so returning early frees them here. The limit of 2^18 elements is
// 262144 floats and indices of 4 bytes, or 1 MiB.
void ViewportRenderer::releaseLater(MeshUpload old) {
    releases_.dropEnded();
    // Freeing tens of MB costs a frame milliseconds; what a task cannot take is freed here.
    if (old.vertices.size() + old.indices.size() < (std::size_t{1} << 18)) return;
    releases_.start(
        [old = std::move(old)](twkui::TaskGroup<void>::Entry&) mutable {
            const MeshUpload gone = std::move(old);
            (void)gone;
        },
        [](const std::string&) {});
}

// Only the last entry can be current: uploadInBackground cancels the earlier ones before it starts
// another.
bool ViewportRenderer::uploading() const { return !uploads_.empty() && !uploads_.entries().back().cancel.load(); }

twkui::TaskGroup<MeshUpload>::Entry* ViewportRenderer::currentUpload() {
    return uploading() ? &uploads_.entries().back() : nullptr;
}

void ViewportRenderer::dropBackgroundUpload() {
    // A replaced upload stops at its next mesh; its record goes once its task ended.
    for (auto& task : uploads_.entries()) task.cancel.store(true);
    uploads_.dropEnded();
}

// Called on the drawing path, so held_ changes between frames' draws and not from the task. The
// result is taken out before upload runs, because upload cancels the entry and drops ended
// records; the task pointer must not be used after that.
void ViewportRenderer::takeBackgroundUpload() {
    if (auto* task = currentUpload(); task != nullptr && task->ended()) upload(uploads_.take(*task));
    uploads_.dropEnded();
}

namespace {

// v[from, to) := run, moving what follows at most once.
template <typename T>
void splice(std::vector<T>& v, std::size_t from, std::size_t to, std::vector<T>& run) {
    // Elements common to both lengths are overwritten in place and only the difference is erased
    // or inserted. With [2, 5) and a run of 5, three are overwritten and two are inserted at 5.
    // The run's elements are moved from, so its contents are spent afterwards.
    const std::size_t old = to - from, n = run.size(), kept = std::min(old, n);
    const auto at = v.begin() + static_cast<std::ptrdiff_t>(from);
    std::move(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(kept), at);
    if (n < old)
        v.erase(at + static_cast<std::ptrdiff_t>(n), v.begin() + static_cast<std::ptrdiff_t>(to));
    else if (n > old)
        v.insert(v.begin() + static_cast<std::ptrdiff_t>(to),
                 std::make_move_iterator(run.begin() + static_cast<std::ptrdiff_t>(kept)),
                 std::make_move_iterator(run.end()));
}

} // namespace

// Takes the whole new list, in which the meshes [first, first + removed) of the old one gave way
// to a run starting at first. With 10 old meshes, 11 new ones and 1 removed at 3, inserted is 2
// and the run is meshes 3 and 4. The meshes outside the run must be the same as before; this is
// not checked. False means that the numbers do not fit and nothing was changed.
bool ViewportRenderer::replaceMeshes(const std::vector<twk::Mesh>& meshes, std::size_t first, std::size_t removed) {
    std::vector<MeshUpload::Span>& spans = held_.spans;
    // The tests stand in this order because the sizes are unsigned: first is known to be within
    // spans before it is subtracted, and the last test keeps inserted from wrapping below zero.
    if (first > spans.size() || removed > spans.size() - first || meshes.size() + removed < spans.size()) return false;
    const std::size_t inserted = meshes.size() + removed - spans.size();
    if (inserted > meshes.size() - first) return false;
    if (removed == 0 && inserted == 0) return true;
    // A background upload still running was started from an earlier scene and would undo this
    // change when taken.
    dropBackgroundUpload();
    MeshUpload run = prepareMeshUpload(std::span<const twk::Mesh>(meshes).subspan(first, inserted));
    // Where the run starts and ends in the buffers and among the drawn meshes.
    std::size_t vertexAt = 0, indexAt = 0, drawnAt = 0;
    for (std::size_t i = 0; i < first; ++i) {
        vertexAt += spans[i].vertices;
        indexAt += spans[i].indices;
        drawnAt += spans[i].drawn ? 1 : 0;
    }
    std::size_t vertexEnd = vertexAt, indexEnd = indexAt, drawnEnd = drawnAt;
    for (std::size_t i = first; i < first + removed; ++i) {
        vertexEnd += spans[i].vertices;
        indexEnd += spans[i].indices;
        drawnEnd += spans[i].drawn ? 1 : 0;
    }
    // The run was prepared as if it stood alone, with indices and offsets from zero, so it is
    // moved to its place among the held arrays.
    for (std::uint32_t& i : run.indices) i += static_cast<std::uint32_t>(vertexAt);
    for (GpuMesh& g : run.meshes) {
        g.firstIndex += static_cast<std::uint32_t>(indexAt);
        g.firstVertex += static_cast<std::uint32_t>(vertexAt);
    }
    const std::size_t runVertices = run.vertices.size() / kFloatsPerVertex, runIndices = run.indices.size(),
                      runDrawn = run.meshes.size();
    // Unsigned arithmetic wraps: adding the difference moves the later ones either way.
    const auto vertexShift = static_cast<std::uint32_t>(runVertices - (vertexEnd - vertexAt));
    // For example, 8 vertices replaced by 5 give a vertexShift of 2^32 - 3, and adding that to an
    // index of 20 gives 17.
    const auto indexShift = static_cast<std::uint32_t>(runIndices - (indexEnd - indexAt));
    // The blocks that held the replaced meshes (or, for meshes only put in, the
    // one before them): the rest keep their contents, since each block counts its
    // vertices from its own first.
    const std::size_t oldDrawn = held_.meshes.size();
    std::size_t firstBlock = 0, endBlock = 0;
    if (!blocks_.empty() && oldDrawn > 0) {
        // When meshes are only put in, the range is the one mesh before them, or mesh 0 at the
        // start: inserting at drawn mesh 7 gives lo = 6 and hi = 7. Otherwise it is the replaced
        // range itself, and hi stays within the old count.
        const std::size_t lo = drawnEnd > drawnAt || drawnAt == 0 ? drawnAt : drawnAt - 1;
        const std::size_t hi = std::min(std::max(drawnEnd, lo + 1), oldDrawn);
        // Blocks cover the drawn meshes in order and without gaps, so a binary search on where
        // each ends finds the one that holds the mesh.
        const auto holding = [this](std::size_t mesh) {
            const auto found =
                std::upper_bound(blocks_.begin(), blocks_.end(), mesh,
                                 [](std::size_t m, const GlBlock& b) { return m < b.firstMesh + b.meshCount; });
            return std::min(static_cast<std::size_t>(found - blocks_.begin()), blocks_.size() - 1);
        };
        firstBlock = holding(std::min(lo, oldDrawn - 1));
        endBlock = holding(hi - 1) + 1;
    }
    const bool inOneBlock = endBlock == firstBlock + 1 && drawnEnd > drawnAt &&
                            drawnAt >= blocks_[firstBlock].firstMesh &&
                            drawnEnd <= blocks_[firstBlock].firstMesh + blocks_[firstBlock].meshCount;
    // The sizes of the run as a whole decide this, not those of single meshes: as long as the
    // totals match, nothing outside the run moves and the block's own counts stay right.
    const bool placesKept = vertexShift == 0 && indexShift == 0 && runDrawn == drawnEnd - drawnAt && inOneBlock;
    // The block's pending ranges are counted from its first mesh, whose offsets are needed below.
    const GpuMesh blockHead = placesKept ? held_.meshes[blocks_[firstBlock].firstMesh] : GpuMesh{};
    splice(held_.vertices, vertexAt * kFloatsPerVertex, vertexEnd * kFloatsPerVertex, run.vertices);
    splice(held_.colours, vertexAt * 3, vertexEnd * 3, run.colours);
    splice(held_.indices, indexAt, indexEnd, run.indices);
    // Only the indices after the run refer to vertices that moved. Those before it are untouched,
    // and the run's own were adjusted above.
    if (vertexShift != 0)
        for (std::size_t k = indexAt + runIndices; k < held_.indices.size(); ++k) held_.indices[k] += vertexShift;
    splice(held_.meshes, drawnAt, drawnEnd, run.meshes);
    if (vertexShift != 0 || indexShift != 0)
        for (std::size_t k = drawnAt + runDrawn; k < held_.meshes.size(); ++k) {
            held_.meshes[k].firstIndex += indexShift;
            held_.meshes[k].firstVertex += vertexShift;
        }
    splice(held_.labels, drawnAt, drawnEnd, run.labels);
    splice(spans, first, first + removed, run.spans);
    ++generation_;
    if (placesKept) {
        // The same sizes in one block (a part dragged): only their bytes are
        // written again, and a picture under way goes on.
        GlBlock& b = blocks_[firstBlock];
        // Joins the new range with one still pending into a single range that covers both: [10,
        // 20) and [30, 40) become [10, 40). The gap is written again too, from the same held data.
        const auto mark = [](std::size_t& from, std::size_t& to, std::size_t a, std::size_t z) {
            const bool pending = from < to;
            from = pending ? std::min(from, a) : a;
            to = pending ? std::max(to, z) : z;
        };
        mark(b.vertexFrom, b.vertexTo, vertexAt - blockHead.firstVertex,
             vertexAt - blockHead.firstVertex + runVertices);
        mark(b.indexFrom, b.indexTo, indexAt - blockHead.firstIndex, indexAt - blockHead.firstIndex + runIndices);
        return true;
    }
    // A picture remembers how far it got as a position in the index array, and that position means
    // nothing once the array is laid out anew.
    picture_.active = false;
    // Without blocks there were no drawn meshes, so what held_ has now is the run alone.
    if (blocks_.empty()) {
        layoutBlocks(0, 0, 0, held_.meshes.size());
        return true;
    }
    // The blocks after keep their contents and move by the change of the count.
    const auto delta = static_cast<std::ptrdiff_t>(runDrawn) - static_cast<std::ptrdiff_t>(drawnEnd - drawnAt);
    const auto moved = [delta](std::size_t m) {
        return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m) + delta);
    };
    // [from, end) is the stretch of drawn meshes to lay out again, in the new numbering. If the
    // touched block held meshes 4 to 9 and one was added, from is 4 and end is 11.
    const std::size_t from = blocks_[firstBlock].firstMesh;
    std::size_t end = moved(blocks_[endBlock - 1].firstMesh + blocks_[endBlock - 1].meshCount);
    for (std::size_t k = endBlock; k < blocks_.size(); ++k) blocks_[k].firstMesh = moved(blocks_[k].firstMesh);
    // A run that ends up small takes in the block after it.
    if (endBlock < blocks_.size() && end > from) {
        // Joining the neighbour keeps repeated removals from leaving a trail of tiny blocks, each
        // needing storage and a draw call of its own. It is done only when the result still fits
        // one block's limits.
        const GlBlock& next = blocks_[endBlock];
        const GpuMesh &a = held_.meshes[from], &z = held_.meshes[end - 1];
        if (z.firstVertex + z.vertexCount - a.firstVertex + next.vertexCount <= limits_.blockVertices &&
            z.firstIndex + z.indexCount - a.firstIndex + next.indexCount <= limits_.blockIndices) {
            end += next.meshCount;
            ++endBlock;
        }
    }
    layoutBlocks(firstBlock, endBlock, from, end);
    return true;
}

// Replaces blocks [firstBlock, endBlock) by new ones over the drawn meshes [firstMesh, endMesh),
// filled in order. With room for 100 vertices, meshes of 60, 30 and 20 give one block of 90 and
// one of 20. The blocks after them must already carry their new firstMesh. No GL call is made
// here, so it works before init too.
void ViewportRenderer::layoutBlocks(std::size_t firstBlock, std::size_t endBlock, std::size_t firstMesh,
                                    std::size_t endMesh) {
    std::vector<GlBlock> made;
    GlBlock b;
    const auto close = [&made, &b] {
        if (b.meshCount == 0) return;
        b.vertexTo = b.vertexCount;
        b.indexTo = b.indexCount;
        made.push_back(b);
        b = GlBlock{};
    };
    for (std::size_t m = firstMesh; m < endMesh; ++m) {
        const GpuMesh& g = held_.meshes[m];
        // A mesh is not split: one larger than the limits gets a block to itself, which is why an
        // empty block accepts whatever comes.
        if (b.meshCount > 0 && (b.vertexCount + g.vertexCount > limits_.blockVertices ||
                                b.indexCount + g.indexCount > limits_.blockIndices))
            close();
        if (b.meshCount == 0) b.firstMesh = m;
        ++b.meshCount;
        b.vertexCount += g.vertexCount;
        b.indexCount += g.indexCount;
    }
    close();
    // Their storage waits for the new blocks.
    for (std::size_t k = firstBlock; k < endBlock; ++k)
        if (blocks_[k].vertexCapacity > 0) spares_.push_back(blocks_[k]);
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(firstBlock),
                  blocks_.begin() + static_cast<std::ptrdiff_t>(endBlock));
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(firstBlock), made.begin(), made.end());
}

// Gives blocks their storage and writes what is pending, up to budget bytes written and storage
// bytes newly made. It returns true once nothing is left, and also while there is no GL to fill;
// otherwise the next call carries on from vertexFrom and indexFrom. SIZE_MAX for both finishes in
// one call.
bool ViewportRenderer::fillBuffers(std::size_t budget, std::size_t storage) {
    if (!initialised()) return true;
    constexpr std::size_t bytesPerVertex = (kFloatsPerVertex + 3) * sizeof(float);
    bool made = false, whole = true;
    for (GlBlock& b : blocks_) {
        if (b.vertexCapacity == 0) {
            // A spare's storage when one is large enough, else new storage: one
            // block a frame, and more while they fit the frame's share (the driver
            // clears new storage, which costs more than writing it).
            const auto spare = std::find_if(spares_.begin(), spares_.end(), [&b](const GlBlock& s) {
                return s.vertexCapacity >= b.vertexCount && s.indexCapacity >= b.indexCount;
            });
            // The names change hands: erasing the spare without deleting its objects leaves the
            // block as their one owner.
            if (spare != spares_.end()) {
                b.vertexArray = spare->vertexArray;
                b.vertices = spare->vertices;
                b.colours = spare->colours;
                b.indices = spare->indices;
                b.vertexCapacity = spare->vertexCapacity;
                b.indexCapacity = spare->indexCapacity;
                spares_.erase(spare);
            } else {
                // Storage is made at the full block limit even for a small block, so that it can
                // serve other blocks later as a spare. An oversized mesh gets the room it needs.
                const std::size_t vertices = std::max(b.vertexCount, limits_.blockVertices);
                const std::size_t indices = std::max(b.indexCount, limits_.blockIndices);
                const std::size_t bytes = vertices * bytesPerVertex + indices * sizeof(std::uint32_t);
                // The first new storage of a call is made whatever its size, otherwise a block
                // larger than the share would wait forever. Stopping here leaves the later blocks,
                // with their pending writes, to the next call.
                if (made && bytes > storage) {
                    whole = false;
                    break;
                }
                made = true;
                storage -= std::min(storage, bytes);
                b.vertices = makeBuffer(GL_ARRAY_BUFFER, nullptr, vertices * kFloatsPerVertex * sizeof(float));
                b.colours = makeBuffer(GL_ARRAY_BUFFER, nullptr, vertices * 3 * sizeof(float));
                b.indices = makeBuffer(GL_ELEMENT_ARRAY_BUFFER, nullptr, indices * sizeof(std::uint32_t));
                b.vertexArray = makeVertexArray(b.vertices, b.indices, b.colours);
                b.vertexCapacity = vertices;
                b.indexCapacity = indices;
            }
        }
        // The copy-write target leaves the bound vertex arrays alone.
        const GpuMesh& head = held_.meshes[b.firstMesh];
        if (b.vertexFrom < b.vertexTo && budget > 0) {
            // At least one vertex goes out while budget remains, so even a tiny budget makes
            // progress. A vertex costs 36 bytes here, 24 for position and normal and 12 for
            // colour, so 3600 bytes write 100 vertices. Both buffers advance together under the
            // one vertexFrom.
            const std::size_t n =
                std::min(b.vertexTo - b.vertexFrom, std::max<std::size_t>(budget / bytesPerVertex, 1));
            const std::size_t at = head.firstVertex + b.vertexFrom;
            glBindBuffer(GL_COPY_WRITE_BUFFER, b.vertices);
            glBufferSubData(GL_COPY_WRITE_BUFFER,
                            static_cast<GLintptr>(b.vertexFrom * kFloatsPerVertex * sizeof(float)),
                            static_cast<GLsizeiptr>(n * kFloatsPerVertex * sizeof(float)),
                            held_.vertices.data() + at * kFloatsPerVertex);
            glBindBuffer(GL_COPY_WRITE_BUFFER, b.colours);
            glBufferSubData(GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(b.vertexFrom * 3 * sizeof(float)),
                            static_cast<GLsizeiptr>(n * 3 * sizeof(float)), held_.colours.data() + at * 3);
            b.vertexFrom += n;
            budget -= std::min(budget, n * bytesPerVertex);
        }
        if (b.indexFrom < b.indexTo && budget > 0) {
            // Counted from the block's first vertex.
            const std::size_t n =
                std::min(b.indexTo - b.indexFrom, std::max<std::size_t>(budget / sizeof(std::uint32_t), 1));
            const std::uint32_t* from = held_.indices.data() + head.firstIndex + b.indexFrom;
            scratch_.resize(n);
            // Held indices count over the whole scene and the block's from its own first vertex:
            // with that at 500, index 512 is written as 12. This lets a block keep its buffer
            // contents when earlier meshes change in size.
            for (std::size_t k = 0; k < n; ++k) scratch_[k] = from[k] - head.firstVertex;
            glBindBuffer(GL_COPY_WRITE_BUFFER, b.indices);
            glBufferSubData(GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(b.indexFrom * sizeof(std::uint32_t)),
                            static_cast<GLsizeiptr>(n * sizeof(std::uint32_t)), scratch_.data());
            b.indexFrom += n;
            budget -= std::min(budget, n * sizeof(std::uint32_t));
        }
        glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
        whole = whole && b.vertexFrom >= b.vertexTo && b.indexFrom >= b.indexTo;
    }
    // What no block took goes once every block has its storage.
    if (whole) {
        releaseSpares();
        // Swapping with an empty vector gives the memory back, which clear() would keep.
        std::vector<std::uint32_t>().swap(scratch_);
    }
    return whole;
}

// True while further calls of renderIfChanged have work to do, so a loop that sleeps when idle
// must keep going. Unwritten blocks count only once initialised, because without GL they would
// stay unwritten and this would never turn false.
bool ViewportRenderer::busy() const {
    const bool unwritten = std::any_of(blocks_.begin(), blocks_.end(), [](const GlBlock& b) {
        return b.vertexCapacity == 0 || b.vertexFrom < b.vertexTo || b.indexFrom < b.indexTo;
    });
    return uploading() || picture_.active || behind_ || (initialised() && unwritten);
}

// ---- Drawing ----------------------------------------------------------------

void ViewportRenderer::draw(const ShaderConstants& constants, unsigned mode, unsigned vertexArray, int first, int count,
                            bool indexed) {
    // Orphan the block's storage, then fill it, so no draw waits on the last.
    glBindBuffer(GL_UNIFORM_BUFFER, constantBuffer_);
    glBufferData(GL_UNIFORM_BUFFER, sizeof(ShaderConstants), nullptr, GL_STREAM_DRAW);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(ShaderConstants), &constants);
    glBindVertexArray(vertexArray);
    // For indexed draws first counts indices within the block's own buffer, and GL wants it as a
    // byte offset there.
    if (indexed)
        glDrawElements(mode, count, GL_UNSIGNED_INT,
                       reinterpret_cast<const void*>(static_cast<std::uintptr_t>(first) * sizeof(std::uint32_t)));
    else
        glDrawArrays(mode, first, count);
}

// A copy of what the picture depends on, the camera included, so that one drawn over several
// frames stays consistent while the user moves on.
ViewportRenderer::Shown ViewportRenderer::request(const glm::mat4& model, bool wireframe, int selected) const {
    return Shown{model, wireframe, selected, camera, generation_};
}

// Compares exactly, without a tolerance. The target's size is covered by generation, which resize
// raises.
bool ViewportRenderer::same(const Shown& a, const Shown& b) {
    const OrbitCamera &p = a.camera, &q = b.camera;
    return a.generation == b.generation && a.model == b.model && a.wireframe == b.wireframe &&
           a.selected == b.selected && p.yaw == q.yaw && p.pitch == q.pitch && p.distance == q.distance &&
           p.target.x == q.target.x && p.target.y == q.target.y && p.target.z == q.target.z;
}

// Does one frame's share of work and returns true when the visible texture changed: a picture was
// finished, or a step went straight into the shown target. The order is to take a finished upload,
// fill the buffers, begin a picture if the request differs, then draw one step.
bool ViewportRenderer::renderIfChanged(const glm::mat4& model, bool wireframe, int selected) {
    behind_ = false;
    if (!initialised() || framebuffers_[0] == 0) return false;
    takeBackgroundUpload();
    const Shown wanted = request(model, wireframe, selected);
    // The picture waits for the buffers; the target keeps what it shows.
    const bool changed = generation_ != seenGeneration_;
    // Noted before the buffers are filled. If filling takes several frames, changed is false again
    // by the time it ends, and the picture begins in that same frame.
    seenGeneration_ = generation_;
    if (!fillBuffers(limits_.fillBytes, limits_.storageBytes)) return false;
    // The frame that brought a large scene's new meshes pays for them (the edit, the
    // writes): their picture begins in the next, while the last one stays shown.
    if (changed && shownValid_ && held_.indices.size() > limits_.drawIndices) {
        behind_ = true;
        return false;
    }
    // A picture under way is finished with the request it began with, even if the camera has moved
    // since. Starting over on each change could keep a large scene from ever being completed;
    // behind_ reports the difference at the end.
    if (!picture_.active) {
        if (shownValid_ && same(shown_, wanted)) return false;
        // Into the other target, unless the shown one holds no whole picture.
        beginPicture(wanted, shownValid_ ? 1 - front_ : front_);
    }
    // With no whole picture to keep on show, the first one is built up in view, so each of its
    // steps counts as a change.
    const bool intoFront = picture_.target == front_;
    const std::uint32_t budget = drawBudget_ != 0 ? drawBudget_ : limits_.drawIndices;
    const std::uint32_t before = picture_.at;
    const auto start = std::chrono::steady_clock::now();
    const bool whole = drawPicture(budget);
    adaptDrawBudget(picture_.at - before,
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!whole) return intoFront;
    // The target becomes the shown one only now that it is whole, and shown_ records the request
    // it was drawn for, not the latest one.
    front_ = picture_.target;
    shown_ = picture_.shown;
    shownValid_ = true;
    picture_.active = false;
    ++renders_;
    behind_ = !same(shown_, wanted);
    return true;
}

// Scales the step so that the next one takes about drawMillis; a limit of zero or less turns this
// off. With a budget of 300000 and a goal of 4 ms, a step that took 10 ms leads to 120000, while
// one of 2 ms would ask for 600000 and is held to 375000. The result then stays within the minimum
// and maximum.
void ViewportRenderer::adaptDrawBudget(std::uint32_t drawn, double millis) {
    // Too few indices or too short a time say nothing of the rate.
    if (limits_.drawMillis <= 0.0 || drawn < limits_.minDrawIndices || millis < 0.5) return;
    // A picture's last step, shorter than the budget, tells nothing of the next one's cost.
    if (drawn < (drawBudget_ != 0 ? drawBudget_ : limits_.drawIndices)) return;
    // Down at once, up by at most a quarter: a step's cost depends on what it draws.
    const double now = drawBudget_ != 0 ? drawBudget_ : limits_.drawIndices;
    const double next = std::min(static_cast<double>(drawn) * limits_.drawMillis / millis, 1.25 * now);
    drawBudget_ = static_cast<std::uint32_t>(
        std::clamp(next, static_cast<double>(limits_.minDrawIndices), static_cast<double>(limits_.maxDrawIndices)));
}

// Draws the whole picture in this one call, without budgets and without asking whether something
// changed. It replaces a picture under way and waits for neither the buffers nor later frames,
// though it does not wait for a background upload that is still running.
void ViewportRenderer::render(const glm::mat4& model, bool wireframe, int selected) {
    if (!initialised() || framebuffers_[0] == 0) return;
    takeBackgroundUpload();
    fillBuffers(SIZE_MAX, SIZE_MAX);
    beginPicture(request(model, wireframe, selected), shownValid_ ? 1 - front_ : front_);
    drawPicture(UINT32_MAX);
    front_ = picture_.target;
    shown_ = picture_.shown;
    shownValid_ = true;
    picture_.active = false;
    behind_ = false;
    ++renders_;
}

void ViewportRenderer::beginPicture(const Shown& shown, int target) {
    // Each picture starts at the first step: what it draws first may cost more than the last one's end.
    drawBudget_ = 0;
    Picture& p = picture_;
    p = Picture{};
    p.active = true;
    p.shown = shown;
    p.target = target;
    // The meshes in their order, in at most three runs of the one index buffer:
    // those before the selected one, the selected one tinted, those after it.
    const auto total = static_cast<std::uint32_t>(held_.indices.size());
    // With from and to both at the end, the first run covers all the indices and the tinted one is
    // empty. That is also what a selection of -1 or one past the drawn meshes leaves.
    p.from = p.to = total;
    if (shown.selected >= 0 && static_cast<std::size_t>(shown.selected) < held_.meshes.size() && total > 0) {
        const GpuMesh& m = held_.meshes[static_cast<std::size_t>(shown.selected)];
        p.from = m.firstIndex;
        p.to = m.firstIndex + m.indexCount;
        // Darkens the material colour and adds mostly green: a grey of 0.5 becomes 0.32, 0.74,
        // 0.32. Clamping keeps bright materials within 1.
        const float rgb[3] = {std::min(0.4f * m.colour[0] + 0.12f, 1.0f), std::min(0.4f * m.colour[1] + 0.54f, 1.0f),
                              std::min(0.4f * m.colour[2] + 0.12f, 1.0f)};
        std::copy(rgb, rgb + 3, p.tint);
    }
}

// Draws the next budget indices of the picture and returns true when the last was reached; an
// empty scene is done after the grid. The viewport and four capabilities are put back as they
// were, but the framebuffer, program and vertex array are left at 0 and the polygon mode at fill.
bool ViewportRenderer::drawPicture(std::uint32_t budget) {
    Picture& p = picture_;
    GLint previousViewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, previousViewport);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    const GLboolean blend = glIsEnabled(GL_BLEND);
    const GLboolean cull = glIsEnabled(GL_CULL_FACE);
    const GLboolean depth = glIsEnabled(GL_DEPTH_TEST);

    glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[p.target]);
    glViewport(0, 0, width_, height_);
    // glClear obeys the scissor test and the depth and colour masks, so these are set before the
    // first step clears the target.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glUseProgram(program_);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, constantBuffer_);

    // The camera comes from the picture, not from the member, so all its steps line up. The size
    // cannot change between them, since resize gives up a picture under way.
    const glm::mat4 viewProj = projection() * viewOf(p.shown.camera);
    ShaderConstants c{};
    // Only the first step clears and draws the grid; the later ones build on the colour and depth
    // left in the target.
    if (!p.begun) {
        p.begun = true;
        glClearColor(kClear[0], kClear[1], kClear[2], kClear[3]);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Grid pass: unlit lines, the scene transform does not move the ground.
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        setMatrix(c.mvp, viewProj);
        setMatrix(c.model, glm::mat4(1.0f));
        // Unlit, and with flags[1] still 0 the lines take the uniform colour.
        c.flags[0] = 1.0f;
        const int g = static_cast<int>(gridVertexCount_);
        const struct {
            const float* colour;
            int first, count;
        } passes[] = {
            {kGridColour, 0, g - 6}, {kXAxisColour, g - 6, 2}, {kZAxisColour, g - 4, 2}, {kYAxisColour, g - 2, 2}};
        for (const auto& pass : passes) {
            setColour(c, pass.colour);
            draw(c, GL_LINES, gridVertexArray_, pass.first, pass.count, false);
        }
    }

    // Mesh pass: the part of the three runs this frame's budget reaches, in each
    // block it touches.
    const auto total = static_cast<std::uint32_t>(held_.indices.size());
    glPolygonMode(GL_FRONT_AND_BACK, p.shown.wireframe ? GL_LINE : GL_FILL);
    setMatrix(c.mvp, viewProj * p.shown.model);
    setMatrix(c.model, p.shown.model);
    std::memcpy(c.lightDir, kLightDir, sizeof kLightDir);
    c.flags[0] = p.shown.wireframe ? 1.0f : 0.0f;
    // The inner min keeps the subtraction from wrapping, and limiting the budget to what is left
    // keeps the sum in range even for UINT32_MAX. With 1000 indices in all and 900 drawn, a budget
    // of 300 ends at 1000.
    const std::uint32_t end = p.at + std::min(budget, total - std::min(p.at, total));
    const struct {
        std::uint32_t first, last;
        bool tinted;
    } runs[] = {{0, p.from, false}, {p.from, p.to, true}, {p.to, total, false}};
    for (const auto& r : runs) {
        const std::uint32_t first = std::max(r.first, p.at), last = std::min(r.last, end);
        if (last <= first) continue;
        if (r.tinted) setColour(c, p.tint);
        // The tinted run takes its colour from the uniform, the others from the vertices.
        // Selecting a part therefore needs no buffer written.
        c.flags[1] = r.tinted ? 0.0f : 1.0f;
        for (const GlBlock& b : blocks_) {
            // Where the block starts in the whole index array. For a block at 3000 with 1200
            // indices and a wanted range of [3600, 5000), the part drawn is [3600, 4200), which is
            // offset 600 and count 600 in its own buffer.
            const std::uint32_t at = held_.meshes[b.firstMesh].firstIndex;
            const std::uint32_t from = std::max(first, at);
            const std::uint32_t to = std::min(last, at + static_cast<std::uint32_t>(b.indexCount));
            if (to > from)
                draw(c, GL_TRIANGLES, b.vertexArray, static_cast<int>(from - at), static_cast<int>(to - from), true);
        }
    }
    p.at = end;

    glBindVertexArray(0);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    glUseProgram(0);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(previousViewport[0], previousViewport[1], previousViewport[2], previousViewport[3]);
    const auto restore = [](GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); };
    restore(GL_SCISSOR_TEST, scissor);
    restore(GL_BLEND, blend);
    restore(GL_CULL_FACE, cull);
    restore(GL_DEPTH_TEST, depth);
    return p.at >= total;
}

// ---- Camera -----------------------------------------------------------------

glm::mat4 ViewportRenderer::view() const { return viewOf(camera); }

// Yaw and pitch of 0 put the eye on the target's +Z side, and a positive pitch raises it. With +Y
// as the up vector, looking straight up or down would leave the view undefined, which is why orbit
// limits the pitch.
glm::mat4 ViewportRenderer::viewOf(const OrbitCamera& c) const {
    const glm::vec3 target = toGlm(c.target);
    const float cp = std::cos(c.pitch);
    const glm::vec3 eye =
        target + c.distance * glm::vec3(std::sin(c.yaw) * cp, std::sin(c.pitch), std::cos(c.yaw) * cp);
    return glm::lookAtRH(eye, target, glm::vec3(0.0f, 1.0f, 0.0f));
}

// A vertical field of view of 45 degrees, with depth from -1 to 1 as GL clips by default. What is
// nearer than 0.1 or farther than 1000 is cut off.
glm::mat4 ViewportRenderer::projection() const {
    const float w = static_cast<float>(std::max(width_, 1)), h = static_cast<float>(std::max(height_, 1));
    return glm::perspectiveRH_NO(glm::pi<float>() / 4.0f, w / h, 0.1f, 1000.0f);
}

// A drag of 100 pixels turns the camera by 1 radian. The pitch stops at 1.5, just short of a
// quarter turn (about 1.571).
void ViewportRenderer::orbit(float dx, float dy) {
    camera.yaw -= dx * 0.01f;
    camera.pitch = std::clamp(camera.pitch + dy * 0.01f, -1.5f, 1.5f);
}

void ViewportRenderer::pan(float dx, float dy) {
    const float s = camera.distance * 0.0015f;
    const glm::mat4 v = view();
    // The camera's axes in world space are the rows of the view matrix.
    const glm::vec3 right(v[0][0], v[1][0], v[2][0]);
    const glm::vec3 up(v[0][1], v[1][1], v[2][1]);
    const glm::vec3 t = toGlm(camera.target) - right * dx * s + up * dy * s;
    camera.target = {t.x, t.y, t.z};
}

// Each notch multiplies the distance, so a step feels alike near and far, and one in and one out
// cancel between the limits. From 110, a notch of 1 gives 99.
void ViewportRenderer::zoom(float wheel) {
    camera.distance = std::clamp(camera.distance * std::pow(0.9f, wheel), 0.3f, 500.0f);
}

void ViewportRenderer::resetCamera() {
    camera.yaw = 0.6f;
    camera.pitch = 0.4f;
    camera.distance = 110.0f;
    camera.target = {0.0f, 4.0f, 0.0f};
}

// Aims at the middle of the box and backs off by 1.6 times its diagonal, keeping yaw and pitch. A
// diagonal of 10 gives 16; a single point counts as 0.2, which gives 0.32 and is raised to 0.5.
void ViewportRenderer::frameBounds(const twk::Vec3& min, const twk::Vec3& max) {
    const glm::vec3 lo = toGlm(min), hi = toGlm(max);
    const glm::vec3 centre = (lo + hi) * 0.5f;
    camera.target = {centre.x, centre.y, centre.z};
    camera.distance = std::clamp(std::max(glm::length(hi - lo), 0.2f) * 1.6f, 0.5f, 400.0f);
}

// ---- Picking ----------------------------------------------------------------

int ViewportRenderer::pick(float x, float y, const glm::mat4& model) const {
    // Returns an index into held_.meshes, the numbering that selected uses when drawing, or -1 for
    // no hit. The ray is tested against bounding boxes, not triangles, so a click on an empty
    // corner of a part's box picks it too.
    if (held_.meshes.empty()) return -1;
    const float w = static_cast<float>(std::max(width_, 1)), h = static_cast<float>(std::max(height_, 1));
    // Turns pixels into the range -1 to 1 with y flipped, as pixel rows count downwards: at a
    // width of 800, x = 400 gives 0, and y = 0 gives 1.
    const float u = 2.0f * x / w - 1.0f, v = 1.0f - 2.0f * y / h;
    glm::mat4 inverseViewProj(1.0f), inverseModel(1.0f);
    // A matrix without an inverse, such as a scene scaled to zero, allows no ray and so no hit.
    if (!twkui::invertMatrix(projection() * view(), inverseViewProj) || !twkui::invertMatrix(model, inverseModel))
        return -1;
    glm::vec3 nearPoint(0.0f), farPoint(0.0f);
    if (!twkui::unprojectNdc(inverseViewProj, u, v, nearPoint, farPoint)) return -1;
    // The ray is brought into the meshes' own space, where the boxes are aligned to the axes;
    // moving the boxes into the world would lose that.
    const glm::vec4 o = inverseModel * glm::vec4(nearPoint, 1.0f);
    if (o.w == 0.0f) return -1;
    const glm::vec3 origin = glm::vec3(o) / o.w;
    // w = 0 leaves the translation out of the direction.
    glm::vec3 dir = glm::vec3(inverseModel * glm::vec4(farPoint - nearPoint, 0.0f));
    const float len = glm::length(dir);
    if (len > 0.0f) dir /= len;

    int best = -1;
    float bestT = FLT_MAX;
    for (std::size_t i = 0; i < held_.meshes.size(); ++i) {
        const glm::vec3 lo = toGlm(held_.meshes[i].boundsMin), hi = toGlm(held_.meshes[i].boundsMax);
        // Starting tNear at 0 rules out boxes behind the near plane and gives 0 for a box the ray
        // starts in. Each axis then narrows the interval, and the box is missed once it is empty.
        float tNear = 0.0f, tFar = 1e30f;
        bool hit = true;
        for (int a = 0; a < 3 && hit; ++a) {
            // Nearly parallel to this pair of faces, the ray crosses neither, and dividing would
            // give huge or undefined values. It can only hit if it already runs between them.
            if (std::fabs(dir[a]) < 1e-8f) {
                if (origin[a] < lo[a] || origin[a] > hi[a]) hit = false;
                continue;
            }
            float t1 = (lo[a] - origin[a]) / dir[a], t2 = (hi[a] - origin[a]) / dir[a];
            if (t1 > t2) std::swap(t1, t2);
            tNear = std::max(tNear, t1);
            tFar = std::min(tFar, t2);
            if (tNear > tFar) hit = false;
        }
        // The comparison is strict, so of boxes entered at the same distance the first in mesh
        // order wins.
        if (hit && tNear < bestT) {
            bestT = tNear;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// ---- Colours ----------------------------------------------------------------

std::array<float, 4> materialColour(const std::string& name) {
    // Never destroyed: a task that prepares meshes may ask while the program ends.
    struct Table {
        // Guards the map, because background uploads and the calling thread may ask for colours at
        // the same time.
        std::mutex guard;
        std::map<std::string, std::array<float, 3>, std::less<>> colours;
    };
    static Table& table = *new Table;
    auto& cache = table.colours;
    // Held while a missing colour is worked out as well, so a name is computed once, and other
    // callers wait for it meanwhile.
    const std::lock_guard<std::mutex> lock(table.guard);
    auto found = cache.find(name);
    if (found == cache.end()) {
        const twk::PaletteMaterial& row = twk::findPaletteMaterial(name);
        std::array<float, 3> rgb{row.baseColor[0], row.baseColor[1], row.baseColor[2]};
        if (!row.texturePreset.empty()) {
            // A textured material is drawn in the average colour of a small rendering of its
            // texture, since the vertices carry one colour and no texture coordinates. The fixed
            // size and seed ask for the same rendering each time.
            twk::TextureParams params;
            params.preset = row.texturePreset;
            params.resolution = 16;
            params.seed = 1;
            twk::Image image;
            // If the texture cannot be rendered, the palette's base colour stands, and that is
            // what gets cached.
            if (twk::renderTextureCpu(params, image) && !image.pixels.empty()) {
                double sum[3] = {0.0, 0.0, 0.0};
                // Pixels are read as four values each, of which the fourth is ignored. Dividing by
                // 255 brings the mean into 0 to 1, so a mean of 51 gives 0.2.
                const std::size_t count = image.pixels.size() / 4;
                for (std::size_t p = 0; p < count; ++p)
                    for (int k = 0; k < 3; ++k) sum[k] += image.pixels[p * 4 + static_cast<std::size_t>(k)];
                for (int k = 0; k < 3; ++k)
                    rgb[static_cast<std::size_t>(k)] = static_cast<float>(sum[k] / static_cast<double>(count) / 255.0);
            }
        }
        found = cache.emplace(name, rgb).first;
    }
    return {found->second[0], found->second[1], found->second[2], 1.0f};
}

} // namespace twk::app
