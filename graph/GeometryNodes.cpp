/*
 * Runs the graph nodes that make, move, repeat, merge, check and export lists of meshes. An
 * executor reads its inputs from the context and either fails the node or sets an output. Input
 * lists are shared and const, so changes go into copies, whose size transform, array and merge
 * first request through reserveBytes. Those three also have foresee functions that work out bytes
 * and triangles from the foreseen inputs without touching a mesh. Both sides use the same triangle
 * limit and failure texts, so such a refusal reads the same in either.
 */
#include "graph/GeometryNodes.h"

#include "core/Assembly.h"
#include "core/MeshValidation.h"
#include "core/Primitives.h"
#include "core/VecMath.h"
#include "export/EngineExport.h"
#include "graph/GraphExecute.h"
#include "io/SafePath.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <utility>

namespace twk::graph {
namespace {

std::string noGeometry(const std::string& port) { return "input '" + port + "' carries no geometry"; }

// The list of a required Geometry input, or null after failing the node. A file can link
// a port of another type into it, which leaves the input without a list.
std::shared_ptr<const MeshList> requiredGeometry(EvalCtx& ctx, const std::string& port) {
    auto list = ctx.inputGeometry(port);
    if (!list) ctx.fail(noGeometry(port));
    return list;
}

// The foreseen list of a Geometry input, or null.
const ForeseenValue* foreseenGeometry(const Foresight& f, const std::string& port) {
    auto it = f.inputs.find(port);
    return it != f.inputs.end() && it->second.type == PortType::Geometry ? &it->second : nullptr;
}

// The foreseen list of a required Geometry input, or null after foreseeing the node's failure.
const ForeseenValue* requiredForeseen(Foresight& f, const std::string& port) {
    const ForeseenValue* in = foreseenGeometry(f, port);
    if (!in) f.failure = noGeometry(port);
    return in;
}

// Why an array of `count` copies of a list of `triangles` cannot be made, or empty.
std::string arrayProblem(std::int32_t count, std::uint64_t triangles) {
    if (count < 1 || count > 1000) return "count must be 1..1000";
    // The list alone is compared first, so an enormous foreseen count is refused before the
    // product could wrap around 64 bits. `count` is already 1..1000 here, so its cast cannot turn
    // a negative into a huge factor.
    if (triangles > kGraphTriangleLimit || triangles * static_cast<std::uint64_t>(count) > kGraphTriangleLimit)
        return "result would exceed the triangle limit";
    return {};
}

const char* const kMergeTooLarge = "result exceeds the triangle limit";
const char* const kMergeOptional[] = {"b", "c", "d", "e", "f", "g", "h"};

bool outputOne(EvalCtx& ctx, Mesh mesh, const char* name, const char* material) {
    mesh.name = name;
    mesh.material = material;
    MeshList list;
    list.push_back(std::move(mesh));
    ctx.setGeometry("geometry", std::move(list));
    return true;
}

// A context without a run, or a run without a log, drops the line silently.
void log(const EvalCtx& ctx, const std::string& line) {
    if (ctx.run && ctx.run->log) ctx.run->log(line);
}

// Keeps the divisions by the scale in transformedMesh finite. The sign of a tiny value is lost: 0
// and -1e-9 both become 1e-6, while -0.5 passes unchanged.
float scaleComponent(float s) { return std::fabs(s) < 1e-6f ? 1e-6f : s; }

} // namespace

// ---- Helpers ----------------------------------------------------------------------

Mesh transformedMesh(const Mesh& mesh, Vec3 s, Vec3 t) {
    Mesh out = mesh;
    s = {scaleComponent(s.x), scaleComponent(s.y), scaleComponent(s.z)};
    for (Vec3& p : out.positions) p = {s.x * p.x + t.x, s.y * p.y + t.y, s.z * p.z + t.z};
    // Normals are divided by the scale, not multiplied, to stay perpendicular to the stretched
    // surface. With scale (2, 1, 1) the normal (0.707, 0.707, 0) becomes about (0.447, 0.894, 0).
    for (Vec3& n : out.normals) n = normalizedOrUp(Vec3{n.x / s.x, n.y / s.y, n.z / s.z}, 1e-12f);
    // An odd number of negative factors mirrors the mesh and reverses its winding, so two corners
    // of each triangle are swapped to keep the faces in line with the normals: scale (-1, 1, 1)
    // turns 0, 1, 2 into 0, 2, 1. Two negative factors amount to a rotation and need no swap.
    if (s.x * s.y * s.z < 0.0f)
        for (std::size_t i = 0; i + 2 < out.indices.size(); i += 3) std::swap(out.indices[i + 1], out.indices[i + 2]);
    return out;
}

std::uint64_t triangleCount(const std::vector<Mesh>& meshes) {
    std::uint64_t n = 0;
    for (const Mesh& m : meshes) n += m.indices.size() / 3;
    return n;
}

// ---- Primitives -------------------------------------------------------------------

bool execCube(EvalCtx& ctx) {
    // Sizes that are too small are raised rather than failing the node. The box is centred on the
    // origin, not stood on the ground: with sy = 2 it spans y from -1 to 1.
    const float sz = atLeast(0.001, ctx.inputNumber("sz"));
    const float sy = atLeast(0.001, ctx.inputNumber("sy"));
    const float sx = atLeast(0.001, ctx.inputNumber("sx"));
    return outputOne(ctx, makeBox({0.0f, 0.0f, 0.0f}, {sx, sy, sz}), "cube", "metal");
}

bool execCylinder(EvalCtx& ctx) {
    // Clamped without a message: 2 becomes 3, the fewest sides that enclose an area, and 1000
    // becomes 256, which bounds the mesh size, as no bytes are reserved here.
    const int segments = std::clamp(ctx.inputInt("segments"), 3, 256);
    const float height = atLeast(0.001, ctx.inputNumber("height"));
    const float radius = atLeast(0.001, ctx.inputNumber("radius"));
    return outputOne(ctx, makeCylinder(radius, height, segments), "cylinder", "metal");
}

bool execPlane(EvalCtx& ctx) {
    const float depth = atLeast(0.001, ctx.inputNumber("depth"));
    const float width = atLeast(0.001, ctx.inputNumber("width"));
    return outputOne(ctx, makePlane(width, depth), "plane", "concrete");
}

bool execSphere(EvalCtx& ctx) {
    const int segments = std::clamp(ctx.inputInt("segments"), 3, 256);
    const int rings = std::clamp(ctx.inputInt("rings"), 2, 128);
    const float radius = atLeast(0.001, ctx.inputNumber("radius"));
    return outputOne(ctx, makeSphere(radius, rings, segments), "sphere", "metal");
}

// ---- Lists ------------------------------------------------------------------------

bool execTransform(EvalCtx& ctx) {
    const auto in = requiredGeometry(ctx, "geometry");
    if (!in) return false;
    if (!ctx.reserveBytes(meshListBytes(*in))) return false;
    const Vec3 t{static_cast<float>(ctx.inputNumber("tx")), static_cast<float>(ctx.inputNumber("ty")),
                 static_cast<float>(ctx.inputNumber("tz"))};
    const Vec3 s{static_cast<float>(ctx.inputNumber("sx")), static_cast<float>(ctx.inputNumber("sy")),
                 static_cast<float>(ctx.inputNumber("sz"))};
    MeshList out;
    out.reserve(in->size());
    for (const Mesh& m : *in) out.push_back(transformedMesh(m, s, t));
    ctx.setGeometry("geometry", std::move(out));
    return true;
}

bool execArray(EvalCtx& ctx) {
    const auto in = requiredGeometry(ctx, "geometry");
    if (!in) return false;
    const std::int32_t count = ctx.inputInt("count");
    // This check has to come before the byte request: it guarantees that `count` is 1..1000 when
    // it is cast to unsigned below.
    if (std::string problem = arrayProblem(count, triangleCount(*in)); !problem.empty())
        return ctx.fail(std::move(problem));
    if (!ctx.reserveBytes(meshListBytes(*in) * static_cast<std::uint64_t>(count))) return false;
    MeshList out;
    out.reserve(in->size() * static_cast<std::size_t>(count));
    const double ox = ctx.inputNumber("ox"), oy = ctx.inputNumber("oy"), oz = ctx.inputNumber("oz");
    for (std::int32_t i = 0; i < count; ++i) {
        // The offset is multiplied out from i in double rather than summed copy by copy, so
        // rounding does not build up along the row. Copy 0 stays in place; with ox = 2.5 the third
        // copy moves by 5.
        const Vec3 offset{static_cast<float>(ox * i), static_cast<float>(oy * i), static_cast<float>(oz * i)};
        for (const Mesh& m : *in) out.push_back(transformedMesh(m, {1.0f, 1.0f, 1.0f}, offset));
    }
    ctx.setGeometry("geometry", std::move(out));
    return true;
}

bool execMerge(EvalCtx& ctx) {
    const auto first = requiredGeometry(ctx, "a");
    if (!first) return false;
    std::vector<std::shared_ptr<const MeshList>> parts;
    parts.reserve(1 + std::size(kMergeOptional));
    parts.push_back(first);
    // Optional ports without a list are skipped without failing the node. The others keep port
    // order, which fixes the order of meshes in the output.
    for (const char* port : kMergeOptional)
        if (auto more = ctx.inputGeometry(port)) parts.push_back(std::move(more));
    // Counted before anything is copied: one list fed into every input must not be copied
    // eight times only to be refused.
    std::uint64_t triangles = 0, bytes = 0;
    std::size_t meshes = 0;
    for (const auto& part : parts) {
        triangles += triangleCount(*part);
        bytes += meshListBytes(*part);
        meshes += part->size();
    }
    if (triangles > kGraphTriangleLimit) return ctx.fail(kMergeTooLarge);
    if (!ctx.reserveBytes(bytes)) return false;
    MeshList out;
    out.reserve(meshes);
    for (const auto& part : parts) out.insert(out.end(), part->begin(), part->end());
    ctx.setGeometry("geometry", std::move(out));
    return true;
}

// ---- Foresight ----------------------------------------------------------------------

bool foreseeTransform(const EvalCtx&, Foresight& f) {
    const ForeseenValue* in = requiredForeseen(f, "geometry");
    // A foreseen failure is stored in `f.failure`; the return value stays true even then.
    if (!in) return true;
    f.outputs["geometry"] = *in; // every mesh copied as it is, moved
    return true;
}

bool foreseeArray(const EvalCtx& ctx, Foresight& f) {
    const ForeseenValue* in = requiredForeseen(f, "geometry");
    if (!in) return true;
    const std::int32_t count = ctx.inputInt("count");
    f.failure = arrayProblem(count, in->triangles);
    if (f.failure.empty()) {
        const auto n = static_cast<std::uint64_t>(count);
        // Mirrors execArray: n copies take n times the bytes and triangles, so 3 copies of 200
        // triangles foresee 600. After a failure no output is foreseen.
        f.outputs["geometry"] = {PortType::Geometry, in->bytes * n, in->triangles * n, 0, 0};
    }
    return true;
}

bool foreseeMerge(const EvalCtx&, Foresight& f) {
    const ForeseenValue* first = requiredForeseen(f, "a");
    if (!first) return true;
    ForeseenValue out = *first;
    for (const char* port : kMergeOptional) {
        if (const ForeseenValue* more = foreseenGeometry(f, port)) {
            out.bytes += more->bytes;
            out.triangles += more->triangles;
        }
    }
    // Tested on the whole sum, as execMerge does, so several lists that each fit can still be
    // refused together.
    if (out.triangles > kGraphTriangleLimit)
        f.failure = kMergeTooLarge;
    else
        f.outputs["geometry"] = out;
    return true;
}

// ---- Checks and output ------------------------------------------------------------

bool execCollision(EvalCtx& ctx) {
    const auto in = requiredGeometry(ctx, "geometry");
    if (!in) return false;
    // The bounds of all meshes appended into one, without making that copy: extremes combine
    // mesh by mesh the same way, NaN coordinates never winning.
    bool anyPosition = false;
    Bounds b = Mesh().bounds();
    for (const Mesh& m : *in) {
        if (m.positions.empty()) continue;
        anyPosition = true;
        const Bounds mb = m.bounds();
        // The running value must stay the first argument: std::min and std::max return it when
        // their comparison is false, as it is when the second argument is NaN.
        b.min = {std::min(b.min.x, mb.min.x), std::min(b.min.y, mb.min.y), std::min(b.min.z, mb.min.z)};
        b.max = {std::max(b.max.x, mb.max.x), std::max(b.max.y, mb.max.y), std::max(b.max.z, mb.max.z)};
    }
    // An empty list and a list whose meshes all lack positions both end here.
    if (!anyPosition) return ctx.fail("no geometry to build collision from");
    // Extremes of -1 and 3 on an axis give centre 1 and size 4.
    const Vec3 centre{(b.min.x + b.max.x) / 2.0f, (b.min.y + b.max.y) / 2.0f, (b.min.z + b.max.z) / 2.0f};
    const Vec3 size{b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z};
    return outputOne(ctx, makeBox(centre, size), "collision", "collision");
}

bool execValidate(EvalCtx& ctx) {
    const auto in = requiredGeometry(ctx, "geometry");
    if (!in) return false;
    // The first issue of level 1 fails the node; issues of other levels pass unreported.
    for (const Mesh& m : *in)
        for (const ValidationIssue& issue : validateMesh(m))
            if (issue.level == 1) return ctx.fail("mesh '" + m.name + "': " + issue.message);
    // Hands on the input pointer itself instead of a new list, so no mesh is copied and no bytes
    // need reserving.
    ctx.setGeometry("geometry", in);
    return true;
}

bool execExport(EvalCtx& ctx) {
    static const char* const kFormats[] = {"obj", "glb", "gltf", "fbx"};
    static const char* const kEngines[] = {"generic", "unity", "unreal", "godot", "fs25"};
    const auto in = requiredGeometry(ctx, "geometry");
    if (!in) return false;
    const std::string folder = ctx.inputText("folder");
    const std::string name = ctx.inputText("name");
    // Folder and name are tested before the request is built, so a refused one never reaches
    // exportForEngine.
    if (!isSafeRelativePath(std::filesystem::path(folder))) return ctx.fail("unsafe output folder");
    if (name.empty()) return ctx.fail("name is empty");
    if (!isPlainFileName(name)) return ctx.fail("invalid name");

    ExportRequest request;
    request.outputDir = std::filesystem::path(folder);
    request.name = name;
    request.overwrite = ctx.inputNumber("overwrite") != 0.0;
    // The upper clamp bounds here and for the engine must match the arrays above; a format added
    // there stays unreachable until 3 is raised. Index 1 selects "glb" and 9 ends at "fbx".
    request.format = kFormats[std::clamp(ctx.inputInt("format"), 0, 3)];
    request.engine = kEngines[std::clamp(ctx.inputInt("engine"), 0, 4)];
    request.textures = ctx.inputNumber("textures") != 0.0;
    request.textureResolution = 256;
    request.device = ctx.run ? ctx.run->computeMode : ComputeMode::Cpu;

    GeneratedAsset asset;
    asset.meshes = *in;
    const ExportResult result = exportForEngine(asset, request);
    if (!result.ok) return ctx.fail(result.error);
    for (const ExportIssue& issue : result.issues)
        if (issue.severity == 1) log(ctx, "export warning: " + issue.text);
    // If the exporter lists no files, the folder stands in for the path. Otherwise only the first
    // file is output, and the log line gives just the total.
    ctx.setText("path", result.files.empty() ? folder : result.files.front().string());
    log(ctx, "exported " + std::to_string(result.files.size()) + " file(s) to " + folder);
    return true;
}

} // namespace twk::graph
