/*
 * Builds small glTF and GLB documents in a scratch directory, reads them back and compares the
 * resulting meshes, counts, errors and warnings with exact expected values. The usual path runs
 * from JSON text and raw bytes, through a written file, to one call of the reader whose outputs
 * are gathered in a single struct. Message texts and their order are part of what is pinned down,
 * so rewording or reordering checks in the reader shows up here. The last test recomputes each
 * element with plain scalar code and demands the same bits from the reader.
 */
#include "io/GltfReader.h"

#include "core/Assembly.h"
#include "core/Building.h"
#include "core/Json.h"
#include "core/VecMath.h"
#include "io/GltfDocument.h"
#include "io/GltfWriter.h"
#include "io/ModelLoader.h"

#include "GltfTestSupport.h"
#include "tests/support/GltfNames.h"
#include "tests/support/Processes.h"
#include "tests/support/SparseGlb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>

using namespace twk;
using namespace twk::test;
namespace fs = std::filesystem;

namespace {

// A JSON text, glTF enum names allowed (see gltfText).
JsonValue js(const std::string& text) {
    // EXPECT is used since a googletest ASSERT cannot return from a function with a return value.
    // Text that does not parse therefore marks the test as failed, but the caller still goes on
    // with whatever the parser left in `v`.
    JsonValue v;
    std::string error;
    EXPECT_TRUE(parseJson(test::gltfText(text), v, error)) << error << " in " << text;
    return v;
}

// A crafted document: accessors over one buffer held in a data URI.
struct Doc {
    // Contents of buffer 0. The bufferViews that `add` makes hold byte offsets into it, so it may
    // only grow at the end; inserting or removing bytes would shift data that earlier views point
    // to.
    Bytes bin;
    JsonValue json = js(R"({"asset":{"version":"2.0","generator":"crafted"}})");

    // Appends the values to `bin`, then a bufferView covering just them and an accessor over that
    // view, and returns the accessor's index for use in attribute text. Nine floats with "VEC3"
    // give a byteLength of 36 and a count of 3. T must have the size that `componentType` stands
    // for, as nothing compares the two. `extra` is pasted before the closing brace, so it has to
    // begin with a comma.
    template <class T>
    int add(std::initializer_list<T> values, int componentType, const char* type, std::string extra = "") {
        while (bin.size() % 4 != 0) bin.push_back(0);
        // Taken after the padding, so the view starts on a multiple of four. With 6 bytes already
        // in `bin`, two zeros are added and the offset is 8.
        const std::size_t offset = bin.size();
        put<T>(bin, values);
        JsonValue& views = member("bufferViews");
        views.push(js(R"({"buffer":0,"byteOffset":)" + std::to_string(offset) + R"(,"byteLength":)" +
                      std::to_string(values.size() * sizeof(T)) + "}"));
        const std::size_t view = views.items.size() - 1; // `views` may move when a member is added
        // Integer division: values that do not fill a whole element are stored and covered by the
        // view but left out of the count.
        const std::size_t count = values.size() / static_cast<std::size_t>(componentCountOf(type));
        JsonValue& accessors = member("accessors");
        accessors.push(js(R"({"bufferView":)" + std::to_string(view) + R"(,"componentType":)" +
                          std::to_string(componentType) + R"(,"count":)" + std::to_string(count) + R"(,"type":")" +
                          type + "\"" + extra + "}"));
        return static_cast<int>(accessors.items.size() - 1);
    }
    int vec3(std::initializer_list<float> v) { return add<float>(v, gltf::kFloat, "VEC3"); }
    int vec2(std::initializer_list<float> v) { return add<float>(v, gltf::kFloat, "VEC2"); }
    int indices(std::initializer_list<std::uint32_t> v) { return add<std::uint32_t>(v, gltf::kUnsignedInt, "SCALAR"); }

    // Finds a top-level member or creates it as an empty array, which lets `add` work on a fresh
    // document as well as on one whose accessors were set by hand. The reference points into
    // `json`, so do not hold it while another key is added.
    JsonValue& member(const char* key) {
        if (json.find(key) == nullptr) json.set(key, JsonValue::array());
        return *json.find(key);
    }
    void set(const char* key, const std::string& text) { json.set(key, js(text)); }
    // Serialises the document with the buffer as it is at this moment. The buffer entry goes into
    // a copy, so more accessors can be added afterwards and the next call encodes the longer `bin`
    // again.
    std::string text() {
        JsonValue copy = json;
        // A test that set its own "buffers" keeps them; the data URI is only the default.
        if (copy.find("buffers") == nullptr)
            copy.set("buffers",
                     js(R"([{"uri":")" + dataUri(bin) + R"(","byteLength":)" + std::to_string(bin.size()) + "}]"));
        return copy.dump();
    }
    // Whatever is not one of the four names counts as 16 components, so of the matrix types only
    // "MAT4" gets a right count here.
    static int componentCountOf(const std::string& t) {
        return t == "SCALAR" ? 1 : t == "VEC2" ? 2 : t == "VEC3" ? 3 : t == "VEC4" ? 4 : 16;
    }
};

// The return value and the three outputs of one `readGltf` call. `error` is the single message
// handed to the caller, while `report.errors` is the full list; several tests check that the first
// entry of the list is that message.
struct Read {
    bool ok = false;
    std::vector<Mesh> meshes;
    GltfReport report;
    std::string error;
};

// Starts from a new Read each time, so meshes or messages from an earlier document cannot leak
// into the next comparison.
Read readPath(const fs::path& path) {
    Read r;
    r.ok = readGltf(path, r.meshes, r.report, r.error);
    return r;
}

// With the default name each call overwrites the previous document in `dir`. That suits the tests
// because a document is read at once and not needed again.
Read readText(const fs::path& dir, const std::string& text, const char* name = "doc.gltf") {
    writeFile(dir / name, text);
    return readPath(dir / name);
}

// One triangle at the origin, in a mesh named "Roof" on node "Barn".
Doc oneTriangle(const std::string& nodeExtra = "", const std::string& primitiveExtra = "") {
    // Accessor 0 holds the positions and accessor 1 the indices. Both extras are pasted behind
    // existing members, so they must begin with a comma. A key given again there, such as "mesh",
    // stands after the one written here, and the tests count on the later one taking effect.
    Doc d;
    const int p = d.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const int i = d.indices({0, 1, 2});
    d.set("meshes", R"([{"name":"Roof","primitives":[{"attributes":{"POSITION":)" + std::to_string(p) +
                        R"(},"indices":)" + std::to_string(i) + primitiveExtra + "}]}]");
    // No "scenes" member is written, so the node is a root by default. Tests that care about roots
    // add scenes themselves.
    d.set("nodes", R"([{"name":"Barn","mesh":0)" + nodeExtra + "}]");
    return d;
}

// Keeps the reader's order and its duplicates, so comparing the result checks both the order of
// the node walk and how often a mesh was reached.
std::vector<std::string> meshNames(const Read& r) {
    std::vector<std::string> names;
    for (const Mesh& m : r.meshes) names.push_back(m.name);
    return names;
}

} // namespace

// Writes a generated building in both containers and expects the reader to give the same meshes
// back. Positions have to survive bit for bit. Normals and uvs get a tolerance, because the reader
// normalises the former and turns v into 1 - v for the latter, and both steps can round.
TEST(GltfRead, RoundTripOfWrittenFiles) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty()) << scratch.error();
    bool found = false;
    const BuildingSpec spec = buildingSpecForPreset("garage", found);
    ASSERT_TRUE(found);
    const GeneratedAsset asset = buildAsset(spec);
    ExportScene scene;
    scene.addNode("garage", -1);
    // Only the number of keys matters later: the report should count each distinct material name
    // once, however many meshes share it.
    std::map<std::string, int> materialCount;
    for (const Mesh& m : asset.meshes) {
        // Parent 0 is the "garage" node added just before. Each mesh gets a node of its own, which
        // makes the expected node count the number of meshes plus one.
        const std::int32_t n = scene.addNode(m.name, 0);
        scene.nodes[static_cast<std::size_t>(n)].meshes.push_back(m);
        ++materialCount[m.material];
    }
    ExportMaterial textured;
    // Reuses the name of the first mesh's material, so the images attach to a material that is
    // counted already: the material count stays the same and the texture count becomes two, albedo
    // and normal.
    textured.name = asset.meshes[0].material;
    textured.albedoPng = pngBytes(33, 7);
    textured.normalPng = pngBytes(20, 8);
    scene.materials.push_back(textured);
    // Expected totals come from the source meshes. They match the report only because the walk
    // reaches each mesh exactly once; a mesh under two parents would be counted twice.
    std::uint64_t vertices = 0, triangles = 0;
    for (const Mesh& m : asset.meshes) {
        vertices += m.positions.size();
        triangles += m.indices.size() / 3;
    }

    for (const fs::path& path : {dir / "garage.glb", dir / "text" / "garage.gltf"}) {
        std::string error;
        // The extension chooses the writer here. The assertion ends the whole test on failure, so
        // a file that was not written is not read.
        ASSERT_TRUE(path.extension() == ".glb" ? writeGlb(scene, path, error) : writeGltf(scene, path, error)) << error;
        const Read r = readPath(path);
        ASSERT_TRUE(r.ok) << path << ": " << r.error;
        EXPECT_TRUE(r.report.errors.empty());
        ASSERT_EQ(r.meshes.size(), asset.meshes.size());
        EXPECT_EQ(r.report.nodes, asset.meshes.size() + 1);
        EXPECT_EQ(r.report.meshes, asset.meshes.size());
        EXPECT_EQ(r.report.primitives, asset.meshes.size());
        EXPECT_EQ(r.report.materials, materialCount.size());
        EXPECT_EQ(r.report.textures, 2u);
        EXPECT_EQ(r.report.vertices, vertices);
        EXPECT_EQ(r.report.triangles, triangles);
        EXPECT_EQ(r.report.nodeNames.front(), "garage");
        // Pairs meshes by position in the list. This works because the nodes were added in mesh
        // order and the reader returns meshes in the order it walks the nodes.
        for (std::size_t k = 0; k < asset.meshes.size(); ++k) {
            const Mesh& in = asset.meshes[k];
            const Mesh& out = r.meshes[k];
            EXPECT_EQ(out.name, in.name);
            EXPECT_EQ(out.material, in.material);
            EXPECT_EQ(out.indices, in.indices);
            ASSERT_EQ(out.positions.size(), in.positions.size());
            ASSERT_EQ(out.normals.size(), in.normals.size());
            ASSERT_EQ(out.uvs.size(), in.uvs.size());
            for (std::size_t v = 0; v < in.positions.size(); ++v) {
                // A byte comparison also catches a flipped sign of zero or a change in the last
                // bit, which a comparison by value or with a tolerance would let through.
                EXPECT_EQ(std::memcmp(&out.positions[v], &in.positions[v], sizeof(Vec3)), 0) << in.name << " " << v;
                EXPECT_NEAR(out.normals[v].x, in.normals[v].x, 1e-6f);
                EXPECT_NEAR(out.normals[v].y, in.normals[v].y, 1e-6f);
                EXPECT_NEAR(out.normals[v].z, in.normals[v].z, 1e-6f);
                // The tolerance grows with the coordinate because float rounding does: for u = 9
                // it is 1e-6 * (1 + 9) = 1e-5. Tiled textures can have coordinates well above 1.
                EXPECT_NEAR(out.uvs[v].u, in.uvs[v].u, 1e-6f * (1 + std::fabs(in.uvs[v].u)));
                EXPECT_NEAR(out.uvs[v].v, in.uvs[v].v, 1e-6f * (1 + std::fabs(in.uvs[v].v)));
            }
        }
    }
}

