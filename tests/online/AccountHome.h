#pragma once
// Fresh account folders for one test: APPDATA (session.dat, profile.json) and
// XDG_DATA_HOME (the session key) point into a new private folder while it lives. No
// session bus is in sight either (so the key is a key file, never the keyring of the
// desktop the tests run on), unless the test keeps the one it started itself.

#include "core/TextUtil.h"
#include "online/AccountSession.h"
#include "platform/SecureStoreInternal.h"
#include "tests/support/ScratchDir.h"

#include "tests/online/FakeServices.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

namespace twk::test {

class AccountHome {
public:
    enum class Bus { none, keep };

    explicit AccountHome(Bus bus = Bus::none)
        : appData_(dir_.path() / "appdata"), dataHome_(dir_.path() / "data"), appDataEnv_("APPDATA", appData_.c_str()),
          dataHomeEnv_("XDG_DATA_HOME", dataHome_.c_str()) {
        if (bus == Bus::none) {
            noBus_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", nullptr);
            noRuntime_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", nullptr);
        }
    }

    const std::filesystem::path& root() const { return dir_.path(); }
    const std::filesystem::path& appData() const { return appData_; }
    const std::filesystem::path& dataHome() const { return dataHome_; }
    std::filesystem::path folder() const { return appData_ / "Tarnwick"; }
    std::filesystem::path session() const { return folder() / "session.dat"; }
    std::filesystem::path profile() const { return folder() / "profile.json"; }
    std::filesystem::path key() const { return platform::detail::sessionKeyPath(dataHome_); }

private:
    twk::test::ScratchDir dir_{"twk-account-"};
    std::filesystem::path appData_, dataHome_;
    ScopedEnv appDataEnv_, dataHomeEnv_;
    std::unique_ptr<ScopedEnv> noBus_, noRuntime_;
};

// A file's bytes, or "<missing>".
inline std::string contentOf(const std::filesystem::path& p) {
    return std::filesystem::exists(p) ? readFile(p) : std::string("<missing>");
}

inline AuthConfig configFor(const FakeServices& fake) {
    AuthConfig config;
    config.authBase = fake.base();
    config.apiBase = fake.base();
    return config;
}

// What every request of the program must hold to: no client-added Expect or
// Accept-Encoding (only the browser's authorize fetch and the tests' own control
// requests may carry them), and no code verifier in an authorize query.
inline void expectCleanRequests(const FakeServices& fake) {
    for (const JsonValue& r : fake.requests()) {
        const std::string path = r.getString("path");
        EXPECT_EQ(std::string::npos, r.getString("query").find("code_verifier")) << path;
        if (path == "/oauth/authorize" || path.starts_with("/__")) continue;
        for (const auto& [name, value] : loggedHeaders(r)) {
            EXPECT_NE("expect", toLower(name)) << path;
            EXPECT_NE("accept-encoding", toLower(name)) << path;
        }
    }
}

} // namespace twk::test
