/*
 * Checks which folder each per-user lookup settles on, from environment variables, a
 * user-dirs.dirs file or a default under HOME. Each test points HOME at an emptied folder of its
 * own, then changes one variable or file at a time and asks again. The lookups must therefore
 * follow the current environment on each call: an answer remembered from the first call would fail
 * the later checks.
 */
#include "platform/KnownFolders.h"

#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using twk::test::ScopedEnv;

// Removes the folder before making it, since a user-dirs.dirs left by an earlier run would defeat
// the first documents check.
std::filesystem::path freshDir(const char* leaf) {
    auto d = std::filesystem::path(::testing::TempDir()) / leaf;
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

} // namespace

TEST(KnownFolders, AppDataPrefersAppDataThenXdgThenHomeConfig) {
    auto home = freshDir("kf_home");
    ScopedEnv h("HOME", home.c_str());
    {
        ScopedEnv a("APPDATA", "/srv/appdata");
        ScopedEnv x("XDG_CONFIG_HOME", "/srv/xdg");
        EXPECT_EQ(twk::platform::appDataDir(), "/srv/appdata");
    }
    ScopedEnv a("APPDATA", nullptr);
    {
        ScopedEnv x("XDG_CONFIG_HOME", "/srv/xdg");
        EXPECT_EQ(twk::platform::appDataDir(), "/srv/xdg");
    }
    ScopedEnv x("XDG_CONFIG_HOME", "relative/dir"); // ignored: not absolute
    EXPECT_EQ(twk::platform::appDataDir(), home / ".config");
}

TEST(KnownFolders, DocumentsFromUserDirsOrHomeDocuments) {
    auto home = freshDir("kf_docs");
    ScopedEnv h("HOME", home.c_str());
    ScopedEnv x("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(twk::platform::documentsDir(), home / "Documents");
    std::filesystem::create_directories(home / ".config");
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before the next lookup reads it.
    std::ofstream(home / ".config" / "user-dirs.dirs") << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    EXPECT_EQ(twk::platform::documentsDir(), home / "Dokumente");
    EXPECT_EQ(twk::platform::userProfileDir(), home);
}

TEST(KnownFolders, DataHomeIsAnAbsoluteXdgDataHomeElseHomeLocalShare) {
    auto home = freshDir("kf_data");
    ScopedEnv h("HOME", home.c_str());
    {
        ScopedEnv x("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(twk::platform::dataHomeDir(), "/srv/data");
    }
    ScopedEnv x("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(twk::platform::dataHomeDir(), home / ".local" / "share");
}