// Covers which nodes become roots, how often and in what order nodes are visited, and how a node's
// matrix or translation, rotation and scale place its mesh. Each block writes its own document, so
// the blocks do not depend on each other.
TEST(GltfRead, WalkEdgeCases) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty()) << scratch.error();

    // Without scenes every node is a root: node 1 comes once under node 0, once alone.
    {
        Doc d = oneTriangle();
        d.set("nodes", R"([{"name":"top","translation":[0,5,0],"children":[1]},{"name":"leaf","mesh":0}])");
        const Read r = readText(dir, d.text());
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.meshes.size(), 2u);
        EXPECT_EQ(r.meshes[0].positions[0].y, 5.0f);
        EXPECT_EQ(r.meshes[1].positions[0].y, 0.0f);
        // The list records visits, not nodes: "top" as root, "leaf" as its child, then "leaf"
        // again as a root of its own.
        EXPECT_EQ(r.report.nodeNames, (std::vector<std::string>{"top", "leaf", "leaf"}));
        // Primitives and triangles are also counted per visit, so the single primitive in the
        // document gives 2 here.
        EXPECT_EQ(r.report.primitives, 2u);
        EXPECT_EQ(r.report.triangles, 2u);
    }
    // Two parents: visited twice. Itself as child: once, and one cycle error.
    {
        Doc d = oneTriangle();
        d.set("scenes", R"([{"nodes":[0,1]}])");
        d.set("nodes", R"([{"children":[2]},{"children":[2]},{"name":"x","mesh":0}])");
        Read r = readText(dir, d.text());
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(meshNames(r), (std::vector<std::string>{"x", "x"}));
        // `set` replaces the earlier value, so the same Doc serves again with new scenes and nodes
        // over the same mesh.
        d.set("scenes", R"([{"nodes":[0]}])");
        d.set("nodes", R"([{"name":"self","mesh":0,"children":[0]}])");
        r = readText(dir, d.text());
        EXPECT_FALSE(r.ok);
        // The node's own mesh is delivered before its child list leads back to it. An error thus
        // makes the call return false but does not empty the meshes gathered so far.
        EXPECT_EQ(r.meshes.size(), 1u);
        EXPECT_EQ(r.report.errors, std::vector<std::string>{"node hierarchy contains a cycle"});
        EXPECT_EQ(r.error, "node hierarchy contains a cycle");
    }
    // A scene index that names nothing: no roots, no error, the no-meshes warning.
    for (const char* scene : {"5", "-1", "1e300", "\"0\""}) {
        Doc d = oneTriangle();
        d.set("scenes", R"([{"nodes":[0]}])");
        // `set` parses the text as JSON, so the first three values become numbers and the last one
        // becomes a string.
        d.set("scene", scene);
        const Read r = readText(dir, d.text());
        if (std::string(scene) == "\"0\"") { // not a number: scene 0
            EXPECT_EQ(r.meshes.size(), 1u);
            continue;
        }
        EXPECT_TRUE(r.ok) << scene;
        EXPECT_TRUE(r.meshes.empty()) << scene;
        EXPECT_EQ(r.report.warnings, std::vector<std::string>{"document contains no meshes"}) << scene;
        // This figure is the length of the document's node array. It stays 1 although the walk had
        // no root and visited nothing.
        EXPECT_EQ(r.report.nodes, 1u);
    }
    // Several scenes: "scene" picks one.
    {
        Doc d = oneTriangle();
        d.set("nodes", R"([{"name":"a","mesh":0},{"name":"b","mesh":0}])");
        d.set("scenes", R"([{"nodes":[0]},{"nodes":[1,0]}])");
        d.set("scene", "1");
        const Read r = readText(dir, d.text());
        // Root order is taken from the scene's list [1,0], not from the order of the node array,
        // so "b" comes first.
        EXPECT_EQ(meshNames(r), (std::vector<std::string>{"b", "a"}));
    }
    // Matrix of 16 wins over translation; one of 12 is ignored for T R S.
    {
        // The matrix is column-major, so the 7, 8, 9 near its end are the translation. The
        // triangle's origin corner lands on x = 7; had the translation member been used, it would
        // be 1.
        Doc d = oneTriangle(R"(,"matrix":[1,0,0,0,0,1,0,0,0,0,1,0,7,8,9,1],"translation":[1,2,3])");
        Read r = readText(dir, d.text());
        ASSERT_EQ(r.meshes.size(), 1u);
        EXPECT_EQ(r.meshes[0].positions[0].x, 7.0f);
        d = oneTriangle(R"(,"matrix":[1,0,0,0,0,1,0,0,0,0,1,0],"translation":[1,2,3])");
        r = readText(dir, d.text());
        ASSERT_EQ(r.meshes.size(), 1u);
        EXPECT_EQ(r.meshes[0].positions[0].x, 1.0f);
        // translation (1,2,3): the origin corner lands there and goes into the bounds.
        EXPECT_EQ(r.meshes[0].positions[0].y, 2.0f);
        EXPECT_EQ(r.meshes[0].positions[0].z, 3.0f);
        EXPECT_TRUE(r.report.hasBounds);
        EXPECT_EQ(r.report.boundsMin.x, 1.0f);
        EXPECT_EQ(r.report.boundsMin.y, 2.0f);
        EXPECT_EQ(r.report.boundsMin.z, 3.0f);
        // The corners (1,0,0) and (0,1,0) move by (1,2,3) to (2,2,3) and (1,3,3). The bounds are
        // taken after the transform, giving 2 for the largest x and 3 for the largest y.
        EXPECT_EQ(r.report.boundsMax.x, 2.0f);
        EXPECT_EQ(r.report.boundsMax.y, 3.0f);
    }
    // Rotation (not normalised), scale, wrong lengths ignored; normals use the 3x3 and are normalised.
    {
        Doc d;
        // The three unit axes, so each output point shows directly where one axis went. Together
        // with the node below, scale applies first: (1,0,0) becomes (2,0,0) and the quarter turn
        // takes it to (0,2,0).
        const int p = d.vec3({1, 0, 0, 0, 1, 0, 0, 0, 1});
        const int n = d.vec3({0, 0, 2, 0, 0, 0, 1, 0, 0});
        d.set("meshes", R"([{"primitives":[{"attributes":{"POSITION":)" + std::to_string(p) + R"(,"NORMAL":)" +
                            std::to_string(n) + "}}]}]");
        // 90 degrees about Z, scale 2 on x.
        const float h = std::sqrt(0.5f);
        // `std::to_string` writes six decimals, so the quaternion reads 0.707107 twice and is
        // slightly longer than 1; the checks below allow 1e-5 for that. The translation has two
        // entries instead of three and must have no effect, otherwise the first point would be at
        // x = 1 and y = 4.
        d.set("nodes", R"([{"mesh":0,"rotation":[0,0,)" + std::to_string(h) + "," + std::to_string(h) +
                           R"(],"scale":[2,1,1],"translation":[1,2]}])");
        Read r = readText(dir, d.text());
        ASSERT_TRUE(r.ok) << r.error;
        const Mesh& m = r.meshes[0];
        EXPECT_NEAR(m.positions[0].x, 0.0f, 1e-5f);
        EXPECT_NEAR(m.positions[0].y, 2.0f, 1e-5f);
        EXPECT_NEAR(m.positions[1].x, -1.0f, 1e-5f);
        EXPECT_EQ(m.normals[0].z, 1.0f); // (0,0,2) normalised
        EXPECT_EQ(m.normals[1].x, 0.0f); // zero normal kept
        // The third normal (1,0,0) goes through the same scale and turn to (0,2,0) and is then
        // brought back to length 1.
        EXPECT_NEAR(m.normals[2].y, 1.0f, 1e-5f);
        // Neither the node nor the mesh has a name, and the reader makes none up.
        EXPECT_EQ(m.name, "");
        EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2}));
        // A quaternion of length 2 scales the result by 4 (used as stored).
        d.set("nodes", R"([{"mesh":0,"rotation":[0,0,0,2]}])");
        r = readText(dir, d.text());
        ASSERT_TRUE(r.ok) << r.error;
        // In the usual matrix form of a quaternion, w appears only in products with x, y or z.
        // With those three at zero, a w of 2 leaves the point at (1, 0, 0).
        EXPECT_EQ(r.meshes[0].positions[0].x, 1.0f);
        EXPECT_EQ(r.meshes[0].positions[0].y, 0.0f);
    }
}

