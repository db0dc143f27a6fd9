#include "platform/Http.h"

#include "platform/SharedLibrary.h"

#include <curl/curl.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace twk::platform {
namespace {

// libcurl is opened by the first transfer: the commands that make no request never load it
// and its chain (TLS, Kerberos, LDAP, SSH, IDN, PSL).
#define TWK_CURL_FUNCTIONS(X)                                                                                          \
    X(curl_global_init)                                                                                                \
    X(curl_easy_init)                                                                                                  \
    X(curl_easy_cleanup)                                                                                               \
    X(curl_easy_setopt)                                                                                                \
    X(curl_easy_getinfo)                                                                                               \
    X(curl_url)                                                                                                        \
    X(curl_url_cleanup)                                                                                                \
    X(curl_url_set)                                                                                                    \
    X(curl_slist_append)                                                                                               \
    X(curl_slist_free_all)                                                                                             \
    X(curl_multi_init)                                                                                                 \
    X(curl_multi_cleanup)                                                                                              \
    X(curl_multi_add_handle)                                                                                           \
    X(curl_multi_remove_handle)                                                                                        \
    X(curl_multi_perform)                                                                                              \
    X(curl_multi_info_read)                                                                                            \
    X(curl_multi_poll)
TWK_SHARED_LIBRARY_TABLE(CurlLibrary, TWK_CURL_FUNCTIONS)

using Curl = SharedLibraryOnce<CurlLibrary>;
std::atomic<const char*> gCurlName{"libcurl.so.4"};

// Only code that runs after the transfer opened libcurl calls this.
const CurlLibrary& curl() { return Curl::opened(); }

struct EasyDeleter {
    void operator()(CURL* handle) const { curl().curl_easy_cleanup(handle); }
};
struct UrlDeleter {
    void operator()(CURLU* handle) const { curl().curl_url_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl().curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using Clock = std::chrono::steady_clock;

// How often a running exchange looks at its cancel flag and its answer limit.
constexpr int kPollMs = 50;

// The easy handle inside a multi handle of its own, so that the exchange can be watched
// between short waits; the easy handle leaves the multi handle before either is freed.
class Exchange {
public:
    explicit Exchange(CURL* easy) : easy_(easy), multi_(curl().curl_multi_init()) {
        added_ = multi_ && curl().curl_multi_add_handle(multi_, easy_) == CURLM_OK;
    }
    ~Exchange() {
        if (added_) curl().curl_multi_remove_handle(multi_, easy_);
        if (multi_) curl().curl_multi_cleanup(multi_);
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    bool ready() const { return added_; }
    // Drives the transfer; true once it has ended, with its code in `rc`.
    bool step(CURLcode& rc) {
        int running = 0;
        if (curl().curl_multi_perform(multi_, &running) != CURLM_OK) {
            rc = CURLE_OUT_OF_MEMORY;
            return true;
        }
        int queued = 0;
        while (CURLMsg* msg = curl().curl_multi_info_read(multi_, &queued))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
                rc = msg->data.result;
                return true;
            }
        return false;
    }
    // Waits for the transfer's sockets, at most `ms`.
    void wait(int ms) { curl().curl_multi_poll(multi_, nullptr, 0, ms, nullptr); }

private:
    CURL* easy_;
    CURLM* multi_;
    bool added_ = false;
};

bool isSet(const std::atomic<bool>* flag) { return flag && flag->load(); }

// The peer has acknowledged every byte written to the connection: a body that libcurl has
// handed over whole may still wait in this machine's send buffer (megabytes, half a minute
// on a slow line). True when it cannot be told.
bool peerHasAll(CURL* h) {
    curl_socket_t sock = CURL_SOCKET_BAD;
    if (curl().curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &sock) != CURLE_OK || sock == CURL_SOCKET_BAD) return true;
    int unacknowledged = 0;
    return ::ioctl(sock, TIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0;
}

// The request has gone out whole: its headers, and every byte of the body.
bool requestSent(CURL* h, bool isGet, std::size_t bodySize) {
    long requestSize = 0;
    curl_off_t uploaded = 0;
    curl().curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestSize);
    curl().curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    return requestSize > 0 && (isGet || uploaded >= static_cast<curl_off_t>(bodySize));
}

bool globalInit() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl().curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// An HTTP method is a token: letters, digits and a few marks, never blanks or line ends.
bool isToken(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

struct BodySink {
    std::string* body = nullptr;
    size_t cap = 0;
    bool overCap = false;
};

// Appends each chunk, then ends the transfer once the body is past the cap, so the
// caller keeps the cap plus at most one chunk.
size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t n = size * count;
    sink->body->append(data, n);
    if (sink->body->size() > sink->cap) {
        sink->overCap = true;
        return 0;
    }
    return n;
}

HttpErrorKind kindOf(CURLcode code) {
    switch (code) {
    case CURLE_OK: return HttpErrorKind::none;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT: return HttpErrorKind::offline;
    case CURLE_OPERATION_TIMEDOUT: return HttpErrorKind::timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT: return HttpErrorKind::tls;
    default: return HttpErrorKind::broken;
    }
}

HttpTransferResult stopped(HttpStep step, HttpErrorKind kind) {
    HttpTransferResult r;
    r.step = step;
    r.kind = kind;
    return r;
}

} // namespace

HttpTransferResult performHttpTransfer(const HttpTransfer& t) {
    if (isSet(t.cancel)) return stopped(HttpStep::cancelled, HttpErrorKind::cancelled);
    std::string libraryError;
    if (!Curl::open(gCurlName.load(), libraryError)) {
        HttpTransferResult r = stopped(HttpStep::noLibrary, HttpErrorKind::offline);
        r.error = std::move(libraryError);
        return r;
    }
    if (!globalInit()) return stopped(HttpStep::noSession, HttpErrorKind::offline);
    // The URL handle and the header list outlive the easy handle that points at them.
    UrlHandle url;
    HeaderList headers;
    EasyHandle easy(curl().curl_easy_init());
    if (!easy) return stopped(HttpStep::noSession, HttpErrorKind::offline);
    url.reset(curl().curl_url());
    if (!url) return stopped(HttpStep::noUrlHandle, HttpErrorKind::offline);

    // A NUL inside the text would end libcurl's copy early: the contacted address would
    // not be the one that was checked.
    const std::string urlText(t.url);
    if (urlText.find('\0') != std::string::npos ||
        curl().curl_url_set(url.get(), CURLUPART_URL, urlText.c_str(), 0) != CURLUE_OK)
        return stopped(HttpStep::badUrl, HttpErrorKind::refused);

    const std::string method(t.method);
    const std::string userAgent(t.userAgent);
    const bool isGet = method == "GET";
    if (!isToken(method) || userAgent.find('\0') != std::string::npos)
        return stopped(HttpStep::badOption, HttpErrorKind::refused);

    // The caller's lines in order, then what keeps libcurl from adding lines of its own:
    // "Expect: 100-continue" above 1 MiB of body, "Accept: */*", a form Content-Type on POST.
    bool hasAccept = false, hasContentType = false, hasExpect = false;
    auto append = [&headers](const std::string& line) {
        curl_slist* next = curl().curl_slist_append(headers.get(), line.c_str());
        if (!next) return false;
        (void)headers.release();
        headers.reset(next);
        return true;
    };
    bool listOk = true;
    if (t.headers) {
        for (const auto& [name, value] : *t.headers) {
            hasAccept = hasAccept || equalsIgnoreCase(name, "Accept");
            hasContentType = hasContentType || equalsIgnoreCase(name, "Content-Type");
            hasExpect = hasExpect || equalsIgnoreCase(name, "Expect");
            listOk = listOk && append(value.empty() ? name + ";" : name + ": " + value);
        }
    }
    if (!hasExpect) listOk = listOk && append("Expect:");
    if (!hasAccept) listOk = listOk && append("Accept:");
    if (!hasContentType) listOk = listOk && append("Content-Type:");
    if (!listOk) return stopped(HttpStep::badOption, HttpErrorKind::offline);

    HttpTransferResult result;
    BodySink sink{&result.body, t.maxBodyBytes, false};
    const long timeoutMs = std::max<long>(1, t.timeoutMs);
    const long stallSeconds = (timeoutMs + 999) / 1000;
    static const char kEmpty[] = "";

    CURL* h = easy.get();
    bool ok = true;
    auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl().curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl().curl_easy_setopt(h, CURLOPT_CURLU, url.get()));
    set(curl().curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl().curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl().curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl().curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl().curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl().curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent.c_str()));
    set(curl().curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
    set(curl().curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs));
    if (t.limit == HttpTimeLimit::total) {
        set(curl().curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs));
    } else {
        set(curl().curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L));
        set(curl().curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stallSeconds));
    }
    set(curl().curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeBody));
    set(curl().curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink));
    // libcurl would send 127.0.0.1 through https_proxy too.
    if (t.loopback) set(curl().curl_easy_setopt(h, CURLOPT_NOPROXY, "*"));
    // libcurl does not read SSL_CERT_FILE itself; tests trust their own server through it.
    const char* caFile = std::getenv("SSL_CERT_FILE");
    const std::string caPath = caFile ? caFile : "";
    if (!caPath.empty()) set(curl().curl_easy_setopt(h, CURLOPT_CAINFO, caPath.c_str()));
    if (isGet) {
        set(curl().curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    } else {
        set(curl().curl_easy_setopt(h, CURLOPT_POSTFIELDS, t.body.empty() ? kEmpty : t.body.data()));
        set(curl().curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size())));
        if (method != "POST") set(curl().curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str()));
    }
    if (!ok) return stopped(HttpStep::badOption, HttpErrorKind::offline);

    Exchange exchange(h);
    if (!exchange.ready()) return stopped(HttpStep::noSession, HttpErrorKind::offline);
    CURLcode rc = CURLE_OK;
    bool cancelled = false, answerLate = false;
    bool sent = false;
    Clock::time_point sentAt{};
    const auto answerLimit = std::chrono::milliseconds(t.answerTimeoutMs);
    while (!exchange.step(rc)) {
        if (isSet(t.cancel)) {
            cancelled = true;
            break;
        }
        if (t.answerTimeoutMs > 0) {
            if (!sent && requestSent(h, isGet, t.body.size()) && peerHasAll(h)) {
                sent = true;
                sentAt = Clock::now();
            } else if (sent && Clock::now() - sentAt > answerLimit) {
                answerLate = true;
                break;
            }
        }
        exchange.wait(kPollMs);
    }

    long status = 0;
    if (curl().curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
        result.status = static_cast<std::int32_t>(status);
    if (cancelled) {
        result.step = HttpStep::cancelled;
        result.kind = HttpErrorKind::cancelled;
        return result;
    }
    if (answerLate) rc = CURLE_OPERATION_TIMEDOUT;
    if (rc == CURLE_OK) return result;

    result.code = static_cast<int>(rc);
    if (rc == CURLE_WRITE_ERROR && sink.overCap) {
        result.step = HttpStep::tooLarge;
        result.kind = HttpErrorKind::tooLarge;
        return result;
    }
    result.step = requestSent(h, isGet, t.body.size()) ? HttpStep::receiving : HttpStep::sending;
    result.kind = kindOf(rc);
    return result;
}

namespace detail {

void setHttpLibraryName(const char* soname) { gCurlName.store(soname); }

} // namespace detail

} // namespace twk::platform
