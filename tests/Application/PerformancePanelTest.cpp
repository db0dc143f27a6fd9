// The texture benchmark with test backends in the real registry and a test
// texture job, its task's states, and the Performance window on the headless
// Dear ImGui fixture.

#include "Application/PerformancePanel.h"

#include "Application/ConsoleLog.h"
#include "core/compute/ComputeBackend.h"
#include "core/compute/ComputeBackendInternal.h"
#include "tests/Application/TestBackends.h"
#include "tests/support/ImGuiFixture.h"
#include "tests/support/Wait.h"

#include <gmock/gmock.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>

namespace twk::app {
namespace {

using ::testing::ElementsAre;

using twk::test::noRows;

// The name differs from the id on purpose of the checks: row labels must read "GPU dx12", not "GPU
// dx12 card". The job passed to the benchmark stands in for real texture work, so the rows
// function is a plain test stub.
void registerTestBackend(const char* id) {
    twk::ComputeBackend b;
    b.id = id;
    b.name = std::string(id) + " card";
    b.textureRows = noRows;
    twk::registerBackend(b);
}

std::vector<std::string> labels(const std::vector<BenchRow>& rows) {
    std::vector<std::string> out;
    for (const BenchRow& r : rows) out.push_back(r.label);
    return out;
}

// A texture job that records each call (mode and the backend selected then)
// and answers from the backend's behaviour: "fallback" runs on the CPU,
// "failing" fails.
struct RecordingJob {
    struct Call {
        twk::ComputeMode mode;
        std::string backend;
    };
    // Held by shared pointers because job() copies the whole struct into its lambda. The copies,
    // including one running on the benchmark task, then share one lock and one call list with the
    // test, and names set in fallback or failing reach them too.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
    std::shared_ptr<std::string> fallback = std::make_shared<std::string>();
    std::shared_ptr<std::string> failing = std::make_shared<std::string>();

    TextureJob job() const {
        return [*this](const twk::TextureParams& params, twk::ComputeMode mode, twk::Image&, twk::Image* normal,
                       const std::atomic<bool>*) {
            EXPECT_EQ(params.preset, "concrete");
            EXPECT_EQ(params.seed, 1u);
            EXPECT_NE(normal, nullptr);
            // The snapshot is a copy of the backend, so reading its id does not depend on the
            // registry staying unchanged meanwhile.
            const std::optional<twk::ComputeBackend> current = twk::currentBackendSnapshot();
            const std::string id = current ? current->id : "";
            // Held over both the push and the size read below, so a call's time matches its place
            // in the list.
            std::lock_guard<std::mutex> lock(*mutex);
            calls->push_back(Call{mode, id});
            twk::TextureResult r;
            r.ok = true;
            r.modeUsed = mode;
            // The time encodes the call's position, counted after the push: the first call gives
            // 11, the second 12. Tests can thus tell which call a row was taken from.
            r.milliseconds = 10.0 + calls->size();
            // A fallback still succeeds but reports CPU as the mode used. Calls that asked for CPU
            // are left out, so the CPU row is unaffected by whichever backend is selected.
            if (mode != twk::ComputeMode::Cpu && id == *fallback) r.modeUsed = twk::ComputeMode::Cpu;
            if (mode != twk::ComputeMode::Cpu && id == *failing) {
                r.ok = false;
                r.error = "invalid request";
                r.milliseconds = 0.0;
            }
            return r;
        };
    }
};

class PerformancePanel : public twk::test::ImGuiFixture {
protected:
    AppState app;
    RecordingJob recorder;

