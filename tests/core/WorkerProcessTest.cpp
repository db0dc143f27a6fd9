/*
 * Runs a small shell tool through the worker runner and checks what comes back: the events in
 * order, the bounded output text, the error, the exit code and the flags for a stop. The tool's
 * first argument picks its behaviour, and runTool collects the events and the time taken. Tests of
 * stopping let the tool write a process id to a scratch file, which is then used to see whether
 * the process is gone. Time limits are set far from the tool's own 300 s sleep, so a slow machine
 * does not fail them but a missed stop does. The line parser and the Windows quoting are called
 * directly, without a process.
 */
#include "core/WorkerProcess.h"

#include "tests/support/Processes.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <signal.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using twk::test::processGone;

namespace {

const std::string kTool = std::string(TWK_TEST_DATA_DIR) + "/fake_tool.sh";

struct ToolRun {
    twk::WorkerResult result;
    std::vector<twk::WorkerEvent> events;
    double seconds = 0;
};

// Replaces args and onEvent of the given request, so a test that needs its own callback has to
// call runWorkerProcess itself. The other fields, such as cancel, timeoutMs, env and cwd, are
// passed on as they are, and exe only falls back to the fake tool when it is empty.
ToolRun runTool(std::vector<std::string> args, twk::WorkerRequest req = {}) {
    ToolRun run;
    if (req.exe.empty()) req.exe = kTool;
    req.args = std::move(args);
    req.onEvent = [&run](const twk::WorkerEvent& e) { run.events.push_back(e); };
    const auto t0 = Clock::now();
    run.result = twk::runWorkerProcess(req);
    run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return run;
}

// Rebuilds the output text from the plain log events (kind 0), one newline after each, so it can
// be compared with result.output.
std::string logText(const ToolRun& run) {
    std::string s;
    for (const auto& e : run.events)
        if (e.kind == 0) s += e.text + "\n";
    return s;
}

// Gives 0 when the file is missing or holds no number yet; callers take that as "not started".
pid_t readPid(const fs::path& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

} // namespace

// ---- Protocol -----------------------------------------------------------------

TEST(WorkerProcess, ProtocolLinesBecomeEventsInOrder) {
    ToolRun run = runTool({"protocol"});
    struct Expect {
        int kind;
        double fraction;
        std::string text;
    };
    const Expect expected[] = {
        {1, 0.25, "Meshing walls"},
        {1, 0.5, " done"},
        {2, 0, "a"},
        {2, 0, "b"},
        {3, 0, ""},
        {3, 0, "first"},
        {3, 0, "second"},
        {0, 0, "twk:error x"},
        {0, 0, "plain"},
        {0, 0, "tail\r"},
    };
    ASSERT_EQ(run.events.size(), std::size(expected));
    for (size_t i = 0; i < run.events.size(); ++i) {
        EXPECT_EQ(run.events[i].kind, expected[i].kind) << i;
        EXPECT_EQ(run.events[i].fraction, expected[i].fraction) << i;
        EXPECT_EQ(run.events[i].text, expected[i].text) << i;
    }
    // Two result lines came, "a" and "b": the last one is kept. For errors it is the first one
    // with text, so the empty error line before "first" does not count.
    EXPECT_EQ(run.result.result, "b");
    EXPECT_EQ(run.result.error, "first");
    // An error line makes the run fail even though the tool exited with 0.
    EXPECT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.exitCode, 0);
    // Only lines that are not protocol lines reach the output. The carriage return of the last one
    // is kept, and it ends in a newline like the others.
    EXPECT_EQ(run.result.output, "twk:error x\nplain\ntail\r\n");
}

