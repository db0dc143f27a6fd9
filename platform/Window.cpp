#include "platform/Window.h"

#include "platform/UniqueFd.h"

#include <GLFW/glfw3.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <iterator>
#include <system_error>
#include <thread>
#include <vector>

namespace twk::platform {

namespace {

std::string lastGlfwError;
bool contextAlive = false;

volatile std::sig_atomic_t closeSignalled = 0;
std::atomic<std::uint64_t> closeSignals{0}; // every close signal caught; lock-free, so a handler may add
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
constexpr int kCloseSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction previous[3]{};
bool caught[3] = {};
bool signalsInstalled = false;

void onGlfwError(int, const char* text) { lastGlfwError = text ? text : "unknown GLFW error"; }

// A close signal ends the loop's wait for events, however long: the handler, which
// may run on any thread, writes a byte into a pipe, and a thread of ours that reads
// it posts GLFW the empty event that wakes the wait (a handler may not call GLFW).
std::atomic<int> signalWakeFd{-1}; // the pipe's write end while its reader runs
UniqueFd signalWakeRead, signalWakeWrite;
std::thread signalWaker;

void onSignal(int) {
    closeSignals.fetch_add(1);
    closeSignalled = 1;
    const int saved = errno;
    if (const int fd = signalWakeFd.load(); fd >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

// Without a pipe or a thread a signal is still seen, at the next event.
void startSignalWaker() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    signalWakeRead.reset(fds[0]);
    signalWakeWrite.reset(fds[1]);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK); // a full pipe already wakes the reader
    try {
        signalWaker = std::thread([fd = fds[0]] {
            char byte = 0;
            for (;;) {
                const ssize_t n = ::read(fd, &byte, 1);
                if (n > 0)
                    glfwPostEmptyEvent();
                else if (n == 0 || errno != EINTR)
                    return; // the write end was closed: the window goes
            }
        });
    } catch (const std::system_error&) {
        signalWakeRead.reset();
        signalWakeWrite.reset();
        return;
    }
    signalWakeFd = fds[1];
}

// Before GLFW ends: the reader is gone once this returns.
void stopSignalWaker() {
    signalWakeFd = -1;
    signalWakeWrite.reset();
    if (signalWaker.joinable()) signalWaker.join();
    signalWakeRead.reset();
}

// SIGHUP only where it is not ignored: a program started under nohup keeps that.
void installSignals() {
    if (signalsInstalled) return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kCloseSignals); ++i) {
        caught[i] = false;
        if (::sigaction(kCloseSignals[i], nullptr, &previous[i]) != 0) continue;
        if (kCloseSignals[i] == SIGHUP && previous[i].sa_handler == SIG_IGN) continue;
        caught[i] = ::sigaction(kCloseSignals[i], &action, nullptr) == 0;
    }
    signalsInstalled = true;
}

void restoreSignals() {
    if (!signalsInstalled) return;
    for (std::size_t i = 0; i < std::size(kCloseSignals); ++i)
        if (caught[i]) ::sigaction(kCloseSignals[i], &previous[i], nullptr);
    signalsInstalled = false;
}

// The program's icon: a teal "T" on the window colour, 32 x 32 RGBA.
std::vector<unsigned char> iconPixels(int size) {
    std::vector<unsigned char> px(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4u);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const bool edge = x < 2 || y < 2 || x >= size - 2 || y >= size - 2;
            const bool bar = y >= 7 && y < 12 && x >= 6 && x < size - 6;
            const bool stem = y >= 7 && y < size - 6 && x >= size / 2 - 3 && x < size / 2 + 3;
            const bool teal = edge || bar || stem;
            unsigned char* p = &px[(static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + x) * 4u];
            p[0] = teal ? 0 : 16;
            p[1] = teal ? 191 : 19;
            p[2] = teal ? 166 : 24;
            p[3] = 255;
        }
    return px;
}

} // namespace

