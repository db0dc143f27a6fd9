#include "io/ObjWriter.h"

#include <charconv>
#include <set>
#include <string_view>

#include "io/FileRead.h"
#include "io/SafePath.h"
#include "platform/AtomicWrite.h"

namespace twk {
namespace {

namespace fs = std::filesystem;

// A stored name as written: a line break in it would start a statement of its own,
// so every control byte becomes '_'.
void appendName(std::string& out, std::string_view name) {
    for (char c : name) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '_' : c);
}

// Lines are collected here and handed to the stream or file in large pieces.
class LineBuffer {
public:
    explicit LineBuffer(std::ostream& out) : stream_(&out) { text_.reserve(kFlushAt + 256); }
    explicit LineBuffer(platform::ReplacingFile& file) : file_(&file) { text_.reserve(kFlushAt + 256); }
    // Text that goes nowhere: only its size is counted.
    LineBuffer() { text_.reserve(kFlushAt + 256); }
    ~LineBuffer() { flush(); }
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    void text(std::string_view s) { text_.append(s); }

    void name(std::string_view s) { appendName(text_, s); }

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
        if (text_.empty()) return;
        flushed_ += text_.size();
        if (stream_ != nullptr)
            stream_->write(text_.data(), static_cast<std::streamsize>(text_.size()));
        else if (file_ != nullptr)
            file_->write(text_);
        text_.clear();
    }

    // Every byte of text so far.
    std::uint64_t size() const { return flushed_ + text_.size(); }

private:
    static constexpr std::size_t kFlushAt = 1 << 16;
    std::ostream* stream_ = nullptr;
    platform::ReplacingFile* file_ = nullptr;
    std::uint64_t flushed_ = 0;
    std::string text_;
};

const std::string& materialOrDefault(const std::string& material) {
    static const std::string fallback = "default";
    return material.empty() ? fallback : material;
}

// The material a group is listed under, as written.
std::string writtenMaterial(const Mesh& mesh) {
    std::string name;
    appendName(name, materialOrDefault(mesh.material));
    return name;
}

void writeGroupLines(LineBuffer& line, const Mesh& mesh, ObjLineCounts& counts) {
    line.text("g ");
    line.name(mesh.name);
    line.endLine();
    line.text("usemtl ");
    line.name(materialOrDefault(mesh.material));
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
            const std::uint32_t index = mesh.indices[i + k] + 1u; // wraps as unsigned
            line.text(" ");
            line.number(counts.positions + index);
            if (withUvs) {
                line.text("/");
                line.number(counts.uvs + index);
            } else if (withNormals) {
                line.text("/");
            }
            if (withNormals) {
                line.text("/");
                line.number(counts.normals + index);
            }
        }
        line.endLine();
    }
    counts.positions += static_cast<std::uint32_t>(mesh.positions.size());
    if (withUvs) counts.uvs += static_cast<std::uint32_t>(mesh.uvs.size());
    if (withNormals) counts.normals += static_cast<std::uint32_t>(mesh.normals.size());
}

std::function<void(std::size_t, const std::atomic<bool>*)>& meshWritten() {
    static std::function<void(std::size_t, const std::atomic<bool>*)> hook;
    return hook;
}

bool cancelRequested(const std::atomic<bool>* cancel, std::string& error) {
    if (cancel == nullptr || !cancel->load()) return false;
    error = "cancelled";
    return true;
}

// The lines an .obj starts with.
void writeHeadLines(LineBuffer& line, const std::string& name) {
    line.text("# Tarnwick");
    line.endLine();
    line.text("mtllib ");
    line.name(name);
    line.text(".mtl");
    line.endLine();
}

