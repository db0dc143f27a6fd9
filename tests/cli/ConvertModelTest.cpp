/*
 * Runs convertModel on small models in a scratch folder and checks the error text, the route it
 * names and the files left on disk. The fixture gives each test a folder of its own, and its
 * helpers take names relative to that folder. The tests go from refusals, through companion files
 * and the native and Blender routes, to outputs read back with the project's own readers and two
 * conversions racing for one output. An empty error stands for success.
 */
#include "cli/ConvertCommand.h"

#include "io/GltfReader.h"
#include "io/ObjReader.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One triangle in a group named "a"; the racing test tells by that name whose output it reads
// back.
const char* const kObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\ng a\nf 1 2 3\n";

// `dir` has to stay declared before `d`: members are initialised in declaration order, and `d`
// takes its path from `dir`.
struct ConvertModel : ::testing::Test {
    twk::test::ScratchDir dir{"twk_convert_"};
    fs::path d = dir.path();

    std::string at(const std::string& name) const { return (d / name).string(); }
    void write(const std::string& name, const std::string& text) { twk::test::writeFile(d / name, text); }
    std::string read(const std::string& name) const { return twk::test::readFile(d / name); }
};

TEST_F(ConvertModel, RefusesInTheOrderOfItsChecks) {
    write("in.obj", kObj);
    write("b.glb", "old");
    // Written for the sake of its folder: with sub in place, sub/../b.glb leads to the existing
    // b.glb.
    write("sub/x.txt", "");
    struct Case {
        std::string input, output;
        bool overwrite;
        std::string error;
    };
    const Case cases[] = {
        // each case also breaks every later rule
        {at("x.stl"), at("../y.usd"), false, "unsupported input format 'stl' (obj, glb, gltf, fbx)"},
        {at("none.obj"), at("../y.usd"), false, "unsupported output format 'usd' (obj, glb, gltf, fbx, blend)"},
        {at("none.obj"), at("y"), false, "unsupported output format '' (obj, glb, gltf, fbx, blend)"},
        {at("none.blend"), at("sub/../b.glb"), false, "input not found: " + at("none.blend")},
        {at("in.obj"), at("sub/../b.glb"), false, "unsafe output path"},
        {at("in.obj"), at("in.obj"), false, "output exists (use overwrite): " + at("in.obj")},
        {at("in.obj"), at("in.obj"), true, "input and output are the same file"},
        {at("in.obj"), at("sub/../in.obj"), true, "unsafe output path"},
    };
    // The expected errors spell out the order: input format, output format, input present, path
    // form, output present, same file. In the last case, for example, the output really is the
    // input and overwrite is on, yet the ".." in the path is reported first.
    for (const Case& c : cases) {
        const twk::cli::ConvertResult result = twk::cli::convertModel(c.input, c.output, c.overwrite, 300);
        EXPECT_FALSE(result.ok) << c.output;
        EXPECT_EQ(result.error, c.error);
        // A refusal comes before a route is chosen, so the route stays empty.
        EXPECT_EQ(result.route, "") << c.error;
    }
    // Existing files keep their old content after the refusals, also where overwrite was set.
    EXPECT_EQ(read("b.glb"), "old");
    EXPECT_EQ(read("in.obj"), kObj);
}

