// The sign-in's callback listener, driven over raw sockets.

#include "online/LoopbackListener.h"

#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using twk::CallbackParams;
using twk::LoopbackListener;

int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A read that waits this long means the listener hung; a busy machine answers late.
    const auto ceiling = std::chrono::duration_cast<std::chrono::seconds>(twk::test::hangCeiling());
    timeval tv{static_cast<time_t>(ceiling.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    return fd;
}

std::string readAll(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// Sends `request` (nothing when empty) and returns the whole answer.
std::string roundTrip(std::uint16_t port, const std::string& request) {
    const int fd = connectTo(port);
    if (!request.empty()) {
        EXPECT_EQ(static_cast<ssize_t>(request.size()), ::send(fd, request.data(), request.size(), MSG_NOSIGNAL));
    }
    std::string answer = readAll(fd);
    ::close(fd);
    return answer;
}

struct Answer {
    int status = 0;
    std::string body;
};

// Splits an answer and checks its head: the six header lines in order, and a
// Content-Length that is the body's.
Answer parse(const std::string& answer) {
    Answer a;
    const std::size_t headEnd = answer.find("\r\n\r\n");
    EXPECT_NE(std::string::npos, headEnd) << answer;
    if (headEnd == std::string::npos) return a;
    a.body = answer.substr(headEnd + 4);
    const std::string head = answer.substr(0, headEnd);
    a.status = std::stoi(head.substr(9, 3));
    const std::string lines = head.substr(head.find("\r\n"));
    EXPECT_EQ("\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(a.body.size()) +
                  "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff"
                  "\r\nContent-Security-Policy: default-src 'none'; style-src 'unsafe-inline'",
              lines);
    return a;
}

bool holds(const std::string& body, const char* heading) {
    return body.find(std::string("<h1>") + heading + "</h1>") != std::string::npos;
}

struct Waiting {
    LoopbackListener listener;
    std::atomic<bool> cancel{false};
    CallbackParams params;
    std::string error;
    std::future<twk::CallbackWait> done;

    explicit Waiting(std::int32_t timeoutMs = static_cast<std::int32_t>(twk::test::hangCeiling().count())) {
        EXPECT_TRUE(twk::openLoopbackListener(listener));
        done = std::async(std::launch::async,
                          [this, timeoutMs] { return listener.waitForCallback(&cancel, timeoutMs, params, error); });
    }
    ~Waiting() {
        cancel = true;
        if (done.valid()) done.wait();
    }
    bool stillWaiting() { return done.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout; }
};

TEST(LoopbackListener, ListensOnLoopbackOnlyAndClosesOnExec) {
    LoopbackListener listener;
    ASSERT_TRUE(twk::openLoopbackListener(listener));
    EXPECT_FALSE(listener.wsaStarted);
    EXPECT_NE(0, listener.port);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ASSERT_EQ(0, ::getsockname(listener.listenSocket.get(), reinterpret_cast<sockaddr*>(&a), &len));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), a.sin_addr.s_addr);
    EXPECT_EQ(listener.port, ntohs(a.sin_port));
    EXPECT_TRUE(::fcntl(listener.listenSocket.get(), F_GETFD) & FD_CLOEXEC);
}

TEST(LoopbackListener, OtherRequestsAreAnsweredAndTheWaitGoesOn) {
    Waiting w;
    struct Case {
        std::string request;
        int status;
        const char* heading;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404, "Not found", 276},
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 405, "Not allowed", 278},
        {"get / HTTP/1.1\r\n\r\n", 405, "Not allowed", 278},
        {"GET / HTTP/1.1\r\n\r\n", 404, "Not found", 276},
        {"GET /x?code=1 HTTP/1.1\r\n\r\n", 404, "Not found", 276},
        {"GET /?foo=1 HTTP/1.1\r\n\r\n", 400, "Nothing to do", 280},
        {"GET /?code=" + std::string(2049, 'c') + " HTTP/1.1\r\n\r\n", 400, "Nothing to do", 280},
        {"GET /?code=" + std::string(2000, 'c') + "&" + std::string(65, 'n') + "=1 HTTP/1.1\r\n\r\n", 200, "Signed in",
         322},
    };
    for (std::size_t i = 0; i + 1 < std::size(cases); ++i) {
        const Case& c = cases[i];
        const Answer a = parse(roundTrip(w.listener.port, c.request));
        EXPECT_EQ(c.status, a.status) << c.request.substr(0, 40);
        EXPECT_TRUE(holds(a.body, c.heading)) << a.body;
        EXPECT_EQ(c.bytes, a.body.size()) << c.request.substr(0, 40);
        EXPECT_TRUE(w.stillWaiting()) << c.request.substr(0, 40);
    }
    const Answer last = parse(roundTrip(w.listener.port, cases[std::size(cases) - 1].request));
    EXPECT_EQ(200, last.status);
    EXPECT_EQ(322u, last.body.size());
    ASSERT_EQ(w.done.get(), twk::CallbackWait::called) << w.error;
    // The 65-byte name was dropped; the 2,000-byte code kept.
    EXPECT_EQ((CallbackParams{{"code", std::string(2000, 'c')}}), w.params);
}