TEST(WorkerProcess, ParseWorkerLineTable) {
    struct Case {
        std::string line;
        int kind;
        double fraction;
        std::string text;
    };
    // The case with the embedded NUL passes its length, 20 bytes, because a string built from the
    // bare literal would end at the NUL and never hold the "b". In the case with two blanks after
    // the keyword, the number skips the extra one, but just one blank is dropped after the number,
    // which leaves " done".
    const Case cases[] = {
        {"TWK:progress 0.25 Meshing walls", 1, 0.25, "Meshing walls"},
        {"TWK:progress 0.5", 1, 0.5, ""},
        {"TWK:progress abc", 1, 0, "abc"},
        {"TWK:progress  0.5  done", 1, 0.5, " done"},
        {"TWK:progress 1.5 over", 1, 1.5, "over"}, // not clamped
        {"TWK:progress -2e-1", 1, -0.2, ""},
        {std::string("TWK:progress 0.5 a\0b", 20), 1, 0.5, "a"}, // text ends at a NUL
        {"TWK:progress ", 1, 0, ""},
        {"TWK:progress", 0, 0, "TWK:progress"}, // keyword without its blank
        {"TWK:result ", 2, 0, ""},
        {"TWK:result x y", 2, 0, "x y"},
        {"TWK:error", 0, 0, "TWK:error"},
        {"twk:error x", 0, 0, "twk:error x"},
        {"TWK:Error x", 0, 0, "TWK:Error x"},
        {"", 0, 0, ""},
    };
    for (const auto& c : cases) {
        twk::WorkerResult r;
        twk::WorkerRequest req;
        std::vector<twk::WorkerEvent> got;
        req.onEvent = [&](const twk::WorkerEvent& e) { got.push_back(e); };
        twk::parseWorkerLine(c.line, r, req);
        ASSERT_EQ(got.size(), 1u) << c.line;
        EXPECT_EQ(got[0].kind, c.kind) << c.line;
        EXPECT_DOUBLE_EQ(got[0].fraction, c.fraction) << c.line;
        EXPECT_EQ(got[0].text, c.text) << c.line;
        EXPECT_EQ(r.output, c.kind == 0 ? c.line + "\n" : "") << c.line;
        // Log and progress lines (kinds 0 and 1) must leave both the error and the result
        // untouched.
        EXPECT_TRUE((r.error.empty() && r.result.empty()) || c.kind >= 2) << c.line;
    }

    // First non-empty error wins; an empty one does not block a later text.
    twk::WorkerResult r;
    twk::WorkerRequest req; // no onEvent: still classified
    for (const char* l : {"TWK:error ", "TWK:error late", "TWK:error later", "TWK:result 1", "TWK:result 2"})
        twk::parseWorkerLine(l, r, req);
    EXPECT_EQ(r.error, "late");
    // Unlike the error, a later result replaces the earlier one.
    EXPECT_EQ(r.result, "2");
}

TEST(WorkerProcess, ProgressIgnoresTheUserLocale) {
    // Even with a decimal-comma locale active, "." is the decimal point.
    const char* old = setlocale(LC_NUMERIC, nullptr);
    // Copied, because the text setlocale returns may be overwritten by the next call to it.
    std::string saved = old ? old : "C";
    bool haveComma = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    twk::WorkerResult r;
    twk::WorkerRequest req;
    double fraction = -1;
    req.onEvent = [&](const twk::WorkerEvent& e) { fraction = e.fraction; };
    twk::parseWorkerLine("TWK:progress 0.75 x", r, req);
    // Put back before the check, since the locale belongs to the whole process and would otherwise
    // reach the tests that follow.
    setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(fraction, 0.75) << (haveComma ? "with de_DE" : "de_DE not installed");
}

TEST(WorkerProcess, QuoteWindowsArgTable) {
    struct Case {
        std::u16string in, out;
    };
    // Backslashes count as escapes only in front of a quote. A run of them before a quote is
    // doubled and one more added for the quote itself, 2 x 2 + 1 = 5. A run at the end is doubled
    // too once the argument is quoted, or the last one would escape the closing quote. An empty
    // argument becomes a pair of quotes, as it would otherwise vanish from the command line.
    const Case cases[] = {
        {u"C:\\My Files\\", u"\"C:\\My Files\\\\\""},
        {u"x", u"x"},
        {u"", u"\"\""},
        {u"a\"b", u"\"a\\\"b\""},
        {u"\\\\\"", u"\"\\\\\\\\\\\"\""}, // two backslashes and a quote: five backslashes and the quote
        {u"a\\b", u"a\\b"},               // no blank, no quote: unchanged
        {u"a\tb", u"\"a\tb\""},
        {u"a\vb", u"\"a\vb\""},
        {u"a\\\\ b", u"\"a\\\\ b\""}, // backslashes not before a quote stay as they are
    };
    for (const auto& c : cases) EXPECT_EQ(twk::quoteWindowsArg(c.in), c.out);
}

