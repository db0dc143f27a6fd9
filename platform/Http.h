#pragma once
// One HTTP exchange on libcurl: the transport under the program's HTTPS client.
// Each call makes its own easy handle and releases it before returning, so nothing
// (connection, cookie, credential) is kept between calls. Certificates are always
// verified, against the system bundle or the file that SSL_CERT_FILE names; redirects
// are never followed; the URL is parsed once by libcurl and that parse is what is
// contacted. This is the only code that includes curl.h; libcurl itself is opened by the first
// exchange (platform/SharedLibrary.h), so a run that makes no request never loads it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace twk::platform {

// What kind of failure ended an exchange; callers branch on it and show the text.
enum class HttpErrorKind : std::int32_t {
    none,      // a response arrived whole
    refused,   // refused before anything was sent (address rule, bad URL, bad header)
    offline,   // no connection: the network layer, name lookup, proxy or connect failed
    tls,       // the certificate was not trusted or the TLS handshake failed
    timeout,   // the time limit passed (the whole exchange, or a stall)
    broken,    // the connection broke: nothing came back, or the answer was cut
    tooLarge,  // the answer's body passed the cap
    cancelled, // the caller's cancel flag ended it
};

// The step at which an exchange stopped.
enum class HttpStep : std::int32_t {
    done,        // the exchange ended with a whole answer
    noLibrary,   // libcurl could not be loaded: `error` says why
    noSession,   // curl_easy_init failed
    noUrlHandle, // curl_url failed
    badUrl,      // libcurl could not parse the URL (port 99999, a blank in the host)
    badOption,   // an option could not be set on the handle
    sending,     // the request was not sent whole (headers or body)
    receiving,   // the request went out, the answer did not come whole
    tooLarge,    // the body passed `maxBodyBytes`
    cancelled,   // the cancel flag was set (before anything was sent, or while it ran)
};

// How `timeoutMs` bounds an exchange.
enum class HttpTimeLimit : std::int32_t {
    total, // the whole exchange (resolving, connecting, TLS, sending, receiving) ends at timeoutMs
    stall, // connecting ends at timeoutMs, a send or receive at a stall that long; a
           // transfer that keeps moving is never cut (for large uploads)
};

// One request. The views must stay valid for the call; the body is handed to libcurl
// as it is, never copied.
struct HttpTransfer {
    std::string_view method; // "GET" sends no body; any other verb sends `body` (maybe empty)
    std::string_view url;    // parsed by libcurl; the caller has checked its address
    // Sent in order as "Name: value" ("Name;" for an empty value); the caller has
    // checked that no name or value holds CR, LF or NUL and that names hold no ':'.
    const std::vector<std::pair<std::string, std::string>>* headers = nullptr;
    std::string_view body;
    std::string_view userAgent;
    std::int32_t timeoutMs = 0; // at least 1 ms is used
    HttpTimeLimit limit = HttpTimeLimit::total;
    std::size_t maxBodyBytes = 0; // a body longer than this ends the exchange
    bool loopback = false;        // the host is 127.0.0.1 or localhost: never through a proxy
    // > 0: once the request (headers and body) has gone out whole and the peer has
    // acknowledged every byte of it, the whole answer must arrive within this many
    // milliseconds, whatever `limit` says; else kind `timeout`.
    std::int32_t answerTimeoutMs = 0;
    // Set (by another thread): the exchange ends within about 50 ms, kind `cancelled`; a
    // flag set beforehand sends nothing. May be null.
    const std::atomic<bool>* cancel = nullptr;
};

struct HttpTransferResult {
    HttpStep step = HttpStep::done;
    HttpErrorKind kind = HttpErrorKind::none;
    int code = 0;            // the CURLcode of a failed transfer, 0 otherwise
    std::int32_t status = 0; // HTTP status, 0 when no status line arrived
    std::string body;        // what arrived, also after a failure (at most the cap plus one chunk)
    // noLibrary only: "cannot load libcurl.so.4: <reason>" (platform/SharedLibrary.h).
    std::string error;
};

// Runs one exchange and blocks until it ends. Only the http and https schemes are
// spoken; HTTP/1.1 only. Besides the caller's headers libcurl adds only Host,
// User-Agent and Content-Length: "Expect", "Accept" and "Content-Type" are suppressed
// unless the caller gives them. Time-outs: with `total`, the whole exchange ends after
// `timeoutMs` whatever still moves (a server that trickles bytes is cut off there); with
// `stall`, `timeoutMs` for resolving, connecting and the TLS handshake together, and a
// send or receive that moves less than one byte a second for ceil(timeoutMs / 1000)
// seconds. Either way a time-out is kind `timeout` (CURLcode 28), and so is an answer
// that took longer than `answerTimeoutMs` after the request went out. Proxies come from
// libcurl's variables (https_proxy, ...) except for loopback hosts. Safe to call on
// several threads at once.
// libcurl is opened at the first call (kept open for the run); when it cannot be, the call ends at
// step `noLibrary`, kind `offline`, with the loader's reason in `error`, and a later call tries again.
HttpTransferResult performHttpTransfer(const HttpTransfer& transfer);

namespace detail {
// Tests: the library name that transfers open until one succeeds ("libcurl.so.4").
void setHttpLibraryName(const char* soname);
} // namespace detail

} // namespace twk::platform
