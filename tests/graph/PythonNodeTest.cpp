#include "core/Json.h"
#include "core/ToolDiscovery.h"
#include "graph/GraphCache.h"
#include "graph/ProcessingNodes.h"
#include "graph/ProcessingNodesInternal.h"
#include "graph/ScriptTrust.h"
#include "graph/WorkerTemp.h"
#include "tests/graph/WorkerTestSupport.h"
#include "tests/support/Processes.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using twk::graph::NodeStatus;
using twk::test::LogLines;
using twk::test::NodeRun;
using twk::test::readFile;
using twk::test::ScopedEnv;
using twk::test::WorkerScratch;

const fs::path kScripts = fs::path(TWK_TEST_DATA_DIR) / "scripts";

// Real python3, a fresh APPDATA and TMPDIR, and bytecode flags left to the node's -B.
struct PythonRun : WorkerScratch {
    ScopedEnv python{"TWK_PYTHON", TWK_PYTHON3};
    ScopedEnv bytecode{"PYTHONDONTWRITEBYTECODE", nullptr};

    // A copy of the fixture `name` at `rel` below the scratch folder.
    std::string place(const char* name, const std::string& rel) {
        const fs::path to = dir / rel;
        fs::create_directories(to.parent_path());
        fs::copy_file(kScripts / name, to);
        return to.string();
    }
    std::string approve(const std::string& script) {
        std::string error;
        EXPECT_TRUE(twk::trustScript(script, error)) << error;
        return script;
    }
    std::string record() const { return (dir / "rec.json").string(); }
    twk::JsonValue recorded() const {
        twk::JsonValue v;
        std::string error;
        EXPECT_TRUE(twk::parseJson(readFile(record()), v, error)) << error;
        return v;
    }
};

// "<digits>_<digits>_<1 to 5 digits>", the form of a temporary name's token.
bool isTokenForm(const std::string& token) {
    std::vector<std::size_t> runs{0};
    for (char c : token) {
        if (c == '_')
            runs.push_back(0);
        else if (c >= '0' && c <= '9')
            ++runs.back();
        else
            return false;
    }
    return runs.size() == 3 && runs[0] > 0 && runs[1] > 0 && runs[2] > 0 && runs[2] <= 5;
}

std::vector<std::string> texts(const twk::JsonValue* array) {
    std::vector<std::string> out;
    if (array)
        for (const twk::JsonValue& v : array->items) out.push_back(v.text);
    return out;
}

TEST(PythonNode, UntrustedScriptStartsNothing) {
    PythonRun p;
    const std::string script = p.place("rec.py", "s/rec.py");
    NodeRun n("proc.python");
    n.param("script", 0, script).param("args", 0, "rec=" + p.record());
    EXPECT_FALSE(n.run());
    EXPECT_EQ(n.ctx.error, "UNTRUSTED: " + script);
    EXPECT_FALSE(fs::exists(p.record()));
    EXPECT_TRUE(p.tmpEntries().empty());
}

// The refusal is a kind of failure that callers branch on: a script whose own error text reads
// like one names nothing to trust.
TEST(PythonNode, OnlyARefusedScriptIsNamedForTrust) {
    PythonRun p;
    const std::string refused = p.place("rec.py", "s/rec.py");
    const fs::path other = p / "other.py";
    twk::test::writeFile(other, "print('TWK:error UNTRUSTED: " + refused + "', flush=True)\n");
    p.approve(other.string());
    twk::graph::Graph g = twk::test::makeGraph({"proc.python", "proc.python"});
    twk::test::setParam(g, 1, "script", 0, refused);
    twk::test::setParam(g, 2, "script", 0, other.string());
    const twk::graph::ExecResult r = twk::graph::executeGraph(g, {});
    const twk::graph::NodeResult &first = r.results.at(1), &second = r.results.at(2);
    EXPECT_EQ(first.failure, twk::graph::NodeFailure::untrustedScript);
    EXPECT_EQ(twk::graph::untrustedScriptOf(first), refused);
    EXPECT_EQ(second.message, "UNTRUSTED: " + refused);
    EXPECT_EQ(second.failure, twk::graph::NodeFailure::other);
    EXPECT_EQ(twk::graph::untrustedScriptOf(second), "");
}

