/*
 * Pins down which findings mesh validation reports, with their exact texts, levels and order.
 * Small faulty meshes go through the single-mesh check, and the building presets must come out
 * with no findings. The list check is then compared with the check of one merged mesh, both
 * directly and from per-mesh results computed beforehand. All comparisons are order-sensitive, so
 * reordering checks in the validator breaks these tests even if the same problems are found.
 */
#include "core/Assembly.h"
#include "core/MeshValidation.h"
#include "core/Primitives.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace twk;

namespace {

// An expected finding. Level 1 marks an error; level 0 is used here for degenerate triangles
// alone.
struct Finding {
    int level;
    std::string message;
};

void expectFindings(const std::vector<ValidationIssue>& got, const std::vector<Finding>& want) {
    // Guards the indexing below. A failed ASSERT leaves this helper only, and the calling test
    // carries on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].level, want[i].level) << i;
        EXPECT_EQ(got[i].message, want[i].message) << i;
    }
}

// n vertices with matching normals and uvs.
Mesh points(std::vector<Vec3> positions, std::vector<std::uint32_t> indices) {
    Mesh m;
    m.positions = std::move(positions);
    // Sized from m.positions because the parameter has already been moved from.
    m.normals.assign(m.positions.size(), {0, 1, 0});
    m.uvs.assign(m.positions.size(), {0, 0});
    m.indices = std::move(indices);
    return m;
}

} // namespace

