// Hostile and odd inputs, each run through its reader and through the command a user
// would run, in a child process with a 1 GiB address space and 20 s of CPU time: every
// one ends inside both limits with its error text (or its normal result), and none is
// killed. CPU time, not the clock, shows that it ended fast, so a busy machine cannot
// fail it; a wall ceiling only ends a hang (a read that blocks uses no CPU).

#include "export/Fs25Check.h"
#include "export/Fs25Environment.h"
#include "export/XmlReader.h"
#include "io/GltfReader.h"
#include "io/ObjReader.h"
#include "tests/support/GltfNames.h"
#include "tests/support/Processes.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr rlim_t kAddressSpace = rlim_t{1} << 30;
constexpr rlim_t kCpuSeconds = 20;

struct ChildEnd {
    bool inTime = false; // ended before the hang ceiling
    int signal = 0;      // the signal that ended it, 0 for an exit
    int exitCode = -1;
    double cpuSeconds = 0; // user and system time of the child
    rlim_t cpuLimit = 0;   // the CPU seconds it was allowed
    std::string output;    // stdout and stderr together
};

// Runs `body` in `folder` in a child whose stdout and stderr go to a pipe, whose CPU
// time is `cpuSeconds` (SIGXCPU beyond) and, with `limited`, whose address space is
// `addressSpace` (not under AddressSanitizer, whose shadow memory alone needs terabytes of
// it); the child exits with what body returns. A child still running at `ceiling` (by
// default the hang ceiling) is killed: the wall clock only ends a child that blocks.
ChildEnd runLimited(const fs::path& folder, const std::function<int()>& body, bool limited = true,
                    rlim_t addressSpace = kAddressSpace, std::chrono::milliseconds ceiling = {},
                    rlim_t cpuSeconds = kCpuSeconds) {
    ChildEnd end;
    end.cpuLimit = cpuSeconds;
    int out[2];
    if (::pipe(out) != 0) return end;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::close(out[1]);
#if !defined(__SANITIZE_ADDRESS__)
        const rlimit limit{addressSpace, addressSpace};
        if (limited) ::setrlimit(RLIMIT_AS, &limit);
#else
        (void)limited;
        (void)addressSpace;
#endif
        const rlimit cpu{cpuSeconds, cpuSeconds + 1};
        ::setrlimit(RLIMIT_CPU, &cpu);
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        const int code = body();
        std::fflush(nullptr);
        ::_exit(code);
    }
    ::close(out[1]);
    const auto stopAt =
        std::chrono::steady_clock::now() +
        (ceiling.count() > 0 ? ceiling
                             : std::chrono::duration_cast<std::chrono::milliseconds>(twk::test::hangCeiling()));
    char buffer[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(stopAt - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0) {
            end.inTime = true; // the child closed its output: it has ended or is ending
            break;
        }
        end.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    if (!end.inTime) ::kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
    end.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return end;
}

// Tarnwick.CLI with `args`, in a clean environment with its own home folder (and the test run's mark).
int execCli(const fs::path& home, const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    const std::string program = std::string(TWK_BINARY_DIR) + "/bin/Tarnwick.CLI";
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> env{"HOME=" + home.string(), "PATH=/usr/bin:/bin",
                                 "XDG_CONFIG_HOME=" + (home / ".config").string()};
    if (const std::string mark = twk::test::testRunMark(); !mark.empty()) env.push_back(mark);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    return 127;
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void expectEndedWith(const ChildEnd& end, int exitCode, const std::string& text) {
    EXPECT_TRUE(end.inTime) << "hung: still running at the hang ceiling";
    EXPECT_EQ(end.signal, 0) << "killed by signal " << end.signal
                             << (end.signal == SIGXCPU ? " (over the CPU limit)" : "") << "\n"
                             << end.output;
    EXPECT_LT(end.cpuSeconds, static_cast<double>(end.cpuLimit));
    EXPECT_EQ(end.exitCode, exitCode) << end.output;
    EXPECT_NE(end.output.find(text), std::string::npos) << "no \"" << text << "\" in:\n" << end.output;
}

const std::string kAsset = R"("asset":{"version":"2.0"})";

// One triangle in a data URI, so that a document reads as one sound mesh.
const std::string kTriangle = twk::test::gltfText(
    R"("buffers":[{"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA",)"
    R"("byteLength":36}],"bufferViews":[{"buffer":0,"byteLength":36}],)"
    R"("accessors":[{"bufferView":0,"componentType":FLOAT,"type":"VEC3","count":3}],)"
    R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"nodes":[{"mesh":0}])");

// 200 nodes that each instance a POSITION accessor of 22,369,621 zeros (no bufferView)
// with no triangles: 268 MB of points per node.
std::string manyNodesOfOneHugeAccessor() {
    std::string nodes;
    std::string roots;
    for (int i = 0; i < 200; ++i) {
        nodes += std::string(i ? "," : "") + R"({"mesh":0})";
        roots += (i ? "," : "") + std::to_string(i);
    }
    return twk::test::gltfText("{" + kAsset +
                               R"(,"accessors":[{"componentType":FLOAT,"type":"VEC3","count":22369621},)" +
                               R"({"componentType":UNSIGNED_INT,"type":"SCALAR","count":0}],)" +
                               R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],"nodes":[)" +
                               nodes + R"(],"scenes":[{"nodes":[)" + roots + "]}]}");
}

