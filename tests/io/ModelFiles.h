#pragma once
// Small PLY and STL files made by the tests, byte by byte.

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/Mesh.h"

namespace twk::test {

// Little-endian bytes of one value appended to `out`.
template <typename T>
void putLe(std::string& out, T value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

// Shortest text that reads back as the same double, without the locale.
inline std::string num(double v) {
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// An ASCII PLY file with float x/y/z vertices and uchar/int vertex_indices faces.
inline std::string asciiPly(const std::vector<std::vector<double>>& vertices,
                            const std::vector<std::vector<double>>& faces, const std::string& eol = "\n") {
    std::string s = "ply" + eol + "format ascii 1.0" + eol;
    s += "element vertex " + std::to_string(vertices.size()) + eol;
    s += "property float x" + eol + "property float y" + eol + "property float z" + eol;
    s += "element face " + std::to_string(faces.size()) + eol;
    s += "property list uchar int vertex_indices" + eol + "end_header" + eol;
    for (const auto& v : vertices) s += num(v[0]) + " " + num(v[1]) + " " + num(v[2]) + "\n";
    for (const auto& f : faces) {
        s += std::to_string(f.size());
        for (double i : f) s += " " + num(i);
        s += "\n";
    }
    return s;
}

// A binary STL with the given 80-byte header start and triangles of three corners.
inline std::string binaryStl(const std::vector<std::vector<Vec3>>& triangles, const std::string& header = "") {
    std::string s = header.substr(0, 80);
    s.resize(80, ' ');
    putLe<std::uint32_t>(s, static_cast<std::uint32_t>(triangles.size()));
    for (const auto& t : triangles) {
        for (int i = 0; i < 3; ++i) putLe<float>(s, 9.0f); // a facet normal that must not matter
        for (const Vec3& c : t) {
            putLe<float>(s, c.x);
            putLe<float>(s, c.y);
            putLe<float>(s, c.z);
        }
        putLe<std::uint16_t>(s, 0);
    }
    return s;
}

// A mesh's triangles as an ASCII STL, each corner in the file's Z-up frame.
inline std::string asciiStlFromMesh(const Mesh& mesh) {
    std::string s = "solid test\n";
    for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        s += "  facet normal 0 0 0\n    outer loop\n";
        for (int k = 0; k < 3; ++k) {
            const Vec3& p = mesh.positions[mesh.indices[i + k]];
            // (x, y, z) in the mesh is (x, -z, y) in the file.
            s += "      vertex " + num(p.x) + " " + num(-p.z) + " " + num(p.y) + "\n";
        }
        s += "    endloop\n  endfacet\n";
    }
    return s + "endsolid test\n";
}

// A mesh as an ASCII PLY in the file's Z-up frame, every triangle one face.
inline std::string asciiPlyFromMesh(const Mesh& mesh) {
    std::vector<std::vector<double>> vertices, faces;
    for (const Vec3& p : mesh.positions) vertices.push_back({p.x, -p.z, p.y});
    for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3)
        faces.push_back({double(mesh.indices[i]), double(mesh.indices[i + 1]), double(mesh.indices[i + 2])});
    return asciiPly(vertices, faces);
}

} // namespace twk::test
