// The benchmark program. Pairs of benchmarks "<row>/ours" and "<row>/ref" time
// one hot path and its reference on the same input; compare.sh turns their
// medians into ratios. Before timing anything the program checks that both
// sides agree on the output, so a faster path can never hide a changed result.
//
//   twk_bench make-inputs DIR [--tiny]     write the model and the file to hash
//   twk_bench read-obj FILE                read one OBJ (peak memory is measured outside)
//   twk_bench time-read obj|glb ours|ref FILE   one read timed in a fresh process
//   twk_bench time-read obj|glb bound FILE BYTES  its floor: the file read through a 1 MiB
//                                          buffer, then a first write of BYTES fresh bytes
//   twk_bench time-growth json|graph|scene small|large DIR   one run of a growth row in a
//                                          fresh process (bench/MiddleRows.h)
//   twk_bench upload-session|upload|upload-body ...   the upload row (bench/UploadCommands.h)
//   twk_bench --inputs=DIR [benchmark flags]
//   twk_bench --tiny                       everything once on tiny inputs (CI)

#include "bench/Inputs.h"
#include "bench/MiddleRows.h"
#include "bench/References.h"
#include "bench/UploadCommands.h"

#include "core/Png.h"
#include "core/Sha256.h"
#include "core/Texture.h"
#include "io/GltfReader.h"
#include "io/ObjReader.h"
#include "platform/FileRead.h"
#include "platform/Memory.h"
#include "platform/TempDir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace twk::bench {
namespace {

// Passed to each readObj call here, so the check, the benchmark and the fresh-process commands
// read under the same limit.
constexpr std::uint64_t kTriangleLimit = 4000000; // what the program's callers pass
constexpr float kNormalStrength = 2.0f;           // what texture jobs pass

// Shared state of a benchmark run. run() fills it in the order sizes, files, texture, hashBytes;
// verify() and the benchmark functions then read it without changing it. The commands make-inputs,
// read-obj and time-read do not touch it.
struct Context {
    Sizes sizes;
    InputFiles files;
    Image texture; // "concrete", seed 1: input of the normal map and the PNG rows
    // The whole content of files.hash. It is the input of the in-memory SHA-256 rows, and its size
    // also gives the file rows their byte count.
    std::string hashBytes;
};

Context g;

// Needs g.sizes to be set. The reference calls spell out the same preset, size and seed as
// literals, so a change here must be made in verify() and textureRef() too, or the two sides
// render different images.
TextureParams concreteParams() {
    TextureParams p;
    p.preset = "concrete";
    p.resolution = g.sizes.texture;
    p.seed = 1;
    return p;
}

// Counts elements in use (size, not capacity), plus the characters of the names. Spare capacity
// left by a reader is therefore not part of the figure that peak memory is set against.
std::uint64_t meshBytes(const std::vector<Mesh>& meshes) {
    std::uint64_t bytes = 0;
    for (const Mesh& m : meshes) {
        bytes += m.positions.size() * sizeof(Vec3) + m.normals.size() * sizeof(Vec3) + m.uvs.size() * sizeof(Vec2) +
                 m.indices.size() * sizeof(std::uint32_t) + m.name.size() + m.material.size();
    }
    return bytes;
}

// Divides per mesh, so one or two leftover indices in a mesh are dropped there and never combine
// with the next mesh: 7 indices count as 2 triangles.
std::uint64_t triangleCount(const std::vector<Mesh>& meshes) {
    std::uint64_t n = 0;
    for (const Mesh& m : meshes) n += m.indices.size() / 3;
    return n;
}

// A file that cannot be opened leaves the stream failed without end-of-file, which gives false. An
// empty file gives true and empty bytes.
bool readFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return static_cast<bool>(in) || in.eof();
}

// ---- Checks: ours and the reference give the same output ----

bool check(bool ok, const std::string& what) {
    std::printf("check %-44s %s\n", what.c_str(), ok ? "ok" : "MISMATCH");
    return ok;
}

