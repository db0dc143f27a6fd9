#pragma once
// The compute back ends at desktop start-up: the CUDA and Vulkan ("dx12")
// probes with their console lines, and the settings that choose the budget
// and the backend.

#include "io/Settings.h"

#include <cstdint>

namespace twk::app {

// Starts CUDA; logs "CUDA backend ready" or "CUDA unavailable: <reason>" and
// records the CUDA component as present (with the current backend's name) or
// missing.
void probeCuda();

// Starts the Vulkan compute backend on `adapter` (negative: the default);
// logs "Vulkan compute ready" or "Vulkan compute unavailable: <reason>".
void probeVulkanCompute(std::int32_t adapter);

// vramBudgetMB of 1 or more sets the VRAM budget to that many MiB (0 or less
// leaves it as it is); a non-empty gpuBackend is selected when registered (an
// unknown id keeps the current backend).
void applyStartupSettings(const twk::AppSettings& settings);

} // namespace twk::app