// Works through what one primitive may contain: first a valid one without indices, then a table of
// modes, materials and mesh references, then a table of geometry errors, and last some unusual
// index data. Both tables expect exact lists of messages, so a second, follow-up error for the
// same problem also fails.
TEST(GltfRead, PrimitiveEdgeCases) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty()) << scratch.error();
    // uv (0.25, 0) comes out as (0.25, 1).
    {
        Doc d;
        const int p = d.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1});
        const int uv = d.vec2({0.25f, 0, 1, 1, 0, 0.5f, 0, 0, 0, 0, 0, 0});
        d.set("meshes", R"([{"name":"m","primitives":[{"attributes":{"POSITION":)" + std::to_string(p) +
                            R"(,"TEXCOORD_0":)" + std::to_string(uv) + "}}]}]");
        d.set("nodes", R"([{"mesh":0}])");
        Read r = readText(dir, d.text());
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.meshes[0].uvs[0].u, 0.25f);
        EXPECT_EQ(r.meshes[0].uvs[0].v, 1.0f);
        // The second uv is stored as (1, 1), and 1 - 1 gives 0.
        EXPECT_EQ(r.meshes[0].uvs[1].v, 0.0f);
        // No indices, six positions: 0..5. The mesh has no normals.
        EXPECT_EQ(r.meshes[0].indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
        EXPECT_TRUE(r.meshes[0].normals.empty());
        EXPECT_EQ(r.meshes[0].name, "m");
        EXPECT_EQ(r.meshes[0].material, "default");
    }
    // One row changes the triangle document in up to three places: text pasted into the node, text
    // pasted into the primitive, and one top-level member that is set only if its key is not
    // empty. The remaining fields are the expected result, with `meshes` being 0 or 1.
    struct Case {
        const char* what;
        std::string nodeExtra, primitiveExtra;
        std::string docExtraKey, docExtra;
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
        std::size_t meshes;
        // The name given to a primitive that refers to no material. A reference to a missing
        // material is different: the mesh is still delivered, but with an empty material name and
        // an error.
        std::string material = "default";
    };
    // One case a line, as written.
    // clang-format off
    const std::vector<Case> cases = {
        {"mode 1", "", R"(,"mode":LINES)", "", "", {}, {"mesh 'Roof' has a non-triangle primitive (skipped)"}, 0},
        {"mode 4", "", R"(,"mode":TRIANGLES)", "", "", {}, {}, 1},
        {"mode not a number", "", R"(,"mode":"1")", "", "", {}, {}, 1},
        {"unnamed material 3", "", R"(,"material":3)", "materials", R"([{},{},{},{}])", {}, {}, 1, "material3"},
        {"named material", "", R"(,"material":1)", "materials", R"([{},{"name":"brick"}])", {}, {}, 1, "brick"},
        {"missing material", "", R"(,"material":4)", "materials", R"([{}])",
         {"mesh 'Roof' references a missing material"}, {}, 1, ""},
        {"no materials array", "", R"(,"material":0)", "", "", {"mesh 'Roof' references a missing material"}, {}, 1, ""},
        {"missing mesh", R"(,"mesh":3,"name":"N")", "", "", "", {"node 'N' references a missing mesh"}, {}, 0},
        {"mesh not a number", R"(,"mesh":"x")", "", "", "", {}, {}, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The "missing mesh" row repeats "mesh" and "name" behind the values already written, and
        // the expected message shows that the later ones count. In the "mesh not a number" row the
        // string reads as index 0, so the triangle appears after all.
        Doc d = oneTriangle(c.nodeExtra, c.primitiveExtra);
        if (!c.docExtraKey.empty()) d.set(c.docExtraKey.c_str(), c.docExtra);
        const Read r = readText(dir, d.text());
        // Warnings alone leave the result true, as the skipped LINES primitive shows; one error is
        // enough to make it false.
        EXPECT_EQ(r.ok, c.errors.empty()) << c.what;
        EXPECT_EQ(r.report.errors, c.errors) << c.what;
        EXPECT_EQ(r.report.warnings, c.warnings) << c.what;
        ASSERT_EQ(r.meshes.size(), c.meshes) << c.what;
        if (c.meshes == 1) {
            EXPECT_EQ(r.meshes[0].material, c.material) << c.what;
        }
        if (!c.errors.empty()) {
            EXPECT_EQ(r.error, c.errors[0]) << c.what;
        }
    }

    // Geometry problems, each with its message; the mesh's own name is quoted.
    struct Bad {
        const char* what;
        // Fills an empty Doc. Accessors are numbered in the order the calls add them, so the first
        // `vec3` is the 0 in the attribute text and the next call is 1. Reordering the calls
        // inside a row changes what that text refers to.
        std::function<void(Doc&)> build;
        std::string error;
        bool degenerate = false;
    };
    // `attributes` is a complete JSON object, while `extra` follows it inside the primitive and
    // must begin with a comma, as in ,"indices":1. The mesh and the node get different names, so a
    // message quoting 'Roof' shows that the mesh's own name was taken.
    auto primitive = [](Doc& d, const std::string& attributes, const std::string& extra = "") {
        d.set("meshes", R"([{"name":"Roof","primitives":[{"attributes":)" + attributes + extra + "}]}]");
        d.set("nodes", R"([{"name":"Barn","mesh":0}])");
    };
    const std::vector<Bad> bads = {
        {"no attributes",
         [&](Doc& d) {
             d.set("meshes", R"([{"name":"Roof","primitives":[{}]}])");
             d.set("nodes", R"([{"mesh":0}])");
         },
         "mesh 'Roof' primitive has no POSITION"},
        {"no POSITION", [&](Doc& d) { primitive(d, R"({"NORMAL":0})"); }, "mesh 'Roof' primitive has no POSITION"},
        {"five positions",
         [&](Doc& d) {
             // Without indices the reader would use 0 to 4, and five indices do not divide into
             // triangles.
             d.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 2, 0});
             primitive(d, R"({"POSITION":0})");
         },
         "mesh 'Roof' index count is not a multiple of 3"},
        {"normal count",
         [&](Doc& d) {
             d.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
             d.vec3({0, 0, 1});
             primitive(d, R"({"POSITION":0,"NORMAL":1})");
         },
         "NORMAL count differs from POSITION"},
        {"uv count",
         [&](Doc& d) {
             d.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
             d.vec2({0, 0});
             primitive(d, R"({"POSITION":0,"TEXCOORD_0":1})");
         },
         "TEXCOORD_0 count differs from POSITION"},
        {"uv as VEC3",
         [&](Doc& d) {
             // Accessor 0 holds three components per element, while a uv needs two. The positions
             // accept the same accessor, so the one error belongs to the uv.
             d.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
             primitive(d, R"({"POSITION":0,"TEXCOORD_0":0})");
         },
         "accessor 0 has the wrong component count"},
        {"index beyond",
         [&](Doc& d) {
             d.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
             // Three vertices allow the indices 0 to 2, which makes 3 the smallest value out of
             // range.
             d.indices({0, 1, 3});
             primitive(d, R"({"POSITION":0})", R"(,"indices":1)");
         },
         "mesh 'Roof' has an index beyond its vertex count"},
        {"negative float index",
         [&](Doc& d) {
             d.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
             // Converting a negative float directly to an unsigned integer is undefined in C++, so
             // the reader needs a rule of its own for it. Here -1 has to end up as an ordinary
             // out-of-range index.
             d.add<float>({0, 1, -1}, gltf::kFloat, "SCALAR");
             primitive(d, R"({"POSITION":0})", R"(,"indices":1)");
         },
         "mesh 'Roof' has an index beyond its vertex count"},
        {"missing index accessor",
         [&](Doc& d) {
             d.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
             primitive(d, R"({"POSITION":0})", R"(,"indices":7)");
         },
         "accessor 7 does not exist"},
        {"infinite position",
         [&](Doc& d) {
             // JSON has no way to write infinity, but the buffer stores raw floats, so the value
             // reaches the reader through the binary data.
             d.vec3({0, 0, 0, std::numeric_limits<float>::infinity(), 0, 0, 0, 1, 0});
             primitive(d, R"({"POSITION":0})");
         },
         "mesh 'Roof' has a non-finite position"},
    };
    for (const Bad& b : bads) {
        Doc d;
        b.build(d);
        const Read r = readText(dir, d.text());
        EXPECT_FALSE(r.ok) << b.what;
        EXPECT_EQ(r.report.errors, std::vector<std::string>{b.error}) << b.what;
        EXPECT_TRUE(r.meshes.empty()) << b.what;
        // A primitive is counted as soon as it is looked at, even if it is then refused. Its
        // triangles are counted only when it is kept, hence the 0 below.
        EXPECT_EQ(r.report.primitives, 1u) << b.what;
        EXPECT_EQ(r.report.triangles, 0u) << b.what;
    }

    // A NaN last vertex drops the primitive; the bounds keep the vertices before it.
    {
        Doc d;
        d.vec3({-1, 0, 0, 1, 4, 0, 0, 1, std::nanf("")});
        primitive(d, R"({"POSITION":0})");
        const Read r = readText(dir, d.text());
        EXPECT_EQ(r.report.errors, std::vector<std::string>{"mesh 'Roof' has a non-finite position"});
        EXPECT_TRUE(r.meshes.empty());
        // Vertices follow the same rule as triangles: the two finite ones widen the bounds but do
        // not enter the count, since the primitive was dropped.
        EXPECT_EQ(r.report.vertices, 0u);
        ASSERT_TRUE(r.report.hasBounds);
        EXPECT_EQ(r.report.boundsMin.x, -1.0f);
        EXPECT_EQ(r.report.boundsMax.x, 1.0f);
        EXPECT_EQ(r.report.boundsMax.y, 4.0f);
    }
    // Float index 2.9 gives 2; a triangle with two equal corners is kept with the warning.
    {
        Doc d;
        d.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
        // The fraction is cut off, not rounded, otherwise 2.9 would give the out-of-range index 3.
        // The second triangle (0, 1, 1) has no area.
        d.add<float>({0, 1, 2.9f, 0, 1, 1}, gltf::kFloat, "SCALAR");
        primitive(d, R"({"POSITION":0})", R"(,"indices":1)");
        const Read r = readText(dir, d.text());
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.meshes[0].indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 1, 1}));
        EXPECT_EQ(r.report.warnings, std::vector<std::string>{"mesh 'Roof' has 1 degenerate triangle(s)"});
        EXPECT_EQ(r.meshes[0].name, "Barn"); // the node's name, not the mesh's
        EXPECT_EQ(r.report.triangles, 2u);
        // Counts the vertices of the primitive, not the six uses of them by the indices.
        EXPECT_EQ(r.report.vertices, 3u);
    }
    // Strided unsigned 32-bit indices: every second word.
    {
        Doc d;
        d.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
        d.add<std::uint32_t>({2, 99, 1, 99, 0, 99}, gltf::kUnsignedInt, "SCALAR");
        // `add` described six packed numbers. With a stride of 8 bytes and a count of 3, the same
        // 24 bytes are read at words 0, 2 and 4, giving 2, 1, 0; a reader ignoring the stride
        // would meet 99 and report it.
        d.json.find("bufferViews")->items[1].set("byteStride", 8);
        d.json.find("accessors")->items[1].set("count", 3);
        primitive(d, R"({"POSITION":0})", R"(,"indices":1)");
        const Read r = readText(dir, d.text());
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.meshes[0].indices, (std::vector<std::uint32_t>{2, 1, 0}));
    }
    // Indices as unsigned 32-bit: 16777217 reads as 16777216 (through a float).
    {
        Doc d;
        // An accessor without a bufferView stands for zeros, so this many vertices need no bytes
        // in the file. The count is chosen so that index 16777216 is still the last valid vertex.
        d.set("accessors", R"([{"componentType":FLOAT,"type":"VEC3","count":16777217}])");
        d.indices({0, 16777216, 16777217});
        // Replaces accessor 1 with one written out in full over the same bytes, which are
        // bufferView 0 because the positions have no view.
        d.json.find("accessors")->items.erase(d.json.find("accessors")->items.begin() + 1);
        d.json.find("accessors")
            ->push(js(R"({"bufferView":0,"componentType":UNSIGNED_INT,"count":3,"type":"SCALAR"})"));
        primitive(d, R"({"POSITION":0})", R"(,"indices":1)");
        const Read r = readText(dir, d.text());
        ASSERT_TRUE(r.ok) << r.error;
        // A float has 24 significant bits, so 16777217 has no exact value and rounds to the even
        // neighbour 16777216. The last two corners become equal, though with all vertices at zero
        // the triangle has no area in any case.
        EXPECT_EQ(r.meshes[0].indices, (std::vector<std::uint32_t>{0, 16777216, 16777216}));
        EXPECT_EQ(r.report.warnings, std::vector<std::string>{"mesh 'Roof' has 1 degenerate triangle(s)"});
    }
}

