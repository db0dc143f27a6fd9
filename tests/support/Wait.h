#pragma once
// Waiting in tests for a sign of readiness (a file appearing, a line printed, a child's
// exit), never for a fixed time. The ceiling only ends a hang: a slow or busy machine
// must never fail a test, so it is long (120 s, scaled by $TWK_TEST_TIME_SCALE).

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace twk::test {

// The patience of a test around anything that takes time: 120 s times
// $TWK_TEST_TIME_SCALE (a number, default 1; values below 1 count as 1).
inline std::chrono::milliseconds hangCeiling() {
    double scale = 1.0;
    if (const char* text = std::getenv("TWK_TEST_TIME_SCALE")) {
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        if (end != text && value > 1.0 && value < 1000.0) scale = value;
    }
    return std::chrono::milliseconds(static_cast<long long>(120000.0 * scale));
}

// Polls `ready` every few milliseconds until it holds (true) or `ceiling` has passed
// (false: the thing waited for hung).
inline bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds ceiling = hangCeiling()) {
    const auto end = std::chrono::steady_clock::now() + ceiling;
    for (;;) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace twk::test
