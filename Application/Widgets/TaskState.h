#pragma once
// The one way a window starts a background task, and where a task stands, asked
// from the UI thread without waiting.
//
// startTask runs a body on a thread of its own (never deferred). Neither a thread
// that cannot be made (std::system_error) nor an exception of the body (say
// std::bad_alloc) reaches the UI thread: either becomes the task's result through
// the window's `fail`, with the text "exception: " + what, so taking a result
// (get() on an ended task) never throws and the program keeps its unsaved work.

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <new>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace twkui {

// ---- Where a task stands ----

// The task has ended and its result is still to be taken (false for an empty future).
template <typename T>
bool taskEnded(const std::future<T>& task) {
    return task.valid() && task.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The task was started and has not ended yet.
template <typename T>
bool taskRunning(const std::future<T>& task) {
    return task.valid() && !taskEnded(task);
}

// ---- Starting a task ----

namespace detail {
// Test seams: the next `count` starts fail as a start without a thread does, or the
// next `count` bodies throw std::bad_alloc before they run. Any thread.
inline std::atomic<int> failingTaskStarts{0};
inline std::atomic<int> throwingTaskBodies{0};
inline void failTaskStarts(int count) { failingTaskStarts.store(count); }
inline void throwInTaskBodies(int count) { throwingTaskBodies.store(count); }
inline bool takeFault(std::atomic<int>& faults) {
    int left = faults.load();
    while (left > 0)
        if (faults.compare_exchange_weak(left, left - 1)) return true;
    return false;
}
} // namespace detail

// "exception: " + what() of the exception being handled; "exception: unknown error"
// for one that is not a std::exception. Only inside a catch block.
inline std::string currentExceptionText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return std::string("exception: ") + e.what();
    } catch (...) {
        return "exception: unknown error";
    }
}

// Starts `body` (a callable without arguments, moved into the task) on a thread of
// its own and returns its pending result. `fail` (called with the failure text,
// returning the body's type) makes the result of a body that throws, on the task's
// thread, or of a start that found no thread, at once on the calling thread (the
// returned future is then ready). `fail` should not throw itself.
template <typename Body, typename Fail>
auto startTask(Body body, Fail fail) -> std::future<std::invoke_result_t<Body&>> {
    using Result = std::invoke_result_t<Body&>;
    auto guarded = [body = std::move(body), fail]() mutable -> Result {
        try {
            if (detail::takeFault(detail::throwingTaskBodies)) throw std::bad_alloc();
            return body();
        } catch (...) {
            return fail(currentExceptionText());
        }
    };
    try {
        if (detail::takeFault(detail::failingTaskStarts))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "no thread for the task");
        return std::async(std::launch::async, std::move(guarded));
    } catch (...) {
        const std::string text = currentExceptionText();
        std::promise<Result> ready;
        if constexpr (std::is_void_v<Result>) {
            fail(text);
            ready.set_value();
        } else {
            ready.set_value(fail(text));
        }
        return ready.get_future();
    }
}

} // namespace twkui
