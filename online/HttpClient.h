#pragma once
// The program's one HTTPS client: every request to a web server goes through
// httpRequest. Only addresses that isAllowedServerUrl accepts are contacted,
// certificates are always checked, redirects are never followed and an answer's body
// is limited to 1 MiB. Stateless: no connection, cookie or credential outlives a call.

#include "platform/Http.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace twk {

// Ordered (name, value) header pairs of a request.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The kind of failure, for callers that branch (offline, tls, timeout, ...); `error`
// holds the text to show.
using HttpErrorKind = platform::HttpErrorKind;

// How a request's time-out bounds it: `total` (the default) ends the whole exchange at
// the time-out; `stall` only ends a connect or a send/receive that stalls that long.
using HttpTimeLimit = platform::HttpTimeLimit;

// The largest answer body that is returned whole.
inline constexpr std::size_t kHttpBodyLimit = 1048576;

// The result of one request. `ok`: the request was sent and a whole answer arrived,
// whatever its status (a 404 or a 302 is `ok`). On failure `error` is one of:
//   "refusing non-HTTPS URL"                        the address rule refused the URL
//   "service address not configured (<host>)"      the host lies under .invalid
//   "bad header"                                    a name or value holds CR, LF or NUL,
//                                                   a name is empty or holds ':'
//   "bad URL"                                       libcurl cannot parse the URL
//   "network unavailable", "cannot connect", "cannot open request"   local set-up failed
//   "cannot load libcurl.so.4: <reason>"            the HTTP library is missing (errorKind offline)
//   "request failed (error N)"                      the request did not go out whole
//   "no response (error N)"                         it went out; the answer did not come whole
//   "response too large"                            the body passed kHttpBodyLimit
//   "cancelled"                                     the cancel flag ended it (errorKind cancelled)
// N is libcurl's error number (7 refused, 28 out of time, 52 nothing came, 18 cut, 60
// certificate not trusted or for another host, 77 CA file unreadable). After "no response" and "response
// too large" `status` and `body` keep what arrived (at most the limit plus one chunk).
struct HttpResponse {
    bool ok = false;
    std::int32_t status = 0;
    std::string body;
    std::string error;
    HttpErrorKind errorKind = HttpErrorKind::none;
};

// What a caller may add to a request's time-out.
struct HttpRequestOptions {
    HttpTimeLimit limit = HttpTimeLimit::total;
    // > 0: once the request has gone out whole (every byte acknowledged by the server's
    // machine), its answer must come whole within this many milliseconds (errorKind
    // timeout, "no response (error 28)"), whatever `limit`.
    std::int32_t answerTimeoutMs = 0;
    // Set by another thread: the exchange ends within about 50 ms with "cancelled"; set
    // beforehand: nothing is sent. May be null.
    const std::atomic<bool>* cancel = nullptr;
};

// Sends `method` (an HTTP token; "GET" sends no body, other verbs send `body`, also an
// empty one as Content-Length 0) to `url` with `headers` in order, and blocks until the
// exchange ends. With HttpTimeLimit::total (options.limit) the whole exchange (connect, TLS, send and
// receive) ends after `timeoutMs`, also while bytes still trickle in, with errorKind
// `timeout`; with `stall` only connecting and each stall of sending or receiving are
// limited, so a transfer that keeps moving is never cut. The body is sent as it is,
// not copied. The client adds only Host, User-Agent ("Tarnwick/" + version) and
// Content-Length. Loopback hosts never go through a proxy. Refused addresses, hosts
// under .invalid and bad headers return before anything is sent. Safe on several
// threads at once.
HttpResponse httpRequest(std::string_view method, std::string_view url, const HttpHeaders& headers,
                         std::string_view body, std::int32_t timeoutMs, const HttpRequestOptions& options = {});

// "Tarnwick/0.4.0": the user agent of every request.
std::string httpUserAgent();

} // namespace twk