// Compares pixels byte for byte, with no tolerance. A render that fails on either side counts as a
// mismatch, because the && chain stops before the comparison.
bool sameTexture(const std::string& preset, std::int32_t resolution, std::uint32_t seed) {
    TextureParams p;
    p.preset = preset;
    p.resolution = resolution;
    p.seed = seed;
    Image ours;
    Image ref;
    return renderTextureCpu(p, ours) && referenceTexture(preset, resolution, seed, ref) && ours.pixels == ref.pixels;
}

// Runs before any timing and needs g completely filled. Results are gathered with &=, which does
// not short-circuit, so one mismatch still lets the later checks run and print their own lines.
bool verify(bool tiny) {
    bool ok = true;
    const std::int32_t n = g.sizes.texture;
    if (tiny) {
        // Tiny images are cheap enough to compare each preset with two seeds. The full-size run
        // below compares just the one texture that the timed rows use.
        for (const std::string& preset : texturePresetNames()) {
            for (std::uint32_t seed : {1u, 7u}) {
                ok &= check(sameTexture(preset, n, seed), "texture " + preset + " seed " + std::to_string(seed));
            }
        }
    } else {
        // g.texture was already rendered by run() with concreteParams(), so only the reference has
        // to be rendered here.
        Image ref;
        ok &= check(referenceTexture("concrete", n, 1, ref) && ref.pixels == g.texture.pixels,
                    "texture concrete " + std::to_string(n));
    }
    ok &= check(normalMapFromHeight(g.texture, kNormalStrength).pixels ==
                    referenceNormalMap(g.texture, kNormalStrength).pixels,
                "normal map");

    Image decoded;
    // Width and height are compared as well as pixels, because equal bytes alone do not prove the
    // shape: 64x64 and 128x32 hold the same number of pixels.
    ok &= check(libpngDecode(encodePng(g.texture), decoded) && decoded.pixels == g.texture.pixels &&
                    decoded.width == n && decoded.height == n,
                "PNG decodes to the image (libpng)");
    Image refDecoded;
    // Shows that the reference encoder and the decoder used as judge agree with each other, so a
    // failure of the check above can be told apart from a fault in the libpng helpers.
    ok &= check(libpngDecode(libpngEncode(g.texture), refDecoded) && refDecoded.pixels == g.texture.pixels,
                "libpng reference round trip");

    const std::string fileDigest = sha256FileHex(g.files.hash);
    // The test for an empty digest comes first because two sides that both failed with an empty
    // string would otherwise compare equal.
    ok &= check(!fileDigest.empty() && fileDigest == sha256sumHex(g.files.hash), "SHA-256 of the file = sha256sum");
    // The comparison with fileDigest also ties the bytes in memory to the file on disk, so the
    // memory and file rows are known to hash the same data.
    ok &= check(sha256Hex(g.hashBytes) == opensslSha256Hex(g.hashBytes) && sha256Hex(g.hashBytes) == fileDigest,
                "SHA-256 in memory = OpenSSL");

    std::vector<Mesh> meshes;
    std::string error;
    const bool read = readObj(g.files.obj, meshes, error, kTriangleLimit);
    // Worked out from the tile size, not from a file, so it catches a wrong file as well as a
    // wrong reader. Inputs made with other sizes than g.sizes fail here.
    const std::uint64_t expected = benchModelTriangles(g.sizes.tileQuads);
    // The model has four tiles of which two share the material "grass". Expecting 4 meshes means
    // that the reader must keep those two apart instead of joining them by material.
    ok &= check(read && triangleCount(meshes) == expected && meshes.size() == 4, "OBJ triangles (ours)");
    ok &= check(tinyobjReadTriangles(g.files.obj) == static_cast<std::int64_t>(expected),
                "OBJ triangles (tinyobjloader)");

    std::vector<Mesh> glbMeshes;
    GltfReport report;
    const bool glbRead = readGltf(g.files.glb, glbMeshes, report, error);
    ok &= check(glbRead && triangleCount(glbMeshes) == expected, "GLB triangles (ours)");
    std::vector<Mesh> refMeshes;
    // Goes beyond the triangle count of the check above by comparing the meshes themselves. It
    // relies on glbMeshes still holding the result of readGltf.
    ok &= check(tinygltfReadMeshes(g.files.glb, refMeshes) && sameMeshes(glbMeshes, refMeshes),
                "GLB meshes = tinygltf's, flattened");
    return ok;
}