// The most text the .obj of `asset` can take: every number at its longest (%g of six
// digits: "-1.23457e-38", 12 characters) and every face index of 10 digits. Found from the
// counts alone.
std::uint64_t objTextBound(const GeneratedAsset& asset, const std::string& name) {
    constexpr std::uint64_t number = 12, index = 10, end = 2;
    std::uint64_t bytes = 10 + end + 7 + name.size() + 4 + end;
    for (const Mesh& mesh : asset.meshes) {
        const std::uint64_t n = mesh.positions.size();
        const bool withUvs = mesh.uvs.size() == n && n != 0;
        const bool withNormals = mesh.normals.size() == n && n != 0;
        bytes += 2 + mesh.name.size() + end + 7 + materialOrDefault(mesh.material).size() + end;
        bytes += n * (2 + 3 * number + 2 + end);
        if (withUvs) bytes += n * (3 + 2 * number + 1 + end);
        if (withNormals) bytes += n * (3 + 3 * number + 2 + end);
        const std::uint64_t corner = index +
                                     (withUvs       ? 1 + index
                                      : withNormals ? 1
                                                    : 0) +
                                     (withNormals ? 1 + index : 0);
        bytes += mesh.indices.size() / 3 * (1 + 3 * (1 + corner) + end);
    }
    return bytes;
}

// The .obj of `asset` within maxBytes (0: any size), found before anything is written: by
// the bound where it suffices, else by making the text once without keeping it (`cancel`
// looked at before each mesh).
bool objFits(const GeneratedAsset& asset, const std::string& name, std::uint64_t maxBytes,
             const std::atomic<bool>* cancel, std::string& error) {
    if (maxBytes == 0 || objTextBound(asset, name) <= maxBytes) return true;
    LineBuffer count;
    writeHeadLines(count, name);
    ObjLineCounts counts;
    for (const Mesh& mesh : asset.meshes) {
        if (cancelRequested(cancel, error)) return false;
        writeGroupLines(count, mesh, counts);
    }
    return fitsReaderLimit(count.size(), maxBytes, "an OBJ reader", error);
}

} // namespace

void detail::setObjMeshWritten(std::function<void(std::size_t, const std::atomic<bool>*)> hook) {
    meshWritten() = std::move(hook);
}

void writeObjGroup(std::ostream& out, const Mesh& mesh, ObjLineCounts& counts) {
    LineBuffer line(out);
    writeGroupLines(line, mesh, counts);
}

bool writeObj(const GeneratedAsset& asset, const fs::path& folder, const std::string& name,
              platform::ReplacingFileGroup& group, std::string& error, std::uint64_t maxBytes,
              const std::atomic<bool>* cancel) {
    // The name is used as it is for the file names and the mtllib line alike, so it must
    // be one plain file name: a control byte in it would name a file no line can refer to.
    if (!isSafeRelativePath(folder) || !isPlainFileName(name) || !isPlainFileName(name + ".obj")) {
        error = "unsafe output path or name";
        return false;
    }
    if (!objFits(asset, name, maxBytes, cancel, error)) return false;
    if (!group.createFolders(folder, error)) return false;
    platform::ReplacingFile* obj = group.add(folder / (name + ".obj"));
    platform::ReplacingFile* mtl = obj ? group.add(folder / (name + ".mtl")) : nullptr;
    if (mtl == nullptr) {
        error = group.message();
        return false;
    }

    std::set<std::string> materials; // byte order, a prefix before its longer names
    {
        // Binary: the CR LF line ends are written explicitly.
        LineBuffer line(*obj);
        writeHeadLines(line, name);
        ObjLineCounts counts;
        const auto& hook = meshWritten();
        for (std::size_t i = 0; i < asset.meshes.size(); ++i) {
            // The group puts nothing in place after a stop: its temporary files go.
            if (cancelRequested(cancel, error)) return false;
            writeGroupLines(line, asset.meshes[i], counts);
            materials.insert(writtenMaterial(asset.meshes[i]));
            if (hook) hook(i, cancel);
        }
        if (cancelRequested(cancel, error)) return false;
    }
    LineBuffer line(*mtl);
    for (const std::string& material : materials) {
        line.text("newmtl ");
        line.text(material);
        line.endLine();
        line.text("Kd 0.7 0.7 0.7");
        line.endLine();
        line.endLine();
    }
    return true;
}

bool writeObj(const GeneratedAsset& asset, const fs::path& folder, const std::string& name, std::string& error,
              std::uint64_t maxBytes, const std::atomic<bool>* cancel) {
    platform::ReplacingFileGroup group;
    if (!writeObj(asset, folder, name, group, error, maxBytes, cancel)) return false;
    if (group.commit() != platform::AtomicWriteStatus::ok) {
        error = group.message();
        return false;
    }
    return true;
}

} // namespace twk
