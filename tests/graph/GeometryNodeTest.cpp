/*
 * Runs the geometry nodes one at a time, without a graph, and checks the meshes, error texts and
 * files they give. Each test names a node type in a NodeRun, sets parameters and input lists,
 * calls run(), then reads meshes(), ctx.outputs or, after a refusal, ctx.error. A NodeRun keeps
 * its settings between runs, so several tests change one value and run again, and the order of
 * those steps matters. Inputs come from a real geo.cube run, from named boxes, or from meshes
 * built by hand where a limit or a defect is needed.
 */
#include "graph/GeometryNodes.h"

#include "core/Primitives.h"
#include "tests/graph/GraphTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace twk;
using twk::test::NodeRun;

namespace {

// The box is 2 wide on each axis, so it reaches 1 to either side of its centre; the bounds
// expected below rest on that. A centre of x = 10 gives 9..11.
Mesh namedMesh(const char* name, Vec3 centre = {}) {
    Mesh m = makeBox(centre, {2, 2, 2});
    m.name = name;
    m.material = "metal";
    return m;
}

using twk::test::centreOf;

// A cube of the catalogue's defaults, as geo.cube makes it.
graph::MeshList cube() {
    NodeRun n("geo.cube");
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_TRUE(n.run());
    return n.meshes();
}

} // namespace

TEST(GeometryNode, PrimitivesClampAndNameTheirMesh) {
    NodeRun flat("geo.cube");
    // A size of 0 is raised to 0.001 instead of failing, which puts the two faces at x = -0.0005
    // and 0.0005.
    flat.param("sx", 0);
    ASSERT_TRUE(flat.run());
    ASSERT_EQ(flat.meshes().size(), 1u);
    const Mesh& c = flat.meshes()[0];
    EXPECT_EQ(c.name, "cube");
    EXPECT_EQ(c.material, "metal");
    for (const Vec3& p : c.positions) EXPECT_LE(std::fabs(p.x), 0.0005f);
    EXPECT_FLOAT_EQ(c.bounds().max.x - c.bounds().min.x, 0.001f);

    struct Case {
        int segments;
        std::size_t positions;
    };
    // A cylinder has ten positions per segment, so the counts show the clamped value: 1000 becomes
    // 256 (2560), 2 becomes 3 (30), and 20 stays as it is (200).
    for (const Case& k : {Case{1000, 2560}, Case{2, 30}, Case{20, 200}}) {
        NodeRun cyl("geo.cylinder");
        cyl.param("segments", k.segments);
        ASSERT_TRUE(cyl.run());
        EXPECT_EQ(cyl.meshes()[0].positions.size(), k.positions) << k.segments;
        EXPECT_EQ(cyl.meshes()[0].name, "cylinder");
    }
    NodeRun plane("geo.plane");
    ASSERT_TRUE(plane.run());
    EXPECT_EQ(plane.meshes()[0].material, "concrete");
    EXPECT_FLOAT_EQ(plane.meshes()[0].bounds().max.x, 5.0f);
    NodeRun sphere("geo.sphere");
    // All three values are out of range and get clamped. The positions form a grid with one extra
    // row and column, (2 + 1) * (256 + 1) = 771, and the negative radius ends as 0.001, not as 2.
    sphere.param("rings", 1).param("segments", 300).param("radius", -2);
    ASSERT_TRUE(sphere.run());
    EXPECT_EQ(sphere.meshes()[0].positions.size(), 3u * 257u); // rings 2, segments 256
    EXPECT_EQ(sphere.meshes()[0].name, "sphere");
    EXPECT_NEAR(sphere.meshes()[0].bounds().max.y, 0.001f, 1e-6f);
}

