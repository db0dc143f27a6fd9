/*
 * Yardsticks for the project's hot paths: plain per-pixel texture and normal-map code, thin
 * wrappers round outside libraries and the sha256sum program, and a bitwise mesh comparison. A
 * texture goes from hashed lattice values through summed octaves to a blend of two palette
 * colours, while the normal map reads finished pixels back as brightness. The GLB reader walks the
 * node tree, carries each parent's matrix down and appends one world-space mesh per primitive.
 * Functions that can fail say so through their return value: false, an empty result or -1.
 */
#include "bench/References.h"

#include "core/Texture.h"

#include <openssl/evp.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiny_gltf.h>
#include <tiny_obj_loader.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <csetjmp>
#include <cstring>

// POSIX leaves it to the program to declare this; sha256sumHex hands it on so that the child
// inherits our environment.
extern char** environ;

namespace twk::bench {

namespace {

// All arithmetic is on uint32 and wraps modulo 2^32, so negative coordinates and overflow are well
// defined. The shifts bring high bits down, which matters because lattice() keeps the low 24 bits.
std::uint32_t hashOf(std::int32_t x, std::int32_t y, std::uint32_t s) {
    std::uint32_t h =
        static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u + s * 2246822519u;
    h = h ^ (h >> 13);
    h = h * 1274126177u;
    h = h ^ (h >> 16);
    return h;
}

// A float holds 24-bit integers exactly, so no precision is lost before the division. 0xFFFFFF is
// 16777215, hence the result runs from 0 to 1 with both ends included.
float lattice(std::int32_t x, std::int32_t y, std::uint32_t s) {
    return static_cast<float>(hashOf(x, y, s) & 0xFFFFFFu) / 16777215.0f;
}

// % keeps the sign of the dividend, so one step is not enough: wrap(-1, 4) is (-1 + 4) % 4 = 3,
// and wrap(4, 4) is 0. p must be positive.
std::int32_t wrap(std::int32_t v, std::int32_t p) { return ((v % p) + p) % p; }

// Value noise summed over octaves, each with twice the frequency and half the weight of the one
// before. octaves must be at least 1, or the final division has a zero norm.
float fbm(float u, float v, std::int32_t period, std::int32_t octaves, std::uint32_t seed) {
    float sum = 0.0f;
    float norm = 0.0f;
    float amp = 0.5f;
    for (std::int32_t o = 0; o < octaves; ++o) {
        const float x = static_cast<float>(period) * u;
        const float y = static_cast<float>(period) * v;
        const std::int32_t xi = static_cast<std::int32_t>(std::floor(x));
        const std::int32_t yi = static_cast<std::int32_t>(std::floor(y));
        const float fx = x - static_cast<float>(xi);
        const float fy = y - static_cast<float>(yi);
        // Smoothstep, 3f^2 - 2f^3: its slope is zero at 0 and 1, so neighbouring cells join
        // without a crease. For f = 0.5 it gives 2 * 0.25 = 0.5.
        const float sx = (3.0f - 2.0f * fx) * (fx * fx);
        const float sy = (3.0f - 2.0f * fy) * (fy * fy);
        // Shifting the seed gives each octave its own lattice, so the layers are not scaled copies
        // of one pattern.
        const std::uint32_t s = seed + static_cast<std::uint32_t>(o);
        // Wrapping the corners makes the noise tile. With period 4, the right corner of cell 3 is
        // column 4, which wraps to column 0, the value the left edge starts from.
        const float a = lattice(wrap(xi, period), wrap(yi, period), s);
        const float b = lattice(wrap(xi + 1, period), wrap(yi, period), s);
        const float c = lattice(wrap(xi, period), wrap(yi + 1, period), s);
        const float d = lattice(wrap(xi + 1, period), wrap(yi + 1, period), s);
        const float top = (b - a) * sx + a;
        const float bottom = (d - c) * sx + c;
        const float n = (bottom - top) * sy + top;
        sum = sum + n * amp;
        norm = norm + amp;
        amp = amp * 0.5f;
        // Doubling keeps the period a whole number, so every octave still tiles over u and v from
        // 0 to 1.
        period = period * 2;
    }
    // Three octaves have weights 0.5 + 0.25 + 0.125 = 0.875; dividing by that brings the sum back
    // to 0..1 whatever the octave count.
    return sum / norm;
}

// The clamp comes before the cast because converting an out-of-range float to an integer is
// undefined. Adding 0.5 rounds to nearest: 0.5 becomes 127.5 + 0.5 = 128.
std::uint8_t channel(float lo, float hi, float t) {
    float c = (hi - lo) * t + lo;
    if (c < 0.0f)
        c = 0.0f;
    else if (c > 1.0f)
        c = 1.0f;
    return static_cast<std::uint8_t>(c * 255.0f + 0.5f);
}

// Coordinates wrap, so x = -1 reads the last column and the normal map tiles like its source.
// Width and height must not be zero; the caller's pixel loops never get here for an empty image.
float luminance(const Image& img, std::int32_t x, std::int32_t y) {
    const std::int32_t w = img.width;
    const std::int32_t h = img.height;
    x = ((x % w) + w) % w;
    y = ((y % h) + h) % h;
    const std::uint8_t* p =
        img.pixels.data() +
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4u;
    // The weights add up to 1, so white gives about 1. Float addition depends on order, so
    // rearranging the terms can change the last bit and, after rounding, an output byte.
    return (0.587f * static_cast<float>(p[1]) + 0.299f * static_cast<float>(p[0]) + 0.114f * static_cast<float>(p[2])) /
           255.0f;
}

// libpng hands over its output in pieces; the io pointer is the vector given to png_set_write_fn,
// and each piece is appended to it.
void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// The vector needs no flushing, but the function must exist: given null, libpng falls back to its
// default flush, which treats the io pointer as a FILE*.
void pngFlush(png_structp) {}

// A cursor over borrowed bytes: the vector must outlive the decode, and pos is the next unread
// byte.
struct PngReadState {
    const std::vector<std::uint8_t>* bytes;
    std::size_t pos;
};

// libpng expects exactly length bytes and has no short-read result. png_error does not return; it
// jumps to the setjmp in libpngDecode, so the copy never runs past the end.
void pngRead(png_structp png, png_bytep data, png_size_t length) {
    auto* st = static_cast<PngReadState*>(png_get_io_ptr(png));
    if (st->pos + length > st->bytes->size()) png_error(png, "truncated");
    std::memcpy(data, st->bytes->data() + st->pos, length);
    st->pos += length;
}

} // namespace

// The palette is looked up first, so an unknown preset leaves image untouched.
bool referenceTexture(const std::string& preset, std::int32_t resolution, std::uint32_t seed, Image& image) {
    noise::Palette pal;
    if (!paletteForPreset(preset, pal)) return false;
    image.width = resolution;
    image.height = resolution;
    image.pixels.assign(static_cast<std::size_t>(resolution) * static_cast<std::size_t>(resolution) * 4u, 255);
    for (std::int32_t y = 0; y < resolution; ++y) {
        for (std::int32_t x = 0; x < resolution; ++x) {
            // Dividing by resolution rather than resolution - 1 keeps u below 1. At 4 pixels u is
            // 0, 0.25, 0.5 and 0.75, and the next step would be the first pixel of the next tile.
            const float u = static_cast<float>(x) / static_cast<float>(resolution);
            const float v = static_cast<float>(y) / static_cast<float>(resolution);
            float t;
            // Wood is a sine along u, bent by noise. u * 8 adds eight whole turns across the
            // image, so the stripes meet at the edges; 6.2831855 is 2 pi, and the last step maps
            // -1..1 to 0..1.
            if (pal.wood != 0)
                t = std::sin((fbm(u, v, 4, 3, seed) * 2.5f + u * 8.0f) * 6.2831855f) * 0.5f + 0.5f;
            else
                t = fbm(u, v, pal.base, pal.octaves, seed);
            std::uint8_t* px =
                image.pixels.data() +
                (static_cast<std::size_t>(y) * static_cast<std::size_t>(resolution) + static_cast<std::size_t>(x)) * 4u;
            // One t drives all three channels, so each colour lies on the line between lo and hi.
            for (int k = 0; k < 3; ++k) px[k] = channel(pal.lo[k], pal.hi[k], t);
            px[3] = 255;
        }
    }
    return true;
}

Image referenceNormalMap(const Image& height, float strength) {
    Image out;
    out.width = height.width;
    out.height = height.height;
    out.pixels.assign(height.pixels.size(), 255);
    for (std::int32_t y = 0; y < height.height; ++y) {
        for (std::int32_t x = 0; x < height.width; ++x) {
            // Sobel weights 1-2-1: the direct neighbour counts twice, the diagonal ones once.
            const float left =
                2.0f * luminance(height, x - 1, y) + luminance(height, x - 1, y - 1) + luminance(height, x - 1, y + 1);
            const float right =
                2.0f * luminance(height, x + 1, y) + luminance(height, x + 1, y - 1) + luminance(height, x + 1, y + 1);
            const float top =
                2.0f * luminance(height, x, y - 1) + luminance(height, x - 1, y - 1) + luminance(height, x + 1, y - 1);
            const float bottom =
                2.0f * luminance(height, x, y + 1) + luminance(height, x - 1, y + 1) + luminance(height, x + 1, y + 1);
            // The minus sign tilts the normal away from rising brightness: with a positive
            // strength and the right side brighter, dx is negative and red falls below its flat
            // value of 128.
            const float dx = -(right - left) * strength;
            const float dy = -(bottom - top) * strength;
            // z is 1 before normalising, so len is at least 1 and the divisions below cannot hit
            // zero.
            const float len = std::sqrt(dy * dy + dx * dx + 1.0f);
            std::uint8_t* o =
                out.pixels.data() +
                (static_cast<std::size_t>(y) * static_cast<std::size_t>(height.width) + static_cast<std::size_t>(x)) *
                    4u;
            // Maps -1..1 to a rounded byte. On flat ground dx and dy are 0, giving 127.5 + 0.5 =
            // 128 for red and green; blue is the same mapping of z = 1 / len and gives 255.
            o[0] = static_cast<std::uint8_t>((dx / len * 0.5f + 0.5f) * 255.0f + 0.5f);
            o[1] = static_cast<std::uint8_t>((dy / len * 0.5f + 0.5f) * 255.0f + 0.5f);
            o[2] = static_cast<std::uint8_t>((0.5f / len + 0.5f) * 255.0f + 0.5f);
            o[3] = 255;
        }
    }
    return out;
}

std::vector<std::uint8_t> libpngEncode(const Image& image) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return out;
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this branch serves a failed info struct and
    // any later error in the writing. Clearing out keeps a half-written PNG from being returned.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        out.clear();
        return out;
    }
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Level 1 is zlib's fastest compressing level, and filter None avoids trying filters on each
    // row. Both must be set before the first row is written.
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(image.width) * 4u;
    for (std::int32_t y = 0; y < image.height; ++y) {
        // The cast suits a png_write_row that takes a non-const row; libpng does not change the
        // caller's pixels.
        png_write_row(png, const_cast<png_bytep>(image.pixels.data() + static_cast<std::size_t>(y) * stride));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// When a row fails midway, image already has its new size and some of its rows, so its contents
// count only after true.
bool libpngDecode(const std::vector<std::uint8_t>& bytes, Image& image) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    PngReadState state{&bytes, 0};
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &state, pngRead);
    png_read_info(png, info);
    // No conversions are set up, so other formats are refused; the stride below relies on exactly
    // four bytes a pixel.
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGBA || png_get_bit_depth(png, info) != 8) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    image.width = static_cast<std::int32_t>(png_get_image_width(png, info));
    image.height = static_cast<std::int32_t>(png_get_image_height(png, info));
    const std::size_t stride = static_cast<std::size_t>(image.width) * 4u;
    image.pixels.assign(stride * static_cast<std::size_t>(image.height), 0);
    for (std::int32_t y = 0; y < image.height; ++y) {
        png_read_row(png, image.pixels.data() + static_cast<std::size_t>(y) * stride, nullptr);
    }
    // Reads on through the closing chunk, so a file cut off after its pixels still fails.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

