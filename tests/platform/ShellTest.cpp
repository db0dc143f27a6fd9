// Opening a URL through the real xdg-open, with $BROWSER standing in for a desktop.

#include "platform/Shell.h"
#include "platform/TempDir.h"

#include "tests/support/Files.h"
#include "tests/support/HeadlessBrowser.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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
    const std::string url = "https://example.invalid/a?x=$(id)&y=`id`;z=1 2&q='\"";
    ASSERT_TRUE(twk::platform::openUrl(url));
    EXPECT_EQ("1:" + url, twk::test::readFile(got));
}

TEST(OpenUrl, AFailingBrowserOrNoXdgOpenIsFalse) {
    twk::platform::TempDir dir;
    {
        twk::test::HeadlessBrowser env(script(dir.path(), "browser", "exit 3\n").string());
        EXPECT_FALSE(twk::platform::openUrl("https://example.invalid/"));
    }
    twk::test::HeadlessBrowser env(script(dir.path(), "ok", "exit 0\n").string());
    twk::test::ScopedEnv path("PATH", dir.path().c_str());
    EXPECT_FALSE(twk::platform::openUrl("https://example.invalid/"));
}

} // namespace
