/*
 * Runs the .fbx export end to end against a shell script that stands in for Blender. Environment
 * variables choose the script, how it behaves and where it records its arguments and input; each
 * test then compares those records with the export's result and with what is left on disk. The
 * cases cover a good run, a failing or empty one, a cancel in the middle of writing, and a machine
 * with no Blender. Since the environment belongs to the whole process, these tests cannot share a
 * process with others running in parallel.
 */
#include "export/EngineExport.h"

#include "core/Fnv1a.h"
#include "core/ToolDiscovery.h"
#include "tests/export/ExportTestSupport.h"
#include "tests/export/TestSupport.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Built from the source folder given at compile time, so the tests do not depend on the directory
// they start in.
const std::string kFakeBlender = std::string(TWK_SOURCE_DIR) + "/tests/fakes/blender.sh";

using twk::test::lines;

// The fake Blender in a mode, with TMPDIR pointing into the scratch folder and
// its records kept there.
struct FakeBlenderRun {
    // Member order matters: the initialisers below build their paths from scratch, so it has to be
    // constructed first. It is also destroyed last, after the variables that point into it.
    twk::test::ScratchDir scratch;
    fs::path tmp = scratch / "tmp";
    twk::test::ScopedEnv blender{"TWK_BLENDER", kFakeBlender};
    // The comma expression creates the folder first and then yields its path, so TMPDIR names an
    // existing folder from the moment it is set.
    twk::test::ScopedEnv tmpdir{"TMPDIR", (fs::create_directories(scratch / "tmp"), tmp.string())};
    twk::test::ScopedEnv argvLog{"TWK_FAKE_BLENDER_LOG", (scratch / "argv.log").string()};
    twk::test::ScopedEnv found{"TWK_FAKE_BLENDER_FOUND", (scratch / "found.log").string()};
    twk::test::ScopedEnv mode;
    explicit FakeBlenderRun(const char* m) : mode("TWK_FAKE_BLENDER_MODE", m) {}

    // The arguments the fake got after "--".
    std::vector<std::string> scriptArgs() const {
        std::vector<std::string> all = lines(twk::test::readFile(scratch / "argv.log"));
        std::vector<std::string> after;
        bool seen = false;
        for (const std::string& a : all) {
            // Tested before the marker check below, so the "--" itself is left out of the result.
            if (seen) after.push_back(a);
            if (a == "--") seen = true;
        }
        return after;
    }
    // The input's first four bytes and the octal mode of its folder, as the fake found them.
    std::vector<std::string> inputInfo() const {
        const std::vector<std::string> found = lines(twk::test::readFile(scratch / "found.log"));
        // Uses at(), so a record that is missing or too short throws instead of reading past the
        // end.
        return {found.at(0), found.at(2)};
    }
    bool tmpIsEmpty() const { return fs::is_empty(tmp); }
};

twk::ExportRequest unityRequest(const fs::path& dir) {
    twk::ExportRequest r;
    r.engine = "unity"; // fbx is unity's default format
    r.outputDir = dir;
    r.name = "barn";
    r.device = twk::ComputeMode::Cpu;
    return r;
}

TEST(FbxExport, SceneGoesThroughAPrivateTemporaryGlb) {
    FakeBlenderRun fake("write");
    const fs::path dir = fake.scratch / "u";
    const twk::ExportResult result = twk::exportForEngine(twk::test::presetAsset("garage"), unityRequest(dir));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.format, "fbx");
    EXPECT_EQ(result.files, std::vector<fs::path>{dir / "barn.fbx"});
    ASSERT_EQ(result.issues.size(), 1u);
    EXPECT_EQ(result.issues[0].severity, 0);
    EXPECT_EQ(result.issues[0].text, "216 triangles, 14 nodes, 7 materials");

    const std::vector<std::string> args = fake.scriptArgs();
    // Four flags with their values: args[1] and args[3] are paths and are checked separately
    // below.
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(args[0], "--in");
    EXPECT_EQ(args[2], "--out");
    EXPECT_EQ((std::vector<std::string>(args.begin() + 4, args.end())),
              (std::vector<std::string>{"--embed-textures", "0", "--engine", "unity"}));
    const fs::path glb = args[1];
    // The name joins a hash of the output folder to the asset name, so exports of the same asset
    // to two folders get different temporary names.
    const std::string stem = "twk_fbx_" + std::to_string(twk::fnv1a64(dir.string())) + "barn";
    EXPECT_EQ(glb.filename().string(), stem + ".glb");
    // Blender writes beside its input, and the file is put in place with the export's others.
    EXPECT_EQ(fs::path(args[3]), glb.parent_path() / (stem + ".fbx"));
    EXPECT_EQ(twk::test::readFile(dir / "barn.fbx"), "fake");
    // The input lies exactly one folder below TMPDIR, and that folder, which only its owner may
    // enter (mode 700), has to disappear along with the file.
    EXPECT_EQ(glb.parent_path().parent_path(), fake.tmp);
    EXPECT_NE(glb.parent_path(), fake.tmp);
    EXPECT_EQ(fake.inputInfo(), (std::vector<std::string>{"glTF", "700"}));
    EXPECT_FALSE(fs::exists(glb));
    EXPECT_FALSE(fs::exists(glb.parent_path()));
    EXPECT_TRUE(fake.tmpIsEmpty());

    // Textures are asked to be embedded; unreal passes its own id.
    twk::ExportRequest textured = unityRequest(fake.scratch / "u2");
    textured.textures = true;
    textured.textureResolution = 16;
    textured.engine = "unreal";
    ASSERT_TRUE(twk::exportForEngine(twk::test::presetAsset("garage"), textured).ok);
    const std::vector<std::string> args2 = fake.scriptArgs();
    // scriptArgs() collects everything after the first "--", so getting 8 again shows that the log
    // holds this second run alone.
    ASSERT_EQ(args2.size(), 8u);
    EXPECT_EQ(args2[5], "1");
    EXPECT_EQ(args2[7], "unreal");
    EXPECT_TRUE(fake.tmpIsEmpty());
}