TEST(GeometryNode, TransformScalesThenMovesAndKeepsFacesOutward) {
    const graph::MeshList in = cube();
    const Mesh& src = in[0];

    NodeRun mirror("geo.transform");
    // The order shows in the bounds: the cube spans -1..1, mirroring keeps that span, and moving
    // by 5 gives 4..6. Moving first would end at -6..-4.
    mirror.geometry("geometry", in).param("sx", -1).param("tx", 5);
    ASSERT_TRUE(mirror.run());
    const Mesh& m = mirror.meshes()[0];
    EXPECT_EQ(m.bounds().min.x, 4.0f);
    EXPECT_EQ(m.bounds().max.x, 6.0f);
    for (std::size_t i = 0; i < m.normals.size(); ++i) {
        EXPECT_EQ(m.normals[i].x, -src.normals[i].x) << i;
        EXPECT_EQ(m.normals[i].y, src.normals[i].y) << i;
    }
    ASSERT_EQ(m.indices.size(), src.indices.size());
    // Mirroring one axis reverses the winding of every triangle, so its second and third index are
    // swapped to keep the faces outward.
    for (std::size_t t = 0; t < m.indices.size(); t += 3) {
        EXPECT_EQ(m.indices[t], src.indices[t]);
        EXPECT_EQ(m.indices[t + 1], src.indices[t + 2]);
        EXPECT_EQ(m.indices[t + 2], src.indices[t + 1]);
    }

    // Two mirrored axes cancel out, being a half turn, so the index order must stay untouched.
    NodeRun twice("geo.transform");
    twice.geometry("geometry", in).param("sx", -1).param("sy", -1);
    ASSERT_TRUE(twice.run());
    EXPECT_EQ(twice.meshes()[0].indices, src.indices);

    // A scale of 0 is replaced by a tiny positive one, so the mesh goes flat while its normals can
    // still be brought to unit length.
    NodeRun squash("geo.transform");
    squash.geometry("geometry", in).param("sx", 0);
    ASSERT_TRUE(squash.run());
    for (const Vec3& p : squash.meshes()[0].positions) EXPECT_LE(std::fabs(p.x), 1e-6f);
    for (const Vec3& n : squash.meshes()[0].normals)
        EXPECT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1.0f, 1e-6f);
    EXPECT_EQ(squash.meshes()[0].indices, src.indices); // +1e-6 does not mirror

    // A normal that the scale wipes out falls back to +Y; an odd index tail stays.
    Mesh odd = src;
    odd.normals[0] = {0, 0, 0};
    odd.indices.push_back(0);
    // Called directly, since the cube node does not produce such a mesh. The scale mirrors, so the
    // swap runs over the whole triangles and must leave the single leftover index alone.
    const Mesh t = graph::transformedMesh(odd, {-1, 1, 1}, {});
    EXPECT_EQ(t.normals[0].y, 1.0f);
    EXPECT_EQ(t.indices.back(), 0u);
    EXPECT_EQ(t.uvs.size(), odd.uvs.size());

    // An empty list is still geometry: the node succeeds with an empty result. Only an input
    // without a list is an error.
    NodeRun empty("geo.transform");
    empty.geometry("geometry", {});
    ASSERT_TRUE(empty.run());
    EXPECT_TRUE(empty.meshes().empty());
}

TEST(GeometryNode, ArrayCopiesWithinItsLimits) {
    NodeRun n("geo.array");
    n.geometry("geometry", cube());
    ASSERT_TRUE(n.run());
    ASSERT_EQ(n.meshes().size(), 3u);
    // The defaults are three copies, 3 apart along x, and the first stays in place: centres 0, 3
    // and 6.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(n.meshes()[i].name, "cube");
        EXPECT_EQ(centreOf(n.meshes()[i]).x, 3.0f * i);
    }
    // Unlike the sizes of the primitives, a count out of range is refused and not clamped.
    for (int count : {0, 1001, -1}) {
        n.param("count", count);
        EXPECT_FALSE(n.run());
        EXPECT_EQ(n.ctx.error, "count must be 1..1000") << count;
    }

    // The limit counts triangles, not positions, so three points with 6,000,000 zero indices are
    // enough. Two copies make exactly 4,000,000, which is allowed; a third makes 6,000,000.
    Mesh big;
    big.name = "big";
    big.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    big.indices.resize(6000000, 0); // 2,000,000 triangles
    NodeRun limit("geo.array");
    limit.geometry("geometry", {big}).param("count", 2);
    ASSERT_TRUE(limit.run());
    EXPECT_EQ(graph::triangleCount(limit.meshes()), 4000000u);
    limit.param("count", 3);
    EXPECT_FALSE(limit.run());
    EXPECT_EQ(limit.ctx.error, "result would exceed the triangle limit");
}

