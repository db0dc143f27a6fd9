/*
 * Starts the fake account services as a child process and learns their address from the child's
 * output. The constructor ends with either base_ and port_ set or error_ filled, so a test must
 * look at running() before it uses the object. After that there are two channels: the log file,
 * read again in full at each query, and POST requests to control routes, sent through the
 * program's own HTTP client. CancelOnSign polls the same log from a thread of its own.
 */
#include "tests/online/FakeServices.h"

#include "online/HttpClient.h"
#include "online/PercentCodec.h"
#include "platform/FileRead.h"
#include "platform/Os.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Wait.h"

#include <atomic>
#include <chrono>

namespace twk::test {
namespace {

long long hangSeconds() { return std::chrono::duration_cast<std::chrono::seconds>(hangCeiling()).count(); }

// One folder per test process for the certificate and the logs; the fake makes the
// certificate the first time it starts.
const twk::test::ScratchDir& scratch() {
    // Created at the first call and kept until the process ends, so every fake of this process
    // uses the same certificate file.
    static const twk::test::ScratchDir dir("twk-fake-services-");
    return dir;
}

} // namespace

FakeServices::FakeServices(const FakeOptions& options) {
    const auto& dir = scratch();
    if (dir.path().empty()) {
        error_ = "no temporary folder: " + dir.error();
        return;
    }
    static std::atomic<int> count{0};
    // Each object has its own log (log-1, log-2 and so on), so two fakes in one test do not mix
    // their records.
    logPath_ = (dir.path() / ("log-" + std::to_string(++count) + ".jsonl")).string();
    certFile_ = (dir.path() / "cert.pem").string();

    platform::SpawnOptions spawn;
    spawn.exe = TWK_PYTHON3;
    spawn.args = {std::string(TWK_SOURCE_DIR) + "/tests/fakes/twk_fake_services.py",
                  "--cert-dir",
                  dir.path().string(),
                  "--log",
                  logPath_,
                  "--watch-parent",
                  "--lifetime",
                  std::to_string(3 * hangSeconds())};
    if (options.plain) spawn.args.push_back("--plain");
    if (options.wrongHost) spawn.args.push_back("--wrong-host");
    if (!options.scenario.empty()) spawn.args.insert(spawn.args.end(), {"--scenario", options.scenario});
    spawn.env = platform::environmentEntries();
    const platform::SpawnResult started = child_.spawn(spawn);
    if (started.failure != platform::SpawnFailure::none) {
        error_ = "cannot start " + spawn.exe + " (errno " + std::to_string(started.error) + ")";
        return;
    }

    // The address line comes once the fake listens (after making the certificate, which
    // takes a while on a busy machine); it prints nothing after it. Its standard error
    // shares the pipe, so a fake that dies has said why in `output`.
    const std::string prefix = options.plain ? "http://127.0.0.1:" : "https://127.0.0.1:";
    std::string output, line;
    bool ended = false;
    const bool spoke = waitUntil([&] {
        // Taken before the pipe is drained, so when the child has ended, its last output is still
        // read and searched before the wait gives up.
        ended = child_.waitOutputOrExit(100);
        char buffer[4096];
        size_t n = 0;
        while ((n = platform::readSome(child_.outputFd(), buffer, sizeof buffer)) > 0) output.append(buffer, n);
        // Only lines closed by a newline count: a read may stop in the middle of the port number.
        // The search starts from the beginning each time, because a line can arrive in pieces.
        for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
            if (output.compare(start, prefix.size(), prefix) == 0) {
                line = output.substr(start, end - start);
                return true;
            }
        return ended;
    });
    if (line.empty()) {
        std::string why = "it printed no address in " + std::to_string(hangSeconds()) + " s";
        // True here means that the child ended without an address; false means that the time ran
        // out, and then there is no exit status to report.
        if (spoke) {
            const platform::ExitStatus st = child_.status();
            why = !st.known        ? std::string("it ended")
                  : st.signal != 0 ? "it was killed by signal " + std::to_string(st.signal)
                                   : "it exited with code " + std::to_string(st.code);
        }
        error_ = "the fake services did not start: " + why + "; its output: " + (output.empty() ? "(none)" : output);
        child_.close();
        return;
    }
    base_ = line;
    port_ = std::stoi(line.substr(prefix.size()));
    // Set only now, because the first fake makes the certificate while it starts. Plain HTTP needs
    // none.
    if (!options.plain) trust_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", certFile_.c_str());
}

std::vector<JsonValue> FakeServices::requests() const { return records("request"); }

std::vector<JsonValue> FakeServices::records(std::string_view kind) const {
    std::string text, error;
    std::vector<JsonValue> out;
    // A log that cannot be read gives an empty list, the same as a log without matching lines.
    if (!platform::readRegularFile(logPath_, 256u << 20, text, error)) return out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may still be half written; it then fails to parse and is left out, and a
        // later call finds it complete.
        if (end == std::string::npos) end = text.size();
        JsonValue record;
        std::string parseError;
        if (parseJson(std::string_view(text).substr(start, end - start), record, parseError) &&
            record.getString("kind") == kind)
            out.push_back(std::move(record));
        start = end + 1;
    }
    return out;
}

