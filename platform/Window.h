#pragma once
// The main window of the desktop program and its OpenGL context, on GLFW 3.3:
// an OpenGL 3.3 core, forward-compatible context, one swap per vertical blank,
// the built-in icon, a smallest size (a hint the window manager applies; the
// program must still draw at any size down to 1 x 1). Asking to close (the window's close button, or SIGTERM,
// SIGINT or SIGHUP, caught from catchCloseSignals or the window's creation on) goes through the close handler,
// which may refuse. This layer is linked by the desktop program only (the platform library itself does not
// link GLFW). UI thread only, but for the signal functions at the end.

#include <cstdint>
#include <functional>
#include <string>

struct GLFWwindow;

namespace twk::platform {

// Where a request to close comes from: the window (its close button, the window
// manager) or a close signal.
enum class CloseOrigin { Window, Signal };

struct WindowOptions {
    int width = 1680;
    int height = 960;
    int x = 100;
    int y = 100;
    int minWidth = 480; // smallest size the user can give the window
    int minHeight = 320;
    std::string title;
};

class Window {
public:
    Window() = default;
    ~Window() { destroy(); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Starts GLFW, creates the window hidden with its context current and sets
    // the icon. False with `error` (GLFW's own text) when GLFW, the window or
    // the 3.3 core context cannot be had; nothing is then left behind.
    bool create(const WindowOptions& options, std::string& error);

    // Asked whenever closing is requested, with where the request comes from;
    // false keeps the window. Without a handler the window closes.
    void setCloseHandler(std::function<bool(CloseOrigin)> handler) { closeHandler_ = std::move(handler); }

    void show();
    // Handles the waiting events without blocking; a termination signal that
    // arrived meanwhile is a request to close.
    void pollEvents();
    // Waits up to `seconds` for an event (0 or less: none; infinity: until one
    // comes), then handles the waiting ones as pollEvents does. A termination
    // signal ends the wait at once (on whichever thread it lands).
    void waitEvents(double seconds);
    // Input and window events handled so far (pointer, buttons, wheel, keys,
    // text, focus, size, exposure): a change means something may look
    // different. Dear ImGui's callbacks, installed later, chain to these.
    std::uint64_t eventCount() const { return events_; }
    // True once a request to close was granted.
    bool shouldClose() const;
    void setTitle(const std::string& title);
    // The framebuffer size in pixels; 0 x 0 while minimised.
    void framebufferSize(int& width, int& height) const;
    void swapBuffers();

    // Destroys the window (GL is no longer alive) and ends GLFW. Idempotent.
    void destroy();

    GLFWwindow* handle() const { return window_; }

private:
    // The window and GLFW go; the close signals stay as they are.
    void release();
    static void onClose(GLFWwindow* window);
    static void countEvent(GLFWwindow* window);
    bool askClose(CloseOrigin origin);

    GLFWwindow* window_ = nullptr;
    std::uint64_t events_ = 0;
    bool glfwStarted_ = false;
    std::function<bool(CloseOrigin)> closeHandler_;
};

// True while a window's OpenGL context exists. Owners of GL objects that may
// outlive it (static caches) check this before calling GL in their deleters.
bool glAlive();

// ---- Close signals ----

// From now on SIGTERM, SIGINT and SIGHUP (SIGHUP only where it is not ignored) are
// requests to close, also before a window exists: one that comes before is the first
// window's first request (its first poll asks the close handler). `underneath` (may be
// null) runs first with the three held back, so that the handlers it installs (the
// end-signal cleanup) are the ones given back when the window goes, and no signal
// reaches them meanwhile. Once, early in main, before any thread starts; a window
// created without it catches the signals itself.
void catchCloseSignals(void (*underneath)() = nullptr);

// How many close signals were caught so far. Any thread.
std::uint64_t closeSignalCount();

} // namespace twk::platform