// ---- Benchmarks ----

void textureOurs(benchmark::State& state) {
    const TextureParams p = concreteParams();
    Image img;
    // Rendering once before the loop gives img its size, so the timed part is just textureRowsCpu
    // filling rows 0 to resolution of an image that already exists.
    renderTextureCpu(p, img);
    for (auto _ : state) {
        textureRowsCpu(p, img, 0, p.resolution);
        benchmark::DoNotOptimize(img.pixels.data());
    }
    // One item is one pixel, so a 64x64 texture adds 4096 per iteration. iterations() is 64-bit
    // and stands first, which keeps the whole product in 64 bits.
    state.SetItemsProcessed(state.iterations() * p.resolution * p.resolution);
}

void textureRef(benchmark::State& state) {
    Image img;
    for (auto _ : state) {
        referenceTexture("concrete", g.sizes.texture, 1, img);
        benchmark::DoNotOptimize(img.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * g.sizes.texture * g.sizes.texture);
}

// The output image is created and destroyed inside the loop, so its allocation and release are
// part of the time, here and in normalRef alike.
void normalOurs(benchmark::State& state) {
    for (auto _ : state) {
        Image out = normalMapFromHeight(g.texture, kNormalStrength);
        benchmark::DoNotOptimize(out.pixels.data());
    }
}

void normalRef(benchmark::State& state) {
    for (auto _ : state) {
        Image out = referenceNormalMap(g.texture, kNormalStrength);
        benchmark::DoNotOptimize(out.pixels.data());
    }
}

void pngOurs(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) {
        std::vector<std::uint8_t> png = encodePng(g.texture);
        size = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    // The rate is based on the input pixels, not on the encoded size. The two encoders may write
    // different amounts, and this keeps their rates comparable; out_bytes reports the size
    // written.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g.texture.pixels.size()));
    state.counters["out_bytes"] = static_cast<double>(size);
}

void pngRef(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) {
        std::vector<std::uint8_t> png = libpngEncode(g.texture);
        size = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g.texture.pixels.size()));
    state.counters["out_bytes"] = static_cast<double>(size);
}

