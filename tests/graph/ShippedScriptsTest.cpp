/*
 * Runs the Python helper scripts that go with the program and checks what comes out. They are
 * compared with the source tree, run as a graph node, and started as plain worker processes. The
 * results are read back as meshes, as an OBJ file, or as the call log of a stub bpy module. Tests
 * that start Python do so inside a WorkerScratch, which gives them their own APPDATA and TMPDIR.
 * For that reason no earlier approval of a script counts there.
 */
#include "core/Json.h"
#include "core/ToolDiscovery.h"
#include "core/WorkerProcess.h"
#include "graph/ScriptTrust.h"
#include "io/ObjReader.h"
#include "tests/graph/WorkerTestSupport.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using twk::test::lines;
using twk::test::NodeRun;
using twk::test::readFile;
using twk::test::ScopedEnv;
using twk::test::WorkerScratch;
using twk::test::writeFile;

// Relative to the python folder, so the same names can be joined to the source tree and to the
// folder found at run time.
const char* const kShipped[] = {"twk_sdk.py", "builtin/twk_blender_job.py", "generators/fence.py"};

TEST(ShippedScripts, LieInTheSourceTreeAndBesideTheBuild) {
    const std::string found = twk::findBundledScriptsDir();
    ASSERT_FALSE(found.empty()) << "the build copies python/ beside the programs";
    for (const char* f : kShipped) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(fs::is_regular_file(fs::path(TWK_SOURCE_DIR) / "python" / f));
        // Whole contents are compared, so a copy left stale after an edit of the source fails
        // here.
        EXPECT_EQ(readFile(fs::path(found) / f), readFile(fs::path(TWK_SOURCE_DIR) / "python" / f));
    }
}

TEST(ShippedScripts, FenceNeedsApprovalThenRunsWithTheCatalogueDefaults) {
    WorkerScratch w;
    ScopedEnv python("TWK_PYTHON", TWK_PYTHON3);
    NodeRun n("proc.python");
    // The test sets no input, so this is the path the node starts with by itself.
    const std::string fence = n.ctx.inputText("script");
    EXPECT_EQ(fence, twk::findBundledScriptsDir() + "/generators/fence.py");
    // The generator lies outside builtin and the scratch APPDATA holds no trust list yet, so the
    // node must refuse it.
    EXPECT_FALSE(n.run());
    EXPECT_EQ(n.ctx.error, "UNTRUSTED: " + fence);

    std::string error;
    ASSERT_TRUE(twk::trustScript(fence, error)) << error;
    ASSERT_TRUE(n.run()) << n.ctx.error;
    EXPECT_EQ(n.meshes().size(), 9u); // 7 posts and 2 rails
    for (const twk::Mesh& m : n.meshes()) {
        EXPECT_EQ(m.material, "wood");
        // 36 indices are 12 triangles, two for each of a box's six faces.
        EXPECT_EQ(m.indices.size(), 36u);
    }
    // TMPDIR points into the scratch folder, so an empty listing shows that the run cleared up
    // after itself.
    EXPECT_TRUE(w.tmpEntries().empty());
}

TEST(ShippedScripts, FenceRunsOnItsOwnAndRefusesBadParameters) {
    WorkerScratch w;
    const fs::path folder = fs::path(TWK_SOURCE_DIR) / "python" / "generators";
    twk::WorkerRequest q;
    q.exe = TWK_PYTHON3;
    q.cwd = folder.string();
    // The script runs without the node here, so the test itself has to say where twk_sdk.py lies.
    q.env = {{"TWK_SDK", (fs::path(TWK_SOURCE_DIR) / "python").string()}};
    q.timeoutMs = static_cast<std::int32_t>(twk::test::hangCeiling().count());
    const std::string out = (w / "fence.obj").string();
    // -B keeps Python from writing __pycache__ folders into the source tree, which is the working
    // folder here.
    q.args = {"-B",      "fence.py",   "--out",   out,         "--param", "a=0.000000",
              "--param", "b=0.000000", "--param", "length=12", "--param", "posts=7"};
    const twk::WorkerResult r = twk::runWorkerProcess(q);
    ASSERT_TRUE(r.ok) << r.error << "\n" << r.output;
    EXPECT_EQ(r.result, out);
    std::vector<twk::Mesh> meshes;
    std::string error;
    ASSERT_TRUE(twk::readObj(out, meshes, error, 4000000)) << error;
    EXPECT_EQ(meshes.size(), 9u);
    // The start values lie far outside the fence, so the first vertex replaces them.
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f;
    for (const twk::Mesh& m : meshes)
        for (const twk::Vec3& p : m.positions) {
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
        }
    // The 0.12 beyond the 12 is half a post at either end.
    EXPECT_NEAR(maxX - minX, 12.12f, 1e-4f); // 12 m between the outer posts' centres
    EXPECT_EQ(minY, 0.0f);

    // Python's float() accepts "nan", so the second case needs a check of the value and not just
    // of the syntax.
    for (const char* bad : {"posts=many", "length=nan"}) {
        SCOPED_TRACE(bad);
        q.args = {"-B", "fence.py", "--out", (w / "bad.obj").string(), "--param", bad};
        const twk::WorkerResult b = twk::runWorkerProcess(q);
        EXPECT_FALSE(b.ok);
        // The part before '=' is what the message must contain: "posts" for "posts=many".
        EXPECT_NE(b.error.find(std::string(bad).substr(0, std::string(bad).find('='))), std::string::npos) << b.error;
        EXPECT_FALSE(fs::exists(w / "bad.obj"));
    }
}

