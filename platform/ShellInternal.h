#pragma once
// Seam of the opener for tests: how long a running opener may take before it counts as
// having opened, so that a test's verdict never hangs on the machine's speed.

namespace twk::platform::detail {

// While it lives, an opener still running after `ms` milliseconds counts as opened
// (0: at once; negative: only its exit decides) instead of after kOpenerPatienceMs.
// Not nested; not for use while an opener runs on another thread.
class ScopedOpenerPatience {
public:
    explicit ScopedOpenerPatience(int ms);
    ~ScopedOpenerPatience();
    ScopedOpenerPatience(const ScopedOpenerPatience&) = delete;
    ScopedOpenerPatience& operator=(const ScopedOpenerPatience&) = delete;
};

} // namespace twk::platform::detail