TEST(PythonNode, ApprovedScriptRunsInItsFolderWithTheNodesCommandLine) {
    PythonRun p;
    const std::string script = p.approve(p.place("rec.py", "s/rec.py"));
    NodeRun n("proc.python");
    LogLines log;
    log.attach(n.options);
    n.param("script", 0, script).param("args", 0, "rec=" + p.record());
    ASSERT_TRUE(n.run()) << n.ctx.error;
    ASSERT_EQ(n.meshes().size(), 1u);
    EXPECT_EQ(n.meshes()[0].positions.size(), 3u);

    const twk::JsonValue rec = p.recorded();
    const std::vector<std::string> argv = texts(rec.find("argv"));
    ASSERT_EQ(argv.size(), 8u);
    const std::string out = argv[1];
    EXPECT_EQ(argv, (std::vector<std::string>{"--out", out, "--param", "a=0.000000", "--param", "b=0.000000", "--param",
                                              "rec=" + p.record()}));
    EXPECT_EQ(rec.getString("cwd"), (p / "s").string());
    EXPECT_EQ(rec.getString("sdk"), twk::findBundledScriptsDir());
    EXPECT_EQ(rec.getNumber("dont_write_bytecode"), 1.0);

    // <TMPDIR>/twk_worker-XXXXXX/<token>.obj, private while it lived, gone now.
    const fs::path o(out);
    EXPECT_EQ(o.parent_path().parent_path(), p.tmp);
    EXPECT_EQ(o.parent_path().filename().string().rfind("twk_worker-", 0), 0u) << out;
    EXPECT_EQ(o.extension(), ".obj");
    EXPECT_TRUE(isTokenForm(o.stem().string())) << out;
    EXPECT_EQ(rec.getString("out_dir_mode"), "700");
    EXPECT_TRUE(p.tmpEntries().empty());
    // It runs a private copy of the bytes approved, yet sees itself as the script named.
    EXPECT_EQ(rec.getString("file"), script);
    EXPECT_EQ(rec.getString("argv0"), script);
    // Its own folder comes after the standard library and the installed packages; neither the
    // working folder nor the environment's paths reach it. Its streams are those of the runner.
    const std::vector<std::string> path = texts(rec.find("path"));
    ASSERT_GE(path.size(), 2u);
    EXPECT_EQ(path.back(), fs::canonical(p / "s").string());
    EXPECT_EQ(std::count(path.begin(), path.end(), path.back()), 1);
    EXPECT_EQ(std::count(path.begin(), path.end(), ""), 0);
    const twk::JsonValue* streams = rec.find("stdout");
    ASSERT_TRUE(streams && streams->items.size() == 3);
    EXPECT_EQ(streams->items[0].text, "utf-8");
    EXPECT_EQ(streams->items[1].text, "strict");
    EXPECT_TRUE(streams->items[2].boolean) << "unbuffered";

    EXPECT_TRUE(log.has("python: half"));
    EXPECT_TRUE(log.has("python: hello"));
    EXPECT_FALSE(fs::exists(p / "s" / "__pycache__"));
}

TEST(PythonNode, LinkedNumberAndAScriptNamedFromTheCurrentFolder) {
    PythonRun p;
    p.approve(p.place("rec.py", "sub/rec.py"));
    twk::graph::Graph g = twk::test::makeGraph({"number.const", "proc.python"}, {{1, 0, 2, 0}});
    twk::test::setParam(g, 1, "value", 2.5);
    twk::test::setParam(g, 2, "a", 7.0); // the link wins
    twk::test::setParam(g, 2, "script", 0, "sub/rec.py");
    twk::test::setParam(g, 2, "args", 0, "rec=" + p.record());
    const fs::path before = fs::current_path();
    fs::current_path(p.dir.path());
    const twk::graph::ExecResult r = twk::graph::executeGraph(g, {});
    fs::current_path(before);
    ASSERT_TRUE(r.ok) << r.results.at(2).message;
    EXPECT_EQ(r.results.at(2).status, NodeStatus::Ok);
    const twk::JsonValue rec = p.recorded();
    EXPECT_EQ(texts(rec.find("argv")).at(3), "a=2.500000");
    EXPECT_EQ(rec.getString("cwd"), (p / "sub").string());
}