// One node and one mesh, each with a name of a million bytes, met 600 times from the
// scene; the mesh's primitive is not made of triangles, so every visit adds a warning
// that names it: 1.2 GB of names and messages from a 2 MB file.
std::string longNamesMetOften() {
    std::string roots;
    for (int i = 0; i < 600; ++i) roots += i ? ",0" : "0";
    const std::string name(1000000, 'n');
    return twk::test::gltfText("{" + kAsset + R"(,"meshes":[{"name":")" + name +
                               R"(","primitives":[{"attributes":{"POSITION":0},"mode":LINES}]}],)" +
                               R"("nodes":[{"name":")" + name + R"(","mesh":0}],"scenes":[{"nodes":[)" + roots +
                               "]}]}");
}

std::string bufferFile(const std::string& uri) {
    return "{" + kAsset + R"(,"buffers":[{"uri":")" + uri + R"(","byteLength":12}]})";
}

// A sound one-triangle document whose "extras" is one object of distinct keys, just under 4 MB.
std::string manyKeys() {
    std::string keys;
    for (int i = 0; keys.size() < 3990000; ++i) keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + "0";
    return "{" + kAsset + "," + kTriangle + R"(,"extras":{)" + keys + "}}";
}

// A placeable whose store title holds 3,200,000 "&" and nothing else.
std::string manyAmpersands() {
    return "<placeable type=\"simplePlaceable\"><storeData><name>" + std::string(3200000, '&') +
           "</name></storeData></placeable>\n";
}

std::string readerGltf(const std::string& path) {
    std::vector<twk::Mesh> meshes;
    twk::GltfReport report;
    std::string error;
    if (!twk::readGltf(path, meshes, report, error)) return error;
    return "read " + std::to_string(meshes.size()) + " mesh(es)";
}

std::string readerObj(const std::string& path) {
    std::vector<twk::Mesh> meshes;
    std::string error;
    return twk::readObj(path, meshes, error, 4000000) ? "read" : error;
}

std::string readerXml(const std::string& path) {
    std::string error;
    const std::unique_ptr<twk::XmlNode> root = twk::parseXmlFile(path, error);
    return root ? "parsed <" + root->name + ">" : error;
}

std::string readerItemCheck(const std::string& path) {
    const twk::Fs25CheckReport report = twk::checkFs25Xml(path, "", twk::Fs25Environment{});
    std::string text = report.ok ? "check ok" : "check failed";
    for (const std::string& e : report.errors) text += "\n" + e;
    return text;
}

struct Hostile {
    const char* what;
    std::function<void(const fs::path&)> make; // writes the fixture into the folder
    std::function<std::string()> reader;       // the reader's answer
    std::string readerText;                    // expected in it
    std::vector<std::string> command;          // the command a user would run
    int exitCode;
    std::string commandText; // expected in its output
};