// Puts valid and broken references side by side in one document and expects the complete list of
// errors in order: textures, then images, then materials. Entries that produce no message matter
// as much as the listed ones, so an added check in the reader can fail this test too.
TEST(GltfRead, ReferenceChecksOfTexturesImagesAndMaterials) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty()) << scratch.error();
    // One byte that is no PNG is enough: for images in separate files this test expects only that
    // the file is there.
    writeFile(dir / "tex" / "a.png", Bytes{1});
    Doc d = oneTriangle();
    // There are ten images, so sources 15 and -1 name nothing, and neither does an absent source.
    // The string "x" brings no message, since a source of the wrong type reads as 0.
    d.set("textures", R"([{"source":0},{"source":15},{},{"source":"x"},{"source":-1}])");
    // Images 1 and 6 are missing from the errors on purpose: a backslash works as a path
    // separator, and the payload of a data URI is not decoded by this check. Image 9 is looked up
    // under its literal name, with %20 left as it stands.
    d.set("images",
          R"([{"uri":"tex/a.png"},{"uri":"tex\\a.png"},{"bufferView":0},{"bufferView":9},{},{"uri":5},)"
          R"({"uri":"data:image/png;base64,@@"},{"uri":"../a.png"},{"uri":"gone.png"},{"uri":"tex/a%20.png"}])");
    // Five textures make index 5 the first one out of range. Unlike a texture's source, a string
    // as index counts as missing here. The occlusion texture points to 9 without any message, so
    // that slot is not checked.
    d.set("materials", R"([{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}},"normalTexture":{"index":1}},)"
                       R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":5}}},{"normalTexture":{}},)"
                       R"({"normalTexture":{"index":"0"}},{"occlusionTexture":{"index":9}}])");
    Read r = readText(dir, d.text());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.report.errors, (std::vector<std::string>{
                                   "texture 1 references a missing image",
                                   "texture 2 references a missing image",
                                   "texture 4 references a missing image",
                                   "image 3 references a missing bufferView",
                                   "image 4 has neither uri nor bufferView",
                                   "image 5 has neither uri nor bufferView",
                                   "image 7 uses an unsafe uri",
                                   "image file missing: gone.png",
                                   "image file missing: tex/a%20.png",
                                   "material 1 baseColorTexture references a missing texture",
                                   "material 2 normalTexture references a missing texture",
                                   "material 3 normalTexture references a missing texture",
                               }));
    EXPECT_EQ(r.error, "texture 1 references a missing image");
    EXPECT_EQ(r.report.textures, 5u);
    EXPECT_EQ(r.report.materials, 5u);
    EXPECT_EQ(r.meshes.size(), 1u); // the walk still ran

    // Textures without an images array; roots without a nodes array.
    Doc e;
    // The document has neither images nor nodes. The root list therefore gives one general message
    // and then one for each root that does not exist.
    e.set("textures", R"([{"source":0}])");
    e.set("scenes", R"([{"nodes":[0,-3]}])");
    r = readText(dir, e.text());
    EXPECT_EQ(r.report.errors, (std::vector<std::string>{"texture 0 references a missing image",
                                                         "scene references nodes but the document has none",
                                                         "node 0 does not exist", "node -3 does not exist"}));
    // The document also has no meshes, but with these errors present the no-meshes warning is not
    // expected.
    EXPECT_EQ(r.report.warnings.size(), 0u);
}

// Feeds the walk small documents that would take enormous depth or time if followed literally. The
// reader answers with a depth limit and with a budget shared by node visits and primitives, and
// the tests check both the message and that the work done stayed bounded.
TEST(GltfRead, HostileHierarchiesEndWithAnError) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty()) << scratch.error();
    // Long chains: the walk stops at the depth limit.
    for (int length : {1025, 1026, 2000, 100000}) {
        std::string nodes = "[";
        for (int i = 0; i < length; ++i) {
            if (i != 0) nodes += ",";
            // Each node names the next as its only child and the last one carries the mesh, so the
            // depth equals the number of nodes.
            nodes += i + 1 < length ? "{\"children\":[" + std::to_string(i + 1) + "]}" : "{\"mesh\":0}";
        }
        Doc d = oneTriangle();
        d.set("nodes", nodes + "]");
        const Read r = readText(dir, d.text());
        if (length == 1025) { // the deepest node is 1024 levels below the root
            EXPECT_TRUE(r.ok) << r.error;
            // Without scenes the walk starts at each of the 1025 nodes in turn, and each start
            // leads down the chain to the one mesh at its end.
            EXPECT_EQ(r.meshes.size(), 1024u + 1u) << "every node is also a root";
            continue;
        }
        EXPECT_FALSE(r.ok) << length;
        EXPECT_EQ(r.report.errors, std::vector<std::string>{"node hierarchy is too deep"}) << length;
        EXPECT_EQ(r.report.nodes, static_cast<std::uint64_t>(length));
        // From node 0 the walk records depths 0 to 1024, which is 1025 names, and then meets the
        // error. The number stays the same for all longer chains because the error ends the whole
        // walk; carrying on with node 1 as a root would add names.
        EXPECT_EQ(r.report.nodeNames.size(), 1025u) << length;
    }

    // 60 nodes that each list the next twice: 2^60 visits unless bounded.
    {
        std::string nodes = "[";
        for (int i = 0; i < 60; ++i) {
            const std::string next = std::to_string(i + 1);
            // Node i is reached 2^i times, since each level doubles the paths. The chain is only
            // 60 deep and has no cycle, so neither of those checks would stop it.
            nodes += (i ? "," : "") + std::string("{\"mesh\":0") +
                     (i + 1 < 60 ? ",\"children\":[" + next + "," + next + "]" : "") + "}";
        }
        Doc d = oneTriangle();
        d.set("scenes", R"([{"nodes":[0]}])");
        d.set("nodes", nodes + "]");
        // 2^60 visits unbounded; the visit budget is what ends the walk.
        const Read r = readText(dir, d.text());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.report.errors, std::vector<std::string>{"node hierarchy is too large"});
        // A visit and a primitive each use up one unit of the same budget, so their sum is what
        // has to stay below the limit.
        EXPECT_LE(r.report.nodeNames.size() + r.report.primitives, kGltfMaxNodeVisits);
    }
    // Many primitives under a fan of nodes share the same budget.
    {
        std::string primitives = "[";
        // An empty primitive has no POSITION, so each one looked at adds an error. Without
        // counting primitives, a modest number of node visits could pile up 2000 messages each.
        for (int i = 0; i < 2000; ++i) primitives += std::string(i ? "," : "") + "{}";
        std::string nodes = "[";
        for (int i = 0; i < 40; ++i) {
            const std::string next = std::to_string(i + 1);
            nodes += (i ? "," : "") + std::string("{\"mesh\":0") +
                     (i + 1 < 40 ? ",\"children\":[" + next + "," + next + "]" : "") + "}";
        }
        Doc d;
        d.set("meshes", R"([{"primitives":)" + primitives + "]}]");
        d.set("scenes", R"([{"nodes":[0]}])");
        d.set("nodes", nodes + "]");
        const Read r = readText(dir, d.text());
        EXPECT_FALSE(r.ok);
        // The last entry is checked because the messages about single primitives come before it;
        // the size error is added when the walk gives up.
        EXPECT_EQ(r.report.errors.back(), "node hierarchy is too large");
        EXPECT_LE(r.report.errors.size(), kGltfMaxNodeVisits);
    }
    // Index values out of every range do not exist; none of them trips a conversion.
    {
        Doc d = oneTriangle();
        d.set("scenes", R"([{"nodes":[1e300,-1e300,3e9,-2147483649,2147483647,0.5]}])");
        const Read r = readText(dir, d.text());
        // Casting a double that does not fit to an int is undefined in C++. The reader instead
        // maps the four values outside the 32-bit range to -2147483648, including 3e9, which is
        // too large rather than too small. 2147483647 fits and keeps its value, but there is no
        // such node.
        EXPECT_EQ(r.report.errors,
                  (std::vector<std::string>{"node -2147483648 does not exist", "node -2147483648 does not exist",
                                            "node -2147483648 does not exist", "node -2147483648 does not exist",
                                            "node 2147483647 does not exist"}));
        EXPECT_EQ(r.meshes.size(), 1u); // 0.5 truncates to node 0
    }
}

