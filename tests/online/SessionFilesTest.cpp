// session.dat and profile.json: sealed, private, replaced whole, read with their limits.

#include "online/AccountSession.h"
#include "online/AccountSessionInternal.h"
#include "platform/SecureStore.h"

#include "tests/online/AccountHome.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <string>
#include <vector>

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

// A rotated refresh token replaces the file only while it still holds what the exchange
// started from: a sign-out, or another sign-in, made meanwhile stands.
TEST(SessionFiles, ARotationNeverUndoesASignOutOrANewerSignIn) {
    AccountHome home;
    ASSERT_TRUE(twk::saveSession("rt-1"));
    std::string read = twk::detail::readSessionBlob();
    ASSERT_FALSE(read.empty());
    EXPECT_TRUE(twk::detail::rotateSession(read, "rt-2"));
    EXPECT_EQ("rt-2", twk::loadSession());

    read = twk::detail::readSessionBlob();
    twk::signOut();
    EXPECT_FALSE(twk::detail::rotateSession(read, "rt-3"));
    EXPECT_FALSE(fs::exists(home.session()));
    EXPECT_FALSE(twk::isSignedIn());

    ASSERT_TRUE(twk::saveSession("rt-4"));
    read = twk::detail::readSessionBlob();
    ASSERT_TRUE(twk::saveSession("rt-other"));
    EXPECT_FALSE(twk::detail::rotateSession(read, "rt-5"));
    EXPECT_EQ("rt-other", twk::loadSession());
    EXPECT_FALSE(twk::detail::rotateSession("", "rt-6")) << "nothing was read: nothing to rotate";
    EXPECT_EQ("rt-other", twk::loadSession());
}

// A session bus that takes connections and never answers them: a key lookup through it
// waits, as one behind a slow or locked keyring does, until the bus goes away.
class SilentBus {
public:
    explicit SilentBus(const fs::path& socketPath) : address_("unix:path=" + socketPath.string()) {
        listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, socketPath.c_str(), sizeof a.sun_path - 1);
        EXPECT_EQ(0, ::bind(listening_, reinterpret_cast<sockaddr*>(&a), sizeof a));
        EXPECT_EQ(0, ::listen(listening_, 4));
    }
    ~SilentBus() { goAway(); }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;
    const std::string& address() const { return address_; }

    // The sign that a lookup has begun: its connection came in (false after the hang ceiling).
    bool awaitLookup() {
        pollfd p{listening_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(twk::test::hangCeiling().count())) != 1) return false;
        const int client = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return false;
        clients_.push_back(client);
        return true;
    }
    // The lookups so far fail: their connections close.
    void endLookups() {
        for (int fd : clients_) ::close(fd);
        clients_.clear();
    }
    void goAway() {
        endLookups();
        if (listening_ >= 0) ::close(listening_);
        listening_ = -1;
    }

private:
    std::string address_;
    int listening_ = -1;
    std::vector<int> clients_;
};

bool endsWithinTheCeiling(std::future<void>& work) {
    return work.wait_for(twk::test::hangCeiling()) == std::future_status::ready;
}

TEST(SessionFiles, TheFilesNeverWaitForTheKeyring) {
    AccountHome home;
    ASSERT_TRUE(twk::saveSession("rt-abc")); // the key file: no bus yet
    twk::saveProfile({true, "u1", "Ada", true});

    // Declared before the bus: should a step hang, the bus goes first and so lets it end.
    std::future<std::string> loaded;
    std::future<bool> saved;
    std::future<void> removal, profile;
    SilentBus bus(home.root() / "bus");
    twk::test::ScopedEnv onTheBus("DBUS_SESSION_BUS_ADDRESS", bus.address());

    // Opening the session waits for the keyring: removing both files does not.
    loaded = std::async(std::launch::async, [] { return twk::loadSession(); });
    ASSERT_TRUE(bus.awaitLookup());
    removal = std::async(std::launch::async, [] { twk::signOut(); });
    EXPECT_TRUE(endsWithinTheCeiling(removal)) << "the removal waited for the keyring";
    bus.endLookups();                  // the key file serves
    EXPECT_EQ("rt-abc", loaded.get()); // what it read before the removal

    // Nor does the profile while a session is being sealed.
    saved = std::async(std::launch::async, [] { return twk::saveSession("rt-new"); });
    ASSERT_TRUE(bus.awaitLookup());
    profile = std::async(std::launch::async, [] {
        twk::saveProfile({true, "u2", "Bo", false});
        (void)twk::loadProfile();
    });
    EXPECT_TRUE(endsWithinTheCeiling(profile)) << "the profile waited for the keyring";

    bus.endLookups();
    EXPECT_TRUE(saved.get());
    bus.goAway(); // from here a lookup fails at once
    EXPECT_EQ("rt-new", twk::loadSession());
    EXPECT_EQ("Bo", twk::loadProfile().displayName);
}

} // namespace
