#include "io/ObjWriter.h"

#include <charconv>
#include <fstream>
#include <set>
#include <string_view>
#include <system_error>

#include "io/SafePath.h"

namespace twk {
namespace {

namespace fs = std::filesystem;

// Lines are collected here and handed to the stream in large pieces.
class LineBuffer {
public:
    explicit LineBuffer(std::ostream& out) : out_(out) { text_.reserve(kFlushAt + 256); }
    ~LineBuffer() { flush(); }
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    void text(std::string_view s) { text_.append(s); }

    // printf's %g in the C locale: six significant digits, trailing zeros dropped.
    void number(float value) {
        char buf[32];
        auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::general, 6);
        text_.append(buf, res.ptr);
    }

    void number(std::uint32_t value) {
        char buf[16];
        auto res = std::to_chars(buf, buf + sizeof buf, value);
        text_.append(buf, res.ptr);
    }

    // One "<keyword>x y z" statement.
    void vec3(const char* keyword, const Vec3& v) {
        text(keyword);
        number(v.x);
        text(" ");
        number(v.y);
        text(" ");
        number(v.z);
        endLine();
    }

    void endLine() {
        text_.append("\r\n");
        if (text_.size() >= kFlushAt) flush();
    }

    void flush() {
        if (!text_.empty()) out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
    }

private:
    static constexpr std::size_t kFlushAt = 1 << 16;
    std::ostream& out_;
    std::string text_;
};

const std::string& materialOrDefault(const std::string& material) {
    static const std::string fallback = "default";
    return material.empty() ? fallback : material;
}

} // namespace

void writeObjGroup(std::ostream& out, const Mesh& mesh, std::uint32_t& vertexOffset) {
    LineBuffer line(out);
    line.text("g ");
    line.text(mesh.name);
    line.endLine();
    line.text("usemtl ");
    line.text(materialOrDefault(mesh.material));
    line.endLine();
    for (const Vec3& p : mesh.positions) line.vec3("v ", p);
    // A uv or normal array that does not match the positions cannot be
    // referenced by position number, so it is left out rather than pointing the
    // faces at missing lines or at another group's.
    const bool withUvs = mesh.uvs.size() == mesh.positions.size() && !mesh.uvs.empty();
    const bool withNormals = mesh.normals.size() == mesh.positions.size() && !mesh.normals.empty();
    if (withUvs) {
        for (const Vec2& t : mesh.uvs) {
            line.text("vt ");
            line.number(t.u);
            line.text(" ");
            line.number(t.v);
            line.endLine();
        }
    }
    if (withNormals) {
        for (const Vec3& n : mesh.normals) line.vec3("vn ", n);
    }
    const std::size_t count = mesh.indices.size();
    for (std::size_t i = 0; i + 2 < count; i += 3) {
        line.text("f");
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t number = vertexOffset + mesh.indices[i + k] + 1u; // wraps as unsigned
            line.text(" ");
            line.number(number);
            if (withUvs) {
                line.text("/");
                line.number(number);
            } else if (withNormals) {
                line.text("/");
            }
            if (withNormals) {
                line.text("/");
                line.number(number);
            }
        }
        line.endLine();
    }
    line.flush();
    vertexOffset += static_cast<std::uint32_t>(mesh.positions.size());
}

bool writeObj(const GeneratedAsset& asset, const fs::path& folder, const std::string& name, std::string& error) {
    if (!isSafeRelativePath(folder) || name.empty() || name.find_first_of("/\\:") != std::string::npos) {
        error = "unsafe output path or name";
        return false;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        error = "cannot create " + folder.string() + ": " + ec.message();
        return false;
    }

    // Binary mode: the CR LF line ends are written explicitly.
    std::ofstream obj(folder / (name + ".obj"), std::ios::binary | std::ios::trunc);
    if (!obj.is_open()) {
        error = "cannot write obj";
        return false;
    }
    {
        LineBuffer line(obj);
        line.text("# Tarnwick");
        line.endLine();
        line.text("mtllib ");
        line.text(name);
        line.text(".mtl");
        line.endLine();
    }
    std::set<std::string> materials; // byte order, a prefix before its longer names
    std::uint32_t offset = 0;
    for (const Mesh& mesh : asset.meshes) {
        writeObjGroup(obj, mesh, offset);
        materials.insert(materialOrDefault(mesh.material));
    }
    obj.close(); // flushes; a failure sets failbit
    if (!obj) {
        error = "write failed";
        return false;
    }

    std::ofstream mtl(folder / (name + ".mtl"), std::ios::binary | std::ios::trunc);
    if (mtl.is_open()) {
        LineBuffer line(mtl);
        for (const std::string& material : materials) {
            line.text("newmtl ");
            line.text(material);
            line.endLine();
            line.text("Kd 0.7 0.7 0.7");
            line.endLine();
            line.endLine();
        }
    }
    const bool opened = mtl.is_open();
    mtl.close();
    if (!opened || !mtl) {
        error = "write failed";
        return false;
    }
    return true;
}

} // namespace twk
