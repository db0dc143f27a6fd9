#pragma once
// Seam of the cuda backend for tests only; no program code calls this. Built with the CUDA
// toolkit only.

namespace twk::detail {

// What the CUDA runtime answers the backend, so that a test sees each answer on any machine,
// with an NVIDIA driver or without one.
enum class CudaRuntimeAnswer {
    asItIs,      // the runtime's own answers
    noDriver,    // the driver is missing or older than the runtime: every call fails so
    noDevices,   // a driver that finds no device and says so
    zeroDevices, // a driver that counts no device
    oneDevice,   // a driver with one device, "Seam device" with 8 GiB; allocations are the runtime's
};

// While it lives, the backend's device count, device properties and allocations give `answer`
// instead of the runtime's. Not nested; not for use while the backend runs on another thread.
class ScopedCudaRuntimeAnswer {
public:
    explicit ScopedCudaRuntimeAnswer(CudaRuntimeAnswer answer);
    ~ScopedCudaRuntimeAnswer();
    ScopedCudaRuntimeAnswer(const ScopedCudaRuntimeAnswer&) = delete;
    ScopedCudaRuntimeAnswer& operator=(const ScopedCudaRuntimeAnswer&) = delete;
};

} // namespace twk::detail
