/*
 * Runs the I3D build against a shell script that stands in for Blender, steered by environment
 * variables, and checks the arguments, the error texts and the files left behind. The fixture
 * prepares a setup in which a build succeeds; each test then breaks one or more parts of it. Most
 * calls go through an inner function that takes the scripts folder as an argument, and the last
 * test covers the public entry, which takes none.
 */
#include "export/I3dBuild.h"

#include "TestSupport.h"
#include "tests/support/Processes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using twk::test::processGone;
using twk::test::ScopedEnv;

const std::string kFake = std::string(TWK_SOURCE_DIR) + "/tests/fakes/blender.sh";
const std::string kScripts = std::string(TWK_SOURCE_DIR) + "/python";

// A user with the exporter add-on installed and the fake Blender named by TWK_BLENDER.
class I3dBuild : public ::testing::Test {
protected:
    // Must stay the first member: the initialisers below build their paths from it, and members
    // are initialised in declaration order.
    twk::test::ScratchDir d;
    // Leads the add-on search into the scratch folder, so a test can take the add-on away by
    // deleting h/.config.
    ScopedEnv home{"HOME", (d / "h").string()};
    ScopedEnv appData{"APPDATA", nullptr};
    ScopedEnv xdg{"XDG_CONFIG_HOME", nullptr};
    ScopedEnv wine{"WINEPREFIX", nullptr};
    ScopedEnv blender{"TWK_BLENDER", kFake};
    ScopedEnv argsFile{"TWK_FAKE_BLENDER_LOG", (d / "args.txt").string()};
    ScopedEnv mode{"TWK_FAKE_BLENDER_MODE", nullptr};
    std::string in = (d / "in.glb").string();
    std::string out = (d / "o/x.i3d").string();
    std::string error;

    void SetUp() override {
        twk::test::makeDirs(d / "h/.config/blender/4.2/scripts/addons/io_export_I3D");
        twk::test::writeFile(in, "glTF");
    }
    bool build(const std::string& output, bool overwrite = false, int32_t timeout = 300) {
        // Cleared so that a message from an earlier call cannot satisfy the next comparison.
        error.clear();
        return twk::detail::buildI3dWithBlenderUsing(in, output, overwrite, timeout, kScripts, error);
    }
};

TEST_F(I3dBuild, RunsBlenderWithExactlyTheElevenArguments) {
    ASSERT_TRUE(build(out)) << error;
    EXPECT_EQ(twk::test::readFile(out), "fake");
    EXPECT_TRUE(fs::exists(out + ".shapes"));
    const std::string script = kScripts + "/builtin/twk_blender_i3d.py";
    ASSERT_TRUE(fs::is_regular_file(script));
    // Blender stops reading options at "--" and leaves the rest to the script. The exit code
    // option makes an uncaught Python error end the process with 3 instead of 0.
    EXPECT_EQ(twk::test::lines(twk::test::readFile(d / "args.txt")),
              (std::vector<std::string>{"--background", "--factory-startup", "--python-exit-code", "3", "--python",
                                        script, "--", "--in", in, "--out", out}));

    EXPECT_FALSE(build(out));
    EXPECT_EQ(error, "output exists (use overwrite): " + out);
    fs::remove(out); // the companion alone blocks too
    EXPECT_FALSE(build(out));
    EXPECT_EQ(error, "output exists (use overwrite): " + out);
    EXPECT_TRUE(build(out, true)) << error;
}

TEST_F(I3dBuild, OutputPathRules) {
    for (const std::string& bad :
         {(d / "o/x.obj").string(), (d / "o/../x.i3d").string(), (d / "o/x.i3d.bak").string(), (d / "o/x").string(),
          (d / "o/.i3d").string(), std::string("a\\..\\x.i3d"), std::string()}) {
        // Only the last extension counts, so x.i3d.bak fails, and a file named just .i3d has no
        // extension at all. In a\..\x.i3d the backslash is treated as a separator on any platform,
        // so its .. is found.
        EXPECT_FALSE(build(bad)) << bad;
        EXPECT_EQ(error, "output must be a safe path ending in .i3d") << bad;
    }
    // The extension is compared without regard to case.
    EXPECT_TRUE(build((d / "o/Y.I3D").string())) << error;
}

