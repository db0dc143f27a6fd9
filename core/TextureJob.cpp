#include "core/TextureJob.h"

#include "core/TextureJobInternal.h"
#include "core/compute/ComputeBackend.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <system_error>
#include <thread>

namespace twk {

namespace {

constexpr float kNormalStrength = 2.0f;
// 512 x 512 and up counts as large enough for the GPU to pay off.
constexpr std::uint64_t kAutoGpuAbove = 0x3FFFF;
// A job that can be cancelled draws its rows in bands of about this many pixels and
// looks at the flag between them.
constexpr std::int64_t kCancelBandPixels = 1 << 20;

std::atomic<bool> gWorkerStartFails{false};

ModeChoice chooseWith(const std::optional<ComputeBackend>& backend, ComputeMode requested, std::uint64_t pixels) {
    ModeChoice choice;
    choice.requested = requested;
    if (requested == ComputeMode::Cpu) {
        choice.chosen = ComputeMode::Cpu;
    } else if (!backend) {
        choice.chosen = ComputeMode::Cpu;
        choice.note = "No GPU compute backend available in this build; using CPU.";
    } else if (requested == ComputeMode::Auto && pixels > kAutoGpuAbove && backend->software) {
        // As a Direct3D 12 program passes over a software adapter: on one the CPU's own rows
        // are faster, and the device's buffers would be this process's memory as well.
        choice.chosen = ComputeMode::Cpu;
        choice.note = "auto: chose CPU (the only GPU device, " + backend->name + ", is a software renderer)";
    } else if (requested == ComputeMode::Auto && pixels > kAutoGpuAbove) {
        choice.chosen = ComputeMode::Gpu;
        choice.note = "auto: chose GPU " + backend->id + " (large job)";
    } else if (requested == ComputeMode::Auto) {
        choice = smallJobAutoChoice();
    } else {
        choice.chosen = requested;
    }
    return choice;
}

bool isSet(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

// Rows y0..y1 through `draw`: in one call without a flag, else in bands with the flag
// looked at before each. False as soon as a band fails or the flag is set.
template <typename Draw>
bool drawInBands(std::int32_t width, std::int32_t y0, std::int32_t y1, const std::atomic<bool>* cancel, Draw draw) {
    if (cancel == nullptr) return draw(y0, y1);
    const std::int32_t band = static_cast<std::int32_t>(std::max<std::int64_t>(kCancelBandPixels / width, 1));
    for (std::int32_t y = y0; y < y1; y += std::min(band, y1 - y))
        if (cancel->load() || !draw(y, y + std::min(band, y1 - y))) return false;
    return true;
}

void cpuRows(const TextureParams& params, Image& image, std::int32_t y0, std::int32_t y1,
             const std::atomic<bool>* cancel) {
    drawInBands(params.resolution, y0, y1, cancel, [&](std::int32_t a, std::int32_t b) {
        textureRowsCpu(params, image, a, b);
        return true;
    });
}

void fallBackToCpu(const std::string& err, const TextureParams& params, Image& image, TextureResult& result,
                   const std::atomic<bool>* cancel) {
    result.note = "GPU failed (" + err + "); fell back to CPU.";
    result.modeUsed = ComputeMode::Cpu;
    cpuRows(params, image, 0, params.resolution, cancel);
}

void cpuRowsThreadMain(const TextureParams* params, Image* image, std::int32_t y0, std::int32_t y1,
                       const std::atomic<bool>* cancel) {
    cpuRows(*params, *image, y0, y1, cancel);
}

// The backend's rows y0..y1, in bands when the job can be cancelled. A cancel is no
// failure of the GPU: true then, and the caller sees the flag.
bool gpuRows(const ComputeBackend& backend, const TextureParams& params, Image& image, std::int32_t y0, std::int32_t y1,
             const std::atomic<bool>* cancel, std::string& err) {
    const bool drawn = drawInBands(params.resolution, y0, y1, cancel, [&](std::int32_t a, std::int32_t b) {
        return backend.textureRows(params, image, a, b, err);
    });
    return drawn || isSet(cancel);
}

// Renders the last k rows on a worker while the GPU does the rest. If the
// system refuses the thread, the calling thread renders those rows itself
// once the GPU is done, so the job still ends with a result.
bool runHybrid(const ComputeBackend& backend, const TextureParams& params, Image& image,
               const std::atomic<bool>* cancel, std::string& err) {
    const std::int32_t n = params.resolution;
    const std::int32_t k = std::max(n / 48, 1);
    std::jthread worker; // joins on every way out of this scope
    try {
        if (gWorkerStartFails.load()) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread start refused");
        }
        worker = std::jthread(cpuRowsThreadMain, &params, &image, n - k, n, cancel);
    } catch (const std::system_error&) {}
    const bool ok = gpuRows(backend, params, image, 0, n - k, cancel, err);
    if (worker.joinable()) {
        worker.join();
    } else {
        cpuRows(params, image, n - k, n, cancel);
    }
    return ok;
}

} // namespace

const char* computeModeName(ComputeMode mode) {
    switch (mode) {
    case ComputeMode::Cpu: return "cpu";
    case ComputeMode::Gpu: return "gpu";
    case ComputeMode::Hybrid: return "hybrid";
    case ComputeMode::Auto: return "auto";
    }
    return "?";
}

namespace {

// The registry's current backend, unless the CPU was asked for: a job that needs no
// GPU does not start a deferred backend.
std::optional<ComputeBackend> backendFor(ComputeMode requested) {
    return requested == ComputeMode::Cpu ? std::nullopt : currentBackendSnapshot();
}

} // namespace

ModeChoice chooseComputeMode(ComputeMode requested, std::uint64_t pixels) {
    return chooseWith(backendFor(requested), requested, pixels);
}

ModeChoice smallJobAutoChoice() {
    ModeChoice choice;
    choice.requested = ComputeMode::Auto;
    choice.chosen = ComputeMode::Cpu;
    choice.note = "auto: chose CPU (job too small to benefit from GPU)";
    return choice;
}

TextureResult generateTexture(const TextureParams& params, ComputeMode requested, Image& image, Image* normalOut,
                              const std::atomic<bool>* cancel) {
    TextureResult result;
    noise::Palette palette;
    if (!params.isValid(palette)) {
        result.error = "unknown preset or resolution out of range (4..16384)";
        return result;
    }
    const std::int32_t n = params.resolution;
    // One read of the registry decides the mode and supplies the hooks, so a
    // concurrent re-registration or selection cannot split the two.
    const std::optional<ComputeBackend> backend = backendFor(requested);
    const ModeChoice choice =
        chooseWith(backend, requested, static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(n));
    result.modeUsed = choice.chosen;
    result.note = choice.note;

    image.width = n;
    image.height = n;
    image.pixels.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * 4u, 255);

