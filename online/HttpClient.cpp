/*
 * Puts the program's own rules in front of the platform's HTTP transfer and turns its outcome into
 * one response with a readable error. The address, the host and the headers are checked first, and
 * a refusal returns before the transfer is started. After that the request is described in a
 * transfer record, performed in one blocking call, and the step it ended at selects the error
 * text.
 */
#include "online/HttpClient.h"

#include "core/Version.h"
#include "online/ServerUrl.h"

#include <string>

namespace twk {
namespace {

// A CR or LF in a value (a token from a server, say) would add header lines of its
// own; a ':' in a name would move the split between name and value.
bool headersAreSound(const HttpHeaders& headers) {
    for (const auto& [name, value] : headers) {
        // The explicit length 4 keeps the NUL in the searched set; built from the bare literal,
        // the view would end before it.
        if (name.empty() || name.find_first_of(std::string_view(":\r\n\0", 4)) != std::string::npos) return false;
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return false;
    }
    return true;
}

// The other fields keep their defaults, so a refused request reports status 0, an empty body and
// `ok` false.
HttpResponse failed(std::string error, HttpErrorKind kind) {
    HttpResponse r;
    r.error = std::move(error);
    r.errorKind = kind;
    return r;
}

} // namespace

std::string httpUserAgent() { return std::string("Tarnwick/") + kProgramVersion; }

HttpResponse httpRequest(std::string_view method, std::string_view url, const HttpHeaders& headers,
                         std::string_view body, std::int32_t timeoutMs, const HttpRequestOptions& options) {
    if (!isAllowedServerUrl(url)) return failed("refusing non-HTTPS URL", HttpErrorKind::refused);
    const std::string host = urlHost(url);
    if (isUnconfiguredHost(host))
        return failed("service address not configured (" + host + ")", HttpErrorKind::refused);
    if (!headersAreSound(headers)) return failed("bad header", HttpErrorKind::refused);

    const std::string userAgent = httpUserAgent();
    platform::HttpTransfer transfer;
    transfer.method = method;
    transfer.url = url;
    transfer.headers = &headers;
    transfer.body = body;
    transfer.userAgent = userAgent;
    transfer.timeoutMs = timeoutMs;
    transfer.limit = options.limit;
    transfer.answerTimeoutMs = options.answerTimeoutMs;
    transfer.cancel = options.cancel;
    transfer.maxBodyBytes = kHttpBodyLimit;
    transfer.loopback = host == "127.0.0.1" || host == "localhost";
    platform::HttpTransferResult t = platform::performHttpTransfer(transfer);

    HttpResponse r;
    // Copied before the step is examined, so a failed exchange still hands over the status and the
    // part of the body that arrived.
    r.status = t.status;
    r.body = std::move(t.body);
    r.errorKind = t.kind;
    const std::string code = std::to_string(t.code);
    // The number is used only by the two steps that name one: code 28 while receiving becomes "no
    // response (error 28)".
    switch (t.step) {
    case platform::HttpStep::done: break;
    case platform::HttpStep::noLibrary: r.error = t.error; break;
    case platform::HttpStep::noSession: r.error = "network unavailable"; break;
    case platform::HttpStep::noUrlHandle: r.error = "cannot connect"; break;
    case platform::HttpStep::badUrl: r.error = "bad URL"; break;
    case platform::HttpStep::badOption: r.error = "cannot open request"; break;
    case platform::HttpStep::sending: r.error = "request failed (error " + code + ")"; break;
    case platform::HttpStep::receiving: r.error = "no response (error " + code + ")"; break;
    case platform::HttpStep::tooLarge: r.error = "response too large"; break;
    case platform::HttpStep::cancelled: r.error = "cancelled"; break;
    }
    // Success is derived from the text, so a new failing step needs a non-empty error here or it
    // would pass as `ok`.
    r.ok = r.error.empty();
    return r;
}

} // namespace twk