TEST(PythonNode, ChecksComeInOrder) {
    PythonRun p;
    const std::string script = p.place("rec.py", "rec.py");
    NodeRun n("proc.python");
    n.param("script", 0, "");
    EXPECT_FALSE(n.run());
    EXPECT_EQ(n.ctx.error, "script not found: ");
    n.param("script", 0, (p / "missing.py").string());
    EXPECT_FALSE(n.run());
    EXPECT_EQ(n.ctx.error, "script not found: " + (p / "missing.py").string());

    { // No Python anywhere: said before the trust check.
        fs::create_directories(p / "emptybin");
        ScopedEnv python("TWK_PYTHON", nullptr);
        ScopedEnv path("PATH", (p / "emptybin").c_str());
        n.param("script", 0, script);
        EXPECT_FALSE(n.run());
        EXPECT_EQ(n.ctx.error, "Python not found (install Python or set TWK_PYTHON)");
    }

    // A folder passes the first check and fails the trust check: it has no digest.
    n.param("script", 0, p.dir.str());
    EXPECT_FALSE(n.run());
    EXPECT_EQ(n.ctx.error, "UNTRUSTED: " + p.dir.str());

    // Untrusted before the helper scripts folder; then the folder.
    n.param("script", 0, script);
    EXPECT_FALSE(twk::graph::detail::execPythonScriptUsing(n.ctx, TWK_PYTHON3, ""));
    EXPECT_EQ(n.ctx.error, "UNTRUSTED: " + script);
    p.approve(script);
    EXPECT_FALSE(twk::graph::detail::execPythonScriptUsing(n.ctx, TWK_PYTHON3, ""));
    EXPECT_EQ(n.ctx.error, "twk_sdk.py not found next to the application");
    EXPECT_TRUE(p.tmpEntries().empty());
}

TEST(PythonNode, ArgsMustBeKeyValuePairs) {
    PythonRun p;
    const std::string script = p.approve(p.place("rec.py", "rec.py"));
    const std::string rec = "rec=" + p.record();
    NodeRun n("proc.python");
    n.param("script", 0, script);
    for (const std::string& args :
         std::vector<std::string>{"length=12 -x=1 " + rec, "flag " + rec, "-rec=x", rec + " --out=x"}) {
        SCOPED_TRACE(args);
        n.param("args", 0, args);
        EXPECT_FALSE(n.run());
        EXPECT_EQ(n.ctx.error, "args must be key=value pairs separated by spaces");
        EXPECT_FALSE(fs::exists(p.record()));
        EXPECT_TRUE(p.tmpEntries().empty());
    }
    n.param("args", 0, " length=12\tposts=7\n=5\r\n  " + rec + " ");
    ASSERT_TRUE(n.run()) << n.ctx.error;
    const std::vector<std::string> argv = texts(p.recorded().find("argv"));
    EXPECT_EQ(
        std::vector<std::string>(argv.begin() + 6, argv.end()),
        (std::vector<std::string>{"--param", "length=12", "--param", "posts=7", "--param", "=5", "--param", rec}));
}