TEST(GeometryNode, MergeKeepsMeshesSeparateInInputOrder) {
    NodeRun n("geo.merge");
    // Input b is left unlinked: the gap is skipped, and the order is by input first, then by place
    // in each list.
    n.geometry("a", {namedMesh("a1"), namedMesh("a2"), namedMesh("a3")})
        .geometry("c", {namedMesh("c1"), namedMesh("c2")});
    ASSERT_TRUE(n.run());
    std::vector<std::string> names;
    for (const Mesh& m : n.meshes()) names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a1", "a2", "a3", "c1", "c2"}));

    NodeRun empty("geo.merge");
    empty.geometry("a", {});
    ASSERT_TRUE(empty.run());
    EXPECT_TRUE(empty.meshes().empty());

    Mesh big;
    // 2,000,001 triangles each, so the two together are 4,000,002, just over what the array test
    // still allows.
    big.indices.resize(6000003, 0);
    NodeRun over("geo.merge");
    over.geometry("a", {big}).geometry("h", {big});
    EXPECT_FALSE(over.run());
    EXPECT_EQ(over.ctx.error, "result exceeds the triangle limit");
}

TEST(GeometryNode, CollisionIsOneBoxAroundEverything) {
    NodeRun n("geo.collision");
    n.geometry("geometry", {namedMesh("a", {10, 0, 0})});
    ASSERT_TRUE(n.run());
    ASSERT_EQ(n.meshes().size(), 1u);
    const Mesh& box = n.meshes()[0];
    EXPECT_EQ(box.name, "collision");
    EXPECT_EQ(box.material, "collision");
    const Bounds b = box.bounds();
    EXPECT_EQ(centreOf(box).x, 10.0f);
    EXPECT_EQ(centreOf(box).y, 0.0f);
    EXPECT_EQ(b.max.x - b.min.x, 2.0f);
    EXPECT_EQ(b.max.z - b.min.z, 2.0f);

    // The first box spans x 9..11 and y -1..1, the last x -5..-3 and y 0..2, so the joint box
    // starts at x = -5 and ends at y = 2. The mesh without positions between them does not make
    // the node fail.
    n.geometry("geometry", {namedMesh("a", {10, 0, 0}), Mesh{}, namedMesh("b", {-4, 1, 0})});
    ASSERT_TRUE(n.run());
    EXPECT_EQ(n.meshes()[0].bounds().min.x, -5.0f);
    EXPECT_EQ(n.meshes()[0].bounds().max.y, 2.0f);

    // No list entries and a list whose only mesh has no positions come to the same: there are no
    // bounds to make a box from.
    for (const graph::MeshList& none : {graph::MeshList{}, graph::MeshList{Mesh{}}}) {
        n.geometry("geometry", none);
        EXPECT_FALSE(n.run());
        EXPECT_EQ(n.ctx.error, "no geometry to build collision from");
    }
}

TEST(GeometryNode, ValidateFailsOnErrorsAndPassesTheSameList) {
    Mesh bad;
    bad.name = "a";
    bad.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    bad.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    bad.uvs = {{0, 0}, {1, 0}, {0, 1}};
    // Four indices are one more than a triangle. Normals and uvs match the three positions, so the
    // index count is what gets reported, under the name of the second mesh.
    bad.indices = {0, 1, 2, 0};
    NodeRun n("geo.validate");
    n.geometry("geometry", {namedMesh("ok"), bad});
    EXPECT_FALSE(n.run());
    EXPECT_EQ(n.ctx.error, "mesh 'a': index count is not a multiple of 3");

    Mesh flat = bad;
    // Three points on one line make a triangle without area, which does not count as an error, so
    // the node passes.
    flat.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    flat.indices = {0, 1, 2};
    n.geometry("geometry", {flat});
    ASSERT_TRUE(n.run());
    // Compares the handles, not the contents: the output must be the input list itself, without a
    // copy.
    EXPECT_EQ(n.ctx.outputs.at("geometry").geometry, n.ctx.inputs.at("geometry").geometry);
}

TEST(GeometryNode, RequiredGeometryThatCarriesNoListFails) {
    for (const char* type : {"geo.transform", "geo.array", "geo.collision", "geo.validate", "geo.export"}) {
        NodeRun n(type);
        // Marked as set but holding no list, so the node cannot treat the input as merely missing.
        graph::PortValue number;
        number.set = true;
        n.input("geometry", number);
        EXPECT_FALSE(n.run()) << type;
        EXPECT_EQ(n.ctx.error, "input 'geometry' carries no geometry") << type;
    }
    // Only input a is required, and a list on b does not stand in for it.
    NodeRun merge("geo.merge");
    merge.geometry("b", cube());
    EXPECT_FALSE(merge.run());
    EXPECT_EQ(merge.ctx.error, "input 'a' carries no geometry");
}