// Checks that sizes announced by a document are refused before memory is set aside for them, and
// that compressed geometry the reader cannot decode is refused by name. Here "required" is what
// decides: an extension that is merely used does not stop the reading.
TEST(GltfRead, AllocationLimitsAndRefusedExtensions) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty()) << scratch.error();
    {
        Doc d;
        // With no bufferView the elements would be zeros made by the reader, so this short text
        // asks for 1e12 * 12 bytes. A limit based on file size would not notice it.
        d.set("accessors", R"([{"componentType":FLOAT,"type":"VEC3","count":1e12}])");
        d.set("meshes", R"([{"primitives":[{"attributes":{"POSITION":0}}]}])");
        d.set("nodes", R"([{"mesh":0}])");
        const Read r = readText(dir, d.text());
        EXPECT_EQ(r.report.errors, std::vector<std::string>{"accessor 0 is too large"});
    }
    // 16,000,001 triangles of zeros in one primitive are refused before they are made.
    {
        Doc d;
        // 48,000,003 indices divided by 3 are 16,000,001 triangles. Without a bufferView they take
        // no space in the file, and as zeros they would all be valid indices of the three
        // vertices.
        d.set("accessors", R"([{"componentType":FLOAT,"type":"VEC3","count":3},)"
                           R"({"componentType":UNSIGNED_INT,"type":"SCALAR","count":48000003}])");
        d.set("meshes", R"([{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}])");
        // The second node uses the same mesh only to show that it is not visited any more after
        // the refusal.
        d.set("nodes", R"([{"mesh":0},{"mesh":0}])");
        const Read r = readText(dir, d.text());
        EXPECT_EQ(r.report.errors, std::vector<std::string>{"document has too many triangles"});
        EXPECT_EQ(r.report.nodeNames.size(), 1u) << "the walk stops";
        EXPECT_TRUE(r.meshes.empty());
    }
    for (const char* name : {"KHR_draco_mesh_compression", "EXT_meshopt_compression", "KHR_meshopt_compression"}) {
        Doc d = oneTriangle();
        // The first entry is there to show that the whole list is searched and that the message
        // names the extension that caused the refusal.
        d.set("extensionsRequired", std::string("[\"KHR_materials_unlit\",\"") + name + "\"]");
        const Read r = readText(dir, d.text());
        const std::string message = std::string("document requires unsupported extension '") + name + "'";
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, message);
        EXPECT_EQ(r.report.errors, std::vector<std::string>{message});
        EXPECT_TRUE(r.meshes.empty());
    }
    {
        Doc d = oneTriangle();
        d.set("extensionsUsed", R"(["KHR_texture_transform","KHR_draco_mesh_compression"])");
        // The compression extension is listed as used but not as required, so the document still
        // loads. The number 7 in the required list is not a name and is passed over.
        d.set("extensionsRequired", R"(["KHR_texture_transform","KHR_mesh_quantization",7])");
        const Read r = readText(dir, d.text());
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.meshes.size(), 1u);
    }
}

// Checks that the size limit applies to what the reader has to hold, the JSON and the geometry,
// and not to the whole GLB. A file above the limit with a large image must load cheaply, while a
// JSON chunk or geometry above it is refused.
TEST(GltfRead, AGlbHoldsItsJsonAndGeometryWithinTheLimitAndChecksItsImagesInTheFile) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty()) << scratch.error();
    constexpr std::uint64_t mib = 1 << 20;
    // One triangle and a texture of 300 MiB after it in the BIN chunk, of which only its first
    // bytes are written: past the 256 MiB the reader holds.
    ASSERT_TRUE(writeTexturedGlb(dir / "textured.glb", 300 * mib, pngBytes(8, 0)));
    // The reader, the model previews' loader and inspect's check read it, holding far less
    // than the file: each in a child, whose peak the test's own pages are part of.
    const ChildCost cost = costInChild([&] {
        std::vector<Mesh> meshes;
        GltfReport report;
        std::string error;
        if (!readGltf(dir / "textured.glb", meshes, report, error) || meshes.size() != 1 || report.textures != 1)
            return 1;
        // Emptied so that the size check after the next call sees only what that call delivered.
        meshes.clear();
        if (!loadModelFile(dir / "textured.glb", meshes, error) || meshes.size() != 1) return 2;
        return validateGltf(dir / "textured.glb").errors.empty() ? 0 : 3;
    });
    EXPECT_TRUE(cost.exited && cost.code == 0) << cost.code;
    // Half the size of the image, so reading the BIN chunk as a whole in any of the three steps
    // would go over it.
    EXPECT_LT(cost.peakBytes, 150 * mib);

    // An image that does not start as a PNG does is an error, found from its first bytes.
    ASSERT_TRUE(writeTexturedGlb(dir / "notpng.glb", 300 * mib, Bytes(8, 0x89)));
    Read r = readPath(dir / "notpng.glb");
    // The eight bytes are all 0x89. That is the right first byte of a PNG signature but the rest
    // differ, so looking at one byte would not be enough.
    EXPECT_EQ(r.report.errors, std::vector<std::string>{"image 0 is not a PNG"});

    // A JSON chunk or geometry past 256 MiB is refused before it is read, as ever.
    const std::string refusal = ": file is larger than 268435456 bytes";
    const std::string minimal = R"({"asset":{"version":"2.0"}})";
    // Four bytes above 256 MiB: GLB chunk lengths are multiples of four, so this is the smallest
    // chunk over the limit.
    ASSERT_TRUE(writeSparseGlb(dir / "json.glb", minimal, 256 * mib + 4, 0, {}));
    r = readPath(dir / "json.glb");
    EXPECT_EQ(r.error, "cannot read " + (dir / "json.glb").string() + refusal);
    // The smallest number of 12-byte positions that passes the limit: 268435456 / 12 is 22369621
    // after rounding down, and one more vertex takes 268435464 bytes, 8 too many.
    const std::uint64_t vertices = 256 * mib / 12 + 1;
    const std::string geometry =
        R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" + std::to_string(vertices * 12) +
        R"(}],"bufferViews":[{"buffer":0,"byteLength":)" + std::to_string(vertices * 12) +
        R"(}],"accessors":[{"bufferView":0,"componentType":5126,"type":"VEC3","count":)" + std::to_string(vertices) +
        R"(}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})";
    ASSERT_TRUE(writeSparseGlb(dir / "geometry.glb", geometry, 0, vertices * 12, {}));
    r = readPath(dir / "geometry.glb");
    EXPECT_EQ(r.error, "cannot read " + (dir / "geometry.glb").string() + refusal);
    EXPECT_TRUE(r.meshes.empty());
}

