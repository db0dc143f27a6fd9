#pragma once
// The numbers glTF 2.0 files use for accessor component types, buffer view targets,
// primitive modes and sampler settings (the OpenGL enums they come from), by name, and
// the GLB container's size limit.

#include <cstdint>

namespace twk::gltf {

// ---- Accessor componentType ----
constexpr std::int32_t kByte = 5120;
constexpr std::int32_t kUnsignedByte = 5121;
constexpr std::int32_t kShort = 5122;
constexpr std::int32_t kUnsignedShort = 5123;
constexpr std::int32_t kUnsignedInt = 5125;
constexpr std::int32_t kFloat = 5126;

// ---- Buffer view target ----
constexpr std::int32_t kArrayBuffer = 34962;
constexpr std::int32_t kElementArrayBuffer = 34963;

// ---- Primitive mode (absent means triangles) ----
constexpr std::int32_t kPoints = 0;
constexpr std::int32_t kLines = 1;
constexpr std::int32_t kLineLoop = 2;
constexpr std::int32_t kLineStrip = 3;
constexpr std::int32_t kTriangles = 4;
constexpr std::int32_t kTriangleStrip = 5;
constexpr std::int32_t kTriangleFan = 6;

// ---- Sampler magFilter, minFilter, wrapS, wrapT ----
constexpr std::int32_t kLinear = 9729;
constexpr std::int32_t kLinearMipmapLinear = 9987;
constexpr std::int32_t kRepeat = 10497;

// ---- Container ----
// The largest GLB: its header's total length is a 32-bit count of bytes.
constexpr std::uint64_t kGlbFileLimit = 0xFFFFFFFFull;

} // namespace twk::gltf
