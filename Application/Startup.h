#pragma once
// The compute back ends at desktop start-up: the CUDA and Vulkan ("dx12")
// probes with their console lines, and the settings that choose the budget
// and the backend.
//
// The probes load GPU drivers, which takes up to a second, so they run on a
// worker thread from start-up on and the first frame does not wait for them.
// What they found reaches the program on the UI thread, in the start-up
// order: the CUDA line and component status, the Vulkan line, then the budget
// and the backend choice (applyStartupSettings). Work that needs the GPU
// settings and may start earlier (a texture job) waits for that on its own
// thread through waitForComputeProbes.

#include "core/Json.h"
#include "io/Settings.h"

#include <cstdint>
#include <functional>
#include <string>

namespace twk::app {

// ---- The probes ----

struct ComputeProbeResult {
    bool cudaReady = false;
    std::string cudaError;       // why CUDA did not start
    std::string cudaBackendName; // the current backend's name right after CUDA started ("" for none)
    bool vulkanReady = false;
    std::string vulkanError; // why Vulkan compute did not start
};

// Starts CUDA, then the Vulkan compute backend on `adapter` (negative: the
// default), registering what starts. Any thread; nothing is logged or applied.
ComputeProbeResult runComputeProbes(std::int32_t adapter);

// UI thread: logs "CUDA backend ready" or "CUDA unavailable: <reason>" and
// records the CUDA component as present (with the backend's name) or missing,
// logs "Vulkan compute ready" or "Vulkan compute unavailable: <reason>", then
// applies the settings' budget and backend (applyStartupSettings).
void applyComputeProbes(const ComputeProbeResult& result, const twk::AppSettings& settings);

// vramBudgetMB of 1 or more sets the VRAM budget to that many MiB (0 or less
// leaves it as it is); a non-empty gpuBackend is selected when registered (an
// unknown id keeps the current backend).
void applyStartupSettings(const twk::AppSettings& settings);

// ---- On a worker thread ----

// UI thread, once: runs the probes on a worker thread with a copy of `settings`.
void startComputeProbes(const twk::AppSettings& settings);
// UI thread, once a frame: when the worker has ended, applies its result (once)
// without waiting for anything.
void pollComputeProbes();
// True from startComputeProbes until the result was applied.
bool computeProbesPending();
// Any other thread: blocks until the probes' result has been applied (at once
// when no probe was started). True then; false at once on the UI thread while
// the result is still pending, which never waits for its own poll, and false
// once the shutdown began and the probes ended: their owner applies the result
// when its turn to wait comes (its finish step), and a task that waits for it
// meanwhile ends on its own cancel.
bool waitForComputeProbes();

// The frame JSON's "compute" member: pending (the probes' result not applied
// yet), backend (the current backend's id, null for none) and vramBudget (the
// budget in bytes, 0 for none).
twk::JsonValue computeProbesJson();

namespace detail {
// startComputeProbes with another probe in place of runComputeProbes (tests).
void startComputeProbesWith(const twk::AppSettings& settings, std::function<ComputeProbeResult()> probe);
} // namespace detail

} // namespace twk::app