TEST_F(ConvertModel, CompanionFilesAreCheckedInWriteOrder) {
    write("in.obj", kObj);
    write("o/c.obj", "keep obj");
    write("o/c.mtl", "keep mtl");
    write("o/g.bin", "keep bin");
    auto error = [&](const std::string& output, bool overwrite = false) {
        return twk::cli::convertModel(at("in.obj"), at(output), overwrite, 300).error;
    };
    EXPECT_EQ(error("o/c.obj"), "output exists (use overwrite): " + at("o/c.obj"));
    // With the .obj gone, the .mtl beside it is the one obstacle left, so the next message has to
    // name that file.
    fs::remove(d / "o/c.obj");
    EXPECT_EQ(error("o/c.obj"), "output exists (use overwrite): " + at("o/c.mtl"));
    // The .mtl stopped the conversion before the .obj was created: both names are checked before
    // either is written.
    EXPECT_FALSE(fs::exists(d / "o/c.obj"));
    // An upper-case extension still selects the OBJ format and leads to the same c.mtl.
    EXPECT_EQ(error("o/c.OBJ"), "output exists (use overwrite): " + at("o/c.mtl"));
    EXPECT_EQ(error("o/g.gltf"), "output exists (use overwrite): " + at("o/g.bin"));
    // A .glb carries its buffer inside, so the existing g.bin is not in its way.
    EXPECT_EQ(error("o/g.glb"), "");
    EXPECT_EQ(read("o/c.mtl"), "keep mtl");
    EXPECT_EQ(read("o/g.bin"), "keep bin");
    // An input's own buffer is never written over, not even with overwrite.
    write("a.gltf", R"({"asset":{"version":"2.0"},"buffers":[{"uri":"data:,x"},{"uri":"o\\g.bin"}]})");
    // Decoded from JSON, the second uri is o\g.bin, and it has to match o/g.bin, the companion
    // that o/g.gltf would write. The first buffer is a data URI and names no file, so the check
    // must look past it.
    EXPECT_EQ(twk::cli::convertModel(at("a.gltf"), at("o/g.gltf"), true, 300).error,
              "input and output are the same file");
    EXPECT_EQ(read("o/g.bin"), "keep bin");
}

TEST_F(ConvertModel, RoutesAreNamedAlsoOnFailure) {
    // These three settings steer the search away from a Blender installed on the machine, so the
    // test fails to find one everywhere.
    twk::test::ScopedEnv noBlender("TWK_BLENDER", nullptr);
    twk::test::ScopedEnv path("PATH", "/nonexistent");
    twk::test::ScopedEnv home("HOME", d.c_str());
    // A vertex without a face: the file passes the early checks and fails once it has been read,
    // by which time the route is known.
    write("v.obj", "v 0 0 0\n");
    // This text is no FBX model and need not be, because the missing Blender is reported first.
    write("a.fbx", "fbx");
    write("in.obj", kObj);

    twk::cli::ConvertResult native = twk::cli::convertModel(at("v.obj"), at("v.glb"), false, 300);
    EXPECT_EQ(native.route, "native");
    EXPECT_EQ(native.error, "no geometry in " + at("v.obj"));
    EXPECT_FALSE(fs::exists(d / "v.glb"));

    // One pair needs Blender for its input, the other for its output; either end is enough to
    // choose that route.
    for (const auto& [input, output] : {std::pair{"a.fbx", "y.glb"}, std::pair{"in.obj", "z.blend"}}) {
        const twk::cli::ConvertResult blender = twk::cli::convertModel(at(input), at(output), false, 300);
        EXPECT_FALSE(blender.ok);
        EXPECT_EQ(blender.route, "blender");
        EXPECT_EQ(blender.error, "Blender not found (install it or set TWK_BLENDER); it is needed for .fbx and .blend");
    }
}

TEST_F(ConvertModel, MeshesWithAndWithoutNormalsOrUvsReadBackTheSame) {
    // The fixture's first node has neither NORMAL nor TEXCOORD_0, its second has both.
    const std::string fixture = std::string(TWK_SOURCE_DIR) + "/tests/data/cli/mixed.gltf";
    const twk::cli::ConvertResult result = twk::cli::convertModel(fixture, at("m.obj"), false, 300);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.output, at("m.obj"));
    std::vector<twk::Mesh> source, back;
    twk::GltfReport report;
    std::string error;
    ASSERT_TRUE(twk::readGltf(fixture, source, report, error)) << error;
    ASSERT_TRUE(twk::readObj(at("m.obj"), back, error, 100)) << error;
    ASSERT_EQ(back.size(), source.size());
    ASSERT_EQ(source.size(), 2u);
    // Guards the fixture: if its first node gained normals or uvs, the case without them would no
    // longer be covered.
    EXPECT_TRUE(source[0].normals.empty() && source[0].uvs.empty());
    // The reader gives every face corner a vertex of its own (with the face normal and uv
    // (0, 0) where the file has none), so the two are compared corner by corner.
    for (std::size_t m = 0; m < source.size(); ++m) {
        ASSERT_EQ(back[m].indices.size(), source[m].indices.size()) << m;
        for (std::size_t c = 0; c < source[m].indices.size(); ++c) {
            const std::uint32_t s = source[m].indices[c], b = back[m].indices[c];
            // The comparison is exact, so the OBJ text must hold enough digits to give back the
            // same float.
            EXPECT_EQ(back[m].positions[b].x, source[m].positions[s].x) << m << " " << c;
            EXPECT_EQ(back[m].positions[b].y, source[m].positions[s].y) << m << " " << c;
            EXPECT_EQ(back[m].positions[b].z, source[m].positions[s].z) << m << " " << c;
            // Where the source has no normals, those read back were made up by the reader and have
            // nothing to be compared with.
            if (!source[m].normals.empty()) {
                EXPECT_EQ(back[m].normals[b].x, source[m].normals[s].x) << m << " " << c;
                EXPECT_EQ(back[m].normals[b].y, source[m].normals[s].y) << m << " " << c;
                EXPECT_EQ(back[m].normals[b].z, source[m].normals[s].z) << m << " " << c;
            }
            if (!source[m].uvs.empty()) {
                EXPECT_EQ(back[m].uvs[b].u, source[m].uvs[s].u) << m << " " << c;
                // glTF counts v from the top of the image and OBJ from the bottom, so a flip made
                // in writing has to be undone in reading for this to hold.
                EXPECT_EQ(back[m].uvs[b].v, source[m].uvs[s].v) << m << " " << c;
            }
        }
    }
}