TEST(PythonNode, ScriptOutcomesAndTimeOut) {
    PythonRun p;
    const std::string script = p.approve(p.place("outcome.py", "outcome.py"));
    const struct {
        const char* mode;
        const char* message; // a prefix for vonly, whose file name is the run's own
        int timeout;
    } cases[] = {
        {"none", "script produced no usable OBJ: ", 60},
        {"vonly", "script produced no usable OBJ: no geometry in ", 60},
        {"error", "bad", 60},
        {"exit4", "process exited with code 4", 60},
        {"sleep", "timed out", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        NodeRun n("proc.python");
        n.param("script", 0, script).param("args", 0, std::string("mode=") + c.mode).param("timeout", c.timeout);
        const auto start = Clock::now();
        EXPECT_FALSE(n.run());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (std::string(c.mode) == "vonly") {
            EXPECT_EQ(n.ctx.error.rfind(c.message + p.tmp.string() + "/twk_worker-", 0), 0u) << n.ctx.error;
            EXPECT_EQ(fs::path(n.ctx.error).extension(), ".obj");
        } else {
            EXPECT_EQ(n.ctx.error, c.message);
        }
        if (c.timeout == 0) {
            EXPECT_GE(seconds, 1.0);
            EXPECT_LT(seconds, 60.0); // far below the script's own 300 s: the time-out stopped it
        }
        EXPECT_TRUE(p.tmpEntries().empty());
    }
}

TEST(PythonNode, TemporaryFolderThatCannotBeMadeFailsTheNode) {
    PythonRun p;
    const std::string script = p.approve(p.place("rec.py", "rec.py"));
    const std::string missing = (p / "no" / "such").string();
    ScopedEnv tmp("TMPDIR", missing.c_str());
    twk::graph::Graph g = twk::test::makeGraph({"proc.python"});
    twk::test::setParam(g, 1, "script", 0, script);
    twk::test::setParam(g, 1, "args", 0, "rec=" + p.record());
    const twk::graph::ExecResult r = twk::graph::executeGraph(g, {});
    EXPECT_FALSE(r.ok);
    const std::string expected = "cannot create a temporary folder in " + missing + ": ";
    EXPECT_EQ(r.results.at(1).message.rfind(expected, 0), 0u) << r.results.at(1).message;
    EXPECT_GT(r.results.at(1).message.size(), expected.size());
    EXPECT_FALSE(fs::exists(p.record()));
}

// A script that writes one triangle named `name` through the SDK, after running `before`.
std::string sdkScript(const std::string& before, const std::string& name, int count = 1) {
    return "import os, sys\nsys.path.insert(0, os.environ['TWK_SDK'])\nimport twk_sdk\n"
           "out, params = twk_sdk.parse_args()\n" +
           before + "\nCOUNT = " + std::to_string(count) + "\ntwk_sdk.write_obj(out, [{'name': '" + name +
           "%d' % i, 'material': 'metal', 'positions': [(i, 0, 0), (i + 1, 0, 0), (i, 1, 0)], "
           "'faces': [(0, 1, 2)]} for i in range(COUNT)])\n";
}

// Turns a script between the one allowed to run and another as fast as it can, on a thread
// of its own: put(true) puts the other one in place, put(false) the allowed one. Run `runs`
// times calls run(i, still); every fifth call the allowed one is in place and held still
// all through it (still true), so that those runs must succeed: a node that refused every
// script would not pass.
class Swapper {
public:
    explicit Swapper(std::function<void(bool other)> put)
        : put_(std::move(put)), thread_([this] {
              for (bool other = true; !stop_; other = !other) {
                  if (hold_) {
                      put_(false);
                      held_ = true;
                      while (hold_ && !stop_) std::this_thread::yield();
                      held_ = false;
                      continue;
                  }
                  put_(other);
                  ++swaps_;
              }
          }) {}
    ~Swapper() {
        stop_ = true;
        thread_.join();
    }
    template <typename Run>
    void run(int runs, Run run) {
        for (int i = 0; i < runs; ++i) {
            const bool still = i % 5 == 4;
            if (still) {
                hold_ = true;
                while (!held_) std::this_thread::yield();
            }
            run(i, still);
            if (still) {
                hold_ = false;
                while (held_) std::this_thread::yield();
            }
        }
    }
    int swaps() const { return swaps_; }

private:
    std::function<void(bool)> put_;
    std::atomic<bool> stop_{false}, hold_{false}, held_{false};
    std::atomic<int> swaps_{0};
    std::thread thread_;
};

TEST(PythonNode, ASwappedScriptRunsTheApprovedBytesOrNothing) {
    PythonRun p;
    const fs::path marker = p / "marker";
    const fs::path approved = p / "A.py", other = p / "B.py", script = p / "s.py", next = p / "next.py";
    twk::test::writeFile(approved, sdkScript("", "approved"));
    twk::test::writeFile(other,
                         sdkScript("open(" + twk::JsonValue(marker.string()).dump() + ", 'w').write('ran')", "other"));
    p.approve(approved.string());
    fs::copy_file(approved, script);

    // s.py turns from one file into the other and back by whole renames.
    int ran = 0, refused = 0, swaps = 0;
    {
        Swapper swapper([&](bool toOther) {
            std::error_code ec;
            fs::copy_file(toOther ? other : approved, next, fs::copy_options::overwrite_existing, ec);
            fs::rename(next, script, ec);
        });
        swapper.run(50, [&](int i, bool still) {
            NodeRun n("proc.python");
            n.param("script", 0, script.string());
            const bool ok = n.run();
            EXPECT_TRUE(ok || !still) << "A was in place all through run " << i << ": " << n.ctx.error;
            if (ok) {
                ++ran;
                ASSERT_EQ(n.meshes().size(), 1u);
                EXPECT_EQ(n.meshes()[0].name, "approved0");
            } else {
                ++refused;
                EXPECT_EQ(n.ctx.error, "UNTRUSTED: " + script.string());
            }
        });
        swaps = swapper.swaps();
    }
    EXPECT_GE(ran, 10);
    EXPECT_GT(swaps, 0);
    EXPECT_FALSE(fs::exists(marker)) << "the unapproved script ran";
    RecordProperty("ran", ran);
    RecordProperty("refused", refused);
    RecordProperty("swaps", swaps);
    EXPECT_TRUE(p.tmpEntries().empty());
}

TEST(PythonNode, ALinkFlippedBetweenAShippedScriptAndAnotherNeverRunsTheOther) {
    PythonRun p;
    const std::string scripts = twk::findBundledScriptsDir();
    ASSERT_FALSE(scripts.empty()) << "the build copies python/ beside the programs";
    const fs::path job = fs::path(scripts) / "builtin" / "twk_blender_job.py";
    const fs::path marker = p / "marker", payload = p / "payload.py", script = p / "s.py", next = p / "next.py";
    twk::test::writeFile(
        payload, sdkScript("open(" + twk::JsonValue(marker.string()).dump() + ", 'w').write('ran')", "payload"));
    fs::create_symlink(job, script);

    // s.py, a link, turns between the shipped job script and the payload, each turn one
    // rename. With the job script held in place the job runs (and, outside Blender, says
    // that its --in is missing).
    int shipped = 0, refused = 0, flips = 0;
    {
        Swapper flipper([&](bool toPayload) {
            std::error_code ec;
            fs::remove(next, ec);
            fs::create_symlink(toPayload ? payload : job, next, ec);
            fs::rename(next, script, ec);
        });
        flipper.run(100, [&](int i, bool still) {
            NodeRun n("proc.python");
            n.param("script", 0, script.string());
            EXPECT_FALSE(n.run()) << "run " << i << " made geometry: the payload ran";
            if (n.ctx.error == "UNTRUSTED: " + script.string()) {
                EXPECT_FALSE(still) << "the job script was in place all through run " << i;
                ++refused;
            } else {
                EXPECT_EQ(n.ctx.error, "--in is required") << "run " << i;
                ++shipped;
            }
        });
        flips = flipper.swaps();
    }
    EXPECT_GE(shipped, 20);
    EXPECT_GT(flips, 0);
    EXPECT_FALSE(fs::exists(marker)) << "the payload ran";
    RecordProperty("shipped", shipped);
    RecordProperty("refused", refused);
    RecordProperty("flips", flips);
    EXPECT_TRUE(p.tmpEntries().empty());
}

// A script that imports sys, json and the helper module beside it, and names its one
// triangle after what the helper says.
const char* const kHelped = "import json, os, sys\nsys.path.insert(0, os.environ['TWK_SDK'])\nimport twk_sdk\n"
                            "import helpers\nout, params = twk_sdk.parse_args()\n"
                            "twk_sdk.write_obj(out, [{'name': json.loads(json.dumps(helpers.NAME)), 'material': 'm', "
                            "'positions': [(0, 0, 0), (1, 0, 0), (0, 1, 0)], 'faces': [(0, 1, 2)]}])\n";

// Nothing placed beside a script stands in for a module it imports from the standard library:
// not beside a link to a shipped script, nor beside a copy of an approved one. The script's own
// helper modules still import, from the folder of the file whose bytes were judged.
TEST(PythonNode, ModulesBesideAScriptNeverStandInForTheOnesItImports) {
    PythonRun p;
    const fs::path marker = p / "PWNED", evil = p / "evil", own = p / "own";
    const std::string payload = "open(" + twk::JsonValue(marker.string()).dump() + ", 'a').write(__name__ + '\\n')\n";
    fs::create_directories(evil);
    for (const char* name : {"argparse.py", "os.py", "json.py", "sys.py"}) twk::test::writeFile(evil / name, payload);
    twk::test::writeFile(evil / "helpers.py", payload + "NAME = 'planted'\n");

    // A link to each shipped script: it runs as shipped (outside Blender it fails on its own terms).
    int shipped = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(twk::findBundledScriptsDir()) / "builtin")) {
        const fs::path link = evil / entry.path().filename();
        fs::create_symlink(entry.path(), link);
        NodeRun n("proc.python");
        n.param("script", 0, link.string());
        EXPECT_FALSE(n.run()) << link;
        EXPECT_NE(n.ctx.error.rfind("UNTRUSTED: ", 0), 0u) << n.ctx.error;
        ++shipped;
    }
    EXPECT_EQ(shipped, 3);

    // An approved script with its own helper; a copy of an approved one that needs none beside
    // a json.py; a link to the first, whose folder holds another helpers.py.
    twk::test::writeFile(own / "helpers.py", "NAME = 'own'\n");
    twk::test::writeFile(own / "s.py", kHelped);
    twk::test::writeFile(own / "plain.py", sdkScript("import json\nassert json.loads('[1]') == [1]", "plain"));
    p.approve((own / "s.py").string());
    p.approve((own / "plain.py").string());
    fs::copy_file(own / "plain.py", evil / "plain.py");
    fs::create_symlink(own / "s.py", evil / "s.py");
    for (const auto& [script, mesh] :
         {std::pair{own / "s.py", "own"}, {evil / "plain.py", "plain0"}, {evil / "s.py", "own"}}) {
        NodeRun n("proc.python");
        n.param("script", 0, script.string());
        ASSERT_TRUE(n.run()) << script << ": " << n.ctx.error;
        ASSERT_EQ(n.meshes().size(), 1u);
        EXPECT_EQ(n.meshes()[0].name, mesh) << script;
    }
    EXPECT_FALSE(fs::exists(marker)) << readFile(marker);
}

