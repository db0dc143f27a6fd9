/*
 * Brings the start-up GPU probe results from one worker thread to the UI thread through a single
 * static ProbeState. Starting copies the settings and marks the result pending, a per-frame poll
 * takes the ended result and applies it, and other threads block on a condition variable until
 * that is done. The mutex guards the three flags; the settings and the worker are used without it,
 * so starting and polling must stay on one thread.
 */
#include "Application/Startup.h"

#include "Application/ConsoleLog.h"
#include "Application/Widgets/TaskState.h"
#include "core/compute/ComputeBackend.h"
#include "core/compute/CudaBackend.h"
#include "core/compute/Dx12Backend.h"
#include "core/compute/VramBudget.h"
#include "online/OptionalComponents.h"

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
        // Read before the second probe starts, so the name belongs to the state CUDA alone left; a
        // null backend gives an empty name.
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
    // Widened to 64 bits before multiplying: 4096 MB is 4294967296 bytes, one more than 32 bits
    // can hold.
    if (settings.vramBudgetMB >= 1)
        twk::setVramBudgetLimit(static_cast<std::uint64_t>(settings.vramBudgetMB) * 1048576u);
    if (!settings.gpuBackend.empty()) twk::selectBackend(settings.gpuBackend);
}

namespace {

struct ProbeState {
    // Declared before the worker, which takes it in its initializer, and so destroyed after it.
    twkui::TaskOwner owner;
    twkui::Task<ComputeProbeResult> worker{owner}; // held while the result is not taken
    twk::AppSettings settings;
    std::thread::id uiThread;
    std::mutex mutex;
    std::condition_variable appliedSignal;
    // Under mutex: started and the result not applied yet; the probe's body has
    // returned; the shutdown has begun, so threads that wait for the result go on
    // once the probe is done, before the UI thread applies it (which it does when
    // its turn to wait comes, whatever the order of the owners).
    bool pending = false;
    bool probeDone = false;
    bool stopping = false;

    ProbeState();
};

void applyTaken(ProbeState& s) {
    // Applied before pending is cleared and without the mutex held, so a waiter that is let go
    // finds the budget and backend set, and the logging holds up no thread that asks for the
    // flags.
    applyComputeProbes(s.worker.take(), s.settings);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.pending = false;
    }
    s.appliedSignal.notify_all();
}

void noteProbeDone(ProbeState& s) {
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.probeDone = true;
    }
    s.appliedSignal.notify_all();
}

// The shutdown's first step: what waits for the result goes on once the probe ended.
void stopWaiting(ProbeState& s) {
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.stopping = true;
    }
    s.appliedSignal.notify_all();
}

ProbeState::ProbeState()
    : owner("Compute probes", {[this] { stopWaiting(*this); },
                               [this] {
                                   if (worker.held()) applyTaken(*this);
                               }}) {}

ProbeState& probeState() {
    static ProbeState s;
    return s;
}

} // namespace

void startComputeProbes(const twk::AppSettings& settings) {
    const std::int32_t adapter = settings.gpuAdapter;
    detail::startComputeProbesWith(settings, [adapter] { return runComputeProbes(adapter); });
}

void detail::startComputeProbesWith(const twk::AppSettings& settings, std::function<ComputeProbeResult()> probe) {
    ProbeState& s = probeState();
    if (s.worker.held()) return;
    s.settings = settings;
    // Written before pending is set under the mutex, so a thread that sees pending there also sees
    // this id.
    s.uiThread = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Set before the worker starts, so a job started right after this call waits instead of
        // passing through.
        s.pending = true;
        s.probeDone = false;
    }
    s.worker.start(
        [probe = std::move(probe), &s] {
            // Also when the probe throws: its failure is the result then.
            struct Done {
                ProbeState& s;
                // Runs after the return value is made or while an exception unwinds, so probeDone
                // means the probe's code is over.
                ~Done() { noteProbeDone(s); }
            } done{s};
            return probe();
        },
        [&s](const std::string& error) {
            noteProbeDone(s);
            ComputeProbeResult failed;
            failed.cudaError = error;
            failed.vulkanError = error;
            return failed;
        });
}

void pollComputeProbes() {
    ProbeState& s = probeState();
    if (s.worker.ended()) applyTaken(s);
}

bool computeProbesPending() {
    ProbeState& s = probeState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.pending;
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
    // The predicate is checked under the lock, so a notification sent before the wait began is not
    // lost. At shutdown with pending still true, probeDone ends the wait and the return is false.
    s.appliedSignal.wait(lock, [&s] { return !s.pending || (s.stopping && s.probeDone); });
    return !s.pending;
}

} // namespace twk::app