TEST(HostileInputs, EndFastInBoundedMemoryWithTheirErrors) {
    const std::string tooLarge = "the file's meshes are too large to read (limit ";
    const std::string namesTooLarge = "the file's names and messages are too large to read (limit 67108864 bytes)";
    const std::vector<Hostile> cases = {
        {"200 nodes instancing one huge accessor",
         [](const fs::path& d) { write(d / "nodes.gltf", manyNodesOfOneHugeAccessor()); },
         [] { return readerGltf("nodes.gltf"); },
         tooLarge,
         {"inspect", "nodes.gltf"},
         1,
         "ERROR: " + tooLarge},
        {"one long name met many times",
         [](const fs::path& d) { write(d / "names.gltf", longNamesMetOften()); },
         [] { return readerGltf("names.gltf"); },
         namesTooLarge,
         {"inspect", "names.gltf"},
         1,
         "ERROR: " + namesTooLarge},
        {"a .bin that is a FIFO",
         [](const fs::path& d) {
             write(d / "fifo.gltf", bufferFile("pipe.bin"));
             ::mkfifo((d / "pipe.bin").c_str(), 0600);
         },
         [] { return readerGltf("fifo.gltf"); },
         "cannot read buffer file pipe.bin: not a regular file",
         {"inspect", "fifo.gltf"},
         1,
         "ERROR: cannot read buffer file pipe.bin: not a regular file"},
        {"a .bin that links to /dev/zero",
         [](const fs::path& d) {
             write(d / "zero.gltf", bufferFile("zero.bin"));
             fs::create_symlink("/dev/zero", d / "zero.bin");
         },
         [] { return readerGltf("zero.gltf"); },
         "cannot read buffer file zero.bin: not a regular file",
         {"convert", "zero.gltf", "out.glb"},
         1,
         "error: cannot read buffer file zero.bin: not a regular file"},
        {"a convert input that is a FIFO",
         [](const fs::path& d) { ::mkfifo((d / "pipe.obj").c_str(), 0600); },
         [] { return readerObj("pipe.obj"); },
         "cannot open pipe.obj: not a regular file",
         {"convert", "pipe.obj", "out.glb"},
         1,
         "error: cannot open pipe.obj: not a regular file"},
        {"a convert input that links to /dev/zero",
         [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "zero.glb"); },
         [] { return readerGltf("zero.glb"); },
         "cannot read zero.glb: not a regular file",
         {"convert", "zero.glb", "out.obj"},
         1,
         "error: cannot read zero.glb: not a regular file"},
        {"an .i3d that is a FIFO",
         [](const fs::path& d) { ::mkfifo((d / "pipe.i3d").c_str(), 0600); },
         [] { return readerXml("pipe.i3d"); },
         "cannot open pipe.i3d: not a regular file",
         {"fs25", "check-i3d", "pipe.i3d"},
         1,
         "ERROR: not well-formed XML: cannot open pipe.i3d: not a regular file"},
        {"an .i3d that links to /dev/zero",
         [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "zero.i3d"); },
         [] { return readerXml("zero.i3d"); },
         "cannot open zero.i3d: not a regular file",
         {"fs25", "check-i3d", "zero.i3d"},
         1,
         "ERROR: not well-formed XML: cannot open zero.i3d: not a regular file"},
        {"an item whose <base><filename> is /dev/zero",
         [](const fs::path& d) {
             write(d / "item.xml", "<placeable type=\"simplePlaceable\"><base><filename>/dev/zero</filename></base>"
                                   "</placeable>\n");
         },
         [] { return readerItemCheck("item.xml"); },
         "cannot read /dev/zero: cannot open /dev/zero: not a regular file",
         {"fs25", "check", "item.xml"},
         1,
         "ERROR: cannot read /dev/zero: cannot open /dev/zero: not a regular file"},
        {"a 4 MB object of distinct keys in a .gltf",
         [](const fs::path& d) { write(d / "keys.gltf", manyKeys()); },
         [] { return readerGltf("keys.gltf"); },
         "read 1 mesh(es)",
         {"inspect", "keys.gltf"},
         0,
         "\nOK\n"},
        {"3,200,000 \"&\" in one element",
         [](const fs::path& d) { write(d / "amp.xml", manyAmpersands()); },
         [] { return readerXml("amp.xml"); },
         "parsed <placeable>",
         {"fs25", "check", "amp.xml"},
         0,
         "\nOK\n"},
    };

    twk::test::ScratchDir scratch("twk-hostile-");
    ASSERT_FALSE(scratch.path().empty()) << scratch.error();
    const fs::path home = scratch.path() / "home";
    fs::create_directories(home);
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = scratch.path() / ("case" + std::to_string(&c - cases.data()));
        fs::create_directories(folder);
        c.make(folder);
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::error_code ec;
            if (entry.is_regular_file(ec)) {
                EXPECT_LE(entry.file_size(), 4000000u) << entry.path();
            }
        }
        expectEndedWith(runLimited(folder,
                                   [&] {
                                       std::printf("%s\n", c.reader().c_str());
                                       return 0;
                                   }),
                        0, c.readerText);
        expectEndedWith(runLimited(folder, [&] { return execCli(home, c.command); }), c.exitCode, c.commandText);
    }
}