// ---- Output volume --------------------------------------------------------------

TEST(WorkerProcess, VolumeEveryLineIsAnEventOutputIsBounded) {
    ToolRun run = runTool({"spam"});
    EXPECT_TRUE(run.result.ok) << run.result.error;
    ASSERT_EQ(run.events.size(), 3000u);
    // 95 zeros and four digits make 99 characters, with the newline 100 bytes a line. All 3000
    // lines come to 300,000 bytes, more than the output keeps.
    EXPECT_EQ(run.events[2999].text, std::string(95, '0') + "2999");
    EXPECT_EQ(run.result.output.size(), 262200u); // 2,622 lines of 100 bytes
    // What is kept is the start of the log, cut at the end of a line; the later lines exist only
    // as events.
    EXPECT_EQ(run.result.output, logText(run).substr(0, 262200));
}

TEST(WorkerProcess, UnboundedLineArrivesInPiecesOfOneMiB) {
    ToolRun run = runTool({"longline"});
    EXPECT_TRUE(run.result.ok) << run.result.error;
    size_t total = 0;
    // The checks hold for each piece but not for where the cuts fall: a piece may be shorter than
    // 1 MiB, but the sum must be the full 2 MiB, with no byte lost or added at a cut.
    for (const auto& e : run.events) {
        EXPECT_LE(e.text.size(), 1048576u);
        EXPECT_EQ(e.text.find_first_not_of('x'), std::string::npos);
        total += e.text.size();
    }
    EXPECT_EQ(total, 2097152u);
    EXPECT_GE(run.events.size(), 2u);
}

TEST(WorkerProcess, StandardErrorSharesThePipe) {
    ToolRun run = runTool({"stderr"});
    EXPECT_EQ(run.result.output, "out\nerr\n");
}

// ---- Exit codes -------------------------------------------------------------------

TEST(WorkerProcess, ExitCodeAndSignals) {
    ToolRun three = runTool({"exit", "3"});
    EXPECT_EQ(three.result.error, "process exited with code 3");
    EXPECT_EQ(three.result.exitCode, 3);
    EXPECT_FALSE(three.result.ok);
    EXPECT_FALSE(three.result.cancelled || three.result.timedOut);

    ToolRun segv = runTool({"segv"});
    // A tool ended by a signal reports 128 plus the signal's number, as a shell does: SIGSEGV is
    // 11, so 139.
    EXPECT_EQ(segv.result.exitCode, 139);
    EXPECT_EQ(segv.result.error, "process exited with code 139");

    ToolRun ok = runTool({"exit", "0"});
    EXPECT_TRUE(ok.result.ok);
    EXPECT_EQ(ok.result.exitCode, 0);
    EXPECT_EQ(ok.result.error, "");
}

// ---- Stopping ---------------------------------------------------------------------

TEST(WorkerProcess, TimeoutKillsTheWholeGroup) {
    twk::test::ScratchDir dir;
    const fs::path pidFile = dir.path() / "pid";
    // The time-out must come after the tool has started its grandchild: a start slower than
    // that only makes the next try wait twice as long.
    for (std::int32_t timeoutMs = 1000;; timeoutMs *= 2) {
        SCOPED_TRACE(timeoutMs);
        // Removed before each try, so that the pid read afterwards can only come from this run.
        fs::remove(pidFile);
        twk::WorkerRequest req;
        req.timeoutMs = timeoutMs;
        ToolRun run = runTool({"hang", pidFile.string()}, req);
        EXPECT_TRUE(run.result.timedOut);
        EXPECT_FALSE(run.result.cancelled);
        EXPECT_EQ(run.result.error, "timed out");
        EXPECT_EQ(run.result.exitCode, 1);
        EXPECT_FALSE(run.result.ok);
        // The lower bound shows that the tool was not stopped early; the 60 s on top allow for a
        // slow machine.
        EXPECT_GE(run.seconds, timeoutMs / 1000.0);
        EXPECT_LT(run.seconds, timeoutMs / 1000.0 + 60.0); // far below the tool's own 300 s: the time-out stopped it
        const pid_t grandchild = readPid(pidFile);
        if (grandchild <= 0) {
            // ASSERT leaves the test here once the time-out has reached the ceiling, so the
            // doubling (1 s, 2 s, 4 s, ...) cannot go on without end.
            ASSERT_LT(std::chrono::milliseconds(timeoutMs), twk::test::hangCeiling())
                << "the tool never started its grandchild";
            continue;
        }
        EXPECT_TRUE(processGone(grandchild));
        break;
    }
}