// The job script under the stub bpy module, which records every operator call.
TEST(ShippedScripts, BlenderJobImportsSavesAndExports) {
    WorkerScratch w;
    const std::string script = std::string(TWK_SOURCE_DIR) + "/python/builtin/twk_blender_job.py";
    writeFile(w / "in.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    // The log is removed first, so calls() sees the operators of the latest run alone. Removing a
    // log that isn't there yet is no error.
    auto run = [&](std::vector<std::string> jobArgs) {
        fs::remove(w / "bpy.log");
        twk::WorkerRequest q;
        q.exe = TWK_PYTHON3;
        q.args = {"-B", script, "--"};
        q.args.insert(q.args.end(), jobArgs.begin(), jobArgs.end());
        // PYTHONPATH lets "import bpy" find the stub, so plain Python can run the job without
        // Blender.
        q.env = {{"PYTHONPATH", std::string(TWK_TEST_DATA_DIR) + "/stub_bpy"},
                 {"TWK_STUB_BPY_LOG", (w / "bpy.log").string()}};
        q.timeoutMs = static_cast<std::int32_t>(twk::test::hangCeiling().count());
        return twk::runWorkerProcess(q);
    };
    // Each log line is one JSON value, kept in the order of the calls.
    auto calls = [&] {
        std::vector<twk::JsonValue> out;
        for (const std::string& line : lines(readFile(w / "bpy.log"))) {
            twk::JsonValue v;
            std::string error;
            EXPECT_TRUE(twk::parseJson(line, v, error)) << error;
            out.push_back(v);
        }
        return out;
    };
    const std::string in = (w / "in.obj").string(), blend = (w / "x.blend").string(), glb = (w / "x.glb").string();

    twk::WorkerResult r = run({"--in", in, "--blend", blend, "--glb", glb});
    ASSERT_TRUE(r.ok) << r.error << "\n" << r.output;
    // With both outputs asked for, the reported result is the .blend path.
    EXPECT_EQ(r.result, blend);
    std::vector<twk::JsonValue> c = calls();
    ASSERT_EQ(c.size(), 4u);
    // The reset has to come first: in Blender it replaces the open scene and would throw away an
    // import made before it.
    EXPECT_EQ(c[0].getString("op"), "wm.read_factory_settings");
    EXPECT_EQ(c[1].getString("op"), "wm.obj_import");
    EXPECT_EQ(c[1].find("args")->getString("filepath"), in);
    EXPECT_EQ(c[2].getString("op"), "wm.save_as_mainfile");
    EXPECT_EQ(c[2].find("args")->getString("filepath"), blend);
    EXPECT_EQ(c[3].getString("op"), "export_scene.gltf");
    EXPECT_EQ(c[3].find("args")->getString("filepath"), glb);
    EXPECT_EQ(c[3].find("args")->getString("export_format"), "GLB");

    r = run({"--in", in, "--blend", blend});
    ASSERT_TRUE(r.ok) << r.error;
    // Without --glb the export is left out and the other three calls remain.
    EXPECT_EQ(calls().size(), 3u);

    const struct {
        std::vector<std::string> args;
        const char* error;
    } failures[] = {
        {{"--blend", blend}, "--in is required"},
        {{"--in", (w / "none.obj").string(), "--blend", blend}, "input not found: "},
        {{"--in", in, "--blend", blend, "--what", "x"}, "unknown option '--what'"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.error);
        r = run(f.args);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.exitCode, 1);
        // rfind with position 0 tests for a prefix, as "input not found: " is followed by more
        // text.
        EXPECT_EQ(r.error.rfind(f.error, 0), 0u) << r.error;
    }
}

} // namespace
