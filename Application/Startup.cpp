#include "Application/Startup.h"

#include "Application/ConsoleLog.h"
#include "Application/Widgets/TaskState.h"
#include "core/compute/ComputeBackend.h"
#include "core/compute/CudaBackend.h"
#include "core/compute/Dx12Backend.h"
#include "core/compute/VramBudget.h"
#include "online/OptionalComponents.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace twk::app {

ComputeProbeResult runComputeProbes(std::int32_t adapter) {
    ComputeProbeResult r;
    r.cudaReady = twk::initCudaBackend(r.cudaError);
    if (r.cudaReady) {
        const twk::ComputeBackend* current = twk::currentBackend();
        r.cudaBackendName = current ? current->name : std::string();
    }
    r.vulkanReady = twk::initDx12Backend(adapter, r.vulkanError);
    return r;
}

void applyComputeProbes(const ComputeProbeResult& r, const twk::AppSettings& settings) {
    if (r.cudaReady) {
        logLine("CUDA backend ready");
        twk::setCudaComponentStatus(true, r.cudaBackendName);
    } else {
        logLine("CUDA unavailable: " + r.cudaError);
        twk::setCudaComponentStatus(false, std::string());
    }
    logLine(r.vulkanReady ? std::string("Vulkan compute ready") : "Vulkan compute unavailable: " + r.vulkanError);
    applyStartupSettings(settings);
}

void applyStartupSettings(const twk::AppSettings& settings) {
    if (settings.vramBudgetMB >= 1)
        twk::setVramBudgetLimit(static_cast<std::uint64_t>(settings.vramBudgetMB) * 1048576u);
    if (!settings.gpuBackend.empty()) twk::selectBackend(settings.gpuBackend);
}

namespace {

struct ProbeState {
    std::future<ComputeProbeResult> worker; // valid while the result is not taken
    twk::AppSettings settings;
    std::thread::id uiThread;
    std::mutex mutex;
    std::condition_variable appliedSignal;
    bool pending = false; // started, result not applied yet (under mutex)
};

ProbeState& probeState() {
    static ProbeState s;
    return s;
}

void applyTaken(ProbeState& s) {
    applyComputeProbes(s.worker.get(), s.settings);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.pending = false;
    }
    s.appliedSignal.notify_all();
}

} // namespace

void startComputeProbes(const twk::AppSettings& settings) {
    const std::int32_t adapter = settings.gpuAdapter;
    detail::startComputeProbesWith(settings, [adapter] { return runComputeProbes(adapter); });
}

void detail::startComputeProbesWith(const twk::AppSettings& settings, std::function<ComputeProbeResult()> probe) {
    ProbeState& s = probeState();
    if (s.worker.valid()) return;
    s.settings = settings;
    s.uiThread = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.pending = true;
    }
    s.worker = twkui::startTask(std::move(probe), [](const std::string& error) {
        ComputeProbeResult failed;
        failed.cudaError = error;
        failed.vulkanError = error;
        return failed;
    });
}

void pollComputeProbes() {
    ProbeState& s = probeState();
    if (s.worker.valid() && s.worker.wait_for(std::chrono::seconds(0)) == std::future_status::ready) applyTaken(s);
}

bool computeProbesPending() {
    ProbeState& s = probeState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.pending;
}

void finishComputeProbes() {
    ProbeState& s = probeState();
    if (s.worker.valid()) applyTaken(s);
}

twk::JsonValue computeProbesJson() {
    const std::optional<twk::ComputeBackend> current = twk::currentBackendSnapshot();
    return twk::JsonValue::object()
        .set("pending", computeProbesPending())
        .set("backend", current ? twk::JsonValue(current->id) : twk::JsonValue())
        .set("vramBudget", static_cast<double>(twk::vramBudgetLimit()));
}

bool waitForComputeProbes() {
    ProbeState& s = probeState();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.pending) return true;
    if (std::this_thread::get_id() == s.uiThread) return false;
    s.appliedSignal.wait(lock, [&s] { return !s.pending; });
    return true;
}

} // namespace twk::app
