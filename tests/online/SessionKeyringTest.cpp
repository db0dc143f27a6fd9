// The session key in a real desktop keyring. These are the steps of
// tests/online/session_keyring.py, which runs gnome-keyring-daemon on a private
// session bus (inside dbus-run-session) and each step in a process of its own, with
// secret-tool looking at the keyring between them; they share the account folders
// under $TWK_KEYRING_STEP_HOME. Run alone, without it, they are skipped (CTest does not
// list them). The key-file form without a bus is what every other account test uses.

#include "online/AccountSession.h"
#include "online/BrowserSignIn.h"
#include "platform/SecureStore.h"
#include "platform/SecureStoreInternal.h"

#include "tests/online/AccountHome.h"
#include "tests/online/BrowserStandIn.h"
#include "tests/online/FakeServices.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;
using twk::test::contentOf;
using twk::test::ScopedEnv;

// The account folders of the steps, kept from one step to the next.
class StepHome {
public:
    StepHome() {
        const char* home = std::getenv("TWK_KEYRING_STEP_HOME");
        if (home == nullptr || home[0] != '/') return;
        root_ = home;
        appData_ = std::make_unique<ScopedEnv>("APPDATA", (root_ / "appdata").c_str());
        dataHome_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (root_ / "data").c_str());
    }
    bool ready() const { return !root_.empty(); }
    fs::path session() const { return root_ / "appdata" / "Tarnwick" / "session.dat"; }
    fs::path key() const { return twk::platform::detail::sessionKeyPath(root_ / "data"); }
    // The token a step stored, for a later step to compare (a test token, in the clear).
    fs::path expected() const { return root_ / "expected-token"; }

private:
    fs::path root_;
    std::unique_ptr<ScopedEnv> appData_, dataHome_;
};

#define TWK_NEEDS_STEP_HOME(home)                                                                                      \
    if (!(home).ready()) GTEST_SKIP() << "a step of tests/online/session_keyring.py"

TEST(SessionKeyringStep, SignInKeepsTheKeyInTheKeyring) {
    StepHome home;
    TWK_NEEDS_STEP_HOME(home);
    ASSERT_TRUE(twk::platform::detail::secretServiceAnswers());
    twk::test::FakeServices fake;
    ASSERT_TRUE(fake.running()) << fake.error();
    twk::AuthConfig config = twk::test::configFor(fake);
    const twk::SignInResult r = twk::signInWithBrowser(config, nullptr, {}, twk::test::browserStandInHook());
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(fs::exists(home.session()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.key())));
    const std::string token = twk::loadSession();
    ASSERT_FALSE(token.empty());
    twk::test::writeFile(home.expected(), token);
}

TEST(SessionKeyringStep, ALaterProcessReadsTheSession) {
    StepHome home;
    TWK_NEEDS_STEP_HOME(home);
    EXPECT_TRUE(twk::isSignedIn());
    EXPECT_EQ(contentOf(home.expected()), twk::loadSession());
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.key())));
}

TEST(SessionKeyringStep, WithoutTheItemTheSessionDoesNotOpen) {
    StepHome home;
    TWK_NEEDS_STEP_HOME(home);
    EXPECT_FALSE(twk::isSignedIn());
    std::string plain, error;
    EXPECT_FALSE(twk::platform::unprotectData(contentOf(home.session()), plain, error));
    EXPECT_EQ("no session key in the keyring", error);
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.key()))); // no key file was made instead
}

TEST(SessionKeyringStep, WithoutABusTheKeyFileServes) {
    StepHome home;
    TWK_NEEDS_STEP_HOME(home);
    ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", nullptr), noRuntime("XDG_RUNTIME_DIR", nullptr);
    EXPECT_FALSE(twk::platform::detail::secretServiceAnswers());
    ASSERT_TRUE(twk::saveSession("rt-from-a-console"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(home.key())));
    EXPECT_EQ("rt-from-a-console", twk::loadSession());
}

TEST(SessionKeyringStep, AKeyFileMovesIntoTheKeyring) {
    StepHome home;
    TWK_NEEDS_STEP_HOME(home);
    ASSERT_TRUE(fs::exists(home.key()));
    EXPECT_EQ("rt-from-a-console", twk::loadSession());
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.key())));
    // The session stays readable from the keyring alone, also after it is replaced.
    EXPECT_EQ("rt-from-a-console", twk::loadSession());
    ASSERT_TRUE(twk::saveSession("rt-2"));
    EXPECT_EQ("rt-2", twk::loadSession());
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.key())));
}

} // namespace