TEST(WorkerProcess, CancelFromAnotherThread) {
    // The flag is raised 200 ms after the tool's first line arrives, so a slow start on a
    // loaded machine cannot cancel it before it has spoken.
    std::atomic<bool> cancel{false};
    std::atomic<bool> started{false};
    twk::WorkerRequest req;
    req.exe = kTool;
    req.args = {"sleep", "300"};
    req.cancel = &cancel;
    // A fallback: if the flag had no effect, the run would still end before the tool's 300 s and
    // show up as timed out.
    req.timeoutMs = 240000;
    req.onEvent = [&started](const twk::WorkerEvent&) { started = true; };
    Clock::time_point cancelledAt{};
    std::thread setter([&] {
        while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Written before the flag is raised and read by the main thread only after join, so this
        // plain variable needs no lock.
        cancelledAt = Clock::now();
        cancel = true;
    });
    const auto t0 = Clock::now();
    const twk::WorkerResult result = twk::runWorkerProcess(req);
    const auto t1 = Clock::now();
    setter.join();
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.error, "cancelled");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_GE(std::chrono::duration<double>(t1 - t0).count(), 0.2);
    // Far below the 240 s time-out and the tool's 300 s sleep: the flag stopped it.
    EXPECT_LT(std::chrono::duration<double>(t1 - cancelledAt).count(), 60.0);
    // What the tool printed before the stop is kept in the result.
    EXPECT_EQ(result.output, "started\n");
}

// Both reasons to stop apply nearly at once, the flag from the start and the time-out after 1 ms.
// The result must name only the cancel, not both.
TEST(WorkerProcess, CancelSetBeforehandWinsOverTimeout) {
    std::atomic<bool> cancel{true};
    twk::WorkerRequest req;
    req.cancel = &cancel;
    req.timeoutMs = 1;
    ToolRun run = runTool({"sleep", "300"}, req);
    EXPECT_TRUE(run.result.cancelled);
    EXPECT_FALSE(run.result.timedOut);
    EXPECT_EQ(run.result.error, "cancelled");
    EXPECT_EQ(run.result.exitCode, 1);
    EXPECT_LT(run.seconds, 60.0); // not the tool's own 300 s
}

// The tool itself ends normally and leaves a sleeping child behind. The run must neither wait for
// that child nor let it live on, and ending it must not turn the success into a failure.
TEST(WorkerProcess, LeftoverChildIsKilledWhenTheToolEnds) {
    twk::test::ScratchDir dir;
    const fs::path pidFile = dir.path() / "pid";
    ToolRun run = runTool({"leftover", pidFile.string()});
    EXPECT_TRUE(run.result.ok) << run.result.error;
    EXPECT_LT(run.seconds, 60.0); // not the grandchild's 300 s
    const pid_t grandchild = readPid(pidFile);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(processGone(grandchild));
}

TEST(WorkerProcess, ADescendantInASessionOfItsOwnEndsWithTheTool) {
    twk::test::ScratchDir dir;
    const fs::path pidFile = dir.path() / "pid";
    ToolRun run = runTool({"escape", pidFile.string()});
    EXPECT_TRUE(run.result.ok) << run.result.error;
    const pid_t grandchild = readPid(pidFile);
    ASSERT_GT(grandchild, 0);
    // Out of the tool's group and session, so only the guard's end of the tree reached it.
    EXPECT_TRUE(processGone(grandchild));
}

