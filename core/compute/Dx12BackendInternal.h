#pragma once
// Seams of the dx12 backend for tests only; no program code calls these.

#include "core/compute/Dx12Backend.h"

#include <cstdint>

namespace twk::detail {

// Largest band of texture output in bytes; 0 restores the normal 128 MiB.
void setDx12BandBytes(std::uint64_t bytes);

// How long a submitted job may run before its device counts as hung, in
// nanoseconds; 0 restores the normal 60 s.
void setDx12FenceTimeout(std::uint64_t nanoseconds);

// Marks the context lost, as a failing call reporting device loss would.
void markDx12ContextLost(Dx12Ctx& ctx);

} // namespace twk::detail
