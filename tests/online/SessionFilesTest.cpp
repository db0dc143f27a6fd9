// session.dat and profile.json: sealed, private, replaced whole, read with their limits.

#include "online/AccountSession.h"
#include "online/AccountSessionInternal.h"
#include "platform/SecureStore.h"

#include "tests/online/AccountHome.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using twk::test::AccountHome;
using twk::test::modeOf;

TEST(SessionFiles, WithoutAnApplicationDataFolderNothingIsReadOrWritten) {
    AccountHome home;
    twk::detail::ScopedAccountFolder none("");
    EXPECT_EQ("", twk::sessionPath());
    EXPECT_EQ("", twk::profilePath());
    EXPECT_FALSE(twk::saveSession("rt-abc"));
    twk::saveProfile({true, "u1", "Ada", true});
    EXPECT_FALSE(twk::isSignedIn());
    EXPECT_FALSE(twk::loadProfile().present);
    twk::signOut();
    EXPECT_TRUE(fs::is_empty(home.root()));
    EXPECT_FALSE(fs::exists("Tarnwick"));
}

TEST(SessionFiles, TheSessionIsSealedPrivateAndLoadsBack) {
    AccountHome home;
    EXPECT_EQ(home.session().string(), twk::sessionPath());
    EXPECT_EQ(home.profile().string(), twk::profilePath());
    ASSERT_TRUE(twk::saveSession("rt-abc"));
    const std::string bytes = twk::test::readFile(home.session());
    EXPECT_EQ(39u, bytes.size());
    EXPECT_EQ(std::string("TWKS\x01", 5), bytes.substr(0, 5));
    EXPECT_EQ(std::string::npos, bytes.find("rt-abc"));
    EXPECT_EQ(0600u, modeOf(home.session()));
    EXPECT_EQ(0700u, modeOf(home.folder()));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(home.folder()), fs::directory_iterator()));
    EXPECT_EQ("rt-abc", twk::loadSession());
    EXPECT_TRUE(twk::isSignedIn());

    ::chmod(home.session().c_str(), 0644);
    ASSERT_TRUE(twk::saveSession("rt-def"));
    EXPECT_EQ(0600u, modeOf(home.session()));
    EXPECT_EQ("rt-def", twk::loadSession());

    // Another data folder has another key (or none): the copied file does not open.
    const fs::path otherData = home.root() / "other-data";
    twk::test::ScopedEnv other("XDG_DATA_HOME", otherData.c_str());
    EXPECT_FALSE(twk::isSignedIn());
    EXPECT_FALSE(fs::exists(otherData));
}

TEST(SessionFiles, SizeLimitsOfTheSessionFile) {
    AccountHome home;
    fs::create_directories(home.folder());
    twk::test::writeFile(home.session(), std::string());
    EXPECT_EQ("", twk::loadSession());

    const std::string largest(65503, 'r');
    ASSERT_TRUE(twk::saveSession(largest));
    EXPECT_EQ(65536u, fs::file_size(home.session()));
    EXPECT_EQ(largest, twk::loadSession());

    // One byte more would make a file that is never read back: refused, the old one kept.
    EXPECT_FALSE(twk::saveSession(largest + "r"));
    EXPECT_EQ(largest, twk::loadSession());

    // A 65,537-byte file that would open is still not read.
    std::string blob, error;
    ASSERT_TRUE(twk::platform::protectData(largest + "r", blob, error)) << error;
    ASSERT_EQ(65537u, blob.size());
    twk::test::writeFile(home.session(), blob);
    EXPECT_EQ("", twk::loadSession());
}

TEST(SessionFiles, ProfileIsWrittenExactlyAndReadLeniently) {
    AccountHome home;
    twk::saveProfile({true, "u1", "Ada", true});
    EXPECT_EQ(R"({"id":"u1","display_name":"Ada","email_verified":true})", twk::test::readFile(home.profile()));
    EXPECT_EQ(0600u, modeOf(home.profile()));
    twk::AccountProfile p = twk::loadProfile();
    EXPECT_TRUE(p.present);
    EXPECT_EQ("u1", p.id);
    EXPECT_EQ("Ada", p.displayName);
    EXPECT_TRUE(p.emailVerified);

    struct Case {
        const char* text;
        bool present;
        const char* displayName;
    };
    for (const Case& c : {Case{R"({"id":5,"x":1})", false, ""},
                          {R"({"display_name":"B","email_verified":"yes"})", true, "B"},
                          {R"(["u1"])", false, ""},
                          {R"({"id":"u1")", false, ""}}) {
        twk::test::writeFile(home.profile(), std::string(c.text));
        p = twk::loadProfile();
        EXPECT_EQ(c.present, p.present) << c.text;
        EXPECT_EQ(c.displayName, p.displayName) << c.text;
        EXPECT_FALSE(p.emailVerified) << c.text;
    }

    // A name that is not UTF-8 is written as valid UTF-8.
    twk::saveProfile({true, "u2", "A\xC3(b\xE2\x82", false});
    EXPECT_EQ("{\"id\":\"u2\",\"display_name\":\"A\xEF\xBF\xBD(b\xEF\xBF\xBD\",\"email_verified\":false}",
              twk::test::readFile(home.profile()));
}

TEST(SessionFiles, SignOutLeavesNeitherFile) {
    AccountHome home;
    ASSERT_TRUE(twk::saveSession("rt-abc"));
    twk::saveProfile({true, "u1", "Ada", true});
    twk::signOut();
    EXPECT_FALSE(fs::exists(home.session()));
    EXPECT_FALSE(fs::exists(home.profile()));
    EXPECT_FALSE(twk::isSignedIn());
    EXPECT_FALSE(twk::loadProfile().present);
    twk::signOut(); // nothing left to remove: still fine
}

} // namespace