TEST_F(ConvertModel, NonFinitePositionsAreRefusedBeforeWriting) {
    // 1e39 is above the largest float, about 3.4e38, so that x coordinate becomes infinity when
    // stored as one.
    write("inf.obj", "v 0 0 0\nv 1e39 0 0\nv 0 1 0\ng wall\nf 1 2 3\n");
    // The last name ends in .obj but differs from the input's, so neither the "output exists" nor
    // the same-file check answers in place of the one tested.
    for (const char* output : {"inf.glb", "inf.gltf", "inf.obj2.obj"}) {
        const twk::cli::ConvertResult result = twk::cli::convertModel(at("inf.obj"), at(output), false, 300);
        EXPECT_FALSE(result.ok) << output;
        EXPECT_EQ(result.error, "non-finite vertex position in mesh 'wall'");
        EXPECT_EQ(result.route, "native");
        EXPECT_FALSE(fs::exists(d / output));
    }
}

} // namespace

namespace {

// Two conversions of different inputs onto one output without overwrite, started together:
// one writes its files whole, the other fails with "output exists" and replaces nothing.
TEST_F(ConvertModel, TwoConversionsOntoOneOutputNeverMix) {
    write("one.obj", kObj);
    write("two.obj", "v 0 0 0\nv 2 0 0\nv 0 2 0\nv 2 2 0\ng b\nf 1 2 3\nf 2 4 3\n");
    // Timing differs from run to run, so the race is repeated; a new output name per round keeps
    // an earlier result from deciding it.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const std::string out = at("r" + std::to_string(round) + ".obj");
        twk::cli::ConvertResult results[2];
        std::atomic<int> ready{0};
        auto run = [&](int who) {
            // Both threads announce themselves and spin until the count is 2, so the conversions
            // start nearly together. Without this, the first could be done before the second
            // begins.
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            // The threads write to separate slots, which are read after both joins, so no lock is
            // needed.
            results[who] = twk::cli::convertModel(at(who == 0 ? "one.obj" : "two.obj"), out, false, 300, nullptr);
        };
        std::thread a(run, 0), b(run, 1);
        a.join();
        b.join();
        ASSERT_NE(results[0].ok, results[1].ok) << results[0].error << " / " << results[1].error;
        const int winner = results[0].ok ? 0 : 1;
        // rfind with position 0 can match at the very start or not at all, which makes this a
        // prefix test; the path that follows is left open.
        EXPECT_EQ(results[1 - winner].error.rfind("output exists (use overwrite): ", 0), 0u)
            << results[1 - winner].error;
        std::vector<twk::Mesh> meshes;
        std::string error;
        ASSERT_TRUE(twk::readObj(out, meshes, error, 100)) << error;
        ASSERT_EQ(meshes.size(), 1u);
        // The mesh name shows whose content is in the file: it must belong to the conversion that
        // reported success.
        EXPECT_EQ(meshes[0].name, winner == 0 ? "a" : "b");
    }
}

} // namespace