    const auto start = std::chrono::steady_clock::now();
    std::string err;
    if (choice.chosen == ComputeMode::Gpu && backend) {
        if (!gpuRows(*backend, params, image, 0, n, cancel, err)) fallBackToCpu(err, params, image, result, cancel);
    } else if (choice.chosen == ComputeMode::Hybrid && backend) {
        if (!runHybrid(*backend, params, image, cancel, err)) fallBackToCpu(err, params, image, result, cancel);
    } else {
        cpuRows(params, image, 0, n, cancel);
    }
    const auto cancelled = [&result] {
        result.error = "cancelled";
        return result;
    };
    if (isSet(cancel)) return cancelled();

    if (normalOut) {
        bool done = false;
        if (result.modeUsed != ComputeMode::Cpu && backend && backend->normalMap) {
            std::string normalErr;
            done = backend->normalMap(image, kNormalStrength, *normalOut, normalErr);
        }
        if (!done) *normalOut = normalMapFromHeight(image, kNormalStrength);
        if (isSet(cancel)) return cancelled();
    }

    const auto elapsed = std::chrono::steady_clock::now() - start;
    result.milliseconds =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1000000.0;
    result.ok = true;
    return result;
}

namespace detail {

void setWorkerStartFails(bool fails) { gWorkerStartFails.store(fails); }

} // namespace detail

} // namespace twk
