/*
 * Checks model conversion through Blender from two sides: the C++ code that launches it and the
 * Python script it runs. The launching tests point TWK_BLENDER at a shell script whose mode picks
 * the outcome, then compare the returned result with the records that script leaves in a scratch
 * folder. The script tests run the conversion script under plain Python with a stub bpy module,
 * which logs each operation as a line of JSON. Settings travel through environment variables and
 * one test changes the current folder, so these tests share process-wide state and must not run
 * side by side in one process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "core/Json.h"
#include "core/ToolDiscovery.h"
#include "io/BlenderConvert.h"
#include "tests/support/Files.h"
#include "tests/support/Processes.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Wait.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using twk::BlenderConvertResult;
using twk::test::lines;
using twk::test::processGone;
using twk::test::readFile;
using twk::test::ScopedEnv;
using twk::test::ScratchDir;
using twk::test::writeFile;

const std::string kFakeBlender = std::string(TWK_SOURCE_DIR) + "/tests/fakes/blender.sh";
// The script tests run this source copy, while the launching tests expect the copy under
// findBundledScriptsDir(), so an edit here reaches those once the build has copied python/ again.
const std::string kScript = std::string(TWK_SOURCE_DIR) + "/python/builtin/twk_blender_convert.py";
const std::string kStubBpy = std::string(TWK_TEST_DATA_DIR) + "/stub_bpy";
// Compared as a whole string, so a change to the converter's wording has to be made here too.
const char* const kNotFound = "Blender not found (install it or set TWK_BLENDER); it is needed for .fbx and .blend";

// The fake Blender in a mode, keeping its records in the scratch folder.
struct FakeBlender {
    // Must stay the first member: members are initialised in declaration order, and log, found and
    // pids build their paths from it. It is also destroyed last.
    ScratchDir dir;
    ScopedEnv blender{"TWK_BLENDER", kFakeBlender.c_str()};
    // The path is a temporary that dies with this initialiser, so ScopedEnv has to use the pointer
    // within its constructor.
    ScopedEnv log{"TWK_FAKE_BLENDER_LOG", (dir / "argv.log").c_str()};
    ScopedEnv found{"TWK_FAKE_BLENDER_FOUND", (dir / "found.log").c_str()};
    ScopedEnv pids{"TWK_FAKE_BLENDER_PIDS", (dir / "pids.log").c_str()};
    // The environment belongs to the whole process, so two of these alive together would overwrite
    // each other's settings; the tests scope each one to a test, a block or a loop pass.
    ScopedEnv mode;
    explicit FakeBlender(const char* m) : mode("TWK_FAKE_BLENDER_MODE", m) {}
    std::vector<std::string> logLines() const { return lines(readFile(dir / "argv.log")); }
    // "parent-exists" or "parent-missing": whether the output's folder was there.
    std::string outputFolder() const { return lines(readFile(dir / "found.log")).at(3); }
};

// ---- The run ------------------------------------------------------------------

TEST(BlenderConvert, RunsBlenderWithTheFixedArgumentsAndTheBundledScript) {
    FakeBlender fake("write");
    // Not created here, yet the run is expected to succeed: refusing a missing input is the
    // script's job, tested further down.
    const fs::path input = fake.dir / "in.fbx";
    // Neither "out" nor "sub" exists yet, so the "parent-exists" check below shows that the
    // folders were made before Blender started.
    const fs::path output = fake.dir / "out" / "sub" / "x.glb";
    const BlenderConvertResult r =
        twk::convertWithBlender(input, output, 60, nullptr, {"--embed-textures", "1", "--engine", "unity"});
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.tool, "blender");
    EXPECT_TRUE(fs::is_regular_file(output));

    const std::string scripts = twk::findBundledScriptsDir();
    ASSERT_FALSE(scripts.empty()) << "the build copies python/ beside the programs";
    const std::string script = scripts + "/builtin/twk_blender_convert.py";
    EXPECT_TRUE(fs::is_regular_file(script));
    // Order matters. Blender handles its options from left to right, so the exit code for a
    // raising script must be set before --python runs it, and what follows "--" is left for the
    // script. Factory startup keeps the user's own settings out, and --disable-autoexec stops
    // scripts embedded in a .blend from running by themselves.
    const std::vector<std::string> expected = {"--background",
                                               "--factory-startup",
                                               "--disable-autoexec",
                                               "--python-exit-code",
                                               "3",
                                               "--python",
                                               script,
                                               "--",
                                               "--in",
                                               input.string(),
                                               "--out",
                                               output.string(),
                                               "--embed-textures",
                                               "1",
                                               "--engine",
                                               "unity"};
    EXPECT_EQ(fake.logLines(), expected);
    EXPECT_EQ(fake.outputFolder(), "parent-exists");
}

TEST(BlenderConvert, RequestClampsTheTimeOutAndPassesTheCancelFlag) {
    const std::atomic<bool> cancel{false};
    // Seconds are held to 5..3600 and then turned into milliseconds: 3 becomes 5000, 120 becomes
    // 120000 and 7200 becomes 3600000. The last row shows why the clamp must come before the
    // multiplication, as INT32_MAX * 1000 does not fit in 32 bits.
    const struct {
        std::int32_t seconds;
        std::int32_t ms;
    } cases[] = {{0, 5000},     {3, 5000},       {-7, 5000},      {5, 5000},
                 {120, 120000}, {3600, 3600000}, {7200, 3600000}, {INT32_MAX, 3600000}};
    for (const auto& c : cases) {
        const twk::WorkerRequest q =
            twk::detail::blenderConvertRequest("/b/blender", "/s/x.py", "in.blend", "out.glb", c.seconds, &cancel, {});
        EXPECT_EQ(q.timeoutMs, c.ms) << c.seconds;
        EXPECT_EQ(q.exe, "/b/blender");
        // The address is compared because the request must refer to the caller's own flag; a copy
        // would miss a cancel set during the run.
        EXPECT_EQ(q.cancel, &cancel);
        EXPECT_TRUE(q.cwd.empty());
        EXPECT_TRUE(q.env.empty());
        EXPECT_FALSE(q.onEvent);
        // Eight fixed arguments up to and including "--", then --in and --out with their values;
        // the list of extra arguments is empty here.
        EXPECT_EQ(q.args.size(), 12u);
    }
}

TEST(BlenderConvert, FailuresOfTheRun) {
    // In the last row the run itself ends without an error, so the failure has to come from
    // looking for the output afterwards.
    const struct {
        const char* mode;
        const char* message;
    } cases[] = {
        {"exit3", "process exited with code 3"},
        {"error", "boom"},
        {"nothing", "Blender finished but wrote no output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A new scratch folder for each pass, so no record or output from the previous mode can
        // influence this one.
        FakeBlender fake(c.mode);
        const BlenderConvertResult r =
            twk::convertWithBlender(fake.dir / "in.fbx", fake.dir / "o.glb", 30, nullptr, {});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.tool, "blender");
    }
}

// Both halves start with a file at the output path, so its mere existence cannot decide success:
// the same old file must lead to failure when untouched and to success when rewritten.
TEST(BlenderConvert, AnOldOutputDoesNotPassForANewOne) {
    {
        FakeBlender fake("nothing");
        writeFile(fake.dir / "y.glb", "old export");
        const BlenderConvertResult r =
            twk::convertWithBlender(fake.dir / "in.fbx", fake.dir / "y.glb", 30, nullptr, {});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "Blender finished but wrote no output");
        EXPECT_EQ(readFile(fake.dir / "y.glb"), "old export"); // nothing deleted
    }
    {
        FakeBlender fake("write"); // an output written over the old file counts
        writeFile(fake.dir / "y.glb", "old export");
        const BlenderConvertResult r =
            twk::convertWithBlender(fake.dir / "in.fbx", fake.dir / "y.glb", 30, nullptr, {});
        EXPECT_TRUE(r.ok) << r.message;
        EXPECT_NE(readFile(fake.dir / "y.glb"), "old export");
    }
}

TEST(BlenderConvert, SleepingBlenderTimesOutAndLeavesNoProcess) {
    FakeBlender fake("hang");
    const auto start = Clock::now();
    const BlenderConvertResult r = twk::convertWithBlender(fake.dir / "in.fbx", fake.dir / "o.glb", 1, nullptr, {});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "timed out");
    // The requested 1 s is raised to the 5 s minimum, so an earlier end would mean that the clamp
    // was not applied.
    EXPECT_GE(seconds, 5.0);
    EXPECT_LT(seconds, 60.0); // far below the fake's own 300 s: the time-out stopped it
    std::istringstream pids(readFile(fake.dir / "pids.log"));
    // Starting from 0 makes a missing or short record fail the assertions below before a
    // meaningless pid is looked up.
    pid_t blender = 0, child = 0;
    pids >> blender >> child;
    ASSERT_GT(blender, 0);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(processGone(blender));
    // Stopping just the launched process would leave its child running, so both are checked.
    EXPECT_TRUE(processGone(child));
}

TEST(BlenderConvert, CancelFlagStopsTheRun) {
    FakeBlender fake("hang");
    // Both flags are atomic because two threads use them. Setting ended releases the stopper if
    // the conversion returns before the fake has written its pids; otherwise join() would have to
    // sit out the wait.
    std::atomic<bool> cancel{false}, ended{false};
    std::thread stopper([&] {
        twk::test::waitUntil([&] { return ended || fs::exists(fake.dir / "pids.log"); }); // the fake has started
        cancel = true;
    });
    const auto start = Clock::now();
    const BlenderConvertResult r = twk::convertWithBlender(fake.dir / "in.fbx", fake.dir / "o.glb", 300, &cancel, {});
    ended = true;
    // The thread holds references to locals of this test, and destroying a std::thread that is
    // still joinable ends the program, so it is joined before the checks.
    stopper.join();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "cancelled");
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 60.0); // not the 300 s time-out
}

TEST(BlenderConvert, OutputWithoutAFolderPartIsWrittenInTheCurrentFolder) {
    FakeBlender fake("write");
    const fs::path before = fs::current_path();
    fs::current_path(fake.dir.path());
    // parent_path() of a bare file name is empty, so preparing the output folder has to cope with
    // an empty path.
    const BlenderConvertResult r = twk::convertWithBlender("in.fbx", "plain.glb", 30, nullptr, {});
    // Restored before the checks, so that later tests and the removal of the scratch folder do not
    // run from inside it.
    fs::current_path(before);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(fs::is_regular_file(fake.dir / "plain.glb"));
    EXPECT_EQ(fake.outputFolder(), "parent-exists"); // "." in the fake's eyes
}

// ---- Before the run -----------------------------------------------------------

TEST(BlenderConvert, BlenderOrScriptMissing) {
    ScratchDir dir;
    // Takes the tool and scripts folder directly, bypassing discovery. Both are empty here, so the
    // expected message also fixes the order: Blender is checked before the script.
    BlenderConvertResult r = twk::detail::convertWithBlenderUsing("", "", "in.fbx", dir / "o.glb", 30, nullptr, {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, kNotFound);
    EXPECT_EQ(r.tool, "blender");

    // A scripts folder without the conversion script, and none at all.
    writeFile(dir / "twk_sdk.py", "");
    fs::create_directory(dir / "builtin");
    for (const std::string& scripts : {dir.path().string(), std::string()}) {
        r = twk::detail::convertWithBlenderUsing(kFakeBlender, scripts, "in.fbx", dir / "o" / "o.glb", 30, nullptr, {});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "bundled Blender conversion script not found");
        EXPECT_EQ(r.tool, "blender");
        EXPECT_FALSE(fs::exists(dir / "o")); // nothing done before the checks pass
    }

    // Through the public entry, with nothing anywhere to find.
    ScopedEnv blender("TWK_BLENDER", nullptr);
    ScopedEnv path("PATH", "");
    ScopedEnv home("HOME", dir.path().c_str());
    // Clearing these variables may not hide an installed Blender, so the rest is skipped if one
    // still turns up; the checks above have already run by then.
    if (!twk::findBlender().empty()) GTEST_SKIP() << "a Blender is installed here: " << twk::findBlender();
    r = twk::convertWithBlender("in.fbx", dir / "o.glb", 30, nullptr, {});
    EXPECT_EQ(r.message, kNotFound);
    EXPECT_EQ(r.tool, "blender");
}

// ---- The script ---------------------------------------------------------------

struct ScriptRun {
    twk::WorkerResult run;
    std::vector<twk::JsonValue> calls; // the stub's bpy.ops calls in order
};

// Runs the script with plain Python and parses the stub's log into calls, one entry per line.
// Without Python it returns an empty result, so callers skip their test first.
ScriptRun runScript(const ScratchDir& dir, const std::vector<std::string>& scriptArgs) {
    ScriptRun out;
    const std::string python = twk::findPython();
    if (python.empty()) return out;
    twk::WorkerRequest q;
    q.exe = python;
    // Python hands everything after the script path to it in sys.argv, so the script meets the
    // same "--" separator as under Blender.
    q.args = {kScript, "--"};
    q.args.insert(q.args.end(), scriptArgs.begin(), scriptArgs.end());
    q.env = {
        {"PYTHONPATH", kStubBpy}, {"PYTHONDONTWRITEBYTECODE", "1"}, {"TWK_STUB_BPY_LOG", (dir / "bpy.log").string()}};
    // The count is used as milliseconds without conversion, so hangCeiling() must return a
    // duration in that unit.
    q.timeoutMs = static_cast<std::int32_t>(twk::test::hangCeiling().count());
    out.run = twk::runWorkerProcess(q);
    for (const std::string& line : lines(readFile(dir / "bpy.log"))) {
        twk::JsonValue call;
        std::string error;
        // A malformed line is reported but still appended below, so positions in calls keep
        // matching the lines of the log.
        EXPECT_TRUE(twk::parseJson(line, call, error)) << error;
        out.calls.push_back(call);
    }
    return out;
}

std::string op(const twk::JsonValue& call) { return call.getString("op"); }
// Returns a reference into call, so call must outlive it; the static empty value makes the result
// valid when "args" is absent.
const twk::JsonValue& args(const twk::JsonValue& call) {
    static const twk::JsonValue none;
    const twk::JsonValue* a = call.find("args");
    return a ? *a : none;
}

TEST(BlenderConvert, ScriptCompiles) {
    const std::string python = twk::findPython();
    if (python.empty()) GTEST_SKIP() << "no python3";
    ScratchDir dir;
    twk::WorkerRequest q;
    q.exe = python;
    // Finds syntax errors without importing bpy. Without doraise, py_compile prints the error and
    // returns normally, so the run would look successful; cfile keeps the compiled file out of the
    // source tree.
    q.args = {"-c", "import py_compile, sys; py_compile.compile(sys.argv[1], cfile=sys.argv[2], doraise=True)", kScript,
              (dir / "convert.pyc").string()};
    q.timeoutMs = static_cast<std::int32_t>(twk::test::hangCeiling().count());
    const twk::WorkerResult r = twk::runWorkerProcess(q);
    EXPECT_TRUE(r.ok) << r.error << "\n" << r.output;
}

TEST(BlenderConvert, ScriptImportsAndExportsByExtension) {
    if (twk::findPython().empty()) GTEST_SKIP() << "no python3";
    {
        ScratchDir dir;
        writeFile(dir / "in.fbx", "fbx");
        const std::string out = (dir / "out.glb").string();
        const ScriptRun s = runScript(dir, {"--in", (dir / "in.fbx").string(), "--out", out});
        ASSERT_TRUE(s.run.ok) << s.run.error << "\n" << s.run.output;
        EXPECT_EQ(s.run.result, out);
        // Importers add to the current scene, so it is emptied first: reset, import, export.
        ASSERT_EQ(s.calls.size(), 3u);
        EXPECT_EQ(op(s.calls[0]), "wm.read_factory_settings");
        EXPECT_TRUE(args(s.calls[0]).getBool("use_empty"));
        EXPECT_EQ(op(s.calls[1]), "import_scene.fbx");
        EXPECT_EQ(args(s.calls[1]).getString("filepath"), (dir / "in.fbx").string());
        EXPECT_EQ(op(s.calls[2]), "export_scene.gltf");
        EXPECT_EQ(args(s.calls[2]).getString("export_format"), "GLB");
        EXPECT_EQ(args(s.calls[2]).getString("filepath"), out);
    }
    {
        ScratchDir dir;
        writeFile(dir / "scene.blend", "blend");
        const ScriptRun s = runScript(dir, {"--in", (dir / "scene.blend").string(), "--out", (dir / "x.fbx").string(),
                                            "--embed-textures", "1", "--engine", "unreal"});
        ASSERT_TRUE(s.run.ok) << s.run.error << "\n" << s.run.output;
        // Opening a .blend replaces the whole scene, so no reset comes before it.
        ASSERT_EQ(s.calls.size(), 2u);
        EXPECT_EQ(op(s.calls[0]), "wm.open_mainfile");
        // Looked up with find() because getBool() could not tell an absent argument from an
        // explicit false, and the script must state its refusal to run embedded scripts.
        const twk::JsonValue* scripts = args(s.calls[0]).find("use_scripts");
        ASSERT_NE(scripts, nullptr);
        EXPECT_FALSE(scripts->boolean);
        EXPECT_EQ(scripts->kind, twk::JsonKind::Bool);
        // The fallback is true, so a missing load_ui fails the check.
        EXPECT_FALSE(args(s.calls[0]).getBool("load_ui", true));
        EXPECT_EQ(op(s.calls[1]), "export_scene.fbx");
        // Blender's FBX exporter embeds textures only when the path mode is COPY, so the two
        // settings must go together.
        EXPECT_EQ(args(s.calls[1]).getString("path_mode"), "COPY");
        EXPECT_TRUE(args(s.calls[1]).getBool("embed_textures"));
        EXPECT_EQ(args(s.calls[1]).getString("axis_up"), "Z");
    }
    {
        ScratchDir dir;
        // The upper-case extension checks that the importer is chosen without regard to case.
        writeFile(dir / "m.OBJ", "v 0 0 0");
        const ScriptRun s = runScript(dir, {"--in", (dir / "m.OBJ").string(), "--out", (dir / "m.gltf").string()});
        ASSERT_TRUE(s.run.ok) << s.run.error << "\n" << s.run.output;
        ASSERT_EQ(s.calls.size(), 3u);
        EXPECT_EQ(op(s.calls[1]), "wm.obj_import");
        EXPECT_EQ(args(s.calls[2]).getString("export_format"), "GLTF_SEPARATE");
    }
}

TEST(BlenderConvert, ScriptRefusesBadArguments) {
    if (twk::findPython().empty()) GTEST_SKIP() << "no python3";
    ScratchDir dir;
    writeFile(dir / "in.fbx", "fbx");
    const std::string in = (dir / "in.fbx").string();
    const std::string out = (dir / "o.glb").string();
    // Each row has one fault to report. a.3ds does not exist either, so its message shows that the
    // format is checked before the file is looked for. A null error marks the row whose message
    // contains the scratch path and is built in the loop.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--in", in}, "--out is required"},
        {{"--out", out}, "--in is required"},
        {{"--in", in, "--out"}, "missing value for --out"},
        {{"--in", in, "--out", out, "--scale", "2"}, "unknown option '--scale'"},
        {{"--in", in, "--out", out, "--engine", "cryengine"}, "unknown engine 'cryengine'"},
        {{"--in", in, "--out", out, "--embed-textures", "yes"}, "--embed-textures must be 1 or 0"},
        {{"--in", (dir / "a.3ds").string(), "--out", out}, "cannot read '3ds' files"},
        {{"--in", in, "--out", (dir / "o.usd").string()}, "cannot write 'usd' files"},
        {{"--in", (dir / "missing.fbx").string(), "--out", out}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const ScriptRun s = runScript(dir, c.args);
        EXPECT_FALSE(s.run.ok);
        // Python also exits with 1 on an uncaught exception, so it is the exact error text below
        // that shows a deliberate refusal.
        EXPECT_EQ(s.run.exitCode, 1);
        if (c.error) {
            EXPECT_EQ(s.run.error, c.error);
        } else {
            EXPECT_EQ(s.run.error, "input not found: " + (dir / "missing.fbx").string());
        }
        // Arguments must be refused before the first bpy operation, so a bad call neither changes
        // a scene nor leaves an output.
        EXPECT_TRUE(s.calls.empty());
        EXPECT_FALSE(fs::exists(out));
    }
}

} // namespace
