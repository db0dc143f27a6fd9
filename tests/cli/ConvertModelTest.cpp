#include "cli/ConvertCommand.h"

#include "platform/TempDir.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

const char* const kObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\ng a\nf 1 2 3\n";

struct ConvertModel : ::testing::Test {
    twk::platform::TempDir dir{"twk_convert_"};
    fs::path d = dir.path();

    std::string at(const std::string& name) const { return (d / name).string(); }
    void write(const std::string& name, const std::string& text) { twk::test::writeFile(d / name, text); }
    std::string read(const std::string& name) const { return twk::test::readFile(d / name); }
};

TEST_F(ConvertModel, RefusesInTheOrderOfItsChecks) {
    write("in.obj", kObj);
    write("b.glb", "old");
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
    for (const Case& c : cases) {
        const twk::cli::ConvertResult result = twk::cli::convertModel(c.input, c.output, c.overwrite, 300);
        EXPECT_FALSE(result.ok) << c.output;
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.route, "") << c.error;
    }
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
    fs::remove(d / "o/c.obj");
    EXPECT_EQ(error("o/c.obj"), "output exists (use overwrite): " + at("o/c.mtl"));
    EXPECT_FALSE(fs::exists(d / "o/c.obj"));
    EXPECT_EQ(error("o/c.OBJ"), "output exists (use overwrite): " + at("o/c.mtl"));
    EXPECT_EQ(error("o/g.gltf"), "output exists (use overwrite): " + at("o/g.bin"));
    EXPECT_EQ(error("o/g.glb"), "");
    EXPECT_EQ(read("o/c.mtl"), "keep mtl");
    EXPECT_EQ(read("o/g.bin"), "keep bin");
    // An input's own buffer is never written over, not even with overwrite.
    write("a.gltf", R"({"asset":{"version":"2.0"},"buffers":[{"uri":"data:,x"},{"uri":"o\\g.bin"}]})");
    EXPECT_EQ(twk::cli::convertModel(at("a.gltf"), at("o/g.gltf"), true, 300).error,
              "input and output are the same file");
    EXPECT_EQ(read("o/g.bin"), "keep bin");
}

TEST_F(ConvertModel, RoutesAreNamedAlsoOnFailure) {
    twk::test::ScopedEnv noBlender("TWK_BLENDER", nullptr);
    twk::test::ScopedEnv path("PATH", "/nonexistent");
    twk::test::ScopedEnv home("HOME", d.c_str());
    write("v.obj", "v 0 0 0\n");
    write("a.fbx", "fbx");
    write("in.obj", kObj);

    twk::cli::ConvertResult native = twk::cli::convertModel(at("v.obj"), at("v.glb"), false, 300);
    EXPECT_EQ(native.route, "native");
    EXPECT_EQ(native.error, "no geometry in " + at("v.obj"));
    EXPECT_FALSE(fs::exists(d / "v.glb"));

    for (const auto& [input, output] : {std::pair{"a.fbx", "y.glb"}, std::pair{"in.obj", "z.blend"}}) {
        const twk::cli::ConvertResult blender = twk::cli::convertModel(at(input), at(output), false, 300);
        EXPECT_FALSE(blender.ok);
        EXPECT_EQ(blender.route, "blender");
        EXPECT_EQ(blender.error, "Blender not found (install it or set TWK_BLENDER); it is needed for .fbx and .blend");
    }
}

} // namespace
