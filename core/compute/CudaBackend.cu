// The CUDA backend's kernels and host code. Built only with the CUDA toolkit;
// the per-pixel math is shared with the host tests through TextureMath.h.
#include "core/compute/CudaBackend.h"

#include "core/compute/ComputeBackend.h"
#include "core/compute/CudaBackendInternal.h"
#include "core/compute/TextureMath.h"
#include "core/compute/VramBudget.h"

#include <cuda_runtime.h>

#include <atomic>
#include <cstddef>
#include <cstring>

namespace twk {

namespace {

// The runtime's answers, or a test's (CudaBackendInternal.h).
std::atomic<detail::CudaRuntimeAnswer>& runtimeAnswer() {
    static std::atomic<detail::CudaRuntimeAnswer> answer{detail::CudaRuntimeAnswer::asItIs};
    return answer;
}

cudaError_t deviceCount(int* count) {
    switch (runtimeAnswer().load()) {
    case detail::CudaRuntimeAnswer::noDriver: return cudaErrorInsufficientDriver;
    case detail::CudaRuntimeAnswer::noDevices: return cudaErrorNoDevice;
    case detail::CudaRuntimeAnswer::zeroDevices: *count = 0; return cudaSuccess;
    case detail::CudaRuntimeAnswer::oneDevice: *count = 1; return cudaSuccess;
    case detail::CudaRuntimeAnswer::asItIs: break;
    }
    return cudaGetDeviceCount(count);
}

cudaError_t deviceProperties(cudaDeviceProp* props, int device) {
    switch (runtimeAnswer().load()) {
    case detail::CudaRuntimeAnswer::noDriver: return cudaErrorInsufficientDriver;
    case detail::CudaRuntimeAnswer::noDevices:
    case detail::CudaRuntimeAnswer::zeroDevices: return cudaErrorInvalidDevice;
    case detail::CudaRuntimeAnswer::oneDevice:
        *props = cudaDeviceProp{};
        std::strcpy(props->name, "Seam device");
        props->totalGlobalMem = std::size_t{8} << 30;
        return cudaSuccess;
    case detail::CudaRuntimeAnswer::asItIs: break;
    }
    return cudaGetDeviceProperties(props, device);
}

cudaError_t deviceAllocate(void** ptr, std::size_t bytes) {
    switch (runtimeAnswer().load()) {
    case detail::CudaRuntimeAnswer::noDriver: return cudaErrorInsufficientDriver;
    case detail::CudaRuntimeAnswer::noDevices:
    case detail::CudaRuntimeAnswer::zeroDevices: return cudaErrorNoDevice;
    case detail::CudaRuntimeAnswer::oneDevice:
    case detail::CudaRuntimeAnswer::asItIs: break;
    }
    return cudaMalloc(ptr, bytes);
}

__global__ void textureKernel(noise::Palette pal, std::int32_t n, std::uint32_t seed, std::int32_t y0,
                              std::int32_t rows, std::uint8_t* out) {
    const std::int32_t x = static_cast<std::int32_t>(blockIdx.x * blockDim.x + threadIdx.x);
    const std::int32_t yy = static_cast<std::int32_t>(blockIdx.y * blockDim.y + threadIdx.y);
    if (x >= n || yy >= rows) return;
    texmath::texturePixel(pal, n, seed, x, y0 + yy, out + (static_cast<std::size_t>(yy) * n + x) * 4u);
}

__global__ void normalKernel(const std::uint8_t* in, std::int32_t w, std::int32_t h, float strength,
                             std::uint8_t* out) {
    const std::int32_t x = static_cast<std::int32_t>(blockIdx.x * blockDim.x + threadIdx.x);
    const std::int32_t y = static_cast<std::int32_t>(blockIdx.y * blockDim.y + threadIdx.y);
    if (x >= w || y >= h) return;
    texmath::normalPixel(in, w, h, strength, x, y, out + (static_cast<std::size_t>(y) * w + x) * 4u);
}

bool cudaErrorText(std::string& error, const char* step, cudaError_t code) {
    error = std::string(step) + ": " + cudaGetErrorString(code);
    cudaGetLastError(); // clears the runtime's sticky last error
    return false;
}

// Device memory freed on every way out.
class DeviceBuffer {
public:
    DeviceBuffer() = default;
    ~DeviceBuffer() {
        if (ptr_) cudaFree(ptr_);
    }
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;
    cudaError_t allocate(std::size_t bytes) { return deviceAllocate(reinterpret_cast<void**>(&ptr_), bytes); }
    std::uint8_t* get() const { return ptr_; }

private:
    std::uint8_t* ptr_ = nullptr;
};

unsigned groupsFor(std::int32_t count) { return static_cast<unsigned>((count + 15) / 16); }

} // namespace

namespace detail {

ScopedCudaRuntimeAnswer::ScopedCudaRuntimeAnswer(CudaRuntimeAnswer answer) { runtimeAnswer() = answer; }
ScopedCudaRuntimeAnswer::~ScopedCudaRuntimeAnswer() { runtimeAnswer() = CudaRuntimeAnswer::asItIs; }

} // namespace detail

bool initCudaBackend(std::string& error) {
    int count = 0;
    cudaError_t code = deviceCount(&count);
    if (code != cudaSuccess) {
        error = cudaGetErrorString(code);
        cudaGetLastError();
        return false;
    }
    if (count < 1) {
        error = "no CUDA device";
        cudaGetLastError();
        return false;
    }
    cudaDeviceProp props{};
    code = deviceProperties(&props, 0);
    if (code != cudaSuccess) {
        error = cudaGetErrorString(code);
        cudaGetLastError();
        return false;
    }
    ComputeBackend backend;
    backend.name = props.name;
    backend.vendor = "NVIDIA";
    backend.id = "cuda";
    backend.memoryBytes = props.totalGlobalMem;
    backend.textureRows = cudaTextureRows;
    backend.normalMap = cudaNormalMap;
    registerBackend(backend);
    return true;
}

bool cudaBackendBuilt() { return true; }

bool cudaTextureRows(const TextureParams& params, Image& image, std::int32_t y0, std::int32_t y1, std::string& error) {
    noise::Palette pal;
    const std::int32_t n = params.resolution;
    if (!textureRowsRequestValid(params, image, y0, y1, pal)) {
        error = "invalid texture params";
        return false;
    }
    const std::int32_t rows = y1 - y0;
    if (rows < 1) return true;
    const std::size_t bytes = static_cast<std::size_t>(n) * static_cast<std::size_t>(rows) * 4u;
    if (!reserveVram(bytes, error)) return false;
    const VramReservation reservation(bytes);
    DeviceBuffer out;
    cudaError_t code = out.allocate(bytes);
    if (code != cudaSuccess) return cudaErrorText(error, "cudaMalloc", code);
    textureKernel<<<dim3(groupsFor(n), groupsFor(rows), 1), dim3(16, 16, 1)>>>(pal, n, params.seed, y0, rows,
                                                                               out.get());
    code = cudaGetLastError();
    if (code != cudaSuccess) return cudaErrorText(error, "kernel launch", code);
    const std::size_t offset = static_cast<std::size_t>(y0) * static_cast<std::size_t>(n) * 4u;
    code = cudaMemcpy(image.pixels.data() + offset, out.get(), bytes, cudaMemcpyDeviceToHost);
    if (code != cudaSuccess) return cudaErrorText(error, "cudaMemcpy", code);
    return true;
}

bool cudaNormalMap(const Image& source, float strength, Image& out, std::string& error) {
    if (!normalMapSourceValid(source, error)) return false;
    const std::size_t bytes = source.pixels.size();
    if (!reserveVram(2 * static_cast<std::uint64_t>(bytes), error)) return false;
    const VramReservation reservation(2 * static_cast<std::uint64_t>(bytes));
    DeviceBuffer in;
    DeviceBuffer result;
    cudaError_t code = in.allocate(bytes);
    if (code != cudaSuccess) return cudaErrorText(error, "cudaMalloc", code);
    code = result.allocate(bytes);
    if (code != cudaSuccess) return cudaErrorText(error, "cudaMalloc", code);
    code = cudaMemcpy(in.get(), source.pixels.data(), bytes, cudaMemcpyHostToDevice);
    if (code != cudaSuccess) return cudaErrorText(error, "cudaMemcpy", code);
    normalKernel<<<dim3(groupsFor(source.width), groupsFor(source.height), 1), dim3(16, 16, 1)>>>(
        in.get(), source.width, source.height, strength, result.get());
    code = cudaGetLastError();
    if (code != cudaSuccess) return cudaErrorText(error, "kernel launch", code);
    // Copied into a fresh image so out changes only when everything succeeded.
    Image map;
    map.width = source.width;
    map.height = source.height;
    map.pixels.resize(bytes);
    code = cudaMemcpy(map.pixels.data(), result.get(), bytes, cudaMemcpyDeviceToHost);
    if (code != cudaSuccess) return cudaErrorText(error, "cudaMemcpy", code);
    out = std::move(map);
    return true;
}

} // namespace twk