bool Window::create(const WindowOptions& options, std::string& error) {
    // The close signals stay caught meanwhile (catchCloseSignals).
    stopSignalWaker();
    release();
    lastGlfwError.clear();
    glfwSetErrorCallback(onGlfwError);
    if (!glfwInit()) {
        error = lastGlfwError.empty() ? "GLFW could not start" : lastGlfwError;
        return false;
    }
    glfwStarted_ = true;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window_ = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    if (!window_) {
        error = lastGlfwError.empty() ? "no window" : lastGlfwError;
        destroy();
        return false;
    }
    glfwSetWindowPos(window_, options.x, options.y);
    glfwSetWindowSizeLimits(window_, options.minWidth, options.minHeight, GLFW_DONT_CARE, GLFW_DONT_CARE);
    glfwMakeContextCurrent(window_);
    glfwSwapInterval(1);
    contextAlive = true;
    std::vector<unsigned char> pixels = iconPixels(32);
    GLFWimage icon{32, 32, pixels.data()};
    glfwSetWindowIcon(window_, 1, &icon);
    glfwSetWindowUserPointer(window_, this);
    glfwSetWindowCloseCallback(window_, onClose);
    glfwSetCursorPosCallback(window_, [](GLFWwindow* w, double, double) { countEvent(w); });
    glfwSetCursorEnterCallback(window_, [](GLFWwindow* w, int) { countEvent(w); });
    glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int, int, int) { countEvent(w); });
    glfwSetScrollCallback(window_, [](GLFWwindow* w, double, double) { countEvent(w); });
    glfwSetKeyCallback(window_, [](GLFWwindow* w, int, int, int, int) { countEvent(w); });
    glfwSetCharCallback(window_, [](GLFWwindow* w, unsigned int) { countEvent(w); });
    glfwSetWindowFocusCallback(window_, [](GLFWwindow* w, int) { countEvent(w); });
    glfwSetWindowSizeCallback(window_, [](GLFWwindow* w, int, int) { countEvent(w); });
    glfwSetFramebufferSizeCallback(window_, [](GLFWwindow* w, int, int) { countEvent(w); });
    glfwSetWindowRefreshCallback(window_, countEvent);
    glfwSetWindowIconifyCallback(window_, [](GLFWwindow* w, int) { countEvent(w); });
    // A close signal caught before the window existed stays the first request to close.
    startSignalWaker();
    installSignals();
    return true;
}

void Window::show() {
    if (window_) glfwShowWindow(window_);
}

bool Window::askClose(CloseOrigin origin) { return !closeHandler_ || closeHandler_(origin); }

void Window::onClose(GLFWwindow* window) {
    auto* self = static_cast<Window*>(glfwGetWindowUserPointer(window));
    if (self && !self->askClose(CloseOrigin::Window)) glfwSetWindowShouldClose(window, GLFW_FALSE);
}

void Window::countEvent(GLFWwindow* window) {
    if (auto* self = static_cast<Window*>(glfwGetWindowUserPointer(window))) ++self->events_;
}

void Window::pollEvents() {
    if (!window_) return;
    glfwPollEvents();
    if (closeSignalled) {
        closeSignalled = 0;
        if (askClose(CloseOrigin::Signal)) glfwSetWindowShouldClose(window_, GLFW_TRUE);
    }
}

void Window::waitEvents(double seconds) {
    if (!window_) return;
    if (seconds > 0.0 && !closeSignalled) {
        if (std::isinf(seconds))
            glfwWaitEvents();
        else
            glfwWaitEventsTimeout(seconds);
    }
    pollEvents();
}

bool Window::shouldClose() const { return !window_ || glfwWindowShouldClose(window_); }

void Window::setTitle(const std::string& title) {
    if (window_) glfwSetWindowTitle(window_, title.c_str());
}

void Window::framebufferSize(int& width, int& height) const {
    width = height = 0;
    if (window_) glfwGetFramebufferSize(window_, &width, &height);
}

void Window::swapBuffers() {
    if (window_) glfwSwapBuffers(window_);
}

void Window::destroy() {
    restoreSignals();
    stopSignalWaker();
    release();
}

void Window::release() {
    if (window_) {
        contextAlive = false;
        glfwDestroyWindow(window_);
        window_ = nullptr;
    }
    if (glfwStarted_) {
        glfwTerminate();
        glfwStarted_ = false;
    }
}

bool glAlive() { return contextAlive; }

void catchCloseSignals(void (*underneath)()) {
    // Held while the handlers change: one that comes meanwhile waits and then reaches
    // the close handling, never a handler in between.
    sigset_t held, before;
    sigemptyset(&held);
    for (int sig : kCloseSignals) sigaddset(&held, sig);
    ::pthread_sigmask(SIG_BLOCK, &held, &before);
    if (underneath) underneath();
    installSignals();
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

std::uint64_t closeSignalCount() { return closeSignals.load(); }

} // namespace twk::platform
