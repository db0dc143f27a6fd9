/*
 * Turns an export scene into a glTF 2.0 document plus the data of its single buffer, or computes
 * the sizes of both without storing the geometry. Both entry points run the same document builder,
 * which adds the scene's materials, checks the node tree, then writes nodes with their meshes and
 * finally assembles the top-level object. Geometry bytes are copied into the builder's buffer,
 * while images are kept as references with their buffer positions. The measure flag suppresses
 * those copies but leaves offsets, indices and checks alike, so the sizes follow the real layout.
 * One build state carries the growing arrays and the material index by name through the run.
 */
#include "io/GltfBuilder.h"

#include "io/GltfConstants.h"
#include "io/SafePath.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

namespace twk {

// glTF buffers are little-endian, and vectors and indices are copied here as raw memory.
static_assert(std::endian::native == std::endian::little, "buffer layouts are written as the host stores them");
static_assert(sizeof(Vec3) == 12 && sizeof(Vec2) == 8, "vectors are stored as packed floats");

namespace {

// The buffer's end at a multiple of 4, zero bytes in between.
std::uint64_t padBuffer(GltfBuilder& builder) {
    // Rounds up: 13 becomes 16, while 12 stays 12.
    const std::uint64_t padded = (builder.binBytes + 3) / 4 * 4;
    // Grows bin by the difference and not to the padded size, because binBytes also counts
    // embedded images, whose bytes are not in bin.
    if (!builder.measure) builder.bin.resize(builder.bin.size() + (padded - builder.binBytes));
    builder.binBytes = padded;
    return padded;
}

// Scene floats go into the document widened, never rounded to fewer digits.
JsonValue floatArray(const float* values, int count) {
    JsonValue a = JsonValue::array();
    for (int i = 0; i < count; ++i) a.push(static_cast<double>(values[i]));
    return a;
}

JsonValue count64(std::uint64_t value) { return JsonValue(static_cast<double>(value)); }

// Plain light grey for a mesh whose material name is not in the scene.
ExportMaterial defaultMaterial(const std::string& name) {
    ExportMaterial m;
    m.name = name;
    m.baseColor[0] = 0.7f;
    m.baseColor[1] = 0.7f;
    m.baseColor[2] = 0.7f;
    m.baseColor[3] = 1.0f;
    m.metallic = 0.0f;
    m.roughness = 0.9f;
    m.blend = false;
    return m;
}

// Checks the mesh before anything is added, then appends its views and accessors in the order
// positions, normals, texture coordinates, indices. The views must be added one after another,
// since each takes its offset from the builder's current end.
bool addPrimitive(GltfBuildState& st, const Mesh& mesh, JsonValue& primitives, std::string& error) {
    const std::size_t n = mesh.positions.size();
    if (n == 0 || mesh.indices.empty() || mesh.indices.size() % 3 != 0) {
        error = "mesh '" + mesh.name + "' is empty or not a triangle list";
        return false;
    }
    for (std::uint32_t index : mesh.indices) {
        if (index >= n) {
            error = "mesh '" + mesh.name + "' has an index out of range";
            return false;
        }
    }
    // glTF requires min and max on the POSITION accessor. The check for an empty mesh above
    // ensures that there is a vertex to replace these starting values.
    float minv[3] = {1e30f, 1e30f, 1e30f};
    float maxv[3] = {-1e30f, -1e30f, -1e30f};
    for (const Vec3& p : mesh.positions) {
        const float c[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a) {
            if (c[a] < minv[a]) minv[a] = c[a];
            if (c[a] > maxv[a]) maxv[a] = c[a];
        }
    }
    GltfBuilder& b = st.builder;
    JsonValue attributes = JsonValue::object();
    std::uint32_t view = addBufferView(b, mesh.positions.data(), n * sizeof(Vec3), gltf::kArrayBuffer);
    attributes.set("POSITION", addAccessor(b, view, gltf::kFloat, n, "VEC3", minv, maxv, 3));
    // Normals, like texture coordinates below, are optional: a count that differs from the vertex
    // count leaves the attribute out without an error.
    if (mesh.normals.size() == n) {
        // Most normals are unit already; a copy is made only for a mesh that needs one.
        std::vector<Vec3> fixed;
        for (std::size_t i = 0; i < n && !b.measure; ++i) {
            const Vec3 unit = unitNormal(mesh.normals[i]);
            // Vertices are skipped while nothing has needed fixing. The first difference copies
            // the whole normal list, so the earlier entries are already right, and from then on
            // each result is stored.
            if (fixed.empty() && std::memcmp(&unit, &mesh.normals[i], sizeof(Vec3)) == 0) continue;
            if (fixed.empty()) fixed.assign(mesh.normals.begin(), mesh.normals.end());
            fixed[i] = unit;
        }
        const Vec3* normals = fixed.empty() ? mesh.normals.data() : fixed.data();
        view = addBufferView(b, normals, n * sizeof(Vec3), gltf::kArrayBuffer);
        attributes.set("NORMAL", addAccessor(b, view, gltf::kFloat, n, "VEC3", nullptr, nullptr, 3));
    }
    if (mesh.uvs.size() == n) {
        std::vector<Vec2> flipped;
        if (!b.measure) flipped = mesh.uvs; // a measure copies nothing
        // The v axis is flipped because glTF puts the texture origin at the top left: 0.25 becomes
        // 0.75. While measuring the list is empty and addBufferView does not read its pointer.
        for (Vec2& uv : flipped) uv.v = 1.0f - uv.v;
        view = addBufferView(b, flipped.data(), n * sizeof(Vec2), gltf::kArrayBuffer);
        attributes.set("TEXCOORD_0", addAccessor(b, view, gltf::kFloat, n, "VEC2", nullptr, nullptr, 2));
    }
    view =
        addBufferView(b, mesh.indices.data(), mesh.indices.size() * sizeof(std::uint32_t), gltf::kElementArrayBuffer);
    const std::uint32_t indices =
        addAccessor(b, view, gltf::kUnsignedInt, mesh.indices.size(), "SCALAR", nullptr, nullptr, 1);

    const std::string materialName = mesh.material.empty() ? std::string("default") : mesh.material;
    // The new material goes to the end of the list and is registered by name, so later meshes with
    // the same name share it.
    if (st.materialIndex.find(materialName) == st.materialIndex.end())
        addGltfMaterial(st, defaultMaterial(materialName));

    JsonValue primitive = JsonValue::object();
    primitive.set("attributes", std::move(attributes));
    primitive.set("indices", indices);
    primitive.set("mode", gltf::kTriangles);
    primitive.set("material", st.materialIndex[materialName]);
    primitives.push(std::move(primitive));
    return true;
}

// Where the document holds the array of `key`: the whole array, or while measuring a null
// in its place, whose 4 bytes `heldText` gets back with the array's text.
void setArray(GltfBuilder& builder, JsonValue& doc, const char* key, GltfArray& array, std::uint64_t& heldText) {
    if (array.count == 0) return;
    if (!builder.measure) {
        doc.set(key, std::move(array.items));
        return;
    }
    // The null keeps the member's key and separators in the dumped text, so only the value itself
    // has to be accounted for.
    doc.set(key, JsonValue());
    std::string close;
    appendNewlineIndent(close, builder.indent, 1);
    // Opening bracket, items, the line break and indent before the closing bracket, and that
    // bracket, less the 4 characters of "null". With 100 bytes of items and a close of 3, this
    // adds 1 + 100 + 3 + 1 - 4 = 101.
    heldText += 1 + array.textBytes + close.size() + 1 - 4;
}

} // namespace

// ---- Buffer pieces ----

namespace {

// A view of `count` bytes at `at` in buffer 0.
std::uint32_t addView(GltfBuilder& builder, std::uint64_t at, std::uint64_t count, std::uint32_t target) {
    JsonValue view = JsonValue::object();
    view.set("buffer", 0);
    view.set("byteOffset", count64(at));
    view.set("byteLength", count64(count));
    // A target of 0 means none and is left out, as for image views, which hold no vertex or index
    // data.
    if (target != 0) view.set("target", target);
    // Moves the end of the buffer in both modes; callers must have padded first and passed that
    // position as `at`.
    builder.binBytes = at + count;
    return addGltfItem(builder, builder.bufferViews, std::move(view));
}

} // namespace

std::uint32_t addBufferView(GltfBuilder& builder, const void* bytes, std::size_t count, std::uint32_t target) {
    // Pads before copying, so the view starts at a multiple of 4, as float and 32-bit index
    // accessors require.
    const std::uint64_t at = padBuffer(builder);
    if (count != 0 && !builder.measure) {
        const auto* first = static_cast<const std::uint8_t*>(bytes);
        builder.bin.insert(builder.bin.end(), first, first + count);
    }
    return addView(builder, at, count, target);
}

std::uint32_t addImageView(GltfBuilder& builder, const std::vector<std::uint8_t>& png) {
    const std::uint64_t at = padBuffer(builder);
    // Only the position and a pointer are kept, so the PNG vector must outlive the output and stay
    // unchanged.
    if (!builder.measure) builder.images.push_back(GltfBinImage{at, &png});
    builder.imageBytes += png.size();
    return addView(builder, at, png.size(), 0);
}

// Lists the parts of buffer 0 in order without joining them. Example: a 10-byte image at 0, then
// 24 bytes of geometry. The builder pads 10 to 12, so bin holds 2 zero bytes plus 24. The result
// is the image (10) and then bin (26), 36 bytes in all. The views point into out.bin and the image
// vectors and are valid only as long as those are unchanged.
std::vector<std::string_view> gltfBufferPieces(const GltfOutput& out) {
    std::vector<std::string_view> pieces;
    const auto* bin = reinterpret_cast<const char*>(out.bin.data());
    std::uint64_t from = 0; // in bin
    std::uint64_t end = 0;  // in buffer 0, of what pieces holds
    for (const GltfBinImage& image : out.images) {
        // The bytes between the previous image and this one come from bin, padding included.
        // Images are recorded in rising position, so the difference cannot go below zero.
        const std::uint64_t between = image.at - end;
        if (between != 0) pieces.emplace_back(bin + from, between);
        from += between;
        pieces.emplace_back(reinterpret_cast<const char*>(image.bytes->data()), image.bytes->size());
        end = image.at + image.bytes->size();
    }
    // What is left in bin after the last image; without images this is the whole buffer.
    if (from < out.bin.size()) pieces.emplace_back(bin + from, out.bin.size() - from);
    return pieces;
}

// Returns the item's index in both modes. While measuring, only the length of its text is kept,
// which saves holding a large array, and count stands in for the array's size.
std::uint32_t addGltfItem(const GltfBuilder& builder, GltfArray& array, JsonValue value) {
    if (builder.measure) {
        // As the document lays it out: an item of an array that a member of the top object holds.
        std::string text;
        // The comma belongs to the item that follows it, so the first item has none.
        if (array.count != 0) text.push_back(',');
        appendNewlineIndent(text, builder.indent, 2);
        value.writeTo(text, builder.indent, 2);
        array.textBytes += text.size();
    } else {
        array.items.push(std::move(value));
    }
    return static_cast<std::uint32_t>(array.count++);
}

std::uint32_t addAccessor(GltfBuilder& builder, std::uint32_t view, std::uint32_t componentType, std::uint64_t count,
                          const char* type, const float* min, const float* max, int components) {
    JsonValue accessor = JsonValue::object();
    accessor.set("bufferView", view);
    accessor.set("componentType", componentType);
    accessor.set("count", count64(count));
    accessor.set("type", type);
    // Bounds are written only when both are given.
    if (min != nullptr && max != nullptr) {
        accessor.set("min", floatArray(min, components));
        accessor.set("max", floatArray(max, components));
    }
    return addGltfItem(builder, builder.accessors, std::move(accessor));
}

// ---- Materials ----

std::uint32_t addGltfTexture(GltfBuildState& state, const std::string& fileName, const std::vector<std::uint8_t>& png) {
    JsonValue image = JsonValue::object();
    if (state.embed) {
        // An image stored in a buffer view must state its mimeType, whereas one with a uri may
        // leave it out.
        image.set("bufferView", addImageView(state.builder, png));
        image.set("mimeType", "image/png");
    } else {
        std::string path = "textures/" + fileName;
        image.set("uri", path);
        // The path is moved only after the uri has been set from it. The entry points at the
        // scene's PNG bytes and does not copy them.
        if (!state.builder.measure) state.output->files.push_back(GltfOutputFile{std::move(path), &png});
    }
    image.set("name", fileName);
    state.images.push(std::move(image));

    JsonValue texture = JsonValue::object();
    // Refers to the one sampler that buildDocument writes whenever there are textures.
    texture.set("sampler", 0);
    // Image and texture are added in pairs, so their indices are equal.
    texture.set("source", static_cast<std::uint32_t>(state.images.items.size() - 1));
    state.textures.push(std::move(texture));
    return static_cast<std::uint32_t>(state.textures.items.size() - 1);
}

void addGltfMaterial(GltfBuildState& state, const ExportMaterial& material) {
    JsonValue pbr = JsonValue::object();
    pbr.set("baseColorFactor", floatArray(material.baseColor, 4));
    pbr.set("metallicFactor", static_cast<double>(material.metallic));
    pbr.set("roughnessFactor", static_cast<double>(material.roughness));
    // Taken before the push below, so it is the index this material will get; adding textures in
    // between does not change the materials array.
    const auto index = static_cast<std::uint32_t>(state.materials.items.size());
    if (!material.albedoPng.empty()) {
        const std::uint32_t t =
            addGltfTexture(state, gltfImageFileName(material.name, index, "_albedo.png"), material.albedoPng);
        pbr.set("baseColorTexture", JsonValue::object().set("index", t));
    }
    JsonValue m = JsonValue::object();
    m.set("name", material.name);
    m.set("pbrMetallicRoughness", std::move(pbr));
    m.set("doubleSided", true);
    if (!material.normalPng.empty()) {
        const std::uint32_t t =
            addGltfTexture(state, gltfImageFileName(material.name, index, "_normal.png"), material.normalPng);
        m.set("normalTexture", JsonValue::object().set("index", t));
    }
    // Left out otherwise, since glTF's default alpha mode is OPAQUE.
    if (material.blend) m.set("alphaMode", "BLEND");
    state.materials.push(std::move(m));
    state.materialIndex[material.name] = index;
}

std::string gltfImageFileName(const std::string& materialName, std::uint32_t index, const char* suffix) {
    std::string named = materialName + suffix;
    // Both the bare name and the name with its suffix must pass. If not, the index gives the name,
    // for example "material2_albedo.png" for index 2.
    return isPlainFileName(materialName) && isPlainFileName(named) ? named
                                                                   : "material" + std::to_string(index) + suffix;
}

// ---- Normals ----

Vec3 unitNormal(const Vec3& normal) {
    const double x = normal.x, y = normal.y, z = normal.z;
    // Computed in double, so squaring a large float does not overflow: 1e30 squared is 1e60, far
    // beyond float's range.
    const double length = std::sqrt(x * x + y * y + z * z);
    // Zero, infinite or NaN normals have no usable direction and become straight up along y.
    if (!std::isfinite(length) || length == 0.0) return Vec3{0.0f, 1.0f, 0.0f};
    // A length such as 1.0003 counts as unit and the input is returned bit for bit, which lets
    // addPrimitive detect by memcmp that no copy is needed.
    if (std::fabs(length - 1.0) <= 0.0005) return normal;
    return Vec3{static_cast<float>(x / length), static_cast<float>(y / length), static_cast<float>(z / length)};
}

// ---- Document ----

namespace {

// Shared by building and measuring, which differ only in the builder's flag. On failure the
// document has not been filled in, but out.files may already hold textures.
bool buildDocument(const ExportScene& scene, const std::string& bufferUri, GltfBuildState& st, GltfOutput& out,
                   std::uint64_t& heldText, std::string& error) {
    st.sampler.set("magFilter", gltf::kLinear)
        .set("minFilter", gltf::kLinearMipmapLinear)
        .set("wrapS", gltf::kRepeat)
        .set("wrapT", gltf::kRepeat);

    for (const ExportMaterial& m : scene.materials) {
        // For materials with the same name the first one wins, because meshes find them by name
        // alone.
        if (st.materialIndex.find(m.name) == st.materialIndex.end()) addGltfMaterial(st, m);
    }

    const std::size_t nodeCount = scene.nodes.size();
    std::vector<std::vector<std::uint32_t>> children(nodeCount);
    JsonValue roots = JsonValue::array();
    for (std::size_t i = 0; i < nodeCount; ++i) {
        const ExportNode& node = scene.nodes[i];
        // A parent must come before its child, which rules out cycles and self-reference: node 2
        // may have -1, 0 or 1. Both sides are widened to signed 64 bits so that -1 compares
        // correctly.
        if (node.parent < -1 || static_cast<std::int64_t>(node.parent) >= static_cast<std::int64_t>(i)) {
            error = "node '" + node.name + "' has an invalid parent";
            return false;
        }
        if (node.parent == -1)
            roots.push(static_cast<std::uint32_t>(i));
        else
            children[static_cast<std::size_t>(node.parent)].push_back(static_cast<std::uint32_t>(i));
    }

    // A second pass is needed because children come after their parent, so a node's child list is
    // complete only once all nodes have been seen.
    for (std::size_t i = 0; i < nodeCount; ++i) {
        const ExportNode& node = scene.nodes[i];
        JsonValue n = JsonValue::object();
        n.set("name", node.name);
        if (node.hasTranslation) n.set("translation", floatArray(node.translation, 3));
        if (!children[i].empty()) {
            JsonValue list = JsonValue::array();
            for (std::uint32_t c : children[i]) list.push(c);
            n.set("children", std::move(list));
        }
        if (!node.meshes.empty()) {
            JsonValue primitives = JsonValue::array();
            for (const Mesh& mesh : node.meshes) {
                if (!addPrimitive(st, mesh, primitives, error)) return false;
            }
            JsonValue m = JsonValue::object();
            m.set("name", node.name);
            m.set("primitives", std::move(primitives));
            n.set("mesh", addGltfItem(st.builder, st.meshes, std::move(m)));
        }
        // Nodes are added in scene order, one for each scene node, so the indices stored in roots
        // and children match the document's.
        addGltfItem(st.builder, st.nodes, std::move(n));
    }

    JsonValue asset = JsonValue::object();
    asset.set("version", "2.0").set("generator", scene.generator);
    // Strict readers refuse empty arrays and a buffer of no bytes: a scene
    // without meshes or images has neither buffer nor views nor accessors.
    JsonValue sceneObject = JsonValue::object();
    sceneObject.set("name", "scene");
    if (!roots.items.empty()) sceneObject.set("nodes", std::move(roots));

    // Pads the end as well, so the declared buffer length is a multiple of 4, which a GLB binary
    // chunk needs.
    const std::uint64_t binBytes = padBuffer(st.builder);
    JsonValue buffer = JsonValue::object();
    buffer.set("byteLength", count64(binBytes));
    if (!bufferUri.empty()) buffer.set("uri", bufferUri);

    JsonValue& doc = out.json;
    doc.set("asset", std::move(asset));
    doc.set("scene", 0);
    doc.set("scenes", JsonValue::array().push(std::move(sceneObject)));
    setArray(st.builder, doc, "nodes", st.nodes, heldText);
    setArray(st.builder, doc, "meshes", st.meshes, heldText);
    // Placed only after the node pass, because addPrimitive may have appended default materials
    // there.
    if (!st.materials.items.empty()) doc.set("materials", std::move(st.materials));
    if (!st.textures.items.empty()) {
        doc.set("textures", std::move(st.textures));
        doc.set("images", std::move(st.images));
        doc.set("samplers", JsonValue::array().push(std::move(st.sampler)));
    }
    if (binBytes != 0) {
        doc.set("buffers", JsonValue::array().push(std::move(buffer)));
        setArray(st.builder, doc, "bufferViews", st.builder.bufferViews, heldText);
    }
    setArray(st.builder, doc, "accessors", st.builder.accessors, heldText);
    out.bin = std::move(st.builder.bin);
    // Counts geometry, padding and embedded images, so it can be larger than out.bin.
    out.binBytes = binBytes;
    out.imageBytes = st.builder.imageBytes;
    out.images = std::move(st.builder.images);
    return true;
}

} // namespace

// The output refers to PNG vectors inside the scene, so the scene must stay alive and unchanged
// until the output has been written.
bool buildGltf(const ExportScene& scene, bool embed, const std::string& bufferUri, GltfOutput& out,
               std::string& error) {
    GltfBuildState st;
    st.output = &out;
    st.embed = embed;
    std::uint64_t heldText = 0;
    return buildDocument(scene, bufferUri, st, out, heldText, error);
}

bool measureGltf(const ExportScene& scene, bool embed, const std::string& bufferUri, int indent, GltfSizes& sizes,
                 std::string& error) {
    // Scratch output: only its document text is used, and it is dropped on return.
    GltfOutput out;
    GltfBuildState st;
    st.output = &out;
    st.embed = embed;
    st.builder.measure = true;
    st.builder.indent = indent;
    std::uint64_t heldText = 0;
    if (!buildDocument(scene, bufferUri, st, out, heldText, error)) return false;
    // The dump has null in place of the nodes, meshes, bufferViews and accessors, and heldText
    // adds the difference. The result fits only a document written with the same indent. The sizes
    // are left untouched when building fails.
    sizes.json = out.json.dump(indent).size() + heldText;
    sizes.bin = st.builder.binBytes;
    sizes.images = st.builder.imageBytes;
    return true;
}

} // namespace twk