TEST(FbxExport, FailuresOfBlender) {
    {
        // Each block has its own scope, so one fake's variables and scratch folder are gone before
        // the next fake sets up its own.
        FakeBlenderRun fake("exit3");
        const twk::ExportResult result =
            twk::exportForEngine(twk::test::presetAsset("garage"), unityRequest(fake.scratch / "u"));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, "process exited with code 3");
        EXPECT_EQ(result.format, "fbx");
        // A failed process reports no files, unlike the empty output below, which is still listed.
        EXPECT_TRUE(result.files.empty());
        EXPECT_EQ(fake.inputInfo().front(), "glTF"); // the input was there while Blender ran ...
        EXPECT_TRUE(fake.tmpIsEmpty());              // ... and is gone now
    }
    {
        FakeBlenderRun fake("empty");
        const fs::path dir = fake.scratch / "u3";
        const twk::ExportResult result = twk::exportForEngine(twk::test::presetAsset("garage"), unityRequest(dir));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, "exported file failed validation");
        EXPECT_EQ(result.files, std::vector<fs::path>{dir / "barn.fbx"});
        // The entry at index 0 is left unchecked; the validation error comes after it.
        ASSERT_EQ(result.issues.size(), 2u);
        EXPECT_EQ(result.issues[1].severity, 2);
        EXPECT_EQ(result.issues[1].text, "output file missing or empty: " + (dir / "barn.fbx").string());
        EXPECT_TRUE(fake.tmpIsEmpty());
    }
    {
        // A temporary folder that cannot be made ends the export before Blender runs.
        FakeBlenderRun fake("write");
        // Replaces the TMPDIR set by the fake. Declared after it, this one is undone first.
        twk::test::ScopedEnv missing("TMPDIR", (fake.scratch / "no" / "such").string());
        const twk::ExportResult result =
            twk::exportForEngine(twk::test::presetAsset("garage"), unityRequest(fake.scratch / "u4"));
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.error.empty());
        // The fake logs its arguments when it runs, so a missing log proves it was never started.
        EXPECT_FALSE(fs::exists(fake.scratch / "argv.log"));
    }
}

TEST(FbxExport, ABlenderStoppedWhileItWritesLeavesTheOldFileAndNothingPartWritten) {
    FakeBlenderRun fake("hang");
    const fs::path dir = fake.scratch / "u";
    const fs::path pids = fake.scratch / "pids";
    twk::test::ScopedEnv pidsFile("TWK_FAKE_BLENDER_PIDS", pids.string());
    fs::create_directories(dir);
    twk::test::writeFile(dir / "barn.fbx", "old");
    std::atomic<bool> cancel{false};
    twk::ExportRequest request = unityRequest(dir);
    request.overwrite = true;
    // The request holds only a pointer, so the flag must outlive the export call.
    request.cancel = &cancel;
    // The export blocks this thread, so the cancel has to come from a second one that is started
    // beforehand.
    std::thread stopper([&] {
        // Blender has begun its file once it has written its pids (the part comes first).
        twk::test::waitUntil([&] { return fs::exists(pids) && fs::file_size(pids) > 0; });
        cancel = true;
    });
    const twk::ExportResult result = twk::exportForEngine(twk::test::presetAsset("garage"), request);
    // Joined before any check. A fatal assertion returns from the test, and destroying a thread
    // that is still joinable would end the whole process.
    stopper.join();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "cancelled");
    EXPECT_EQ(twk::test::readFile(dir / "barn.fbx"), "old");
    // Compares the full folder listing, so a leftover partial file under any name would fail the
    // test.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir), fs::directory_iterator()),
              std::vector<fs::path>{dir / "barn.fbx"});
    EXPECT_TRUE(fake.tmpIsEmpty());
}

TEST(FbxExport, NoBlenderOnTheMachine) {
    twk::test::ScopedEnv blender("TWK_BLENDER", nullptr);
    const twk::test::ScratchDir scratch;
    // PATH and HOME both point at an empty folder, so neither can lead to a Blender.
    twk::test::ScopedEnv path("PATH", scratch.str());
    twk::test::ScopedEnv home("HOME", scratch.str());
    // A Blender can still turn up in spite of the emptied variables; the error below could then
    // not occur, so the test is skipped.
    if (!twk::findBlender().empty()) GTEST_SKIP() << "a Blender is installed: " << twk::findBlender();
    const twk::ExportResult result =
        twk::exportForEngine(twk::test::presetAsset("modern-barn"), unityRequest(scratch / "nb"));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.format, "fbx");
    EXPECT_EQ(result.error, "Blender not found (install it or set TWK_BLENDER); it is needed for .fbx and .blend");
    EXPECT_TRUE(result.files.empty());
}

} // namespace
