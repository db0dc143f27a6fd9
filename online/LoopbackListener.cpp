/*
 * Receives a browser's sign-in redirect on a local port. After the listener is opened, the wait
 * loop accepts one connection at a time, reads its request head and passes it to the handler,
 * which answers with a small HTML page. Only a GET of "/" whose query holds a code or an error
 * ends the wait with parameters; other requests get an error page and the loop goes on until it is
 * stopped, timed out or cancelled.
 */
#include "online/LoopbackListener.h"

#include "online/PercentCodec.h"
#include "platform/Net.h"

#include <algorithm>
#include <chrono>

namespace twk {
namespace {

using Clock = std::chrono::steady_clock;

// The longest single wait for a connection, and so roughly how late a stop, cancel or deadline is
// noticed while no client connects.
constexpr int kPollMs = 200;
constexpr int kReceiveTimeoutMs = 2000;
constexpr std::size_t kReadBytes = 2048;
// Tested after each read, so the text can pass it by almost one buffer: 8191 bytes plus a read of
// 2048 gives 10239.
constexpr std::size_t kHeadLimit = 8192;
constexpr std::size_t kMaxNameBytes = 64;
constexpr std::size_t kMaxValueBytes = 2048;
constexpr std::string_view kDoneMessage = "You can close this tab and return to Tarnwick.";

void answerPage(int connection, int status, std::string_view reason, std::string_view heading,
                std::string_view message = {}) {
    sendLoopbackAnswer(connection, status, reason, callbackPageHtml(heading, message));
}

// The request head of one connection: reads until the blank line, 8 KiB, the end of
// the stream or the receive time-out. The whole head gets 2 s, so a client that drips
// bytes cannot hold the wait past its deadline or its cancel flag.
std::string readRequestHead(int connection) {
    platform::setReceiveTimeout(connection, kReceiveTimeoutMs);
    const auto giveUp = Clock::now() + std::chrono::milliseconds(kReceiveTimeoutMs);
    std::string text;
    char buffer[kReadBytes];
    for (;;) {
        // Searches all the text gathered so far, so a blank line split across two reads is still
        // found.
        if (text.size() > 3 && text.find("\r\n\r\n") != std::string::npos) break;
        // What has arrived is read even past the time-out: this thread may have been held up
        // after the accept while the browser sent its request in time.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now()).count();
        if (!platform::waitReadable(connection, static_cast<int>(std::max<decltype(left)>(left, 0)))) break;
        const std::size_t n = platform::receiveSome(connection, buffer, sizeof buffer);
        if (n == 0) break;
        text.append(buffer, n);
        if (text.size() >= kHeadLimit) break;
    }
    // May be an incomplete head; handleCallbackRequest needs no more than the first line with its
    // line end.
    return text;
}

} // namespace

bool openLoopbackListener(LoopbackListener& listener) {
    listener.wsaStarted = false;
    listener.listenSocket = platform::listenOnLoopback(4, listener.port);
    // A failed open leaves port 0, so no number remains that nobody listens on.
    if (!listener.listenSocket) listener.port = 0;
    return static_cast<bool>(listener.listenSocket);
}

CallbackWait LoopbackListener::waitForCallback(const std::atomic<bool>* cancel, std::int32_t timeoutMs,
                                               CallbackParams& params, std::string& error,
                                               const std::function<bool()>& keepWaiting) {
    // One deadline for the whole wait, so stray connections do not extend it. The conditions are
    // tested in order before each poll: with a time-out of 0 the result is timedOut even if the
    // cancel flag is set, unless `keepWaiting` ends it first.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (keepWaiting && !keepWaiting()) {
            error = "stopped";
            return CallbackWait::stopped;
        }
        if (Clock::now() >= deadline) {
            error = "timed out waiting for the browser";
            return CallbackWait::timedOut;
        }
        if (cancel && cancel->load()) {
            error = "cancelled";
            return CallbackWait::cancelled;
        }
        if (!platform::waitReadable(listenSocket.get(), kPollMs)) continue;
        platform::UniqueFd connection = platform::acceptConnection(listenSocket.get());
        if (!connection) continue;
        const std::string head = readRequestHead(connection.get());
        // A request that is not the callback, such as the browser asking for /favicon.ico, has
        // been answered with an error page by now, and the loop waits for the next one.
        if (handleCallbackRequest(connection.get(), head, params)) return CallbackWait::called;
    }
}

