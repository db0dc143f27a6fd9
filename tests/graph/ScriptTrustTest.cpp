#include "core/Sha256.h"
#include "core/ToolDiscovery.h"
#include "graph/ScriptTrust.h"
#include "tests/graph/WorkerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using twk::test::lines;
using twk::test::readFile;
using twk::test::ScopedEnv;
using twk::test::WorkerScratch;
using twk::test::writeFile;

const char* const kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ScriptTrust, ApprovalRecordsTheContentsNotTheName) {
    WorkerScratch w;
    const fs::path s = w / "s.py";
    writeFile(s, "print('fence')\n");
    EXPECT_EQ(twk::trustFilePath(), w.trustFile());
    EXPECT_FALSE(twk::isScriptTrusted(s.string()));

    std::string error = "untouched";
    ASSERT_TRUE(twk::trustScript(s.string(), error));
    EXPECT_EQ(error, "untouched");
    const std::string line = twk::sha256FileHex(s.string()) + " " + s.string() + "\n";
    EXPECT_EQ(readFile(w.trustFile()), line);
    ASSERT_TRUE(twk::trustScript(s.string(), error)); // approving again appends an equal line
    EXPECT_EQ(readFile(w.trustFile()), line + line);

    EXPECT_TRUE(twk::isScriptTrusted(s.string()));
    writeFile(s, "print('fencE')\n"); // one byte changed
    EXPECT_FALSE(twk::isScriptTrusted(s.string()));
    writeFile(s, "print('fence')\n"); // restored: the recorded digest fits again
    EXPECT_TRUE(twk::isScriptTrusted(s.string()));
    fs::create_directories(w / "elsewhere");
    fs::copy_file(s, w / "elsewhere" / "copy.py");
    EXPECT_TRUE(twk::isScriptTrusted((w / "elsewhere" / "copy.py").string()));

    // An empty script has a digest like any other.
    writeFile(w / "empty.py", "");
    ASSERT_TRUE(twk::trustScript((w / "empty.py").string(), error));
    EXPECT_TRUE(endsWith(readFile(w.trustFile()), std::string(kEmptyDigest) + " " + (w / "empty.py").string() + "\n"));
    EXPECT_TRUE(twk::isScriptTrusted((w / "empty.py").string()));
}

