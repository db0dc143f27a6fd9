#pragma once
// Turns an export scene into a glTF 2.0 document: the JSON tree, the bytes of its
// one binary buffer and, for the .gltf form, the image files that go beside it.

#include "core/Json.h"
#include "io/ExportScene.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// One of the document's arrays that grow with the scene (views, accessors, meshes, nodes).
struct GltfArray {
    JsonValue items = JsonValue::array(); // empty while measuring
    std::uint64_t count = 0;
    std::uint64_t textBytes = 0; // measuring: the items' text where the document holds them, separators included
};

// An image embedded in buffer 0: its offset there, and its bytes where the scene holds them
// (never copied: a texture of 8192 px is 256 MiB).
struct GltfBinImage {
    std::uint64_t at = 0;
    const std::vector<std::uint8_t>* bytes = nullptr;
};

// Buffer 0 as it grows, with the views and accessors that point into it. A builder that
// measures (measureGltf) copies no bytes into bin and keeps no item of a GltfArray, only
// their sizes, the text's in the layout `indent` (JsonValue::dump's).
struct GltfBuilder {
    bool measure = false;
    int indent = -1;
    std::vector<std::uint8_t> bin;    // buffer 0's bytes but those of its images, in order
    std::uint64_t binBytes = 0;       // buffer 0's size, images and padding included, also while measuring
    std::uint64_t imageBytes = 0;     // of binBytes, the images embedded in buffer 0
    std::vector<GltfBinImage> images; // those images, by offset (none while measuring)
    GltfArray bufferViews;
    GltfArray accessors;
};

// One file of the .gltf form, stored beside the document: its bytes where the scene holds them.
struct GltfOutputFile {
    std::string relativePath; // "textures/" + image file name, forward slash
    const std::vector<std::uint8_t>* bytes = nullptr;
};

// What buildGltf makes. Its images are the scene's bytes, not a copy: it is used while the scene lives.
struct GltfOutput {
    JsonValue json = JsonValue::object(); // the glTF document
    std::vector<std::uint8_t> bin;        // buffer 0 but its embedded images (GltfBuilder's)
    std::uint64_t binBytes = 0;           // buffer 0's whole size, a multiple of 4
    std::uint64_t imageBytes = 0;         // of binBytes, the images embedded in it
    std::vector<GltfBinImage> images;     // those images, by offset; empty for the .gltf form
    std::vector<GltfOutputFile> files;    // external images; empty when embedded
};

// Buffer 0 of `out` as the pieces a writer writes one after another: bin's bytes between the
// embedded images, and the images. Views into `out` and the scene.
std::vector<std::string_view> gltfBufferPieces(const GltfOutput& out);

// What one buildGltf call keeps while it builds.
struct GltfBuildState {
    GltfBuilder builder;
    GltfOutput* output = nullptr;
    bool embed = true; // images inside buffer 0 (.glb) or as files (.gltf)
    GltfArray nodes;
    GltfArray meshes;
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
// hold no bytes (out.binBytes is then 0). Returns true when complete; on a bad parent, an empty or
// non-triangle mesh or an index out of range returns false with `error` set,
// and `out` is partly filled and must be discarded.
bool buildGltf(const ExportScene& scene, bool embed, const std::string& bufferUri, GltfOutput& out, std::string& error);

// The bytes that buildGltf of the same arguments gives: its document's text in the layout
// `indent` (JsonValue::dump's) and its buffer 0, found without making either (no data is
// copied and the long arrays are counted item by item), so a file too large to write can
// be refused at the cost of a pass over the scene. False with buildGltf's errors.
struct GltfSizes {
    std::uint64_t json = 0;
    std::uint64_t bin = 0;
    std::uint64_t images = 0; // of bin, the embedded images (which a glTF reader here never loads)
};
bool measureGltf(const ExportScene& scene, bool embed, const std::string& bufferUri, int indent, GltfSizes& sizes,
                 std::string& error);

// ---- Buffer pieces ----

// Pads buffer 0 to a multiple of 4 with zero bytes, appends `count` bytes as a new
// buffer view (with "target" only when target != 0) and returns its index.
std::uint32_t addBufferView(GltfBuilder& builder, const void* bytes, std::size_t count, std::uint32_t target);

// The same for an image: a view of its bytes in buffer 0, which stay where `png` holds them.
std::uint32_t addImageView(GltfBuilder& builder, const std::vector<std::uint8_t>& png);

// Appends `value` to `array` (a measuring builder counts its text) and returns its index.
std::uint32_t addGltfItem(const GltfBuilder& builder, GltfArray& array, JsonValue value);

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
