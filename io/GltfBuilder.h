#pragma once
// Turns an export scene into a glTF 2.0 document: the JSON tree, the bytes of its
// one binary buffer and, for the .gltf form, the image files that go beside it.

#include "core/Json.h"
#include "io/ExportScene.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace twk {

// Buffer 0 as it grows, with the views and accessors that point into it.
struct GltfBuilder {
    std::vector<std::uint8_t> bin;
    JsonValue bufferViews = JsonValue::array();
    JsonValue accessors = JsonValue::array();
};

// One file of the .gltf form, stored beside the document.
struct GltfOutputFile {
    std::string relativePath; // "textures/" + image file name, forward slash
    std::vector<std::uint8_t> bytes;
};

struct GltfOutput {
    JsonValue json = JsonValue::object(); // the glTF document
    std::vector<std::uint8_t> bin;        // buffer 0, padded to a multiple of 4
    std::vector<GltfOutputFile> files;    // external images; empty when embedded
};

// What one buildGltf call keeps while it builds.
struct GltfBuildState {
    GltfBuilder builder;
    GltfOutput* output = nullptr;
    bool embed = true; // images inside buffer 0 (.glb) or as files (.gltf)
    JsonValue nodes = JsonValue::array();
    JsonValue meshes = JsonValue::array();
    JsonValue materials = JsonValue::array();
    JsonValue images = JsonValue::array();
    JsonValue textures = JsonValue::array();
    JsonValue sampler = JsonValue::object();
    std::map<std::string, std::uint32_t> materialIndex; // name -> position in materials
};

// ---- Document ----

// Builds the whole document of `scene` into `out` (which the caller creates
// empty). embed puts images into buffer 0; bufferUri, when not empty, becomes
// buffer 0's "uri". Arrays that would be empty ("nodes", "buffers",
// "bufferViews", "accessors") are left out, and so is buffer 0 when it would
// hold no bytes (out.bin is then empty). Returns true when complete; on a bad parent, an empty or
// non-triangle mesh or an index out of range returns false with `error` set,
// and `out` is partly filled and must be discarded.
bool buildGltf(const ExportScene& scene, bool embed, const std::string& bufferUri, GltfOutput& out, std::string& error);

// ---- Buffer pieces ----

// Pads bin to a multiple of 4 with zero bytes, appends `count` bytes as a new
// buffer view (with "target" only when target != 0) and returns its index.
std::uint32_t addBufferView(GltfBuilder& builder, const void* bytes, std::size_t count, std::uint32_t target);

// Appends an accessor of `count` elements of `type` ("VEC3", "SCALAR", ...) on
// bufferView `view`; min and max (both or neither, `components` floats each)
// are written when given. Returns the accessor's index.
std::uint32_t addAccessor(GltfBuilder& builder, std::uint32_t view, std::uint32_t componentType, std::uint64_t count,
                          const char* type, const float* min, const float* max, int components);

// ---- Materials ----

// Appends one image (embedded view or "textures/<fileName>" file) and one
// texture on sampler 0, and returns the texture's index.
std::uint32_t addGltfTexture(GltfBuildState& state, const std::string& fileName, const std::vector<std::uint8_t>& png);

// Appends `material` (and the textures its images need) and records its index
// under its name.
void addGltfMaterial(GltfBuildState& state, const ExportMaterial& material);

// The file name of a material's image: the material name + suffix ("_albedo.png",
// "_normal.png"), or "material<index>" + suffix when the name is not one plain file
// name (isPlainFileName: empty, "." or "..", holding "/", "\", ":" or a control byte,
// or too long), so that no image lands outside the textures folder and the uri names
// the file written. `index` is the material's position in the document.
std::string gltfImageFileName(const std::string& materialName, std::uint32_t index, const char* suffix);

// ---- Normals ----

// The normal as the document stores it: unchanged when its length is within
// 0.0005 of 1, scaled to length 1 when it is otherwise finite and not zero, and
// (0, 1, 0) when it is zero or not finite, as readers require unit normals.
Vec3 unitNormal(const Vec3& normal);

} // namespace twk