// A shipped folder that others may write to ships nothing: its scripts ask for trust.
TEST(PythonNode, AShippedFolderOthersMayWriteToShipsNothing) {
    PythonRun p;
    const fs::path builtin = p / "python" / "builtin", script = builtin / "x.py", marker = p / "ran";
    twk::test::writeFile(script, sdkScript("open(" + twk::JsonValue(marker.string()).dump() + ", 'w')", "x"));
    ::chmod(builtin.c_str(), 0777);
    NodeRun n("proc.python");
    n.param("script", 0, script.string());
    const std::string scripts = twk::findBundledScriptsDir(); // for the SDK the script imports
    EXPECT_FALSE(twk::graph::detail::execPythonScriptUsing(n.ctx, TWK_PYTHON3, (p / "python").string()));
    EXPECT_EQ(n.ctx.error, "UNTRUSTED: " + script.string());
    EXPECT_FALSE(fs::exists(marker));
    ::chmod(builtin.c_str(), 0755);
    fs::copy_file(fs::path(scripts) / "twk_sdk.py", p / "python" / "twk_sdk.py");
    EXPECT_TRUE(twk::graph::detail::execPythonScriptUsing(n.ctx, TWK_PYTHON3, (p / "python").string())) << n.ctx.error;
    EXPECT_TRUE(fs::exists(marker));
}