std::string opensslSha256Hex(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) return {};
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < len; ++i) {
        // High nibble first: byte 0xa7 gives 'a', then '7'.
        hex.push_back(digits[md[i] >> 4]);
        hex.push_back(digits[md[i] & 15]);
    }
    return hex;
}

std::string sha256sumHex(const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child runs these in order: the pipe's write end becomes its stdout first, then both
    // original descriptors can be closed.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    // "--" keeps a path that starts with '-' a path.
    std::string exe = "sha256sum", dashes = "--", file = path;
    // posix_spawnp takes non-const char pointers, hence the mutable strings, which must outlive
    // the call.
    char* argv[] = {exe.data(), dashes.data(), file.data(), nullptr};
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end must go before reading; while it is open the pipe still has a
    // writer and read would never report end of file.
    close(fds[1]);
    std::string text;
    if (started == 0) {
        char buf[256];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (started != 0) return {};
    int status = 0;
    // Waiting comes after the pipe is drained, so the child cannot block on a full pipe while we
    // wait. A signal or a non-zero exit, as for an unreadable file, counts as failure.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    // Keeps the 64 hex digits of a 32-byte digest and drops the file name after them.
    return text.size() >= 64 ? text.substr(0, 64) : std::string{};
}

std::int64_t tinyobjReadTriangles(const std::string& path) {
    tinyobj::ObjReader reader;
    tinyobj::ObjReaderConfig config;
    config.triangulate = true;
    config.vertex_color = false;
    if (!reader.ParseFromFile(path, config)) return -1;
    std::int64_t triangles = 0;
    // With triangulate on, faces are split into triangles, so every three indices make one.
    for (const tinyobj::shape_t& shape : reader.GetShapes())
        triangles += static_cast<std::int64_t>(shape.mesh.indices.size() / 3);
    return triangles;
}

namespace {

using Mat = std::array<float, 16>; // column-major, as glTF stores it

// A full matrix wins over separate translation, rotation and scale. tinygltf stores doubles, which
// are narrowed to float before any arithmetic.
Mat nodeMatrix(const tinygltf::Node& node) {
    Mat l{};
    if (node.matrix.size() == 16) {
        for (int i = 0; i < 16; ++i) l[i] = static_cast<float>(node.matrix[static_cast<std::size_t>(i)]);
        return l;
    }
    // Parts the node leaves out keep these defaults, the quaternion being in x, y, z, w order, so
    // a node with no transform yields the identity.
    float t[3] = {0, 0, 0}, q[4] = {0, 0, 0, 1}, s[3] = {1, 1, 1};
    for (std::size_t i = 0; i < node.translation.size() && i < 3; ++i) t[i] = static_cast<float>(node.translation[i]);
    for (std::size_t i = 0; i < node.rotation.size() && i < 4; ++i) q[i] = static_cast<float>(node.rotation[i]);
    for (std::size_t i = 0; i < node.scale.size() && i < 3; ++i) s[i] = static_cast<float>(node.scale[i]);
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    // Translation * rotation * scale, one column per four values: each rotation column is
    // multiplied by its axis scale and the translation comes last. No rotation and scale 2 make
    // the first column 2, 0, 0, 0.
    l = {(1.0f - 2.0f * (y * y + z * z)) * s[0],
         2.0f * (x * y + z * w) * s[0],
         2.0f * (x * z - y * w) * s[0],
         0.0f,
         2.0f * (x * y - z * w) * s[1],
         (1.0f - 2.0f * (x * x + z * z)) * s[1],
         2.0f * (y * z + x * w) * s[1],
         0.0f,
         2.0f * (x * z + y * w) * s[2],
         2.0f * (y * z - x * w) * s[2],
         (1.0f - 2.0f * (x * x + y * y)) * s[2],
         0.0f,
         t[0],
         t[1],
         t[2],
         1.0f};
    return l;
}

// Row r of column c sits at c * 4 + r. The parent stands on the left, so a point goes through the
// child's transform first.
Mat times(const Mat& p, const Mat& l) {
    Mat w{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            w[c * 4 + r] =
                p[r] * l[c * 4] + p[4 + r] * l[c * 4 + 1] + p[8 + r] * l[c * 4 + 2] + p[12 + r] * l[c * 4 + 3];
    return w;
}

// Element e of a float accessor, or of an index accessor as uint32.
const unsigned char* element(const tinygltf::Model& model, const tinygltf::Accessor& a, std::size_t e) {
    // View and accessor offsets add up, and the stride covers interleaved data: with stride 24,
    // element 2 starts 48 bytes in. Callers copy with memcpy because the address need not be
    // aligned for a float.
    const tinygltf::BufferView& view = model.bufferViews[static_cast<std::size_t>(a.bufferView)];
    const int stride = a.ByteStride(view);
    return model.buffers[static_cast<std::size_t>(view.buffer)].data.data() + view.byteOffset + a.byteOffset +
           e * static_cast<std::size_t>(stride);
}

// Depth first, a node's own primitives before its children. sameMeshes compares by position, so
// this order is part of the result.
bool flatten(const tinygltf::Model& model, int k, const Mat& parent, std::vector<Mesh>& out, int depth) {
    // The depth limit ends the recursion when a node lists itself or an ancestor as a child.
    if (k < 0 || static_cast<std::size_t>(k) >= model.nodes.size() || depth > 64) return false;
    const tinygltf::Node& node = model.nodes[static_cast<std::size_t>(k)];
    const Mat W = times(parent, nodeMatrix(node));
    if (node.mesh >= 0) {
        const tinygltf::Mesh& gm = model.meshes[static_cast<std::size_t>(node.mesh)];
        for (const tinygltf::Primitive& prim : gm.primitives) {
            Mesh mesh;
            mesh.name = node.name.empty() ? gm.name : node.name;
            mesh.material =
                prim.material >= 0 ? model.materials[static_cast<std::size_t>(prim.material)].name : "default";
            const auto attribute = [&](const char* name) -> const tinygltf::Accessor* {
                const auto it = prim.attributes.find(name);
                return it == prim.attributes.end() ? nullptr : &model.accessors[static_cast<std::size_t>(it->second)];
            };
            const tinygltf::Accessor* pos = attribute("POSITION");
            if (!pos) return false;
            mesh.positions.resize(pos->count);
            for (std::size_t e = 0; e < pos->count; ++e) {
                float v[3];
                std::memcpy(v, element(model, *pos, e), sizeof v);
                mesh.positions[e] = {W[0] * v[0] + W[4] * v[1] + W[8] * v[2] + W[12],
                                     W[1] * v[0] + W[5] * v[1] + W[9] * v[2] + W[13],
                                     W[2] * v[0] + W[6] * v[1] + W[10] * v[2] + W[14]};
            }
            if (const tinygltf::Accessor* nor = attribute("NORMAL")) {
                mesh.normals.resize(nor->count);
                for (std::size_t e = 0; e < nor->count; ++e) {
                    float v[3];
                    std::memcpy(v, element(model, *nor, e), sizeof v);
                    // A normal is a direction, so the translation column is left out. Scale
                    // changes its length, hence the normalising; a vector of almost no length is
                    // kept as it is rather than divided by nearly zero.
                    const Vec3 r{W[0] * v[0] + W[4] * v[1] + W[8] * v[2], W[1] * v[0] + W[5] * v[1] + W[9] * v[2],
                                 W[2] * v[0] + W[6] * v[1] + W[10] * v[2]};
                    const float len = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
                    mesh.normals[e] = len > 1e-8f ? Vec3{r.x / len, r.y / len, r.z / len} : r;
                }
            }
            if (const tinygltf::Accessor* uv = attribute("TEXCOORD_0")) {
                mesh.uvs.resize(uv->count);
                for (std::size_t e = 0; e < uv->count; ++e) {
                    float v[2];
                    std::memcpy(v, element(model, *uv, e), sizeof v);
                    // glTF counts v from the top of the image, so 0.25 becomes 0.75 here.
                    mesh.uvs[e] = {v[0], 1.0f - v[1]};
                }
            }
            if (prim.indices >= 0) {
                const tinygltf::Accessor& ia = model.accessors[static_cast<std::size_t>(prim.indices)];
                mesh.indices.resize(ia.count);
                for (std::size_t e = 0; e < ia.count; ++e) {
                    const unsigned char* p = element(model, ia, e);
                    // Indices come as 4, 2 or 1 bytes and are widened to one type, so meshes
                    // stored with different widths can compare equal. A primitive without indices
                    // leaves the list empty.
                    if (ia.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) {
                        std::memcpy(&mesh.indices[e], p, 4);
                    } else if (ia.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
                        std::uint16_t v;
                        std::memcpy(&v, p, 2);
                        mesh.indices[e] = v;
                    } else {
                        mesh.indices[e] = *p;
                    }
                }
            }
            out.push_back(std::move(mesh));
        }
    }
    // One bad child fails the whole read; meshes appended before it stay in out.
    for (int child : node.children)
        if (!flatten(model, child, W, out, depth + 1)) return false;
    return true;
}

} // namespace

bool tinygltfReadMeshes(const std::string& path, std::vector<Mesh>& meshes) {
    tinygltf::TinyGLTF loader;
    tinygltf::Model model;
    std::string err, warn;
    meshes.clear();
    if (!loader.LoadBinaryFromFile(&model, &err, &warn, path)) return false;
    const Mat identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // tinygltf leaves defaultScene at -1 when the file names none; the first scene is used then.
    const int scene = model.defaultScene >= 0 ? model.defaultScene : 0;
    if (static_cast<std::size_t>(scene) >= model.scenes.size()) return false;
    for (int root : model.scenes[static_cast<std::size_t>(scene)].nodes)
        if (!flatten(model, root, identity, meshes, 0)) return false;
    return true;
}

bool sameMeshes(const std::vector<Mesh>& a, const std::vector<Mesh>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const Mesh& x = a[i];
        const Mesh& y = b[i];
        // sizeof does not evaluate v[0], so this also works for an empty vector.
        auto bytes = [](const auto& v) { return v.size() * sizeof(v[0]); };
        // Sizes are compared before memcmp, which reads the same length from both sides. Comparing
        // bytes is stricter than ==: 0.0 and -0.0 differ, though NaNs with the same bits match.
        if (x.name != y.name || x.material != y.material || x.positions.size() != y.positions.size() ||
            x.normals.size() != y.normals.size() || x.uvs.size() != y.uvs.size() || x.indices != y.indices ||
            std::memcmp(x.positions.data(), y.positions.data(), bytes(x.positions)) != 0 ||
            std::memcmp(x.normals.data(), y.normals.data(), bytes(x.normals)) != 0 ||
            std::memcmp(x.uvs.data(), y.uvs.data(), bytes(x.uvs)) != 0)
            return false;
    }
    return true;
}

} // namespace twk::bench