// The guard killed from outside while the tool's tree forks, in its group and in sessions of
// its own: the program ends what it left, and the run ends as the guard did.
TEST(WorkerProcess, NoProcessOfTheTreeOutlivesAKilledGuard) {
    twk::test::ScratchDir dir;
    const fs::path pidFile = dir.path() / "guard";
    // The process id and the clock together make a mark no other run is likely to carry. The
    // tool's descendants inherit it in their environment, which allows them to be found later even
    // when they have left its group and session.
    const std::string mark = std::to_string(::getpid()) + "-" + std::to_string(Clock::now().time_since_epoch().count());
    twk::WorkerRequest req;
    req.env = {{"TWK_TREE_MARK", mark}};
    req.timeoutMs = 240000;
    std::thread killer([&] {
        if (twk::test::waitUntil([&] { return fs::exists(pidFile); })) ::kill(readPid(pidFile), SIGKILL);
    });
    ToolRun run = runTool({"forker", pidFile.string()}, req);
    killer.join();
    // 128 + 9: the guard was ended by SIGKILL.
    EXPECT_EQ(run.result.error, "process exited with code 137");
    EXPECT_LT(run.seconds, 200.0) << "not the tool's own sleep";
    std::vector<pid_t> left;
    // Repeated because ended processes take a moment to disappear. The list is stored in left on
    // each try, so the message can tell how many remained at the last one.
    EXPECT_TRUE(twk::test::waitUntil([&] {
        return (left = twk::test::processesHolding("TWK_TREE_MARK=" + mark)).empty();
    })) << left.size()
        << " processes of the tree left";
}

// ---- What the tool is given -----------------------------------------------------------

TEST(WorkerProcess, EnvironmentPythonVariablesAndOverrides) {
    setenv("PYTHONUNBUFFERED", "7", 1); // inherited values are replaced
    ToolRun plain = runTool({"env"});
    EXPECT_NE(plain.result.output.find("PYTHONUNBUFFERED=1\n"), std::string::npos) << plain.result.output;
    EXPECT_NE(plain.result.output.find("PYTHONIOENCODING=utf-8\n"), std::string::npos);
    // Taken out again so that the second run starts without an inherited value.
    unsetenv("PYTHONUNBUFFERED");

    twk::WorkerRequest req;
    // The request's value beats the "1" that the runner sets by itself. The last two names differ
    // only in case and must both arrive, as names of environment variables are case-sensitive
    // here.
    req.env = {{"PYTHONUNBUFFERED", "0"}, {"TWK_FAKE_NEW", "fresh value"}, {"twk_fake_new", "lower"}};
    ToolRun over = runTool({"env"}, req);
    EXPECT_EQ(over.result.output,
              "PYTHONUNBUFFERED=0\nPYTHONIOENCODING=utf-8\nTWK_FAKE_NEW=fresh value\ntwk_fake_new=lower\n");
}

TEST(WorkerProcess, StandardInputIsTheNullDevice) {
    twk::WorkerRequest req;
    req.timeoutMs = 60000;
    ToolRun run = runTool({"stdin"}, req);
    EXPECT_FALSE(run.result.timedOut); // a read from a terminal or pipe would have hung to the time-out
    EXPECT_TRUE(run.result.ok) << run.result.error;
    EXPECT_EQ(run.result.output, "stdin done\n");
}