TEST(GeometryNode, ExportRefusesEveryNameThatIsNoPlainFileName) {
    twk::test::ScratchDir dir;
    for (const std::string& name : twk::test::unplainNames()) {
        NodeRun n("geo.export");
        // Overwrite is on so that an existing file cannot be the reason for the refusal; the name
        // alone must be.
        n.geometry("geometry", cube()).param("folder", 0, dir.str()).param("name", 0, name).param("overwrite", 1);
        EXPECT_FALSE(n.run()) << name;
        EXPECT_EQ(n.ctx.error, "invalid name") << name;
    }
    EXPECT_TRUE(twk::test::listFolder(dir.path()).empty());
}

TEST(GeometryNode, ExportWritesThroughTheEngineExport) {
    twk::test::ScratchDir dir;
    // The first two would still resolve to a place inside the scratch folder, yet any ".." step is
    // refused, with either kind of slash. The empty entry is passed on as an empty folder, not as
    // the scratch folder itself.
    for (const char* folder : {"a/../b", "a\\..\\b", ""}) {
        NodeRun n("geo.export");
        n.geometry("geometry", cube()).param("folder", 0, *folder ? dir.str() + "/" + folder : "");
        EXPECT_FALSE(n.run()) << folder;
        EXPECT_EQ(n.ctx.error, "unsafe output folder") << folder;
    }
    EXPECT_TRUE(twk::test::listFolder(dir.path()).empty());

    NodeRun noName("geo.export");
    noName.geometry("geometry", cube()).param("folder", 0, dir.str()).param("name", 0, "");
    EXPECT_FALSE(noName.run());
    EXPECT_EQ(noName.ctx.error, "name is empty");

    NodeRun empty("geo.export");
    // The empty list gets past the check for missing geometry, so the refusal comes with the
    // export's own message.
    empty.geometry("geometry", {}).param("folder", 0, dir.str());
    EXPECT_FALSE(empty.run());
    EXPECT_EQ(empty.ctx.error, "nothing to export: the building has no parts");

    NodeRun n("geo.export");
    std::vector<std::string> log;
    n.options.log = [&](const std::string& line) { log.push_back(line); };
    // Name and format are left at their defaults, which give graph_asset and obj. The material
    // file is written beside it, but the path output names the obj.
    n.geometry("geometry", cube()).param("folder", 0, dir.str());
    ASSERT_TRUE(n.run()) << n.ctx.error;
    EXPECT_EQ(twk::test::listFolder(dir.path()), (std::vector<std::string>{"graph_asset.mtl", "graph_asset.obj"}));
    EXPECT_EQ(n.ctx.outputs.at("path").text, (dir / "graph_asset.obj").string());
    EXPECT_EQ(n.ctx.outputs.at("path").type, graph::PortType::Text);
    EXPECT_EQ(log, (std::vector<std::string>{"exported 2 file(s) to " + dir.str()}));

    // The same node with the same settings now meets its own files; only the overwrite parameter
    // lets it replace them.
    EXPECT_FALSE(n.run());
    EXPECT_EQ(n.ctx.error, "output exists: graph_asset.obj (use overwrite)");
    n.param("overwrite", 1);
    EXPECT_TRUE(n.run()) << n.ctx.error;

    n.param("format", 3).param("name", 0, "other");
    EXPECT_FALSE(n.run());
    EXPECT_EQ(n.ctx.error, "Generic 3D does not support format 'fbx' (supported: glb, gltf, obj)");

    // Indices out of range clamp to the nearest end: fbx for the generic engine again.
    n.param("format", 7).param("engine", -4);
    EXPECT_FALSE(n.run());
    EXPECT_EQ(n.ctx.error, "Generic 3D does not support format 'fbx' (supported: glb, gltf, obj)");
    // Overwrite is still set from above. Format 2 is gltf, and the extension of the path follows
    // the format.
    n.param("format", 2).param("engine", 3).param("name", 0, "godot");
    ASSERT_TRUE(n.run()) << n.ctx.error;
    EXPECT_EQ(n.ctx.outputs.at("path").text, (dir / "godot.gltf").string());
}