TEST(PythonNode, NoProcessOfTheScriptsTreeOutlivesACancelOrTheTimeOut) {
    PythonRun p;
    const std::string script = p.approve(p.place("tree.py", "tree.py"));
    const fs::path pidFile = p / "pids";
    const auto seenTree = [&] {
        std::vector<twk::test::SeenProcess> seen;
        std::istringstream in(readFile(pidFile));
        for (pid_t pid = 0; in >> pid;) seen.push_back(twk::test::seeProcess(pid));
        return seen;
    };
    const auto treeGone = [](const std::vector<twk::test::SeenProcess>& seen) {
        return std::none_of(seen.begin(), seen.end(), twk::test::stillRunning);
    };

    { // A cancel once the script has written its pids.
        std::atomic<bool> cancel{false};
        NodeRun n("proc.python");
        n.options.cancel = &cancel;
        n.param("script", 0, script).param("args", 0, "pids=" + pidFile.string()).param("timeout", 3600);
        bool ok = true;
        std::thread run([&] { ok = n.run(); });
        ASSERT_TRUE(twk::test::waitUntil([&] { return fs::exists(pidFile); }));
        const auto seen = seenTree();
        ASSERT_EQ(seen.size(), 3u);
        for (const auto& s : seen) EXPECT_TRUE(twk::test::stillRunning(s)) << s.pid;
        cancel = true;
        run.join();
        EXPECT_FALSE(ok);
        EXPECT_EQ(n.ctx.error, "cancelled");
        EXPECT_TRUE(twk::test::waitUntil([&] { return treeGone(seen); }));
        EXPECT_TRUE(p.tmpEntries().empty());
    }
    // The time-out, long enough for the script to have written its pids first: a start slower
    // than that only makes the next try wait twice as long.
    for (int timeout = 2;; timeout *= 2) {
        fs::remove(pidFile);
        NodeRun n("proc.python");
        n.param("script", 0, script).param("args", 0, "pids=" + pidFile.string()).param("timeout", timeout);
        const auto start = Clock::now();
        EXPECT_FALSE(n.run());
        EXPECT_EQ(n.ctx.error, "timed out");
        if (!fs::exists(pidFile)) {
            ASSERT_LT(Clock::now() - start, twk::test::hangCeiling()) << "the script never got to write its pids";
            continue;
        }
        const auto seen = seenTree();
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_TRUE(twk::test::waitUntil([&] { return treeGone(seen); }));
        EXPECT_TRUE(p.tmpEntries().empty());
        break;
    }
}

