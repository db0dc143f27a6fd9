#pragma once
// The one-shot HTTP server behind a browser sign-in's redirect address
// "http://127.0.0.1:<port>/": it accepts browser connections one at a time until one
// carries the sign-in callback, answers each with a short page, and hands the decoded
// query parameters back. It knows nothing of tokens; the sign-in checks what it gets.

#include "platform/UniqueFd.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace twk {

// The callback's query parameters, ordered by key (bytes), one value per key.
using CallbackParams = std::map<std::string, std::string>;

// How a wait for the callback ended.
enum class CallbackWait { called, stopped, timedOut, cancelled };

struct LoopbackListener {
    bool wsaStarted = false;         // no socket library to start here: always false
    platform::UniqueFd listenSocket; // the listening socket; -1 until opened
    std::uint16_t port = 0;          // the port the system chose; 0 until known

    // Accepts connections until one is the callback (called, its parameters in `params`),
    // `keepWaiting` (may be empty) returns false (stopped, `error` "stopped"), the
    // `timeoutMs` deadline passes (timedOut, "timed out waiting for the browser") or
    // `cancel` (may be null) is set (cancelled, "cancelled"). All three are looked at, in
    // that order, every 200 ms while idle and after each connection; `keepWaiting` runs on
    // this thread. A connection's request head is read for at most 2 s and 8 KiB; every
    // connection gets one answer and is closed. Safe on any input.
    CallbackWait waitForCallback(const std::atomic<bool>* cancel, std::int32_t timeoutMs, CallbackParams& params,
                                 std::string& error, const std::function<bool()>& keepWaiting = {});
};

// Opens `listener` on 127.0.0.1 with a port of the system's choosing (backlog 4,
// close-on-exec, non-blocking). False when any step fails; nothing stays open then.
bool openLoopbackListener(LoopbackListener& listener);

// Answers the request head `request` read from `connection` (one answer, always) and
// returns true only when it was the callback: "GET /?..." with a "code" or an "error"
// parameter; `params` then holds the decoded parameters (names of at most 64 bytes,
// values of at most 2,048; a later duplicate wins). Safe on any input.
bool handleCallbackRequest(int connection, std::string_view request, CallbackParams& params);

// The page head, `heading`, "</h1><p>", `message`, "</p></div>". Not escaped: only the
// fixed texts of the answers reach it.
std::string callbackPageHtml(std::string_view heading, std::string_view message);

// Sends "HTTP/1.1 <status> <reason>", the six fixed header lines (Content-Length that
// of `body`) and `body` with one send; the outcome is not looked at.
void sendLoopbackAnswer(int connection, int status, std::string_view reason, std::string_view body);

} // namespace twk
