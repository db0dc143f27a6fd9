/*
 * Runs the proc.blender node against a shell script that stands in for Blender. FakeBlender points
 * the environment at the script and at record files in a scratch folder, so it must exist before
 * the node runs. A NodeRun or a whole graph then executes the node, and the test reads back the
 * recorded arguments, the output files, the error text and what is left in the temporary folder.
 * The record of arguments also shows whether the tool was launched at all, which separates a
 * refusal up front from a failure of the run.
 */
#include "core/Primitives.h"
#include "core/ToolDiscovery.h"
#include "graph/ProcessingNodes.h"
#include "graph/ProcessingNodesInternal.h"
#include "tests/graph/WorkerTestSupport.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using twk::graph::NodeStatus;
using twk::test::lines;
using twk::test::LogLines;
using twk::test::NodeRun;
using twk::test::readFile;
using twk::test::ScopedEnv;
using twk::test::WorkerScratch;
using twk::test::writeFile;

const std::string kFake = std::string(TWK_SOURCE_DIR) + "/tests/fakes/blender.sh";

// The fake Blender in a mode, with its argument and input records in the scratch folder,
// and an output folder F.
struct FakeBlender : WorkerScratch {
    // dir comes from the base class, which is constructed first, so these initialisers can build
    // paths from it.
    ScopedEnv blender{"TWK_BLENDER", kFake.c_str()};
    ScopedEnv argsEnv{"TWK_FAKE_BLENDER_LOG", (dir / "argv.txt").c_str()};
    ScopedEnv foundEnv{"TWK_FAKE_BLENDER_FOUND", (dir / "found.txt").c_str()};
    ScopedEnv mode;
    fs::path out = dir / "F";
    explicit FakeBlender(const char* m = "write") : mode("TWK_FAKE_BLENDER_MODE", m) {}

    std::vector<std::string> argv() const { return lines(readFile(dir / "argv.txt")); }
    // The number of "v " lines of the input and the octal mode of its folder.
    std::vector<std::string> seen() const {
        // The first line of the record is skipped. at() throws when the record is missing or
        // short, so a run that never got that far fails the test instead of comparing nothing.
        const std::vector<std::string> found = lines(readFile(dir / "found.txt"));
        return {found.at(1), found.at(2)};
    }
    // The script writes this file when it runs, so its absence means that no launch has happened
    // since this fake was made.
    bool started() const { return fs::exists(dir / "argv.txt"); }

    // Sets up a proc.blender node fed with one box, writing F/x.
    void prepare(NodeRun& n, bool glb = true) const {
        n.param("folder", 0, out.string()).param("name", 0, "x").param("glb", glb ? 1 : 0);
        n.geometry("geometry", {twk::makeBox({0, 0, 0}, {1, 1, 1})});
    }
};

TEST(BlenderNode, CubeBecomesABlendAndAGlbThroughTheJobScript) {
    FakeBlender fake;
    // Node ids count from 1 in list order: the cube is 1, the Blender node 2, and the connection
    // feeds output 0 of the one to input 0 of the other.
    twk::graph::Graph g = twk::test::makeGraph({"geo.cube", "proc.blender"}, {{1, 0, 2, 0}});
    twk::test::setParam(g, 2, "folder", 0, fake.out.string());
    twk::test::setParam(g, 2, "name", 0, "x");
    twk::test::setParam(g, 2, "glb", 1);
    const twk::graph::ExecResult r = twk::graph::executeGraph(g, {});
    ASSERT_TRUE(r.ok) << r.results.at(2).message;
    EXPECT_EQ(r.results.at(2).outputs.at("path").text, (fake.out / "x.blend").string());
    EXPECT_TRUE(fs::is_regular_file(fake.out / "x.blend"));
    EXPECT_TRUE(fs::is_regular_file(fake.out / "x.glb"));

    const std::vector<std::string> argv = fake.argv();
    // Stops the test here on a wrong count, because index 8 is read next.
    ASSERT_EQ(argv.size(), 13u);
    // The input file's name is not known beforehand, so it is taken from the arguments; its folder
    // and extension are checked separately below.
    const fs::path in = argv[8];
    const std::string scripts = twk::findBundledScriptsDir();
    EXPECT_EQ(argv,
              (std::vector<std::string>{"--background", "--factory-startup", "--python-exit-code", "3", "--python",
                                        scripts + "/builtin/twk_blender_job.py", "--", "--in", in.string(), "--blend",
                                        (fake.out / "x.blend").string(), "--glb", (fake.out / "x.glb").string()}));
    // The input lies in a folder of its own directly below the temporary folder, not loose in it.
    EXPECT_EQ(in.parent_path().parent_path(), fake.tmp);
    EXPECT_EQ(in.extension(), ".obj");
    // 24 vertices are four for each of the cube's six faces; mode 700 leaves the input folder to
    // its owner alone.
    EXPECT_EQ(fake.seen(), (std::vector<std::string>{"24", "700"}));
    EXPECT_TRUE(fake.tmpEntries().empty());
}