// Collects features found in real exports: separate and interleaved buffers, small integer types,
// skins, cameras and other primitive modes. It then turns to glTF 1.0 and to documents whose
// members have the wrong type. Data the reader has no use for must be passed over without an
// error.
TEST(GltfRead, FilesInTheFormsOtherToolsWrite) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty()) << scratch.error();
    // Separate .bin in a subfolder (written with a backslash), images beside it,
    // interleaved positions and normals, uint16 indices, a camera, a skin with
    // joints and weights, morph targets, every primitive mode.
    {
        Bytes bin;
        // Position and normal take turns, 12 bytes each, so both accessors share one view with a
        // stride of 24 and the normals start at byte 12.
        put<float>(bin, {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1}); // 72 bytes interleaved
        // The fourth index only fills up to 8 bytes, so the joints begin at 72 + 8 = 80 and the
        // buffer ends at 92. The index view covers 6 bytes and leaves the filler out. The offsets
        // in the JSON below depend on these sizes.
        put<std::uint16_t>(bin, {0, 1, 2, 0});                                   // 8 bytes (one pad index)
        put<std::uint8_t>(bin, {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0});            // joints, 12 bytes
        writeFile(dir / "data" / "scene.bin", bin);
        writeFile(dir / "img" / "albedo.png", Bytes{1});
        const std::string text = test::gltfText(R"({
          "asset":{"version":"2.0","generator":"Khronos glTF Blender I/O"},
          "scene":0,"scenes":[{"nodes":[0,2]},{"nodes":[1]}],
          "nodes":[{"name":"Cube","mesh":0,"skin":0,"children":[1]},{"name":"Camera","camera":0,"rotation":[0,0,0,1]},
                   {"name":"Lines","mesh":1}],
          "cameras":[{"type":"perspective","perspective":{"yfov":0.8,"znear":0.1}}],
          "skins":[{"joints":[0]}],
          "meshes":[{"name":"Cube","primitives":[{"attributes":{"POSITION":0,"NORMAL":1,"JOINTS_0":3,"COLOR_0":0},
                     "indices":2,"material":0,"targets":[{"POSITION":0}]}],"weights":[0.5]},
                    {"name":"Lines","primitives":[{"attributes":{"POSITION":0},"mode":POINTS},{"attributes":{"POSITION":0},"mode":LINES},
                     {"attributes":{"POSITION":0},"mode":LINE_LOOP},{"attributes":{"POSITION":0},"mode":LINE_STRIP},
                     {"attributes":{"POSITION":0},"mode":TRIANGLE_STRIP},{"attributes":{"POSITION":0},"mode":TRIANGLE_FAN}]}],
          "materials":[{"name":"Paint","pbrMetallicRoughness":{"baseColorTexture":{"index":0,"texCoord":0}}}],
          "textures":[{"source":0,"sampler":0}],"samplers":[{}],
          "images":[{"uri":"img/albedo.png","mimeType":"image/png"}],
          "buffers":[{"uri":"data\\scene.bin","byteLength":92}],
          "bufferViews":[{"buffer":0,"byteLength":72,"byteStride":24,"target":ARRAY_BUFFER},
                         {"buffer":0,"byteOffset":72,"byteLength":6,"target":ELEMENT_ARRAY_BUFFER},
                         {"buffer":0,"byteOffset":80,"byteLength":12}],
          "accessors":[{"bufferView":0,"componentType":FLOAT,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},
                       {"bufferView":0,"byteOffset":12,"componentType":FLOAT,"count":3,"type":"VEC3"},
                       {"bufferView":1,"componentType":UNSIGNED_SHORT,"count":3,"type":"SCALAR"},
                       {"bufferView":2,"componentType":UNSIGNED_BYTE,"count":3,"type":"VEC4"}]})");
        Read r = readText(dir, text, "blender.gltf");
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(meshNames(r), (std::vector<std::string>{"Cube"}));
        EXPECT_EQ(r.meshes[0].material, "Paint");
        EXPECT_EQ(r.meshes[0].normals[1].z, 1.0f);
        EXPECT_EQ(r.meshes[0].positions[1].x, 1.0f);
        // One warning for each primitive of "Lines". Strips and fans are among them: they do
        // describe triangles, but only the plain triangle list is read.
        EXPECT_EQ(r.report.warnings.size(), 6u);
        EXPECT_EQ(r.report.warnings[0], "mesh 'Lines' has a non-triangle primitive (skipped)");
        EXPECT_EQ(r.report.primitives, 7u);
        // Scene 0 has the roots 0 and 2, and "Camera" appears between them as the child of "Cube".
        // Nodes without a mesh are listed as well.
        EXPECT_EQ(r.report.nodeNames, (std::vector<std::string>{"Cube", "Camera", "Lines"}));
        EXPECT_EQ(r.report.textures, 1u);

        // The same document with its .bin gone.
        fs::remove(dir / "data" / "scene.bin");
        r = readText(dir, text, "blender.gltf");
        // The message repeats the uri as the document spells it, with its backslash, although the
        // file was found under data/scene.bin before.
        EXPECT_EQ(r.error, "cannot read buffer file data\\scene.bin");
        EXPECT_EQ(r.report.errors, std::vector<std::string>{"cannot read buffer file data\\scene.bin"});
    }
    // Quantised attributes (KHR_mesh_quantization): int16 positions, normalised
    // int8 normals, normalised uint16 uvs, uint8 indices, in a GLB.
    {
        Bytes bin;
        // Each position has a fourth number as filler, which makes the stride 8 bytes. The values
        // are not normalised, so 100 stays 100 and the node's scale of 0.01 brings it to 1.
        put<std::int16_t>(bin, {0, 0, 0, 0, 100, 0, 0, 0, 0, 100, 0, 0});   // 3 x (xyz + pad) = 24
        // Normalised bytes are divided by 127 and limited to -1, so both 127 and -128 give full
        // length. The node's scale shrinks the normals to about 0.01, and normalising afterwards
        // restores them.
        put<std::int8_t>(bin, {0, 0, 127, 0, -128, 0, 0, 0, 0, 127, 0, 0}); // 12
        put<std::uint16_t>(bin, {0, 65535, 65535, 0, 0, 0});                // 12
        put<std::uint8_t>(bin, {0, 1, 2, 0});                               // 4
        const std::string json =
            test::gltfText(R"({"asset":{"version":"2.0"},"extensionsUsed":["KHR_mesh_quantization"],
          "extensionsRequired":["KHR_mesh_quantization"],
          "nodes":[{"name":"q","mesh":0,"scale":[0.01,0.01,0.01]}],
          "meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1,"TEXCOORD_0":2},"indices":3}]}],
          "buffers":[{"byteLength":52}],
          "bufferViews":[{"buffer":0,"byteLength":24,"byteStride":8},{"buffer":0,"byteOffset":24,"byteLength":12,"byteStride":4},
                         {"buffer":0,"byteOffset":36,"byteLength":12},{"buffer":0,"byteOffset":48,"byteLength":3}],
          "accessors":[{"bufferView":0,"componentType":SHORT,"count":3,"type":"VEC3"},
                       {"bufferView":1,"componentType":BYTE,"normalized":true,"count":3,"type":"VEC3"},
                       {"bufferView":2,"componentType":UNSIGNED_SHORT,"normalized":true,"count":3,"type":"VEC2"},
                       {"bufferView":3,"componentType":UNSIGNED_BYTE,"count":3,"type":"SCALAR"}]})");
        writeFile(dir / "q.glb", glb({{kJson, textBytes(json)}, {kBin, bin}}, 2, 0, ' '));
        const Read r = readPath(dir / "q.glb");
        ASSERT_TRUE(r.ok) << r.error;
        const Mesh& m = r.meshes[0];
        EXPECT_FLOAT_EQ(m.positions[1].x, 1.0f);
        EXPECT_FLOAT_EQ(m.positions[2].y, 1.0f);
        EXPECT_EQ(m.normals[0].z, 1.0f);
        EXPECT_EQ(m.normals[1].x, -1.0f);
        EXPECT_EQ(m.uvs[0].v, 0.0f); // 1 - 65535/65535
        EXPECT_EQ(m.uvs[1].u, 1.0f);
        EXPECT_EQ(m.uvs[1].v, 1.0f);
        EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2}));
    }
    // glTF 1.0 text and binary, wrong member types and broken containers.
    struct Broken {
        // The file name's extension selects text or binary form. An empty `error` means the
        // document must read without errors; otherwise the text is the first error expected.
        const char* name;
        Bytes bytes;
        std::string error;
    };
    const std::vector<Broken> broken = {
        {"v1.gltf",
         textBytes(R"({"asset":{"version":"1.0"},"scene":"defaultScene","scenes":{"defaultScene":{"nodes":[]}}})"),
         "not a glTF 2.x document"},
        {"v1.glb",
         [] {
             Bytes b;
             // The layout of a version 1 binary: the magic word, which spells "glTF" in
             // little-endian order, the version, two lengths and a format number, followed
             // directly by the JSON with no chunk header. The version field is what the expected
             // message is about.
             putU32(b, 0x46546C67);
             putU32(b, 1);
             putU32(b, 40);
             putU32(b, 20);
             putU32(b, 0);
             Bytes json = textBytes(R"({"asset":{"version":"1.0"}})");
             b.insert(b.end(), json.begin(), json.end());
             return b;
         }(),
         "unsupported GLB version"},
        {"types.gltf",
         textBytes(
             R"({"asset":{"version":"2.0"},"nodes":{"0":{}},"meshes":7,"scenes":"x","materials":null,"buffers":{}})"),
         ""},
        {"membertypes.gltf",
         textBytes(
             R"({"asset":{"version":"2.0"},"nodes":[{"name":7,"children":5,"matrix":"m","translation":[1,"2",null]},)"
             R"(3,[],{"mesh":1,"children":[true]},{"children":[4.7]}],"meshes":[{"primitives":{"a":1}},{"primitives":[7]}]})"),
         "mesh '' primitive has no POSITION"},
    };
    for (const Broken& b : broken) {
        writeFile(dir / b.name, b.bytes);
        const Read r = readPath(dir / b.name);
        // "types.gltf" is the row that must succeed: top-level members that should be arrays but
        // are not count as absent.
        EXPECT_EQ(r.ok, b.error.empty()) << b.name;
        if (!b.error.empty()) {
            ASSERT_FALSE(r.report.errors.empty()) << b.name;
            EXPECT_EQ(r.report.errors.front(), b.error) << b.name;
        }
    }
    // Wrong member types read as the defaults: the node walk above ran over every node.
    const Read types = readPath(dir / "membertypes.gltf");
    EXPECT_EQ(types.report.nodes, 5u);
    // Mesh 1 has the number 7 as its primitive, which reads as one without attributes. The cycle
    // comes from node 4: its child 4.7 is cut to 4, the node itself.
    EXPECT_EQ(types.report.errors,
              (std::vector<std::string>{"mesh '' primitive has no POSITION", "node hierarchy contains a cycle"}));
    EXPECT_EQ(types.report.nodeNames.size(), 6u); // roots 0-4 and node 0 again under node 3
    EXPECT_EQ(types.report.primitives, 1u);
    EXPECT_EQ(types.report.warnings, std::vector<std::string>{"document has no buffers"});
}

// `validateGltf` returns the report and no meshes, so a file that cannot be opened has to show up
// as an entry in its errors. The counts stay zero and there are no bounds in that case.
TEST(GltfRead, ValidateGltfGivesTheReportAlone) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty()) << scratch.error();
    GltfReport report = validateGltf(dir / "nothing.glb");
    EXPECT_EQ(report.errors, std::vector<std::string>{"cannot read " + (dir / "nothing.glb").string()});
    EXPECT_FALSE(report.hasBounds);
    EXPECT_EQ(report.vertices, 0u);

    Doc d = oneTriangle();
    writeFile(dir / "ok.gltf", d.text());
    report = validateGltf(dir / "ok.gltf");
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(report.triangles, 1u);
    EXPECT_EQ(report.vertices, 3u);
    EXPECT_EQ(report.nodeNames, std::vector<std::string>{"Barn"});
}

namespace {

// ---- The vector loops against the plain per-element rules ----

std::uint32_t bitsOf(float f) {
    // Copies the bytes, since reading a float through an integer pointer breaks C++ aliasing
    // rules. Comparing bits tells -0 from +0, which == does not, and lets a NaN equal itself.
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}
float floatOf(std::uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// The rules the reader applies to one element, written out plainly.
struct Plain {
    float w[16]; // world matrix, column-major: the identity times the node's matrix

    // Carries out the multiplication by the identity instead of copying the matrix, because it can
    // change bits. In `kTurned` the -0 at entry 13 becomes 0 * 10.5 + 1 * -0 + 0 * 7 + 0 * 1 = +0,
    // and an expected value made from a plain copy could then differ from the reader's. `local`
    // must have 16 entries.
    explicit Plain(const std::vector<float>& local) {
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                w[c * 4 + r] = identity[r] * local[c * 4] + identity[4 + r] * local[c * 4 + 1] +
                               identity[8 + r] * local[c * 4 + 2] + identity[12 + r] * local[c * 4 + 3];
    }
    Vec3 point(const float* v) const {
        // The order of the additions is part of the rule: float addition is not associative, so
        // regrouping the terms could change the last bit and fail the comparison.
        return {w[0] * v[0] + w[4] * v[1] + w[8] * v[2] + w[12], w[1] * v[0] + w[5] * v[1] + w[9] * v[2] + w[13],
                w[2] * v[0] + w[6] * v[1] + w[10] * v[2] + w[14]};
    }
    Vec3 normal(const float* v) const {
        Vec3 r{w[0] * v[0] + w[4] * v[1] + w[8] * v[2], w[1] * v[0] + w[5] * v[1] + w[9] * v[2],
               w[2] * v[0] + w[6] * v[1] + w[10] * v[2]};
        const float length = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
        // A vector this short keeps its transformed value, which avoids dividing by zero. The
        // comparison is also false for a NaN length, so such a normal is left undivided too.
        if (length > 1e-8f) {
            r.x /= length;
            r.y /= length;
            r.z /= length;
        }
        return r;
    }
    static bool degenerate(const Vec3& p0, const Vec3& p1, const Vec3& p2) {
        // Works on the squared length, so the limit corresponds to a cross product shorter than
        // 1e-9. With a NaN in a corner the comparison is false and the triangle is not counted,
        // which matters for the overflowing matrix.
        return lengthSquared(triangleCross(p0, p1, p2)) < 1e-18f;
    }
};

// Small deterministic generator of awkward floats.
struct Awkward {
    // Must not be 0: the shifts and xors in `next` would then return 0 for ever.
    std::uint64_t state;
    // A fixed seed gives a fixed sequence, so a failing case fails the same way on the next run.
    // Adding or removing a call changes all values drawn after it.
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::uint32_t>(state >> 16);
    }
    // Mostly ordinary values of mixed signs and exponents, some zeros of
    // either sign, denormals and (with `special`) infinities and NaNs.
    float value(float scale, bool special) {
        // One draw picks the kind: 0-5 a zero, 6-8 a denormal, 9-11 a whole number from -4 to 4,
        // 12-14 a special value if allowed. Without `special` that last band falls through to the
        // ordinary values.
        const std::uint32_t pick = next() % 100;
        if (pick < 6) return (next() & 1) != 0 ? -0.0f : 0.0f;
        // The mask keeps the sign and the fraction and clears the exponent, which is what makes a
        // float denormal. Setting the lowest bit rules out a zero.
        if (pick < 9) return floatOf((next() & 0x807FFFFFu) | 1u); // denormal
        if (pick < 12) return static_cast<float>(static_cast<int>(next() % 9) - 4);
        if (special && pick < 15) {
            const float specials[] = {INFINITY, -INFINITY, NAN, -NAN, floatOf(0x7FA00001u)}; // last: signalling
            return specials[next() % 5];
        }
        const float unit = static_cast<float>(next() % 2000001) / 1000000.0f - 1.0f; // [-1, 1]
        // The exponent field gets 124 to 130. With the bias of 127 these are the powers -3 to 3.
        return unit * scale * floatOf((127u + next() % 7 - 3) << 23);                // times 2^-3 .. 2^3
    }
};

// One row of the table in the vector loop test. The rows are filled by position, so a field
// inserted or moved here has to be matched in each row; many neighbours are plain numbers and
// would convert without an error.
struct LoopCase {
    const char* what;
    std::vector<float> matrix; // the node's column-major matrix
    std::size_t vertices;
    std::size_t pointStride;  // 0: packed
    std::size_t normalStride; // 0: packed; normals are left out when vertices < 3
    std::size_t uvStride;     // 0: packed
    std::size_t lead;         // bytes before every accessor's first element
    int indexType;            // 0: none, else the componentType
    std::size_t indexStride;  // 0: packed
    float scale;              // of the coordinates
    bool specialNormals;      // infinities and NaNs among normals and uvs
    bool zeroTies;            // x among +0, -0 and 1 or 2, y and z negative
    std::size_t badPoint;     // element given a non-finite coordinate; SIZE_MAX for none
    std::uint32_t badIndex;   // written over one index unless 0
};

const std::vector<float> kIdentityMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Turned, scaled unevenly, mirrored in x and moved.
const std::vector<float> kTurned = {0, -2.5f, 0.25f, 0, 1.5f, 0, 0.75f, 0, 0.125f, 0.5f, -3, 0, 10.5f, -0.0f, 7, 1};
// A translation of -0 that keeps -0 coordinates as they are (w = -1 makes 0 * w a -0).
const std::vector<float> kNegativeZeroMove = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.0f, -0.0f, -0.0f, -1};
// Like the matrix above but with x reversed. The zeros that were the lowest x values become the
// highest, so the tie between +0 and -0 is then decided at the upper bound.
const std::vector<float> kNegativeZeroMirror = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.0f, -0.0f, -0.0f, -1};
// Large enough that finite points overflow to infinities, and inf - inf to NaN.
const std::vector<float> kOverflowing = {3e38f, 3e38f, 0, 0, -3e38f, 1, 0, 0, 0, 0, 3e38f, 0, 0, 0, 0, 1};

