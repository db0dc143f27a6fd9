/*
 * Builds small scenes and compares the resulting JSON, geometry bytes, image references and side
 * files with exact expected values. Most tests go through build, which clears the output first, so
 * one scene can be changed and built again into the same variable. Embedded images are not copied
 * into the geometry bytes but referenced in the scene, so the scene must outlive the output, and
 * bufferOf joins the pieces when a test needs the whole buffer. The last test sets measureGltf
 * against real builds of the same scenes.
 */
#include "io/GltfBuilder.h"

#include "GltfTestSupport.h"
#include "tests/support/GltfNames.h"
#include "tests/support/UnplainNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace twk;
using namespace twk::test;

namespace {

// A valid mesh with every attribute present, which the tests then damage or strip in one respect
// at a time.
Mesh triangle(const std::string& name, const std::string& material) {
    Mesh m;
    m.name = name;
    m.material = material;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    // The first v is 0.25 because the builder stores 1 - v: it comes out as 0.75, while a v of 0.5
    // would look the same with or without the flip.
    m.uvs = {{0.25f, 0.25f}, {1, 0}, {0, 1}};
    m.indices = {0, 1, 2};
    return m;
}

// Most of these factors have no exact float value, so the documents compared as text also pin how
// numbers are printed: 0.6f appears as 0.600000024 and 0.58f as 0.579999983.
ExportMaterial material(const std::string& name, Bytes albedo = {}, Bytes normal = {}) {
    ExportMaterial m;
    m.name = name;
    m.baseColor[0] = 0.6f;
    m.baseColor[1] = 0.6f;
    m.baseColor[2] = 0.58f;
    m.baseColor[3] = 1.0f;
    m.metallic = 0.0f;
    m.roughness = 0.9f;
    m.albedoPng = std::move(albedo);
    m.normalPng = std::move(normal);
    return m;
}

bool build(const ExportScene& scene, GltfOutput& out, std::string& error, bool embed = true,
           const std::string& uri = "") {
    // Nothing from an earlier build may reach a later check, as several tests reuse one output for
    // different scenes and layouts.
    out = GltfOutput();
    return buildGltf(scene, embed, uri, out, error);
}

// Buffer 0 of `out` whole, its embedded images in their places.
Bytes bufferOf(const GltfOutput& out) {
    Bytes whole;
    // The pieces come in buffer order and include the padding between views, so the joined size
    // must equal binBytes and offsets from the JSON can be used on the result.
    for (std::string_view piece : gltfBufferPieces(out)) whole.insert(whole.end(), piece.begin(), piece.end());
    return whole;
}

} // namespace

TEST(GltfBuild, EmptySceneGivesTheMinimalDocumentWithoutEmptyArrays) {
    ExportScene scene;
    EXPECT_EQ(scene.generator, "Tarnwick");
    GltfOutput out;
    std::string error;
    ASSERT_TRUE(build(scene, out, error));
    // glTF does not allow empty arrays, so the scene entry has no "nodes" member at all instead of
    // an empty list.
    EXPECT_EQ(out.json.dump(),
              "{\"asset\":{\"version\":\"2.0\",\"generator\":\"Tarnwick\"},\"scene\":0,\"scenes\":[{\"name\":"
              "\"scene\"}]}");
    EXPECT_TRUE(out.bin.empty());
    EXPECT_TRUE(out.files.empty());

    // An empty generator is written as given; a buffer of no bytes is left out, uri or not.
    scene.generator.clear();
    ASSERT_TRUE(build(scene, out, error, false, "e.bin"));
    EXPECT_EQ(out.json.find("asset")->dump(), "{\"version\":\"2.0\",\"generator\":\"\"}");
    EXPECT_EQ(out.json.find("buffers"), nullptr);

    // Nodes without meshes: nodes, but still no buffer, views or accessors.
    scene.addNode("root", -1);
    scene.materials.push_back(material("plain"));
    ASSERT_TRUE(build(scene, out, error, false, "e.bin"));
    EXPECT_EQ(out.json.find("nodes")->dump(), "[{\"name\":\"root\"}]");
    EXPECT_EQ(out.json.find("scenes")->dump(), "[{\"name\":\"scene\",\"nodes\":[0]}]");
    // "materials" is not in this list because the scene now has one, and materials are written
    // even when no mesh uses them.
    for (const char* key : {"buffers", "bufferViews", "accessors", "meshes"})
        EXPECT_EQ(out.json.find(key), nullptr) << key;
}