// Two arguments fewer than with a .glb: "--glb" and its path are left out, which makes 11 instead
// of 13.
TEST(BlenderNode, WithoutGlbTheCommandEndsAtTheBlend) {
    FakeBlender fake;
    NodeRun n("proc.blender");
    fake.prepare(n, false);
    ASSERT_TRUE(n.run()) << n.ctx.error;
    const std::vector<std::string> argv = fake.argv();
    ASSERT_EQ(argv.size(), 11u);
    EXPECT_EQ(argv[9], "--blend");
    EXPECT_EQ(argv[10], (fake.out / "x.blend").string());
    EXPECT_FALSE(fs::exists(fake.out / "x.glb"));
}

TEST(BlenderNode, ExistingOutputsBlockUnlessOverwrite) {
    {
        FakeBlender fake;
        writeFile(fake.out / "x.blend", "old");
        NodeRun n("proc.blender");
        fake.prepare(n);
        EXPECT_FALSE(n.run());
        EXPECT_EQ(n.ctx.error, "output exists (enable 'overwrite')");
        // The refusal must come before the launch, as a started tool could already have replaced
        // the file.
        EXPECT_FALSE(fake.started());
        n.param("overwrite", 1);
        ASSERT_TRUE(n.run()) << n.ctx.error;
        EXPECT_NE(readFile(fake.out / "x.blend"), "old");
    }
    {
        FakeBlender fake;
        writeFile(fake.out / "x.glb", "old");
        NodeRun n("proc.blender");
        fake.prepare(n, true);
        EXPECT_FALSE(n.run());
        EXPECT_EQ(n.ctx.error, "output exists (enable 'overwrite')");
        EXPECT_FALSE(fake.started());
        NodeRun off("proc.blender");
        fake.prepare(off, false); // a .glb counts only when one is asked for
        EXPECT_TRUE(off.run()) << off.ctx.error;
        EXPECT_EQ(readFile(fake.out / "x.glb"), "old");
    }
}

TEST(BlenderNode, NamesAndFoldersAreCheckedBeforeAnythingRuns) {
    FakeBlender fake;
    NodeRun n("proc.blender");
    fake.prepare(n);
    std::vector<std::string> names = twk::test::unplainNames();
    // 250 characters plus the 6 of ".blend" make 256, one more than the usual limit of 255 for a
    // file name.
    names.insert(names.end(), {"a/b", "a\\b", "c:d", "", std::string(250, 'x')}); // 250 + ".blend" is too long
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        n.param("name", 0, name);
        EXPECT_FALSE(n.run());
        EXPECT_EQ(n.ctx.error, "invalid name");
    }
    n.param("name", 0, "x");
    // An empty folder, an absolute path with ".." in the middle and a bare ".." are all refused,
    // even where the path would resolve to a usable folder.
    for (const std::string& folder : {std::string(), (fake.dir / "a/../b").string(), std::string("..")}) {
        SCOPED_TRACE(folder);
        n.param("folder", 0, folder);
        EXPECT_FALSE(n.run());
        EXPECT_EQ(n.ctx.error, "unsafe output folder");
    }
    NodeRun empty("proc.blender"); // an input that carries no mesh list
    EXPECT_FALSE(empty.run());
    EXPECT_EQ(empty.ctx.error, "input 'geometry' carries no geometry");
    // The same fake served every refusal above, so this one check covers them all.
    EXPECT_FALSE(fake.started());
    EXPECT_TRUE(fake.tmpEntries().empty());
}