// The floor of the stored encoder: copying as many bytes as it writes into a
// fresh buffer.
void pngMemcpy(benchmark::State& state) {
    // Encoding once outside the loop gives the exact length to copy, so the floor follows the
    // encoder if its output size changes.
    const std::size_t bytes = encodePng(g.texture).size();
    std::vector<std::uint8_t> source(g.texture.pixels);
    // Brings the source to the length that memcpy reads. If the encoded form is longer than the
    // pixels, the rest is zeros; without this the copy would run past the end of the source.
    source.resize(bytes, 0);
    for (auto _ : state) {
        std::vector<std::uint8_t> out(bytes);
        std::memcpy(out.data(), source.data(), bytes);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void shaFileOurs(benchmark::State& state) {
    for (auto _ : state) {
        std::string d = sha256FileHex(g.files.hash);
        benchmark::DoNotOptimize(d.data());
    }
    // g.hashBytes holds this same file's content, so its size is the number of bytes hashed per
    // iteration and the file need not be measured again.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g.hashBytes.size()));
}

void shaFileRef(benchmark::State& state) {
    for (auto _ : state) {
        std::string d = sha256sumHex(g.files.hash);
        benchmark::DoNotOptimize(d.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g.hashBytes.size()));
}

void shaMemOurs(benchmark::State& state) {
    for (auto _ : state) {
        std::string d = sha256Hex(g.hashBytes);
        benchmark::DoNotOptimize(d.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g.hashBytes.size()));
}

void shaMemRef(benchmark::State& state) {
    for (auto _ : state) {
        std::string d = opensslSha256Hex(g.hashBytes);
        benchmark::DoNotOptimize(d.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g.hashBytes.size()));
}

// Opens at the end, so the position is the size. A file that cannot be opened gives 0, which
// affects the reported rate but not the time.
std::int64_t fileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::int64_t>(in.tellg()) : 0;
}

// The vector lives inside the loop, so each iteration starts with no memory to reuse and also pays
// for freeing the meshes.
void objOurs(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<Mesh> meshes;
        std::string error;
        if (!readObj(g.files.obj, meshes, error, kTriangleLimit)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(meshes.data());
    }
    state.SetBytesProcessed(state.iterations() * fileSize(g.files.obj));
}

void objRef(benchmark::State& state) {
    for (auto _ : state) {
        // The reference reports failure as a negative count. Its result is a number rather than
        // meshes, so there is no vector to keep alive here.
        if (tinyobjReadTriangles(g.files.obj) < 0) state.SkipWithError("tinyobjloader failed");
    }
    state.SetBytesProcessed(state.iterations() * fileSize(g.files.obj));
}

void glbOurs(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<Mesh> meshes;
        GltfReport report;
        std::string error;
        if (!readGltf(g.files.glb, meshes, report, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(meshes.data());
    }
    state.SetBytesProcessed(state.iterations() * fileSize(g.files.glb));
}

void glbRef(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<Mesh> meshes;
        if (!tinygltfReadMeshes(g.files.glb, meshes)) state.SkipWithError("tinygltf failed");
        benchmark::DoNotOptimize(meshes.data());
    }
    state.SetBytesProcessed(state.iterations() * fileSize(g.files.glb));
}

// Called by run() after the checks and before RunSpecifiedBenchmarks. A new hot path needs its
// "/ours" and "/ref" entries here and a matching check in verify(), or it would be timed without
// proof of equal output.
void registerAll() {
    struct Row {
        const char* name;
        void (*fn)(benchmark::State&);
    };
    const Row rows[] = {
        {"texture_concrete/ours", textureOurs},
        {"texture_concrete/ref", textureRef},
        {"normal_map/ours", normalOurs},
        {"normal_map/ref", normalRef},
        {"png_encode/ours", pngOurs},
        {"png_encode/ref", pngRef},
        {"png_encode/memcpy", pngMemcpy},
        {"sha256_file/ours", shaFileOurs},
        {"sha256_file/ref", shaFileRef},
        {"sha256_memory/ours", shaMemOurs},
        {"sha256_memory/ref", shaMemRef},
        {"obj_read/ours", objOurs},
        {"obj_read/ref", objRef},
        {"glb_read/ours", glbOurs},
        {"glb_read/ref", glbRef},
    };
    for (const Row& r : rows) {
        // Real time is used because CPU time of the main thread would leave out work done on other
        // threads, or time spent waiting for a file or another process.
        benchmark::RegisterBenchmark(r.name, r.fn)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
}

// Returns 2, the exit code for wrong arguments; failures while working return 1. Callers can
// therefore return usage() directly.
int usage() {
    std::fprintf(stderr, "usage: twk_bench make-inputs DIR [--tiny]\n"
                         "       twk_bench read-obj FILE\n"
                         "       twk_bench time-read obj|glb ours|ref FILE\n"
                         "       twk_bench time-read obj|glb bound FILE BYTES\n"
                         "       twk_bench time-growth json|graph|scene small|large DIR\n"
                         "       twk_bench --inputs=DIR [benchmark flags]\n"
                         "       twk_bench --tiny [benchmark flags]\n");
    return 2;
}

// Only the fourth argument is looked at for --tiny. The same choice must be made when benchmarking
// from DIR, since verify() derives the expected triangles from the sizes.
int makeInputsCommand(int argc, char** argv) {
    if (argc < 3) return usage();
    const bool tiny = argc > 3 && std::strcmp(argv[3], "--tiny") == 0;
    std::string error;
    if (!makeInputs(argv[2], tiny ? tinySizes() : fullSizes(), error)) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// Reads one OBJ and prints what it returned; compare.sh runs this under
// /usr/bin/time to set the peak memory against the bytes of the meshes.
int readObjCommand(int argc, char** argv) {
    if (argc < 3) return usage();
    std::vector<Mesh> meshes;
    std::string error;
    if (!readObj(argv[2], meshes, error, kTriangleLimit)) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
    }
    std::printf("triangles %llu\nmesh_bytes %llu\n", static_cast<unsigned long long>(triangleCount(meshes)),
                static_cast<unsigned long long>(meshBytes(meshes)));
    return 0;
}

// Times one read of the file by one side in this fresh process, so that no earlier
// benchmark's heap decides it, and prints "ms <wall time>", the triangles and the bytes of
// the meshes returned.
int timeReadCommand(int argc, char** argv) {
    if (argc < 5) return usage();
    const std::string kind = argv[2], side = argv[3], path = argv[4];
    // Beyond "ours" and "bound", the side is not examined: another word selects the reference
    // reader. An unknown kind ends in usage(), also with "bound".
    const bool ours = side == "ours";
    // The arguments are copied into strings before this point. Each branch below frees its buffers
    // or meshes at its closing brace, before the clock is read again, so releasing them is part of
    // the time.
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    std::uint64_t triangles = 0, bytesOfMeshes = 0;
    if (side == "bound" && (kind == "obj" || kind == "glb")) {
        // What no reader of this file into meshes of that size can skip in a fresh process.
        if (argc < 6) return usage();
        // The file's bytes pass once through a small buffer; the meshes' bytes are written
        // once into fresh memory, with huge pages where the system gives them, as the
        // readers get theirs.
        platform::RegularFileReader file;
        std::string error;
        ok = file.open(path, 1ull << 34, error);
        std::vector<char> piece(1 << 20);
        std::ptrdiff_t got = 0;
        while (ok && (got = file.read(piece.data(), piece.size(), error)) > 0) benchmark::DoNotOptimize(piece.data());
        // The loop ends with 0 at the end of the file or a negative value on an error. got also
        // stays 0 if open failed, which is why ok is kept in the condition.
        ok = ok && got == 0;
        std::vector<std::uint8_t> meshes;
        platform::reserveWithHugePages(meshes, std::strtoull(argv[5], nullptr, 10));
        // Fills up to the capacity, which may be more than BYTES if the reservation was rounded
        // up. Growing no further than that cannot reallocate, so the memory is written once and in
        // place.
        meshes.resize(meshes.capacity(), 1);
        benchmark::DoNotOptimize(meshes.data());
    } else if (kind == "obj" && ours) {
        std::vector<Mesh> meshes;
        std::string error;
        ok = readObj(path, meshes, error, kTriangleLimit);
        triangles = triangleCount(meshes);
        bytesOfMeshes = meshBytes(meshes);
    } else if (kind == "obj") {
        // This side returns just a count, so bytesOfMeshes stays 0 and mesh_bytes is printed as 0.
        // The "bound" side prints 0 for both figures.
        const std::int64_t n = tinyobjReadTriangles(path);
        ok = n >= 0;
        // A count of -1 would turn into a huge number here, but ok is then false and the function
        // returns before printing it.
        triangles = static_cast<std::uint64_t>(n);
    } else if (kind == "glb") {
        std::vector<Mesh> meshes;
        GltfReport report;
        std::string error;
        ok = ours ? readGltf(path, meshes, report, error) : tinygltfReadMeshes(path, meshes);
        triangles = triangleCount(meshes);
        bytesOfMeshes = meshBytes(meshes);
    } else {
        return usage();
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
        std::fprintf(stderr, "error: cannot read %s\n", path.c_str());
        return 1;
    }
    std::printf("ms %.3f\ntriangles %llu\nmesh_bytes %llu\n", ms, static_cast<unsigned long long>(triangles),
                static_cast<unsigned long long>(bytesOfMeshes));
    return 0;
}

// Prepares inputs, proves both sides equal, then times. The order matters: sizes decide which
// inputs are made, the files must exist before they are loaded into g, and verify() reads g.
int run(int argc, char** argv) {
    bool tiny = false;
    std::string dir;
    // Collects what the benchmark library should see: the program name and the flags not handled
    // here. --tiny and --inputs= are taken out, as the library would report them as unrecognized.
    std::vector<char*> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tiny") == 0)
            tiny = true;
        else if (std::strncmp(argv[i], "--inputs=", 9) == 0)
            dir = argv[i] + 9;
        else
            args.push_back(argv[i]);
    }
    g.sizes = tiny ? tinySizes() : fullSizes();

    // Declared at function level so that it lives until run() returns. The file rows open their
    // inputs again in each iteration, so the directory must outlast the benchmarks.
    platform::TempDir temp("twk-bench-");
    // With --inputs the directory is used as it is, even in a tiny run, and must then hold inputs
    // of tiny size. Without it only a tiny run makes its own; a full run prints the usage.
    if (dir.empty()) {
        if (!tiny) return usage();
        if (temp.path().empty()) {
            std::fprintf(stderr, "error: %s\n", temp.error().c_str());
            return 1;
        }
        dir = temp.path().string();
        std::string error;
        if (!makeInputs(dir, g.sizes, error)) {
            std::fprintf(stderr, "error: %s\n", error.c_str());
            return 1;
        }
    }
    g.files = inputFiles(dir);
    if (!inputsPresent(g.files)) {
        std::fprintf(stderr, "error: no inputs in %s (run: twk_bench make-inputs %s)\n", dir.c_str(), dir.c_str());
        return 1;
    }
    // The texture is rendered once here and shared by the normal map and PNG rows. Both steps need
    // g.sizes and g.files from above.
    if (!renderTextureCpu(concreteParams(), g.texture) || !readFile(g.files.hash, g.hashBytes)) {
        std::fprintf(stderr, "error: cannot prepare the inputs\n");
        return 1;
    }

    // prepareMiddleRows is reached only if verify() succeeded. Either failure ends the program
    // with 1 before a benchmark is registered.
    if (!verify(tiny) || !prepareMiddleRows(dir, g.sizes)) {
        std::fprintf(stderr, "error: ours and a reference disagree; no timing\n");
        return 1;
    }

    // A tiny run only shows that every benchmark still runs: one short pass.
    static char minTime[] = "--benchmark_min_time=0.0001";
    // Placed right after the program name, ahead of the caller's flags. The library reads flags
    // from left to right, so a --benchmark_min_time given by the caller still wins.
    if (tiny) args.insert(args.begin() + 1, minTime);
    // Taken before the null pointer is added, so the count leaves out the terminator, as argc
    // does. Initialize lowers n as it removes the flags it knows, and what remains is reported as
    // unrecognized.
    int n = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;
    registerAll();
    registerMiddleRows();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace
} // namespace twk::bench

// Dispatches on the first argument. Anything that is not a command goes to run(), where a mistyped
// word either leads to the usage text or is reported as an unrecognized argument.
int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "make-inputs") == 0) return twk::bench::makeInputsCommand(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "read-obj") == 0) return twk::bench::readObjCommand(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "time-read") == 0) return twk::bench::timeReadCommand(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "time-growth") == 0) {
        const int r = twk::bench::timeGrowthCommand(argc, argv);
        // That command signals wrong arguments with 2 but leaves the text to this file; usage()
        // prints it and returns 2 again. Other results pass through unchanged.
        return r == 2 ? twk::bench::usage() : r;
    }
    if (argc >= 2 && std::strcmp(argv[1], "upload-session") == 0) return twk::bench::uploadSessionCommand(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "upload") == 0) return twk::bench::uploadCommand(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "upload-body") == 0) return twk::bench::uploadBodyCommand(argc, argv);
    return twk::bench::run(argc, argv);
}
