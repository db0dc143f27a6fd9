#pragma once
// Where a background task of a window stands, asked from the UI thread without waiting.

#include <chrono>
#include <future>

namespace twkui {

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

} // namespace twkui
