#pragma once
// The benchmark's inputs: sizes for a full and a tiny run, the model written
// by the project's own writers, and the file to hash.

#include "core/Assembly.h"
#include "core/Mesh.h"

#include <cstdint>
#include <string>

namespace twk::bench {

struct Sizes {
    std::int32_t texture = 4096;          // width and height of the texture rows, normal map and PNG
    std::int32_t tileQuads = 500;         // quads along each side of one of the model's four tiles
    std::uint64_t hashBytes = 512u << 20; // bytes of the file to hash
    std::size_t jsonBytes = 50000000;     // the glTF-shaped JSON document, about
    std::uint32_t keysSmall = 20000;      // distinct keys of the two one-object documents
    std::uint32_t keysLarge = 200000;
    std::int32_t chainSmall = 10000; // nodes of the two chains of add nodes
    std::int32_t chainLarge = 100000;
    std::int32_t batchJobs = 200;                    // building jobs of the job file
    std::int32_t packFiles = 400;                    // files of the folder to package, and their bytes:
    std::uint64_t packBytes = 104857600 - 400 * 256; // the zip (headers too) stays within 100 MiB
};

Sizes fullSizes();
Sizes tinySizes();

// Where the inputs of one run lie, all in one folder.
struct InputFiles {
    std::string dir;
    std::string obj;  // model.obj (and model.mtl beside it)
    std::string glb;  // model.glb: the same meshes
    std::string hash; // hash.bin
};

InputFiles inputFiles(const std::string& dir);

// A rolling height field in four tiles of tileQuads^2 quads each (two triangles
// a quad, 8 * tileQuads^2 triangles in all), one mesh and material a tile,
// vertices shared inside a tile as a model from another tool would have them.
GeneratedAsset benchModel(std::int32_t tileQuads);

// Triangles of benchModel(tileQuads).
std::uint64_t benchModelTriangles(std::int32_t tileQuads);

// Writes every input file for sizes into dir (made when missing). False with
// error set when a file cannot be written.
bool makeInputs(const std::string& dir, const Sizes& sizes, std::string& error);

// True when every input file that makeInputs writes is present in dir.
bool inputsPresent(const InputFiles& files);

} // namespace twk::bench