TEST(GltfBuild, OneTexturedNodeGivesTheExactDocumentAndBuffer) {
    ExportScene scene;
    scene.materials.push_back(material("concrete"));
    const std::int32_t barn = scene.addNode("Barn", -1);
    EXPECT_EQ(barn, 0);
    scene.nodes[0].hasTranslation = true;
    scene.nodes[0].translation[0] = 1;
    scene.nodes[0].translation[1] = 2;
    scene.nodes[0].translation[2] = 0.1f;
    // The scene has no material called "wall", so the builder appends one with base colour 0.7 and
    // roughness 0.9. It follows "concrete" and becomes index 1, which the primitive refers to.
    scene.nodes[0].meshes.push_back(triangle("wall", "wall"));
    EXPECT_EQ(scene.addNode("Door", 0), 1);
    GltfOutput out;
    std::string error;
    ASSERT_TRUE(build(scene, out, error)) << error;
    // The expected text writes glTF constants by name and needs gltfText to turn them into the
    // document's numbers. The layout is 3 positions of 12 bytes at 0, 3 normals of 12 at 36, 3 uvs
    // of 8 at 72 and 3 indices of 4 at 96, together 108 bytes. The mesh takes its name from the
    // node "Barn", not from "wall".
    EXPECT_EQ(
        out.json.dump(),
        test::gltfText(
            "{\"asset\":{\"version\":\"2.0\",\"generator\":\"Tarnwick\"},\"scene\":0,"
            "\"scenes\":[{\"name\":\"scene\",\"nodes\":[0]}],"
            "\"nodes\":[{\"name\":\"Barn\",\"translation\":[1,2,0.100000001],\"children\":[1],\"mesh\":0},"
            "{\"name\":\"Door\"}],"
            "\"meshes\":[{\"name\":\"Barn\",\"primitives\":[{\"attributes\":{\"POSITION\":0,\"NORMAL\":1,"
            "\"TEXCOORD_0\":2},\"indices\":3,\"mode\":TRIANGLES,\"material\":1}]}],"
            "\"materials\":[{\"name\":\"concrete\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.600000024,"
            "0.600000024,0.579999983,1],\"metallicFactor\":0,\"roughnessFactor\":0.899999976},\"doubleSided\":true},"
            "{\"name\":\"wall\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.699999988,0.699999988,"
            "0.699999988,1],\"metallicFactor\":0,\"roughnessFactor\":0.899999976},\"doubleSided\":true}],"
            "\"buffers\":[{\"byteLength\":108}],"
            "\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":36,\"target\":ARRAY_BUFFER},"
            "{\"buffer\":0,\"byteOffset\":36,\"byteLength\":36,\"target\":ARRAY_BUFFER},"
            "{\"buffer\":0,\"byteOffset\":72,\"byteLength\":24,\"target\":ARRAY_BUFFER},"
            "{\"buffer\":0,\"byteOffset\":96,\"byteLength\":12,\"target\":ELEMENT_ARRAY_BUFFER}],"
            "\"accessors\":[{\"bufferView\":0,\"componentType\":FLOAT,\"count\":3,\"type\":\"VEC3\","
            "\"min\":[0,0,0],\"max\":[1,1,0]},"
            "{\"bufferView\":1,\"componentType\":FLOAT,\"count\":3,\"type\":\"VEC3\"},"
            "{\"bufferView\":2,\"componentType\":FLOAT,\"count\":3,\"type\":\"VEC2\"},"
            "{\"bufferView\":3,\"componentType\":UNSIGNED_INT,\"count\":3,\"type\":\"SCALAR\"}]}"));
    // The reads below reach up to byte 107, so a shorter buffer has to end the test first.
    ASSERT_EQ(out.bin.size(), 108u);
    EXPECT_EQ(f32At(out.bin, 12), 1.0f);     // second position x
    EXPECT_EQ(f32At(out.bin, 36 + 8), 1.0f); // first normal z
    EXPECT_EQ(f32At(out.bin, 72), 0.25f);    // uv (0.25, 0.25) stored as (0.25, 0.75)
    EXPECT_EQ(f32At(out.bin, 76), 0.75f);
    EXPECT_EQ(f32At(out.bin, 84), 1.0f);   // uv (1, 0) -> (1, 1)
    EXPECT_EQ(u32At(out.bin, 96 + 8), 2u); // indices as uint32
}