std::string jsonFloat(float f) {
    char text[32];
    // Nine significant digits are enough to get the same float back from text, so the reader works
    // with exactly the matrix the expected values are computed from.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(f));
    return text;
}

// Writes `values` (components per element) into `bin` as a bufferView and an
// accessor; returns the accessor's index. Elements closer than their size
// overlap: `values` is then set to what the accessor holds.
template <class T>
int addAccessor(Bytes& bin, std::string& views, std::string& accessors, int& count, std::vector<T>& values,
                int components, int componentType, const char* type, std::size_t stride, std::size_t lead) {
    while (bin.size() % 4 != 0) bin.push_back(0);
    // Starts on a multiple of four; `lead` then moves the first element off that boundary through
    // the accessor's own byteOffset, so a lead of 1 gives unaligned floats.
    const std::size_t offset = bin.size();
    const std::size_t elements = values.size() / static_cast<std::size_t>(components);
    const std::size_t size = sizeof(T) * static_cast<std::size_t>(components);
    const std::size_t step = stride != 0 ? stride : size;
    // The last element needs its own size only, not a full stride: three 12-byte elements with
    // stride 16 and lead 4 take 4 + 32 + 12 = 48 bytes. The gaps are filled with a non-zero byte
    // so that reading from a wrong place does not look like a valid zero.
    bin.resize(offset + lead + (elements == 0 ? 0 : step * (elements - 1) + size), 0xA5);
    for (std::size_t e = 0; e < elements; ++e)
        std::memcpy(bin.data() + offset + lead + e * step, values.data() + e * static_cast<std::size_t>(components),
                    size);
    // Reads back in a second pass, after the writing is finished, since a later element may
    // overwrite the end of an earlier one. With stride 4 and three floats, element 0 ends up as
    // the first floats of elements 0, 1 and 2.
    for (std::size_t e = 0; e < elements; ++e)
        std::memcpy(values.data() + e * static_cast<std::size_t>(components), bin.data() + offset + lead + e * step,
                    size);
    views += std::string(views.empty() ? "" : ",") + R"({"buffer":0,"byteOffset":)" + std::to_string(offset) +
             R"(,"byteLength":)" + std::to_string(bin.size() - offset) +
             (stride != 0 ? R"(,"byteStride":)" + std::to_string(stride) : std::string()) + "}";
    accessors += std::string(accessors.empty() ? "" : ",") + R"({"bufferView":)" + std::to_string(count) +
                 R"(,"byteOffset":)" + std::to_string(lead) + R"(,"componentType":)" + std::to_string(componentType) +
                 R"(,"count":)" + std::to_string(elements) + R"(,"type":")" + type + "\"}";
    // Each call adds one view and one accessor, so a single counter numbers both. The caller must
    // pass the same counter and strings for the whole document.
    return count++;
}

// Stops at the first difference, so a broken loop gives one message instead of thousands. The
// assertion leaves only this function; the calling test carries on with its next check. With
// `nanMayDiffer`, two NaNs match whatever their bits.
void expectSameBits(const std::vector<Vec3>& got, const std::vector<Vec3>& want, bool nanMayDiffer, const char* what,
                    const char* array) {
    ASSERT_EQ(got.size(), want.size()) << what << ": " << array;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const float g[3] = {got[i].x, got[i].y, got[i].z};
        const float e[3] = {want[i].x, want[i].y, want[i].z};
        for (int k = 0; k < 3; ++k) {
            if (nanMayDiffer && std::isnan(g[k]) && std::isnan(e[k])) continue;
            ASSERT_EQ(bitsOf(g[k]), bitsOf(e[k])) << what << ": " << array << " " << i << "." << k;
        }
    }
}

} // namespace