// A value of the JSON tree takes some 100 bytes whatever its text, so a document of tiny
// values would need many times its size: 100,000,000 zeros (200 MB) stop at the reader's
// value limit inside 3 GiB of address space and 20 s of CPU time. Not under the
// sanitizers, whose allocator would need several times that.
TEST(HostileInputs, AGltfOfTinyValuesStopsAtTheValueLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs the plain allocator";
#endif
    twk::test::ScratchDir scratch("twk-values-");
    ASSERT_FALSE(scratch.path().empty()) << scratch.error();
    const fs::path home = scratch.path() / "home";
    fs::create_directories(home);
    {
        std::ofstream out(scratch.path() / "zeros.gltf", std::ios::binary);
        out << "{\"asset\":{\"version\":\"2.0\"},\"extras\":[0";
        const std::string block = [] {
            std::string b;
            for (int i = 0; i < 1000000; ++i) b += ",0";
            return b;
        }();
        for (int i = 0; i < 100; ++i) out << block;
        out << "]}";
        ASSERT_TRUE(out.good());
    }
    // A text long enough to pass the limit is first read without building a tree, so the
    // refusal takes a second or two of CPU: the child gets 20 s of it (SIGXCPU past that);
    // the wall clock, the hang ceiling, only ends a child that blocks.
    const ChildEnd end = runLimited(
        scratch.path(),
        [&] {
            return execCli(home, {"inspect", "zeros.gltf"});
        },
        true, rlim_t{3} << 30);
    RecordProperty("cpu_seconds", std::to_string(end.cpuSeconds));
    expectEndedWith(end, 1, "ERROR: invalid glTF JSON: the document has too many values (limit 16777216)\n");
}

TEST(HostileInputs, CommandsThatNeedNoGpuLoadNoVulkanDriver) {
    twk::test::ScratchDir scratch("twk-novulkan-");
    ASSERT_FALSE(scratch.path().empty()) << scratch.error();
    const fs::path home = scratch.path() / "home";
    const fs::path work = scratch.path() / "work";
    fs::create_directories(home);
    fs::create_directories(work);
    write(work / "tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    write(work / "scene.i3d", "<i3D version=\"1.6\"><Scene><TransformGroup name=\"a\" nodeId=\"1\"/></Scene></i3D>\n");
    write(work / "item.xml", "<placeable type=\"simplePlaceable\"><base><filename>scene.i3d</filename></base>"
                             "</placeable>\n");
    const std::vector<std::string> loud = {"VK_LOADER_DEBUG=all", std::string("VK_DRIVER_FILES=") + TWK_LAVAPIPE_ICD};

    const std::vector<std::vector<std::string>> quiet = {
        {"inspect", "tri.obj"},        {"convert", "tri.obj", "tri.glb"},
        {"inspect", "tri.glb"},        {"fs25", "check-i3d", "scene.i3d"},
        {"fs25", "check", "item.xml"}, {"generate", "building"}};
    for (const std::vector<std::string>& args : quiet) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const ChildEnd end = runLimited(work, [&] { return execCli(home, args, loud); });
        expectEndedWith(end, 0, "");
        for (const char* mark : {"Loader", "LAYER", "DRIVER", "INFO:"})
            EXPECT_EQ(end.output.find(mark), std::string::npos) << "Vulkan loader output:\n" << end.output;
    }

    // Commands that do ask for a GPU still start it (here without the address-space
    // limit, which the software driver's pipeline compiler does not run in).
    const std::vector<std::string> driver = {std::string("VK_DRIVER_FILES=") + TWK_LAVAPIPE_ICD};
    expectEndedWith(runLimited(
                        work, [&] { return execCli(home, {"list-devices"}, driver); }, false),
                    0, "[dx12] (active)");
    expectEndedWith(runLimited(
                        work,
                        [&] {
                            return execCli(home, {"help", "--gpu-backend", "metal"}, driver);
                        },
                        false),
                    0, "warning: GPU backend 'metal' is not available; using the default\n");
}

} // namespace