TEST(GltfBuild, HierarchyChecksParentsAndKeepsNodeOrder) {
    struct Case {
        std::vector<std::int32_t> parents;
        const char* error; // nullptr: builds
    };
    // A parent is -1 for a root or the index of an earlier node. {0} and {-1, 1} make a node its
    // own parent, {-2} is below the range, and {-1, 2, -1} names a node that exists but comes
    // later. Because parents always come first, no accepted list can hold a cycle.
    const Case cases[] = {
        {{0}, "node 'n0' has an invalid parent"},
        {{-2}, "node 'n0' has an invalid parent"},
        {{-1, 1}, "node 'n1' has an invalid parent"},
        {{-1, 2, -1}, "node 'n1' has an invalid parent"},
        {{-1, 0, -1, 0, 2}, nullptr},
    };
    for (const Case& c : cases) {
        ExportScene scene;
        for (std::size_t i = 0; i < c.parents.size(); ++i) scene.addNode("n" + std::to_string(i), c.parents[i]);
        GltfOutput out;
        std::string error;
        const bool ok = build(scene, out, error);
        if (c.error != nullptr) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.error);
        } else {
            ASSERT_TRUE(ok) << error;
            // In {-1, 0, -1, 0, 2} nodes 0 and 2 are roots, node 0 has children 1 and 3, and node
            // 2 has child 4. Children are listed in ascending order, and a leaf such as node 1
            // gets no "children" member.
            EXPECT_EQ(out.json.find("scenes")->items[0].find("nodes")->dump(), "[0,2]");
            const JsonValue& nodes = *out.json.find("nodes");
            EXPECT_EQ(nodes.items[0].find("children")->dump(), "[1,3]");
            EXPECT_EQ(nodes.items[2].find("children")->dump(), "[4]");
            EXPECT_EQ(nodes.items[1].find("children"), nullptr);
            EXPECT_EQ(nodes.items[4].getString("name"), "n4");
        }
    }

    // A translation with the flag off is not written.
    ExportScene scene;
    scene.addNode("a", -1);
    scene.nodes[0].translation[0] = 5;
    GltfOutput out;
    std::string error;
    ASSERT_TRUE(build(scene, out, error));
    EXPECT_EQ(out.json.find("nodes")->dump(), "[{\"name\":\"a\"}]");
}