TEST(WorkerProcess, DescriptorsOfRunsDoNotLeakIntoTools) {
    // Whatever this test process already holds open may be inherited legitimately;
    // the runner's own pipes and /dev/null must not be.
    std::set<std::pair<int, std::string>> before;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        before.insert({std::stoi(e.path().filename().string()), fs::read_symlink(e.path(), ec).string()});
    }

    // The first tool stays open while the second one starts; that is the moment at which the pipes
    // of one run could be inherited by the tool of another.
    std::atomic<bool> started{false}, stop{false};
    std::thread other([&] {
        twk::WorkerRequest req;
        req.exe = kTool;
        req.args = {"sleep", "300"}; // open until stopped, however long the other run takes
        req.cancel = &stop;
        req.onEvent = [&](const twk::WorkerEvent&) { started = true; };
        twk::runWorkerProcess(req);
    });
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    ToolRun run = runTool({"fds"});
    stop = true;
    // Joined before the ASSERT below: leaving the test with a thread still joinable would end the
    // whole program.
    other.join();
    ASSERT_TRUE(run.result.ok) << run.result.error;

    // "lr-x------ 1 user group 64 date 0 -> /dev/null"
    std::istringstream lines(run.result.output);
    std::string line;
    std::map<int, std::string> fds;
    while (std::getline(lines, line)) {
        auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        // The descriptor's number is the last word before the arrow. In the sample line the search
        // runs back from the "0" to the blank before it, and the target starts four characters
        // after the arrow's first blank.
        auto space = line.rfind(' ', arrow - 1);
        fds[std::stoi(line.substr(space + 1, arrow - space - 1))] = line.substr(arrow + 4);
    }
    EXPECT_EQ(fds[0], "/dev/null");
    // Output and error are one and the same pipe, so both must show the same inode text.
    EXPECT_EQ(fds[1].rfind("pipe:[", 0), 0u) << fds[1];
    EXPECT_EQ(fds[1], fds[2]);
    for (const auto& [n, t] : fds) {
        if (n <= 2 || before.count({n, t})) continue;
        EXPECT_NE(t, "/dev/null") << "fd " << n;
        EXPECT_NE(t.rfind("pipe:[", 0), 0u) << "fd " << n << " " << t;
    }
}

// A relative exe is resolved against the caller's current folder, not against the cwd the tool is
// given. If it were looked up after the change of folder, the decoy would run and print "decoy".
TEST(WorkerProcess, RelativeExeRunsTheCallersFileInTheToolsFolder) {
    twk::test::ScratchDir dir;
    const fs::path callerDir = dir.path() / "caller", toolDir = dir.path() / "work";
    fs::create_directories(callerDir / "bin");
    fs::create_directories(toolDir / "bin");
    fs::copy_file(kTool, callerDir / "bin" / "tool.sh");
    // A decoy of the same relative name where the tool will run.
    std::ofstream(toolDir / "bin" / "tool.sh") << "#!/bin/sh\necho decoy\n";
    fs::permissions(toolDir / "bin" / "tool.sh", fs::perms::owner_all);

    const fs::path oldCwd = fs::current_path();
    fs::current_path(callerDir);
    twk::WorkerRequest req;
    req.exe = "bin/tool.sh";
    req.cwd = toolDir.string();
    ToolRun run = runTool({"pwd"}, req);
    // The current folder belongs to the whole process, so it is put back before the checks.
    fs::current_path(oldCwd);
    EXPECT_TRUE(run.result.ok) << run.result.error;
    EXPECT_EQ(run.result.output, "caller's tool in " + toolDir.string() + "\n");
}

// ---- Start failures -----------------------------------------------------------------

TEST(WorkerProcess, StartFailures) {
    twk::test::ScratchDir dir;
    const fs::path noShebang = dir.path() / "plain.sh";
    std::ofstream(noShebang) << "echo hi\n";
    fs::permissions(noShebang, fs::perms::owner_all);
    const fs::path notExecutable = dir.path() / "data.txt";
    std::ofstream(notExecutable) << "#!/bin/sh\n";

    struct Case {
        std::string exe, error;
    };
    // On Linux 13 is EACCES, for a folder or a file without the execute bit, and 8 is ENOEXEC, for
    // a text file without "#!". The last case also shows that there is no fallback to a shell,
    // which would have run it and printed "hi".
    const Case cases[] = {
        {"/no/such", "executable not found: /no/such"},
        {"", "executable not found: "},
        {"sh", "executable not found: sh"}, // no PATH search
        {dir.path().string(), "could not start process (error 13)"},
        {notExecutable.string(), "could not start process (error 13)"},
        {noShebang.string(), "could not start process (error 8)"},
    };
    for (const auto& c : cases) {
        twk::WorkerRequest req;
        req.exe = c.exe;
        bool called = false;
        req.onEvent = [&](const twk::WorkerEvent&) { called = true; };
        twk::WorkerResult r = twk::runWorkerProcess(req);
        EXPECT_EQ(r.error, c.error) << c.exe;
        // -1 means that no process ever ran, as opposed to the 1 of a run that was stopped.
        EXPECT_EQ(r.exitCode, -1) << c.exe;
        EXPECT_FALSE(r.ok || r.cancelled || r.timedOut || called) << c.exe;
    }
}