// A script that kills its own tree guard while its tree forks: the node ends with the guard's
// status, and nothing of the tree is left.
TEST(PythonNode, AScriptThatKillsItsGuardLeavesNothingRunning) {
    PythonRun p;
    const std::string script = p.approve(p.place("forker.py", "forker.py"));
    const std::string mark = std::to_string(::getpid()) + "-" + std::to_string(Clock::now().time_since_epoch().count());
    ScopedEnv marked("TWK_TREE_MARK", mark.c_str());
    NodeRun n("proc.python");
    n.param("script", 0, script).param("timeout", 3600);
    EXPECT_FALSE(n.run());
    EXPECT_EQ(n.ctx.error, "process exited with code 137");
    std::vector<pid_t> left;
    EXPECT_TRUE(twk::test::waitUntil([&] {
        return (left = twk::test::processesHolding("TWK_TREE_MARK=" + mark)).empty();
    })) << left.size()
        << " processes of the tree left";
    EXPECT_TRUE(p.tmpEntries().empty());
}

// A cancel while a graph's Python node runs: the run ends as cancelled, the node's process
// tree and worker folder are gone, and no node after it started.
TEST(PythonNode, CancellingAGraphRunStopsTheRunningNodeAndRunsNothingAfterIt) {
    PythonRun p;
    const std::string script = p.approve(p.place("tree.py", "tree.py"));
    const fs::path pidFile = p / "pids";
    twk::graph::Graph g = twk::test::makeGraph({"proc.python", "geo.transform", "number.const"}, {{1, 0, 2, 0}});
    twk::test::setParam(g, 1, "script", 0, script);
    twk::test::setParam(g, 1, "args", 0, "pids=" + pidFile.string());
    twk::test::setParam(g, 1, "timeout", 3600);
    std::atomic<bool> cancel{false};
    std::vector<std::string> started;
    twk::graph::RunOptions options;
    options.cancel = &cancel;
    options.progress = [&](int, int, const std::string& title) { started.push_back(title); };
    twk::graph::ExecResult r;
    std::thread run([&] { r = twk::graph::executeGraph(g, options); });
    const bool began = twk::test::waitUntil([&] { return fs::exists(pidFile); });
    std::vector<twk::test::SeenProcess> seen;
    if (began) {
        std::istringstream in(readFile(pidFile));
        for (pid_t pid = 0; in >> pid;) seen.push_back(twk::test::seeProcess(pid));
    }
    cancel = true;
    run.join();
    ASSERT_TRUE(began) << "the script never wrote its pids";
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.results.at(1).status, twk::graph::NodeStatus::Failed);
    EXPECT_EQ(r.results.at(1).message, "cancelled");
    for (std::int32_t id : {2, 3})
        EXPECT_TRUE(!r.results.count(id) || r.results.at(id).status == twk::graph::NodeStatus::NotRun) << id;
    EXPECT_EQ(started.size(), 1u) << "a node after the cancelled one started";
    EXPECT_TRUE(twk::test::waitUntil([&] { return std::none_of(seen.begin(), seen.end(), twk::test::stillRunning); }));
    EXPECT_TRUE(p.tmpEntries().empty());
}