TEST(GltfBuild, MeshesThatAreNotTriangleListsFail) {
    struct Case {
        const char* what;
        // Damages one aspect of an otherwise valid triangle. The lambdas capture nothing, which is
        // what lets them convert to a plain function pointer.
        void (*change)(Mesh&);
        const char* error;
    };
    // Three positions allow indices 0 to 2, so 3 is the first one out of range. 0xFFFFFFFF would
    // slip past a check that treated it as signed or added 1 to it in 32 bits.
    const Case cases[] = {
        {"no positions", [](Mesh& m) { m.positions.clear(); }, "mesh 'm' is empty or not a triangle list"},
        {"no indices", [](Mesh& m) { m.indices.clear(); }, "mesh 'm' is empty or not a triangle list"},
        {"4 indices", [](Mesh& m) { m.indices.push_back(0); }, "mesh 'm' is empty or not a triangle list"},
        {"index = count", [](Mesh& m) { m.indices[2] = 3; }, "mesh 'm' has an index out of range"},
        {"index huge", [](Mesh& m) { m.indices[0] = 0xFFFFFFFFu; }, "mesh 'm' has an index out of range"},
    };
    for (const Case& c : cases) {
        ExportScene scene;
        scene.addNode("node", -1);
        // A good mesh goes first, so the test passes only if later meshes of a node are checked
        // too and the message names the right one.
        scene.nodes[0].meshes.push_back(triangle("ok", ""));
        Mesh bad = triangle("m", "");
        c.change(bad);
        scene.nodes[0].meshes.push_back(bad);
        GltfOutput out;
        std::string error;
        EXPECT_FALSE(build(scene, out, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST(GltfBuild, AttributesBoundsAndPrimitives) {
    ExportScene scene;
    scene.addNode("A", -1);
    scene.addNode("B", -1);
    Mesh a = triangle("a", "");
    a.normals.pop_back();             // 2 normals for 3 positions: no NORMAL
    a.positions[1].y = std::nanf(""); // NaN never replaces an extreme
    a.positions[2].x = -4.0f;
    Mesh b = triangle("b", "");
    b.uvs.clear(); // no TEXCOORD_0
    // The same mesh twice in one node gives one glTF mesh with two primitives, and each primitive
    // gets accessors of its own instead of sharing them.
    scene.nodes[0].meshes = {a, a};
    scene.nodes[1].meshes = {b};
    GltfOutput out;
    std::string error;
    ASSERT_TRUE(build(scene, out, error)) << error;
    const JsonValue& meshes = *out.json.find("meshes");
    ASSERT_EQ(meshes.items.size(), 2u);
    EXPECT_EQ(meshes.items[0].getString("name"), "A");
    EXPECT_EQ(meshes.items[1].getString("name"), "B");
    EXPECT_EQ(meshes.items[0].find("primitives")->items.size(), 2u);
    // Accessors are numbered in the order position, normal, uv, indices, leaving out what a mesh
    // lacks. The first copy of "a" takes 0 to 2, the second 3 to 5, and "b", with normals but no
    // uvs, takes 6 to 8. That makes nine in all, with positions at 0, 3 and 6.
    EXPECT_EQ(meshes.items[0].find("primitives")->items[1].find("attributes")->dump(),
              "{\"POSITION\":3,\"TEXCOORD_0\":4}");
    EXPECT_EQ(meshes.items[1].find("primitives")->items[0].find("attributes")->dump(), "{\"POSITION\":6,\"NORMAL\":7}");
    EXPECT_EQ(out.json.find("nodes")->items[1].getNumber("mesh"), 1.0);
    // The positions are (0, 0, 0), (1, NaN, 0) and (-4, 1, 0). The NaN is passed over, so y runs
    // from 0 to 1 over the other two points.
    const JsonValue& position = out.json.find("accessors")->items[0];
    EXPECT_EQ(position.find("min")->dump(), "[-4,0,0]");
    EXPECT_EQ(position.find("max")->dump(), "[1,1,0]");
    // Only POSITION carries min and max; every view starts on a multiple of 4.
    const JsonValue& accessors = *out.json.find("accessors");
    ASSERT_EQ(accessors.items.size(), 9u);
    for (std::size_t i = 0; i < accessors.items.size(); ++i) {
        const bool isPosition = i == 0 || i == 3 || i == 6;
        EXPECT_EQ(accessors.items[i].find("min") != nullptr, isPosition) << i;
        EXPECT_EQ(accessors.items[i].find("max") != nullptr, isPosition) << i;
    }
    for (const JsonValue& view : out.json.find("bufferViews")->items)
        EXPECT_EQ(static_cast<std::uint64_t>(view.getNumber("byteOffset")) % 4, 0u);
    EXPECT_EQ(out.binBytes % 4, 0u);

    // An axis that holds only NaN keeps the start values.
    Mesh c = triangle("c", "");
    for (Vec3& p : c.positions) p.z = std::nanf("");
    scene.nodes[1].meshes = {c};
    ASSERT_TRUE(build(scene, out, error));
    // The maximum starts at -1e30 and stays there when no z compares greater. A finite start value
    // matters because JSON has no way to write NaN or infinity. Accessor 6 is still the position
    // of node B, as node A did not change.
    EXPECT_EQ(out.json.find("accessors")->items[6].find("max")->dump(), "[1,1,-1.00000002e+30]");
}

TEST(GltfBuild, MaterialsFirstOfANameDefaultsAndTextures) {
    // 1001 is no multiple of 4, so the image after it can only start on an aligned offset if
    // padding is added.
    Bytes albedo(1001, 0xAB);
    Bytes normal(8, 0xCD);
    ExportScene scene;
    scene.materials.push_back(material("concrete", albedo, normal));
    // A second material of the same name is dropped, so neither its roughness of 0.1 nor an entry
    // of its own may appear; meshes asking for "concrete" get the first one.
    ExportMaterial duplicate = material("concrete");
    duplicate.roughness = 0.1f;
    scene.materials.push_back(duplicate);
    ExportMaterial glass = material("glass");
    glass.blend = true;
    scene.materials.push_back(glass);
    scene.materials.push_back(material("unused"));
    scene.addNode("n", -1);
    scene.nodes[0].meshes = {triangle("a", "concrete"), triangle("b", ""), triangle("c", "rust"),
                             triangle("d", "default"), triangle("e", "rust")};
    GltfOutput out;
    std::string error;
    ASSERT_TRUE(build(scene, out, error)) << error;

    const JsonValue& materials = *out.json.find("materials");
    ASSERT_EQ(materials.items.size(), 5u); // concrete, glass, unused, then default and rust
    EXPECT_EQ(materials.items[0].dump(),
              "{\"name\":\"concrete\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.600000024,0.600000024,"
              "0.579999983,1],\"metallicFactor\":0,\"roughnessFactor\":0.899999976,\"baseColorTexture\":{\"index\":0}},"
              "\"doubleSided\":true,\"normalTexture\":{\"index\":1}}");
    // The mode is written just for blended materials; without the member glTF takes a material as
    // opaque.
    EXPECT_EQ(materials.items[1].getString("alphaMode"), "BLEND");
    EXPECT_EQ(materials.items[0].find("alphaMode"), nullptr);
    EXPECT_EQ(materials.items[3].getString("name"), "default");
    EXPECT_EQ(materials.items[4].getString("name"), "rust");
    const JsonValue& primitives = *out.json.find("meshes")->items[0].find("primitives");
    // Mesh "b" has no material name and falls back to "default", the same entry that "d" asks for
    // by name, so both use 3. The two "rust" meshes share 4. Added materials follow the scene's
    // own three in the order in which meshes first need them.
    const double expected[] = {0, 3, 4, 3, 4};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(primitives.items[i].getNumber("material"), expected[i]) << i;

    EXPECT_EQ(out.json.find("textures")->dump(), "[{\"sampler\":0,\"source\":0},{\"sampler\":0,\"source\":1}]");
    EXPECT_EQ(out.json.find("images")->dump(),
              "[{\"bufferView\":0,\"mimeType\":\"image/png\",\"name\":\"concrete_albedo.png\"},"
              "{\"bufferView\":1,\"mimeType\":\"image/png\",\"name\":\"concrete_normal.png\"}]");
    EXPECT_EQ(out.json.find("samplers")->dump(),
              test::gltfText(
                  "[{\"magFilter\":LINEAR,\"minFilter\":LINEAR_MIPMAP_LINEAR,\"wrapS\":REPEAT,\"wrapT\":REPEAT}]"));
    // Member order: textures, images, samplers, then the buffer members.
    std::vector<std::string> keys;
    for (const JsonMember& m : out.json.members) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"asset", "scene", "scenes", "nodes", "meshes", "materials", "textures",
                                              "images", "samplers", "buffers", "bufferViews", "accessors"}));
    // The 1001-byte albedo fills bytes 0..1000; the next view starts at 1004.
    const JsonValue& views = *out.json.find("bufferViews");
    // Embedded images come before the geometry, and their views have no "target", which is for
    // vertex and index data.
    EXPECT_EQ(views.items[0].dump(), "{\"buffer\":0,\"byteOffset\":0,\"byteLength\":1001}");
    EXPECT_EQ(views.items[1].dump(), "{\"buffer\":0,\"byteOffset\":1004,\"byteLength\":8}");
    // Only the geometry is copied; the images are written from where the scene holds them.
    const Bytes buffer = bufferOf(out);
    // The byte checks below index up to 1004, so the joined buffer must have its full size first.
    ASSERT_EQ(buffer.size(), out.binBytes);
    EXPECT_EQ(buffer[1000], 0xAB);
    EXPECT_EQ(buffer[1001], 0);
    EXPECT_EQ(buffer[1004], 0xCD);
    // Just the image bytes are missing from out.bin; the three padding bytes after the albedo are
    // counted in it.
    EXPECT_EQ(out.bin.size(), out.binBytes - 1001 - 8);
    ASSERT_EQ(out.images.size(), 2u);
    // Compares pointers: the output refers to the scene's own image bytes. Changing or destroying
    // the scene before the output is written would leave that reference stale.
    EXPECT_EQ(out.images[0].bytes, &scene.materials[0].albedoPng);
    EXPECT_TRUE(out.files.empty());

    // External flavour: uris under textures/ and the files to write.
    ASSERT_TRUE(build(scene, out, error, false, "barn.bin"));
    EXPECT_EQ(out.json.find("images")->dump(),
              "[{\"uri\":\"textures/concrete_albedo.png\",\"name\":\"concrete_albedo.png\"},"
              "{\"uri\":\"textures/concrete_normal.png\",\"name\":\"concrete_normal.png\"}]");
    ASSERT_EQ(out.files.size(), 2u);
    EXPECT_EQ(out.files[0].relativePath, "textures/concrete_albedo.png");
    EXPECT_EQ(*out.files[0].bytes, albedo);
    EXPECT_EQ(out.files[1].relativePath, "textures/concrete_normal.png");
    EXPECT_EQ(out.json.find("bufferViews")->items[0].getNumber("byteOffset"), 0.0); // positions come first

    // Without image bytes there are no texture members at all.
    scene.materials[0] = material("concrete");
    ASSERT_TRUE(build(scene, out, error));
    EXPECT_EQ(out.json.find("textures"), nullptr);
    EXPECT_EQ(out.json.find("images"), nullptr);
    EXPECT_EQ(out.json.find("samplers"), nullptr);
}

TEST(GltfBuild, NormalsAreStoredWithUnitLength) {
    const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    // A length within 0.0005 of 1 is kept bit for bit, while 0.999 is 0.001 off and gets scaled.
    // (3, 0, 4) has length 5 and gives (0.6, 0, 0.8). The squares of 1e-30 and 3e38 underflow and
    // overflow a float, so these two rows need the length worked out in a wider range. A vector
    // without a usable direction, zero or not finite, becomes (0, 1, 0).
    const struct {
        Vec3 in, out;
    } cases[] = {
        {{0, 0, 1}, {0, 0, 1}},
        {{0, 0, 1.0004f}, {0, 0, 1.0004f}}, // within 0.0005 of 1: as stored
        {{0, 0, 0.999f}, {0, 0, 1}},
        {{3, 0, 4}, {0.6f, 0, 0.8f}},
        {{0, 1e-30f, 0}, {0, 1, 0}},
        {{0, 0, 0}, {0, 1, 0}},
        {{nan, 0, 1}, {0, 1, 0}},
        {{inf, 0, 0}, {0, 1, 0}},
        {{3e38f, 3e38f, 0}, {0.707106769f, 0.707106769f, 0}},
    };
    for (const auto& c : cases) {
        const Vec3 got = unitNormal(c.in);
        EXPECT_EQ(got.x, c.out.x) << c.in.x << " " << c.in.y << " " << c.in.z;
        EXPECT_EQ(got.y, c.out.y);
        EXPECT_EQ(got.z, c.out.z);
    }

    // The document holds the repaired normals; the mesh itself is not changed.
    ExportScene scene;
    scene.addNode("n", -1);
    Mesh m = triangle("a", "m");
    m.normals[1] = {0, 0, 0};
    scene.nodes[0].meshes = {m};
    GltfOutput out;
    std::string error;
    ASSERT_TRUE(build(scene, out, error)) << error;
    // This scene has no images, so view 0 holds the positions and view 1 the normals. A normal
    // takes 12 bytes: offsets 12, 16 and 20 are the second one, replaced by (0, 1, 0), and offset
    // 8 is z of the first, left as it was.
    const JsonValue& view = out.json.find("bufferViews")->items[1];
    const auto at = static_cast<std::size_t>(view.getNumber("byteOffset"));
    EXPECT_EQ(f32At(out.bin, at + 12), 0.0f);
    EXPECT_EQ(f32At(out.bin, at + 16), 1.0f);
    EXPECT_EQ(f32At(out.bin, at + 20), 0.0f);
    EXPECT_EQ(f32At(out.bin, at + 8), 1.0f);
    EXPECT_EQ(scene.nodes[0].meshes[0].normals[1].y, 0.0f);
}

TEST(GltfBuild, ImageFileNamesStayInsideTheTexturesFolder) {
    EXPECT_EQ(gltfImageFileName("concrete", 0, "_albedo.png"), "concrete_albedo.png");
    EXPECT_EQ(gltfImageFileName("barn.old", 0, "_albedo.png"), "barn.old_albedo.png");
    std::vector<std::string> unsafeNames = test::unplainNames();
    // Adds a path that climbs out of the folder, an empty name, an absolute path and a name with
    // control characters. For each of them the file name is formed from the material's index, here
    // 3, so that two replaced names in one scene stay distinct.
    unsafeNames.insert(unsafeNames.end(), {"../../escaped", "", "/abs", "esc\x1b]0;t\x07"});
    for (const std::string& unsafe : unsafeNames)
        EXPECT_EQ(gltfImageFileName(unsafe, 3, "_normal.png"), "material3_normal.png") << unsafe;

    ExportScene scene;
    scene.materials.push_back(material("wood", Bytes(4, 1)));
    scene.materials.push_back(material("../../escaped", Bytes(4, 2)));
    scene.addNode("n", -1);
    scene.nodes[0].meshes = {triangle("a", "../../escaped")};
    GltfOutput out;
    std::string error;
    ASSERT_TRUE(build(scene, out, error, false, "x.bin")) << error;
    ASSERT_EQ(out.files.size(), 2u);
    EXPECT_EQ(out.files[0].relativePath, "textures/wood_albedo.png");
    EXPECT_EQ(out.files[1].relativePath, "textures/material1_albedo.png");
    EXPECT_EQ(out.json.find("materials")->items[1].getString("name"), "../../escaped"); // the name itself stays
}

TEST(GltfBuild, BufferHelpersAppendAlignedViewsAndAccessors) {
    GltfBuilder b;
    const std::uint8_t three[3] = {1, 2, 3};
    // A target of 0 leaves the member out of the view. The second view has to start at 4, so one
    // zero is added before it; nothing is added after it, and the buffer ends at 6 bytes.
    EXPECT_EQ(addBufferView(b, three, 3, 0), 0u);
    EXPECT_EQ(addBufferView(b, three, 2, gltf::kElementArrayBuffer), 1u);
    EXPECT_EQ(b.bin, (Bytes{1, 2, 3, 0, 1, 2}));
    EXPECT_EQ(b.bufferViews.items.dump(),
              test::gltfText(
                  "[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":3},{\"buffer\":0,\"byteOffset\":4,\"byteLength\":2,"
                  "\"target\":ELEMENT_ARRAY_BUFFER}]"));
    const float lo[2] = {-0.5f, 0.7f};
    const float hi[2] = {2.0f, 1e30f};
    // The count 5000000000 does not fit in 32 bits and so shows that counts stay 64-bit up to the
    // JSON text.
    EXPECT_EQ(addAccessor(b, 1, gltf::kFloat, 5000000000ull, "VEC2", lo, hi, 2), 0u);
    // With a lower bound but no upper one, neither min nor max is written.
    EXPECT_EQ(addAccessor(b, 0, gltf::kUnsignedInt, 3, "SCALAR", lo, nullptr, 1), 1u);
    EXPECT_EQ(b.accessors.items.dump(),
              test::gltfText("[{\"bufferView\":1,\"componentType\":FLOAT,\"count\":5000000000,\"type\":\"VEC2\","
                             "\"min\":[-0.5,0.699999988],\"max\":[2,1.00000002e+30]},"
                             "{\"bufferView\":0,\"componentType\":UNSIGNED_INT,\"count\":3,\"type\":\"SCALAR\"}]"));
}

TEST(GltfBuild, MeasuringGivesTheSizesOfTheBuiltDocumentAndBuffer) {
    // Scenes of every part the document may hold, in both layouts, with and without embedded images.
    ExportScene empty;
    ExportScene bare;
    bare.addNode("root", -1);
    // The quotes and the line break take more characters in JSON than in the name, so a
    // measurement that counted raw name lengths would come out too small.
    bare.addNode("child \"one\"\n", 0);
    bare.nodes[1].hasTranslation = true;
    bare.nodes[1].translation[0] = 0.1f;
    ExportScene textured;
    // Image sizes 13, 6 and 5 all need padding. The repeated "wood" has to be treated alike when
    // measuring and building, and so does a name holding the byte 0xE9, which is not valid UTF-8
    // here.
    textured.materials = {material("wood", Bytes(13, 1), Bytes(6, 2)), material("wood", Bytes(99, 3)),
                          material("caf\xe9", Bytes(5, 4))};
    textured.addNode("n", -1);
    textured.nodes[0].meshes = {triangle("a", "wood"), triangle("b", "")};
    ExportScene many;
    for (int i = 0; i < 300; ++i) {
        // Nodes form chains of three: 0 is a root, 1 hangs below 0 and 2 below 1, then 3 is a root
        // again. Parents thus always come first, as the builder requires.
        many.addNode("node " + std::to_string(i), i % 3 == 0 ? -1 : i - 1);
        Mesh m = triangle("m" + std::to_string(i), "mat" + std::to_string(i % 7));
        m.positions[1].x = 1.0f / static_cast<float>(i + 3); // bounds of many digits
        if (i % 2) m.normals[0] = {0, 0, 3};                 // repaired in the buffer, of the same size
        if (i % 5 == 0) m.uvs.clear();
        // Every fourth node gets its mesh twice, so that meshes with one and with two primitives
        // are both measured.
        if (i % 4 == 0) many.nodes.back().meshes.push_back(m);
        many.nodes.back().meshes.push_back(m);
    }
    for (const ExportScene* scene : {&empty, &bare, &textured, &many}) {
        for (const bool embed : {true, false}) {
            // The indent changes only the white space of the JSON, so the measured text size has
            // to follow it while the buffer and image sizes stay the same.
            for (const int indent : {-1, 2}) {
                const std::string uri = embed ? "" : "x.bin";
                GltfOutput out;
                std::string error;
                ASSERT_TRUE(buildGltf(*scene, embed, uri, out, error)) << error;
                GltfSizes sizes;
                ASSERT_TRUE(measureGltf(*scene, embed, uri, indent, sizes, error)) << error;
                const std::string where = std::to_string(scene->nodes.size()) + " nodes, embed " +
                                          std::to_string(embed) + ", indent " + std::to_string(indent);
                EXPECT_EQ(sizes.json, out.json.dump(indent).size()) << where;
                EXPECT_EQ(sizes.bin, out.binBytes) << where;
                // Counts the bytes really handed out, so two counters that agree on a wrong total
                // would still fail.
                EXPECT_EQ(sizes.bin, bufferOf(out).size()) << where;
                EXPECT_EQ(sizes.images, out.imageBytes) << where;
            }
        }
    }
    // A scene that cannot be built is refused with the same text.
    textured.nodes[0].meshes[1].indices = {0, 1, 3};
    GltfSizes sizes;
    std::string error;
    EXPECT_FALSE(measureGltf(textured, true, "", -1, sizes, error));
    EXPECT_EQ(error, "mesh 'b' has an index out of range");
}