bool handleCallbackRequest(int connection, std::string_view request, CallbackParams& params) {
    const std::size_t lineEnd = request.find("\r\n");
    if (lineEnd == std::string_view::npos) {
        answerPage(connection, 400, "Bad Request", "Bad request");
        return false;
    }
    const std::string_view line = request.substr(0, lineEnd);
    if (line.size() <= 3 || !line.starts_with("GET ")) {
        answerPage(connection, 405, "Method Not Allowed", "Not allowed");
        return false;
    }
    std::string_view target = line.substr(4);
    // Cuts off the HTTP version: "/?code=abc HTTP/1.1" becomes "/?code=abc". Without a space the
    // whole rest is the target.
    target = target.substr(0, target.find(' '));
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos || target.substr(0, question) != "/") {
        answerPage(connection, 404, "Not Found", "Not found");
        return false;
    }

    // Collected apart from `params`, which stays untouched unless the request is accepted.
    CallbackParams found;
    const std::string_view query = target.substr(question + 1);
    std::size_t start = 0;
    while (start < query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view piece = query.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        // Split first and decoded afterwards, so an encoded '&' or '=' stays inside its value.
        // "code=abc&state" gives code "abc" and state "", as a piece without '=' is a name with an
        // empty value.
        std::string name = percentDecode(piece.substr(0, equals));
        std::string value = equals == std::string_view::npos ? std::string() : percentDecode(piece.substr(equals + 1));
        // The limits apply to the decoded sizes. An oversized pair is dropped whole, not
        // shortened, so a code of 2049 bytes counts as absent; of repeated names the last one that
        // fits wins.
        if (name.size() <= kMaxNameBytes && value.size() <= kMaxValueBytes)
            found.insert_or_assign(std::move(name), std::move(value));
        start = end + 1;
    }

    // An error takes precedence when both are present; the caller still gets both parameters and
    // has to tell the cases apart, since either one returns true.
    const bool hasError = found.count("error") != 0;
    if (!hasError && found.count("code") == 0) {
        answerPage(connection, 400, "Bad Request", "Nothing to do");
        return false;
    }
    answerPage(connection, 200, "OK", hasError ? "Sign-in was not completed" : "Signed in", kDoneMessage);
    params = std::move(found);
    return true;
}

// Both texts go into the markup without escaping, so pass fixed text, as the calls here do, and
// never a value from the request.
std::string callbackPageHtml(std::string_view heading, std::string_view message) {
    std::string page = "<!doctype html><meta charset=utf-8><title>Tarnwick</title><style>body{font:16px system-ui;"
                       "background:#101318;color:#f1f5f9;display:grid;place-items:center;height:100vh;margin:0}"
                       "div{max-width:30rem;text-align:center}h1{color:#00bfa6}</style><div><h1>";
    page += heading;
    page += "</h1><p>";
    page += message;
    page += "</p></div>";
    return page;
}

void sendLoopbackAnswer(int connection, int status, std::string_view reason, std::string_view body) {
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " ";
    answer += reason;
    answer += "\r\nContent-Type: text/html; charset=utf-8";
    // Counts the bytes of `body`, not its characters, as HTTP requires.
    answer += "\r\nContent-Length: " + std::to_string(body.size());
    answer += "\r\nConnection: close";
    answer += "\r\nCache-Control: no-store";
    answer += "\r\nX-Content-Type-Options: nosniff";
    // Blocks scripts, images and other loads; inline styles must stay allowed because the page
    // carries its own style element.
    answer += "\r\nContent-Security-Policy: default-src 'none'; style-src 'unsafe-inline'";
    answer += "\r\n\r\n";
    answer += body;
    platform::sendOnce(connection, answer);
}

} // namespace twk