TEST(BlenderNode, BlenderOrJobScriptMissing) {
    FakeBlender fake;
    NodeRun n("proc.blender");
    fake.prepare(n);
    // This entry point takes the Blender path and the scripts folder as arguments, so both can be
    // missing whatever the machine has installed.
    EXPECT_FALSE(twk::graph::detail::execBlenderTaskUsing(n.ctx, "", twk::findBundledScriptsDir()));
    EXPECT_EQ(n.ctx.error, "Blender not found (install it or set TWK_BLENDER)");
    // The folder looks like a scripts folder but lacks twk_blender_job.py, so finding twk_sdk.py
    // or builtin is not enough to pass.
    writeFile(fake / "python" / "twk_sdk.py", "");
    fs::create_directories(fake / "python" / "builtin");
    for (const std::string& scripts : {(fake / "python").string(), std::string()}) {
        EXPECT_FALSE(twk::graph::detail::execBlenderTaskUsing(n.ctx, kFake, scripts));
        EXPECT_EQ(n.ctx.error, "bundled Blender job script not found");
    }
    EXPECT_FALSE(fake.started());

    // Through the node, with nothing anywhere to find.
    ScopedEnv blender("TWK_BLENDER", nullptr);
    ScopedEnv path("PATH", "");
    ScopedEnv home("HOME", fake.dir.str().c_str());
    // Emptying PATH and moving HOME does not rule out a Blender found elsewhere on the machine,
    // and then the error could not appear.
    if (!twk::findBlender().empty()) GTEST_SKIP() << "a Blender is installed here: " << twk::findBlender();
    EXPECT_FALSE(n.run());
    EXPECT_EQ(n.ctx.error, "Blender not found (install it or set TWK_BLENDER)");
}

TEST(BlenderNode, FailuresOfTheRun) {
    const struct {
        const char* mode;
        const char* message;
    } cases[] = {
        {"exit3", "process exited with code 3"},
        {"nothing", "Blender finished but wrote no .blend"},
        {"error", "boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A new fake for each mode starts without records, so started() speaks for this run only.
        FakeBlender fake(c.mode);
        NodeRun n("proc.blender");
        fake.prepare(n);
        LogLines log;
        log.attach(n.options);
        EXPECT_FALSE(n.run());
        EXPECT_EQ(n.ctx.error, c.message);
        EXPECT_TRUE(fake.started());
        EXPECT_TRUE(fake.tmpEntries().empty());
        // An error that the script reports itself becomes the node's message and also shows up in
        // the log with a prefix.
        if (std::string(c.mode) == "error") {
            EXPECT_TRUE(log.has("blender error: boom"));
        }
    }
    // With overwrite on, a .blend from before does not pass for this run's.
    FakeBlender fake("nothing");
    // Checking only that the .blend exists after the run would accept this old file as a result.
    writeFile(fake.out / "x.blend", "from before");
    NodeRun n("proc.blender");
    fake.prepare(n);
    n.param("overwrite", 1);
    EXPECT_FALSE(n.run());
    EXPECT_EQ(n.ctx.error, "Blender finished but wrote no .blend");
    EXPECT_EQ(readFile(fake.out / "x.blend"), "from before");
}

TEST(BlenderNode, TimeOutAndCancelEndTheTool) {
    {
        FakeBlender fake("hang");
        NodeRun n("proc.blender");
        fake.prepare(n);
        n.param("timeout", 1); // raised to 5 s
        const auto start = Clock::now();
        EXPECT_FALSE(n.run());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_EQ(n.ctx.error, "timed out");
        // At least 5 s shows that the time-out of 1 was raised; taken as given, it would have
        // ended the run after about one second.
        EXPECT_GE(seconds, 5.0);
        EXPECT_LT(seconds, 60.0); // far below the fake's own 300 s: the time-out stopped it
        EXPECT_TRUE(fake.tmpEntries().empty());
    }
    {
        FakeBlender fake("hang");
        NodeRun n("proc.blender");
        fake.prepare(n);
        std::atomic<bool> cancel{false};
        n.options.cancel = &cancel;
        std::atomic<bool> ended{false};
        std::thread stopper([&] {
            // Cancelling only after the script has started makes sure that a running tool is
            // stopped, not a launch prevented. The ended flag lets this thread stop waiting if the
            // run returns without a launch.
            twk::test::waitUntil([&] { return ended || fake.started(); });
            cancel = true;
        });
        const auto start = Clock::now();
        EXPECT_FALSE(n.run());
        // Set before join, or the stopper could go on waiting for a start that will not come.
        ended = true;
        stopper.join();
        EXPECT_EQ(n.ctx.error, "cancelled");
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 60.0); // not the fake's 300 s
        EXPECT_TRUE(fake.tmpEntries().empty());
    }
}

} // namespace
