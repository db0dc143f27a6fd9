#pragma once
// The local fake of the account services (tests/fakes/twk_fake_services.py) for one
// test: started as a child process of its own group, on 127.0.0.1 with a certificate
// made for this test process, trusted through SSL_CERT_FILE while the object lives.
// The fake dies with the object, or by itself when this process is gone.

#include "core/Json.h"
#include "platform/Process.h"

#include "tests/support/ScopedEnv.h"
#include "tests/support/Wait.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace twk::test {

// The time-out of requests whose time-out is not under test: only a hang runs it out.
inline const std::int32_t kPatienceMs = static_cast<std::int32_t>(hangCeiling().count());

struct FakeOptions {
    bool plain = false;     // plain HTTP instead of TLS
    std::string scenario;   // "A,B": scenarios in force from the start
    bool wrongHost = false; // TLS with a certificate of the trusted issuer for another host
};

class FakeServices {
public:
    explicit FakeServices(const FakeOptions& options = {});
    FakeServices(const FakeServices&) = delete;
    FakeServices& operator=(const FakeServices&) = delete;

    // False when the fake did not start; error() says why (with its output).
    bool running() const { return !base_.empty(); }
    const std::string& error() const { return error_; }
    // "https://127.0.0.1:PORT" ("http://" when plain), without a trailing '/'.
    const std::string& base() const { return base_; }
    int port() const { return port_; }
    std::string url(std::string_view path) const { return base_ + std::string(path); }
    const std::string& certFile() const { return certFile_; }

    // Every request the fake has logged so far, in order (control routes included).
    std::vector<JsonValue> requests() const;
    // The logged lines of one kind: "request", or a sign ("held", "receiving", "aborted").
    std::vector<JsonValue> records(std::string_view kind) const;
    // The lines of `kind` whose path is `path`.
    std::vector<JsonValue> recordsTo(std::string_view kind, std::string_view path) const;
    // The logged requests whose path is `path`.
    std::vector<JsonValue> requestsTo(std::string_view path) const;

    // POST /__scenario: puts these scenarios in force ("ok" clears). True on 200.
    bool setScenario(std::string_view names);
    // POST /__release: every answer held so far goes out. True on 200.
    bool release();
    // POST /__grant: a grant of `scope` as a finished sign-in leaves it. True on 200.
    bool grant(std::string_view scope, std::string& refreshToken, std::string& accessToken);

private:
    platform::ChildProcess child_;
    std::unique_ptr<ScopedEnv> trust_;
    std::string base_, error_, logPath_, certFile_;
    int port_ = 0;
};

// Sets `flag` from a thread of its own once `fake` has logged a line of `kind` (a sign
// such as "held" or "receiving"), or at the hang ceiling; joined when it goes.
class CancelOnSign {
public:
    CancelOnSign(const FakeServices& fake, std::string kind, std::atomic<bool>& flag);
    ~CancelOnSign();
    CancelOnSign(const CancelOnSign&) = delete;
    CancelOnSign& operator=(const CancelOnSign&) = delete;
    // Waits for the thread; true when the sign came before the flag was set.
    bool seen();

private:
    std::atomic<bool> seen_{false};
    std::thread thread_;
};

// The [name, value] pairs of a logged request's "headers".
std::vector<std::pair<std::string, std::string>> loggedHeaders(const JsonValue& request);

} // namespace twk::test
