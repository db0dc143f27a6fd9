/*
 * Checks twk::loadModelFile from outside: it takes a path, fills a list of meshes, and on failure
 * returns false with a message that the tests compare word for word. Each test writes its inputs
 * into its own ScratchDir, so none depends on another's files. The cancel test also calls the
 * glTF, OBJ, STL and PLY readers directly, because the loader's own look at the flag would hide
 * theirs. The last test sends one generated building through three formats and compares the
 * triangle counts.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>

#include "ModelFiles.h"
#include "core/Assembly.h"
#include "core/Building.h"
#include "io/GltfReader.h"
#include "io/ModelLoader.h"
#include "io/ObjReader.h"
#include "io/ObjWriter.h"
#include "io/PlyReader.h"
#include "io/StlReader.h"
#include "tests/support/Files.h"
#include "tests/support/GltfNames.h"
#include "tests/support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;
using twk::Mesh;
using twk::test::putLe;
using twk::test::ScratchDir;
using twk::test::writeFile;

// A unit cube as a binary glTF: 8 positions, 12 triangles of 16-bit indices.
std::string boxGlb() {
    // Bit 0 of i is x, bit 1 is y and bit 2 is z, so i = 5 gives (1, 0, 1). The positions take 8 *
    // 12 = 96 bytes and the 36 indices after them 72. The JSON below states these offsets and the
    // total of 168 as plain numbers, so they must change together with the data.
    std::string bin;
    for (int i = 0; i < 8; ++i) {
        putLe<float>(bin, float(i & 1));
        putLe<float>(bin, float((i >> 1) & 1));
        putLe<float>(bin, float((i >> 2) & 1));
    }
    const std::uint16_t faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                        {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (const auto& f : faces)
        for (std::uint16_t i : f) putLe<std::uint16_t>(bin, i);
    std::string json = twk::test::gltfText(
        R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0,"name":"box"}],)"
        R"("meshes":[{"name":"box","primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
        R"("buffers":[{"byteLength":168}],"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":96},)"
        R"({"buffer":0,"byteOffset":96,"byteLength":72}],"accessors":[{"bufferView":0,"componentType":FLOAT,)"
        R"("count":8,"type":"VEC3","min":[0,0,0],"max":[1,1,1]},{"bufferView":1,"componentType":UNSIGNED_SHORT,)"
        R"("count":36,"type":"SCALAR"}]})");
    while (json.size() % 4) json += ' ';
    // A GLB file is a 12-byte header followed by chunks, each with 8 bytes of length and type in
    // front. Chunks must end on a multiple of 4, so the JSON is padded with spaces, and only after
    // gltfText has settled its text. The 168 binary bytes need no padding.
    std::string glb = "glTF";
    putLe<std::uint32_t>(glb, 2);
    putLe<std::uint32_t>(glb, static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
    putLe<std::uint32_t>(glb, static_cast<std::uint32_t>(json.size()));
    putLe<std::uint32_t>(glb, 0x4E4F534A);
    glb += json;
    putLe<std::uint32_t>(glb, static_cast<std::uint32_t>(bin.size()));
    putLe<std::uint32_t>(glb, 0x004E4942);
    return glb + bin;
}

// Sums over the whole list, so a test need not know into how many meshes a reader splits a file.
std::size_t triangles(const std::vector<Mesh>& meshes) {
    std::size_t n = 0;
    for (const Mesh& m : meshes) n += m.indices.size() / 3;
    return n;
}

// Upper-case names must still find their readers. The PLY holds one face of four corners, which
// has to come back as 2 triangles.
TEST(LoadModelFile, NativeKindsByLowerCaseExtension) {
    ScratchDir dir;
    writeFile(dir / "CUBE.PLY", twk::test::asciiPly({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}}));
    writeFile(dir / "BOX.GLB", boxGlb());
    for (const auto& [name, count] : {std::pair<const char*, std::size_t>{"CUBE.PLY", 2}, {"BOX.GLB", 12}}) {
        SCOPED_TRACE(name);
        std::vector<Mesh> meshes;
        std::string error;
        ASSERT_TRUE(twk::loadModelFile(dir / name, meshes, error)) << error;
        EXPECT_EQ(triangles(meshes), count);
    }
}

// A set flag ends a read before it begins, and each native reader looks at it while it
// reads: every MiB of an OBJ, every 65,536 triangles, lines or items of an STL or PLY, the
// JSON and the node walk of a glTF.
TEST(LoadModelFile, ASetCancelFlagEndsTheReadWithCancelled) {
    ScratchDir dir;
    writeFile(dir / "BOX.GLB", boxGlb());
    // The array ends up with 10,000 zeros and the file has no nodes, so this read is one of JSON
    // alone.
    std::string many = R"({"asset":{"version":"2.0"},"extras":[0)";
    for (int i = 1; i < 10000; ++i) many += ",0";
    writeFile(dir / "many.gltf", many + "]}");
    writeFile(dir / "tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    writeFile(dir / "tri.stl", twk::test::binaryStl({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}));
    writeFile(dir / "text.stl", "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                                "vertex 0 1 0\nendloop\nendfacet\nendsolid t\n");
    writeFile(dir / "quad.ply", twk::test::asciiPly({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}}));
    const std::atomic<bool> cancel{true};
    std::vector<Mesh> meshes;
    std::string error;
    EXPECT_FALSE(twk::loadModelFile(dir / "BOX.GLB", meshes, error, &cancel));
    EXPECT_EQ(error, "cancelled");
    using Reader = bool (*)(const fs::path&, std::vector<Mesh>&, std::string&, const std::atomic<bool>*);
    // readGltf also fills a report, and readObj wants a string path and a triangle limit; these
    // lambdas bring both to the signature of Reader. They must capture nothing, or they would not
    // convert to a plain function pointer.
    const auto gltf = [](const fs::path& path, std::vector<Mesh>& out, std::string& e, const std::atomic<bool>* c) {
        twk::GltfReport report;
        return twk::readGltf(path, out, report, e, c);
    };
    const auto obj = [](const fs::path& path, std::vector<Mesh>& out, std::string& e, const std::atomic<bool>* c) {
        // The limit of 100 is far above the file's single triangle, so it cannot be what ends the
        // read.
        return twk::readObj(path.string(), out, e, 100, c);
    };
    const std::pair<const char*, Reader> cases[] = {
        {"BOX.GLB", gltf},         {"many.gltf", gltf},        {"tri.obj", obj},
        {"tri.stl", twk::readStl}, {"text.stl", twk::readStl}, {"quad.ply", twk::readPly},
    };
    for (const auto& [name, read] : cases) {
        SCOPED_TRACE(name);
        // Without this, the text left by the previous read would satisfy the check below.
        error.clear();
        EXPECT_FALSE(read(dir / name, meshes, error, &cancel));
        EXPECT_EQ(error, "cancelled");
    }
}

// The message gives the extension in lower case and without its dot, so Tractor.FBX is reported as
// 'fbx'.
TEST(LoadModelFile, OtherExtensionsAreNotReadNatively) {
    ScratchDir dir;
    for (const auto& [name, ext] : {std::pair<const char*, const char*>{"x.fbx", "fbx"},
                                    {"x.blend", "blend"},
                                    {"noext", ""},
                                    {"Tractor.FBX", "fbx"},
                                    {"a.3ds", "3ds"}}) {
        SCOPED_TRACE(name);
        writeFile(dir / name, "some bytes");
        std::vector<Mesh> meshes;
        std::string error;
        EXPECT_FALSE(twk::loadModelFile(dir / name, meshes, error));
        EXPECT_EQ(error, std::string("'") + ext + "' is not read natively (fbx and blend need Blender)");
    }
}

TEST(LoadModelFile, OversizedFilesAndFolders) {
    ScratchDir dir;
    // ru_maxrss is the peak resident size of the process and does not fall, so the difference
    // taken after the loop is what the loads added to that peak.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long before = usage.ru_maxrss;
    for (const char* name : {"huge.ply", "huge.fbx"}) {
        SCOPED_TRACE(name);
        writeFile(dir / name, "ply\n");
        // Stretches the 4-byte file to 256 * 1024 * 1024 + 1 bytes, one past the limit, without
        // writing the data. huge.fbx must give the same message as huge.ply, so size has to be
        // judged before the extension.
        ASSERT_EQ(::truncate((dir / name).c_str(), 268435457), 0);
        std::vector<Mesh> meshes;
        std::string error;
        EXPECT_FALSE(twk::loadModelFile(dir / name, meshes, error));
        EXPECT_EQ(error, "file is larger than 256 MB");
    }
    getrusage(RUSAGE_SELF, &usage);
    // Linux counts ru_maxrss in KiB, so this allows 64 MiB of growth, a quarter of what holding
    // one of these files would take.
    EXPECT_LT(usage.ru_maxrss - before, 64 * 1024) << "an oversized file was read";

    fs::create_directory(dir / "d.stl");
    std::vector<Mesh> meshes;
    std::string error;
    EXPECT_FALSE(twk::loadModelFile(dir / "d.stl", meshes, error));
    EXPECT_EQ(error, "not a file: " + (dir / "d.stl").string());
}

TEST(LoadModelFile, GltfReportErrorBecomesTheMessage) {
    ScratchDir dir;
    // The scene asks for node 5 while the node list is empty. loadModelFile has no report
    // parameter, so the reason has to reach the caller through error.
    writeFile(dir / "scene.gltf", R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[5]}],"nodes":[]})");
    std::vector<Mesh> meshes;
    std::string error;
    EXPECT_FALSE(twk::loadModelFile(dir / "scene.gltf", meshes, error));
    EXPECT_EQ(error, "node 5 does not exist");
}

TEST(LoadModelFile, OneModelAsObjPlyAndStlGivesEqualTriangleCounts) {
    bool found = false;
    const twk::GeneratedAsset asset = twk::buildAsset(twk::buildingSpecForPreset("garage", found));
    ASSERT_TRUE(found);
    // The yardstick for the counts: PLY and STL are written from this mesh, while writeObj works
    // from the asset itself.
    const Mesh merged = twk::mergeAssetMeshes(asset);
    ASSERT_GT(merged.indices.size(), 0u);
    ScratchDir dir;
    std::string error;
    ASSERT_TRUE(twk::writeObj(asset, dir.path(), "garage", error)) << error;
    writeFile(dir / "garage.ply", twk::test::asciiPlyFromMesh(merged));
    writeFile(dir / "garage.stl", twk::test::asciiStlFromMesh(merged));
    for (const char* name : {"garage.obj", "garage.ply", "garage.stl"}) {
        SCOPED_TRACE(name);
        std::vector<Mesh> meshes;
        ASSERT_TRUE(twk::loadModelFile(dir / name, meshes, error)) << error;
        EXPECT_EQ(triangles(meshes), merged.indices.size() / 3);
    }
    // PLY and STL turn the file's Z-up back into the mesh's frame.
    std::vector<Mesh> stl;
    ASSERT_TRUE(twk::loadModelFile(dir / "garage.stl", stl, error));
    // STL has no shared vertices, so corner 5, the third of the second triangle, must match the
    // position that entry 5 of the merged indices points to. A mesh point (1, 2, 3) is written as
    // (1, -3, 2) and has to return as (1, 2, 3).
    const twk::Vec3 a = stl[0].positions[5], b = merged.positions[merged.indices[5]];
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

} // namespace