TEST(LoopbackListener, CallbackParametersAreDecodedAndTheLastDuplicateWins) {
    struct Case {
        const char* query;
        const char* heading;
        std::size_t bytes;
        CallbackParams params;
    };
    const Case cases[] = {
        {"code=a%2Bb&code=c&state=x+y", "Signed in", 322, {{"code", "c"}, {"state", "x y"}}},
        {"code=1&error=access_denied", "Sign-in was not completed", 338, {{"code", "1"}, {"error", "access_denied"}}},
    };
    for (const Case& c : cases) {
        Waiting w;
        const Answer a = parse(roundTrip(w.listener.port, std::string("GET /?") + c.query + " HTTP/1.1\r\n\r\n"));
        EXPECT_EQ(200, a.status);
        EXPECT_TRUE(holds(a.body, c.heading)) << a.body;
        EXPECT_EQ(c.bytes, a.body.size());
        ASSERT_EQ(w.done.get(), twk::CallbackWait::called) << w.error;
        EXPECT_EQ(c.params, w.params) << c.query;
    }
    Waiting w;
    const Answer a = parse(roundTrip(w.listener.port, "GET /?code=" + std::string(2048, 'c') + " HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(200, a.status);
    ASSERT_EQ(w.done.get(), twk::CallbackWait::called) << w.error;
    EXPECT_EQ(2048u, w.params["code"].size());
}

TEST(LoopbackListener, SilentOrDrippingClientsGetBadRequestAfterTwoSeconds) {
    Waiting w;
    auto start = Clock::now();
    Answer a = parse(roundTrip(w.listener.port, ""));
    auto took = Clock::now() - start;
    EXPECT_EQ(400, a.status);
    EXPECT_TRUE(holds(a.body, "Bad request"));
    EXPECT_EQ(278u, a.body.size());
    EXPECT_GE(took, std::chrono::milliseconds(1990));
    EXPECT_LE(took, std::chrono::seconds(60)); // ends a hang only: a busy machine answers late

    // One byte every 300 ms: the head still gets 2 s in all, not 2 s a read, so the answer
    // comes long before the whole head (a minute of dripping) has been sent.
    const std::string head = "GET /?code=" + std::string(200, '1') + " HTTP/1.1";
    const int fd = connectTo(w.listener.port);
    std::size_t sent = 0;
    for (char c : head) {
        if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
        ++sent;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 300) > 0) break;
    }
    const std::string answer = readAll(fd);
    ::close(fd);
    a = parse(answer);
    EXPECT_EQ(400, a.status);
    EXPECT_LT(sent, head.size());
    EXPECT_TRUE(w.stillWaiting());
}

TEST(LoopbackListener, AClientThatResetsDoesNotEndTheProcessOrTheWait) {
    Waiting w;
    for (int i = 0; i < 3; ++i) {
        const int fd = connectTo(w.listener.port);
        const std::string request = "GET /favicon.ico HTTP/1.1\r\n"; // the head goes on: the reset ends it
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        linger l{1, 0}; // close with a reset, before the answer is read
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd);
    }
    // Only a moment for the listener to take the resets, so that a wait they ended shows here
    // at once. It cannot fail a test on a slow machine (a check made early only passes), and
    // the round trip below proves the same either way: connections are taken in order, so an
    // answered callback means the three resets were handled first without ending the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(w.stillWaiting());
    EXPECT_EQ(200, parse(roundTrip(w.listener.port, "GET /?code=z HTTP/1.1\r\n\r\n")).status);
    EXPECT_EQ(w.done.get(), twk::CallbackWait::called) << w.error;
}

TEST(LoopbackListener, CancelAndDeadlineEndTheWaitPromptly) {
    {
        Waiting w;
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // into the wait; a cancel before it ends it too
        const auto start = Clock::now();
        w.cancel = true;
        EXPECT_EQ(w.done.get(), twk::CallbackWait::cancelled);
        EXPECT_EQ("cancelled", w.error);
        EXPECT_LE(Clock::now() - start, std::chrono::seconds(60)); // not the wait's own end (the hang ceiling)
    }
    const auto start = Clock::now();
    Waiting w(500);
    EXPECT_EQ(w.done.get(), twk::CallbackWait::timedOut);
    EXPECT_EQ("timed out waiting for the browser", w.error);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_LE(Clock::now() - start, std::chrono::seconds(60)); // ends a hang only

    // The caller's own test ends it first.
    LoopbackListener listener;
    ASSERT_TRUE(twk::openLoopbackListener(listener));
    CallbackParams params;
    std::string error;
    EXPECT_EQ(listener.waitForCallback(nullptr, 60000, params, error, [] { return false; }),
              twk::CallbackWait::stopped);
    EXPECT_EQ(error, "stopped");
}

} // namespace
