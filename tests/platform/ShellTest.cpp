// Opening a URL through the real xdg-open, with $BROWSER standing in for a desktop, and
// paths and URLs through a stand-in opener named by $TWK_OPENER.

#include "platform/Shell.h"
#include "platform/ShellInternal.h"
#include "platform/TempDir.h"

#include "tests/support/Files.h"
#include "tests/support/HeadlessBrowser.h"
#include "tests/support/Processes.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path script(const fs::path& dir, const char* name, const std::string& body) {
    const fs::path p = dir / name;
    twk::test::writeFile(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
    return p;
}

TEST(OpenUrl, TheUrlReachesTheBrowserAsOneArgument) {
    twk::platform::TempDir dir;
    const fs::path got = dir.path() / "got";
    const fs::path browser = script(dir.path(), "browser", "printf '%s' \"$#:$1\" > '" + got.string() + "'\n");
    twk::test::HeadlessBrowser env(browser.string());
    twk::platform::detail::ScopedOpenerPatience onlyItsExit(-1); // `got` is written before it exits
    const std::string url = "https://example.invalid/a?x=$(id)&y=`id`;z=1 2&q='\"";
    ASSERT_TRUE(twk::platform::openUrl(url));
    EXPECT_EQ("1:" + url, twk::test::readFile(got));
}

TEST(OpenUrl, AFailingBrowserOrNoXdgOpenIsFalse) {
    twk::platform::TempDir dir;
    {
        // However long xdg-open takes here, its exit decides.
        twk::platform::detail::ScopedOpenerPatience onlyItsExit(-1);
        twk::test::HeadlessBrowser env(script(dir.path(), "browser", "exit 3\n").string());
        EXPECT_FALSE(twk::platform::openUrl("https://example.invalid/"));
    }
    twk::test::HeadlessBrowser env(script(dir.path(), "ok", "exit 0\n").string());
    twk::test::ScopedEnv path("PATH", dir.path().c_str());
    EXPECT_FALSE(twk::platform::openUrl("https://example.invalid/"));
}

// A stand-in opener that adds its pid to dir/pids, writes each argument on its own line into
// `log`, then waits until the file dir/release exists; without it, it ends once `dir` is gone or
// the test program that started it has ended, so that a failed test leaves nothing running.
fs::path loggingOpener(const fs::path& dir, const fs::path& log) {
    const std::string d = dir.string();
    return script(dir, "opener",
                  "echo $$ >> '" + d + "/pids'\n" + "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                      log.string() + ".part'\n" + "mv '" + log.string() + ".part' '" + log.string() + "'\n" +
                      "while [ ! -e '" + d + "/release' ] && [ -d '" + d +
                      "' ] && kill -0 $PPID 2>/dev/null; do sleep 0.05; done\n");
}

// The stand-in openers a test started (`started`, counted by the test), released and waited for
// on every way out of the test, before their folder is removed.
struct Openers {
    fs::path dir;
    std::size_t started = 0;
    ~Openers() {
        twk::test::writeFile(dir / "release", "");
        std::vector<pid_t> pids;
        EXPECT_TRUE(twk::test::waitUntil([&] {
            pids.clear();
            std::ifstream in(dir / "pids");
            for (pid_t pid; in >> pid;) pids.push_back(pid);
            return pids.size() >= started;
        })) << started
            << " opener(s) started, " << pids.size() << " ran";
        for (const pid_t pid : pids) EXPECT_TRUE(twk::test::processGone(pid)) << "opener " << pid;
    }
};

TEST(OpenPath, TheTargetReachesTheOpenerAsOneArgumentAndNothingWaitsForIt) {
    twk::platform::TempDir dir;
    const fs::path log = dir.path() / "log", release = dir.path() / "release";
    Openers openers{dir.path()};
    twk::test::ScopedEnv opener("TWK_OPENER", loggingOpener(dir.path(), log).c_str());
    const std::string target = (dir.path() / "a'$(touch pwned)'\";touch pwned;\".png").string();
    // Returns while the opener still runs: it cannot end before `release` exists.
    ASSERT_TRUE(twk::platform::openPath(target));
    ++openers.started;
    ASSERT_TRUE(twk::test::waitUntil([&] { return fs::exists(log); }));
    EXPECT_FALSE(fs::exists(release));
    EXPECT_EQ(target + "\n", twk::test::readFile(log));
    EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(OpenPath, TheOpenerStandsInForXdgOpenInOpenUrlToo) {
    twk::platform::TempDir dir;
    const fs::path log = dir.path() / "log", release = dir.path() / "release";
    twk::test::writeFile(release, "");
    Openers openers{dir.path()};
    twk::test::ScopedEnv opener("TWK_OPENER", loggingOpener(dir.path(), log).c_str());
    ASSERT_TRUE(twk::platform::openUrl("https://example.invalid/a b"));
    ++openers.started;
    EXPECT_EQ("https://example.invalid/a b\n", twk::test::readFile(log));
}

TEST(OpenUrl, AnOpenerStillRunningAfterItsTimeCountsAsOpened) {
    twk::platform::TempDir dir;
    const fs::path log = dir.path() / "log", release = dir.path() / "release";
    Openers openers{dir.path()};
    twk::test::ScopedEnv opener("TWK_OPENER", loggingOpener(dir.path(), log).c_str());
    {
        // The stand-in cannot end before `release` exists: opened while it runs.
        twk::platform::detail::ScopedOpenerPatience none(0);
        const bool opened = twk::platform::openUrl("https://example.invalid/");
        EXPECT_TRUE(opened);
        openers.started += opened;
        EXPECT_FALSE(fs::exists(release));
    }
    twk::platform::detail::ScopedOpenerPatience onlyItsExit(-1);
    twk::platform::UrlOpener running;
    ASSERT_TRUE(running.start("https://example.invalid/"));
    ++openers.started;
    ASSERT_TRUE(twk::test::waitUntil([&] { return fs::exists(log); }));
    EXPECT_EQ(twk::platform::UrlOpener::State::running, running.poll());
    twk::test::writeFile(release, "");
    EXPECT_TRUE(twk::test::waitUntil([&] { return running.poll() != twk::platform::UrlOpener::State::running; }));
    EXPECT_EQ(twk::platform::UrlOpener::State::opened, running.poll());
}

TEST(OpenPath, NothingStartsForAnOptionLikeOrEmptyTargetOrWithoutAnOpener) {
    twk::platform::TempDir dir;
    const fs::path log = dir.path() / "log", release = dir.path() / "release";
    twk::test::writeFile(release, "");
    {
        twk::test::ScopedEnv opener("TWK_OPENER", loggingOpener(dir.path(), log).c_str());
        EXPECT_FALSE(twk::platform::openPath("-x"));
        EXPECT_FALSE(twk::platform::openPath(""));
    }
    twk::test::ScopedEnv noOpener("TWK_OPENER", nullptr);
    twk::test::ScopedEnv path("PATH", "/nonexistent");
    EXPECT_FALSE(twk::platform::openPath(dir.path().string()));
    EXPECT_FALSE(fs::exists(log));
}

} // namespace