    void SetUp() override {
        ImGuiFixture::SetUp();
        // The registry is shared by the whole process, so backends from an earlier test would
        // otherwise add rows here.
        twk::detail::resetBackendRegistry();
        clearConsole();
    }
    void TearDown() override {
        // The task may still be running jobs that read the registry, so it has to end before the
        // registry is reset.
        app.benchmarkTask.wait();
        twk::detail::resetBackendRegistry();
        ImGuiFixture::TearDown();
    }
};

TEST_F(PerformancePanel, RowsInRegistrationOrderWithWarmUpsBeforeGpuRowsOnly) {
    registerTestBackend("dx12");
    registerTestBackend("cuda");
    const std::vector<BenchRow> rows = runTextureBenchmark(64, recorder.job());
    EXPECT_THAT(labels(rows), ElementsAre("CPU", "GPU dx12", "Hybrid dx12", "GPU cuda", "Hybrid cuda"));
    ASSERT_EQ(recorder.calls->size(), 9u); // 1 + 2 x (warm-up + run) x 2 backends
    const auto& c = *recorder.calls;
    EXPECT_EQ(c[0].mode, twk::ComputeMode::Cpu);
    // Calls 1 and 2 are the warm-up and timed run of GPU on dx12, 3 and 4 the same for Hybrid;
    // calls 5 to 8 repeat this for cuda.
    for (std::size_t i : {1u, 2u}) EXPECT_EQ(c[i].mode, twk::ComputeMode::Gpu) << i;
    for (std::size_t i : {3u, 4u}) EXPECT_EQ(c[i].mode, twk::ComputeMode::Hybrid) << i;
    for (std::size_t i = 1; i <= 4; ++i) EXPECT_EQ(c[i].backend, "dx12") << i;
    for (std::size_t i = 5; i <= 8; ++i) EXPECT_EQ(c[i].backend, "cuda") << i;
    // The timed runs' milliseconds, not the warm-ups'.
    EXPECT_DOUBLE_EQ(rows[0].ms, 11.0);
    // The timed GPU run on dx12 is the third call, so 10 + 3 = 13; its warm-up would have given
    // 12. Hybrid on cuda is the ninth call, giving 19, and the CPU row has no warm-up, so it is
    // the first.
    EXPECT_DOUBLE_EQ(rows[1].ms, 13.0);
    EXPECT_DOUBLE_EQ(rows[4].ms, 19.0);
}

TEST_F(PerformancePanel, FallbacksAreNamedAndFailuresStillGiveARow) {
    registerTestBackend("dx12");
    registerTestBackend("cuda");
    *recorder.fallback = "cuda";
    *recorder.failing = "dx12";
    const std::vector<BenchRow> rows = runTextureBenchmark(64, recorder.job());
    EXPECT_THAT(labels(rows),
                ElementsAre("CPU", "GPU dx12", "Hybrid dx12", "GPU cuda (ran cpu)", "Hybrid cuda (ran cpu)"));
    // A failed run does not stop the benchmark. Its row keeps the plain label, since the result
    // still names the requested mode, and carries the job's 0 ms.
    EXPECT_DOUBLE_EQ(rows[1].ms, 0.0);
    EXPECT_DOUBLE_EQ(rows[2].ms, 0.0);
}

TEST_F(PerformancePanel, SelectionIsRestoredOnlyWhenThereWasOne) {
    registerTestBackend("dx12");
    registerTestBackend("cuda");
    ASSERT_TRUE(twk::selectBackend("dx12"));
    runTextureBenchmark(64, recorder.job());
    // The run ends on cuda, so finding dx12 here shows that the earlier selection was put back.
    EXPECT_EQ(twk::currentBackend()->id, "dx12");

    // Nothing selected (an empty registry) when the run starts; the backends
    // register while the CPU row runs, as late start-up probes do. The last
    // one measured stays selected.
    twk::detail::resetBackendRegistry();
    ASSERT_EQ(twk::currentBackend(), nullptr);
    const TextureJob inner = recorder.job();
    bool registered = false;
    const std::vector<BenchRow> rows =
        runTextureBenchmark(64, [&](const twk::TextureParams& p, twk::ComputeMode m, twk::Image& i, twk::Image* n,
                                    const std::atomic<bool>* c) {
            // The first call is the CPU row, so both backends appear after the run has begun.
            // Getting their rows below shows that the backends are listed after the CPU row, not
            // at the start.
            if (!registered) {
                registerTestBackend("dx12");
                registerTestBackend("cuda");
                registered = true;
            }
            return inner(p, m, i, n, c);
        });
    EXPECT_THAT(labels(rows), ElementsAre("CPU", "GPU dx12", "Hybrid dx12", "GPU cuda", "Hybrid cuda"));
    EXPECT_EQ(twk::currentBackend()->id, "cuda");
}

// A flag set while a job runs (here the GPU warm-up) reaches the job and ends the run:
// no further job starts and no row is added for the one it stopped.
TEST_F(PerformancePanel, ACancelEndsTheRunInsideItsJob) {
    registerTestBackend("dx12");
    registerTestBackend("cuda");
    std::atomic<bool> cancel{false};
    const TextureJob inner = recorder.job();
    std::vector<const std::atomic<bool>*> handed;
    const std::vector<BenchRow> rows = runTextureBenchmark(
        64,
        [&](const twk::TextureParams& p, twk::ComputeMode m, twk::Image& i, twk::Image* n, const std::atomic<bool>* c) {
            handed.push_back(c);
            // The job still returns a successful result after this, so the run must end because
            // the flag is checked, not because a job failed.
            if (m == twk::ComputeMode::Gpu) cancel = true;
            return inner(p, m, i, n, c);
        },
        &cancel);
    EXPECT_THAT(labels(rows), ElementsAre("CPU"));
    EXPECT_EQ(recorder.calls->size(), 2u); // the CPU row, the GPU warm-up
    // Both jobs got the address of the caller's own flag, not of a copy, so a job can see it
    // change while it works.
    EXPECT_THAT(handed, ElementsAre(&cancel, &cancel));
}

TEST_F(PerformancePanel, NoBackendGivesOneCpuRowAndItsLogLine) {
    const std::vector<BenchRow> rows = runTextureBenchmark(64, recorder.job());
    EXPECT_THAT(labels(rows), ElementsAre("CPU"));
    // Times are printed with six decimals and the label is used as it stands, including a "(ran
    // cpu)" suffix.
    EXPECT_EQ(benchLogLine(BenchRow{"CPU", 12.5}), "bench CPU: 12.500000 ms");
    EXPECT_EQ(benchLogLine(BenchRow{"GPU dx12 (ran cpu)", 0.0}), "bench GPU dx12 (ran cpu): 0.000000 ms");
    const std::string line = benchLogLine(rows[0]); // 11 ms from the test job
    EXPECT_EQ(line, "bench CPU: 11.000000 ms");
}

TEST_F(PerformancePanel, TaskStatesButtonSpinnerAndLinesOnlyOnceTaken) {
    registerTestBackend("dx12");
    // The job waits for the test, so each state can be looked at.
    auto gate = std::make_shared<std::promise<void>>();
    // A shared future can be copied along with the job and waited on by all five calls; once the
    // gate opens, later calls pass straight through. If an ASSERT leaves the test early,
    // destroying the promise also makes the future ready, so TearDown's wait is not blocked by the
    // gate.
    std::shared_future<void> open = gate->get_future().share();
    TextureJob inner = recorder.job();
    TextureJob gated = [open, inner](const twk::TextureParams& p, twk::ComputeMode m, twk::Image& i, twk::Image* n,
                                     const std::atomic<bool>* c) {
        open.wait();
        return inner(p, m, i, n, c);
    };
    bool shown = true;
    // The result is taken while the window's contents are drawn, so clearing shown keeps a
    // finished result in the task.
    const Draw draw = [&] {
        if (shown) window("Performance", [&] { drawPerformanceContents(app); });
    };

    frame(draw);
    EXPECT_EQ(benchmarkState(app), BenchmarkState::Empty);
    const std::vector<std::string> before = texts("Performance");
    EXPECT_NE(std::find(before.begin(), before.end(), "Frame time (ms)"), before.end());
    EXPECT_EQ(std::find(before.begin(), before.end(), "Texture + normal map (ms, lower is better)"), before.end());
    const twk::JsonValue* state = items().state.find("performance");
    ASSERT_NE(state, nullptr);
    // The default of true makes a missing key fail this check instead of passing as "not running".
    EXPECT_FALSE(state->getBool("running", true));
    EXPECT_TRUE(state->find("barPlotRect")->kind == twk::JsonKind::Null);
    EXPECT_FALSE(state->find("framePlotRect")->kind == twk::JsonKind::Null);

    ASSERT_TRUE(startBenchmark(app, gated));
    // The gate is still closed, so the first run cannot have finished and this start must be
    // refused.
    EXPECT_FALSE(startBenchmark(app, gated)); // one at a time
    frame(draw);
    EXPECT_EQ(benchmarkState(app), BenchmarkState::Running);
    const auto* button = twkui::testaid::findItem(items(), "Performance/Run texture benchmark (2048px)");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->disabled);
    const std::vector<std::string> running = texts("Performance");
    EXPECT_NE(std::find(running.begin(), running.end(), "running..."), running.end());
    EXPECT_TRUE(items().state.find("performance")->getBool("running"));