TEST_F(I3dBuild, ChecksComeInTheirOrder) {
    fs::remove(in);
    EXPECT_FALSE(build(out));
    EXPECT_EQ(error, "input not found: " + in);
    twk::test::writeFile(in, "glTF");

    fs::remove_all(d / "h/.config");
    {
        ScopedEnv noBlender("TWK_BLENDER", (d / "missing").string());
        // PATH is narrowed to the scratch folder so that a Blender installed on the machine cannot
        // be picked up. With add-on and Blender both missing, the add-on is reported first.
        ScopedEnv path("PATH", d.str());
        EXPECT_FALSE(build(out));
        EXPECT_EQ(error, "GIANTS Blender I3D exporter add-on not found (see docs/TOOLS.md)");
        twk::test::makeDirs(d / "h/.config/blender/4.2/scripts/addons/io_export_I3D");
        EXPECT_FALSE(build(out));
        EXPECT_EQ(error, "Blender not found (install it or set TWK_BLENDER)");
    }
    // No folder at all and a folder without the script give the same error.
    for (const std::string& scripts : {std::string(), d.str()}) {
        error.clear();
        EXPECT_FALSE(twk::detail::buildI3dWithBlenderUsing(in, out, false, 300, scripts, error));
        EXPECT_EQ(error, "bundled GIANTS export script not found");
    }
    EXPECT_FALSE(fs::exists(d / "o")); // nothing made before the run
}

TEST_F(I3dBuild, ReportsWhatTheRunEndedWith) {
    struct Case {
        const char* mode;
        std::string error;
    };
    const Case cases[] = {
        {"nothing", "exporter finished but wrote no .i3d"},
        {"exit3", "process exited with code 3"},
        {"error", "boom"},
    };
    for (const auto& c : cases) {
        ScopedEnv m("TWK_FAKE_BLENDER_MODE", c.mode);
        // The same output is used each time without overwrite, so this also needs each failed run
        // to leave neither the .i3d nor its companion; otherwise the next case would report an
        // existing output.
        EXPECT_FALSE(build(out)) << c.mode;
        EXPECT_EQ(error, c.error) << c.mode;
    }
    EXPECT_TRUE(fs::is_directory(d / "o")); // the output's folder was made for the run
}

TEST_F(I3dBuild, TimeLimitIsClampedAndStopsBlenderWithItsChildren) {
    ScopedEnv m("TWK_FAKE_BLENDER_MODE", "hang");
    ScopedEnv child("TWK_FAKE_BLENDER_PIDS", (d / "pids.txt").string());
    // 1 runs with 5 s. The fake must have written its pids before the time limit: a start
    // slower than that only makes the next try wait twice as long.
    for (int32_t seconds = 5;; seconds *= 2) {
        SCOPED_TRACE(seconds);
        const int32_t limit = seconds == 5 ? 1 : seconds;
        // Pids left from the previous try would pass for those of this run.
        fs::remove(d / "pids.txt");
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(build(out, false, limit));
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(error, "timed out");
        EXPECT_GE(took, seconds - 0.5);
        EXPECT_LE(took, seconds + 60.0); // far below the fake's own 300 s: the time limit stopped it
        std::istringstream pids(fs::exists(d / "pids.txt") ? twk::test::readFile(d / "pids.txt") : "");
        long fake = 0, sleeper = 0;
        pids >> fake >> sleeper;
        // Both stay 0 when the file is missing or incomplete. Then there is no process to check,
        // and the try is repeated until the limit reaches the ceiling.
        if (fake <= 0 || sleeper <= 0) {
            ASSERT_LT(std::chrono::seconds(seconds), twk::test::hangCeiling()) << "the fake never wrote its pids";
            continue;
        }
        EXPECT_TRUE(processGone(fake));
        // Ending only the direct child would leave this one running.
        EXPECT_TRUE(processGone(sleeper));
        break;
    }
}

TEST_F(I3dBuild, ABlenderStoppedWhileItWritesLeavesNoPartWrittenFile) {
    ScopedEnv m("TWK_FAKE_BLENDER_MODE", "hang");
    const fs::path pids = d / "pids.txt";
    ScopedEnv child("TWK_FAKE_BLENDER_PIDS", pids.string());
    std::atomic<bool> cancel{false};
    std::thread stopper([&] {
        // The fake begins its .i3d before it writes its pids.
        twk::test::waitUntil([&] { return fs::exists(pids) && fs::file_size(pids) > 0; });
        cancel = true;
    });
    error.clear();
    // The limit of 300 s is far away, so the flag set by the other thread is what ends the run.
    EXPECT_FALSE(twk::detail::buildI3dWithBlenderUsing(in, out, false, 300, kScripts, error, nullptr, &cancel));
    // The thread uses locals of this test by reference, and destroying it unjoined would terminate
    // the program.
    stopper.join();
    EXPECT_EQ(error, "cancelled");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out + ".shapes"));
}

TEST_F(I3dBuild, PublicEntryChecksBeforeLookingForTheScripts) {
    error.clear();
    EXPECT_FALSE(twk::buildI3dWithBlender(in, (d / "o/x.obj").string(), false, 300, error));
    EXPECT_EQ(error, "output must be a safe path ending in .i3d");
    ScopedEnv noBlender("TWK_BLENDER", (d / "missing").string());
    ScopedEnv path("PATH", d.str());
    // The missing Blender is reported, so it is looked for before the scripts.
    EXPECT_FALSE(twk::buildI3dWithBlender(in, out, false, 300, error));
    EXPECT_EQ(error, "Blender not found (install it or set TWK_BLENDER)");
}

} // namespace