// The reader converts stored floats and uint32 indices in SSE2 loops, four
// elements at a time, and indices block by block. Each case here is checked
// bit for bit against the rules applied element by element: strides and
// offsets, counts around the loops' group and block sizes, transforms that
// turn, mirror, keep -0 or overflow, zeros of both signs at the bounds,
// denormals, infinities and NaNs, every index type, indices from 2^24 up.
TEST(GltfRead, VectorLoopsGiveThePerElementResults) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty()) << scratch.error();
    constexpr std::size_t kNone = SIZE_MAX;
    // The counts lie around groups of 4 and blocks of 1024. For example 1031 is one block, one
    // group and 3 single elements, 1025 leaves one element for the second block, and 2048 leaves
    // none over.
    const std::vector<LoopCase> cases = {
        {"packed, identity, no indices", kIdentityMatrix, 3, 0, 0, 0, 0, 0, 0, 1, false, false, kNone, 0},
        {"packed, turned, uint32", kTurned, 1031, 0, 0, 0, 0, gltf::kUnsignedInt, 0, 100, false, false, kNone, 0},
        {"strided 16/20/12, offset 4", kTurned, 1029, 16, 20, 12, 4, gltf::kUnsignedInt, 8, 3, false, false, kNone, 0},
        {"unaligned strides 13, offset 1", kTurned, 6, 13, 13, 9, 1, gltf::kUnsignedInt, 0, 1e-3f, false, false, kNone,
         0},
        {"overlapping elements (stride 4)", kTurned, 9, 4, 4, 4, 0, gltf::kUnsignedShort, 0, 1, false, false, kNone, 0},
        {"one block and a bit", kIdentityMatrix, 1025, 0, 0, 0, 0, gltf::kUnsignedInt, 0, 1e6f, true, false, kNone, 0},
        {"two blocks exactly", kTurned, 2048, 0, 0, 0, 0, gltf::kUnsignedInt, 0, 1e-20f, true, false, kNone, 0},
        {"many index blocks", kTurned, 700, 0, 0, 0, 0, gltf::kUnsignedInt, 0, 1, true, false, kNone, 0},
        {"uint16 and specials", kTurned, 515, 24, 0, 16, 0, gltf::kUnsignedShort, 4, 50, true, false, kNone, 0},
        {"uint8 indices", kIdentityMatrix, 200, 0, 0, 0, 0, gltf::kUnsignedByte, 0, 5, false, false, kNone, 0},
        {"float indices (the general rule)", kTurned, 300, 0, 0, 0, 0, gltf::kFloat, 0, 5, false, false, kNone, 0},
        {"-0 kept, ties at the lowest x", kNegativeZeroMove, 1030, 0, 0, 0, 0, gltf::kUnsignedInt, 0, 1, false, true,
         kNone, 0},
        {"-0 kept, ties at the highest x", kNegativeZeroMirror, 1030, 12, 0, 0, 0, gltf::kUnsignedInt, 0, 1, false,
         true, kNone, 0},
        {"overflowing transform", kOverflowing, 401, 0, 0, 0, 0, gltf::kUnsignedInt, 0, 2, true, false, kNone, 0},
        {"non-finite point in a group", kTurned, 1030, 0, 0, 0, 0, gltf::kUnsignedInt, 0, 1, false, false, 6, 0},
        {"non-finite point in the second block", kTurned, 2000, 0, 0, 0, 0, gltf::kUnsignedInt, 0, 1, false, false,
         1027, 0},
        {"index 2^32-1 reads as 0", kTurned, 99, 0, 0, 0, 0, gltf::kUnsignedInt, 0, 1, false, false, kNone,
         0xFFFFFFFFu},
        {"index 2^24+1, 2^24 after the float step", kTurned, 99, 0, 0, 0, 0, gltf::kUnsignedInt, 0, 1, false, false,
         kNone, 16777217u},
        {"index 2^31", kTurned, 99, 0, 0, 0, 0, gltf::kUnsignedInt, 8, 1, false, false, kNone, 0x80000000u},
        {"index one past the last vertex", kTurned, 99, 0, 0, 0, 0, gltf::kUnsignedInt, 0, 1, false, false, kNone, 99},
    };
    for (const LoopCase& c : cases) {
        // Mixes the vertex count and the point stride into the seed. Rows that agree in both, such
        // as those with 99 vertices, start from the same sequence and differ only in what their
        // other fields change.
        Awkward gen{0x9E3779B97F4A7C15ull ^ c.vertices ^ (c.pointStride << 20)};
        const std::size_t n = c.vertices;
        std::vector<float> points(n * 3), normals(n * 3), uvs(n * 2);
        for (std::size_t e = 0; e < n; ++e) {
            // Special values stay out of the positions, because one of them would have the whole
            // primitive refused. `badPoint` puts in a single one where that is wanted.
            for (int k = 0; k < 3; ++k) points[e * 3 + k] = gen.value(c.scale, false);
            if (c.zeroTies) {
                const float xs[] = {0.0f, -0.0f, 1.0f, 2.0f};
                // The first x is 1.5, so the bounds start from an ordinary number and the first
                // zero has to replace it. Negative y and z make 0 * y and 0 * z equal to -0, and
                // adding those keeps an x of -0 as it is; positive ones would turn it into +0.
                points[e * 3] = e == 0 ? 1.5f : xs[gen.next() % 4];
                points[e * 3 + 1] = -1.0f - static_cast<float>(gen.next() % 4);
                points[e * 3 + 2] = -0.5f;
            }
            // About one component in eight is scaled down to around 1e-9, which brings some
            // normals near or below the 1e-8 length at which they are no longer normalised.
            for (int k = 0; k < 3; ++k)
                normals[e * 3 + k] = gen.value(gen.next() % 8 == 0 ? 1e-9f : 1, c.specialNormals);
            if (gen.next() % 16 == 0) normals[e * 3] = normals[e * 3 + 1] = normals[e * 3 + 2] = 0.0f;
            for (int k = 0; k < 2; ++k) uvs[e * 2 + k] = gen.value(1, c.specialNormals);
        }
        // Only y is changed, so the check cannot pass by looking at x alone. It happens after the
        // random draws and leaves the other values alone.
        if (c.badPoint != kNone) points[c.badPoint * 3 + 1] = INFINITY;
        // Triangles over the vertices, some of them repeating a corner or in a line.
        std::vector<std::uint32_t> indices;
        if (c.indexType != 0) {
            // One and a half triangles per vertex: 1031 vertices give 1546 triangles and 4638
            // indices, so the indices run through several blocks even where the vertices fill just
            // one.
            const std::size_t triangles = n + n / 2;
            for (std::size_t t = 0; t < triangles; ++t) {
                std::uint32_t a = gen.next() % n, b = gen.next() % n, d = gen.next() % n;
                // A repeated corner makes at least each seventh triangle degenerate, so the
                // expected warning has a real count to compare.
                if (t % 7 == 0) b = a;
                if (c.indexType == gltf::kUnsignedByte) a %= 256, b %= 256, d %= 256;
                indices.insert(indices.end(), {a, b, d});
            }
            // Placed in the middle of the list, away from both ends: with 99 vertices there are
            // 444 indices and number 223 is replaced.
            if (c.badIndex != 0) indices[indices.size() / 2 + 1] = c.badIndex;
        }

        Bytes bin;
        std::string views, accessors;
        int count = 0;
        const int p = addAccessor(bin, views, accessors, count, points, 3, gltf::kFloat, "VEC3", c.pointStride, c.lead);
        const int nm =
            addAccessor(bin, views, accessors, count, normals, 3, gltf::kFloat, "VEC3", c.normalStride, c.lead);
        const int uv = addAccessor(bin, views, accessors, count, uvs, 2, gltf::kFloat, "VEC2", c.uvStride, c.lead);
        std::string indexMember;
        // Each branch stores the indices in the type under test and then takes them back from the
        // stored array. The expected values thus start from what the file holds, including a
        // change by narrowing or overlap.
        if (c.indexType == gltf::kUnsignedInt) {
            indexMember =
                ",\"indices\":" + std::to_string(addAccessor(bin, views, accessors, count, indices, 1,
                                                             gltf::kUnsignedInt, "SCALAR", c.indexStride, c.lead));
        } else if (c.indexType == gltf::kUnsignedShort) {
            std::vector<std::uint16_t> narrow(indices.begin(), indices.end());
            indexMember =
                ",\"indices\":" + std::to_string(addAccessor(bin, views, accessors, count, narrow, 1,
                                                             gltf::kUnsignedShort, "SCALAR", c.indexStride, c.lead));
            indices.assign(narrow.begin(), narrow.end());
        } else if (c.indexType == gltf::kUnsignedByte) {
            std::vector<std::uint8_t> narrow(indices.begin(), indices.end());
            indexMember =
                ",\"indices\":" + std::to_string(addAccessor(bin, views, accessors, count, narrow, 1,
                                                             gltf::kUnsignedByte, "SCALAR", c.indexStride, c.lead));
            indices.assign(narrow.begin(), narrow.end());
        } else if (c.indexType == gltf::kFloat) {
            std::vector<float> asFloats(indices.begin(), indices.end());
            indexMember = ",\"indices\":" + std::to_string(addAccessor(bin, views, accessors, count, asFloats, 1,
                                                                       gltf::kFloat, "SCALAR", c.indexStride, c.lead));
            indices.assign(asFloats.begin(), asFloats.end());
        }
        std::string matrix;
        for (float m : c.matrix) matrix += (matrix.empty() ? "" : ",") + jsonFloat(m);
        while (bin.size() % 4 != 0) bin.push_back(0);
        // The buffer has no uri, which in a GLB means the BIN chunk. There is one node and no
        // scene, so the mesh is read once with the row's matrix as its world transform.
        const std::string json = R"({"asset":{"version":"2.0"},"nodes":[{"name":"n","mesh":0,"matrix":[)" + matrix +
                                 R"(]}],"meshes":[{"name":"m","primitives":[{"attributes":{"POSITION":)" +
                                 std::to_string(p) + R"(,"NORMAL":)" + std::to_string(nm) + R"(,"TEXCOORD_0":)" +
                                 std::to_string(uv) + "}" + indexMember + R"(}]}],"buffers":[{"byteLength":)" +
                                 std::to_string(bin.size()) + R"(}],"bufferViews":[)" + views + R"(],"accessors":[)" +
                                 accessors + "]}";
        writeFile(dir / "loops.glb", glb({{kJson, textBytes(json)}, {kBin, bin}}, 2, 0, ' '));
        const Read r = readPath(dir / "loops.glb");

        // What the rules give, element by element.
        const Plain plain(c.matrix);
        std::vector<std::uint32_t> wantIndices;
        if (c.indexType == 0) {
            for (std::size_t i = 0; i < n; ++i) wantIndices.push_back(static_cast<std::uint32_t>(i));
        } else {
            // Applies the reader's rule that indices pass through a float. 16777217 becomes
            // 16777216, still out of range for 99 vertices, whereas 2^32 - 1 rounds up to 2^32 and
            // is expected to read as 0, which is a valid index.
            for (std::uint32_t i : indices) wantIndices.push_back(gltfFloatIndex(static_cast<float>(i)));
        }
        const bool indicesInRange =
            std::all_of(wantIndices.begin(), wantIndices.end(), [&](std::uint32_t i) { return i < n; });
        std::vector<Vec3> wantPoints, wantNormals;
        std::vector<Vec2> wantUvs;
        Vec3 lo, hi;
        bool hasBounds = false;
        bool finite = true;
        for (std::size_t e = 0; e < n && finite; ++e) {
            const float* v = &points[e * 3];
            if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
                // The expected bounds end right before the bad element. For element 6 they include
                // 4 and 5 but not 7, although a loop over groups of four loads all of them
                // together.
                finite = false;
                break;
            }
            const Vec3 q = plain.point(v);
            if (!hasBounds) lo = hi = q, hasBounds = true;
            // A strict comparison keeps the earlier value on a tie, so of +0 and -0 the first one
            // seen stays. A vector minimum or maximum with its operands swapped would keep the
            // other zero. A NaN coordinate also compares false and does not replace a bound.
            lo = {q.x < lo.x ? q.x : lo.x, q.y < lo.y ? q.y : lo.y, q.z < lo.z ? q.z : lo.z};
            hi = {q.x > hi.x ? q.x : hi.x, q.y > hi.y ? q.y : hi.y, q.z > hi.z ? q.z : hi.z};
            wantPoints.push_back(q);
            wantNormals.push_back(plain.normal(&normals[e * 3]));
            wantUvs.push_back(Vec2{uvs[e * 2], 1.0f - uvs[e * 2 + 1]});
        }
        std::size_t degenerate = 0;
        // Both conditions guard the lookups: an index out of range, or points that stop early,
        // would read past the end of `wantPoints`.
        if (finite && indicesInRange) {
            for (std::size_t t = 0; t + 2 < wantIndices.size(); t += 3)
                degenerate += Plain::degenerate(wantPoints[wantIndices[t]], wantPoints[wantIndices[t + 1]],
                                                wantPoints[wantIndices[t + 2]]);
        }

        if (!indicesInRange) {
            EXPECT_EQ(r.report.errors, std::vector<std::string>{"mesh 'm' has an index beyond its vertex count"})
                << c.what;
            // The indices are checked before the positions are touched, so in this case there must
            // be no bounds at all, unlike after a bad position.
            EXPECT_FALSE(r.report.hasBounds) << c.what;
            continue;
        }
        ASSERT_EQ(r.report.hasBounds, hasBounds) << c.what;
        const float gotCorners[6] = {r.report.boundsMin.x, r.report.boundsMin.y, r.report.boundsMin.z,
                                     r.report.boundsMax.x, r.report.boundsMax.y, r.report.boundsMax.z};
        const float wantCorners[6] = {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z};
        // Compared by bits because the rows with tied zeros differ only in the sign of a bound,
        // which == would not see.
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(bitsOf(gotCorners[k]), bitsOf(wantCorners[k])) << c.what << " corner " << k;
        if (!finite) {
            EXPECT_EQ(r.report.errors, std::vector<std::string>{"mesh 'm' has a non-finite position"}) << c.what;
            continue;
        }
        ASSERT_TRUE(r.ok) << c.what << ": " << r.error;
        ASSERT_EQ(r.meshes.size(), 1u) << c.what;
        const Mesh& m = r.meshes[0];
        expectSameBits(m.positions, wantPoints, false, c.what, "positions");
        // Which of two NaNs an operation returns is the compiler's choice of
        // operand order, in this test as in the reader; every other bit must agree.
        expectSameBits(m.normals, wantNormals, true, c.what, "normals");
        ASSERT_EQ(m.uvs.size(), wantUvs.size()) << c.what;
        for (std::size_t i = 0; i < wantUvs.size(); ++i) {
            ASSERT_EQ(bitsOf(m.uvs[i].u), bitsOf(wantUvs[i].u)) << c.what << " uv " << i;
            ASSERT_EQ(bitsOf(m.uvs[i].v), bitsOf(wantUvs[i].v)) << c.what << " uv " << i;
        }
        EXPECT_EQ(m.indices, wantIndices) << c.what;
        // The warning appears only when there is something to count; for zero degenerate triangles
        // the list must be empty, not a message with 0.
        const std::vector<std::string> warnings =
            degenerate == 0
                ? std::vector<std::string>{}
                : std::vector<std::string>{"mesh 'm' has " + std::to_string(degenerate) + " degenerate triangle(s)"};
        EXPECT_EQ(r.report.warnings, warnings) << c.what;
        EXPECT_EQ(r.report.vertices, n) << c.what;
    }
}