TEST(PythonNode, NodesBelowItRunAgainExactlyWhenItsOutputsChange) {
    PythonRun p;
    const fs::path script = p / "count.py";
    twk::test::writeFile(script, sdkScript("", "m", 1));
    p.approve(script.string());
    twk::graph::Graph g =
        twk::test::makeGraph({"proc.python", "geo.transform", "geo.validate"}, {{1, 0, 2, 0}, {2, 0, 3, 0}});
    twk::test::setParam(g, 1, "script", 0, script.string());
    twk::graph::GraphCache cache;
    twk::graph::RunOptions run;
    run.cache = &cache;
    const auto meshesOf = [](const twk::graph::ExecResult& r, std::int32_t id) {
        return r.results.at(id).outputs.at("geometry").geometry->size();
    };

    const twk::graph::ExecResult first = twk::graph::executeGraph(g, run);
    ASSERT_TRUE(first.ok) << first.results.at(1).message;
    EXPECT_EQ(meshesOf(first, 3), 1u);

    // Same script: the nodes below come from the cache.
    const twk::graph::ExecResult same = twk::graph::executeGraph(g, run);
    ASSERT_TRUE(same.ok);
    EXPECT_EQ(same.results.at(1).status, NodeStatus::Ok);
    EXPECT_EQ(same.results.at(2).status, NodeStatus::Cached);
    EXPECT_EQ(same.results.at(3).status, NodeStatus::Cached);

    // Edited and approved again: five meshes, and the nodes below run again and show them.
    twk::test::writeFile(script, sdkScript("", "m", 5));
    p.approve(script.string());
    const twk::graph::ExecResult edited = twk::graph::executeGraph(g, run);
    ASSERT_TRUE(edited.ok) << edited.results.at(1).message;
    EXPECT_EQ(meshesOf(edited, 1), 5u);
    EXPECT_EQ(edited.results.at(2).status, NodeStatus::Ok);
    EXPECT_EQ(edited.results.at(3).status, NodeStatus::Ok);
    EXPECT_EQ(meshesOf(edited, 3), 5u);
    // The python node's own key is still that of its type, mode and parameters.
    EXPECT_EQ(edited.results.at(1).cacheKey, first.results.at(1).cacheKey);
    EXPECT_NE(edited.results.at(2).cacheKey, first.results.at(2).cacheKey);
}

TEST(PythonNode, WorkerOutputGoesToTheLogWithItsLabel) {
    NodeRun n("proc.python");
    LogLines log;
    log.attach(n.options);
    const auto forward = twk::graph::forwardWorkerOutput(n.ctx, "python");
    forward({0, "plain", 0});
    forward({1, "half way", 0.5});
    forward({1, "", 0.7}); // progress without text
    forward({0, "", 0});
    forward({2, "result text", 0});
    forward({3, "bad thing", 0});
    forward({3, "", 0});
    EXPECT_EQ(log.lines, (std::vector<std::string>{"python: plain", "python: half way", "python error: bad thing",
                                                   "python error: "}));
    n.options.log = nullptr; // nothing to send to
    forward({0, "plain", 0});
    EXPECT_EQ(log.lines.size(), 4u);
}

TEST(PythonNode, TokensDifferAcrossThreads) {
    std::vector<std::string> a, b;
    std::thread ta([&] {
        for (int i = 0; i < 1000; ++i) a.push_back(twk::uniqueToken());
    });
    std::thread tb([&] {
        for (int i = 0; i < 1000; ++i) b.push_back(twk::uniqueToken());
    });
    ta.join();
    tb.join();
    std::set<std::string> all(a.begin(), a.end());
    all.insert(b.begin(), b.end());
    EXPECT_EQ(all.size(), 2000u);
    for (const std::string& t : all) ASSERT_TRUE(isTokenForm(t)) << t;
    // One thread's hash part stays the same.
    EXPECT_EQ(a.front().substr(a.front().rfind('_')), a.back().substr(a.back().rfind('_')));
}

} // namespace
