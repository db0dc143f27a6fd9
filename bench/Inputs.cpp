/*
 * Generates the benchmark inputs: a wavy four-tile terrain, written as both OBJ and GLB, and a
 * file of pseudo-random bytes for hashing. makeInputs builds the model once, writes these files
 * and then hands over to makeMiddleInputs, stopping at the first failure. Nothing here depends on
 * time or a random seed, so equal sizes describe equal data. The reading side finds the files
 * through the same inputFiles and predicts the triangle count from the same tileQuads, so both
 * sides must use the same Sizes.
 */
#include "bench/Inputs.h"

#include "bench/MiddleRows.h"

#include "io/ExportScene.h"
#include "io/GltfWriter.h"
#include "io/ObjWriter.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

namespace twk::bench {

Sizes fullSizes() { return Sizes{}; }

Sizes tinySizes() {
    Sizes s;
    s.texture = 64;
    s.tileQuads = 12;
    // Makes 1052897 bytes, so writeHashFile writes one full 1 MiB block and then a short one of
    // 4321 bytes.
    s.hashBytes = (1u << 20) + 4321; // not a whole number of blocks
    s.jsonBytes = 200000;
    s.keysSmall = 200;
    s.keysLarge = 2000;
    s.chainSmall = 100;
    s.chainLarge = 1000;
    s.batchJobs = 3;
    s.packFiles = 8;
    s.packBytes = (3u << 20) + 123;
    return s;
}

InputFiles inputFiles(const std::string& dir) {
    const std::filesystem::path d(dir);
    return {dir, (d / "model.obj").string(), (d / "model.glb").string(), (d / "hash.bin").string()};
}

namespace {

float heightAt(float x, float z) {
    return 0.8f * std::sin(x * 0.37f) * std::cos(z * 0.23f) + 0.15f * std::sin(x * 2.1f + z * 1.7f);
}

// Builds a grid of quads by quads cells with (quads + 1) squared vertices: 12 quads give 169
// vertices and 288 triangles. Neighbouring tiles meet at the same coordinates but each has its own
// copy of the edge vertices.
Mesh tile(std::int32_t quads, std::int32_t tx, std::int32_t tz, const std::string& material) {
    Mesh m;
    m.name = "tile_" + std::to_string(tx) + "_" + std::to_string(tz);
    m.material = material;
    const std::int32_t n = quads + 1;
    const float step = 0.05f;
    const float x0 = static_cast<float>(tx * quads) * step;
    const float z0 = static_cast<float>(tz * quads) * step;
    m.positions.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    for (std::int32_t j = 0; j < n; ++j) {
        for (std::int32_t i = 0; i < n; ++i) {
            const float x = x0 + static_cast<float>(i) * step;
            const float z = z0 + static_cast<float>(j) * step;
            const float y = heightAt(x, z);
            m.positions.push_back({x, y, z});
            // Normal of the height field from central differences.
            const float dx = heightAt(x + step, z) - heightAt(x - step, z);
            const float dz = heightAt(x, z + step) - heightAt(x, z - step);
            const float nx = -dx;
            // The slopes are dx and dz over 2 * step; multiplying the normal by 2 * step avoids
            // the division. This part is always positive, so len cannot be zero.
            const float ny = 2.0f * step;
            const float nz = -dz;
            const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
            m.normals.push_back({nx / len, ny / len, nz / len});
            m.uvs.push_back(
                {static_cast<float>(i) / static_cast<float>(quads), static_cast<float>(j) / static_cast<float>(quads)});
        }
    }
    m.indices.reserve(static_cast<std::size_t>(quads) * static_cast<std::size_t>(quads) * 6u);
    for (std::int32_t j = 0; j < quads; ++j) {
        for (std::int32_t i = 0; i < quads; ++i) {
            const auto a = static_cast<std::uint32_t>(j * n + i);
            const auto b = a + 1u;
            const auto c = a + static_cast<std::uint32_t>(n);
            const auto d = c + 1u;
            // Both triangles are wound so that they face up, in line with the normals. With 12
            // quads the first cell gives 0, 13, 1 and 1, 13, 14.
            m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
        }
    }
    return m;
}

bool writeHashFile(const std::string& path, std::uint64_t bytes, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1u << 20);
    // A xorshift generator must start from a nonzero state, since zero would stay zero for ever.
    // The state carries on across blocks, so they do not repeat one another.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t left = bytes; left > 0;) {
        for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            // Stores the low byte first by shifting, so the file is the same whatever the
            // machine's byte order.
            for (int k = 0; k < 8; ++k) block[i + static_cast<std::size_t>(k)] = static_cast<char>(state >> (8 * k));
        }
        const std::uint64_t n = left < block.size() ? left : block.size();
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    // Closing flushes the last bytes, so the test below also catches an error that appears only
    // then. Earlier write errors stay set in the stream.
    out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace

GeneratedAsset benchModel(std::int32_t tileQuads) {
    GeneratedAsset asset;
    const char* materials[] = {"grass", "soil", "gravel", "grass"};
    // k % 2 and k / 2 place the tiles at (0,0), (1,0), (0,1) and (1,1).
    for (std::int32_t k = 0; k < 4; ++k) asset.meshes.push_back(tile(tileQuads, k % 2, k / 2, materials[k]));
    return asset;
}

// Four tiles with two triangles per quad make the factor 8: 12 quads give 1152. It must change
// together with benchModel.
std::uint64_t benchModelTriangles(std::int32_t tileQuads) {
    return 8u * static_cast<std::uint64_t>(tileQuads) * static_cast<std::uint64_t>(tileQuads);
}

bool makeInputs(const std::string& dir, const Sizes& sizes, std::string& error) {
    const InputFiles files = inputFiles(dir);
    const GeneratedAsset model = benchModel(sizes.tileQuads);
    // The name "model" must match the model.obj that inputFiles returns, because the path is not
    // passed on here.
    if (!writeObj(model, dir, "model", error)) return false;
    // The same meshes as one node of a GLB.
    ExportScene scene;
    scene.addNode("model", -1);
    scene.nodes[0].meshes = model.meshes;
    if (!writeGlb(scene, files.glb, error)) return false;
    return writeHashFile(files.hash, sizes.hashBytes, error) && makeMiddleInputs(dir, sizes, error);
}

// The error_code form makes a missing or unreachable path count as absent instead of throwing.
bool inputsPresent(const InputFiles& files) {
    std::error_code ec;
    return std::filesystem::is_regular_file(files.obj, ec) && std::filesystem::is_regular_file(files.glb, ec) &&
           std::filesystem::is_regular_file(files.hash, ec);
}

} // namespace twk::bench