TEST(MeshValidation, FindingsTextsAndLevels) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
    struct Case {
        const char* label;
        Mesh mesh;
        std::vector<Finding> want;
    };
    Mesh bare = points({a, b, c}, {0, 1, 2});
    bare.normals.clear();
    bare.uvs.clear();
    // Three rules show in these rows. Non-finite positions are reported once however many there
    // are, and do not also count as degenerate. A bad index ends the triangle scan, so the
    // collinear triangle after {0, 1, 9} goes uncounted, while one before the bad index is still
    // counted. The degenerate count comes after the errors.
    const Case cases[] = {
        {"empty mesh", Mesh{}, {{1, "mesh has no vertices"}}},
        {"box", makeBox({0, 0, 0}, {1, 2, 3}), {}},
        {"index out of range", points({a, b, c}, {0, 1, 5}), {{1, "index out of range"}}},
        {"collinear", points({a, b, {2, 0, 0}}, {0, 1, 2}), {{0, "1 degenerate triangle(s)"}}},
        {"four indices",
         points({a, b, {2, 0, 0}}, {0, 1, 2, 0}),
         {{1, "index count is not a multiple of 3"}, {0, "1 degenerate triangle(s)"}}},
        {"nan twice", points({a, {nan, 0, 0}, {nan, 0, 0}}, {0, 1, 2}), {{1, "non-finite vertex position"}}},
        {"flat gable roof", makeGableRoof(4, 10, 0, 0.5f), {{0, "2 degenerate triangle(s)"}}},
        {"stop at bad index", points({a, b, {2, 0, 0}}, {0, 1, 9, 0, 1, 2}), {{1, "index out of range"}}},
        {"degenerate then bad index",
         points({a, b, {2, 0, 0}}, {0, 1, 2, 0, 1, 9}),
         {{1, "index out of range"}, {0, "1 degenerate triangle(s)"}}},
        {"no normals or uvs", bare, {{1, "normal count != vertex count"}, {1, "uv count != vertex count"}}},
        {"everything wrong",
         [&] {
             // Two positions end up with one normal, three uvs and four indices, one of them 7, so
             // each error fires once and their order is fixed.
             Mesh m = points({a, {std::numeric_limits<float>::infinity(), 0, 0}}, {0, 1, 7, 0});
             m.normals.pop_back();
             m.uvs.push_back({0, 0});
             return m;
         }(),
         {{1, "index count is not a multiple of 3"},
          {1, "normal count != vertex count"},
          {1, "uv count != vertex count"},
          {1, "non-finite vertex position"},
          {1, "index out of range"}}},
        {"short index list", points({a, b, c}, {0, 1}), {{1, "index count is not a multiple of 3"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        expectFindings(validateMesh(c.mesh), c.want);
    }
}

TEST(MeshValidation, PresetMergedMeshesAreClean) {
    struct Row {
        const char* preset;
        std::size_t parts, triangles, vertices;
    };
    // The counts can be checked by hand: a box has 12 triangles and 24 vertices, a gable roof 6
    // and 14. The 14 parts of modern-barn match 13 boxes and a roof: 13 * 12 + 6 = 162 triangles,
    // 13 * 24 + 14 = 326 vertices.
    const Row rows[] = {
        {"modern-barn", 14, 162, 326}, {"garage", 9, 102, 206},     {"warehouse", 18, 210, 422},
        {"workshop", 12, 138, 278},    {"farmhouse", 15, 174, 350}, {"shed", 8, 90, 182},
        {"greenhouse", 19, 222, 446},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.preset);
        bool ok = false;
        GeneratedAsset asset = buildAsset(buildingSpecForPreset(r.preset, ok));
        ASSERT_TRUE(ok);
        Mesh merged = mergeAssetMeshes(asset);
        EXPECT_EQ(asset.parts.size(), r.parts);
        EXPECT_EQ(merged.indices.size() / 3, r.triangles);
        EXPECT_EQ(merged.positions.size(), r.vertices);
        expectFindings(validateMesh(merged), {});
        // The collision mesh is separate from the merged parts and needs its own check.
        expectFindings(validateMesh(asset.collision), {});
    }
}

// The scene's check runs over its part meshes as they are: it must find exactly what the
// check of their merged mesh finds, in order, also where a triangle of the merged mesh
// spans two meshes or an index reaches into a later mesh; and so must the check made
// from each mesh's own findings (kept beside the meshes as they are edited).
TEST(MeshValidation, AListOfMeshesIsCheckedAsTheirMergedMesh) {
    const Mesh box = makeBox({0, 0, 0}, {1, 1, 1});
    // With height 0 the four side faces collapse to lines, two triangles each, while top and
    // bottom keep their area.
    Mesh flat = makeBox({0, 0, 0}, {1, 0, 1}); // degenerate sides
    Mesh loose = box;
    loose.indices.pop_back(); // 35 indices: the merged triangles after it shift
    Mesh reaching;
    reaching.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    reaching.normals.resize(3);
    reaching.uvs.resize(3);
    reaching.indices = {0, 1, 5}; // vertex 2 of the next mesh
    Mesh beyond = reaching;
    // Even after merging with a box before and a flat box behind, 99 + 24 = 123 lies past the 51
    // vertices.
    beyond.indices = {0, 1, 99};
    Mesh bare = box;
    bare.normals.clear();
    bare.uvs.pop_back();
    Mesh nan = box;
    nan.positions[3].y = std::numeric_limits<float>::quiet_NaN();
    // The last list is the subtle one: three loose meshes hold 105 indices, a multiple of 3, so
    // the merged mesh has no count error although each loose mesh alone has one. Per-mesh findings
    // therefore cannot simply be joined together.
    const std::vector<std::vector<Mesh>> lists = {
        {},
        {Mesh{}, Mesh{}},
        {box, box, box},
        {box, flat, Mesh{}, box},
        {loose, box, flat},
        {reaching, box},
        {box, beyond, flat},
        {bare, box},
        {nan, flat},
        {Mesh{}, flat, loose, loose, loose},
    };
    // Turns issues into strings, so that whole lists compare in order and a failure prints
    // readable text.
    const auto texts = [](const std::vector<ValidationIssue>& issues) {
        std::vector<std::string> out;
        for (const ValidationIssue& i : issues) out.push_back(std::to_string(i.level) + " " + i.message);
        return out;
    };
    for (std::size_t c = 0; c < lists.size(); ++c) {
        SCOPED_TRACE(c);
        Mesh merged;
        for (const Mesh& m : lists[c]) merged.append(m);
        EXPECT_EQ(texts(validateMeshes(lists[c])), texts(validateMesh(merged)));
        std::vector<MeshCheck> checks;
        // One check per mesh in the same order, since the two lists are matched by position.
        for (const Mesh& m : lists[c]) checks.push_back(checkMesh(m));
        EXPECT_EQ(texts(validateMeshes(lists[c], checks)), texts(validateMesh(merged)));
    }
    EXPECT_EQ(texts(validateMeshes({})), std::vector<std::string>{"1 mesh has no vertices"});
    const MeshCheck flatCheck = checkMesh(flat), looseCheck = checkMesh(loose);
    // Degenerate triangles do not stop a mesh from being self-contained. A partial last triangle
    // or an index past its own vertices does, as such triangles depend on the neighbouring meshes.
    EXPECT_TRUE(flatCheck.selfContained);
    // Makes sure there is a finding before back() is called on the list below.
    ASSERT_GT(flatCheck.degenerate, 0u);
    EXPECT_EQ(validateMesh(flat).back().message, std::to_string(flatCheck.degenerate) + " degenerate triangle(s)");
    EXPECT_FALSE(looseCheck.selfContained);
    EXPECT_FALSE(checkMesh(beyond).selfContained);
}

// Issues added without a level get level 1 and keep their order.
TEST(MeshValidation, AddIssueAppendsAnError) {
    std::vector<ValidationIssue> issues;
    addIssue(issues, "first");
    addIssue(issues, "second");
    expectFindings(issues, {{1, "first"}, {1, "second"}});
}
