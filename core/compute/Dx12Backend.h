#pragma once
// The "dx12" compute backend: texture rows and normal maps as compute shaders
// on a Vulkan device (the backend keeps its historic id). One process-wide
// context runs one job at a time under its mutex, counts its buffers against
// the VRAM budget and is rebuilt after the device is lost.

#include <cstdint>
#include <functional>
#include <string>

namespace twk {

// The compute context: device, queue, command buffer, fence, the two
// pipelines. Only jobs run by runDx12Job see it.
struct Dx12Ctx;

// A unit of GPU work on the context; false with the reason in error.
using Dx12Job = std::function<bool(Dx12Ctx& ctx, std::string& error)>;

// ---- Lifecycle ----

// Starts (or restarts) the backend on adapter index (negative: the default
// adapter) and registers it as "dx12". On failure returns false with the
// reason; the previous context is gone but the adapter index in use stays.
bool initDx12Backend(std::int32_t adapter, std::string& error);

// initDx12Backend without building the context: the first job builds it on the adapter
// (and a failure to build then fails that job, which falls back to the CPU). Only the
// adapter list is read, so a run that registers the backend and never gives it a job (a
// command whose auto choice falls on the CPU, a device list) builds no device.
bool registerDx12Backend(std::int32_t adapter, std::string& error);

// The adapter index in use; -1 before the first successful start. Neither
// this nor the count below waits for a running job.
std::int32_t dx12AdapterIndex();

// How many contexts were rebuilt after a loss.
std::uint64_t dx12RecoveryCount();

// ---- Jobs ----

// Runs job on the context under the backend's mutex, building the context
// first when there is none. A job that leaves the context lost is retried
// once on a fresh context. Returns the job's result; error holds its text (or
// "DX12 backend is not initialised" before any start).
bool runDx12Job(const Dx12Job& job, std::string& error);

} // namespace twk
