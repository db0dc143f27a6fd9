#pragma once
// Seams of the texture job for tests only; no program code calls these.

namespace twk::detail {

// While set, starting the hybrid CPU worker fails the way the system does when
// it refuses a new thread (std::system_error).
void setWorkerStartFails(bool fails);

} // namespace twk::detail