    // Finished while hidden: the result waits in the task.
    shown = false;
    gate->set_value();
    // The task finishes on its own time, so the state is polled here instead of being checked
    // once.
    ASSERT_TRUE(twk::test::waitUntil([&] { return benchmarkState(app) == BenchmarkState::Finished; }));
    for (int i = 0; i < 3; ++i) frame(draw);
    EXPECT_EQ(benchmarkState(app), BenchmarkState::Finished);
    EXPECT_TRUE(consoleLines().empty());
    EXPECT_TRUE(app.benchmarkRows.empty());

    // Shown again: taken in that frame, logged once, in order.
    shown = true;
    frame(draw);
    EXPECT_EQ(benchmarkState(app), BenchmarkState::Empty);
    const std::vector<std::string> lines = consoleLines();
    // One backend gives three rows: CPU, GPU and Hybrid. The warm-ups leave no line.
    ASSERT_EQ(lines.size(), 3u);
    // rfind with position 0 tests for a prefix, so these lines check order and label and leave the
    // times open.
    EXPECT_EQ(lines[0].rfind("bench CPU: ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("bench GPU dx12: ", 0), 0u);
    EXPECT_EQ(lines[2].rfind("bench Hybrid dx12: ", 0), 0u);
    // The button is enabled and "running..." is gone in the very frame that took the result, so
    // the result must be taken before these are drawn.
    EXPECT_FALSE(twkui::testaid::findItem(items(), "Performance/Run texture benchmark (2048px)")->disabled);
    const std::vector<std::string> done = texts("Performance");
    EXPECT_NE(std::find(done.begin(), done.end(), "Texture + normal map (ms, lower is better)"), done.end());
    EXPECT_NE(std::find(done.begin(), done.end(), "GPU dx12"), done.end());
    EXPECT_EQ(std::find(done.begin(), done.end(), "running..."), done.end());
    // Looked up again because the earlier pointer came from the first frame's record.
    state = items().state.find("performance");
    ASSERT_EQ(state->find("rows")->items.size(), 3u);
    EXPECT_EQ(state->find("rows")->items[1].getString("label"), "GPU dx12");
    EXPECT_FALSE(state->find("barPlotRect")->kind == twk::JsonKind::Null);
    // One more frame must not log again: the task was emptied when its result was taken.
    frame(draw);
    EXPECT_EQ(consoleLines().size(), 3u);
}

} // namespace
} // namespace twk::app
