#pragma once
// glTF test texts written with the format's own enum names: gltfText replaces
// FLOAT, UNSIGNED_INT, ARRAY_BUFFER, TRIANGLES, LINEAR, REPEAT, ... outside the
// quoted strings by the numbers of io/GltfConstants.h, so that a fixture reads
// {"componentType":FLOAT,"type":"VEC3"} and still is the file the tools write.

#include "io/GltfConstants.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace twk::test {

inline std::string gltfText(std::string_view text) {
    struct Name {
        std::string_view name;
        std::int32_t value;
    };
    static constexpr Name kNames[] = {
        {"BYTE", gltf::kByte},
        {"UNSIGNED_BYTE", gltf::kUnsignedByte},
        {"SHORT", gltf::kShort},
        {"UNSIGNED_SHORT", gltf::kUnsignedShort},
        {"UNSIGNED_INT", gltf::kUnsignedInt},
        {"FLOAT", gltf::kFloat},
        {"ARRAY_BUFFER", gltf::kArrayBuffer},
        {"ELEMENT_ARRAY_BUFFER", gltf::kElementArrayBuffer},
        {"POINTS", gltf::kPoints},
        {"LINES", gltf::kLines},
        {"LINE_LOOP", gltf::kLineLoop},
        {"LINE_STRIP", gltf::kLineStrip},
        {"TRIANGLES", gltf::kTriangles},
        {"TRIANGLE_STRIP", gltf::kTriangleStrip},
        {"TRIANGLE_FAN", gltf::kTriangleFan},
        {"LINEAR", gltf::kLinear},
        {"LINEAR_MIPMAP_LINEAR", gltf::kLinearMipmapLinear},
        {"REPEAT", gltf::kRepeat},
    };
    const auto isNameChar = [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; };
    std::string out;
    out.reserve(text.size());
    bool quoted = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (!isNameChar(c) || quoted) {
            // An escape inside a string takes the next character with it.
            const std::size_t take = quoted && c == '\\' && i + 1 < text.size() ? 2 : 1;
            if (c == '"') quoted = !quoted;
            out += text.substr(i, take);
            i += take;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && isNameChar(text[end])) ++end;
        const std::string_view word = text.substr(i, end - i);
        bool named = false;
        for (const Name& n : kNames) {
            if (n.name == word) {
                out += std::to_string(n.value);
                named = true;
                break;
            }
        }
        if (!named) out += word;
        i = end;
    }
    return out;
}

} // namespace twk::test
