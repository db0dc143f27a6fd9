#include "Application/Startup.h"

#include "Application/ConsoleLog.h"
#include "core/compute/ComputeBackend.h"
#include "core/compute/VramBudget.h"
#include "tests/Application/TestBackends.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace twk::app {
namespace {

using twk::test::noRows;

// Zero and negative budgets leave the current limit alone, so 12345 survives both. A positive one
// is converted to bytes: 512 * 1024 * 1024 = 536870912.
TEST(StartupSettings, VramBudgetFromMegabytes) {
    twk::setVramBudgetLimit(12345);
    twk::AppSettings settings;
    settings.vramBudgetMB = 0;
    applyStartupSettings(settings);
    EXPECT_EQ(twk::vramBudgetLimit(), 12345u);
    settings.vramBudgetMB = -3;
    applyStartupSettings(settings);
    EXPECT_EQ(twk::vramBudgetLimit(), 12345u);
    settings.vramBudgetMB = 512;
    applyStartupSettings(settings);
    EXPECT_EQ(twk::vramBudgetLimit(), 536870912u);
    twk::setVramBudgetLimit(0);
}

// Selecting "second" beforehand makes the two cases that change nothing visible: neither an
// unknown name nor an empty one falls back to the first backend registered here.
TEST(StartupSettings, BackendChoice) {
    for (const char* id : {"first", "second"}) {
        twk::ComputeBackend backend;
        backend.id = id;
        backend.name = id;
        backend.textureRows = noRows;
        twk::registerBackend(backend);
    }
    ASSERT_TRUE(twk::selectBackend("second"));
    twk::AppSettings settings;
    settings.gpuBackend = "no-such-backend";
    applyStartupSettings(settings);
    ASSERT_NE(twk::currentBackend(), nullptr);
    EXPECT_EQ(twk::currentBackend()->id, "second");
    settings.gpuBackend.clear();
    applyStartupSettings(settings);
    EXPECT_EQ(twk::currentBackend()->id, "second");
    settings.gpuBackend = "first";
    applyStartupSettings(settings);
    EXPECT_EQ(twk::currentBackend()->id, "first");
}

// Matches a whole console line, not a part of one.
bool logged(const std::string& line) {
    const std::vector<std::string> lines = consoleLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The probes run on their worker while the polling thread goes on; their lines
// and the settings arrive only through a poll, and a task that needs them
// waits on its own thread until then.
TEST(StartupProbes, ResultReachesTheSettingsThroughThePollAndTasksWaitForIt) {
    twk::ComputeBackend backend;
    backend.id = "probed";
    backend.name = "Probed device";
    backend.textureRows = noRows;
    twk::setVramBudgetLimit(0);
    clearConsole();

    // The probe cannot finish before the promise is set, so the checks of the pending state do not
    // depend on timing.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    twk::AppSettings settings;
    settings.vramBudgetMB = 512;
    settings.gpuBackend = "probed";
    detail::startComputeProbesWith(settings, [released, backend] {
        released.wait();
        twk::registerBackend(backend);
        ComputeProbeResult r;
        r.cudaError = "no CUDA here";
        r.vulkanReady = true;
        return r;
    });
    std::future<bool> task = std::async(std::launch::async, [] { return waitForComputeProbes(); });

    pollComputeProbes();
    EXPECT_TRUE(computeProbesPending());
    EXPECT_FALSE(waitForComputeProbes()) << "the polling thread never waits for its own poll";
    // A zero wait only asks for the state: timeout means the task has not returned yet.
    EXPECT_EQ(task.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_FALSE(logged("Vulkan compute ready"));
    EXPECT_EQ(twk::vramBudgetLimit(), 0u);

    release.set_value();
    EXPECT_TRUE(twk::test::waitUntil([] {
        pollComputeProbes();
        return !computeProbesPending();
    }));
    // Taken only after the polling loop, because the task waits for a poll made by this thread;
    // calling get() before it would block both.
    EXPECT_TRUE(task.get());
    const std::vector<std::string> lines = consoleLines();
    EXPECT_EQ(lines, (std::vector<std::string>{"CUDA unavailable: no CUDA here", "Vulkan compute ready"}));
    EXPECT_EQ(twk::vramBudgetLimit(), 536870912u);
    ASSERT_NE(twk::currentBackend(), nullptr);
    // This backend is registered inside the probe, so the setting that names it can only take
    // effect once the probe has run.
    EXPECT_EQ(twk::currentBackend()->id, "probed");
    EXPECT_TRUE(waitForComputeProbes());
    pollComputeProbes();
    EXPECT_EQ(consoleLines().size(), 2u) << "the result is applied once";
    twk::setVramBudgetLimit(0);
}

} // namespace
} // namespace twk::app