std::vector<JsonValue> FakeServices::requestsTo(std::string_view path) const { return recordsTo("request", path); }

std::vector<JsonValue> FakeServices::recordsTo(std::string_view kind, std::string_view path) const {
    std::vector<JsonValue> out;
    for (JsonValue& r : records(kind))
        if (r.getString("path") == path) out.push_back(std::move(r));
    return out;
}

bool FakeServices::release() {
    // A request that fails has a status other than 200, so it also comes back as false.
    return httpRequest("POST", url("/__release"), {}, {}, static_cast<std::int32_t>(hangCeiling().count())).status ==
           200;
}

bool FakeServices::setScenario(std::string_view names) {
    return httpRequest("POST", url("/__scenario"), {}, names, static_cast<std::int32_t>(hangCeiling().count()))
               .status == 200;
}

bool FakeServices::grant(std::string_view scope, std::string& refreshToken, std::string& accessToken) {
    const HttpResponse r =
        httpRequest("POST", url("/__grant"), {{"Content-Type", "application/x-www-form-urlencoded"}},
                    formEncode({{"scope", std::string(scope)}}), static_cast<std::int32_t>(hangCeiling().count()));
    JsonValue answer;
    std::string error;
    // Returns before either token is touched; after this point both are overwritten, even if one
    // is missing from the answer.
    if (r.status != 200 || !parseJson(r.body, answer, error)) return false;
    refreshToken = answer.getString("refresh_token");
    accessToken = answer.getString("access_token");
    return !refreshToken.empty() && !accessToken.empty();
}

// The thread keeps references to `fake` and `flag`, so both must outlive this object. seen_ is
// declared before thread_, so it is initialised before the thread can write to it.
CancelOnSign::CancelOnSign(const FakeServices& fake, std::string kind, std::atomic<bool>& flag)
    : thread_([this, &fake, kind = std::move(kind), &flag] {
          seen_ = waitUntil([&] { return !fake.records(kind).empty(); });
          // Set even when no sign came, so that a request waiting for the flag still ends.
          flag = true;
      }) {}

CancelOnSign::~CancelOnSign() {
    if (thread_.joinable()) thread_.join();
}

bool CancelOnSign::seen() {
    // Joining first makes seen_ final. A second call, or the destructor, finds nothing left to
    // join.
    if (thread_.joinable()) thread_.join();
    return seen_;
}

std::vector<std::pair<std::string, std::string>> loggedHeaders(const JsonValue& request) {
    std::vector<std::pair<std::string, std::string>> out;
    // A request without "headers" gives an empty list, and an entry that is not a pair is skipped.
    // Order and repeated names are kept.
    if (const JsonValue* headers = request.find("headers"))
        for (const JsonValue& pair : headers->items)
            if (pair.items.size() == 2) out.emplace_back(pair.items[0].text, pair.items[1].text);
    return out;
}

} // namespace twk::test
