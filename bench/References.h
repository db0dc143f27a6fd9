#pragma once
// What our hot paths are measured against: the libraries a user would
// otherwise pick, and plain per-pixel forms of the texture formulas.

#include "core/Mesh.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace twk::bench {

// ---- Textures, written pixel by pixel straight from the formulas ----

// Renders the preset into image (resolution^2 RGBA) with no shortcut: every
// pixel evaluates every octave and hashes its four lattice corners afresh.
// False for an unknown preset.
bool referenceTexture(const std::string& preset, std::int32_t resolution, std::uint32_t seed, Image& image);

// The Sobel normal map computed per pixel from the neighbours' bytes, every
// luminance recomputed where it is used. height must be a valid image.
Image referenceNormalMap(const Image& height, float strength);

// ---- Libraries ----

// libpng at compression level 1 with filter None, into memory. Empty on failure.
std::vector<std::uint8_t> libpngEncode(const Image& image);

// Decodes a PNG with libpng into RGBA8; false when it cannot.
bool libpngDecode(const std::vector<std::uint8_t>& png, Image& image);

// OpenSSL's SHA-256 of bytes as 64 lower-case hex digits.
std::string opensslSha256Hex(std::string_view bytes);

// Runs `sha256sum path` and returns the digest it printed; empty on failure.
std::string sha256sumHex(const std::string& path);

// Reads the OBJ with tinyobjloader (triangulated, as its users call it) and
// returns the triangle count of all shapes; -1 when it fails.
std::int64_t tinyobjReadTriangles(const std::string& path);

// Loads the GLB with tinygltf and flattens it as our reader does: every mesh
// primitive of the default scene's node tree as one mesh in world space (positions
// and unit normals through the node matrices, v flipped, indices as uint32), named
// after its node (else its mesh). False when it cannot.
bool tinygltfReadMeshes(const std::string& path, std::vector<Mesh>& meshes);

// Same names, materials and bit-identical arrays, in the same order.
bool sameMeshes(const std::vector<Mesh>& a, const std::vector<Mesh>& b);

} // namespace twk::bench