TEST(ScriptTrust, OnlyTheKeyBeforeTheFirstSpaceCounts) {
    WorkerScratch w;
    writeFile(w / "s.py", "x = 1\n");
    const std::string digest = twk::sha256FileHex((w / "s.py").string());
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const struct {
        std::string text;
        bool trusted;
    } cases[] = {
        {upper + " s.py\n", false},                   // case counts
        {digest + "\n", false},                       // no space: no key
        {digest, false},                              // nor at the end of the file
        {"\n\n" + digest + "x s.py\n", false},        // a longer key
        {" " + digest + "\n", false},                 // an empty key
        {digest + " x\r", true},                      // the CR belongs to the path
        {"junk\n" + digest + "  two spaces\n", true}, // the path part is never looked at
        {"a b\r\n" + digest + " \n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(w.trustFile(), c.text);
        EXPECT_EQ(twk::isScriptTrusted((w / "s.py").string()), c.trusted);
    }
}

TEST(ScriptTrust, FailuresAndTheirOrder) {
    WorkerScratch w;
    writeFile(w / "s.py", "x = 1\n");
    fs::create_directories(w / "folder.py");
    std::string error;
    // The script is read before the location is asked for.
    for (const fs::path& appData : {w.appData, fs::path()}) {
        for (const fs::path& bad : {w / "missing.py", w / "folder.py"}) {
            error.clear();
            EXPECT_FALSE(twk::detail::trustScriptIn(bad.string(), appData, error));
            EXPECT_EQ(error, "cannot read script");
        }
    }
    EXPECT_FALSE(twk::isScriptTrusted((w / "folder.py").string()));

    // No location: nothing can be approved, nothing is trusted.
    EXPECT_EQ(twk::detail::trustFilePathIn(fs::path()), "");
    EXPECT_FALSE(twk::detail::trustScriptIn((w / "s.py").string(), fs::path(), error));
    EXPECT_EQ(error, "no trust file location");
    ASSERT_TRUE(twk::trustScript((w / "s.py").string(), error)); // the same script, approved in APPDATA
    EXPECT_FALSE(twk::detail::isScriptTrustedIn((w / "s.py").string(), "", fs::path()));
    EXPECT_TRUE(twk::detail::isScriptTrustedIn((w / "s.py").string(), "", w.appData));

    // A folder where the trust file belongs.
    const fs::path other = w / "other";
    fs::create_directories(other / "Tarnwick" / "trusted_scripts.txt");
    EXPECT_FALSE(twk::detail::trustScriptIn((w / "s.py").string(), other, error));
    EXPECT_EQ(error, "cannot write trust list");
    EXPECT_FALSE(twk::detail::isScriptTrustedIn((w / "s.py").string(), "", other));

    // A FIFO there neither blocks nor takes the line.
    const fs::path fifo = w / "fifo";
    fs::create_directories(fifo / "Tarnwick");
    ASSERT_EQ(::mkfifo((fifo / "Tarnwick" / "trusted_scripts.txt").c_str(), 0600), 0);
    EXPECT_FALSE(twk::detail::trustScriptIn((w / "s.py").string(), fifo, error));
    EXPECT_EQ(error, "cannot write trust list");
    EXPECT_FALSE(twk::detail::isScriptTrustedIn((w / "s.py").string(), "", fifo));
}

TEST(ScriptTrust, TheListIsPrivateAndIgnoredWhenOthersCouldWriteIt) {
    WorkerScratch w;
    writeFile(w / "s.py", "x = 1\n");
    const std::string script = (w / "s.py").string();
    const fs::path folder = w.appData / "Tarnwick";
    const auto modeOf = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    std::string error;
    const mode_t umask = ::umask(0);
    const bool made = twk::trustScript(script, error);
    ::umask(umask);
    ASSERT_TRUE(made) << error;
    EXPECT_EQ(modeOf(w.appData), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(w.trustFile()), 0600u);
    EXPECT_TRUE(twk::isScriptTrusted(script));

    // Writable by others, or owned by another user: nothing trusted, nothing added.
    const std::string before = readFile(w.trustFile());
    struct Case {
        fs::path path;
        mode_t mode;
        const char* why;
    };
    for (const Case& c : {Case{w.trustFile(), 0620, "it can be written by other users"},
                          Case{w.trustFile(), 0602, "it can be written by other users"},
                          Case{folder, 0770, "its folder can be written by other users"},
                          Case{folder, 0703, "its folder can be written by other users"}}) {
        ::chmod(c.path.c_str(), c.mode);
        EXPECT_FALSE(twk::isScriptTrusted(script)) << c.path << " " << c.mode;
        EXPECT_FALSE(twk::trustScript(script, error));
        EXPECT_EQ(error, "cannot use the trust list " + w.trustFile() + ": " + c.why);
        ::chmod(c.path.c_str(), c.path == folder ? 0700 : 0600);
        EXPECT_TRUE(twk::isScriptTrusted(script));
    }
    EXPECT_EQ(readFile(w.trustFile()), before);
    if (::geteuid() == 0) { // root may give the file away
        ASSERT_EQ(::chown(w.trustFile().c_str(), 65534, 65534), 0);
        EXPECT_FALSE(twk::isScriptTrusted(script));
        EXPECT_FALSE(twk::trustScript(script, error));
        EXPECT_EQ(error, "cannot use the trust list " + w.trustFile() + ": it belongs to another user");
    }
}

TEST(ScriptTrust, ShippedScriptsAreThoseBelowBuiltin) {
    WorkerScratch w;
    const fs::path p = w / "python";
    fs::create_directories(p / "builtin");
    fs::create_directories(p / "builtin2");
    fs::create_directories(p / "Builtin");
    for (const char* f : {"builtin/x.py", "builtin2/x.py", "Builtin/x.py", "builtin\\x.py"}) writeFile(p / f, "x\n");
    const std::string scripts = p.string();
    const struct {
        std::string script;
        bool shipped;
    } cases[] = {
        {(p / "builtin/x.py").string(), true},
        {(p / "builtin/missing.py").string(), true}, // need not exist
        {(p / "builtin/./sub/../x.py").string(), true},
        {(p / "builtin").string(), false}, // the folder itself
        {(p / "builtin/").string(), false},
        {(p / "builtin2/x.py").string(), false},
        {(p / "Builtin/x.py").string(), false},  // case counts
        {(p / "builtin\\x.py").string(), false}, // "\" is part of the name
        {(p / "builtin/../x.py").string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(twk::detail::isBundledScriptIn(c.script, scripts), c.shipped);
        // Shipped ones that can be read are trusted with no trust file at all.
        EXPECT_EQ(twk::detail::isScriptTrustedIn(c.script, scripts, w.appData), c.shipped && fs::exists(c.script));
        EXPECT_FALSE(twk::detail::isBundledScriptIn(c.script, ""));
    }
    EXPECT_FALSE(fs::exists(w.trustFile()));

    // A relative name is taken against the current folder.
    const fs::path before = fs::current_path();
    fs::current_path(p);
    EXPECT_TRUE(twk::detail::isBundledScriptIn("builtin/x.py", scripts));
    EXPECT_TRUE(twk::detail::isBundledScriptIn("builtin/x.py", "."));
    fs::current_path(before);

    // The build's own helper scripts.
    const std::string found = twk::findBundledScriptsDir();
    ASSERT_FALSE(found.empty()) << "the build copies python/ beside the programs";
    EXPECT_TRUE(twk::isBundledScript(found + "/builtin/twk_blender_job.py"));
    EXPECT_FALSE(twk::isBundledScript(found + "/generators/fence.py"));
}

TEST(ScriptTrust, ShippedTrustGoesByTheBytesReadNotByWhereAPathLeads) {
    WorkerScratch w;
    const fs::path p = w / "python";
    fs::create_directories(p / "builtin" / "sub");
    const std::string shipped = "print('shipped')\n", payload = "print('payload')\n";
    writeFile(p / "builtin" / "job.py", shipped);
    writeFile(p / "builtin" / "sub" / "deep.py", shipped);
    writeFile(w / "payload.py", payload);
    fs::create_symlink(p / "builtin" / "job.py", w / "link.py");
    fs::create_directory_symlink(p / "builtin", w / "linked-builtin");
    const std::string scripts = p.string();
    const struct {
        std::string script, source;
        bool trusted;
    } cases[] = {
        {(p / "builtin" / "job.py").string(), shipped, true},
        {(p / "builtin" / "sub" / "deep.py").string(), shipped, true},
        {(w / "link.py").string(), shipped, true},                   // a link to it reads the shipped bytes
        {(w / "linked-builtin" / "job.py").string(), shipped, true}, // so does a link to the folder
        // The path leads into the shipped folder, but the bytes read are others: a link
        // turned to another file between the read and the check, or a file grown since.
        {(w / "link.py").string(), payload, false},
        {(p / "builtin" / "job.py").string(), payload, false},
        {(p / "builtin" / "job.py").string(), shipped + "#", false},
        {(p / "builtin" / "job.py").string(), shipped.substr(1), false},
        {(p / "builtin" / "job.py").string(), "", false},
        {(p / "builtin" / "missing.py").string(), shipped, false},
        {(w / "payload.py").string(), shipped, false}, // shipped bytes elsewhere are an ordinary script
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script + " holding " + c.source);
        EXPECT_EQ(twk::detail::isScriptSourceTrustedIn(c.script, c.source, scripts, w.appData), c.trusted);
    }
    // A link below the shipped folder to a file outside it is not shipped, whatever it reads.
    fs::create_symlink(w / "payload.py", p / "builtin" / "planted.py");
    EXPECT_FALSE(
        twk::detail::isScriptSourceTrustedIn((p / "builtin" / "planted.py").string(), payload, scripts, w.appData));
    EXPECT_FALSE(twk::detail::isScriptTrustedIn((p / "builtin" / "planted.py").string(), scripts, w.appData));

    // Beyond the shipped ones the trust list decides, on the digest of the bytes read.
    std::string error;
    ASSERT_TRUE(twk::detail::trustScriptSourceIn((w / "link.py").string(), payload, w.appData, error)) << error;
    EXPECT_TRUE(twk::detail::isScriptSourceTrustedIn((w / "link.py").string(), payload, scripts, w.appData));
    EXPECT_EQ(readFile(w.trustFile()), twk::sha256Hex(payload) + " " + (p / "builtin" / "job.py").string() + "\n");
}

// A shipped folder or file that others may write to, or a file of another user, holds what
// anyone put there: the trust list judges it as any other script.
TEST(ScriptTrust, ShippedOnlyWhileTheFolderAndTheFileAreTheOwnersAlone) {
    WorkerScratch w;
    const fs::path p = w / "python", builtin = p / "builtin", job = builtin / "job.py";
    fs::create_directories(builtin);
    const std::string shipped = "print('shipped')\n";
    writeFile(job, shipped);
    ::chmod(builtin.c_str(), 0755);
    ::chmod(job.c_str(), 0644);
    const auto trusted = [&] { return twk::detail::isScriptTrustedIn(job.string(), p.string(), w.appData); };
    ASSERT_TRUE(trusted());
    struct Case {
        fs::path path;
        mode_t mode, back;
    };
    for (const Case& c :
         {Case{builtin, 0777, 0755}, Case{builtin, 0757, 0755}, Case{job, 0666, 0644}, Case{job, 0646, 0644}}) {
        SCOPED_TRACE(c.path.string() + " " + std::to_string(c.mode));
        ::chmod(c.path.c_str(), c.mode);
        EXPECT_FALSE(trusted());
        EXPECT_FALSE(twk::detail::isScriptSourceTrustedIn(job.string(), shipped, p.string(), w.appData));
        ::chmod(c.path.c_str(), c.back);
        EXPECT_TRUE(trusted());
    }
    if (::geteuid() == 0) { // root may give the file away
        ASSERT_EQ(::chown(job.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(trusted());
        ASSERT_EQ(::chown(job.c_str(), 0, 0), 0);
    }
    // Then the bytes approved count as anywhere else.
    ::chmod(builtin.c_str(), 0777);
    std::string error;
    ASSERT_TRUE(twk::detail::trustScriptIn(job.string(), w.appData, error)) << error;
    EXPECT_TRUE(trusted());
}

TEST(ScriptTrust, NormalisedPaths) {
    WorkerScratch w;
    const fs::path d = w / "d";
    fs::create_directories(d / "a");
    EXPECT_EQ(twk::normaliseScriptPath((d / "a/./b/../c.py").string()), fs::canonical(d).string() + "/a/c.py");
    fs::create_directory_symlink(d / "a", w / "link");
    EXPECT_EQ(twk::normaliseScriptPath((w / "link/x/../y.py").string()), (d / "a" / "y.py").string());

    // Relative, with a first part that does not exist: still made absolute.
    const fs::path before = fs::current_path();
    fs::current_path(d);
    EXPECT_EQ(twk::normaliseScriptPath("missing/../m.py"), (d / "m.py").string());
    EXPECT_EQ(twk::normaliseScriptPath("a//c.py"), (d / "a" / "c.py").string());

    // A link loop cannot be resolved: the text comes back as given.
    fs::create_symlink("loop", d / "loop");
    EXPECT_EQ(twk::normaliseScriptPath("loop/x.py"), "loop/x.py");
    fs::current_path(before);

    // A line feed in a file's name must not add a line of its own to the list, and no other
    // control byte of it reaches the file.
    writeFile(w / "s.py", "x = 2\n");
    const fs::path sneaky = w / ("a\n" + twk::sha256FileHex((w / "s.py").string()) + " b\r\t\x7f.py");
    writeFile(sneaky, "x = 1\n");
    std::string error;
    ASSERT_TRUE(twk::trustScript(sneaky.string(), error)) << error;
    EXPECT_EQ(lines(readFile(w.trustFile())).size(), 1u);
    const std::string shown = w.dir.str() + "/a?" + twk::sha256FileHex((w / "s.py").string()) + " b???.py";
    EXPECT_EQ(readFile(w.trustFile()), twk::sha256FileHex(sneaky.string()) + " " + shown + "\n");
    EXPECT_TRUE(twk::isScriptTrusted(sneaky.string()));
    EXPECT_FALSE(twk::isScriptTrusted((w / "s.py").string()));
}

TEST(ScriptTrust, ConcurrentApprovalsAppendWholeLines) {
    WorkerScratch w;
    std::vector<fs::path> scripts;
    for (int t = 0; t < 8; ++t) {
        scripts.push_back(w / ("script_with_a_longer_name_" + std::to_string(t) + ".py"));
        writeFile(scripts.back(), "thread " + std::to_string(t) + "\n");
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::string error;
            for (int i = 0; i < 100; ++i) EXPECT_TRUE(twk::trustScript(scripts[t].string(), error)) << error;
        });
    for (std::thread& t : threads) t.join();
    const std::string text = readFile(w.trustFile());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::vector<std::string> expected;
    for (const fs::path& s : scripts) expected.push_back(twk::sha256FileHex(s.string()) + " " + s.string());
    const std::vector<std::string> got = lines(text);
    EXPECT_EQ(got.size(), 800u);
    std::vector<int> perScript(8, 0);
    for (const std::string& line : got) {
        const auto it = std::find(expected.begin(), expected.end(), line);
        ASSERT_NE(it, expected.end()) << line;
        ++perScript[static_cast<std::size_t>(it - expected.begin())];
    }
    for (int n : perScript) EXPECT_EQ(n, 100);
}

} // namespace
